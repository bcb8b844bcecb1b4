// CopyFolder against the local S3 server (tests/harness/s3server.py),
// with processors written for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "s3_test_server.h"
#include "s3ops/client.h"
#include "s3ops/copy_folder.h"

namespace s3ops {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kBucket = "lessons.example.com";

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
    auto started = harness::TestS3Server::Start({.buckets = {kBucket}});
    ASSERT_TRUE(started) << started.error().message();
    server_ = started->release();
    char pattern[] = "/tmp/copy_folder_test.XXXXXX";
    home_ = new std::string(mkdtemp(pattern));
    server_->SetEnvironment(*home_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (home_ != nullptr) std::filesystem::remove_all(*home_);
    delete home_;
    home_ = nullptr;
  }

  // Makes every PutObject (upload or server-side copy) to `key` fail.
  static void DenyPutObject(const std::string& key) {
    auto denied = server_->Call("deny_put_object", {{"Bucket", kBucket}, {"Key", key}});
    ASSERT_TRUE(denied) << denied.error().message();
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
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
    ASSERT_TRUE(client_->Upload(key, body, {.ContentType = type}));
  }
  std::vector<std::string> Keys(const std::string& prefix) {
    auto objects = client_->ListObjects(prefix);
    EXPECT_TRUE(objects) << objects.error().message();
    std::vector<std::string> keys;
    for (const Object& o : objects.value_or(std::vector<Object>{})) keys.push_back(o.Key);
    return keys;
  }

  static harness::TestS3Server* server_;
  static std::string* home_;
  std::unique_ptr<Client> client_;
  std::vector<std::string> logs_;  // written only by this thread's engine run
};

harness::TestS3Server* CopyFolderTest::server_ = nullptr;
std::string* CopyFolderTest::home_ = nullptr;

TEST_F(CopyFolderTest, EmptySourceIsAnErrorAndWritesNothing) {
  bool called = false;
  auto stats = CopyFolder(*client_, "25EMPTY_01/", "26EMPTY_01/",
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
  DenyPutObject(dst + "f.xml");

  const std::map<std::string, int64_t> counts = {
      {src + "a.html", 3}, {src + "b.css", 0}, {src + "c.js", -1}, {src + "f.xml", 1}};
  std::vector<std::string> seen;
  auto stats = CopyFolder(
      *client_, src, dst, [&](std::string_view key, std::string_view content) -> base::Result<Processed> {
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
  EXPECT_EQ(page->Info.Headers.ContentType, "text/html");
  EXPECT_EQ(client_->Download(dst + "e.png")->Info.Headers.ContentType, "image/png");
}

TEST_F(CopyFolderTest, EveryObjectFailingStillReturnsCounts) {
  const std::string src = "25FAIL_01/", dst = "26FAIL_01/";
  Put(src + "a.html", "<a>", "text/html");
  Put(src + "b.png", "png", "image/png");
  DenyPutObject(dst + "b.png");

  auto stats = CopyFolder(*client_, src, dst, [](std::string_view, std::string_view) {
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
