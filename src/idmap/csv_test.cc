/*
 * Table tests for idmap::parseCSV. The first table lists inputs that parse and the records they
 * give, covering line ends, skipped empty lines, leading Unicode space and quoting. The second
 * lists inputs that fail, with the exact message for each, which pins the physical line numbers
 * and 1-based byte columns the errors report.
 */
#include "idmap/csv.h"

#include <gtest/gtest.h>

namespace idmap {
namespace {

TEST(ParseCsvTest, Records) {
  struct Case {
    std::string name;
    std::string in;
    std::vector<CsvRecord> want;
  };
  // Only lines holding nothing but a line end are skipped, so "  \n" is one record with one empty
  // field. A space after the last comma is skipped, leaving "". A lone CR inside a line is kept as
  // data, because only CRLF and a CR at the very end of input are rewritten. U+200B lies outside
  // the white space set and is kept.
  const Case cases[] = {
      {"empty input", "", {}},
      {"only empty lines", "\n\r\n\n\r", {}},
      {"no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"CR before end of input dropped", "a,b\r", {{"a", "b"}}},
      {"lone CR is data", "a,b\rc\n", {{"a", "b\rc"}}},
      {"empty lines skipped", "\n\na,b\n\r\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
      {"blank-only line is a record", "  \n", {{""}}},
      {"leading space skipped, trailing kept", " a,\t b ,  c\n", {{"a", "b ", "c"}}},
      {"Unicode space skipped",
       "\xc2\xa0\xe3\x80\x80"
       "a,\xe2\x80\x8a\xc2\x85"
       "b",
       {{"a", "b"}}},
      {"zero-width space is no white space", "\xe2\x80\x8bx", {{"\xe2\x80\x8bx"}}},
      {"invalid UTF-8 stops skipping", "\xff a", {{"\xff a"}}},
      {"trailing comma", "a,b,\n", {{"a", "b", ""}}},
      {"trailing comma and space", "a,b, \n", {{"a", "b", ""}}},
      {"quoted with comma and quotes",
       R"("x, y", "he said ""hi""","")"
       "\n",
       {{"x, y", R"(he said "hi")", ""}}},
      {"space before opening quote", R"(  "a",b)", {{"a", "b"}}},
      {"spaces inside quotes kept", R"(" 101 ",202)", {{" 101 ", "202"}}},
      {"multi-line quoted field",
       "\"two\nline\",x\r\n\"a\r\nb\",y",
       {{"two\nline", "x"}, {"a\nb", "y"}}},
      {"quoted field ends at CR before end", "\"field\"\r", {{"field"}}},
  };
  for (const Case& c : cases) {
    auto got = parseCSV(c.in);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseCsvTest, ErrorsNameLineAndColumn) {
  const std::string bare = R"(bare " in non-quoted-field)";
  const std::string quote = R"(extraneous or missing " in quoted-field)";
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // Columns count bytes. In "é\"" the é takes two bytes, so the quote is at column 3. After the
  // 3-byte U+3000 is skipped, "a" is at column 4 and the quote at 5. In "\"a \"word" the closing
  // quote is at column 4, where the junk is reported. "\"abc" has 4 bytes, so its error is at
  // column 5. The seven quotes open a field and form three "" pairs, so input ends at column 8.
  const Case cases[] = {
      // A bare quote is reported at its own column.
      {"bare quote", "a\"b,c", "parse error on line 1, column 2: " + bare},
      {"bare quote in later field", "\"a word\",b\"", "parse error on line 1, column 11: " + bare},
      {"bare quote after skipped space",
       "\xe3\x80\x80"
       "a\"",
       "parse error on line 1, column 5: " + bare},
      {"columns count bytes", "\xc3\xa9\"", "parse error on line 1, column 3: " + bare},
      {"bare quote on a later line", "x,y\n\n10\"1,2", "parse error on line 3, column 3: " + bare},
      {"bare quote after multi-line field", "\"x\ny\",b\"",
       "record on line 1; parse error on line 2, column 5: " + bare},
      // Junk after a closing quote is reported at the closing quote.
      {"junk after quote", "\"a \"word\",\"b\"", "parse error on line 1, column 4: " + quote},
      {"junk after quote, leading space", "  \"ab\"x", "parse error on line 1, column 6: " + quote},
      {"quote before CRLF", "\"foo\"bar\"\r\n", "parse error on line 1, column 5: " + quote},
      {"quote before CR CR", "\"field\"\r\r", "parse error on line 1, column 7: " + quote},
      {"junk on the field's second line", "a,\"b\nc\"d,e",
       "record on line 1; parse error on line 2, column 2: " + quote},
      // An open quote at the end of input is reported just past the last byte.
      {"unterminated", "\"abc", "parse error on line 1, column 5: " + quote},
      {"unterminated with line end", "\"abc\n", "parse error on line 1, column 6: " + quote},
      {"odd number of quotes", "\"\"\"\"\"\"\"", "parse error on line 1, column 8: " + quote},
      {"unterminated over lines", "a,b\n\"d\n\n,e",
       "record on line 2; parse error on line 4, column 3: " + quote},
      // Field counts name the line where the record starts, blank lines included.
      {"fewer fields", "a,b\n\nc\n", "record on line 3: wrong number of fields"},
      {"more fields", "a\nb,c", "record on line 2: wrong number of fields"},
      {"count after multi-line record", "\"x\ny\",b\nc,d,e",
       "record on line 3: wrong number of fields"},
  };
  for (const Case& c : cases) {
    auto got = parseCSV(c.in);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace idmap
