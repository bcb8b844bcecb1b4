#include "replacer/text.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"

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
      {"vertical tab at the end belongs to the link", L + "123\v", L + "123\v", 0},
      {"bytes >= 128 inside", H + "/tutorials/caf\xe9/123", H + "/tutorials/caf\xe9/456", 1},
      {"no-break space belongs to the link", L + "123\xa0", L + "123\xa0", 0},
      {"leading zeros count", L + "007 " + L + "7", L + "8 " + L + "7", 1},
      {"chain rewritten once", L + "101", L + "202", 1},
      {"unknown ID", L + "999", L + "999", 0},
      {"port", H + ":443/tutorials/x/123", H + ":443/tutorials/x/123", 0},
      {"other path", H + "/courses/x/123", H + "/courses/x/123", 0},
      {"bare domain", "example.com/tutorials/x/123", "example.com/tutorials/x/123", 0},
      {"escaped slashes", H + "\\/tutorials\\/x\\/123", H + "\\/tutorials\\/x\\/123", 0},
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
  // "]" and "\" end a link only in PDFs.
  for (const char inside : std::string("]\\")) {
    const auto got = ReplaceInText(L + "123" + inside, kIds);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count, 0) << inside;
  }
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

}  // namespace
}  // namespace replacer
