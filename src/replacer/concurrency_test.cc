// Calls from several threads at once, the first of them compiling the shared
// patterns, give what one thread alone gives: over raw links, and over files
// whose links only libqpdf's reading of their structure reaches (object
// streams, AES and RC4 encryption), each call with a QPDF of its own.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "build_settings.h"
#include "replacer/pdf/links.h"
#include "replacer/pdf/pdf.h"
#include "replacer/pdf/test_support.h"
#include "replacer/text.h"

namespace replacer {
namespace {

TEST(ReplacerConcurrencyTest, ThreadsAgreeWithOneThread) {
  const std::string link =
      std::string("https://") + build_settings::kTutorialsHost + "/tutorials/x/";
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "<a href=\"" + link + std::to_string(i % 50) + "\">x</a>\n";
  const std::string pdf = "%PDF-1.4\n/URI (" + link + "7)\n" + text + "%%EOF\n";
  const idmap::IdMap ids = {{"7", "8"}, {"12", "21"}, {"49", "94"}, {"99", "1000"}};
  std::vector<std::string> pdfs = {pdf};
  if (std::string(build_settings::kTutorialsHost) == "learn.example.com") {
    for (const char* file :
         {"object-streams.pdf", "aes128.pdf", "rc4.pdf", "aes256.pdf", "hybrid.pdf"}) {
      pdfs.push_back(testing_support::ReadFixture(file));
      ASSERT_FALSE(pdfs.back().empty()) << file;
    }
  }

  // The file without cross-reference data logs a warning per call.
  base::SetLogWriter([](std::string_view) {});
  constexpr size_t kThreads = 4;
  std::vector<Rewrite> texts(kThreads);
  std::vector<std::vector<Rewrite>> rewritten(kThreads);
  std::vector<std::vector<std::vector<PdfLink>>> links(kThreads);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        texts[t] = ReplaceInText(text, ids).value();
        for (const std::string& in : pdfs) {
          rewritten[t].push_back(ReplaceInPDF(in, ids).value());
          links[t].push_back(
              FindPdfLinks(rewritten[t].back().content).value_or(std::vector<PdfLink>{}));
        }
      });
    }
  }
  const Rewrite one_text = ReplaceInText(text, ids).value();
  EXPECT_EQ(one_text.count, 120);
  for (size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(texts[t].content, one_text.content);
    EXPECT_EQ(texts[t].count, one_text.count);
    for (size_t i = 0; i < pdfs.size(); ++i) {
      const Rewrite one = ReplaceInPDF(pdfs[i], ids).value();
      EXPECT_EQ(rewritten[t][i].count, one.count) << i;
      if (i == 0) {
        EXPECT_EQ(one.count, 121);
        EXPECT_EQ(rewritten[t][i].content, one.content);
      } else {
        // Encrypted strings differ by their random initialisation vectors;
        // what a reader follows does not.
        ASSERT_EQ(links[t][i].size(), 1u) << i;
        EXPECT_EQ(links[t][i][0].uri, link.substr(0, link.size() - 2) + "intro/1000") << i;
      }
    }
  }
  base::SetLogWriter(nullptr);
}

}  // namespace
}  // namespace replacer
