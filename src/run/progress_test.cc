/*
 * Tests of the progress record: the exact indented JSON that save writes, how strings are escaped,
 * atomic replacement with mode 0644 and no temporary left behind, reading a record back, the keys
 * that name a run and CheckSameRun's messages, the marks and foldersToRedo, resumedProgress,
 * saveNew's naming in local time with suffixes, and concurrent marks and saves. Each fixture test
 * works in a fresh directory holding path_. saved() saves and returns the file's text. ScopedTz
 * sets TZ so that start times and file names come out the same on any machine.
 */
#include "run/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"

namespace run {
namespace {

// Each test gets its own mkdtemp directory, so dirEntries can show that a save left no temporary
// file beside the record.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X's in place, which is why the template is a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/progress_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/batch_progress.json";
  }
  // Removes the directory and everything in it through the shell; the path is single-quoted so the
  // shell takes it as one word.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Reads the whole file as bytes, so the expected documents can be compared exactly, including
  // the lack of a final newline.
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Names in readdir order, without "." and ".."; callers that expect more than one name sort them
  // before comparing.
  std::vector<std::string> dirEntries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }

  // A failed save is recorded as a test failure with its message, but the text of whatever file is
  // at path_ is still returned.
  std::string saved(Progress& p) {
    auto status = p.save(path_);
    EXPECT_TRUE(status.has_value()) << status.error().message();
    return readFile(path_);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ProgressTest, WritesTheDocumentAndReplacesAnOlderFile) {
  // The old file is longer than the new document and has mode 0600, so the test shows the save
  // replaces it outright: no old bytes remain at the end, and the new file has 0644 rather than
  // the old mode.
  std::ofstream(path_) << std::string(4096, 'x');  // longer than the document
  chmod(path_.c_str(), 0600);

  // The stats take the one completed folder's 57 copied and 12 replaced, and errors counts the
  // single failed entry.
  Progress p(2, "2026-01-15T09:30:00+01:00");
  p.markCompleted("25MOLDPE02_01", 57, 12);
  p.markFailed("de25CastingMoldsPE04_01",
               "source folder \"de25CastingMoldsPE04_01/\" does not exist");

  // Two-space indentation, a fixed key order, no newline after the closing brace, and no
  // run-naming keys, because this Progress was built without an identity.
  EXPECT_EQ(saved(p),
            "{\n"
            "  \"started_at\": \"2026-01-15T09:30:00+01:00\",\n"
            "  \"total\": 2,\n"
            "  \"completed\": [\n"
            "    \"25MOLDPE02_01\"\n"
            "  ],\n"
            "  \"failed\": {\n"
            "    \"de25CastingMoldsPE04_01\": \"source folder \\\"de25CastingMoldsPE04_01/\\\" "
            "does not exist\"\n"
            "  },\n"
            "  \"stats\": {\n"
            "    \"files_copied\": 57,\n"
            "    \"replacements\": 12,\n"
            "    \"errors\": 1\n"
            "  }\n"
            "}");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0644);
  // The single entry shows that the temporary file was renamed into place and none was left beside
  // it.
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"batch_progress.json"});  // no temporary left
}

