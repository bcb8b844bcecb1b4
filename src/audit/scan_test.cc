/*
 * Tests that ScanText, ScanNotCarried, AddFolderLinks and ScanPdf find each tutorial link at the
 * position and with the verdict the audit reports. Text cases build their content from the
 * configured tutorials host and check 1-based lines and byte columns. PDF cases read fixtures from
 * the test data folder or build a small file in memory. The carry-over case runs
 * replacer::ReplaceInPDF first and scans its result, so it depends on the replacer keeping every
 * original byte and appending an update.
 */
#include "audit/scan.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "replacer/pdf/pdf.h"

namespace audit {
namespace {

// Every expected link is built from the build's tutorials host, so the text tests hold for any
// configured host.
const std::string H = build_settings::kTutorialsHost;

// Read in binary mode so that a PDF's line ends and zero bytes reach ScanPdf unchanged.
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
  EXPECT_EQ(found[2].link, H + "/tutorials/y/456");  // the backtick closes it
  EXPECT_EQ(found[2].verdict.verdict, Verdict::kNew);
  EXPECT_FALSE(found[2].at.pdf);

  // Empty content gives no findings rather than failing.
  EXPECT_TRUE(ScanText("", classifier).empty());
}

TEST(ScanTextTest, LinksIntoTheSourceFolderAmongTheTutorialLinks) {
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);
  const replacer::FolderLinkRule rule{"lessons.example.com", "25X_01", ""};
  const std::string content = "<a href=\"https://" + H + "/tutorials/x/123\">\n" +
                              "<a href=\"../25X_01/p.html\"> <a href=\"https://" + H +
                              "/tutorials/x/456\"> <img src=/25X_01/i.png>";
  std::vector<Finding> found = ScanText(content, classifier);
  // The relative "../25X_01/p.html" is resolved against the page key, and the folder links are
  // merged between the tutorial links by line and column, so the order becomes old, folder, new,
  // folder.
  AddFolderLinks(content, "26X_01/a.html", rule, found);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].verdict.verdict, Verdict::kOld);
  EXPECT_EQ(found[1].verdict.verdict, Verdict::kSourceFolder);
  EXPECT_EQ(found[1].link, "../25X_01/p.html");
  EXPECT_EQ(found[1].at.line, 2);
  EXPECT_EQ(found[1].at.column, 10);
  EXPECT_EQ(found[2].verdict.verdict, Verdict::kNew);
  EXPECT_EQ(found[3].link, "/25X_01/i.png");
  EXPECT_EQ(found[3].verdict.verdict, Verdict::kSourceFolder);
  EXPECT_EQ(VerdictName(Verdict::kSourceFolder), "source-folder");
}

TEST(ScanTextTest, ALineOfMinifiedCssOrJsonHoldsManyLinks) {
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);
  const std::string L = H + "/tutorials/x/";
  const std::string content = "a{b:url(" + L + "123)}c{d:url(" + L +
                              "456)}\n{\"u\":\"https:\\/\\/" + H + "\\/tutorials\\/x\\/123\"}";
  const std::vector<Finding> found = ScanText(content, classifier);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].link, L + "123");
  EXPECT_EQ(found[0].verdict.verdict, Verdict::kOld);
  // "a{b:url(" is 8 bytes, the first link is L plus "123", then ")}c{d:url(" adds 10 more; adding
  // 1 for the 1-based column gives where the second link starts.
  EXPECT_EQ(found[1].at.column, static_cast<int64_t>(8 + L.size() + 3 + 10 + 1));
  EXPECT_EQ(found[1].verdict.verdict, Verdict::kNew);
  EXPECT_EQ(found[2].at.line, 2);
  // The JSON line's link keeps its escaped slashes and starts after `{"u":"`, six bytes, at column
  // 7; it still carries ID 123, so it is old.
  EXPECT_EQ(found[2].at.column, 7);
  EXPECT_EQ(found[2].verdict.verdict, Verdict::kOld);
}

