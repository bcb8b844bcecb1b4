// CopyFolder against the local S3 server (tests/harness/s3server.py),
// with processors written for each case.
#include "s3ops/copy_folder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/log.h"
#include "base/memory_budget.h"
#include "encoding/content_encoding.h"
#include "s3_test_server.h"
#include "s3ops/client.h"

namespace s3ops {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// The one bucket the server is started with. Objects from earlier tests stay in it for the whole
// suite, so every test copies between its own pair of prefixes (25…/ to 26…/).
constexpr const char* kBucket = "lessons.example.com";

// Log lines without their time: "level=info msg=...".
std::string WithoutTime(std::string_view line) {
  // Drops everything before the level field, so "time=… level=info msg=x" becomes "level=info
  // msg=x". A line without " level=" stays whole, since npos + 1 wraps to 0.
  line.remove_prefix(line.find(" level=") + 1);
  // Lines from the log writer and from FormatLogLine both pass through here, so a trailing newline
  // on either never spoils a comparison.
  if (line.ends_with('\n')) line.remove_suffix(1);
  return std::string(line);
}

// Expected lines go through the same formatter as the engine's, so quoting and escaping (the \"
// inside messages) match without being spelled out in each expectation.
std::string Line(base::LogLevel level, std::string_view message) {
  return WithoutTime(base::FormatLogLine(level, message));
}

class CopyFolderTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. Its owning pointer is released into server_ and deleted in
  // TearDownTestSuite. If starting fails, server_ stays null and every SetUp stops at its check.
  static void SetUpTestSuite() {
    auto started = harness::TestS3Server::Start({.buckets = {kBucket}});
    ASSERT_TRUE(started) << started.error().message();
    server_ = started->release();
    // mkdtemp fills in the Xs of this writable array in place, which is why it is an array and not
    // a string literal.
    char pattern[] = "/tmp/copy_folder_test.XXXXXX";
    home_ = new std::string(mkdtemp(pattern));
    // The temporary directory is handed to the server's environment set-up. The journal test also
    // keeps its file there, so removing the directory at suite end clears both.
    server_->SetEnvironment(*home_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    // The server is deleted first, then the directory it was given is removed with everything in
    // it.
    if (home_ != nullptr) std::filesystem::remove_all(*home_);
    delete home_;
    home_ = nullptr;
  }

  // Makes every PutObject (upload or server-side copy) to `key` fail.
  static void DenyPutObject(const std::string& key) {
    // The rule is kept by the server and keyed by destination key, so it applies to requests from
    // any client, not only client_.
    auto denied = server_->Call("deny_put_object", {{"Bucket", kBucket}, {"Key", key}});
    ASSERT_TRUE(denied) << denied.error().message();
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Each test gets a fresh client, so settings made on one (CarryAcls, a kept journal) do not
    // reach the next test.
    auto client = Client::NewClient(kBucket, "us-east-1", "");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::make_unique<Client>(std::move(*client));
    // Debug level, so that each object's "Processing" line is captured beside its outcome.
    // TearDown puts info back.
    base::SetLogLevel(base::LogLevel::kDebug);
    // The writer holds this fixture. TearDown removes it before the fixture goes away, so later
    // log lines never reach a destroyed fixture.
    base::SetLogWriter([this](std::string_view line) {
      // The folder field goes to folders_, so that lines compare as messages.
      std::string rest = WithoutTime(line);
      // For "level=info folder=25MIX_01 msg=…", substr(field + 8, …) skips the 8 characters of "
      // folder=" to give "25MIX_01". The erase leaves "level=info msg=…". Requiring field < msg
      // keeps a " folder=" inside the message text from being taken.
      const size_t field = rest.find(" folder=");
      const size_t msg = rest.find(" msg=");
      if (field != std::string::npos && field < msg) {
        folders_.push_back(rest.substr(field + 8, msg - field - 8));
        rest.erase(field, msg - field);
      } else {
        // An empty entry keeps folders_ index for index with logs_.
        folders_.emplace_back();
      }
      logs_.push_back(std::move(rest));
    });
  }
  void TearDown() override {
    base::SetLogWriter(nullptr);
    base::SetLogLevel(base::LogLevel::kInfo);
  }

  // Puts an object with nothing but a content type. Objects that need an encoding, tags or a
  // storage class go through server_->Call instead.
  void Put(const std::string& key, const std::string& body, const std::string& type) {
    ASSERT_TRUE(client_->Upload(key, body, {.ContentType = type}));
  }
  std::vector<std::string> Keys(const std::string& prefix) {
    auto objects = client_->ListObjects(prefix);
    // A failed listing is reported but yields no keys, so the caller's comparison still runs and
    // shows what is missing.
    EXPECT_TRUE(objects) << objects.error().message();
    std::vector<std::string> keys;
    for (const Object& o : objects.value_or(std::vector<Object>{})) keys.push_back(o.Key);
    return keys;
  }

  static harness::TestS3Server* server_;
  static std::string* home_;
  std::unique_ptr<Client> client_;
  std::vector<std::string> logs_;     // written only by this thread's engine run
  std::vector<std::string> folders_;  // the folder field of each line; "" for none
};

harness::TestS3Server* CopyFolderTest::server_ = nullptr;
std::string* CopyFolderTest::home_ = nullptr;

// An empty source fails before any object is read or written and before the processor is ever
// asked. The message quotes the prefix as given.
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

// An object in the way is taken for the run's own only when the journal's
// outcome, or its bytes read back, and what it carries say so.
TEST_F(CopyFolderTest, AnObjectInTheWayIsTheRunsOwnOnlyWhenProven) {
  // The journal file starts empty, so only the intents and outcomes written below can prove
  // anything.
  const std::string journal_path = *home_ + "/proof.journal";
  std::filesystem::remove(journal_path);
  auto journal = Journal::Open(journal_path);
  ASSERT_TRUE(journal) << journal.error().message();
  std::shared_ptr<Journal> shared(std::move(*journal));
  // Writes through client_ now go into the journal. Writes through `other` below do not.
  client_->KeepJournal(shared);
  // Another writer, whose writes no journal notes.
  auto other = Client::NewClient(kBucket, "us-east-1", "");
  ASSERT_TRUE(other);
  const ObjectHeaders html{.ContentType = "text/html"};
  const std::vector<Tag> no_tags;
  // What Proven compares for an upload: the size and the SHA-256 of the bytes.
  const auto body = [](std::string_view text) {
    return WriteContent{.Size = static_cast<int64_t>(text.size()), .Sha256 = ContentSha256(text)};
  };
  const std::string p = "26PROOF_01/";

  // Written by this run to the end: its outcome proves it, whatever this
  // run's output is now (a PDF's bytes differ from run to run).
  ASSERT_TRUE(client_->Upload(p + "done.html", "<p>v1</p>", html));
  // Landed, but the run died before it heard so: only its intent is noted.
  const WriteContent v1 = body("<p>v1</p>");
  // The intent names v1 while this run now writes v2. landed.html is expected to count as the
  // run's own on the noted intent alone.
  ASSERT_TRUE(shared->Intent("PutObject", p + "landed.html", &v1));
  ASSERT_TRUE(other->Upload(p + "landed.html", "<p>v1</p>", html));
  // Other writers': other bytes; the same bytes with another content type
  // or with tags; and exactly what this run writes.
  ASSERT_TRUE(other->Upload(p + "theirs.html", "<p>theirs</p>", html));
  ASSERT_TRUE(other->Upload(p + "typed.html", "<p>v2</p>", {.ContentType = "text/plain"}));
  ASSERT_TRUE(other->Upload(p + "tagged.html", "<p>v2</p>", html, {{"k", "v"}}));
  ASSERT_TRUE(other->Upload(p + "same.html", "<p>v2</p>", html));
  // Server-side copies: one equal to the source, one of other bytes.
  ASSERT_TRUE(other->Upload("25PROOF_01/pic.png", "png bytes", {.ContentType = "image/png"}));
  auto source = other->Head("25PROOF_01/pic.png");
  ASSERT_TRUE(source) << source.error().message();
  ASSERT_TRUE(other->CopyObject("25PROOF_01/pic.png", p + "pic.png", source->Headers));
  ASSERT_TRUE(other->Upload(p + "swapped.png", "PNG BYTES", {.ContentType = "image/png"}));
  // A server-side copy is described by its source key, ETag and version rather than by a hash. So
  // pic.png, copied from that source, counts as own, and swapped.png, holding other bytes, does
  // not.
  const WriteContent copy{.Size = source->Size,
                          .SourceKey = "25PROOF_01/pic.png",
                          .SourceEtag = source->ETag,
                          .SourceVersion = source->VersionId};

  // What this run would write now. done.html and landed.html are own through the journal.
  // same.html is own because its bytes, type and tags all match. typed, tagged and theirs each
  // differ in one of these, and missing has nothing to prove.
  const WriteContent now = body("<p>v2</p>");
  const struct {
    std::string key;
    Expected expected;
    bool own;
  } cases[] = {
      {"done.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, true},
      {"landed.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, true},
      {"theirs.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, false},
      {"typed.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, false},
      {"tagged.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, false},
      {"same.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, true},
      {"missing.html", {.Content = now, .Headers = &html, .Tags = &no_tags}, false},
      {"pic.png", {.Content = copy, .Headers = &source->Headers}, true},
      {"swapped.png", {.Content = copy, .Headers = &source->Headers}, false},
  };
  for (const auto& c : cases) {
    // Names the case in any failure inside the loop.
    SCOPED_TRACE(c.key);
    // Proven's result has a value only when the object in the way is proven this run's own.
    EXPECT_EQ(client_->Proven(p + c.key, c.expected).has_value(), c.own);
  }

  // A create-only write that meets its own object is done; one that meets
  // another writer's fails and leaves it as it was.
  EXPECT_TRUE(client_->Upload(p + "landed.html", "<p>v2</p>", html, {}, WriteMode::kCreateOnly));
  base::Status refused =
      client_->Upload(p + "theirs.html", "<p>v2</p>", html, {}, WriteMode::kCreateOnly);
  // theirs.html belongs to another writer: the write fails with kExistsAtDestination, and its body
  // stays as that writer left it.
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr(kExistsAtDestination));
  auto theirs = client_->Download(p + "theirs.html");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->Body, "<p>theirs</p>");
}

// Seven objects take different paths. The marker and e.png go server-side and never reach the
// processor. a, b and c are written with 3, 0 and -1 replacements, and only a counts in Replaced.
// d fails in the processor and f at its upload, giving 5 copied and 2 errors.
TEST_F(CopyFolderTest, HandlesEveryObjectInOrderAndCountsFailuresWithoutStopping) {
  const std::string src = "25MIX_01/", dst = "26MIX_01/";
  Put(src, "", "application/x-directory");         // the folder marker: relative name ""
  Put(src + "a.html", "<a>", "text/html");         // 3 replacements
  Put(src + "b.css", "b{}", "text/css");           // 0 replacements
  Put(src + "c.js", "c()", "text/javascript");     // a negative count means none
  // The upper-case extension still sends it through the processor, as `seen` shows.
  Put(src + "d.PDF", "%PDF-", "application/pdf");  // the processor refuses it
  Put(src + "e.png", "png", "image/png");          // copied server-side
  Put(src + "f.xml", "<f/>", "application/xml");   // its upload is refused
  DenyPutObject(dst + "f.xml");

  // d.PDF has no entry: the processor returns for it before counts.at would throw.
  const std::map<std::string, int64_t> counts = {
      {src + "a.html", 3}, {src + "b.css", 0}, {src + "c.js", -1}, {src + "f.xml", 1}};
  std::vector<std::string> seen;
  std::vector<std::pair<bool, size_t>> finished;  // what a progress display hears
  auto stats = CopyFolder(
      *client_, src, dst,
      [&](std::string_view key, std::string_view content) -> base::Result<Processed> {
        seen.emplace_back(key);
        if (key.ends_with(".PDF")) return base::Fail("modified PDF failed validation, skipping");
        return Processed{"new:" + std::string(content), counts.at(std::string(key))};
      },
      {}, [&](bool written, size_t objects) { finished.emplace_back(written, objects); });

  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 5);
  EXPECT_EQ(stats->Replaced, 1);
  EXPECT_EQ(stats->Errors, 2);
  EXPECT_THAT(
      seen, ElementsAre(src + "a.html", src + "b.css", src + "c.js", src + "d.PDF", src + "f.xml"));
  // One call per object in listing order, each with the total of 7. The two false answers are the
  // fifth (d.PDF) and seventh (f.xml).
  EXPECT_THAT(finished, ElementsAre(Pair(true, 7), Pair(true, 7), Pair(true, 7), Pair(true, 7),
                                    Pair(false, 7), Pair(true, 7), Pair(false, 7)));

  using L = base::LogLevel;
  // Two lines per object, 14 in all. The last is checked apart because its tail is the server's
  // AccessDenied text.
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
                  Line(L::kError,
                       "[5/7] Failed to process d.PDF: modified PDF failed validation, skipping"),
                  Line(L::kDebug, "[6/7] Processing: e.png"),
                  Line(L::kInfo, "[6/7] Copied (binary): e.png"),
                  Line(L::kDebug, "[7/7] Processing: f.xml"),
              }));
  EXPECT_THAT(logs_.back(), StartsWith("level=error msg=\"[7/7] Failed to upload f.xml: uploading "
                                       "\\\"26MIX_01/f.xml\\\": "));
  EXPECT_THAT(logs_.back(), HasSubstr("AccessDenied"));
  // Every per-object line says whose it is.
  EXPECT_EQ(folders_, std::vector<std::string>(14, "25MIX_01"));

  // Failed objects leave nothing behind; the marker lands on the destination
  // folder key itself; uploads carry the processor's bytes and the source's
  // content type.
  EXPECT_THAT(Keys(dst),
              ElementsAre(dst, dst + "a.html", dst + "b.css", dst + "c.js", dst + "e.png"));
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

  // Both paths fail: the processor refuses a.html, and the server refuses the copy of b.png. The
  // run still succeeds and returns 0 copied and 2 errors.
  auto stats = CopyFolder(*client_, src, dst, [](std::string_view, std::string_view) {
    return base::Result<Processed>(base::Fail("no"));
  });
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 0);
  EXPECT_EQ(stats->Replaced, 0);
  EXPECT_EQ(stats->Errors, 2);
  EXPECT_THAT(Keys(dst), ElementsAre());
}