// Each case starts from a fresh record with total 3 and an empty start time, applies its marks,
// and compares the whole saved document.
TEST_F(ProgressTest, Layouts) {
  struct Case {
    std::string name;
    void (*mark)(Progress&);
    std::string want;
  };
  // Empty containers are written on one line as [] and {}, with no inner newline.
  const Case cases[] = {
      {"nothing yet", [](Progress&) {},
       "{\n  \"started_at\": \"\",\n  \"total\": 3,\n  \"completed\": [],\n  \"failed\": {},\n"
       "  \"stats\": {\n    \"files_copied\": 0,\n    \"replacements\": 0,\n    \"errors\": 0\n  "
       "}\n}"},
      {"only completions, sums and order kept",
       [](Progress& p) {
         // Completion order b, a, c is kept, not sorted; files copied are 10+5+0=15 and
         // replacements 1+0+0=1.
         p.markCompleted("b", 10, 1);
         p.markCompleted("a", 5, 0);
         p.markCompleted("c", 0, 0);
       },
       "{\n  \"started_at\": \"\",\n  \"total\": 3,\n  \"completed\": [\n    \"b\",\n    \"a\",\n  "
       "  \"c\"\n  ],\n"
       "  \"failed\": {},\n"
       "  \"stats\": {\n    \"files_copied\": 15,\n    \"replacements\": 1,\n    \"errors\": 0\n  "
       "}\n}"},
      {"only failures, keys in byte order",
       [](Progress& p) {
         p.markFailed("b", "e1");
         // Keys in Failed are ordered by byte value, so "Z" comes before "b", and a key whose
         // first byte is above the ASCII range comes last.
         p.markFailed("\xc3\xa9", "e2");
         p.markFailed("Z", "e3");
       },
       "{\n  \"started_at\": \"\",\n  \"total\": 3,\n  \"completed\": [],\n"
       "  \"failed\": {\n    \"Z\": \"e3\",\n    \"b\": \"e1\",\n    \"\xc3\xa9\": \"e2\"\n  },\n"
       "  \"stats\": {\n    \"files_copied\": 0,\n    \"replacements\": 0,\n    \"errors\": 3\n  "
       "}\n}"},
      {"the journal named after every other key", [](Progress& p) { p.setJournal("run.journal"); },
       "{\n  \"started_at\": \"\",\n  \"total\": 3,\n  \"completed\": [],\n  \"failed\": {},\n"
       "  \"stats\": {\n    \"files_copied\": 0,\n    \"replacements\": 0,\n    \"errors\": 0\n  "
       "},\n  \"journal\": \"run.journal\"\n}"},
      {"a second failure of a name replaces its text and counts once",
       [](Progress& p) {
         // The map holds one entry per name, so the second text overwrites the first and errors
         // stays 1.
         p.markFailed("a", "first");
         p.markFailed("a", "second");
       },
       "{\n  \"started_at\": \"\",\n  \"total\": 3,\n  \"completed\": [],\n"
       "  \"failed\": {\n    \"a\": \"second\"\n  },\n"
       "  \"stats\": {\n    \"files_copied\": 0,\n    \"replacements\": 0,\n    \"errors\": 1\n  "
       "}\n}"},
  };
  // A fresh Progress per case keeps one case's marks out of the next.
  for (const Case& c : cases) {
    Progress p(3, "");
    c.mark(p);
    EXPECT_EQ(saved(p), c.want) << c.name;
  }
}

// Each input is used as a completed name, as a failed name and as that failure's text, so escaping
// is checked in a list item, a map key and a map value.
TEST_F(ProgressTest, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;  // the JSON string as written
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"\x7f/", "\"\x7f/\""},
      {"<a> & b", R"("\u003ca\u003e \u0026 b")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", R"("x\u2028y\u2029")"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "\"Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      // Every byte that is not part of valid UTF-8 becomes one \ufffd.
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xe6\x97\xa5\xff\xaa\x9e", "\"\xe6\x97\xa5\\ufffd\\ufffd\\ufffd\""},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const Case& c : cases) {
    Progress p(0, "");
    p.markCompleted(c.in, 0, 0);
    // markFailed does not remove the name from Completed, so the name appears once in each
    // section.
    p.markFailed(c.in, c.in);
    const std::string doc = saved(p);
    // The expected item must be followed by "\n  ]," and the expected entry by "\n  },", so each
    // is checked as the last and only member of its section.
    EXPECT_NE(doc.find("\n    " + c.want + "\n  ],"), std::string::npos) << c.want << "\n" << doc;
    EXPECT_NE(doc.find("\n    " + c.want + ": " + c.want + "\n  },"), std::string::npos)
        << c.want << "\n"
        << doc;
  }
}

TEST_F(ProgressTest, SaveFailuresLeaveNothingBehind) {
  Progress p(0, "");
  // The parent directory is missing, so opening the temporary file fails; the message names that
  // temporary, which is the target path plus ".tmp-" and a suffix, and ends with the system's
  // reason.
  auto status = p.save(dir_ + "/missing/progress.json");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message().starts_with("open " + dir_ + "/missing/progress.json.tmp-"));
  EXPECT_TRUE(status.error().message().ends_with(": no such file or directory"));

  // Writing the temporary succeeds here, and only the final rename onto a directory fails.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);  // the target is a directory: rename fails
  status = p.save(path_);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message().ends_with(path_ + ": is a directory"))
      << status.error().message();
  // Only the directory standing at path_ remains, so the temporary written before the failed
  // rename was removed.
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"batch_progress.json"});
}

