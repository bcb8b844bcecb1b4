#include "replacer/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "replacer/fuzz_support.h"
#include "replacer/links.h"

namespace replacer {
namespace {

const std::string H = build_settings::kTutorialsHost;
const std::string UpperH = [] {
  std::string upper = H;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}();
const std::string L = H + "/tutorials/x/";  // a link up to its lesson ID

const idmap::IdMap kIds = {
    {"123", "456"}, {"101", "202"}, {"202", "303"}, {"007", "8"}, {"12", "99"}};

struct Case {
  std::string name;
  std::string in;
  std::string out;
  int64_t count;
};

// Every case is tried bare and behind both schemes, with a scheme's letter
// case carried over as it was.
TEST(ReplaceInTextTest, RewritesTheIdAtTheEndOfEachLink) {
  const std::vector<Case> cases = {
      {"plain", L + "123", L + "456", 1},
      {"upper-case host and path", UpperH + "/TUTORIALS/X/123", UpperH + "/TUTORIALS/X/456", 1},
      {"query tail", L + "123?autoplay=1", L + "456?autoplay=1", 1},
      {"fragment tail", L + "123#t=30", L + "456#t=30", 1},
      {"tail with its own path", L + "123?next=/tutorials/y/101", L + "456?next=/tutorials/y/101",
       1},
      {"prose", "(see " + L + "123).", "(see " + L + "456).", 1},
      {"punctuation run", L + "123.,;:!?).)", L + "456.,;:!?).)", 1},
      {"punctuation then more", L + "123.x", L + "123.x", 0},
      {"ID not last segment", L + "123/", L + "123/", 0},
      {"ID with letters", L + "123abc", L + "123abc", 0},
      {"only the last segment counts", H + "/tutorials/12/34", H + "/tutorials/12/34", 0},
      {"comma-joined links are one", L + "123," + L + "77", L + "123," + L + "77", 0},
      {"comma-joined, last one known", L + "77," + L + "123", L + "77," + L + "456", 1},
      {"vertical tab inside", H + "/tutorials/a\vb/123", H + "/tutorials/a\vb/456", 1},
      {"vertical tab at the end closes the link", L + "123\v", L + "456\v", 1},
      {"bytes >= 128 inside", H + "/tutorials/caf\xe9/123", H + "/tutorials/caf\xe9/456", 1},
      {"no-break space closes the link", L + "123\xa0", L + "456\xa0", 1},
      {"leading zeros count", L + "007 " + L + "7", L + "8 " + L + "7", 1},
      {"chain rewritten once", L + "101", L + "202", 1},
      {"unknown ID", L + "999", L + "999", 0},
      {"port", H + ":443/tutorials/x/123", H + ":443/tutorials/x/123", 0},
      {"other path", H + "/courses/x/123", H + "/courses/x/123", 0},
      {"bare domain", "example.com/tutorials/x/123", "example.com/tutorials/x/123", 0},
      {"escaped slashes", H + "\\/tutorials\\/x\\/123", H + "\\/tutorials\\/x\\/456", 1},
      {"markup", "<a href=\"" + L + "123\">" + L + "101</a>",
       "<a href=\"" + L + "456\">" + L + "202</a>", 2},
  };
  for (const Case& c : cases) {
    for (const std::string scheme : {"", "https://", "HTTP://"}) {
      const auto got = ReplaceInText(scheme + c.in, kIds);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->content, scheme + c.out) << c.name << " with scheme " << scheme;
      EXPECT_EQ(got->count, c.count) << c.name << " with scheme " << scheme;
    }
  }
}

TEST(ReplaceInTextTest, EveryTerminatorEndsALink) {
  for (const char terminator : std::string(" \t\n\f\r\"'<>")) {
    const auto got = ReplaceInText(L + "123" + terminator + "9", kIds);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content, L + "456" + terminator + "9") << int{terminator};
    EXPECT_EQ(got->count, 1);
  }
  // A backslash belongs to the link in text: no ID ends there.
  const auto got = ReplaceInText(L + "123\\n", kIds);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->count, 0);
}