// The next text object is read while the one before it is written: each
// object is still read once, reported at its own position, and one too
// large to rewrite is never read.
TEST_F(CopyFolderTest, ReadsAheadWithoutChangingWhatIsReadOrReported) {
  // a and e are written with one replacement each, and c.png is copied server-side. b fails at its
  // download, and d.html (4000 bytes, over the 2000 limit below) fails before any read, so the
  // processor sees only a and e.
  const std::string src = "25AHEAD_01/", dst = "26AHEAD_01/";
  Put(src + "a.html", "<a>", "text/html");
  Put(src + "b.html", "<b>", "text/html");  // its read is refused
  Put(src + "c.png", "png", "image/png");
  Put(src + "d.html", std::string(4000, 'd'), "text/html");  // over the limit below
  Put(src + "e.css", "e{}", "text/css");
  // The proxy answers 403 to every GET of b.html and counts each operation that passes through it.
  auto proxy = server_->Call("start_fault_proxy",
                             {{"permanent", {fmt::format("GET:/{}/{}b.html=403", kBucket, src)}}});
  ASSERT_TRUE(proxy) << proxy.error().message();
  // NewClient reads the endpoint as the client is made. So only through_proxy goes through the
  // proxy, while client_ and clients made later talk to the server directly once the variable is
  // put back.
  setenv("AWS_ENDPOINT_URL_S3", (*proxy)["endpoint"].get<std::string>().c_str(), 1);
  auto through_proxy = Client::NewClient(kBucket, "us-east-1", "");
  setenv("AWS_ENDPOINT_URL_S3", server_->endpoint().c_str(), 1);
  ASSERT_TRUE(through_proxy);
  logs_.clear();  // the client's own set-up lines

  std::vector<std::string> seen;
  auto stats =
      CopyFolder(*through_proxy, src, dst,
                 [&](std::string_view key, std::string_view content) {
                   seen.emplace_back(key);
                   return base::Result<Processed>(Processed{"new:" + std::string(content), 1});
                 },
                 {}, {}, {.max_rewrite_size = 2000});
  // The counters are read before the proxy that keeps them is stopped.
  auto counters = server_->Call("fault_counters", {});
  ASSERT_TRUE(server_->Call("stop_fault_proxy", {}));
  ASSERT_TRUE(stats) << stats.error().message();
  ASSERT_TRUE(counters) << counters.error().message();
  // Of the three GetObject calls, one each is for a, the refused b, and e; d.html is never
  // fetched. c.png costs one HeadObject and one CopyObject.
  EXPECT_EQ(stats->Copied, 3);
  EXPECT_EQ(stats->Replaced, 2);
  EXPECT_EQ(stats->Errors, 2);
  EXPECT_THAT(seen, ElementsAre(src + "a.html", src + "e.css"));
  // Each body read has its tags read beside it.
  EXPECT_EQ((*counters)["operations"], nlohmann::json({{"ListObjectsV2", 1},
                                                       {"GetObject", 3},
                                                       {"GetObjectTagging", 3},
                                                       {"PutObject", 2},
                                                       {"HeadObject", 1},
                                                       {"CopyObject", 1}}));

  using L = base::LogLevel;
  // Two lines per object, each at the object's own position even though reads run one object
  // ahead.
  ASSERT_EQ(logs_.size(), 10u) << ::testing::PrintToString(logs_);
  EXPECT_EQ(logs_[0], Line(L::kDebug, "[1/5] Processing: a.html"));
  EXPECT_EQ(logs_[1], Line(L::kInfo, "[1/5] Copied with 1 replacement(s): a.html"));
  EXPECT_EQ(logs_[2], Line(L::kDebug, "[2/5] Processing: b.html"));
  EXPECT_THAT(logs_[3], StartsWith("level=error msg=\"[2/5] Failed to download b.html: "
                                   "downloading \\\"25AHEAD_01/b.html\\\": GetObject: 403 "));
  EXPECT_EQ(logs_[4], Line(L::kDebug, "[3/5] Processing: c.png"));
  EXPECT_EQ(logs_[5], Line(L::kInfo, "[3/5] Copied (binary): c.png"));
  EXPECT_EQ(logs_[6], Line(L::kDebug, "[4/5] Processing: d.html"));
  EXPECT_THAT(logs_[7], StartsWith("level=error msg=\"[4/5] Failed to process d.html: "));
  EXPECT_EQ(logs_[8], Line(L::kDebug, "[5/5] Processing: e.css"));
  EXPECT_EQ(logs_[9], Line(L::kInfo, "[5/5] Copied with 1 replacement(s): e.css"));
  EXPECT_THAT(Keys(dst), ElementsAre(dst + "a.html", dst + "c.png", dst + "e.css"));
}

