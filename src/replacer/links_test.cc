#include "replacer/links.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.h"

namespace replacer {
namespace {

using ::testing::ElementsAre;

const std::string H = build_settings::kTutorialsHost;

// The matches of an unanchored RE2 search over the whole text, resumed after
// each match: what NextLink must reproduce.
std::vector<std::string_view> PlainScan(const RE2& pattern, std::string_view text) {
  std::vector<std::string_view> matches;
  re2::StringPiece match;
  for (size_t from = 0; pattern.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1);) {
    matches.emplace_back(match.data(), match.size());
    from = static_cast<size_t>(match.data() - text.data()) + match.size();
  }
  return matches;
}

std::vector<std::string_view> FastScan(const RE2& pattern, std::string_view text) {
  std::vector<std::string_view> matches;
  for (size_t from = 0; const auto link = NextLink(pattern, text, from);) {
    matches.push_back(*link);
    from = static_cast<size_t>(link->data() - text.data()) + link->size();
  }
  return matches;
}

// Same spans, not just same bytes.
void ExpectSameScan(const std::string& text) {
  for (const RE2* pattern : {&TextLinkPattern(), &RawPdfLinkPattern()}) {
    const auto plain = PlainScan(*pattern, text);
    const auto fast = FastScan(*pattern, text);
    ASSERT_EQ(fast.size(), plain.size()) << text;
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(fast[i].data(), plain[i].data()) << text;
      EXPECT_EQ(fast[i].size(), plain[i].size()) << text;
    }
  }
}

size_t NaiveFindNoCase(std::string_view text, std::string_view needle, size_t from) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

TEST(FindNoCaseTest, AgreesWithNaiveSearchAcrossBlockBoundaries) {
  // Random texts over a small alphabet hit every offset within and across the
  // 16-byte blocks, the tail, and bytes that only collide when bit 5 is set.
  std::mt19937 random(7);
  const std::string alphabet = "aAbB/uUrRiI@`\x0e.\xc1\xe1";
  for (const std::string needle : {"/uri", "ab", "a", "bAbA/iR", "learn.example.com"}) {
    for (int round = 0; round < 300; ++round) {
      std::string text(random() % 80, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      if (round % 3 == 0 && text.size() > needle.size())
        text.replace(random() % (text.size() - needle.size()), needle.size(), needle);
      for (size_t from = 0; from <= text.size() + 1; from += 1 + random() % 7) {
        ASSERT_EQ(FindNoCase(text, needle, from), NaiveFindNoCase(text, needle, from))
            << "needle " << needle << " in " << text << " from " << from;
      }
    }
  }
}

TEST(NextLinkTest, TrickyScansMatchThePlainSearch) {
  const std::vector<std::string> texts = {
      "",
      H + "/tutorials/",
      "https://" + H + "/tutorials/x/1",
      "HTTP://" + H + "/tutorials/x/1 http://" + H + "/TUTORIALS/y/2",
      // a scheme-like byte run that is no scheme, or a scheme cut short
      "hhttps://" + H + "/tutorials/x/1",
      "xhttp://" + H + "/tutorials/x/1",
      "https:/" + H + "/tutorials/x",
      "https://https://" + H + "/tutorials/x",
      "ftp://" + H + "/tutorials/x",
      "//" + H + "/tutorials/x",
      // the path run swallows later hosts; the next match resumes right after
      "https://" + H + "/tutorials/a/1,https://" + H + "/tutorials/b/2 " + H + "/tutorials/c/3",
      H + "/tutorials/a/1\"https://" + H + "/tutorials/b/2",
      H + "/tutorials/a]" + H + "/tutorials/b\\" + H + "/tutorials/c",
      // the host without its path, with a port, inside another name
      H + " " + H + ":80/tutorials/x " + H + "/tutorial/x www." + H + "/tutorials/x",
      std::string(5, 'h') + "ttps://" + H + "/tutorials/\v\xff/9",
  };
  for (const std::string& text : texts) ExpectSameScan(text);
}

TEST(NextLinkTest, RandomTextsMatchThePlainSearch) {
  // Texts stitched from link fragments and separators in random order.
  const std::vector<std::string> pieces = {
      H,   "/tutorials/", "https://", "http://", "HTTPS://", "h", "s://", "/",  "12", "x",
      " ", "\"",          "]",        "\\",      ")",        ",", "<",    "\n", "\v", "\xe9"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 24); n > 0; --n)
      text += pieces[random() % pieces.size()];
    ExpectSameScan(text);
  }
}

TEST(NextLinkTest, StartsNoEarlierThanFrom) {
  const std::string text = "https://" + H + "/tutorials/x/1";
  const auto link = NextLink(TextLinkPattern(), text, 3);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, H + "/tutorials/x/1");
}

TEST(LinkHelpersTest, TrimsOnlyTrailingPunctuation) {
  EXPECT_EQ(TrimTrailingPunctuation("a/1.,;:!?)"), "a/1");
  EXPECT_EQ(TrimTrailingPunctuation("a(1)x"), "a(1)x");
  EXPECT_EQ(TrimTrailingPunctuation(".)"), "");
}

TEST(LinkHelpersTest, AppliesSortedEditsOfAnyLength) {
  const std::string input = "a/12 b/3 c/456";
  const std::vector<Edit> edits = {{2, 2, "7"}, {7, 1, "8910"}, {11, 3, "0"}};
  EXPECT_EQ(ApplyEdits(input, edits), "a/7 b/8910 c/0");
  EXPECT_EQ(ApplyEdits(input, {}), input);
}

TEST(LinkHelpersTest, LessonIdEditPointsAtTheLastPathSegment) {
  const idmap::IdMap ids = {{"12", "99"}, {"34", "56"}};
  std::string key;
  const std::string text = "x/12/34?a=/7#b";
  const auto edit = LessonIdEdit(text, text.data(), ids, key);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->pos, 5u);
  EXPECT_EQ(edit->len, 2u);
  EXPECT_EQ(edit->text, "56");
  const std::string_view no_id = "x/12/34x";
  EXPECT_FALSE(LessonIdEdit(no_id, no_id.data(), ids, key));
  EXPECT_THAT(PlainScan(TrailingIdPattern(), "/1?a\n/2"),
              ElementsAre("/2"));  // "." stops at a line feed
}

// The raw PDF pass shares the scanner: links close after their ID there too,
// "]" and "\" still end a link, and escaped slashes are left to text.
TEST(LinkEditsTest, RawPdfLinksCloseAfterTheirId) {
  const idmap::IdMap ids = {{"123", "456"}, {"101", "202"}};
  const std::string L = H + "/tutorials/x/";
  const struct {
    std::string in;
    std::vector<size_t> at;  // where the edits' digits begin
  } cases[] = {
      {"(" + L + "123)}Tj", {1 + L.size()}},
      {"(" + L + "123`" + L + "101)", {1 + L.size(), 2 * L.size() + 5}},
      {"[(" + L + "123\xa0)]", {2 + L.size()}},
      {"(" + L + "123\\)", {1 + L.size()}},
      {"(" + H + "\\/tutorials\\/x\\/123)", {}},
  };
  for (const auto& c : cases) {
    std::vector<Edit> edits;
    std::string key;
    LinkEdits(RawPdfLinkPattern(), c.in, false, ids, key, edits);
    std::vector<size_t> at;
    for (const Edit& edit : edits) at.push_back(edit.pos);
    EXPECT_EQ(at, c.at) << c.in;
  }
}

}  // namespace
}  // namespace replacer
