#include "base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiLowerTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-Length: X-Amz-Date"), "content-length: x-amz-date");
  EXPECT_EQ(AsciiLower("@[`{AZaz09"), "@[`{azaz09");  // the bytes around A-Z and a-z stay
  EXPECT_EQ(AsciiLower("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // UTF-8 untouched
  EXPECT_EQ(AsciiLower(std::string_view("N\0A", 3)), std::string("n\0a", 3));
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xc9'), '\xc9');
}

TEST(LowerExtensionTest, TakesTheLastSegmentsExtension) {
  EXPECT_EQ(LowerExtension("25X_01/Handout.DOCX"), "docx");
  EXPECT_EQ(LowerExtension("book.v2/readme"), "");  // a dot in a folder name is no extension
  EXPECT_EQ(LowerExtension("archive.tar.GZ"), "gz");
  EXPECT_EQ(LowerExtension("notes."), "");
}

}  // namespace
}  // namespace base
