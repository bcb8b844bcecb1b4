/*
 * Table tests for ParseInt, ParseBool and QuoteChar, plus tests of FlagSet declaring, looking up
 * and setting flags, and of FlagUsages formatting. Error cases compare whole messages, since the
 * texts are fixed strings. A ParseInt case with an empty error expects a number, and any other
 * case must fail with exactly that message.
 */
#include "cli/flag.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(ParseIntTest, Table) {
  struct Case {
    std::string in;
    int64_t want;
    std::string error;  // empty when the text is a number
  };
  // The cases pin the edges: the extreme int64 values, one past each of them, octal from a leading
  // zero, prefixes needing digits, and where underscores may stand.
  const Case cases[] = {
      {"1", 1, ""},
      {"200", 200, ""},
      {"+5", 5, ""},
      {"-3", -3, ""},
      {"0", 0, ""},
      {"007", 7, ""},  // a leading 0 means octal
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"0b101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_1f", 31, ""},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), ""},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
      {"abc", 0, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"", 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {" 1", 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"1.5", 0, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {"08", 0, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"1_", 0, R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
      {"_1", 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1__0", 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"9223372036854775808", 0,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 0,
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999", 0,
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      // The overflow is met before the bad digit.
      {"99999999999999999999x", 0,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
  };
  for (const Case& c : cases) {
    const auto got = ParseInt(c.in);
    if (c.error.empty()) {
      // The streamed error is evaluated only when the assertion fails, which is exactly when there
      // is an error to read.
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      // Likewise *got is read only on failure, which is when got holds a value.
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ParseBoolTest, AcceptsTheUsualSpellingsOnly) {
  // A std::expected compares equal to a bool only when it holds a value equal to it, so a failed
  // parse fails these checks.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(yes), true);
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(no), false);
  // Empty text, another word, mixed case and another digit must all fail with the same message
  // form.
  for (const char* bad : {"", "yes", "tRUE", "2"}) {
    const auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message(),
              std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

TEST(QuoteCharTest, Table) {
  const std::pair<char, std::string> cases[] = {
      {'x', "'x'"},          {'\'', R"('\'')"},       {'\\', R"('\\')"},      {'\n', R"('\n')"},
      {'\x01', R"('\x01')"}, {'\x85', R"('\u0085')"}, {'\xe9', "'\xc3\xa9'"},  // é
  };
  // int(in) names the failing case by number, since several inputs do not print readably.
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteChar(in), want) << int(in);
}

TEST(FlagTest, SetParsesByTypeAndNamesTheFlagOnError) {
  std::string text;
  bool on = false;
  int64_t number = 0;
  FlagSet set;
  // The help texts are empty because only storage and parsing are under test here.
  set.Text(&text, "bucket", "b", "");
  set.Switch(&on, "help", false, "", 'h');
  set.Int(&number, "workers", 1, "");
  EXPECT_EQ(text, "b");  // declaring stores the default
  EXPECT_EQ(number, 1);

  // Text values are stored as given, quotes included.
  ASSERT_TRUE(set.Lookup("bucket")->Set("a \"b\""));
  EXPECT_EQ(text, "a \"b\"");
  ASSERT_TRUE(set.LookupShorthand('h')->Set("true"));
  EXPECT_TRUE(on);
  ASSERT_TRUE(set.Lookup("workers")->Set("-7"));
  EXPECT_EQ(number, -7);

  // The error names the flag by display name: "--workers" alone, but "-h, --help" for a flag with
  // a shorthand.
  EXPECT_EQ(
      set.Lookup("workers")->Set("abc").error().message(),
      R"(invalid argument "abc" for "--workers" flag: strconv.ParseInt: parsing "abc": invalid syntax)");
  EXPECT_EQ(
      set.Lookup("help")->Set("yes").error().message(),
      R"(invalid argument "yes" for "-h, --help" flag: strconv.ParseBool: parsing "yes": invalid syntax)");
  EXPECT_EQ(number, -7);  // a failed Set leaves the value alone
  EXPECT_EQ(set.Lookup("nope"), nullptr);
  EXPECT_EQ(set.LookupShorthand('x'), nullptr);
}

// Flags of all three types with zero and non-zero defaults, declared out of order so the sorting
// shows.
TEST(FlagUsagesTest, SortsAlignsAndShowsNonZeroDefaults) {
  std::string bucket, profile;
  bool execute = false, help = false, on = false;
  int64_t workers = 0, zero = 0;
  FlagSet set;
  set.Text(&bucket, "bucket", "lessons.example.com", "S3 bucket name");
  set.Text(&profile, "profile", "", "AWS profile name");
  set.Switch(&execute, "execute", false, "Actually make changes");
  set.Switch(&on, "on", true, "Starts on");
  set.Int(&workers, "workers", 1, "Number of workers");
  set.Int(&zero, "retries", 0, "Retries");
  set.Switch(&help, "help", false, "help for copy", 'h');
  std::vector<const Flag*> flags;
  for (const Flag& flag : set.flags()) flags.push_back(&flag);

  // The widest head, "      --profile string" at 22 characters, fixes the column: each help
  // follows 3 blanks after that width, so the 21-character bucket head gets 4.
  EXPECT_EQ(FlagUsages(flags),
            "      --bucket string    S3 bucket name (default \"lessons.example.com\")\n"
            "      --execute          Actually make changes\n"
            "  -h, --help             help for copy\n"
            "      --on               Starts on (default true)\n"
            "      --profile string   AWS profile name\n"
            "      --retries int      Retries\n"
            "      --workers int      Number of workers (default 1)\n");
}

}  // namespace
}  // namespace cli
