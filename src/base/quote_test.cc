#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\tc\rd\ae\bf\fg\vh", R"("a\nb\tc\rd\ae\bf\fg\vh")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"Grüße 日本", "\"Grüße 日本\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                        // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                // overlong form
      {"\xef\xbb\xbfold_id", R"("\ufeffold_id")"},  // byte-order mark
      {"\xc2\xa0", R"("\u00a0")"},                  // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"😀", "\"😀\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

TEST(EscapeControlsTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"25X_01/css/style.css", "25X_01/css/style.css"},
      // Quotes, backslashes and printable Unicode stay; no quotes are added.
      {R"(say "hi" C:\dir)", R"(say "hi" C:\dir)"},
      {"Grüße 日本 😀", "Grüße 日本 😀"},
      {"25X_01/\x1b]0;owned\x07.html", R"(25X_01/\x1b]0;owned\a.html)"},
      {"a\nb\tc\rd\be\ff\vg", R"(a\nb\tc\rd\be\ff\vg)"},
      {std::string("nul\0x\x1f", 6), R"(nul\x00x\x1f)"},
      {"del\x7f", R"(del\x7f)"},
      {"\xc2\x80 \xc2\x9b[31m \xc2\x9f", R"(\u0080 \u009b[31m \u009f)"},  // C1 as UTF-8
      // Unprintable code points that are not controls stay.
      {"\xc2\xa0 \xe2\x80\xa8 \xef\xbb\xbf", "\xc2\xa0 \xe2\x80\xa8 \xef\xbb\xbf"},
      // Invalid UTF-8 stays, except a stray byte in the C1 range.
      {"caf\xe9 \xff\xfe \xc3", "caf\xe9 \xff\xfe \xc3"},
      {"\x9b[31m \x80", R"(\x9b[31m \x80)"},
      {"\xe2\x9b", "\xe2\\x9b"},  // a cut sequence: its lead byte stays, its C1 byte does not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
  }
}

}  // namespace
}  // namespace base