// Objects over the multipart threshold, with limits lowered as far as the
// server allows (parts of at least 5 MiB but the last).
class LargeObjectTest : public CopyFolderTest {
 protected:
  static constexpr int64_t kMiB = int64_t{1} << 20;
  // Parts of 5 MiB above a 6 MiB threshold: a 12 MiB object becomes parts of 5, 5 and 2 MiB, hence
  // the ETag ending in -3 below.
  static constexpr CopyLimits kLimits{.multipart_threshold = 6 * kMiB, .part_size = 5 * kMiB};

  // 12 MiB in which every part is different.
  static std::string TwelveMiB() {
    std::string body;
    body.reserve(12 * kMiB);
    // Each line is a 15-digit counter and a newline, 16 bytes, so 12 MiB holds 786,432 distinct
    // lines and no two parts have the same bytes. The resize trims any overshoot.
    for (int64_t i = 0; body.size() < static_cast<size_t>(12 * kMiB); ++i) {
      body += fmt::format("{:015d}\n", i);
    }
    body.resize(12 * kMiB);
    return body;
  }

  // Calls a harness operation and reports a failure without stopping the test. The caller then
  // gets null JSON.
  static nlohmann::json Boto(std::string_view op, const nlohmann::json& params) {
    auto result = server_->Call(op, params);
    EXPECT_TRUE(result) << op << ": " << result.error().message();
    return result ? *result : nlohmann::json();
  }

