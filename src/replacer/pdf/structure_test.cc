// Links that only a reading of the PDF's structure reaches: in compressed
// object streams, encrypted files, hex and escaped strings, indirect actions
// and strings. Each rewritten file is checked by qpdf, its links are read
// back through libqpdf, and, where poppler's tools are installed, by a
// second reader.
#include "replacer/pdf/structure.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <re2/re2.h>

#include "base/log.h"
#include "build_settings.h"
#include "replacer/pdf/links.h"
#include "replacer/pdf/pdf.h"
#include "replacer/pdf/test_support.h"

namespace replacer {
namespace {

using testing_support::ExpectQpdfClean;
using testing_support::HaveQpdf;
using testing_support::HaveTool;
using testing_support::PdfWriter;
using testing_support::Qpdf;
using testing_support::ReadFixture;
using testing_support::RunOnFile;
using testing_support::ToolRun;

const std::string H = build_settings::kTutorialsHost;

class StructureTest : public ::testing::Test {
 protected:
  StructureTest() {
    base::SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~StructureTest() override { base::SetLogWriter(nullptr); }
  std::vector<std::string> lines_;
};

// The URIs a reader follows in `pdf`, read back through libqpdf.
std::vector<std::string> Uris(const std::string& pdf) {
  std::vector<std::string> uris;
  const auto links = FindPdfLinks(pdf);
  EXPECT_TRUE(links) << (links ? "" : links.error().message());
  if (links) {
    for (const PdfLink& link : *links) uris.push_back(link.uri);
  }
  return uris;
}

class FixtureTest : public StructureTest {
 protected:
  void SetUp() override {
    if (H != "learn.example.com") GTEST_SKIP() << "the fixtures link to learn.example.com";
    if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  }
};

TEST_F(FixtureTest, EveryLinkAReaderFollowsCarriesTheNewId) {
  struct Fixture {
    std::string file;
    int count;         // the annotation, and the page text where it is not compressed or encrypted
    bool keeps_bytes;  // all changes travel in an incremental update
    bool text_link = true;  // the page text shows the link
  };
  const std::vector<Fixture> fixtures = {
      {"gs-uncompressed.pdf", 2, false},
      {"gs-compressed.pdf", 1, false},
      {"linearized.pdf", 2, false},
      {"linearized-aes256.pdf", 1, false},
      {"xref-stream.pdf", 2, true},
      {"object-streams.pdf", 1, true},
      {"hybrid.pdf", 2, true},
      {"rc4.pdf", 1, true},
      {"aes128.pdf", 1, true},
      {"aes256.pdf", 1, true},
      {"pdftex/hyperref.pdf", 1, true, false},
  };
  const bool poppler = HaveTool("pdfinfo") && HaveTool("pdftotext");
  for (const Fixture& f : fixtures) {
    const std::string in = ReadFixture(f.file);
    ASSERT_FALSE(in.empty()) << f.file;
    ExpectQpdfClean(in, f.file);
    const std::vector<std::string> before = Uris(in);
    ASSERT_FALSE(before.empty()) << f.file;
    const std::string encryption = Qpdf("--show-encryption", in).output;
    for (const std::string id : {"77", "1000", "5"}) {
      const std::string what = f.file + " with 99 -> " + id;
      lines_.clear();
      const auto got = ReplaceInPDF(in, {{"99", id}, {id, "4242"}}, f.file);
      ASSERT_TRUE(got) << what;
      EXPECT_EQ(got->count, f.count) << what;
      EXPECT_TRUE(lines_.empty()) << what << ": " << lines_.front();
      // A linearized file stays linearized, its encryption kept.
      if (f.file.starts_with("linearized")) {
        EXPECT_EQ(Qpdf("--check-linearization", got->content).status, 0) << what;
      }
      if (f.keeps_bytes) EXPECT_EQ(got->content.compare(0, in.size(), in), 0) << what;
      ExpectQpdfClean(got->content, what);
      EXPECT_EQ(Qpdf("--show-encryption", got->content).output, encryption) << what;
      // Each link rewritten once: the new ID is an old one too, and stays.
      const std::vector<std::string> after = Uris(got->content);
      ASSERT_EQ(after.size(), before.size()) << what;
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i], testing_support::ReplaceAll(before[i], "/intro/99", "/intro/" + id))
            << what;
      }
      if (encryption.find("not encrypted") == std::string::npos) {
        EXPECT_EQ(got->content.find("intro/" + id), std::string::npos)
            << what << ": a plain string in an encrypted file";
      }
      if (poppler) {
        EXPECT_NE(RunOnFile("pdfinfo -url", got->content).output.find("/intro/" + id + "\n"),
                  std::string::npos)
            << what;
        // The page text as a reader shows it: rewritten where it stands uncompressed.
        const std::string text = RunOnFile("pdftotext -q", got->content, "-").output;
        if (f.text_link)
          EXPECT_NE(text.find("/intro/" + std::string(f.count == 2 ? id : "99") + " for"),
                    std::string::npos)
              << what;
      }
    }
  }
}

