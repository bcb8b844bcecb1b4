// AuditFolder against the local S3 server (tests/harness/s3server.py): what
// it finds, and the memory budget its bodies are counted against.
#include "audit/folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "audit/report.h"
#include "base/memory_budget.h"
#include "build_settings.h"
#include "encoding/content_encoding.h"
#include "replacer/zip_test_support.h"
#include "s3_test_server.h"

namespace audit {
namespace {

constexpr const char* kBucket = "audits.example.com";
const std::string H = build_settings::kTutorialsHost;

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(REPLACER_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AuditFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = harness::TestS3Server::Start({.buckets = {kBucket}});
    ASSERT_TRUE(started) << started.error().message();
    server_ = started->release();
    char pattern[] = "/tmp/audit_folder_test.XXXXXX";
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

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    auto client = s3ops::Client::NewClient(kBucket, "us-east-1", "");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::make_unique<s3ops::Client>(std::move(*client));
  }

  void Put(const std::string& key, const std::string& body, const std::string& type,
           const std::string& encoding = "") {
    nlohmann::json args = {
        {"Bucket", kBucket}, {"Key", key}, {"BodyBase64", Base64(body)}, {"ContentType", type}};
    if (!encoding.empty()) args["ContentEncoding"] = encoding;
    auto put = server_->Call("put_object", args);
    ASSERT_TRUE(put) << put.error().message();
  }

  static harness::TestS3Server* server_;
  static std::string* home_;
  std::unique_ptr<s3ops::Client> client_;
};

harness::TestS3Server* AuditFolderTest::server_ = nullptr;
std::string* AuditFolderTest::home_ = nullptr;

// An object of a course folder, and the most of it held at once while it is
// audited: its stored bytes, or what they decode or inflate to.
struct Stored {
  std::string name;
  std::string body;
  std::string type;
  std::string encoding;
  int64_t in_memory = 0;
};

// Objects that hold more than they are stored in: a gzip-encoded script
// that decodes to 300 KiB and a Word file whose text entry inflates to
// 200 KiB; and a page, a PDF, an image (never read) and JSON.
std::vector<Stored> CourseObjects() {
  const std::string page = std::string(40 << 10, 'p') + "<a href=\"https://" + H +
                           "/tutorials/x/123\">old</a> https://" + H + "/tutorials/y/456\n";
  const std::string script = std::string(300 << 10, ' ') + "'https://" + H + "/tutorials/z/123'";
  const std::string document = "<w:document>" + std::string(200 << 10, ' ') +
                               "<w:hyperlink r:id=\"https://" + H +
                               "/tutorials/w/789\"/></w:document>";
  const std::string pdf = ReadFixture("xref-stream.pdf");
  const std::string json = "{\"u\": \"" + H + "/tutorials/v/123\"}";
  return {
      {"a.html", page, "text/html", "", static_cast<int64_t>(page.size())},
      {"b.png", "png", "image/png", "", 0},
      // The parsed structure held beside it, about twice the file.
      {"c.pdf", pdf, "application/pdf", "", 3 * static_cast<int64_t>(pdf.size())},
      {"d.js", encoding::Encode(encoding::Coding::kGzip, script).value_or(""),
       "application/javascript", "gzip", static_cast<int64_t>(script.size())},
      {"e.docx", replacer::testing::MakeZip({{"word/document.xml", document}}),
       "application/octet-stream", "", static_cast<int64_t>(document.size())},
      {"f.json", json, "application/json", "", static_cast<int64_t>(json.size())},
  };
}

// Folders audited at once within a budget report what they report without
// one, and every body they held was counted and given back. Within 256 KiB
// the decoded script and the inflated entry are read alone, beyond the
// budget; within 1 MiB each object fits, but not three folders' at once,
// and the budget is never passed.
TEST_F(AuditFolderTest, FoldersAuditedAtOnceWithinABudgetFindWhatTheyFindWithout) {
  const std::vector<std::string> folders = {"26BUDGET_01/", "26BUDGET_02/", "26BUDGET_03/"};
  for (const std::string& folder : folders) {
    for (const Stored& object : CourseObjects()) {
      Put(folder + object.name, object.body, object.type, object.encoding);
    }
  }
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);

  // What each folder reports with nothing in the way.
  base::MemoryBudget unlimited;
  std::vector<std::string> want;
  for (const std::string& folder : folders) {
    const FolderAudit done = AuditFolder(*client_, classifier, folder, "", {}, unlimited);
    EXPECT_EQ(done.objects_read, 5) << folder;
    EXPECT_EQ(done.unreadable, 0) << folder;
    EXPECT_EQ(done.objects.size(), 5u) << folder;  // every object read has a link
    want.push_back(FolderJsonLines(done));
  }
  ASSERT_NE(want[0].find("/tutorials/z/123"), std::string::npos);
  ASSERT_NE(want[0].find("/tutorials/w/789"), std::string::npos);

  struct Case {
    int64_t limit;
    bool every_object_fits;
  };
  for (const Case& c : {Case{256 << 10, false}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.limit);
    base::MemoryBudget budget(c.limit);
    std::vector<std::string> got(folders.size());
    {
      std::vector<std::jthread> runs;
      for (size_t f = 0; f < folders.size(); ++f) {
        runs.emplace_back([&, f] {
          got[f] = FolderJsonLines(AuditFolder(*client_, classifier, folders[f], "", {}, budget));
        });
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(budget.held(), 0);
    EXPECT_GE(budget.peak(), int64_t{300} << 10);  // the decoded script was counted
    if (c.every_object_fits) {
      EXPECT_LE(budget.peak(), c.limit);
    }
  }
}

// Each object alone: what it takes in memory was held of the budget (an
// image, never read, holds nothing), and all of it was given back.
TEST_F(AuditFolderTest, EveryBodyReadIsCounted) {
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);
  for (const Stored& object : CourseObjects()) {
    SCOPED_TRACE(object.name);
    const std::string folder = "26ALONE_01/" + object.name + "/";
    Put(folder + object.name, object.body, object.type, object.encoding);
    base::MemoryBudget budget;
    const FolderAudit done = AuditFolder(*client_, classifier, folder, "", {}, budget);
    EXPECT_EQ(done.unreadable, 0);
    EXPECT_GE(budget.peak(), object.in_memory);
    if (object.in_memory == 0) {
      EXPECT_EQ(budget.peak(), 0);
    }
    EXPECT_EQ(budget.held(), 0);
  }
}

}  // namespace
}  // namespace audit
