// Calls from several threads at once, the first of them compiling the shared
// patterns, give what one thread alone gives.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "replacer/pdf.h"
#include "replacer/text.h"

namespace replacer {
namespace {

TEST(ReplacerConcurrencyTest, ThreadsAgreeWithOneThread) {
  const std::string link = std::string("https://") + config::kTutorialsHost + "/tutorials/x/";
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<a href=\"" + link + std::to_string(i % 50) + "\">x</a>\n";
  const std::string pdf = "%PDF-1.4\n/URI (" + link + "7)\n" + text + "%%EOF\n";
  const idmap::IdMap ids = {{"7", "8"}, {"12", "21"}, {"49", "94"}};

  std::vector<Rewrite> texts(4), pdfs(4);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < texts.size(); ++t) {
      threads.emplace_back([&, t] {
        texts[t] = ReplaceInText(text, ids).value();
        pdfs[t] = ReplaceInPDF(pdf, ids).value();
      });
    }
  }
  const Rewrite one_text = ReplaceInText(text, ids).value();
  const Rewrite one_pdf = ReplaceInPDF(pdf, ids).value();
  EXPECT_EQ(one_text.count, 120);
  EXPECT_EQ(one_pdf.count, 121);
  for (size_t t = 0; t < texts.size(); ++t) {
    EXPECT_EQ(texts[t].content, one_text.content);
    EXPECT_EQ(texts[t].count, one_text.count);
    EXPECT_EQ(pdfs[t].content, one_pdf.content);
    EXPECT_EQ(pdfs[t].count, one_pdf.count);
  }
}

}  // namespace
}  // namespace replacer
