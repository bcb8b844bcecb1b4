/*
 * Tests ReplaceInContainer and ContainerEntryText on archives built in memory by MakeZip. Each
 * rewritten archive is read back through libzip with consistency checks on, via Entries, and its
 * raw bytes are compared with the input's where they must not move. The cases cover office,
 * OpenDocument and H5P layouts, links into a folder, very long split field instructions, archives
 * left unchanged with a reason, and damaged or oversized archives that must fail with a message
 * naming the fault.
 */
#include "replacer/container.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "build_settings.h"
#include "replacer/folder_links.h"
#include "replacer/zip_test_support.h"

namespace replacer {
namespace {

using testing::MakeZip;
using testing::ZipEntry;

// Every link under test is this prefix followed by an ID, so a map key shows up as its trailing
// digits.
const std::string L = std::string("https://") + build_settings::kTutorialsHost + "/tutorials/x/";
// 456 maps on to 999, but outputs expect 456, so an ID already replaced is never replaced again; 7
// to 70000 makes an entry grow, so every entry after it must move.
const idmap::IdMap kIds = {{"123", "456"}, {"7", "70000"}, {"456", "999"}};

// Every entry of `archive` as libzip reads it, consistency checks on.
std::map<std::string, std::string> Entries(const std::string& archive) {
  // Returns name to content for every entry; a later entry with the same name replaces an earlier
  // one in the map.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(zip, nullptr) << zip_error_strerror(&error);
  std::map<std::string, std::string> entries;
  // On a failed open the caller still owns the buffer source and must free it; once opened,
  // zip_discard releases it with the archive.
  if (zip == nullptr) {
    zip_source_free(source);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    EXPECT_NE(file, nullptr);
    std::string content;
    char piece[4096];
    zip_int64_t got;
    while ((got = zip_fread(file, piece, sizeof piece)) > 0) content.append(piece, got);
    // zip_fread returns 0 at a clean end and a negative value on a read error, such as a CRC
    // mismatch, so anything but 0 fails the test.
    EXPECT_EQ(got, 0) << "entry " << zip_get_name(zip, i, 0) << " reads back whole";
    zip_fclose(file);
    entries[zip_get_name(zip, i, 0)] = content;
  }
  zip_discard(zip);
  return entries;
}

// A word processing file as writers lay it out: a stored mimetype first,
// links in relationships, a field instruction split over runs, a simple
// field, and entries whose bytes must not move.
std::vector<ZipEntry> Document() {
  // The rels and document entries use data descriptors, one without its signature. One entry also
  // carries an extra field and an entry comment, so those layouts must survive a rewrite.
  return {
      {.name = "mimetype", .content = "application/epub+zip", .deflate = false},
      {.name = "word/_rels/document.xml.rels",
       .content = "<Relationships><Relationship Id=\"rId5\" Target=\"" + L +
                  "123\" TargetMode=\"External\"/></Relationships>",
       .descriptor = true},
      {.name = "word/document.xml",
       .content = "<w:body><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                  "xml:space=\"preserve\"> HYPERLINK \"" +
                  L.substr(0, 20) + "</w:instrText></w:r><w:r><w:instrText>" + L.substr(20) +
                  "1</w:instrText></w:r><w:r><w:instrText>23\" </w:instrText></w:r><w:r>"
                  "<w:fldChar w:fldCharType=\"separate\"/></w:r><w:fldSimple w:instr=\" "
                  "HYPERLINK &quot;" +
                  L + "7&quot; \"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:body>",
       .descriptor = true,
       .descriptor_signature = false,
       .extra = std::string("\x0a\x00\x04\x00"
                            "abcd",
                            8),
       .comment = "entry comment"},
      {.name = "xl/worksheets/sheet1.xml",
       .content = "<c><f>HYPERLINK(&quot;" + L + "123&quot;,&quot;go&quot;)</f></c><c><f>" +
                  "HYPERLINK(\"" + L + "7\")</f></c>"},
      {.name = "content.xml",
       .content = "<table:table-cell table:formula=\"of:=HYPERLINK(&quot;" + L +
                  "123&quot;)\"/><text:a xlink:href=\"" + L + "7\">x</text:a>"},
      {.name = "word/media/image1.png", .content = std::string(5000, 'P') + L + "123"},
      {.name = "docProps/app.xml", .content = "<Properties>no links</Properties>"},
  };
}

TEST(ReplaceInContainerTest, RewritesLinksWhereTheyStandAndKeepsEveryOtherByte) {
  const std::vector<ZipEntry> entries = Document();
  const std::string in = MakeZip(entries, "archive comment");
  auto got = ReplaceInContainer(in, kIds);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Seven rewrites: one in the rels, the split and the simple field in document.xml, and two each
  // in sheet1.xml and content.xml. The media entry's 123 is never counted.
  EXPECT_EQ(got->count, 7);
  EXPECT_EQ(got->unread, "");

  std::map<std::string, std::string> out = Entries(got->content);
  ASSERT_EQ(out.size(), entries.size());
  EXPECT_NE(out["word/_rels/document.xml.rels"].find(L + "456\" TargetMode"), std::string::npos);
  const std::string& document = out["word/document.xml"];
  // The ID split as "1" and "23" over two runs becomes 456 in the run where it began, and the run
  // that held "23" keeps only the closing quote.
  EXPECT_NE(document.find("</w:instrText></w:r><w:r><w:instrText>" + L.substr(20) +
                          "456</w:instrText></w:r><w:r><w:instrText>\" </w:instrText>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find(L + "70000&quot;"), std::string::npos) << document;
  EXPECT_EQ(out["xl/worksheets/sheet1.xml"],
            "<c><f>HYPERLINK(&quot;" + L + "456&quot;,&quot;go&quot;)</f></c><c><f>HYPERLINK(\"" +
                L + "70000\")</f></c>");
  EXPECT_EQ(out["content.xml"], "<table:table-cell table:formula=\"of:=HYPERLINK(&quot;" + L +
                                    "456&quot;)\"/><text:a xlink:href=\"" + L +
                                    "70000\">x</text:a>");
  // Media are never read; entries without a link keep their content.
  EXPECT_EQ(out["word/media/image1.png"], entries[5].content);
  EXPECT_EQ(out["docProps/app.xml"], entries[6].content);

  // The mimetype entry keeps its offset, header and data; untouched entries
  // keep their bytes; the archive comment stays at the end.
  const std::string mimetype_head = in.substr(0, 30 + 8 + 20);
  // The first 58 bytes hold the 30-byte local header, the 8-byte name "mimetype" and its 20 stored
  // bytes, and they must be identical in the output.
  EXPECT_EQ(got->content.substr(0, mimetype_head.size()), mimetype_head);
  EXPECT_EQ(got->content.substr(30, 28), "mimetypeapplication/epub+zip");
  // Earlier entries changed size, so the media header sits at another offset. The bytes from it to
  // the central directory, covering media and app.xml, must still match.
  const size_t media = in.rfind("PK\3\4", in.find("word/media/image1.png"));
  const size_t media_out = got->content.rfind("PK\3\4", got->content.find("word/media/image1.png"));
  EXPECT_EQ(got->content.substr(media_out, got->content.find("PK\1\2") - media_out),
            in.substr(media, in.find("PK\1\2") - media));
  EXPECT_TRUE(got->content.ends_with("archive comment"));
  // The entry comment lives in the central record, which is rewritten with new offsets yet keeps
  // it.
  EXPECT_NE(got->content.find("entry comment"), std::string::npos);

  // The output reads back through the rewriter, which finds each new ID
  // where the first pass put it.
  auto again = ReplaceInContainer(got->content, {{"70000", "1"}});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Three 70000s stand after the first pass: the simple field, one in the sheet and one in
  // content.xml. The 70000 in the sheet's first formula was 7 only after the 123 became 456.
  EXPECT_EQ(again->count, 3);
}

// An H5P package as H5P exports it: its JSON, HTML, CSS and JS entries are
// read as text (HTML held in JSON with escaped slashes, in a script string),
// and its media entries are carried over as they stand without being
// inflated, so even one whose compressed data is damaged passes through.
TEST(ReplaceInContainerTest, H5pPackageRewritesItsTextEntriesAndLeavesMediaUnread) {
  // Inside JSON strings the slashes are escaped as "\/", so this form must be recognised as the
  // same link.
  const std::string E =
      std::string("https:\\/\\/") + build_settings::kTutorialsHost + "\\/tutorials\\/x\\/";
  std::vector<ZipEntry> entries = {
      {.name = "h5p.json",
       .content = "{\"title\":\"Casting\",\"mainLibrary\":\"H5P.Column\",\"language\":\"en\"}"},
      {.name = "content/content.json",
       .content = "{\"content\":[{\"content\":{\"params\":{\"text\":\"<p><a href=\\\"" + E +
                  "123\\\">go<\\/a><\\/p>\"}}}]}"},
      {.name = "content/images/image-1a2b.jpg", .content = std::string(3000, 'J') + L + "123"},
      {.name = "H5P.Column-1.16/scripts/column.js",
       .content = "var s = \"<a href=\\\"" + L + "7\\\">\";"},
      {.name = "H5P.Column-1.16/styles/column.css", .content = ".a{background:url(" + L + "7)}"},
      {.name = "H5P.Column-1.16/library.json", .content = "{\"machineName\":\"H5P.Column\"}"},
  };
  const std::string in = MakeZip(entries);
  // The media entry's compressed data damaged: reading it would fail.
  std::string damaged = in;
  // 29 is the length of the media entry's name, so this offset points just past the name in its
  // local header. Bytes 5 and 6 after it are flipped.
  const size_t media = in.find("content/images/image-1a2b.jpg") + 29;
  damaged[media + 5] ^= 0x55;
  damaged[media + 6] ^= 0x55;
  for (const std::string& archive : {in, damaged}) {
    auto got = ReplaceInContainer(archive, kIds);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Three rewrites, in content.json, column.js and column.css; the damaged media entry neither
    // fails the package nor is counted.
    EXPECT_EQ(got->count, 3);
    const size_t media_out = got->content.find("content/images/image-1a2b.jpg") + 29;
    // The span is measured in the input, up to the next local header, and compared at the shifted
    // offset in the output.
    const size_t media_end = archive.find("PK\3\4", media);
    EXPECT_EQ(got->content.substr(media_out, media_end - media),
              archive.substr(media, media_end - media));
    // libzip would fail on the damaged media, so only the intact archive is read back entry by
    // entry.
    if (archive != in) continue;
    std::map<std::string, std::string> out = Entries(got->content);
    EXPECT_EQ(out["content/content.json"],
              "{\"content\":[{\"content\":{\"params\":{\"text\":\"<p><a href=\\\"" + E +
                  "456\\\">go<\\/a><\\/p>\"}}}]}");
    EXPECT_EQ(out["H5P.Column-1.16/scripts/column.js"],
              "var s = \"<a href=\\\"" + L + "70000\\\">\";");
    EXPECT_EQ(out["H5P.Column-1.16/styles/column.css"], ".a{background:url(" + L + "70000)}");
    EXPECT_EQ(out["content/images/image-1a2b.jpg"], entries[2].content);
  }
  // The same damage in another container's media fails it.
  std::vector<ZipEntry> document = entries;
  // With h5p.json renamed, the same entries are not treated as an H5P package, so the media are
  // expanded and the damage fails the archive.
  document[0].name = "docProps/app.xml";
  std::string docx = MakeZip(document);
  const size_t docx_media = docx.find("content/images/image-1a2b.jpg") + 29;
  docx[docx_media + 5] ^= 0x55;
  docx[docx_media + 6] ^= 0x55;
  EXPECT_FALSE(ReplaceInContainer(docx, kIds).has_value());
}

// Links into a folder in a container's text entries: counted, or given the
// replacement; an entry without such a link keeps its bytes.
TEST(ReplaceInContainerTest, LinksIntoTheSourceFolder) {
  const std::string rels =
      "<Relationship Target=\"https://lessons.example.com/25X_01/p2.html\" "
      "TargetMode=\"External\"/>";
  const std::vector<ZipEntry> entries = {{.name = "word/_rels/document.xml.rels", .content = rels},
                                         {.name = "word/document.xml", .content = "<w:document/>"}};
  const std::string in = MakeZip(entries);
  const FolderLinkRule find{"lessons.example.com", "25X_01", ""};
  const FolderLinkRule rewrite{"lessons.example.com", "25X_01", "26X_01"};

  // An empty replacement only counts the folder link and leaves the archive byte for byte. The key
  // names the archive's own place, against which relative links are resolved.
  auto counted = ReplaceInContainer(in, kIds, {}, {&find, "26X_01/handout.docx"});
  ASSERT_TRUE(counted.has_value()) << counted.error().message();
  EXPECT_EQ(counted->content, in);
  EXPECT_EQ(counted->folder_links, 1);

  auto got = ReplaceInContainer(in, kIds, {}, {&rewrite, "26X_01/handout.docx"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The rewritten folder link is counted as a rewrite, and no link into the old folder remains to
  // report.
  EXPECT_EQ(got->count, 1);
  EXPECT_EQ(got->folder_links, 0);
  std::map<std::string, std::string> out = Entries(got->content);
  EXPECT_EQ(out["word/_rels/document.xml.rels"],
            "<Relationship Target=\"https://lessons.example.com/26X_01/p2.html\" "
            "TargetMode=\"External\"/>");
  EXPECT_EQ(out["word/document.xml"], "<w:document/>");
}

// One field instruction of many runs (megabytes of them), each link's ID
// split over two runs and written among entities: every ID is rewritten in
// the run where it began, its other digits removed, nothing else moved.
TEST(ReplaceInContainerTest, RewritesEveryLinkOfALongInstructionSplitOverRuns) {
  // 20000 links make the instruction pass 1 MiB, which the assertion below checks, so the rewrite
  // must stay linear on one huge entry.
  constexpr int kLinks = 20000;
  const std::string run = "</w:instrText></w:r><w:r><w:instrText>";
  std::string in = "<w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK ";
  std::string want = in;
  for (int i = 0; i < kLinks; ++i) {
    in += "&quot;" + L + "12" + run + "3&quot; &amp;";
    want += "&quot;" + L + "456" + run + "&quot; &amp;";
  }
  in += "</w:instrText><w:fldChar w:fldCharType=\"end\"/>";
  want += "</w:instrText><w:fldChar w:fldCharType=\"end\"/>";
  ASSERT_GT(in.size(), size_t{1} << 20);

  auto got = ReplaceInContainer(MakeZip({{.name = "word/document.xml", .content = in}}), kIds);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->count, kLinks);
  EXPECT_EQ(Entries(got->content)["word/document.xml"], want);
  // Read as one text, the instruction's links stand whole.
  const std::string text = ContainerEntryText("word/document.xml", in);
  // Joined and decoded, &quot; becomes a quote and &amp; an ampersand, so each 123 reads whole.
  EXPECT_NE(text.find("HYPERLINK \"" + L + "123\" &\"" + L + "123\" &"), std::string::npos);
}

TEST(ContainerEntryTextTest, ReadsInstructionsAndFormulasAsTheRewriterDoes) {
  // The split instruction is joined into its first run and the closing &quot; decoded, while text
  // after the field stays as it was.
  EXPECT_EQ(ContainerEntryText("word/document.xml",
                               "<w:r><w:instrText>HYPERLINK \"" + L.substr(0, 10) +
                                   "</w:instrText></w:r><w:r><w:instrText>" + L.substr(10) +
                                   "12&quot;</w:instrText></w:r> after"),
            "<w:r><w:instrText>HYPERLINK \"" + L + "12\"</w:instrText></w:r> after");
  EXPECT_EQ(
      ContainerEntryText("xl/worksheets/sheet1.xml", "<f>HYPERLINK(&quot;" + L + "1&quot;)</f>"),
      "<f>HYPERLINK(\"" + L + "1\")</f>");
  // Text outside instructions and formulas, and media, stay as they are.
  EXPECT_EQ(ContainerEntryText("content.xml", "<p>&quot;" + L + "1&quot;</p>"),
            "<p>&quot;" + L + "1&quot;</p>");
  // A name that is not a text entry comes back as it stands, entities and all.
  EXPECT_EQ(ContainerEntryText("a.png", "<f>&quot;</f>"), "<f>&quot;</f>");
}

TEST(ReplaceInContainerTest, ArchiveWithoutMappedLinksComesBackAsItWas) {
  const std::string in = MakeZip(
      {{.name = "content.xml", .content = L + "55"}, {.name = "a.png", .content = L + "123"}});
  auto got = ReplaceInContainer(in, kIds);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->count, 0);
  EXPECT_EQ(got->content, in);
}

TEST(ReplaceInContainerTest, SignedAndEncryptedContainersAreLeftUnchanged) {
  const ZipEntry linked{.name = "content.xml", .content = L + "123"};
  // Each case holds a mapped link, yet all must return the input unchanged with a reason in
  // unread. Flag bit 0 marks an entry as encrypted, and the last case is not a ZIP archive at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"office signature", MakeZip({linked, {.name = "_xmlsignatures/sig1.xml", .content = "s"}})},
      {"odf signature",
       MakeZip({linked, {.name = "META-INF/documentsignatures.xml", .content = "s"}})},
      {"epub encryption", MakeZip({linked, {.name = "META-INF/encryption.xml", .content = "e"}})},
      {"odf encryption",
       MakeZip(
           {linked, {.name = "META-INF/manifest.xml", .content = "<manifest:encryption-data/>"}})},
      {"encrypted entry", MakeZip({{.name = "content.xml", .content = L + "123", .flags = 1}})},
      {"encrypted office file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + L + "123"},
  };
  for (const auto& [name, in] : cases) {
    auto got = ReplaceInContainer(in, kIds);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message();
    EXPECT_EQ(got->content, in) << name;
    EXPECT_EQ(got->count, 0) << name;
    EXPECT_NE(got->unread, "") << name;
  }
}

TEST(ReplaceInContainerTest, DamagedOrHostileArchivesFail) {
  const std::string good = MakeZip({{.name = "a.xml", .content = L + "123"},
                                    {.name = "b.xml", .content = std::string(1000, 'b')}});
  // The search starts at 4 to skip the first local header's signature.
  const size_t second = good.find("PK\3\4", 4);
  const size_t directory = good.find("PK\1\2");
  // Two records of one name, the second pointing at the first's entry.
  std::string overlap =
      MakeZip({{.name = "a.xml", .content = L + "123"}, {.name = "a.xml", .content = L + "123"}});
  const size_t last_record = overlap.rfind("PK\1\2");
  // Bytes 42 to 45 of a central record hold its local header's offset, so zeroing them points the
  // second a.xml at the first entry.
  for (int i = 0; i < 4; ++i) overlap[last_record + 42 + i] = 0;
  std::string short_size = good;  // a declares fewer bytes than it expands to
  // Offset 22 of the local header and offset 24 of the central record hold the uncompressed size,
  // here set to 3 in both so the two still agree.
  short_size[14 + 8] = 3;
  short_size[directory + 16 + 8] = 3;
  std::string bad_crc = good;
  // The CRC of b.xml is flipped in its local header (offset 14) and its central record (offset 16)
  // alike, so only expanding the data reveals it.
  bad_crc[second + 14] ^= 1;
  bad_crc[good.rfind("PK\1\2") + 16] ^= 1;
  std::string damaged = good;
  // The flipped byte lies 3 bytes into b.xml's data, past its 30-byte header and 5-byte name; the
  // message must name the entry.
  damaged[second + 30 + 5 + 3] ^= 0x55;
  // Cutting the last 30 bytes removes the end-of-central-directory record, so the input is no
  // longer recognised as an archive.
  std::string truncated = good.substr(0, good.size() - 30);
  std::string wrong_local = good;
  // Offset 30 is the first byte of the first entry's name in its local header, so the local name
  // no longer matches the central one.
  wrong_local[30] = 'z';

  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"overlapping entries", overlap, "overlap"},
      {"lying size", short_size, "declares"},
      {"CRC", bad_crc, "CRC"},
      {"damaged data", damaged, "b.xml"},
      {"truncated", truncated, "not a ZIP archive"},
      {"local header", wrong_local, "disagrees"},
      {"not an archive", "hello", "not a ZIP archive"},
  };
  for (const auto& [name, in, message] : cases) {
    auto got = ReplaceInContainer(in, kIds);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_NE(got.error().message().find(message), std::string::npos)
        << name << ": " << got.error().message();
  }

  // A bomb: a few kilobytes that declare and expand to far more than allowed.
  const std::string bomb = MakeZip({{.name = "a.xml", .content = std::string(1 << 20, 'a')},
                                    {.name = "b.bin", .content = std::string(1 << 20, 'b')}});
  // The two entries declare 2 MiB together, past the 1 MiB limit, which fails before anything is
  // expanded whole.
  auto got = ReplaceInContainer(bomb, kIds, {.max_expanded_size = 1 << 20});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("expand to more than"), std::string::npos);
  // The good archive has two entries, one more than allowed.
  got = ReplaceInContainer(good, kIds, {.max_entries = 1});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("entries"), std::string::npos);

  // An empty ID map fails whatever the archive holds.
  EXPECT_FALSE(ReplaceInContainer(good, {}).has_value());
}

}  // namespace
}  // namespace replacer