// A classic file with one page and a link annotation whose URI is written
// as given; the page text holds a link that the raw passes rewrite in place.
std::string ClassicFile(const std::string& annotation, const std::string& more = "") {
  PdfWriter pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(
      3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] >>");
  pdf.Stream(4, "BT 72 720 Td (see https://" + H + "/tutorials/page/123 now) Tj ET");
  pdf.Object(5, "<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] " + annotation + " >>");
  if (!more.empty()) pdf.Object(6, more);
  pdf.Section();
  return pdf.Bytes();
}

std::string Hex(const std::string& text) {
  std::string hex;
  for (const unsigned char c : text) hex += fmt::format("{:02x}", c);
  return "<" + hex + ">";
}

TEST_F(StructureTest, StringsTheRawPassesCannotReadAreRewrittenByAnUpdate) {
  const std::string link = "https://" + H + "/tutorials/";
  struct Case {
    std::string name;
    std::string annotation;  // what the annotation dictionary holds
    std::string more;        // object 6, when given
    std::string want;        // the URI a reader then follows
    int count;               // with the page text's link
  };
  const std::vector<Case> cases = {
      {"hex string", "/A << /S /URI /URI " + Hex(link + "x/4711") + " >>", "", link + "x/4712", 2},
      {"escaped parentheses", "/A << /S /URI /URI (" + link + "gating_\\(advanced\\)/4711) >>", "",
       link + "gating_(advanced)/4712", 2},
      {"octal escapes", "/A << /S /URI /URI (" + link + "x\\0574711) >>", "", link + "x/4712", 2},
      {"line continuation", "/A << /S /URI /URI (" + link + "x/47\\\n11) >>", "", link + "x/4712",
       2},
      {"indirect action", "/A 6 0 R", "<< /S /URI /URI " + Hex(link + "x/4711?t=1") + " >>",
       link + "x/4712?t=1", 2},
      {"indirect string", "/A << /S /URI /URI 6 0 R >>", Hex(link + "x/4711"), link + "x/4712", 2},
      {"chain", "/A << /S /URI /URI " + Hex(link + "x/101") + " >>", "", link + "x/202", 2},
      {"trailing punctuation", "/A << /S /URI /URI " + Hex(link + "x/4711.") + " >>", "",
       link + "x/4712.", 2},
      {"not in the map", "/A << /S /URI /URI " + Hex(link + "x/999") + " >>", "", link + "x/999",
       1},
      {"reached by the raw passes", "/A << /S /URI /URI (" + link + "x/4711) >>", "",
       link + "x/4712", 2},
  };
  const idmap::IdMap ids = {{"4711", "4712"}, {"123", "124"}, {"101", "202"}, {"202", "303"}};
  for (const Case& c : cases) {
    lines_.clear();
    const std::string in = ClassicFile(c.annotation, c.more);
    const auto got = ReplaceInPDF(in, ids, "a.pdf");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->count, c.count) << c.name;
    EXPECT_EQ(Uris(got->content), std::vector<std::string>{c.want}) << c.name;
    // The page text's link is rewritten in place.
    EXPECT_NE(got->content.find("/tutorials/page/124 now"), std::string::npos) << c.name;
    EXPECT_TRUE(lines_.empty()) << c.name << ": " << lines_.front();
    if (HaveQpdf()) ExpectQpdfClean(got->content, c.name);
  }
}

