#include "s3ops/client.h"

#include <gtest/gtest.h>

namespace s3ops {
namespace {

TEST(ExtensionRulesTest, IsTextFileAndIsPDF) {
  struct Case {
    const char* key;
    bool text;
    bool pdf;
  };
  const Case cases[] = {
      {"a/index.html", true, false},
      {"a/STYLE.CSS", true, false},
      {"a/page.Htm", true, false},
      {"a/data.xml", true, false},
      {"a/app.js", true, false},
      {"a/guide.pdf", true, true},
      {"x/Manual.PDF", true, true},
      {"index.html", true, false},
      {"a/notes.txt", false, false},
      {"a/page.html.bak", false, false},
      {"x/manual.pdf.html", true, false},
      {"a/archive", false, false},
      {"x/pdf", false, false},
      {"a/", false, false},
      {"a/file.", false, false},     // the extension is the lone dot
      {"a/.htaccess", false, false},  // the extension is the whole name
      {"a/.js", true, false},
      {"a/b.html/readme", false, false},
      {"dir.js\\readme", false, false},  // a backslash separates too
      {"a\\b.js", true, false},
      {"a.pdf/", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextFile(c.key), c.text) << c.key;
    EXPECT_EQ(IsPDF(c.key), c.pdf) << c.key;
  }
}

}  // namespace
}  // namespace s3ops