// Minified CSS and JS, template literals, CDATA, JSON and pages with
// no-break spaces: the link closes right after its ID, and the next link is
// looked for from there. Every case is tried bare and behind both schemes.
TEST(ReplaceInTextTest, LinksCloseAfterTheirIdAndMayBeEscaped) {
  const std::string E = H + "\\/tutorials\\/x\\/";  // escaped slashes
  const std::vector<Case> cases = {
      {"minified CSS", "a{background:url(" + L + "123)}b{background:url(" + L + "101)}",
       "a{background:url(" + L + "456)}b{background:url(" + L + "202)}", 2},
      {"closing paren then semicolon", "a{b:url(" + L + "123);c:url(" + L + "101)}",
       "a{b:url(" + L + "456);c:url(" + L + "202)}", 2},
      {"paren and bracket", "[f(" + L + "123)]", "[f(" + L + "456)]", 1},
      {"brace", "{u:" + L + "123}", "{u:" + L + "456}", 1},
      {"bracket", "[" + L + "123]x", "[" + L + "456]x", 1},
      {"template literal", "`" + L + "123`+`" + L + "101`", "`" + L + "456`+`" + L + "202`", 2},
      {"CDATA end", "<![CDATA[" + L + "123]]>", "<![CDATA[" + L + "456]]>", 1},
      {"control byte", L + "123\x01" + L + "101", L + "456\x01" + L + "202", 2},
      {"DEL", L + "123\x7fz", L + "456\x7fz", 1},
      {"windows-1252 no-break space", L + "123\xa0more", L + "456\xa0more", 1},
      {"UTF-8 no-break space", L + "123\xc2\xa0more", L + "456\xc2\xa0more", 1},
      {"C2 without A0 keeps the link going", L + "123\xc2z", L + "123\xc2z", 0},
      {"JSON", "{\"a\":\"" + E + "123\",\"b\":\"" + E + "101?t=1\"}",
       "{\"a\":\"" + E + "456\",\"b\":\"" + E + "202?t=1\"}", 2},
      {"escaped then closed", "[\"" + E + "123)}\"]", "[\"" + E + "456)}\"]", 1},
      {"escaped ends where a plain link begins", E + "123," + L + "101", E + "456," + L + "202", 2},
      {"escaped, only the last segment", H + "\\/tutorials\\/12\\/34", H + "\\/tutorials\\/12\\/34",
       0},
      // What the link ends in still decides: the digits are not cut inside it.
      {"ID at the end keeps the link whole", L + "12)/123", L + "12)/456", 1},
      {"query tail keeps the link whole", L + "123?a=1)}b{url(" + L + "101)}",
       L + "456?a=1)}b{url(" + L + "101)}", 1},
      {"no host after the close", "url(" + L + "123)}b{url(/x/101)}",
       "url(" + L + "456)}b{url(/x/101)}", 1},
      {"unknown ID closes too", "url(" + L + "999)}b{url(" + L + "123)}",
       "url(" + L + "999)}b{url(" + L + "456)}", 1},
  };
  for (const Case& c : cases) {
    for (const std::string scheme : {"", "https://", "HTTP://"}) {
      const auto got = ReplaceInText(scheme + c.in, kIds);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->content, scheme + c.out) << c.name << " with scheme " << scheme;
      EXPECT_EQ(got->count, c.count) << c.name << " with scheme " << scheme;
    }
  }
}