// `text` as UTF-16 with a byte-order mark: the bytes, then as a hex string
// and as a literal string whose bytes other than printable ASCII are octal
// escapes (or raw, with `raw`).
std::string Utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
  for (const char c : text) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}
std::string Literal(const std::string& bytes, bool raw) {
  std::string out = "(";
  for (const unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (raw || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + ")";
}

TEST_F(StructureTest, Utf16UrisAreRewrittenInTheFormTheyWereWrittenIn) {
  const std::string link = "https://" + H + "/tutorials/x/";
  const idmap::IdMap ids = {{"4711", "47120"}, {"8711", "4711"}, {"123", "124"}};
  struct Case {
    std::string name;
    std::string old_string;  // as written in the file
    std::string new_string;  // as the rewritten file must hold it
    std::string tail;        // "" for the map's 8711 -> 4711
  };
  std::vector<Case> cases;
  for (const bool big : {true, false}) {
    const std::string order = big ? "big endian " : "little endian ";
    const std::string before = Utf16(link + "4711?t=1", big),
                      after = Utf16(link + "47120?t=1", big);
    cases.push_back({order + "hex", Hex(before), Hex(after), "?t=1"});
    cases.push_back({order + "literal", Literal(before, false), Literal(after, false), "?t=1"});
    cases.push_back({order + "raw literal", Literal(before, true), Literal(after, true), "?t=1"});
  }
  // Little endian with the shortest octal escapes for its zero bytes: "\\0"
  // wherever no octal digit follows, so a new ID's first digit must not
  // join the escape before it.
  auto shortest = [](const std::string& text) {
    std::string out = "(\\377\\376";
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      out += i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' ? "\\000" : "\\0";
    }
    return out + ")";
  };
  cases.push_back({"shortest escapes", shortest(link + "8711"),
                   testing_support::ReplaceAll(shortest(link + "4711"), "1\\0)", "1\\000)"), ""});
  for (const Case& c : cases) {
    lines_.clear();
    const std::string in = ClassicFile("/A << /S /URI /URI " + c.old_string + " >>");
    const auto got = ReplaceInPDF(in, ids, "a.pdf");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->count, 2) << c.name;
    // Rewritten in place: the string in its own form, no update appended.
    ASSERT_NE(got->content.find(c.new_string), std::string::npos) << c.name << "\n" << got->content;
    EXPECT_EQ(got->content.find("%%EOF"), got->content.rfind("%%EOF")) << c.name;
    const std::vector<std::string> uris = Uris(got->content);
    ASSERT_EQ(uris.size(), 1u) << c.name;
    EXPECT_EQ(uris[0], link + (c.tail.empty() ? "4711" : "47120?t=1")) << c.name;
    if (HaveQpdf()) ExpectQpdfClean(got->content, c.name);
  }

  // The structure pass writes a new version of an object in the same form
  // when something else in it needs one (here a hex ASCII link beside it).
  const std::string old_utf16 = Literal(Utf16(link + "4711", true), false);
  const std::string in = ClassicFile("/A << /S /URI /URI " + Hex(link + "123") +
                                     " >> /PA << /S /URI /URI " + old_utf16 + " >>");
  const auto got = ReplaceInPDF(in, ids);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->count, 3);
  EXPECT_NE(got->content.find(Literal(Utf16(link + "47120", true), false)), std::string::npos)
      << got->content;

  // A file with a cross-reference stream keeps its bytes: the update holds
  // the string in hex, as it was written.
  const ToolRun converted =
      RunOnFile("qpdf --static-id --object-streams=generate --compress-streams=n",
                ClassicFile("/A << /S /URI /URI " + Hex(Utf16(link + "4711", false)) + " >>"), "-");
  ASSERT_EQ(converted.status, 0) << converted.output;
  const auto updated = ReplaceInPDF(converted.output, ids);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->content.starts_with(converted.output));
  EXPECT_EQ(Uris(updated->content), std::vector<std::string>{link + "47120"});
  EXPECT_NE(updated->content.find(Hex(Utf16(link + "47120", false)).substr(1, 20)),
            std::string::npos);
  if (HaveQpdf()) ExpectQpdfClean(updated->content, "cross-reference stream");
}