  static size_t OpenUploads() {
    // Uploads created and neither completed nor aborted. value supplies an empty array when the
    // answer has no Uploads field.
    return Boto("list_multipart_uploads", {{"Bucket", kBucket}})
        .value("Uploads", nlohmann::json::array())
        .size();
  }

  // The large objects here are copied server-side, so any call to the processor is itself a
  // failure.
  static base::Result<Processed> NeverCalled(std::string_view key, std::string_view) {
    ADD_FAILURE() << "processor called for " << key;
    return Processed{};
  }
};

TEST_F(LargeObjectTest, CopiedInPartsWithEverythingTheyCarry) {
  const std::string body = TwelveMiB();
  nlohmann::json object = {{"Bucket", kBucket},
                           {"Key", "25BIG_01/lecture.mp4"},
                           {"Body", body},
                           {"ContentType", "video/mp4"},
                           {"CacheControl", "max-age=60"},
                           {"ContentDisposition", "attachment; filename=\"lecture.mp4\""},
                           {"ContentLanguage", "de"},
                           {"Metadata", {{"owner", "media-team"}}},
                           {"WebsiteRedirectLocation", "/26BIG_01/index.html"},
                           {"Tagging", "course=BIG&year=25"},
                           {"ACL", "public-read"}};
  // The gateway here has no storage class but STANDARD, and no server-side
  // encryption without TLS and a key service.
  const bool classes_and_encryption = server_->kind() != "rgw";
  if (classes_and_encryption) {
    object["StorageClass"] = "STANDARD_IA";
    object["ServerSideEncryption"] = "AES256";
  }
  Boto("put_object", object);

  // Turned on so that the source's grants, public-read here, are read and written with the copy.
  client_->CarryAcls(true);
  // With kLimits, the 12 MiB object passes the 6 MiB threshold and is copied in parts.
  auto stats = CopyFolder(*client_, "25BIG_01/", "26BIG_01/", NeverCalled, {}, {}, kLimits);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 1);
  EXPECT_EQ(stats->Errors, 0);
  EXPECT_THAT(logs_, ::testing::Contains(
                         Line(base::LogLevel::kInfo, "[1/1] Copied (binary): lecture.mp4")));

  const nlohmann::json head =
      Boto("head_object", {{"Bucket", kBucket}, {"Key", "26BIG_01/lecture.mp4"}});
  EXPECT_EQ(head["ContentLength"], 12 * kMiB);
  EXPECT_THAT(head["ETag"].get<std::string>(), ::testing::EndsWith("-3\""));  // three parts
  EXPECT_EQ(head["ContentType"], "video/mp4");
  EXPECT_EQ(head["CacheControl"], "max-age=60");
  EXPECT_EQ(head["ContentDisposition"], "attachment; filename=\"lecture.mp4\"");
  EXPECT_EQ(head["ContentLanguage"], "de");
  EXPECT_EQ(head["Metadata"], nlohmann::json({{"owner", "media-team"}}));
  EXPECT_EQ(head["WebsiteRedirectLocation"], "/26BIG_01/index.html");
  if (classes_and_encryption) {
    EXPECT_EQ(head["StorageClass"], "STANDARD_IA");
    EXPECT_EQ(head["ServerSideEncryption"], "AES256");
  }
  EXPECT_EQ(
      Boto("get_object_tagging", {{"Bucket", kBucket}, {"Key", "26BIG_01/lecture.mp4"}})["TagSet"],
      nlohmann::json::parse(
          R"([{"Key": "course", "Value": "BIG"}, {"Key": "year", "Value": "25"}])"));
  // The upload was created with the source's grants.
  const auto grants = [](std::string_view key) {
    // Each grant becomes "grantee permission", naming a group by URI and anyone else by ID. It is
    // kept in a set, so order does not matter.
    std::set<std::string> out;
    const nlohmann::json acl = Boto("get_object_acl", {{"Bucket", kBucket}, {"Key", key}});
    for (const nlohmann::json& g : acl["Grants"]) {
      out.insert(g["Grantee"].value("URI", g["Grantee"].value("ID", "")) + " " +
                 g["Permission"].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(grants("26BIG_01/lecture.mp4"), grants("25BIG_01/lecture.mp4"));
  EXPECT_THAT(grants("26BIG_01/lecture.mp4"),
              ::testing::Contains("http://acs.amazonaws.com/groups/global/AllUsers READ"));
  auto copied = client_->Download("26BIG_01/lecture.mp4");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_TRUE(copied->Body == body);
  // The multipart upload was completed, so none is left open.
  EXPECT_EQ(OpenUploads(), 0u);
}

TEST_F(LargeObjectTest, AFailedPartAbortsTheUploadAndLeavesNothing) {
  Boto("put_object", {{"Bucket", kBucket}, {"Key", "25ABORT_01/big.bin"}, {"Body", TwelveMiB()}});
  // Every PUT to the destination key fails with 500. UploadPartCopy is such a PUT, while creating
  // and aborting the upload are not. So part 1 fails after three attempts, and the upload is
  // aborted, leaving no object and no open upload.
  auto proxy =
      server_->Call("start_fault_proxy",
                    {{"permanent", {fmt::format("PUT:/{}/26ABORT_01/big.bin=500", kBucket)}}});
  ASSERT_TRUE(proxy) << proxy.error().message();
  setenv("AWS_ENDPOINT_URL_S3", (*proxy)["endpoint"].get<std::string>().c_str(), 1);
  auto through_proxy = Client::NewClient(kBucket, "us-east-1", "");
  setenv("AWS_ENDPOINT_URL_S3", server_->endpoint().c_str(), 1);
  ASSERT_TRUE(through_proxy);

  auto stats =
      CopyFolder(*through_proxy, "25ABORT_01/", "26ABORT_01/", NeverCalled, {}, {}, kLimits);
  const nlohmann::json counters = Boto("fault_counters", {});
  Boto("stop_fault_proxy", {});
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 0);
  EXPECT_EQ(stats->Errors, 1);
  EXPECT_THAT(logs_.back(),
              StartsWith("level=error msg=\"[1/1] Failed to copy big.bin: copying "
                         "\\\"25ABORT_01/big.bin\\\" to \\\"26ABORT_01/big.bin\\\" in parts: "
                         "part 1 of 3: UploadPartCopy: 500 InternalError: "));
  EXPECT_THAT(logs_.back(), HasSubstr("after 3 attempts"));
  // The tags are read once for the copy. The one abort follows the third failed UploadPartCopy,
  // and no later part is tried.
  EXPECT_EQ(counters["operations"], nlohmann::json({{"ListObjectsV2", 1},
                                                    {"HeadObject", 1},
                                                    {"GetObjectTagging", 1},
                                                    {"CreateMultipartUpload", 1},
                                                    {"UploadPartCopy", 3},
                                                    {"AbortMultipartUpload", 1}}));
  EXPECT_EQ(OpenUploads(), 0u);
  EXPECT_THAT(Keys("26ABORT_01/"), ElementsAre());
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminating NUL, so 1000 bytes
  // need 4 * 334 + 1 = 1337. The resize to its returned count drops the NUL. Harness calls carry
  // binary bodies this way as BodyBase64.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST_F(CopyFolderTest, TextObjectsOverTheirLimitsFailClearly) {
  Put("25LIMIT_01/big.html", std::string(4000, 'x'), "text/html");
  // 1 MiB of zeros in about a kilobyte.
  auto bomb = encoding::Encode(encoding::Coding::kGzip, std::string(1 << 20, '\0'));
  ASSERT_TRUE(bomb);
  ASSERT_LT(bomb->size(), 2000u);
  auto put = server_->Call("put_object", {{"Bucket", kBucket},
                                          {"Key", "25LIMIT_01/bomb.js"},
                                          {"BodyBase64", Base64(*bomb)},
                                          {"ContentEncoding", "gzip"}});
  ASSERT_TRUE(put) << put.error().message();

  // big.html fails on its stored size (4000 over 2000). bomb.js passes that check at under 2000
  // bytes, but decoding stops at 64 << 10 = 65536 bytes, well short of its 1 MiB. Neither object
  // is written.
  const CopyLimits limits{.max_rewrite_size = 2000, .max_decoded_size = 64 << 10};
  auto stats = CopyFolder(
      *client_, "25LIMIT_01/", "26LIMIT_01/",
      [](std::string_view, std::string_view content) {
        return base::Result<Processed>(Processed{std::string(content), 0});
      },
      {}, {}, limits);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Errors, 2);
  using L = base::LogLevel;
  EXPECT_THAT(logs_,
              ::testing::IsSupersetOf({
                  Line(L::kError,
                       std::string("[1/2] Failed to process big.html: rewriting "
                                   "\"25LIMIT_01/big.html\": the object has 4000 bytes, more than "
                                   "one upload takes (2000 bytes)")),
                  Line(L::kError,
                       "[2/2] Failed to process bomb.js: decoding its content: the decoded body "
                       "passes the limit of 65536 bytes"),
              }));
  EXPECT_THAT(Keys("26LIMIT_01/"), ElementsAre());
}

