/*
 * Table tests check ISO 8601 and HTTP-date parsing against known instants, including offsets,
 * fractions, case and malformed input, plus one compact SigV4 formatting check.
 */
#include "aws/timestamp.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(ParseIso8601Test, Table) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const base::WallTime epoch{};
  // 2009-10-12T17:50:30Z
  const base::WallTime t = epoch + seconds(1255369830);
  // The offset cases name the same instant as t: 19:50:30 at +02:00 is 17:50:30 UTC, and 16:20:30
  // at −01:30 is also 17:50:30 UTC.
  const std::pair<const char*, std::optional<base::WallTime>> cases[] = {
      {"2009-10-12T17:50:30Z", t},
      {"2009-10-12T17:50:30.000Z", t},
      {"2009-10-12T17:50:30.25Z", t + milliseconds(250)},
      {"2009-10-12t17:50:30z", t},
      {"2009-10-12T19:50:30+02:00", t},
      {"2009-10-12T16:20:30-01:30", t},
      {"1970-01-01T00:00:00Z", epoch},
      {"2009-10-12T17:50:30", std::nullopt},
      {"2009-10-12 17:50:30Z", std::nullopt},
      {"2009-13-12T17:50:30Z", std::nullopt},
      {"2009-10-12T17:50:30.Z", std::nullopt},
      {"2009-10-12T17:50:30Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseIso8601(text), want) << text;
}

TEST(ParseHttpDateTest, Table) {
  // The expected value comes from ParseIso8601, so this test relies on that parser being correct.
  const base::WallTime t = *ParseIso8601("1994-11-06T08:49:37Z");
  const std::pair<const char*, std::optional<base::WallTime>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", t},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseHttpDate(text), want) << text;
}

TEST(FormatAmzDateTest, IsCompactUtc) {
  // 02:00 at +02:00 is midnight UTC on the same day, which the compact form prints as 000000.
  EXPECT_EQ(FormatAmzDate(*ParseIso8601("2013-05-24T02:00:00+02:00")), "20130524T000000Z");
}

}  // namespace
}  // namespace aws