// A classic file with a signature field whose value is a signature
// dictionary; `perms` goes into the catalog, `reference` into the signature.
std::string SignedFile(const std::string& perms, const std::string& reference) {
  PdfWriter pdf;
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> " +
                    perms + " >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R "
             "6 0 R] >>");
  pdf.Stream(4, "BT 72 720 Td (see https://" + H + "/tutorials/page/123 now) Tj ET");
  pdf.Object(
      5, "<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] /A << /S /URI /URI (https://" + H +
             "/tutorials/x/4711) >> >>");
  pdf.Object(6,
             "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R "
             "/V 7 0 R >>");
  pdf.Object(7,
             "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange "
             "[0 10 20 30] /Contents <00> " +
                 reference + " >>");
  pdf.Section();
  return pdf.Bytes();
}

// The DocMDP reference of a certification signature, with `p` (e.g.
// "/P 2") in its transform parameters.
std::string DocMdp(const std::string& p) {
  return "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
         "/TransformParams " +
         p + " /V /1.2 >> >>]";
}

const std::string kCertified = "/Perms << /DocMDP 7 0 R >>";

TEST_F(StructureTest, SignedFilesChangeOnlyByAnUpdateAndLockedOnesNotAtAll) {
  std::string damaged = SignedFile("", "");
  damaged.replace(damaged.find(" 00000 n", damaged.find("xref")) - 10, 10, "0000000003");
  struct Case {
    std::string name;
    std::string pdf;
    idmap::IdMap ids;
    std::string unread;  // why it comes back unchanged; "" when it is rewritten
  };
  const idmap::IdMap ids = {{"4711", "47120"}, {"123", "124"}};
  const std::string again =
      " allow no change to its links; it must be certified again after its "
      "links are changed";
  const std::vector<Case> cases = {
      {"signed", SignedFile("", ""), ids, ""},
      {"certified, no change allowed", SignedFile(kCertified, DocMdp("/P 1")), ids,
       "it is certified and its DocMDP permissions (/P 1)" + again},
      {"certified, form filling and signing allowed", SignedFile(kCertified, DocMdp("/P 2")), ids,
       "it is certified and its DocMDP permissions (/P 2)" + again},
      {"certified without /P", SignedFile(kCertified, DocMdp("")), ids,
       "it is certified and its DocMDP permissions (no /P)" + again},
      {"certified without a DocMDP reference", SignedFile(kCertified, ""), ids,
       "it is certified and its DocMDP permissions (no /P)" + again},
      {"certified, nothing to change", SignedFile(kCertified, DocMdp("/P 1")), {{"5", "6"}}, ""},
      {"signed, unreadable", damaged, ids,
       "it is signed and its PDF structure could not be read ("},
  };
  for (const Case& c : cases) {
    lines_.clear();
    const auto got = ReplaceInPDF(c.pdf, c.ids, "a.pdf");
    ASSERT_TRUE(got) << c.name;
    if (!c.unread.empty() || c.ids.contains("5")) {
      EXPECT_EQ(got->content, c.pdf) << c.name;
      EXPECT_EQ(got->count, 0) << c.name;
      EXPECT_TRUE(got->unread.starts_with(c.unread)) << c.name << ": " << got->unread;
      EXPECT_EQ(c.unread.empty(), got->unread.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got->count, 2) << c.name;
    EXPECT_TRUE(got->unread.empty()) << c.name << ": " << got->unread;
    // Every signed byte stays; the update carries the new IDs.
    EXPECT_TRUE(got->content.starts_with(c.pdf)) << c.name;
    EXPECT_EQ(Uris(got->content), std::vector<std::string>{"https://" + H + "/tutorials/x/47120"})
        << c.name;
    EXPECT_NE(got->content.find("/tutorials/page/124 now", c.pdf.size()), std::string::npos)
        << c.name;
    if (HaveQpdf()) ExpectQpdfClean(got->content, c.name);
  }
}

// Each "N G obj ... endobj" of `section` as (N, the object's text).
std::vector<std::pair<int, std::string>> ObjectsIn(std::string_view section) {
  std::vector<std::pair<int, std::string>> objects;
  static const RE2 header(R"re((\d+) \d+ obj\b)re");
  re2::StringPiece rest(section.data(), section.size());
  int number = 0;
  while (RE2::FindAndConsume(&rest, header, &number)) {
    const size_t end = std::string_view(rest.data(), rest.size()).find("endobj");
    objects.emplace_back(number, std::string(rest.substr(0, end)));
  }
  return objects;
}

// Annotation changes allowed (/P 3): the update after the certified bytes
// holds only the link annotation whose action changed; the page content's
// link keeps its ID, and a warning says so.
TEST_F(StructureTest, CertificationAllowingAnnotationChangesGetsAnUpdateOfItsAnnotationsOnly) {
  const std::string pdf = SignedFile(kCertified, DocMdp("/P 3"));
  const auto got = ReplaceInPDF(pdf, {{"4711", "47120"}, {"123", "124"}}, "a.pdf");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->count, 1);
  EXPECT_TRUE(got->unread.empty()) << got->unread;
  ASSERT_TRUE(got->content.starts_with(pdf));
  const std::string_view update = std::string_view(got->content).substr(pdf.size());
  const auto objects = ObjectsIn(update);
  ASSERT_EQ(objects.size(), 1u) << update;
  EXPECT_EQ(objects[0].first, 5);
  EXPECT_NE(objects[0].second.find("/Subtype /Link"), std::string::npos) << objects[0].second;
  EXPECT_NE(objects[0].second.find("/tutorials/x/47120)"), std::string::npos) << objects[0].second;
  EXPECT_NE(update.find("startxref"), std::string_view::npos);
  EXPECT_EQ(got->content.find("/tutorials/page/124"), std::string::npos);
  EXPECT_EQ(Uris(got->content), std::vector<std::string>{"https://" + H + "/tutorials/x/47120"});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("(/P 3), which allow changes to annotations only: 1 lesson ID(s)"),
            std::string::npos)
      << lines_[0];
  if (HaveQpdf()) ExpectQpdfClean(got->content, "certified /P 3");
}

