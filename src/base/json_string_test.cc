#include "base/json_string.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string Json(std::string_view s, JsonControls controls) {
  std::string out;
  AppendJsonString(out, s, controls);
  return out;
}

// The progress file keeps DEL and C1 as they are; the audit's lines, read on
// terminals, escape every control character. Both escape the rest alike.
TEST(JsonStringTest, ControlCharacters) {
  struct Case {
    std::string in;
    std::string c0;
    std::string all;
  };
  const Case cases[] = {
      {"a\x01\x1f\n\t\"\\", R"("a\u0001\u001f\n\t\"\\")", R"("a\u0001\u001f\n\t\"\\")"},
      {"<&>", R"("\u003c\u0026\u003e")", R"("\u003c\u0026\u003e")"},
      {"\x7f", "\"\x7f\"", R"("\u007f")"},
      {"\xc2\x80\xc2\x9b[2J\xc2\x9f", "\"\xc2\x80\xc2\x9b[2J\xc2\x9f\"",
       R"("\u0080\u009b[2J\u009f")"},
      // Neighbours of C1 stay: U+00A0 and é.
      {"\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\"", "\"\xc2\xa0\xc3\xa9\""},
      {"\xe2\x80\xa8 \xff", R"("\u2028 \ufffd")", R"("\u2028 \ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.in, JsonControls::kC0), c.c0) << c.in;
    EXPECT_EQ(Json(c.in, JsonControls::kAll), c.all) << c.in;
  }
}

}  // namespace
}  // namespace base