// An object whose links the processor could not all read is still written,
// and named so that the caller can fail the run over it.
TEST_F(CopyFolderTest, ObjectsWithUnreadLinksAreWrittenAndNamed) {
  const std::string src = "25UNREAD_01/", dst = "26UNREAD_01/";
  Put(src + "a.pdf", "%PDF-1.5 a", "application/pdf");
  Put(src + "b.html", "b", "text/html");
  Put(src + "c.pdf", "%PDF-1.5 c", "application/pdf");
  // Both PDFs report unread links. c.pdf also made one replacement, so it counts in Replaced as
  // well as NotRewritten. Errors stays 0, and all three objects are written.
  auto stats = CopyFolder(*client_, src, dst, [](std::string_view key, std::string_view content) {
    Processed out{std::string(content), key.ends_with("c.pdf") ? 1 : 0};
    if (key.ends_with(".pdf")) out.Unread = "its structure was unreadable";
    return base::Result<Processed>(std::move(out));
  });
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Copied, 3);
  EXPECT_EQ(stats->Replaced, 1);
  EXPECT_EQ(stats->Errors, 0);
  EXPECT_THAT(stats->NotRewritten, ElementsAre(src + "a.pdf", src + "c.pdf"));
  EXPECT_THAT(Keys(dst), ElementsAre(dst + "a.pdf", dst + "b.html", dst + "c.pdf"));
  EXPECT_THAT(logs_, ::testing::Contains(Line(base::LogLevel::kWarning,
                                              "[1/3] links in a.pdf may keep old IDs, copied "
                                              "without rewriting them: its structure was "
                                              "unreadable")));
}

