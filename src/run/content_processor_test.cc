#include "run/content_processor.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.h"

namespace run {
namespace {

TEST(ContentProcessorTest, RoutesPdfsToPdfRewritingContainersToZipRewritingAndTheRestToText) {
  const idmap::IdMap ids = {{"123", "456"}};
  // One link to rewrite, and an end marker too far from the end for a PDF:
  // only PDF rewriting refuses the result.
  const std::string link = fmt::format("https://{}/tutorials/x/", build_settings::kTutorialsHost);
  const std::string content = "%PDF-1.4\n(" + link + "123)\n%%EOF\n" + std::string(2000, '%');
  const std::string rewritten = "%PDF-1.4\n(" + link + "456)\n%%EOF\n" + std::string(2000, '%');

  const s3ops::ContentProcessor process = NewContentProcessor(ids);
  for (const char* key : {"c/guide.pdf", "c/NOTES.PDF"}) {
    auto result = process(key, content);
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().message(), "modified PDF failed validation, skipping");
  }
  // Containers are read as ZIP archives, which this is not; other kinds
  // the option adds are text.
  for (const char* key : {"c/handout.docx", "c/BOOK.EPUB", "c/sheet.ods"}) {
    auto result = process(key, content);
    ASSERT_FALSE(result) << key;
    EXPECT_NE(result.error().message().find("not a ZIP archive"), std::string::npos) << key;
  }
  for (const char* key :
       {"c/index.html", "c/guide.pdf.xml", "c/pdf.js", "c/content.json", "c/notes.md", "c/docx"}) {
    auto result = process(key, content);
    ASSERT_TRUE(result) << key << ": " << result.error().message();
    EXPECT_EQ(result->Content, rewritten) << key;
    EXPECT_EQ(result->Replacements, 1) << key;
  }
}

// Relative links resolve against the key the object gets in the destination
// folder: from 26X_01/sub/, "../../25X_01/" leads into last year's folder.
TEST(ContentProcessorTest, LinksIntoTheSourceFolderResolveFromTheDestinationKey) {
  const idmap::IdMap ids = {{"123", "456"}};
  const std::string page = R"(<a href="../../25X_01/a.html"><a href="../25X_01/b.html">)";
  FolderPairLinks links{"lessons.example.com", "25X_01/", "26X_01/", false};

  auto counted = NewContentProcessor(ids, links)("25X_01/sub/p.html", page);
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(counted->Content, page);
  EXPECT_EQ(counted->Replacements, 0);
  EXPECT_EQ(counted->FolderLinks, 1);

  links.rewrite = true;
  auto rewritten = NewContentProcessor(ids, links)("25X_01/sub/p.html", page);
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  EXPECT_EQ(rewritten->Content, R"(<a href="../../26X_01/a.html"><a href="../25X_01/b.html">)");
  EXPECT_EQ(rewritten->Replacements, 1);
  EXPECT_EQ(rewritten->FolderLinks, 0);
}

}  // namespace
}  // namespace run
