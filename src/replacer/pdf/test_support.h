// Helpers of the PDF rewriting tests: a writer of small classic PDFs, the
// fixtures under testdata/, and runs of qpdf and poppler's tools on a
// rewritten file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace replacer::testing_support {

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
    for (const auto& [number, offset] : pending_)
      out_ += fmt::format("{} 1\n{:010} 00000 n \n", number, offset);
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

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
inline bool HaveQpdf() { return HaveTool("qpdf"); }

// Runs "COMMAND FILE AFTER" with `pdf` in a temporary file of its own (ctest
// runs the cases of a binary in parallel).
inline ToolRun RunOnFile(const std::string& command, const std::string& pdf,
                         const std::string& after = "") {
  std::string path = ::testing::TempDir() + "replacer_pdf_XXXXXX.pdf";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << pdf;
  ToolRun run;
  FILE* out = popen((command + " " + path + " " + after + " 2>&1").c_str(), "r");
  if (out != nullptr) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) run.output.append(buffer, n);
    const int status = pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(path.c_str());
  return run;
}

// The pages of `pdf` as poppler's pdftoppm draws them (PPM images at 50
// dots per inch, one string per page); none when it fails.
inline std::optional<std::vector<std::string>> RenderPages(const std::string& pdf) {
  std::string dir = ::testing::TempDir() + "replacer_render_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return std::nullopt;
  const ToolRun run = RunOnFile("pdftoppm -r 50", pdf, dir + "/page");
  std::vector<std::string> pages;
  for (int i = 1; run.status == 0; ++i) {
    // pdftoppm numbers pages with as many digits as the page count needs.
    std::ifstream in;
    for (const char* format : {"%s/page-%d.ppm", "%s/page-%02d.ppm", "%s/page-%03d.ppm"}) {
      const std::string name = fmt::sprintf(format, dir, i);
      in.open(name, std::ios::binary);
      if (in) {
        std::stringstream bytes;
        bytes << in.rdbuf();
        pages.push_back(bytes.str());
        std::remove(name.c_str());
        break;
      }
    }
    if (!in) break;
  }
  rmdir(dir.c_str());
  if (run.status != 0 || pages.empty()) return std::nullopt;
  return pages;
}

inline ToolRun Qpdf(const std::string& arguments, const std::string& pdf) {
  return RunOnFile("qpdf " + arguments, pdf);
}

// qpdf --check succeeds without a warning.
inline void ExpectQpdfClean(const std::string& pdf, const std::string& what) {
  const ToolRun check = Qpdf("--check", pdf);
  EXPECT_EQ(check.status, 0) << what << "\n" << check.output;
  EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << what << "\n" << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos)
      << what;
}

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(REPLACER_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace replacer::testing_support