// HTML held in a script or JSON string: a quote escaped by an odd number of
// backslashes ends the link before them; with an even number the backslashes
// are text and keep the link going. Every case is tried bare and behind both
// schemes.
TEST(ReplaceInTextTest, AnEscapedQuoteEndsALink) {
  // {plain scheme, the same with escaped slashes}
  for (const auto& [scheme, escaped_scheme] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"https://", "https:\\/\\/"}, {"HTTP://", "HTTP:\\/\\/"}}) {
    const std::string P = scheme + L;
    const std::string E = escaped_scheme + H + "\\/tutorials\\/x\\/";
    const std::vector<Case> cases = {
        {"script string", "var s = \"<a href=\\\"" + P + "123\\\">go</a>\";",
         "var s = \"<a href=\\\"" + P + "456\\\">go</a>\";", 1},
        {"apostrophe", "'<a href=\\'" + P + "123\\'>'", "'<a href=\\'" + P + "456\\'>'", 1},
        {"escaped slashes", "\"<a href=\\\"" + E + "123\\\">\"",
         "\"<a href=\\\"" + E + "456\\\">\"", 1},
        {"escaped twice", "\"{\\\"h\\\":\\\"<a href=\\\\\\\"" + E + "123\\\\\\\">\\\"}\"",
         "\"{\\\"h\\\":\\\"<a href=\\\\\\\"" + E + "456\\\\\\\">\\\"}\"", 1},
        {"five backslashes", P + "123\\\\\\\\\\\"", P + "456\\\\\\\\\\\"", 1},
        {"tail and punctuation stay", P + "123?t=1.\\\" " + P + "101.\\\"",
         P + "456?t=1.\\\" " + P + "202.\\\"", 2},
        {"comma-joined, last one looked up", P + "123," + P + "101\\\"", P + "123," + P + "202\\\"",
         1},
        {"closing byte before", P + "12)/123\\\"", P + "12)/456\\\"", 1},
        {"two backslashes are text", P + "123\\\\\"", P + "123\\\\\"", 0},
        {"four backslashes are text", E + "123\\\\\\\\'", E + "123\\\\\\\\'", 0},
        {"a backslash before other text", P + "123\\n\"", P + "123\\n\"", 0},
        {"no ID before the backslash", P + "123/\\\"", P + "123/\\\"", 0},
    };
    for (const Case& c : cases) {
      const auto got = ReplaceInText(c.in, kIds);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->content, c.out) << c.name << " with scheme " << scheme;
      EXPECT_EQ(got->count, c.count) << c.name << " with scheme " << scheme;
    }
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every link the plain RE2 scan rewrote is rewritten exactly as before; the
// only other edits are links that close after their ID or are escaped.
// Over the sample course, the fuzz seeds and seeded random text made of the
// pieces links are made of.
TEST(ReplaceInTextTest, MakesEveryEditOfThePlainScan) {
  std::vector<std::string> corpus;
  for (const char* dir : {REPLACER_TEXT_SEEDS, REPLACER_SAMPLE_COURSE}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) corpus.push_back(ReadFile(entry.path()));
    }
  }
  ASSERT_GE(corpus.size(), 8u);
  const std::vector<std::string> pieces = {H + "/tutorials/x/",
                                           H + "\\/tutorials\\/x\\/",
                                           H,
                                           "/tutorials/",
                                           "\\/tutorials\\/",
                                           "https://",
                                           "https:\\/\\/",
                                           "/",
                                           "\\/",
                                           "\\",
                                           "1",
                                           "12",
                                           "123",
                                           "101",
                                           "202",
                                           "9",
                                           ")",
                                           "]",
                                           "}",
                                           "`",
                                           "]]>",
                                           ".",
                                           ",",
                                           "?",
                                           "#",
                                           " ",
                                           "\"",
                                           "'",
                                           "\\\"",
                                           "\\\\\\'",
                                           "<",
                                           "\x01",
                                           "\x0b",
                                           "\x7f",
                                           "\xa0",
                                           "\xc2\xa0",
                                           "\xc2",
                                           "x",
                                           "{",
                                           "("};
  std::mt19937 random(2026);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 40); n > 0; --n)
      text += pieces[random() % pieces.size()];
    corpus.push_back(std::move(text));
  }
  const idmap::IdMap ids = {{"1", "2"}, {"12", "345"}, {"123", "456"}, {"101", "202"}, {"9", "99"}};
  size_t newly_reached = 0;
  for (const std::string& text : corpus) {
    std::vector<Edit> edits;
    std::string key;
    LinkEdits(TextLinkPattern(), text, true, ids, key, edits);
    const std::vector<Edit> reference = fuzzing::ReferenceEdits(TextLinkPattern(), text, ids);
    ASSERT_EQ(fuzzing::DifferenceFromReference(text, reference, edits), "") << text;
    const auto got = ReplaceInText(text, ids);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->content, ApplyEdits(text, edits));
    newly_reached += edits.size() - reference.size();
  }
  EXPECT_GT(newly_reached, 1000u);  // the random text does reach the new forms
}

// Whether the path run of a link that holds `at` ends at a quote escaped by
// an odd number of backslashes.
bool InLinkBeforeEscapedQuote(std::string_view text, size_t at) {
  const size_t end = text.find_first_of(std::string_view(" \t\n\f\r\"'<>", 10), at);
  if (end == std::string_view::npos || (text[end] != '"' && text[end] != '\'')) return false;
  size_t first = end;
  while (text[first - 1] == '\\') --first;
  return (end - first) % 2 == 1;
}

