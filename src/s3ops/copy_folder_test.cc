// Client::CopyFolder against the local S3 server (tests/harness/s3server.py),
// with processors written for each case.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "s3ops/client.h"

namespace s3ops {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kBucket = "lessons.example.com";

// The harness process: it prints the server's settings as one JSON line,
// answers one JSON command per line, and stops the server when its standard
// input closes.
class LocalS3 {
 public:
  LocalS3() {
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "../../tests/harness/s3server.py";
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      execlp("python3", "python3", "-B", script.c_str(), "--bucket", kBucket, nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    const nlohmann::json info = nlohmann::json::parse(ReadLine());
    endpoint_ = info.at("endpoint");
    access_key_id_ = info.at("access_key_id");
    secret_access_key_ = info.at("secret_access_key");
  }

  ~LocalS3() {
    std::fclose(in_);  // the harness stops its server and exits
    std::fclose(out_);
    waitpid(pid_, nullptr, 0);
  }

  // Points the process's AWS settings at the server and nowhere else.
  void UseFromThisProcess() const {
    for (const char* name : {"AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL",
                             "AWS_DEFAULT_REGION", "AWS_CA_BUNDLE"}) {
      unsetenv(name);
    }
    setenv("AWS_ENDPOINT_URL_S3", endpoint_.c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", access_key_id_.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", secret_access_key_.c_str(), 1);
    setenv("AWS_CONFIG_FILE", "/nonexistent/aws-config", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/aws-credentials", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }

  // Makes every PutObject (upload or server-side copy) to `key` fail.
  void DenyPutObject(const std::string& key) {
    const nlohmann::json command = {{"op", "deny_put_object"},
                                    {"params", {{"Bucket", kBucket}, {"Key", key}}}};
    std::fprintf(in_, "%s\n", command.dump().c_str());
    std::fflush(in_);
    const nlohmann::json answer = nlohmann::json::parse(ReadLine());
    ASSERT_TRUE(answer.at("ok").get<bool>()) << answer.dump();
  }

 private:
  std::string ReadLine() {
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (line.empty()) std::abort();  // the harness failed to start
    return line;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::string endpoint_, access_key_id_, secret_access_key_;
};

// Log lines without their time: "level=info msg=...".
std::string WithoutTime(std::string_view line) {
  line.remove_prefix(line.find(" level=") + 1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  return std::string(line);
}

std::string Line(base::LogLevel level, std::string_view message) {
  return WithoutTime(base::FormatLogLine(level, message));
}

class CopyFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LocalS3();
    server_->UseFromThisProcess();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    auto client = Client::NewClient(kBucket, "us-east-1", "");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::make_unique<Client>(std::move(*client));
    base::SetLogLevel(base::LogLevel::kDebug);
    base::SetLogWriter([this](std::string_view line) { logs_.push_back(WithoutTime(line)); });
  }
  void TearDown() override {
    base::SetLogWriter(nullptr);
    base::SetLogLevel(base::LogLevel::kInfo);
  }

  void Put(const std::string& key, const std::string& body, const std::string& type) {
    ASSERT_TRUE(client_->Upload(key, body, type));
  }
  std::vector<std::string> Keys(const std::string& prefix) {
    auto objects = client_->ListObjects(prefix);
    EXPECT_TRUE(objects) << objects.error().message();
    std::vector<std::string> keys;
    for (const Object& o : objects.value_or(std::vector<Object>{})) keys.push_back(o.Key);
    return keys;
  }

  static LocalS3* server_;
  std::unique_ptr<Client> client_;
  std::vector<std::string> logs_;  // written only by this thread's engine run
};

LocalS3* CopyFolderTest::server_ = nullptr;

TEST_F(CopyFolderTest, EmptySourceIsAnErrorAndWritesNothing) {
  bool called = false;
  auto stats = client_->CopyFolder("25EMPTY_01/", "26EMPTY_01/",
                                   [&](std::string_view, std::string_view) -> base::Result<Processed> {
                                     called = true;
                                     return Processed{};
                                   });
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), "source folder \"25EMPTY_01/\" is empty or does not exist");
  EXPECT_FALSE(called);
  EXPECT_THAT(Keys("26EMPTY_01/"), ElementsAre());
}

TEST_F(CopyFolderTest, HandlesEveryObjectInOrderAndCountsFailuresWithoutStopping) {
  const std::string src = "25MIX_01/", dst = "26MIX_01/";
  Put(src, "", "application/x-directory");     // the folder marker: relative name ""
  Put(src + "a.html", "<a>", "text/html");      // 3 replacements
  Put(src + "b.css", "b{}", "text/css");        // 0 replacements
  Put(src + "c.js", "c()", "text/javascript");  // a negative count means none
  Put(src + "d.PDF", "%PDF-", "application/pdf");  // the processor refuses it
  Put(src + "e.png", "png", "image/png");       // copied server-side
  Put(src + "f.xml", "<f/>", "application/xml");   // its upload is refused
  server_->DenyPutObject(dst + "f.xml");

  const std::map<std::string, int64_t> counts = {
      {src + "a.html", 3}, {src + "b.css", 0}, {src + "c.js", -1}, {src + "f.xml", 1}};
  std::vector<std::string> seen;
  auto stats = client_->CopyFolder(
      src, dst, [&](std::string_view key, std::string_view content) -> base::Result<Processed> {
        seen.emplace_back(key);
        if (key.ends_with(".PDF")) return base::Fail("modified PDF failed validation, skipping");
        return Processed{"new:" + std::string(content), counts.at(std::string(key))};
      });

  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 5);
  EXPECT_EQ(stats->Replaced, 1);
  EXPECT_EQ(stats->Errors, 2);
  EXPECT_THAT(seen, ElementsAre(src + "a.html", src + "b.css", src + "c.js", src + "d.PDF",
                                src + "f.xml"));

