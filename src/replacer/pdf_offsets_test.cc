// Rewrites that change an ID's length, checked two ways: against the same
// hand-made file written directly with the new ID (offsets and lengths
// computed afresh), and by qpdf's own check of files that Ghostscript made.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "config.h"
#include "replacer/pdf.h"

namespace replacer {
namespace {

const std::string H = config::kTutorialsHost;

// Writes a PDF with classic cross-reference sections, object by object.
class PdfWriter {
 public:
  void Object(int number, const std::string& body) {
    pending_[number] = out_.size();
    out_ += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  }
  void Stream(int number, const std::string& data) {
    Object(number, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data));
  }
  // Closes a section with the objects written since the last one; returns
  // where its table starts.
  size_t Section(std::optional<size_t> prev = std::nullopt) {
    const size_t at = out_.size();
    out_ += prev ? "xref\n" : "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [number, offset] : pending_) out_ += fmt::format("{} 1\n{:010} 00000 n \n", number, offset);
    size_ = std::max(size_, pending_.rbegin()->first + 1);
    out_ += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", size_,
                        prev ? fmt::format(" /Prev {}", *prev) : "", at);
    pending_.clear();
    return at;
  }
  const std::string& Bytes() const { return out_; }

 private:
  std::string out_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::map<int, size_t> pending_;
  int size_ = 1;
};

enum class Shape { kSingleSection, kIncrementalUpdate };

// A one-page course file whose links all end in `id`: an annotation, the
// page's text, and with an update a new annotation and a document-info
// string. The page content is padded with a comment to `content_length`
// bytes when that is given, so that it has a chosen length for one ID.
std::string CourseFile(const std::string& id, Shape shape, std::optional<size_t> content_length = std::nullopt,
                       const std::string& old_id = "") {
  const std::string link = "https://" + H + "/tutorials/x/" + id;
  PdfWriter pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >>"
             " /Contents 4 0 R /Annots [5 0 R] >>");
  std::string content = "BT /F1 12 Tf 72 720 Td (" + link + ") Tj ET\n%";
  if (content_length) {
    // Padding chosen for the old ID, so that the new ID changes the length.
    const size_t old_size = content.size() - id.size() + (old_id.empty() ? id.size() : old_id.size());
    content += std::string(*content_length - old_size, 'x');
  }
  pdf.Stream(4, content);
  pdf.Object(5, "<< /Type /Annot /Subtype /Link /Rect [72 710 400 735] /A << /S /URI /URI (" + link + ") >> >>");
  pdf.Object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const size_t first = pdf.Section();
  if (shape == Shape::kIncrementalUpdate) {
    pdf.Object(5, "<< /Type /Annot /Subtype /Link /Rect [72 700 400 735] /A << /S /URI /URI (" + link + "?v=2) >> >>");
    pdf.Object(7, "<< /Subject (Start at " + link + ") >>");
    pdf.Section(first);
  }
  return pdf.Bytes();
}

struct QpdfRun {
  int status = -1;
  std::string output;
};

bool HaveQpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

QpdfRun Qpdf(const std::string& arguments, const std::string& pdf) {
  // A file of its own: ctest runs the cases of this binary in parallel.
  std::string path = ::testing::TempDir() + "replacer_qpdf_XXXXXX.pdf";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << pdf;
  QpdfRun run;
  FILE* out = popen(("qpdf " + arguments + " " + path + " 2>&1").c_str(), "r");
  if (out != nullptr) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, n);
    const int status = pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(path.c_str());
  return run;
}

// qpdf --check succeeds without a warning.
void ExpectQpdfClean(const std::string& pdf, const std::string& what) {
  const QpdfRun check = Qpdf("--check", pdf);
  EXPECT_EQ(check.status, 0) << what << "\n" << check.output;
  EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << what << "\n" << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << what;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(REPLACER_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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
      EXPECT_NE(Qpdf("--show-object=7", got->content).output.find(link + ")"), std::string::npos) << what;
      if (c.count == 2) {
        EXPECT_NE(Qpdf("--show-object=5 --filtered-stream-data", got->content).output.find(link + " for"),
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
std::string OnlyLine(const std::vector<std::string>& lines) { return lines.size() == 1 ? lines[0] : ""; }

TEST_F(GhostscriptFileTest, CrossReferenceStreamIsLeftAsItWasWithAWarning) {
  const std::string in = ReadFixture("xref-stream.pdf");
  ASSERT_FALSE(in.empty());
  const auto got = ReplaceInPDF(in, {{"99", "1000"}}, "course/a.pdf");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, ReplaceAll(in, "intro/99", "intro/1000"));
  const std::string line = OnlyLine(lines_);
  EXPECT_NE(line.find("level=warning"), std::string::npos) << line;
  EXPECT_NE(line.find("course/a.pdf: lesson IDs changed the PDF's length, but its cross-reference data (the file "
                      "uses a cross-reference stream) could not be updated"),
            std::string::npos)
      << line;

  lines_.clear();
  ASSERT_TRUE(ReplaceInPDF(in, {{"99", "77"}}));
  EXPECT_TRUE(lines_.empty()) << "a same-length rewrite needs no update";
}

TEST_F(GhostscriptFileTest, LinearizedFileKeepsValidTablesAndWarns) {
  const std::string in = ReadFixture("linearized.pdf");
  ASSERT_FALSE(in.empty());
  const auto got = ReplaceInPDF(in, {{"99", "1000"}}, "course/b.pdf");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->count, 2);
  const std::string line = OnlyLine(lines_);
  EXPECT_NE(line.find("course/b.pdf: lesson IDs changed the PDF's length, but its linearization data (the file is "
                      "linearized) could not be updated"),
            std::string::npos)
      << line;
  if (HaveQpdf()) {
    // No longer linearized in a reader's eyes, but whole.
    ExpectQpdfClean(got->content, "linearized.pdf");
    EXPECT_NE(Qpdf("--check", got->content).output.find("File is not linearized"), std::string::npos);
  }
}

}  // namespace
}  // namespace replacer