TEST(ScanTextTest, LinksInTextTheCopyDoesNotRewriteAreNotCarried) {
  const idmap::IdMap ids = {{"123", "456"}, {"101", "202"}, {"202", "303"}};
  const Classifier classifier(ids);
  const std::string content = "{\"a\":\"https:\\/\\/" + H + "\\/tutorials\\/x\\/123\",\n\"b\":\"" +
                              H + "/tutorials/x/456\",\"c\":\"" + H +
                              "/tutorials/x/202\",\"d\":\"" + H + "/tutorials/intro\"}";
  const std::vector<Finding> found = ScanNotCarried(content, "json", classifier);
  ASSERT_EQ(found.size(), 4u);
  const struct {
    std::string id;
    bool old_id;
  } want[] = {{"123", true}, {"456", false}, {"202", true}, {"", false}};
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].verdict.verdict, Verdict::kNotCarried) << i;
    EXPECT_EQ(found[i].verdict.kind, "json") << i;
    EXPECT_EQ(found[i].verdict.id, want[i].id) << i;
    EXPECT_EQ(found[i].verdict.old_id, want[i].old_id) << i;
  }
  EXPECT_EQ(found[1].at.line, 2);
}

class ScanPdfTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fixtures hold links to one fixed host, so the whole suite is skipped under any other
    // build setting.
    if (H != "learn.example.com") GTEST_SKIP() << "the fixtures link to learn.example.com";
  }
  // ids_ is declared before classifier_, so it is built before the classifier is constructed from
  // it.
  const idmap::IdMap ids_ = {{"99", "100"}};
  const Classifier classifier_{ids_};
};

TEST_F(ScanPdfTest, LinksAReaderFollowsWhereverTheFileKeepsThem) {
  struct Fixture {
    std::string file;
    size_t links;  // the annotation, and the page text where it is not compressed or encrypted
  };
  // Only the uncompressed fixture leaves its page text readable to the raw scan, so it alone
  // yields two links; in the others just the annotation's URI is found.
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
      // The page text and the annotation are different objects, and a raw link is dropped only
      // when its own object already lists the same text, so both stay.
      EXPECT_NE(scan.links[0].at.object, scan.links[1].at.object) << f.file;
    }
  }
}

