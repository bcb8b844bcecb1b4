#include "audit/scan.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "replacer/pdf.h"

namespace audit {
namespace {

const std::string H = build_settings::kTutorialsHost;

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(REPLACER_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ScanTextTest, EveryLinkAtItsLineAndColumn) {
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);
  const std::string content = "<p>\n  <a href=\"https://" + H + "/tutorials/x/123\">a</a> " + H +
                              "/tutorials/intro\r\n\n`" + H + "/tutorials/y/456`";
  const std::vector<Finding> found = ScanText(content, classifier);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].at.line, 2);
  EXPECT_EQ(found[0].at.column, 12);
  EXPECT_EQ(found[0].link, "https://" + H + "/tutorials/x/123");
  EXPECT_EQ(found[0].verdict.verdict, Verdict::kOld);
  EXPECT_EQ(found[1].at.line, 2);
  EXPECT_EQ(found[1].verdict.verdict, Verdict::kNoId);
  EXPECT_EQ(found[2].at.line, 4);
  EXPECT_EQ(found[2].at.column, 2);
  EXPECT_EQ(found[2].link, H + "/tutorials/y/456`");
  EXPECT_EQ(found[2].verdict.verdict, Verdict::kUnreachable);
  EXPECT_FALSE(found[2].at.pdf);

  EXPECT_TRUE(ScanText("", classifier).empty());
}

class ScanPdfTest : public testing::Test {
 protected:
  void SetUp() override {
    if (H != "learn.example.com") GTEST_SKIP() << "the fixtures link to learn.example.com";
  }
  const idmap::IdMap ids_ = {{"99", "100"}};
  const Classifier classifier_{ids_};
};

TEST_F(ScanPdfTest, LinksAReaderFollowsWhereverTheFileKeepsThem) {
  struct Fixture {
    std::string file;
    size_t links;  // the annotation, and the page text where it is not compressed or encrypted
  };
  for (const Fixture& f : std::vector<Fixture>{{"gs-uncompressed.pdf", 2},
                                               {"gs-compressed.pdf", 1},
                                               {"object-streams.pdf", 1},
                                               {"rc4.pdf", 1},
                                               {"aes256.pdf", 1}}) {
    const PdfScan scan = ScanPdf(ReadFixture(f.file), classifier_);
    EXPECT_EQ(scan.error, "") << f.file;
    ASSERT_EQ(scan.links.size(), f.links) << f.file;
    for (const Finding& link : scan.links) {
      EXPECT_EQ(link.link, "https://" + H + "/tutorials/intro/99") << f.file;
      EXPECT_EQ(link.verdict.verdict, Verdict::kOld) << f.file;
      EXPECT_TRUE(link.at.pdf);
      EXPECT_GT(link.at.object, 0) << f.file;
    }
    if (f.links == 2) {
      EXPECT_NE(scan.links[0].at.object, scan.links[1].at.object) << f.file;
    }
  }
}

TEST_F(ScanPdfTest, ACarriedOverFileShowsOnlyWhatItsCurrentObjectsHold) {
  // Files whose carry-over keeps every original byte and adds an
  // incremental update, so the old text stays in the file, superseded.
  for (const std::string file :
       {"xref-stream.pdf", "hybrid.pdf", "object-streams.pdf", "rc4.pdf"}) {
    const std::string before = ReadFixture(file);
    const PdfScan old_links = ScanPdf(before, classifier_);
    ASSERT_FALSE(old_links.links.empty()) << file;
    const auto carried = replacer::ReplaceInPDF(before, ids_);
    ASSERT_TRUE(carried) << file << ": " << carried.error().message();
    ASSERT_EQ(carried->content.compare(0, before.size(), before), 0) << file << ": bytes not kept";

    // A raw link outside every object is still listed, as are the links
    // of the current versions.
    const std::string after = carried->content + "% see https://" + H + "/tutorials/loose/99\n";
    const PdfScan scan = ScanPdf(after, classifier_);
    EXPECT_EQ(scan.error, "") << file;
    ASSERT_EQ(scan.links.size(), old_links.links.size() + 1) << file;
    EXPECT_EQ(scan.links[0].at.object, 0) << file;
    EXPECT_EQ(scan.links[0].link, "https://" + H + "/tutorials/loose/99") << file;
    EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld) << file;
    for (size_t i = 1; i < scan.links.size(); ++i) {
      EXPECT_EQ(scan.links[i].link, "https://" + H + "/tutorials/intro/100") << file;
      EXPECT_EQ(scan.links[i].verdict.verdict, Verdict::kNew) << file;
      EXPECT_EQ(scan.links[i].at.object, old_links.links[i - 1].at.object) << file;
    }
  }
}

TEST_F(ScanPdfTest, AFileWhoseStructureCannotBeReadStillListsItsRawLinks) {
  const std::string not_pdf = "garbage " + H + "/tutorials/x/99 and " + H + "/tutorials/x/5]";
  const PdfScan scan = ScanPdf(not_pdf, classifier_);
  EXPECT_NE(scan.error, "");
  ASSERT_EQ(scan.links.size(), 2u);
  EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld);
  EXPECT_EQ(scan.links[0].at.object, 0);
  EXPECT_EQ(scan.links[1].link, H + "/tutorials/x/5");  // "]" ends a raw link
  EXPECT_EQ(scan.links[1].verdict.verdict, Verdict::kUnmapped);
}

}  // namespace
}  // namespace audit