// Over the fuzz seeds, the sample course and the kinds' sources: every link
// found with an ID before an escaped quote could end a link is found with
// the same ID, and every difference lies in a link that such a quote ends.
TEST(ReplaceInTextTest, FindsEveryLinkItFoundBeforeElsewhereThanBeforeEscapedQuotes) {
  std::ifstream golden(REPLACER_SOURCE_ROOT
                       "/src/replacer/testdata/link_ids_before_escaped_quotes.txt");
  ASSERT_TRUE(golden);
  size_t files = 0, links = 0, changed = 0;
  for (std::string line; std::getline(golden, line);) {
    if (line.starts_with('#')) continue;
    std::istringstream fields(line);
    std::string path;
    size_t size = 0;
    fields >> path >> size;
    std::set<std::pair<size_t, size_t>> before;
    for (std::string id; fields >> id;) {
      const size_t colon = id.find(':');
      before.emplace(std::stoul(id.substr(0, colon)), std::stoul(id.substr(colon + 1)));
    }
    const std::string text = ReadFile(std::filesystem::path(REPLACER_SOURCE_ROOT) / path);
    ASSERT_EQ(text.size(), size) << path << " changed since its links were listed";
    std::set<std::pair<size_t, size_t>> now;
    LinkScanner scanner(TextLinkPattern(), text, true);
    while (const auto link = scanner.Next()) {
      if (!link->id.empty())
        now.emplace(static_cast<size_t>(link->id.data() - text.data()), link->id.size());
    }
    std::vector<std::pair<size_t, size_t>> differing;
    std::ranges::set_symmetric_difference(before, now, std::back_inserter(differing));
    for (const auto& [pos, len] : differing) {
      EXPECT_TRUE(InLinkBeforeEscapedQuote(text, pos))
          << path << ": ID at " << pos << (before.contains({pos, len}) ? " lost" : " added");
    }
    ++files;
    links += before.size();
    changed += differing.size();
  }
  EXPECT_GT(files, 1000u);
  EXPECT_GT(links, 3000u);
  EXPECT_LT(changed, links / 100);
}

TEST(ReplaceInTextTest, ChangesOnlyTheIdDigitsAmongOtherBytes) {
  // Any scheme before the host is left alone: the match starts at the host.
  const std::string page = "<p>ftp://" + L + "123 and //" + L + "101?x=1#y, " + L + "4</p>\n";
  const auto got = ReplaceInText(page, {{"123", "4567"}, {"101", "2"}, {"4", "44"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, "<p>ftp://" + L + "4567 and //" + L + "2?x=1#y, " + L + "44</p>\n");
  EXPECT_EQ(got->count, 3);
}

TEST(ReplaceInTextTest, EmptyContentAndEmptyMap) {
  const auto empty = ReplaceInText("", kIds);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, "");
  EXPECT_EQ(empty->count, 0);

  for (const std::string content : {"", "x"}) {
    const auto no_map = ReplaceInText(content + L + "123", {});
    ASSERT_FALSE(no_map);
    EXPECT_EQ(no_map.error().message(), "ID map must not be empty");
  }
}

// Asked for, the links come with their place, their old text and the new
// one; an unmapped ID has no new text, and the content is the same either way.
TEST(ReplaceInTextTest, ListsEachLinkWithItsPlaceWhenAsked) {
  const std::string in = "<a href=\"https://" + L + "123\">\n  x " + L + "999 " + L + "12?q#f";
  base::Result<Rewrite> listed = ReplaceInText(in, kIds, {}, /*list_links=*/true);
  base::Result<Rewrite> plain = ReplaceInText(in, kIds);
  ASSERT_TRUE(listed && plain);
  EXPECT_EQ(listed->content, plain->content);
  EXPECT_TRUE(plain->links.empty());
  ASSERT_EQ(listed->links.size(), 3u);
  const LinkChange& first = listed->links[0];
  EXPECT_EQ(first.line, 1u);
  EXPECT_EQ(first.column, 10u);
  EXPECT_EQ(first.old_text, "https://" + L + "123");
  EXPECT_EQ(first.new_text, "https://" + L + "456");
  EXPECT_EQ(listed->links[1].line, 2u);
  EXPECT_EQ(listed->links[1].column, 5u);
  EXPECT_EQ(listed->links[1].new_text, "");
  EXPECT_EQ(listed->links[2].old_text, L + "12?q#f");
  EXPECT_EQ(listed->links[2].new_text, L + "99?q#f");
}

}  // namespace
}  // namespace replacer