// Compares every field except Identity and ReportRecords; the tests check those two separately.
bool SameRecord(const ProgressSnapshot& a, const ProgressSnapshot& b) {
  return a.StartedAt == b.StartedAt && a.Total == b.Total && a.Completed == b.Completed &&
         a.Failed == b.Failed && a.Stats.FilesCopied == b.Stats.FilesCopied &&
         a.Stats.Replacements == b.Stats.Replacements && a.Stats.Errors == b.Stats.Errors &&
         a.Journal == b.Journal;
}

// One identity shared by the tests below; its fields are compared and written as plain text.
const RunIdentity kIdentity{
    .Bucket = "lessons.example.com",
    .Endpoint = "http://127.0.0.1:9000",
    .Prefix = "25MOLD",
    .IdMapSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    .RewriteAlso = {"docx", "json"},
    .Force = false,
};

// The keys that name the run follow the others; a record read back names
// the same run, and one without them (an earlier version's) names none.
TEST_F(ProgressTest, NamesItsRun) {
  // The same instant that the time test below states as 2026-01-15 08:30:00 UTC.
  const auto started = std::chrono::system_clock::from_time_t(1768465800);
  Progress p = newProgress(1, started, kIdentity);
  const std::string doc = saved(p);
  // The run-naming keys follow stats in a fixed order, rewrite_also is written as an indented
  // list, and rewrite_folder_links is written even when it is false.
  EXPECT_TRUE(
      doc.ends_with("    \"errors\": 0\n"
                    "  },\n"
                    "  \"bucket\": \"lessons.example.com\",\n"
                    "  \"endpoint\": \"http://127.0.0.1:9000\",\n"
                    "  \"prefix\": \"25MOLD\",\n"
                    "  \"id_map_sha256\": "
                    "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\n"
                    "  \"rewrite_also\": [\n"
                    "    \"docx\",\n"
                    "    \"json\"\n"
                    "  ],\n"
                    "  \"force\": false,\n"
                    "  \"rewrite_folder_links\": false\n"
                    "}"))
      << doc;
  base::Result<ProgressSnapshot> read = readProgressFile(path_);
  ASSERT_TRUE(read) << read.error().message();
  // The identity read back equals the one written in every field, RewriteFolderLinks included.
  EXPECT_EQ(read->Identity, kIdentity);

  // An empty rewrite_also is written as [] on one line, and both flags round-trip when true.
  RunIdentity plain = kIdentity;
  plain.RewriteAlso.clear();
  plain.Force = true;
  plain.RewriteFolderLinks = true;
  Progress q = newProgress(1, started, plain);
  EXPECT_NE(saved(q).find("  \"rewrite_also\": [],\n  \"force\": true,\n"
                          "  \"rewrite_folder_links\": true\n}"),
            std::string::npos);
  EXPECT_EQ(readProgressFile(path_)->Identity, plain);

  // A Progress built from a total and a start time has no identity, so none of those keys is
  // written and the reader gives nullopt.
  Progress old(1, "2026-01-15T09:30:00Z");
  saved(old);
  read = readProgressFile(path_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Identity, std::nullopt);
}

// A record that names its run in part, or with a value of the wrong kind,
// is refused like any damaged record.
TEST_F(ProgressTest, RefusesARecordThatNamesItsRunInPart) {
  // head holds every key a record needs apart from its run's name; whole adds four of the identity
  // keys, so each case can leave out or damage exactly one key.
  const std::string head =
      "{\"started_at\": \"x\", \"total\": 1, \"completed\": [], \"failed\": {}, "
      "\"stats\": {\"files_copied\": 0, \"replacements\": 0, \"errors\": 0}";
  const std::string whole =
      ", \"bucket\": \"b\", \"endpoint\": \"aws:r\", \"prefix\": \"25\", \"id_map_sha256\": \"00\"";
  struct Case {
    std::string tail;
    std::string want;
  };
  // Each message names the first problem the reader meets: with only "bucket" present it names
  // "endpoint", and with only "force" present it names "bucket".
  const Case cases[] = {
      {", \"bucket\": \"b\"", "missing key \"endpoint\""},
      {", \"force\": true", "missing key \"bucket\""},
      {whole + ", \"rewrite_also\": []", "missing key \"force\""},
      {whole + ", \"rewrite_also\": \"json\", \"force\": false", "\"rewrite_also\" is not a list"},
      {whole + ", \"rewrite_also\": [1], \"force\": false",
       "\"rewrite_also\" holds a value that is not a text"},
      {whole + ", \"rewrite_also\": [], \"force\": \"no\"", "\"force\" is not true or false"},
      {whole + ", \"rewrite_also\": [], \"force\": false, \"rewrite_folder_links\": 1",
       "\"rewrite_folder_links\" is not true or false"},
  };
  // A record that names its run without "rewrite_folder_links" (made
  // before the option) is a run without it.
  std::ofstream(path_, std::ios::trunc)
      << head << whole << ", \"rewrite_also\": [], \"force\": false}";
  base::Result<ProgressSnapshot> without = readProgressFile(path_);
  ASSERT_TRUE(without) << without.error().message();
  ASSERT_TRUE(without->Identity.has_value());
  EXPECT_FALSE(without->Identity->RewriteFolderLinks);

  for (const Case& c : cases) {
    // The temporary ofstream is flushed and closed at the end of this statement, before
    // readProgressFile opens the file.
    std::ofstream(path_, std::ios::trunc) << head << c.tail << "}";
    base::Result<ProgressSnapshot> read = readProgressFile(path_);
    ASSERT_FALSE(read) << c.tail;
    // Every message carries the "reading progress file" prefix with the quoted path.
    EXPECT_EQ(read.error().message(), "reading progress file \"" + path_ + "\": " + c.want);
  }
}

