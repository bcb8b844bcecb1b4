/*
 * Tests the report's HTML against hostile input and against the file system. EscapeHtml and
 * ScriptString are checked side by side on the same inputs, CspHash against fixed digests, and
 * RenderPage and RenderIndex on records from HostileFolder and HostileRun, whose text fields all
 * carry kHostile. The WriteTest fixture gives each test its own empty temporary directory, where
 * WriteReport and CheckWritable are run on one-page paths, directory paths and paths that cannot
 * hold a report.
 */
#include "report/html.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"

namespace report {
namespace {

TEST(EscapeTest, EachPlaceGetsItsEscapes) {
  struct Case {
    std::string in, html, script;
  };
  const std::vector<Case> cases = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "\"a\\\"b'c\\u0026d\""},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\xE2\x80\xA8sep\xE2\x80\xA9",
       "\"line\\u2028sep\\u2029\""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte", "\"bad \\ufffd byte\""},
      {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeHtml(c.in), c.html) << c.in;
    EXPECT_EQ(ScriptString(c.in), c.script) << c.in;
  }
}

// The digests are fixed values, so any change to the hashing or its base64 form shows up here.
TEST(CspHashTest, KnownDigest) {
  // printf 'alert(1)' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(CspHash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(CspHash("alert(1)"), "sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=");
}

// Mixes a script element, both quote kinds, an ampersand and a javascript: scheme, so one string
// probes text nodes, attributes and links at once.
const std::string kHostile = "<script>alert('x')</script>\"&javascript:alert(1)";

// A failed folder with one changed link, one attention link and one failed object, every text
// field holding kHostile and javascript: addresses placed where links are shown.
FolderRecord HostileFolder() {
  FolderRecord f;
  f.source = "25X_01/";
  f.dest = "26X_01/";
  f.course = "X<b>";
  f.status = std::string(kFailed);
  f.reason = kHostile;
  f.copied = 2;
  f.errors = 1;
  f.changed.push_back({"25X_01/" + kHostile, kHostile, "javascript:alert(1)//tutorials/x/1",
                       "https://h/tutorials/x/2?" + kHostile});
  f.attention.push_back({kHostile, "redirect", "javascript:" + kHostile, kHostile});
  f.failed.push_back({kHostile, kHostile});
  return f;
}

// Positional initialization follows RunInfo's field order: command, bucket, scope, map_path,
// mappings, started, seconds, version, stopped. Reordering RunInfo's fields would silently shift
// these values.
RunInfo HostileRun() {
  return RunInfo{"coursecarry copy " + kHostile,
                 kHostile,
                 kHostile,
                 kHostile,
                 3,
                 "2026-01-15T09:30:00+01:00",
                 1.5,
                 "v1.0.0",
                 "Stopped by SIGINT: " + kHostile};
}

// What comes from outside never makes markup: the page's only elements
// that run or link are its own.
TEST(RenderTest, HostileTextStaysText) {
  const std::vector<FolderRecord> folders = {HostileFolder()};
  for (const std::string& page :
       {RenderPage(HostileRun(), folders), RenderIndex(HostileRun(), folders)}) {
    // None of these raw fragments may survive: an unescaped script tag, the course code's bold
    // tag, or a quote followed by a raw ampersand, which would mean kHostile had closed an
    // attribute.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("\"&javascript"), std::string::npos);
    // Two script elements: the summary's JSON and the filter.
    const std::regex script("<script[ >]");
    // Exactly two matches are expected; a third would be a script element made from kHostile.
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), script),
                            std::sregex_iterator()),
              2);
    // Links lead only within the report.
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      // Link targets may only be in-page anchors of folder sections (#f-N) or sibling .html pages,
      // so a javascript: address must never reach an href.
      EXPECT_TRUE(target.starts_with("#f-") || target.ends_with(".html")) << target;
    }
    // The escaped text must still be present, so hostile input is shown rather than dropped.
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;javascript:"),
              std::string::npos);
  }
}

