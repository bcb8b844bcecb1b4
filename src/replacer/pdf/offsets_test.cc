// Rewrites that change an ID's length, checked two ways: against the same
// hand-made file written directly with the new ID (offsets and lengths
// computed afresh), and by qpdf's own check of files that Ghostscript made.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "build_settings.h"
#include "replacer/pdf/pdf.h"
#include "replacer/pdf/test_support.h"

namespace replacer {
namespace {

using testing_support::ExpectQpdfClean;
using testing_support::HaveQpdf;
using testing_support::PdfWriter;
using testing_support::Qpdf;
using testing_support::ReadFixture;
using testing_support::ReplaceAll;

const std::string H = build_settings::kTutorialsHost;

enum class Shape { kSingleSection, kIncrementalUpdate };

// A one-page course file whose links all end in `id`: an annotation, the
// page's text, and with an update a new annotation and a document-info
// string. The page content is padded with a comment to `content_length`
// bytes when that is given, so that it has a chosen length for one ID.
std::string CourseFile(const std::string& id, Shape shape,
                       std::optional<size_t> content_length = std::nullopt,
                       const std::string& old_id = "") {
  const std::string link = "https://" + H + "/tutorials/x/" + id;
  PdfWriter pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(
      3,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >>"
      " /Contents 4 0 R /Annots [5 0 R] >>");
  std::string content = "BT /F1 12 Tf 72 720 Td (" + link + ") Tj ET\n%";
  if (content_length) {
    // Padding chosen for the old ID, so that the new ID changes the length.
    const size_t old_size =
        content.size() - id.size() + (old_id.empty() ? id.size() : old_id.size());
    content += std::string(*content_length - old_size, 'x');
  }
  pdf.Stream(4, content);
  pdf.Object(5, "<< /Type /Annot /Subtype /Link /Rect [72 710 400 735] /A << /S /URI /URI (" +
                    link + ") >> >>");
  pdf.Object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const size_t first = pdf.Section();
  if (shape == Shape::kIncrementalUpdate) {
    pdf.Object(5, "<< /Type /Annot /Subtype /Link /Rect [72 700 400 735] /A << /S /URI /URI (" +
                      link + "?v=2) >> >>");
    pdf.Object(7, "<< /Subject (Start at " + link + ") >>");
    pdf.Section(first);
  }
  return pdf.Bytes();
}

class PdfOffsetsTest : public ::testing::Test {
 protected:
  PdfOffsetsTest() {
    base::SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~PdfOffsetsTest() override { base::SetLogWriter(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(PdfOffsetsTest, HandMadeFilesEqualTheFileWrittenWithTheNewId) {
  struct Case {
    std::string name;
    Shape shape;
    std::string old_id, new_id;
    std::optional<size_t> content_length;  // of the page content with the old ID
    int count;
  };
  const std::vector<Case> cases = {
      {"grows", Shape::kSingleSection, "99", "1000", std::nullopt, 2},
      {"shrinks", Shape::kSingleSection, "4711", "58", std::nullopt, 2},
      {"grows a lot", Shape::kSingleSection, "5", "123456789012", std::nullopt, 2},
      {"same length", Shape::kSingleSection, "12", "34", std::nullopt, 2},
      {"stream length 99 to 100", Shape::kSingleSection, "99", "100", 99, 2},
      {"stream length 100 to 99", Shape::kSingleSection, "100", "99", 100, 2},
      {"update grows", Shape::kIncrementalUpdate, "99", "1000", std::nullopt, 4},
      {"update shrinks", Shape::kIncrementalUpdate, "4711", "58", std::nullopt, 4},
      {"update, stream length 999 to 1000", Shape::kIncrementalUpdate, "9", "10", 999, 4},
  };
  for (const Case& c : cases) {
    lines_.clear();
    const std::string in = CourseFile(c.old_id, c.shape, c.content_length);
    const std::string want = CourseFile(c.new_id, c.shape, c.content_length, c.old_id);
    const auto got = ReplaceInPDF(in, {{c.old_id, c.new_id}});
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->content, want) << c.name;
    EXPECT_EQ(got->count, c.count) << c.name;
    EXPECT_TRUE(lines_.empty()) << c.name << ": " << lines_.front();
    if (HaveQpdf()) ExpectQpdfClean(got->content, c.name);
  }
}

class GhostscriptFileTest : public PdfOffsetsTest {
 protected:
  void SetUp() override {
    if (H != "learn.example.com") GTEST_SKIP() << "the fixtures link to learn.example.com";
  }
};

TEST_F(GhostscriptFileTest, LengthChangesPassQpdfCheck) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  struct Case {
    std::string file;
    int count;  // the compressed page content hides its link
  };
  for (const Case& c : {Case{"gs-compressed.pdf", 1}, Case{"gs-uncompressed.pdf", 2}}) {
    const std::string in = ReadFixture(c.file);
    ASSERT_FALSE(in.empty()) << c.file;
    ExpectQpdfClean(in, c.file);
    for (const std::string id : {"1000", "5", "77"}) {
      const std::string what = c.file + " with 99 -> " + id;
      const auto got = ReplaceInPDF(in, {{"99", id}});
      ASSERT_TRUE(got) << what;
      EXPECT_EQ(got->count, c.count) << what;
      ExpectQpdfClean(got->content, what);
      // The link annotation (object 7) and, when uncompressed, the page text
      // (object 5) read the new ID.
      const std::string link = "tutorials/intro/" + id;
      EXPECT_NE(Qpdf("--show-object=7", got->content).output.find(link + ")"), std::string::npos)
          << what;
      if (c.count == 2) {
        EXPECT_NE(
            Qpdf("--show-object=5 --filtered-stream-data", got->content).output.find(link + " for"),
            std::string::npos)
            << what;
      }
    }
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(GhostscriptFileTest, SameLengthRewriteIsTheUnrepairedOutput) {
  const std::string in = ReadFixture("gs-uncompressed.pdf");
  const auto got = ReplaceInPDF(in, {{"99", "77"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, ReplaceAll(in, "intro/99", "intro/77"));
}

// The one line logged, or "" when there was not exactly one.
std::string OnlyLine(const std::vector<std::string>& lines) {
  return lines.size() == 1 ? lines[0] : "";
}

TEST_F(GhostscriptFileTest, CrossReferenceStreamFileKeepsItsBytesAndEndsValid) {
  const std::string in = ReadFixture("xref-stream.pdf");
  ASSERT_FALSE(in.empty());
  for (const std::string id : {"1000", "77"}) {
    const auto got = ReplaceInPDF(in, {{"99", id}}, "course/a.pdf");
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(got->count, 2) << id;
    // The changes travel in an update after the original bytes.
    EXPECT_EQ(got->content.substr(0, in.size()), in) << id;
    if (HaveQpdf()) {
      ExpectQpdfClean(got->content, "xref-stream.pdf with 99 -> " + id);
      EXPECT_NE(Qpdf("--show-object=10 --filtered-stream-data", got->content)
                    .output.find("intro/" + id + " for"),
                std::string::npos)
          << id;
    }
  }
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(GhostscriptFileTest, LinearizedFileIsLinearizedAgainAndDrawsTheSamePages) {
  const std::string in = ReadFixture("linearized.pdf");
  ASSERT_FALSE(in.empty());
  const idmap::IdMap ids = {{"99", "1000"}};
  const auto got = ReplaceInPDF(in, ids, "course/b.pdf");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->count, 2);
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  if (!HaveQpdf()) return;
  ExpectQpdfClean(got->content, "linearized.pdf");
  const testing_support::ToolRun check = Qpdf("--check-linearization", got->content);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("no linearization errors"), std::string::npos) << check.output;
  if (!testing_support::HaveTool("pdftoppm")) return;
  // The same edits in the file it was linearized from draw the same pages.
  const auto plain = ReplaceInPDF(ReadFixture("gs-uncompressed.pdf"), ids);
  ASSERT_TRUE(plain);
  const auto want = testing_support::RenderPages(plain->content);
  const auto drawn = testing_support::RenderPages(got->content);
  ASSERT_TRUE(want && drawn);
  EXPECT_TRUE(*want == *drawn);
}

}  // namespace
}  // namespace replacer