// A resume of another run's record is refused, naming the first field that
// differs with both values and what to do instead.
TEST(CheckSameRunTest, NamesTheFieldThatDiffers) {
  // Identical identities pass.
  EXPECT_TRUE(CheckSameRun("p.json", kIdentity, kIdentity));
  // The bucket, endpoint, prefix and map share this advice; a differing option instead asks the
  // user to resume with that run's option or start a new run.
  const std::string other_place =
      "; pass the progress file that belongs to this bucket, prefix and map";
  struct Case {
    void (*change)(RunIdentity&);
    std::string want;  // after "progress file \"p.json\" belongs to another run: its "
  };
  const Case cases[] = {
      {[](RunIdentity& id) { id.Bucket = "other"; },
       R"(bucket is "lessons.example.com" where this run's is "other")" + other_place},
      {[](RunIdentity& id) { id.Endpoint = "aws:us-west-1"; },
       R"(endpoint is "http://127.0.0.1:9000" where this run's is "aws:us-west-1")" + other_place},
      {[](RunIdentity& id) { id.Prefix = "25MOLDPE"; },
       R"(prefix is "25MOLD" where this run's is "25MOLDPE")" + other_place},
      {[](RunIdentity& id) { id.IdMapSha256 = "00"; },
       R"(id_map_sha256 is "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08" )"
       R"(where this run's is "00")" +
           other_place},
      {[](RunIdentity& id) { id.RewriteAlso = {}; },
       R"(rewrite_also is ["docx", "json"] where this run's is []; resume with the )"
       "--rewrite-also of that run, or start a new run"},
      {[](RunIdentity& id) { id.Force = true; },
       "force is false where this run's is true; resume without --force as that run was, or "
       "start a new run"},
      {[](RunIdentity& id) { id.RewriteFolderLinks = true; },
       "rewrite_folder_links is false where this run's is true; resume without "
       "--rewrite-folder-links as that run was, or start a new run"},
      // Only the first difference is named.
      {[](RunIdentity& id) {
         // The prefix differs too, but only the bucket is named, since it is compared first.
         id.Prefix = "26";
         id.Bucket = "b2";
       },
       R"(bucket is "lessons.example.com" where this run's is "b2")" + other_place},
  };
  for (const Case& c : cases) {
    RunIdentity current = kIdentity;
    c.change(current);
    // The record's identity is the first argument, so each message gives the record's value first
    // and this run's value second.
    base::Status same = CheckSameRun("p.json", kIdentity, current);
    ASSERT_FALSE(same) << c.want;
    EXPECT_EQ(same.error().message(),
              "progress file \"p.json\" belongs to another run: its " + c.want);
  }
}

TEST_F(ProgressTest, ReadsBackWhatItSaved) {
  Progress p(5, "2026-01-15T09:30:00+01:00");
  p.markCompleted("25MOLDPE02_01", 57, 12);
  p.markCompleted("it25Corso_01", 3, 0);
  // Every escape the writer makes: quotes, backslashes, control characters,
  // <>&, U+2028, and bytes that are not UTF-8 (read back as U+FFFD).
  p.markFailed("25B_01", "copying \"a\\b\" <x> & \n\x01 \xe2\x80\xa8 \xff");
  p.markFailed("25C_01", "interrupted");
  p.setJournal("batch_progress_20260115_093000.journal");
  ASSERT_TRUE(p.save(path_));

  base::Result<ProgressSnapshot> read = readProgressFile(path_);
  ASSERT_TRUE(read) << read.error().message();
  ProgressSnapshot want = p.snapshot();
  want.Failed["25B_01"] = "copying \"a\\b\" <x> & \n\x01 \xe2\x80\xa8 \xef\xbf\xbd";
  EXPECT_TRUE(SameRecord(*read, want));
  // A record saved without report records reads back with an empty path.
  EXPECT_EQ(read->ReportRecords, "");

  // The report records' file comes after the other keys, and only when set.
  p.setReportRecords("batch_progress_1.report.jsonl");
  ASSERT_TRUE(p.save(path_));
  // Reads the raw text to check the key's position, which readProgressFile cannot show.
  const std::string text = *base::ReadFile(path_);
  EXPECT_TRUE(text.ends_with(",\n  \"report_records\": \"batch_progress_1.report.jsonl\"\n}"))
      << text;
  read = readProgressFile(path_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->ReportRecords, "batch_progress_1.report.jsonl");
}

// A folder is failed as "not finished" from its start until it completes or
// fails for a reason of its own; the error count follows the failed entries.
TEST(ProgressMarksTest, FolderUnderWayIsFailedUntilItEnds) {
  Progress p(3, "");
  p.markStarted("25A_01");
  p.markStarted("25B_01");
  p.markStarted("25C_01");
  ProgressSnapshot s = p.snapshot();
  EXPECT_EQ(s.Failed, (std::map<std::string, std::string>{{"25A_01", "not finished"},
                                                          {"25B_01", "not finished"},
                                                          {"25C_01", "not finished"}}));
  // Errors follows the number of Failed entries, so three folders under way count as three errors.
  EXPECT_EQ(s.Stats.Errors, 3);

  p.markCompleted("25A_01", 4, 1);
  p.markFailed("25B_01", "1 files had errors during copy");
  // The second reason replaces the first in the one entry for that name.
  p.markFailed("25B_01", "interrupted");  // a later reason replaces the earlier one
  s = p.snapshot();
  EXPECT_EQ(s.Completed, std::vector<std::string>{"25A_01"});
  EXPECT_EQ(s.Failed, (std::map<std::string, std::string>{{"25B_01", "interrupted"},
                                                          {"25C_01", "not finished"}}));
  // Completing 25A_01 removed its entry, leaving 3-1=2 failed entries.
  EXPECT_EQ(s.Stats.Errors, 2);
  EXPECT_EQ(s.Stats.FilesCopied, 4);
  // A folder that failed for its own reason and one still "not finished" are both redone; the
  // completed one is not.
  EXPECT_EQ(foldersToRedo(s), (std::set<std::string>{"25B_01", "25C_01"}));
}

TEST(ResumedProgressTest, CarriesTheEarlierRecordOverUntilFoldersAreRedone) {
  // Total 6 covers the 2 completed and 3 failed folders plus 25E_01, which never began.
  const ProgressSnapshot earlier{
      .StartedAt = "2026-01-15T09:30:00Z",
      .Total = 6,
      .Completed = {"25A_01", "25B_01"},
      .Failed = {{"25C_01", "interrupted"},
                 {"25D_01", "2 files had errors during copy"},
                 {"25F_01", "not finished"}},
      .Stats = {.FilesCopied = 40, .Replacements = 7, .Errors = 3},
      .Identity = std::nullopt,
  };
  // This run copies 25C_01 and 25F_01 again and 25E_01 for the first time;
  // 25D_01 (not selected this time) stays failed and is counted in the
  // total. Until a folder is started again its earlier reason stays, so a
  // resume of this run, if it dies, still redoes it.
  const base::WallTime started = std::chrono::system_clock::now();
  const RunIdentity identity{.Bucket = "b",
                             .Endpoint = "aws:eu-west-1",
                             .Prefix = "25",
                             .IdMapSha256 = "00",
                             .RewriteAlso = {},
                             .Force = false};
  // The pairs are counted along with the carried entries not among them, 25A_01, 25B_01 and
  // 25D_01, so 3+3 keeps the total at 6; 25C_01 and 25F_01 are counted only once.
  Progress resumed = resumedProgress(earlier, {"25C_01", "25E_01", "25F_01"}, started, identity);
  ProgressSnapshot want = earlier;
  // Only the start time changes, to this run's start in local RFC 3339; completed, failed and
  // stats carry over as they were.
  want.StartedAt = base::FormatRfc3339Local(started);
  want.Total = 6;
  EXPECT_TRUE(SameRecord(resumed.snapshot(), want));
  EXPECT_EQ(resumed.snapshot().Identity, identity);  // filled in for a record that had none

  // markStarted turns 25C_01's "interrupted" into "not finished", and markCompleted then removes
  // the entry.
  resumed.markStarted("25C_01");
  resumed.markCompleted("25C_01", 5, 2);
  want.Completed.push_back("25C_01");
  want.Failed.erase("25C_01");
  // 40+5 files, 7+2 replacements, and 3-1 failed entries.
  want.Stats = {.FilesCopied = 45, .Replacements = 9, .Errors = 2};
  EXPECT_TRUE(SameRecord(resumed.snapshot(), want));
  // 25F_01 still carries its earlier "not finished", so it is still redone although this run has
  // not started it yet.
  EXPECT_EQ(foldersToRedo(resumed.snapshot()), (std::set<std::string>{"25D_01", "25F_01"}));
}

// Sets the local time zone until the end of its scope.
class ScopedTz {
 public:
  // Remembers whether TZ was set and copies its value before Set changes the environment, so the
  // destructor puts back exactly what was there.
  explicit ScopedTz(const char* tz) : had_(std::getenv("TZ") != nullptr) {
    if (had_) old_ = std::getenv("TZ");
    Set(tz);
  }
  ~ScopedTz() {
    if (had_) {
      Set(old_.c_str());
    } else {
      // tzset after unsetenv makes the C library reread the zone, rather than keep the one the
      // test last set.
      unsetenv("TZ");
      tzset();
    }
  }
  static void Set(const char* tz) {
    // setenv alone does not change the zone that localtime uses; tzset makes it reread TZ.
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// One instant gives both the start-time text and the file name, and both follow the local zone.
TEST_F(ProgressTest, TimeAndFileNameFromOneClockReading) {
  // Restores TZ after the test; each case then sets its own zone inside the loop.
  ScopedTz restore("UTC0");
  struct Case {
    std::string tz;
    std::string startedAt;
    std::string fileName;
  };
  const Case cases[] = {
      {"CET-1", "2026-01-15T09:30:00+01:00", "batch_progress_20260115_093000.json"},
      {"UTC0", "2026-01-15T08:30:00Z", "batch_progress_20260115_083000.json"},
  };
  const auto started =
      std::chrono::system_clock::from_time_t(1768465800);  // 2026-01-15 08:30:00 UTC
  for (const Case& c : cases) {
    ScopedTz::Set(c.tz.c_str());
    const ProgressSnapshot p = newProgress(7, started, {}).snapshot();
    EXPECT_EQ(p.StartedAt, c.startedAt) << c.tz;
    EXPECT_EQ(p.Total, 7);
    EXPECT_TRUE(p.Completed.empty());
    EXPECT_TRUE(p.Failed.empty());
    // Each zone gives a different name, so no earlier file holds it and no suffix is added.
    base::Result<std::string> name = newProgress(7, started, {}).saveNew(dir_, started);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, c.fileName) << c.tz;
  }
}

// Runs that begin in the same second (a script starting one batch after
// another) each save under a name of their own, a whole record from the
// start; later saves go to that name. Where nothing can be written the plain
// run fails, naming the file and why.
TEST_F(ProgressTest, RunsBegunInTheSameSecondSaveUnderNamesOfTheirOwn) {
  const auto started = std::chrono::system_clock::from_time_t(1768465800);
  ScopedTz utc("UTC0");
  const std::vector<std::string> want = {"batch_progress_20260115_083000.json",
                                         "batch_progress_20260115_083000_2.json",
                                         "batch_progress_20260115_083000_3.json"};
  std::vector<std::unique_ptr<Progress>> runs;
  std::vector<std::string> got;
  for (int run = 0; run < 3; ++run) {
    // Totals 1, 2 and 3 make each run's file recognisable when it is read back.
    runs.push_back(std::make_unique<Progress>(run + 1, "2026-01-15T08:30:00Z"));
    // All three begin in the same second, so the second and third get "_2" and "_3"; a failure
    // would show as "(failed)".
    got.push_back(runs.back()->saveNew(dir_, started).value_or("(failed)"));
  }
  EXPECT_EQ(got, want);
  std::vector<std::string> entries = dirEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, want);  // no temporary file left
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(readProgressFile(dir_ + "/" + got[run])) << got[run];
    EXPECT_EQ(readProgressFile(dir_ + "/" + got[run])->Total, run + 1);
  }

  // Later saves go through save() to the name saveNew returned and leave the other runs' files
  // unchanged.
  runs[0]->markCompleted("25A_01", 1, 0);
  ASSERT_TRUE(runs[0]->save(dir_ + "/" + got[0]));
  EXPECT_EQ(readProgressFile(dir_ + "/" + got[0])->Completed, std::vector<std::string>{"25A_01"});
  EXPECT_TRUE(readProgressFile(dir_ + "/" + got[1])->Completed.empty());

  // The error quotes the plain file name without its directory, then the open failure of the
  // temporary, whose name drops ".json" before ".tmp-", unlike save's temporary.
  base::Result<std::string> nowhere = runs[0]->saveNew(dir_ + "/missing", started);
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message().starts_with(
      "saving progress file \"batch_progress_20260115_083000.json\": open " + dir_ +
      "/missing/batch_progress_20260115_083000.tmp-"))
      << nowhere.error().message();
  EXPECT_TRUE(nowhere.error().message().ends_with(": no such file or directory"))
      << nowhere.error().message();
}

