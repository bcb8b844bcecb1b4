/*
 * Table tests for folder::Parse and FolderName. They cover accepted names with their fields, text
 * form and folder key, and rejected names with their exact error text. They also cover year bumps
 * across the 99 to 0 wrap and back, and the language labels.
 */
#include "folder/parser.h"

#include <gtest/gtest.h>

namespace folder {
namespace {

// The tail shared by every message for a name that does not match the pattern. Each expected error
// is the quoted name followed by this text.
constexpr char kPatternHelp[] =
    ": must match pattern [lang]YY<CourseCode>_VV\n"
    "  Examples: 25MOLDPE02_01, de25CastingMoldsPE04_01";

TEST(ParseTest, AcceptsValidNames) {
  struct Case {
    std::string in;
    std::string text;  // the text form
    FolderName want;
  };
  // The "de…/" case shows the trailing slash is gone from both the fields and the text form.
  // "fr07Y_00" shows a leading zero in the year is kept in the text form, and "2525_01" shows a
  // course code may be all digits.
  const Case cases[] = {
      {"25MOLDPE02_01", "25MOLDPE02_01", {"", 25, "MOLDPE02", "01"}},
      {"de25CastingMoldsPE04_01/", "de25CastingMoldsPE04_01", {"de", 25, "CastingMoldsPE04", "01"}},
      {"fr07Y_00", "fr07Y_00", {"fr", 7, "Y", "00"}},
      {"it99abc_99", "it99abc_99", {"it", 99, "abc", "99"}},
      {"2525_01", "2525_01", {"", 25, "25", "01"}},  // course code made of digits
      {"00x_10", "00x_10", {"", 0, "x", "10"}},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->LangPrefix, c.want.LangPrefix) << c.in;
    EXPECT_EQ(got->Year, c.want.Year) << c.in;
    EXPECT_EQ(got->CourseCode, c.want.CourseCode) << c.in;
    EXPECT_EQ(got->Variant, c.want.Variant) << c.in;
    EXPECT_EQ(got->String(), c.text) << c.in;
    EXPECT_EQ(got->Prefix(), c.text + "/") << c.in;
  }
}

TEST(ParseTest, RejectsInvalidNames) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Quote escapes non-printable bytes, so a line feed appears as \n and the byte 0xff as \xff in
  // the message, while the valid UTF-8 é is kept as raw bytes. That name fails because, with
  // Latin-1 matching, its two bytes are characters outside [A-Za-z0-9]. "DE…" and "d25…" fail
  // because the language must be exactly two lower-case letters.
  const Case cases[] = {
      {"", "folder name cannot be empty"},
      {"/", "folder name cannot be empty"},
      // Only one trailing slash is removed.
      {"25MOLDPE02_01//", std::string(R"(invalid folder name "25MOLDPE02_01/")") + kPatternHelp},
      {"25X_1", std::string(R"(invalid folder name "25X_1")") + kPatternHelp},
      {"25X_001", std::string(R"(invalid folder name "25X_001")") + kPatternHelp},
      {"5X_01", std::string(R"(invalid folder name "5X_01")") + kPatternHelp},
      {"25_01", std::string(R"(invalid folder name "25_01")") + kPatternHelp},
      {"25X-01", std::string(R"(invalid folder name "25X-01")") + kPatternHelp},
      {" 25X_01", std::string(R"(invalid folder name " 25X_01")") + kPatternHelp},
      {"25X_01 ", std::string(R"(invalid folder name "25X_01 ")") + kPatternHelp},
      {"25X_01\n", std::string(R"(invalid folder name "25X_01\n")") + kPatternHelp},
      {"25X_Y_01", std::string(R"(invalid folder name "25X_Y_01")") + kPatternHelp},
      {"DE25X_01", std::string(R"(invalid folder name "DE25X_01")") + kPatternHelp},
      {"d25X_01", std::string(R"(invalid folder name "d25X_01")") + kPatternHelp},
      {"de25_01", std::string(R"(invalid folder name "de25_01")") + kPatternHelp},
      {"25Kurs\xc3\xa9_01",
       std::string("invalid folder name \"25Kurs\xc3\xa9_01\"") + kPatternHelp},
      {"25X\xff_01", std::string(R"(invalid folder name "25X\xff_01")") + kPatternHelp},
      // Two leading lower-case letters are always taken as the language.
      {"es25X_01",
       R"(invalid language prefix "es" in folder name "es25X_01": must be one of de, fr, it)"},
      {"ab25X_01/",
       R"(invalid language prefix "ab" in folder name "ab25X_01": must be one of de, fr, it)"},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
}

TEST(FolderNameTest, BumpYearAndBack) {
  struct Case {
    std::string in;
    std::string want;
  };
  // "de99X_02" wraps the year to 00 and keeps the language prefix.
  const Case cases[] = {
      {"25MOLDPE02_01", "26MOLDPE02_01"},
      {"fr07Y_00", "fr08Y_00"},
      {"de99X_02", "de00X_02"},
      {"09a_01", "10a_01"},
  };
  for (const Case& c : cases) {
    auto name = Parse(c.in);
    ASSERT_TRUE(name.has_value()) << c.in;
    FolderName next = name->BumpYear();
    EXPECT_EQ(next.String(), c.want) << c.in;
    EXPECT_EQ(next.Prefix(), c.want + "/") << c.in;
    EXPECT_EQ(next.LangPrefix, name->LangPrefix) << c.in;
    // PreviousYear undoes BumpYear in every case, including 00 back to 99.
    EXPECT_EQ(next.PreviousYear().String(), name->String()) << c.in;
  }
  // The wrapped year is the integer 0, not 100.
  EXPECT_EQ(Parse("de99X_02")->BumpYear().Year, 0);
}

TEST(FolderNameTest, LanguageLabel) {
  struct Case {
    std::string lang;
    std::string want;
  };
  // Any prefix other than de, fr or it, including one that Parse would reject such as "es", is
  // labelled English.
  const Case cases[] = {
      {"de", "German"}, {"fr", "French"}, {"it", "Italian"}, {"", "English"}, {"es", "English"},
  };
  for (const Case& c : cases) {
    // Built directly rather than parsed, so LanguageLabel is tested on prefixes that Parse never
    // returns.
    FolderName name{.LangPrefix = c.lang, .Year = 25, .CourseCode = "X", .Variant = "01"};
    EXPECT_EQ(name.LanguageLabel(), c.want) << c.lang;
  }
}

}  // namespace
}  // namespace folder
