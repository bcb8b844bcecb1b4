/*
 * Tests ReplaceInPDF, which takes a file's bytes and an ID map and returns the rewritten content
 * with a count and an `unread` note, or an error. The fixture routes every log line into `lines_`
 * at debug level, so each test can count the messages of pass 1 (URI annotations) and pass 2 (raw
 * bytes) separately. The tests cover link shapes, IDs that change the file's length, files left
 * unchanged, unread structure, the header and end-marker test the output must pass, and an empty
 * map.
 */
#include "replacer/pdf/pdf.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "build_settings.h"

namespace replacer {
namespace {

// Links built from the configured host, so the cases follow the build's setting and not a fixed
// domain.
const std::string H = build_settings::kTutorialsHost;
const std::string L = H + "/tutorials/x/";  // a link up to its lesson ID

// A chain: 101 maps to 202, which itself maps to 303; the chain cases expect 202, so a written ID
// is never rewritten a second time.
const idmap::IdMap kIds = {{"123", "456"}, {"101", "202"}, {"202", "303"}};

// A file that passes the validity test; `body` stands between header and marker.
std::string Pdf(const std::string& body) { return "%PDF-1.4\n" + body + "\n%%EOF\n"; }

class ReplaceInPdfTest : public ::testing::Test {
 protected:
  ReplaceInPdfTest() {
    base::SetLogLevel(base::LogLevel::kDebug);
    // The lambda captures `this`, so the destructor must clear the writer before `lines_` is
    // destroyed.
    base::SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~ReplaceInPdfTest() override {
    base::SetLogWriter(nullptr);
    base::SetLogLevel(base::LogLevel::kInfo);
  }
  // Counts matching lines, not matches: a line that holds `text` twice counts once.
  int Logged(std::string_view text) const {
    return static_cast<int>(std::count_if(
        lines_.begin(), lines_.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  std::vector<std::string> lines_;
};

struct Case {
  std::string name;
  std::string in;   // body of the file
  std::string out;  // expected body
  // Their sum must equal the result's `count`.
  int pass1;        // replacements logged by each pass
  int pass2;
};

TEST_F(ReplaceInPdfTest, BothPassesRewriteEachLinkOnce) {
  const std::vector<Case> cases = {
      {"annotation", "/URI (https://" + L + "123)", "/URI (https://" + L + "456)", 1, 0},
      {"no space, lower case", "/uri(" + L + "123)", "/uri(" + L + "456)", 1, 0},
      {"line break", "/URI\r\n(" + L + "123?a=1)>>", "/URI\r\n(" + L + "456?a=1)>>", 1, 0},
      {"string ends in a full stop", "/URI (" + L + "123.) >>", "/URI (" + L + "456.) >>", 0, 1},
      {"raw link in page content", "BT (see http://" + L + "123) Tj ET",
       "BT (see http://" + L + "456) Tj ET", 0, 1},
      {"raw link before a bracket", "[" + L + "123]", "[" + L + "456]", 0, 1},
      {"escaped parenthesis", "/URI (" + H + "/tutorials/x\\)/123)",
       "/URI (" + H + "/tutorials/x\\)/123)", 0, 0},
      {"annotation of another site", "/URI (https://example.com/tutorials/x/123)",
       "/URI (https://example.com/tutorials/x/123)", 0, 0},
      {"two links in one string", "/URI (" + L + "123 " + L + "123)",
       "/URI (" + L + "456 " + L + "456)", 1, 1},
      // A chain: pass 2 leaves the ID that pass 1 wrote, whatever follows it.
      {"chain, string then >>", "/URI (" + L + "101)>>", "/URI (" + L + "202)>>", 1, 0},
      {"chain, string then a space", "/URI (" + L + "101) /S", "/URI (" + L + "202) /S", 1, 0},
      {"chain, punctuation after the string", "/URI (" + L + "101).;)\n",
       "/URI (" + L + "202).;)\n", 1, 0},
      {"chain, tail", "/URI (" + L + "101#t)\n", "/URI (" + L + "202#t)\n", 1, 0},
      {"chain, two links in one string", "/URI (" + L + "101 " + L + "101)>>",
       "/URI (" + L + "202 " + L + "202)>>", 1, 1},
      {"chain, raw link", "(" + L + "101) Tj", "(" + L + "202) Tj", 0, 1},
      {"hex string", "/URI <68747470733a2f2f>", "/URI <68747470733a2f2f>", 0, 0},
  };
  for (const Case& c : cases) {
    // Cleared per case so the log counts below belong to this case alone.
    lines_.clear();
    const auto got = ReplaceInPDF(Pdf(c.in), kIds);
    // ASSERT stops the whole test at the first failing case; the case name tells which one.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->content, Pdf(c.out)) << c.name;
    EXPECT_EQ(got->count, c.pass1 + c.pass2) << c.name;
    EXPECT_EQ(Logged("PDF pass 1: Replaced lesson ID in URI annotation"), c.pass1) << c.name;
    EXPECT_EQ(Logged("PDF pass 2: Replaced lesson ID in raw bytes"), c.pass2) << c.name;
  }
}

// 123 becomes 4567 (one byte longer) and 101 becomes 1 (two shorter); 77 is not in the map and
// must stay, so every byte outside the two IDs is kept.
TEST_F(ReplaceInPdfTest, LengthChangingIdsKeepEveryOtherByte) {
  const std::string in = Pdf("/URI (https://" + L + "123?a=1)>> " + L + "101\n" + L + "77");
  const auto got = ReplaceInPDF(in, {{"123", "4567"}, {"101", "1"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, Pdf("/URI (https://" + L + "4567?a=1)>> " + L + "1\n" + L + "77"));
  EXPECT_EQ(got->count, 2);
  // This file has no cross-reference table to move.
  EXPECT_EQ(Logged("could not be updated"), 1);
}

TEST_F(ReplaceInPdfTest, FilesWithoutReplacementsComeBackUnchanged) {
  struct Unchanged {
    std::string content;
    bool warns;  // a PDF whose structure cannot be read may hide links
  };
  // Only the third input has a valid header but no end marker; it alone produces a warning.
  for (const Unchanged& c : {Unchanged{"", false}, Unchanged{"not a PDF " + L + "999", false},
                             Unchanged{"%PDF-1.4 no end marker " + L + "999", true}}) {
    lines_.clear();
    const auto got = ReplaceInPDF(c.content, kIds, "a.pdf");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content, c.content);
    EXPECT_EQ(got->count, 0);
    EXPECT_EQ(Logged("a.pdf: PDF structure could not be read ("), c.warns ? 1 : 0) << c.content;
    // The warning must be the only line logged, with nothing from either pass.
    EXPECT_EQ(lines_.size(), c.warns ? 1u : 0u) << c.content;
  }
}

// A file whose structure cannot be read is reported as possibly holding old
// links only when it has places that only the structure reaches.
TEST_F(ReplaceInPdfTest, UnreadStructureCountsWhereLinksMayHide) {
  using ::testing::HasSubstr;
  // Shadows the outer Case inside this test.
  struct Case {
    std::string name;
    std::string content;
    std::string unread;  // expected part of the reason, "" for none
  };
  // Lacks the end marker, so the structure cannot be read.
  const std::string broken = "%PDF-1.5 no end marker ";
  // A `<` that opens a dictionary (`<<`) must not be taken for a hex string.
  const std::vector<Case> cases = {
      {"nothing hidden", broken + "/URI (" + L + "999)", ""},
      {"object stream", broken + "<< /Type /ObjStm /N 3 >>", "and it holds object streams"},
      {"encrypted", broken + "trailer << /Encrypt 5 0 R >>", "and it holds encryption"},
      {"hex /URI", broken + "/URI\n<68747470>", "and it holds /URI hex strings"},
      {"dictionary after /URI is no hex string", broken + "/URI <</S /URI>>", ""},
      {"several", broken + "/ObjStm /Encrypt /URI <68>",
       "object streams, encryption and /URI hex strings"},
  };
  for (const Case& c : cases) {
    const auto got = ReplaceInPDF(c.content, kIds, "a.pdf");
    ASSERT_TRUE(got) << c.name;
    if (c.unread.empty()) {
      EXPECT_EQ(got->unread, "") << c.name;
    } else {
      EXPECT_THAT(got->unread, HasSubstr("its PDF structure could not be read (")) << c.name;
      EXPECT_THAT(got->unread, HasSubstr(c.unread)) << c.name;
    }
  }
}

TEST_F(ReplaceInPdfTest, ValidityTestOfRewrittenFiles) {
  const std::string link = "/URI (" + L + "123)";
  struct Validity {
    std::string name;
    std::string content;
    bool passes;
    bool warns;
  };
  // The marker may stand at most 1019 bytes before the end; at 1020 the output fails and one
  // warning is logged.
  const std::vector<Validity> cases = {
      {"1019 bytes after the marker", "%PDF-1.4\n" + link + "%%EOF" + std::string(1019, '\n'), true,
       false},
      {"1020 bytes after the marker", "%PDF-1.4\n" + link + "%%EOF" + std::string(1020, '\n'),
       false, true},
      {"marker ends the file", "%PDF-1.4\n" + link + "%%EOF", true, false},
      {"short file", "%PDF-" + link + "%%EOF", true, false},
      {"no marker", "%PDF-1.4\n" + link, false, true},
      {"byte-order mark", "\xef\xbb\xbf%PDF-1.4\n" + link + "%%EOF", false, false},
      {"white space first", " %PDF-1.4\n" + link + "%%EOF", false, false},
      {"lower-case header", "%pdf-1.4\n" + link + "%%EOF", false, false},
      {"not a PDF", link + "%%EOF", false, false},
  };
  for (const Validity& c : cases) {
    lines_.clear();
    const auto got = ReplaceInPDF(c.content, kIds);
    EXPECT_EQ(got.has_value(), c.passes) << c.name;
    if (!got) {
      // Every rejection gives this same message, and the input is skipped.
      EXPECT_EQ(got.error().message(), "modified PDF failed validation, skipping") << c.name;
    }
    EXPECT_EQ(Logged("PDF validation: EOF marker not found near end of file"), c.warns ? 1 : 0)
        << c.name;
  }
}

// An empty map is an error, not a file returned unchanged.
TEST_F(ReplaceInPdfTest, EmptyMap) {
  const auto got = ReplaceInPDF(Pdf("/URI (" + L + "123)"), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "ID map must not be empty");
}

}  // namespace
}  // namespace replacer