TEST(RenderTest, PolicyNamesTheHashesOfThePagesOwnStyleAndScript) {
  const std::vector<FolderRecord> folders = {HostileFolder()};
  const std::string page = RenderPage(HostileRun(), folders);
  std::smatch policy;
  ASSERT_TRUE(std::regex_search(page, policy,
                                std::regex("Content-Security-Policy\" content=\"([^\"]*)\"")));
  const std::string csp = policy[1];
  EXPECT_TRUE(csp.starts_with("default-src 'none';")) << csp;
  // Seven and eight skip the opening tags. rfind takes the last script element, the filter,
  // because the first one holds the summary's JSON.
  const size_t style_at = page.find("<style>") + 7;
  const std::string style = page.substr(style_at, page.find("</style>") - style_at);
  const size_t script_at = page.rfind("<script>") + 8;
  const std::string script = page.substr(script_at, page.rfind("</script>") - script_at);
  EXPECT_EQ(style, PageStyle());
  EXPECT_EQ(script, PageScript());
  // The policy must name the hashes of exactly the text inside the elements, so a single byte of
  // difference between PageStyle or PageScript and what the page emits would leave it blocked by a
  // browser.
  EXPECT_NE(csp.find("style-src '" + CspHash(style) + "'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src '" + CspHash(script) + "'"), std::string::npos) << csp;
  // The policy comes before anything it governs.
  EXPECT_LT(page.find("Content-Security-Policy"), page.find("<style>"));
}

TEST(RenderTest, SectionsOpenOnlyWhereSomethingNeedsAttention) {
  FolderRecord fine;
  fine.source = "25Y_01/";
  fine.dest = "26Y_01/";
  fine.course = "Y";
  fine.status = std::string(kCompleted);
  fine.copied = 4;
  fine.replaced = 1;
  fine.changed.push_back(
      {"25Y_01/a.html", "line 1, column 1", "h/tutorials/x/123", "h/tutorials/x/456"});
  const std::vector<FolderRecord> folders = {fine, HostileFolder()};
  const std::string page = RenderPage(HostileRun(), folders);
  // The completed folder has no attention links, failures or errors, so NeedsAttention is false
  // and its details stay closed; the failed folder's section opens.
  EXPECT_NE(page.find("id=\"f-0\" data-status=\"completed\">\n<details><summary>"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"f-1\" data-status=\"failed\">\n<details open><summary>"),
            std::string::npos);
  // Only the numeric lesson ID of each address is wrapped in mark.
  EXPECT_NE(page.find("h/tutorials/x/<mark>123</mark>"), std::string::npos);
  EXPECT_NE(page.find("h/tutorials/x/<mark>456</mark>"), std::string::npos);
  // Only a digit changed: the whole ID is marked all the same.
  fine.changed[0].new_text = "h/tutorials/x/124?a=1";
  fine.changed[0].old_text = "h/tutorials/x/123?a=1";
  const std::vector<FolderRecord> one = {fine};
  const std::string marked = RenderPage(HostileRun(), one);
  EXPECT_NE(marked.find("h/tutorials/x/<mark>123</mark>?a=1"), std::string::npos);
  EXPECT_NE(marked.find("h/tutorials/x/<mark>124</mark>?a=1"), std::string::npos);
  // The counts come from both folders: one completed folder carried and one failed, 1 + 1 changed
  // links, and the hostile folder's single attention link.
  EXPECT_NE(page.find("1 folder carried, 1 failed, 2 links changed, 1 link still leads"),
            std::string::npos);
}

