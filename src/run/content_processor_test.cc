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

}  // namespace
}  // namespace run