  using L = base::LogLevel;
  ASSERT_EQ(logs_.size(), 14u);
  EXPECT_THAT(std::vector<std::string>(logs_.begin(), logs_.end() - 1),
              ElementsAreArray({
                  Line(L::kDebug, "[1/7] Processing: "),
                  Line(L::kInfo, "[1/7] Copied (binary): "),
                  Line(L::kDebug, "[2/7] Processing: a.html"),
                  Line(L::kInfo, "[2/7] Copied with 3 replacement(s): a.html"),
                  Line(L::kDebug, "[3/7] Processing: b.css"),
                  Line(L::kInfo, "[3/7] Copied (no URLs to replace): b.css"),
                  Line(L::kDebug, "[4/7] Processing: c.js"),
                  Line(L::kInfo, "[4/7] Copied (no URLs to replace): c.js"),
                  Line(L::kDebug, "[5/7] Processing: d.PDF"),
                  Line(L::kError, "[5/7] Failed to process d.PDF: modified PDF failed validation, skipping"),
                  Line(L::kDebug, "[6/7] Processing: e.png"),
                  Line(L::kInfo, "[6/7] Copied (binary): e.png"),
                  Line(L::kDebug, "[7/7] Processing: f.xml"),
              }));
  EXPECT_THAT(logs_.back(),
              StartsWith("level=error msg=\"[7/7] Failed to upload f.xml: uploading "
                         "\\\"26MIX_01/f.xml\\\": "));
  EXPECT_THAT(logs_.back(), HasSubstr("AccessDenied"));

  // Failed objects leave nothing behind; the marker lands on the destination
  // folder key itself; uploads carry the processor's bytes and the source's
  // content type.
  EXPECT_THAT(Keys(dst), ElementsAre(dst, dst + "a.html", dst + "b.css", dst + "c.js", dst + "e.png"));
  auto page = client_->Download(dst + "a.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Body, "new:<a>");
  EXPECT_EQ(page->ContentType, "text/html");
  EXPECT_EQ(client_->Download(dst + "e.png")->ContentType, "image/png");
}

TEST_F(CopyFolderTest, EveryObjectFailingStillReturnsCounts) {
  const std::string src = "25FAIL_01/", dst = "26FAIL_01/";
  Put(src + "a.html", "<a>", "text/html");
  Put(src + "b.png", "png", "image/png");
  server_->DenyPutObject(dst + "b.png");

  auto stats = client_->CopyFolder(src, dst, [](std::string_view, std::string_view) {
    return base::Result<Processed>(base::Fail("no"));
  });
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 0);
  EXPECT_EQ(stats->Replaced, 0);
  EXPECT_EQ(stats->Errors, 2);
  EXPECT_THAT(Keys(dst), ElementsAre());
}

}  // namespace
}  // namespace s3ops
