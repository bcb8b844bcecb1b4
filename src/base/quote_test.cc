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
      {"\xc3", R"("\xc3")"},                   // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},           // overlong form
      {"\xef\xbb\xbfold_id", R"("\ufeffold_id")"},  // byte-order mark
      {"\xc2\xa0", R"("\u00a0")"},             // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"😀", "\"😀\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace base
