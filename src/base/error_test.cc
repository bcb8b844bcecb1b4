/*
 * Checks that Error::Wrap prefixes each context to its cause's message with ": ", keeps the
 * wrapped error reachable through cause(), and carries the innermost service details outward. It
 * also checks that a Result holds either a value or the error from Fail.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorTest, WrapBuildsChainAndKeepsCause) {
  Error inner = Error::FromService("GetObject: 403 AccessDenied: Access Denied",
                                   {403, "AccessDenied", "REQ1"});
  Error outer = Error::Wrap("reading ID map", Error::Wrap("downloading \"a\"", inner));
  EXPECT_EQ(outer.message(),
            "reading ID map: downloading \"a\": GetObject: 403 AccessDenied: Access Denied");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(),
            "downloading \"a\": GetObject: 403 AccessDenied: Access Denied");
  // service() is found through two levels of wrapping, while an Error built from plain text has
  // none.
  ASSERT_NE(outer.service(), nullptr);
  EXPECT_EQ(outer.service()->http_status, 403);
  EXPECT_EQ(outer.service()->code, "AccessDenied");
  EXPECT_EQ(Error("plain").service(), nullptr);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
}  // namespace base
