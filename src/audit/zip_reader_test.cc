/*
 * Builds ZIP archives in memory with libzip's writing API and reads them back through
 * ForEachZipTextEntry, checking which entries come out, what each failure says and how many
 * entries were delivered before it. ContainerKind is checked on keys in upper and lower case.
 */
#include "audit/zip_reader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

namespace audit {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive made in memory; `store` keeps entries uncompressed.
std::string MakeZip(const Entries& entries, bool store = false) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer source; zip_source_keep adds a reference so that it survives
  // zip_close and the written bytes can be read back.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    // zip_source_buffer borrows the content, and `entries` stays alive past zip_close, where the
    // data is read.
    zip_source_t* data = zip_source_buffer(zip, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // Stored entries keep their bytes verbatim in the archive, which the corrupt-entry case relies
    // on to find and alter them.
    if (store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // zip_close writes the whole archive into `buffer`.
  zip_close(zip);
  std::string out;
  zip_source_open(buffer);
  // Seeks to the end to learn the archive's size, then back to read it out.
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

Entries Read(const std::string& archive, const ZipLimits& limits, std::string* error) {
  Entries got;
  base::Status status =
      ForEachZipTextEntry(archive, limits, [&](std::string_view name, std::string_view content) {
        got.emplace_back(std::string(name), std::string(content));
        return true;
      });
  *error = status ? "" : status.error().message();
  return got;
}

TEST(ZipReaderTest, HandsOverTextEntriesOnly) {
  const std::string rels =
      R"(<Relationship Target="https://example.com/x" TargetMode="External"/>)";
  // Only the XML, relationships and XHTML entries should come out: the PNG, the nested ZIP and the
  // directory entry are skipped, and the upper-case XHTML extension still counts.
  const std::string archive = MakeZip({
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml", "<w:document/>"},
      {"word/_rels/document.xml.rels", rels},
      {"word/media/image1.png", std::string("\x89PNG\r\n", 6) + std::string(1000, 'x')},
      {"attachments/inner.zip", MakeZip({{"a.xml", std::string(100000, '<')}})},
      {"OEBPS/chapter1.XHTML", "<html/>"},
      {"word/", ""},
  });
  std::string error;
  // 1 << 20 is 1048576 bytes, the figure the failure messages below print.
  const Entries got = Read(archive, {.max_total_size = 1 << 20}, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(got, (Entries{{"[Content_Types].xml", "<Types/>"},
                          {"word/document.xml", "<w:document/>"},
                          {"word/_rels/document.xml.rels", rels},
                          {"OEBPS/chapter1.XHTML", "<html/>"}}));
}

// Every failure names its cause, and no limit is passed on the way to it.
TEST(ZipReaderTest, BombsAndBrokenArchivesFailClearly) {
  Entries many;
  for (int i = 0; i < 50; ++i) many.emplace_back("e" + std::to_string(i) + ".xml", "x");
  std::string corrupt = MakeZip({{"a.xml", std::string(200, 'a')}}, /*store=*/true);
  // The entry is stored, so its 200 'a's appear verbatim; changing the middle one leaves the
  // archive readable but fails the CRC check while the entry is read, before any callback.
  corrupt[corrupt.find(std::string(200, 'a')) + 100] = 'b';  // the CRC no longer holds

  const struct {
    std::string name;
    std::string archive;
    std::string error_starts;
    size_t entries_before;
  } cases[] = {
      {"expands past the limit", MakeZip({{"a.xml", std::string(4 << 20, '\0')}}),
       "the archive's entries expand to more than 1048576 bytes", 0},
      {"the total passes the limit",
       MakeZip({{"a.xml", std::string(600000, 'a')}, {"b.xml", std::string(600000, 'b')}}),
       "the archive's entries expand to more than 1048576 bytes", 1},
      {"too many entries", MakeZip(many), "the archive has 50 entries, more than the 20 read", 0},
      {"not an archive", "PK\x03\x04 not really", "reading the archive: ", 0},
      {"zero bytes are an archive without entries", "", "", 0},
      {"cut short", MakeZip({{"a.xml", "hello"}}).substr(0, 30), "reading the archive: ", 0},
      {"corrupt entry", corrupt, "reading entry a.xml: ", 0},
  };
  for (const auto& c : cases) {
    std::string error;
    // With 1048576 bytes allowed, two 600000-byte entries total 1200000, so the first is handed
    // over and the second fails; 4 MiB of zeros compresses small but fails as it expands; 50
    // entries exceed max_entries 20 before anything is read.
    const Entries got = Read(c.archive, {.max_entries = 20, .max_total_size = 1 << 20}, &error);
    EXPECT_TRUE(error.starts_with(c.error_starts)) << c.name << ": " << error;
    EXPECT_EQ(got.size(), c.entries_before) << c.name;
  }
}

TEST(ZipReaderTest, ContainerKinds) {
  // The kind is the lower-cased extension; a key without a dot, or a plain .zip, has none.
  EXPECT_EQ(ContainerKind("26X_01/handout.DOCX"), "docx");
  EXPECT_EQ(ContainerKind("26X_01/book.epub"), "epub");
  EXPECT_EQ(ContainerKind("26X_01/sheet.ods"), "ods");
  EXPECT_EQ(ContainerKind("26X_01/quiz.H5P"), "h5p");
  EXPECT_EQ(ContainerKind("26X_01/archive.zip"), std::nullopt);
  EXPECT_EQ(ContainerKind("26X_01/docx"), std::nullopt);
}

}  // namespace
}  // namespace audit