TEST_F(CopyFolderTest, StopsBeforeTheNextObjectWhenAsked) {
  const std::string src = "25STOP_01/", dst = "26STOP_01/";
  // All three objects are put as text/html, and the names list in the order a, b, c.
  for (const char* name : {"a.html", "b.png", "c.html"}) Put(src + name, name, "text/html");

  // Asked once before each object: the third answer stops the copy.
  int asked = 0;
  auto stats = CopyFolder(
      *client_, src, dst,
      [](std::string_view, std::string_view content) -> base::Result<Processed> {
        return Processed{std::string(content), 0};
      },
      [&asked] { return ++asked == 3; });
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), kInterrupted);
  EXPECT_EQ(asked, 3);
  EXPECT_THAT(Keys(dst), ElementsAre(dst + "a.html", dst + "b.png"));
}

// Three runs at once within a budget smaller than some of their objects:
// each object waits its turn or, larger than the whole budget, runs alone,
// and everything is written as without a budget. One object is stored
// gzip-encoded and decodes far beyond what its listed size asks for.
TEST_F(CopyFolderTest, RunsWithinASmallBudgetWriteWhatTheyWouldWithout) {
  // The budget (256 KiB) is smaller than d.js once decoded (300 KiB), while each page is about 40
  // KiB. Three runs share the budget, four objects each.
  constexpr int64_t kBudget = 256 << 10;
  const std::string page(40 << 10, 'p');
  const std::string unzipped(300 << 10, 'z');
  auto zipped = encoding::Encode(encoding::Coding::kGzip, unzipped);
  ASSERT_TRUE(zipped);
  const std::vector<std::string> folders = {"25BUDGET_01/", "25BUDGET_02/", "25BUDGET_03/"};
  for (const std::string& folder : folders) {
    Put(folder + "a.html", page, "text/html");
    Put(folder + "b.png", "png", "image/png");
    Put(folder + "c.css", page + "c", "text/css");
    auto put = server_->Call("put_object", {{"Bucket", kBucket},
                                            {"Key", folder + "d.js"},
                                            {"BodyBase64", Base64(*zipped)},
                                            {"ContentEncoding", "gzip"}});
    ASSERT_TRUE(put) << put.error().message();
  }

  base::MemoryBudget budget(kBudget);
  const CopyLimits limits{.budget = &budget};
  // Every rewrite makes its object longer, so that what is written shows
  // that it went through the processor.
  const ContentProcessor process = [](std::string_view, std::string_view content) {
    return base::Result<Processed>(Processed{std::string(content) + "!", 1});
  };
  // Prefilled with a failure, so a run that never stored its result shows as "not run".
  std::vector<base::Result<CopyStats>> results(folders.size(), base::Fail("not run"));
  {
    // The jthreads join as this block ends, before any result is read.
    std::vector<std::jthread> runs;
    for (size_t f = 0; f < folders.size(); ++f) {
      runs.emplace_back([&, f] {
        std::string dest = "26" + folders[f].substr(2);
        results[f] = CopyFolder(*client_, folders[f], dest, process, {}, {}, limits);
      });
    }
  }
  for (size_t f = 0; f < folders.size(); ++f) {
    ASSERT_TRUE(results[f]) << results[f].error().message();
    EXPECT_EQ(results[f]->Copied, 4);
    EXPECT_EQ(results[f]->Errors, 0);
    const std::string dest = "26" + folders[f].substr(2);
    auto a = client_->Download(dest + "a.html");
    auto c = client_->Download(dest + "c.css");
    auto d = client_->Download(dest + "d.js");
    ASSERT_TRUE(a && c && d);
    EXPECT_EQ(a->Body, page + "!");
    EXPECT_EQ(c->Body, page + "c!");
    // d.js goes up gzip-encoded again. Decoding it (limit 1 MiB) gives the 300 KiB source plus the
    // processor's "!".
    EXPECT_EQ(d->Info.Headers.ContentEncoding, "gzip");
    auto decoded = encoding::Decode("gzip", d->Body, 1 << 20);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->body == unzipped + "!");
  }
  // Every hold taken by the three runs has been given back.
  EXPECT_EQ(budget.held(), 0);
  // 300 KiB is more than kBudget, so the peak shows that the decoded d.js was counted whole beyond
  // the budget's size, not left uncounted.
  EXPECT_GE(budget.peak(), int64_t{300} << 10);  // the decoded object was counted
}

