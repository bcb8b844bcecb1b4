#include "audit/scan.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"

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

TEST_F(ScanPdfTest, RawLinksEndWhereTheCopyEndsThem) {
  struct Case {
    std::string bytes;
    std::string link;
  };
  const Case cases[] = {
      {"1 0 obj (see https://" + H + "/tutorials/pour-techniques/99) Tj endobj",
       "https://" + H + "/tutorials/pour-techniques/99"},
      {"1 0 obj (" + H + "/tutorials/x/99.) Tj endobj", H + "/tutorials/x/99"},
      {"1 0 obj (" + H + "/tutorials/x/99, " + H + "/tutorials/y/99;) Tj endobj",
       H + "/tutorials/x/99"},
  };
  for (const Case& c : cases) {
    const PdfScan scan = ScanPdf(c.bytes, classifier_);
    ASSERT_FALSE(scan.links.empty()) << c.bytes;
    EXPECT_EQ(scan.links[0].link, c.link) << c.bytes;
    EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld) << c.bytes;
    for (const Finding& link : scan.links) EXPECT_FALSE(link.link.ends_with(")")) << link.link;
  }
}

}  // namespace
}  // namespace audit