TEST_F(StructureTest, ClassicFileWhoseLinksTheRawPassesReachGetsNoUpdate) {
  const std::string in = ClassicFile("/A << /S /URI /URI (https://" + H + "/tutorials/x/4711) >>");
  const auto got = ReplaceInPDF(in, {{"4711", "4712"}, {"123", "124"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, testing_support::ReplaceAll(
                              testing_support::ReplaceAll(in, "4711", "4712"), "/123 ", "/124 "));
}

TEST_F(StructureTest, UnreadableStructureIsRewrittenAsBeforeWithAWarning) {
  if (H != "learn.example.com") GTEST_SKIP() << "the fixtures link to learn.example.com";
  struct Case {
    std::string name;
    std::string pdf;
    std::string reason;  // in the warning
    int count;           // what the raw passes reach
  };
  std::string bad_offset = ReadFixture("gs-uncompressed.pdf");
  const size_t entry = bad_offset.find("0000000618 00000 n");  // object 7, the annotation
  ASSERT_NE(entry, std::string::npos);
  bad_offset.replace(entry, 10, "0000000600");
  std::string bad_stream = ReadFixture("object-streams.pdf");
  const size_t data = bad_stream.find("stream\n") + 7;  // object 1: the object stream
  bad_stream[data + 20] = static_cast<char>(bad_stream[data + 20] ^ 0x55);
  const std::vector<Case> cases = {
      {"damaged table", bad_offset, "object 7 0", 2},
      {"damaged object stream", bad_stream, "object 1 0", 0},
      {"user password",
       RunOnFile("qpdf --static-id --object-streams=generate --encrypt user owner 256 --",
                 ReadFixture("gs-uncompressed.pdf"), "-")
           .output,
       "", 0},
  };
  for (const Case& c : cases) {
    lines_.clear();
    const auto got = ReplaceInPDF(c.pdf, {{"99", "77"}}, "course/x.pdf");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->count, c.count) << c.name;
    ASSERT_EQ(lines_.size(), 1u) << c.name;
    EXPECT_NE(lines_[0].find("level=warning"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find("course/x.pdf: PDF structure could not be read ("), std::string::npos)
        << lines_[0];
    EXPECT_NE(lines_[0].find(c.reason), std::string::npos) << lines_[0];
  }
}

TEST_F(StructureTest, WarningsThatLeaveTheStructureReadableAreLoggedNotFailed) {
  const std::string action = "<< /S /URI /URI " + Hex("https://" + H + "/tutorials/x/4711") + " >>";
  struct Case {
    std::string name;
    std::string more;  // object 6, damaged; read because its text shows "/URI"
    std::string annotation = "/A 6 0 R";
  };
  const std::vector<Case> cases = {
      {"stream /Length too short", "<< /Length 3 >>\nstream\nsee /URI keys\nendstream",
       "/A " + action},
      {"stream /Length missing", "<< >>\nstream\nsee /URI keys\nendstream", "/A " + action},
      {"endobj missing", action + "\n"},
  };
  for (const Case& c : cases) {
    lines_.clear();
    std::string in = ClassicFile(c.annotation, c.more);
    if (c.name == "endobj missing") {
      const size_t at = in.find(">>\n\nendobj", in.find("6 0 obj"));
      ASSERT_NE(at, std::string::npos);
      in.replace(at + 4, 6, "      ");  // same length: the offsets stay right
    }
    const auto got = ReplaceInPDF(in, {{"4711", "4712"}, {"123", "124"}}, "a.pdf");
    ASSERT_TRUE(got) << c.name;
    // The hex string only the structure reaches is rewritten.
    EXPECT_EQ(got->count, 2) << c.name;
    EXPECT_TRUE(got->unread.empty()) << c.name << ": " << got->unread;
    ASSERT_EQ(lines_.size(), 1u) << c.name;
    EXPECT_NE(lines_[0].find("a.pdf: PDF structure read past "), std::string::npos) << lines_[0];
    const auto links = FindPdfLinks(got->content);
    ASSERT_TRUE(links) << c.name << ": " << links.error().message();
    ASSERT_EQ(links->size(), 1u) << c.name;
    EXPECT_EQ(links->front().uri, "https://" + H + "/tutorials/x/4712") << c.name;
  }
}

TEST_F(StructureTest, FindPdfLinksNamesTheObjectAndTheDecodedUri) {
  const std::string link = "https://" + H + "/tutorials/x/7";
  const auto links = FindPdfLinks(ClassicFile("/A 6 0 R", "<< /S /URI /URI " + Hex(link) + " >>"));
  ASSERT_TRUE(links) << links.error().message();
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].object, 6);
  EXPECT_EQ((*links)[0].generation, 0);
  EXPECT_EQ((*links)[0].uri, link);

  const auto none = FindPdfLinks("%PDF-1.4\nnot really\n%%EOF\n");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().message().empty());
}