// A run waiting for memory that another holds stops when asked, without
// reading or writing anything; reading ahead never waited for it either.
TEST_F(CopyFolderTest, AWaitForMemoryEndsWhenTheRunIsStopped) {
  const std::string src = "25WAIT_01/", dst = "26WAIT_01/";
  Put(src + "a.html", "<a>", "text/html");
  Put(src + "b.html", "<b>", "text/html");
  base::MemoryBudget budget(1 << 20);
  // The test holds the whole budget, so the run's first text object can only wait for memory.
  std::optional<base::MemoryHold> everything = budget.Acquire(1 << 20);
  std::atomic<bool> stop = false;
  // Polls until something waits on the budget, then asks the run to stop. Declared after
  // `everything`, this thread is joined before that hold is released.
  std::jthread stopper([&] {
    while (budget.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  auto stats = CopyFolder(
      *client_, src, dst,
      [](std::string_view, std::string_view content) -> base::Result<Processed> {
        return Processed{std::string(content), 0};
      },
      [&] { return stop.load(); }, {}, {.budget = &budget});
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), kInterrupted);
  EXPECT_THAT(Keys(dst), ElementsAre());
  EXPECT_EQ(budget.held(), int64_t{1} << 20);  // only the test's own hold
}

}  // namespace
}  // namespace s3ops