// A file whose link annotation (object 3) lives in an uncompressed object
// stream (object 4), with an uncompressed cross-reference stream.
std::string UncompressedObjectStreamFile(const std::string& uri) {
  // The object stream's header "3 0 " is four bytes, which is why the stream's /First is 4.
  const std::string inner =
      "3 0 << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (" + uri + ") >> >>";
  std::string out = "%PDF-1.5\n";
  // Offsets by object number 0 to 5; object 3 gets none because it lives inside stream 4.
  std::vector<size_t> at(6);
  const auto object = [&](int number, const std::string& body) {
    at[static_cast<size_t>(number)] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  const auto stream = [&](int number, const std::string& entries, const std::string& data) {
    object(number, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                       data + "\nendstream");
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  stream(4, "/Type /ObjStm /N 1 /First 4", inner);
  // The cross-reference stream is object 5, so its offset is taken here, before it is appended,
  // for both its own row and startxref.
  const size_t xref = out.size();
  std::string rows;
  // Each row follows /W [1 4 2]: one type byte, a four-byte big-endian offset or stream number,
  // and a two-byte index or generation, seven bytes in all.
  const auto row = [&](int type, size_t field, int index) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>(field >> shift);
    rows += static_cast<char>(index >> 8);
    rows += static_cast<char>(index & 0xff);
  };
  // Object 0 heads the free list with generation 65535; object 3's row has type 2, index 0 in
  // stream 4.
  row(0, 0, 0xffff);
  row(1, at[1], 0);
  row(1, at[2], 0);
  row(2, 4, 0);
  row(1, at[4], 0);
  row(1, xref, 0);
  stream(5, "/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R", rows);
  return out + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(ScanPdfTest, ACarriedOverFileShowsOnlyWhatItsCurrentObjectsHold) {
  // Files whose carry-over keeps every original byte and adds an
  // incremental update, so the old text stays in the file, superseded.
  struct Case {
    std::string name;
    std::string pdf;
    std::vector<int> objects;  // where a reader finds the links after the carry-over
  };
  const std::vector<Case> cases = {
      {"xref-stream.pdf", ReadFixture("xref-stream.pdf"), {6, 10}},
      {"hybrid.pdf", ReadFixture("hybrid.pdf"), {4, 6}},
      {"object-streams.pdf", ReadFixture("object-streams.pdf"), {6}},
      {"rc4.pdf", ReadFixture("rc4.pdf"), {6}},
      // The old text of object 3 stays in the stream, which is still current.
      {"an uncompressed object stream",
       UncompressedObjectStreamFile("https://" + H + "/tutorials/intro/99"),
       {3}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(ScanPdf(c.pdf, classifier_).links.empty()) << c.name;
    const auto carried = replacer::ReplaceInPDF(c.pdf, ids_);
    ASSERT_TRUE(carried) << c.name << ": " << carried.error().message();
    // The carried copy must begin with every original byte, so the old text is still in the file
    // and only the appended update hides it.
    ASSERT_EQ(carried->content.compare(0, c.pdf.size(), c.pdf), 0) << c.name << ": bytes not kept";

    // A raw link outside every object is still listed, as are the links
    // of the current versions.
    const std::string after = carried->content + "% see https://" + H + "/tutorials/loose/99\n";
    const PdfScan scan = ScanPdf(after, classifier_);
    EXPECT_EQ(scan.error, "") << c.name;
    // One finding per object a reader sees after the carry-over, plus the loose link; sorting by
    // object number puts the object-0 link first.
    ASSERT_EQ(scan.links.size(), c.objects.size() + 1) << c.name;
    EXPECT_EQ(scan.links[0].at.object, 0) << c.name;
    EXPECT_EQ(scan.links[0].link, "https://" + H + "/tutorials/loose/99") << c.name;
    EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld) << c.name;
    for (size_t i = 1; i < scan.links.size(); ++i) {
      // The current objects now hold the mapped ID 100, so their links judge as new; the old text
      // with 99 is not listed.
      EXPECT_EQ(scan.links[i].link, "https://" + H + "/tutorials/intro/100") << c.name;
      EXPECT_EQ(scan.links[i].verdict.verdict, Verdict::kNew) << c.name;
      EXPECT_EQ(scan.links[i].at.object, c.objects[i - 1]) << c.name;
    }
  }
}

TEST_F(ScanPdfTest, Utf16UrisAreListedAsTheTextTheyHold) {
  const std::string link = "https://" + H + "/tutorials/intro/99";
  for (const bool big_endian : {true, false}) {
    // The byte order mark picks the order, and each character of the link becomes two bytes, with
    // the zero byte before it in big-endian and after it in little-endian.
    std::string uri = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (const char c : link) uri += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    const PdfScan scan = ScanPdf(UncompressedObjectStreamFile(uri), classifier_);
    EXPECT_EQ(scan.error, "");
    ASSERT_EQ(scan.links.size(), 1u) << big_endian;
    // The expected text is the link as decoded from UTF-16, not its raw bytes.
    EXPECT_EQ(scan.links[0].link, link);
    EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld);
  }
}

TEST_F(ScanPdfTest, AFileWhoseStructureCannotBeReadStillListsItsRawLinks) {
  const std::string not_pdf = "garbage " + H + "/tutorials/x/99 and " + H + "/tutorials/x/5]";
  const PdfScan scan = ScanPdf(not_pdf, classifier_);
  // Without a readable structure the error is set, yet the raw scan still runs; the bytes hold no
  // "obj", so both links are at object 0.
  EXPECT_NE(scan.error, "");
  ASSERT_EQ(scan.links.size(), 2u);
  EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld);
  EXPECT_EQ(scan.links[0].at.object, 0);
  EXPECT_EQ(scan.links[1].link, H + "/tutorials/x/5");  // "]" ends a raw link
  // ID 5 is not in the map, so this link is unmapped rather than old.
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
    // The "1 0 obj" … "endobj" span puts each link in object 1, and the stable sort keeps file
    // order within it, so links[0] is the first link written.
    ASSERT_FALSE(scan.links.empty()) << c.bytes;
    EXPECT_EQ(scan.links[0].link, c.link) << c.bytes;
    EXPECT_EQ(scan.links[0].verdict.verdict, Verdict::kOld) << c.bytes;
    // No link of any case may keep the string's closing parenthesis.
    for (const Finding& link : scan.links) EXPECT_FALSE(link.link.ends_with(")")) << link.link;
  }
}

}  // namespace
}  // namespace audit