std::string Deflate(const std::string& data) {
  std::string packed;
  Pl_String sink("packed", nullptr, packed);
  Pl_Flate::setCompressionLevel(1);  // padding packs as well, at a fraction of the time
  Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  deflate.finish();
  Pl_Flate::setCompressionLevel(-1);
  return packed;
}

// A file whose link annotation (object 3) lives in a compressed object
// stream padded with `padding` spaces after it, plus `filler` bytes that
// do not compress (a stream no object names). Its cross-reference stream is
// compressed when `xref_padding` zero bytes follow its entries.
std::string ObjectStreamFile(const std::string& uri, size_t padding, size_t filler,
                             size_t xref_padding = 0) {
  const std::string packed =
      Deflate("3 0 << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (" + uri +
              ") >> >>" + std::string(padding, ' '));

  std::string out = "%PDF-1.5\n";
  std::map<int, size_t> at;
  const auto object = [&](int number, const std::string& body) {
    at[number] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  };
  const auto stream = [&](int number, const std::string& dict, const std::string& data) {
    object(number,
           fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data));
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  stream(4, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", packed);
  std::string noise(filler, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  stream(6, "", noise);
  // Entries of 1 + 4 + 2 bytes: type, offset or stream number, generation or index.
  const size_t xref = out.size();
  std::string entries;
  const auto entry = [&](int type, uint32_t field, uint16_t index) {
    entries += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) entries += static_cast<char>(field >> shift);
    entries += static_cast<char>(index >> 8);
    entries += static_cast<char>(index);
  };
  entry(0, 0, 0xffff);
  entry(1, at[1], 0);
  entry(1, at[2], 0);
  entry(2, 4, 0);
  entry(1, at[4], 0);
  entry(1, xref, 0);
  entry(1, at[6], 0);
  if (xref_padding == 0) {
    stream(5, "/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", entries);
  } else {
    stream(5, "/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode",
           Deflate(entries + std::string(xref_padding, '\0')));
  }
  out += fmt::format("startxref\n{}\n%%EOF\n", xref);
  return out;
}

TEST_F(StructureTest, StreamsThatDecodeFarBeyondTheFileAreRefused) {
  const std::string uri = "https://" + H + "/tutorials/x/99";
  struct Case {
    std::string name;
    size_t padding;  // decoded bytes
    size_t filler;   // stored bytes that raise the limit
    bool refused;
    size_t xref_padding = 0;
  };
  const std::vector<Case> cases = {
      {"a plain object stream", 1000, 0, false},
      {"40 MiB from a file of 40 KiB", size_t{40} << 20, 0, true},
      {"40 MiB from a file of 1 MiB", size_t{40} << 20, size_t{1} << 20, false},
      // qpdf would decode it whole while opening the file.
      {"a cross-reference stream of 40 MiB", 1000, 0, true, size_t{40} << 20},
  };
  for (const Case& c : cases) {
    const std::string pdf = ObjectStreamFile(uri, c.padding, c.filler, c.xref_padding);
    ASSERT_LT(pdf.size(), c.filler + (size_t{1} << 20)) << c.name;
    const auto links = FindPdfLinks(pdf);
    const auto rewritten = ReplaceInPDF(pdf, {{"99", "77"}}, "course/x.pdf");
    if (!c.refused) {
      ASSERT_TRUE(links) << c.name << ": " << links.error().message();
      ASSERT_EQ(links->size(), 1u) << c.name;
      EXPECT_EQ((*links)[0].object, 3) << c.name;
      ASSERT_TRUE(rewritten) << c.name << ": " << rewritten.error().message();
      EXPECT_EQ(rewritten->count, 1) << c.name;
      EXPECT_EQ(Uris(rewritten->content),
                std::vector<std::string>{"https://" + H + "/tutorials/x/77"})
          << c.name;
      continue;
    }
    const std::string expected =
        fmt::format("{}{} bytes", kDecodeLimitMessage, DecodeLimit(pdf.size()));
    ASSERT_FALSE(links) << c.name;
    EXPECT_EQ(links.error().message(), expected) << c.name;
    ASSERT_FALSE(rewritten) << c.name;
    EXPECT_EQ(rewritten.error().message(), "reading its PDF structure: " + expected) << c.name;
  }
}

}  // namespace
}  // namespace replacer