// Past its cap a page counts the changed links per object and says so;
// what needs attention is still listed.
TEST(RenderTest, APageOverItsCapCountsTheChangedLinks) {
  FolderRecord f = HostileFolder();
  // Fifty changed links in one object make the listed page large enough that a cap one byte below
  // its size must force counting.
  for (int i = 0; i < 50; ++i) {
    f.changed.push_back({"25X_01/many.html", "line 1", "h/tutorials/x/1", "h/tutorials/x/2"});
  }
  const std::vector<FolderRecord> folders = {f};
  const std::string full = RenderPage(HostileRun(), folders);
  EXPECT_EQ(full.find("id=\"counted\""), std::string::npos);
  // A cap of full.size() - 1 is the smallest reduction, and it must still switch the page to
  // counting.
  const std::string capped = RenderPage(HostileRun(), folders, {}, full.size() - 1);
  EXPECT_LT(capped.size(), full.size());
  EXPECT_NE(capped.find("id=\"counted\""), std::string::npos);
  // The counted page points the reader to a directory report, where each folder gets its own page.
  EXPECT_NE(capped.find("--report DIR/"), std::string::npos);
  // The object is shown without its folder prefix, and its 50 links collapse into one row with
  // their count.
  EXPECT_NE(capped.find("<tr><td>many.html</td><td>50</td></tr>"), std::string::npos);
  // No old-address cell remains, while the attention and failed tables are still listed.
  EXPECT_EQ(capped.find("<td class=\"a old\">"), std::string::npos);
  EXPECT_NE(capped.find("<table class=\"attention\">"), std::string::npos);
  EXPECT_NE(capped.find("<table class=\"failed\">"), std::string::npos);
}

class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a directory named after it under the system temp directory. It is cleared
    // first, so leftovers from an earlier run cannot affect the test.
    dir_ = std::filesystem::temp_directory_path() /
           ("html_test_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WriteTest, OnePageOrADirectoryOfPages) {
  const std::vector<FolderRecord> folders = {HostileFolder()};
  const std::string page = (dir_ / "run.html").string();
  ASSERT_TRUE(CheckWritable(page));
  // A directory named after the page plus .d sits beside it, and the write must still succeed.
  std::filesystem::create_directories(page + ".d");
  ASSERT_TRUE(WriteReport(page, HostileRun(), folders));
  // A second write over an existing page must succeed and replace it.
  ASSERT_TRUE(WriteReport(page, HostileRun(), folders));  // replaced
  EXPECT_EQ(*base::ReadFile(page), RenderPage(HostileRun(), folders));
  struct stat info {};
  ASSERT_EQ(stat(page.c_str(), &info), 0);
  // Only the permission bits are compared, and they must be 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // The trailing slash makes this a directory report, and CheckWritable creates the directory.
  const std::string pages = (dir_ / "pages").string() + "/";
  ASSERT_TRUE(CheckWritable(pages));
  ASSERT_TRUE(WriteReport(pages, HostileRun(), folders));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pages)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  // Only the index and the folder page remain, so no temporary file is left behind. The folder
  // page is named after the destination 26X_01/.
  EXPECT_EQ(names, (std::vector<std::string>{"26X_01.html", "index.html"}));
  EXPECT_NE(base::ReadFile(pages + "index.html")->find("<a href=\"26X_01.html\">"),
            std::string::npos);
}

TEST_F(WriteTest, APageThatCannotBeWrittenFailsAndLeavesNothing) {
  const std::vector<FolderRecord> folders = {HostileFolder()};
  // The parent directory gone does not exist, and WriteReport must not create it.
  base::Status written = WriteReport((dir_ / "gone" / "r.html").string(), HostileRun(), folders);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("writing report \""))
      << written.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone"));
}

TEST_F(WriteTest, PathsThatCannotHoldAReportAreRefused) {
  // A path that neither ends in .html nor names a directory, and a page whose directory is
  // missing, are each refused with their own reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir_ / "report.txt").string(), "name a page ending in .html or a directory ending in /"},
      {(dir_ / "missing" / "r.html").string(), "cannot write in its directory"},
  };
  for (const auto& [path, why] : cases) {
    base::Status checked = CheckWritable(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_NE(checked.error().message().find(why), std::string::npos) << checked.error().message();
  }
}

}  // namespace
}  // namespace report
