/*
 * Checks folder-link rewriting through ReplaceInText on a table of cases, each run twice: once
 * with kRewrite, which moves links from 25X_01 to 26X_01, and once with kFind, whose empty
 * replacement only reports them. Each case gives the page key that relative links resolve against,
 * and inputs that lead elsewhere expect no change. Further tests cover links beside lesson IDs,
 * the exact span FindFolderLinks reports, and a long run of folder names.
 */
#include "replacer/folder_links.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replacer/text.h"

namespace replacer {
namespace {

// Both rules share the bucket and folder, so a case finds the same links under either; only the
// empty replacement of kFind keeps the content unchanged.
const FolderLinkRule kRewrite{"lessons.example.com", "25X_01", "26X_01"};
const FolderLinkRule kFind{"lessons.example.com", "25X_01", ""};
// Only BesideLessonIds has a link ending in "/123"; no table case holds a lesson ID, so the counts
// below are folder links alone.
const idmap::IdMap kIds = {{"123", "456"}};

struct Case {
  std::string name;
  std::string page;  // the key relative links resolve against
  std::string in;
  // The number of links a case expects comes from comparing this with `in`, so a look-alike case
  // must give `out` equal to `in`.
  std::string out;  // with kRewrite; equal to `in` when nothing leads into the folder
};

// Each form, and the look-alikes that lead elsewhere.
const std::vector<Case> kCases = {
    {"root-relative", "26X_01/a.html", R"(<a href="/25X_01/p2.html">)",
     R"(<a href="/26X_01/p2.html">)"},
    {"folder itself", "26X_01/a.html", "<a href='/25X_01'>", "<a href='/26X_01'>"},
    {"relative up", "26X_01/a.html", R"(<a href="../25X_01/p2.html">)",
     R"(<a href="../26X_01/p2.html">)"},
    {"relative from a subfolder", "26X_01/sub/a.html", "url(../../25X_01/i.png)",
     "url(../../26X_01/i.png)"},
    {"relative, one level short", "26X_01/sub/a.html", "url(../25X_01/i.png)",
     "url(../25X_01/i.png)"},
    {"relative in its own folder", "26X_01/a.html", R"(<a href="p2.html">)",
     R"(<a href="p2.html">)"},
    {"up past the root stays at the root", "26X_01/a.html", "src=../../../25X_01/x.js",
     "src=../../../26X_01/x.js"},
    {"dot segments", "26X_01/a.html", R"("./../25X_01/./x")", R"("./../26X_01/./x")"},
    {"bucket as host", "26X_01/a.html", R"("https://lessons.example.com/25X_01/p")",
     R"("https://lessons.example.com/26X_01/p")"},
    {"host case and port", "26X_01/a.html", R"("http://Lessons.Example.COM:80/25X_01/p")",
     R"("http://Lessons.Example.COM:80/26X_01/p")"},
    {"protocol-relative", "26X_01/a.html", R"("//lessons.example.com/25X_01/p")",
     R"("//lessons.example.com/26X_01/p")"},
    {"virtual-hosted endpoint", "26X_01/a.html",
     "https://lessons.example.com.s3.us-west-1.amazonaws.com/25X_01/p x",
     "https://lessons.example.com.s3.us-west-1.amazonaws.com/26X_01/p x"},
    {"global endpoint", "26X_01/a.html", "https://lessons.example.com.s3.amazonaws.com/25X_01/ x",
     "https://lessons.example.com.s3.amazonaws.com/26X_01/ x"},
    {"path style", "26X_01/a.html",
     "https://s3.eu-west-1.amazonaws.com/lessons.example.com/25X_01/p x",
     "https://s3.eu-west-1.amazonaws.com/lessons.example.com/26X_01/p x"},
    {"website endpoint, dash", "26X_01/a.html",
     "http://lessons.example.com.s3-website-us-west-1.amazonaws.com/25X_01/p x",
     "http://lessons.example.com.s3-website-us-west-1.amazonaws.com/26X_01/p x"},
    {"website endpoint, dot", "26X_01/a.html",
     "http://lessons.example.com.s3-website.eu-central-1.amazonaws.com/25X_01/p x",
     "http://lessons.example.com.s3-website.eu-central-1.amazonaws.com/26X_01/p x"},
    {"escaped slashes", "26X_01/a.json", R"({"u":"https:\/\/lessons.example.com\/25X_01\/p"})",
     R"({"u":"https:\/\/lessons.example.com\/26X_01\/p"})"},
    {"after an entity", "26X_01/a.html", "href=&quot;/25X_01/p&quot;",
     "href=&quot;/26X_01/p&quot;"},
    {"two links on a line", "26X_01/a.html", R"(<a href="/25X_01/a">x</a><a href="/25X_01/b">)",
     R"(<a href="/26X_01/a">x</a><a href="/26X_01/b">)"},
    {"only the folder segment", "26X_01/a.html", R"("/25X_01/25X_01/p")", R"("/26X_01/25X_01/p")"},
    // Elsewhere.
    {"another host", "26X_01/a.html", R"("https://other.example.com/25X_01/p")",
     R"("https://other.example.com/25X_01/p")"},
    {"another bucket's endpoint", "26X_01/a.html", "https://other.s3.amazonaws.com/25X_01/p x",
     "https://other.s3.amazonaws.com/25X_01/p x"},
    {"another bucket path style", "26X_01/a.html", "https://s3.amazonaws.com/other/25X_01/p x",
     "https://s3.amazonaws.com/other/25X_01/p x"},
    {"another scheme", "26X_01/a.html", R"("mailto:25X_01/x")", R"("mailto:25X_01/x")"},
    {"deeper path", "26X_01/a.html", R"("/old/25X_01/p")", R"("/old/25X_01/p")"},
    {"in the query", "26X_01/a.html", R"("/p?from=x/25X_01/q")", R"("/p?from=x/25X_01/q")"},
    {"a longer name", "26X_01/a.html", R"("/25X_012/p" "/125X_01/p")",
     R"("/25X_012/p" "/125X_01/p")"},
    {"prose", "26X_01/a.html", "last year's 25X_01 course", "last year's 25X_01 course"},
};

TEST(FolderLinks, RewritesOnlyLinksIntoTheFolder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rule is held by pointer, so it must outlive the FolderLinks value; the file-scope
    // constants do.
    const FolderLinks rewrite{&kRewrite, c.page};
    auto got = ReplaceInText(c.in, kIds, rewrite);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->content, c.out);
    // A changed case holds one link, except "two links on a line", which holds two: 1 + 1 = 2.
    const int64_t links = c.in == c.out ? 0 : 1 + (c.name == "two links on a line");
    EXPECT_EQ(got->count, links);
    // The test expects rewritten links in `count` and found-only links in `folder_links`, never
    // both for one rule.
    EXPECT_EQ(got->folder_links, 0);

    auto found = ReplaceInText(c.in, kIds, FolderLinks{&kFind, c.page});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->content, c.in);
    EXPECT_EQ(found->count, 0);
    EXPECT_EQ(found->folder_links, links);
  }
}

// A lesson-ID link and a folder link in the same content are both edited in one call, and `count`
// adds them: 1 + 1 = 2.
TEST(FolderLinks, BesideLessonIds) {
  const std::string in =
      "<a href=\"https://learn.example.com/tutorials/x/123\">"
      "<a href=\"/25X_01/p.html\">";
  auto got = ReplaceInText(in, kIds, {&kRewrite, "26X_01/a.html"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->content,
            "<a href=\"https://learn.example.com/tutorials/x/456\">"
            "<a href=\"/26X_01/p.html\">");
  EXPECT_EQ(got->count, 2);
}

// The reported end stops at the closing quote, so the query stays inside the link.
TEST(FolderLinks, FindsWhereALinkStartsAndEnds) {
  const std::string in = R"(x <a href="../25X_01/p.html?a=1">)";
  const std::vector<FolderLink> got = FindFolderLinks(in, "26X_01/a.html", kFind);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(in.substr(got[0].start, got[0].end - got[0].start), "../25X_01/p.html?a=1");
  // `segment` points at the folder's name inside the link, past the leading "../".
  EXPECT_EQ(in.substr(got[0].segment, 6), "25X_01");
}

// A long run of folder names in one link is read a bounded number of times
// per byte (and found once, at its first segment).
TEST(FolderLinks, LongRunsOfTheName) {
  // The content is a quote followed by 20000 copies of "/25X_01" and a closing quote; the whole
  // run is one link.
  std::string in = "\"";
  for (int i = 0; i < 20000; ++i) in += "/25X_01";
  in += "\"";
  const std::vector<FolderLink> got = FindFolderLinks(in, "26X_01/a.html", kFind);
  ASSERT_EQ(got.size(), 1u);
  // Index 0 holds the quote and index 1 the first slash, so the first folder segment starts at 2.
  EXPECT_EQ(got[0].segment, 2u);
}

}  // namespace
}  // namespace replacer