// Workers mark and save at once while a reader watches the file: every
// version it sees is a whole document, and the last save holds every mark.
TEST_F(ProgressTest, ConcurrentMarksAndSaves) {
  // Eight threads of forty marks each give 320 names.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  Progress p(kThreads * kPerThread, "");

  std::atomic<bool> done = false;
  std::atomic<int> partial = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path_, std::ios::binary);
      // The file first appears with the first save; until then the reader tries again.
      if (!in) continue;  // not saved yet
      std::stringstream text;
      text << in.rdbuf();
      const std::string doc = text.str();
      // A whole document starts with "{\n" and, with no identity keys, ends with the stats
      // object's brace and the final one; any other text is a torn read.
      if (!doc.starts_with("{\n") || !doc.ends_with("\n  }\n}")) ++partial;
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Every fourth name fails and the rest complete, and each mark is followed by a save, so saves
    // run at the same time as marks from other threads.
    workers.emplace_back([&p, t, this] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (i % 4 == 0) {
          p.markFailed(name, "error of " + name);
        } else {
          p.markCompleted(name, 3, 1);
        }
        EXPECT_TRUE(p.save(path_).has_value());
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // done is set only after every worker has joined, so the reader also checks the versions written
  // by the last saves.
  done = true;
  reader.join();
  EXPECT_EQ(partial, 0);

  // i = 0, 4, ..., 36 gives 10 failures per thread, 80 in all, and so 320-80=240 completions.
  constexpr int kFailed = kThreads * (kPerThread / 4);
  constexpr int kCompleted = kThreads * kPerThread - kFailed;
  EXPECT_EQ(p.snapshot().Completed.size(), static_cast<size_t>(kCompleted));
  EXPECT_EQ(p.snapshot().Failed.size(), static_cast<size_t>(kFailed));
  const std::string doc = readFile(path_);
  // Each completion adds 3 files and 1 replacement: 720 files copied, 240 replacements, and 80
  // errors.
  EXPECT_NE(doc.find("\"files_copied\": " + std::to_string(3 * kCompleted) + ",\n"),
            std::string::npos);
  EXPECT_NE(doc.find("\"replacements\": " + std::to_string(kCompleted) + ",\n"), std::string::npos);
  EXPECT_NE(doc.find("\"errors\": " + std::to_string(kFailed) + "\n"), std::string::npos);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      const std::string entry =
          i % 4 == 0 ? "\"" + name + "\": \"error of " + name + "\"" : "\"" + name + "\"";
      // A failed name is looked for together with its text, a completed one as a quoted list item.
      EXPECT_NE(doc.find(entry), std::string::npos) << entry;
    }
  }
  // Concurrent saves leave only the record itself, with no temporary files.
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"batch_progress.json"});
}

}  // namespace
}  // namespace run
