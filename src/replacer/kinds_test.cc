/*
 * Checks KindSet parsing, including case, blanks, duplicates and "all", together with its error
 * text and which keys Covers accepts by extension.
 */
#include "replacer/kinds.h"

#include <gtest/gtest.h>

namespace replacer {
namespace {

TEST(KindSetTest, ParsesListsOfKinds) {
  struct Case {
    std::string list;
    std::string kinds;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"json", "json"},
           {" SVG , json,json", "json, svg"},
           {"epub,all", "json, svg, vtt, md, txt, docx, pptx, xlsx, odt, odp, ods, epub, h5p"},
           {"H5P,json", "json, h5p"},
       }) {
    auto set = KindSet::Parse(c.list);
    ASSERT_TRUE(set.has_value()) << c.list;
    EXPECT_EQ(set->Text(), c.kinds) << c.list;
  }
  // "json;svg" is one unknown name, since only commas separate names.
  for (std::string bad : {"pdf", "json,", "doc", "json;svg"}) {
    auto set = KindSet::Parse(bad);
    ASSERT_FALSE(set.has_value()) << bad;
    EXPECT_NE(set.error().message().find("unknown kind"), std::string::npos);
    EXPECT_NE(set.error().message().find("or all"), std::string::npos);
  }
}

TEST(KindSetTest, CoversKeysByExtension) {
  auto set = KindSet::Parse("md,docx");
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->Covers("25X/notes/README.MD"));
  EXPECT_TRUE(set->Covers("25X/notes/a.markdown"));
  EXPECT_TRUE(set->Covers("25X/handout.Docx"));
  // A trailing slash, a bare "md" segment and a name that is only ".md" each have no kind.
  EXPECT_FALSE(set->Covers("25X/handout.docx/"));
  EXPECT_FALSE(set->Covers("25X/slides.pptx"));
  EXPECT_FALSE(set->Covers("25X/md"));
  EXPECT_FALSE(set->Covers("25X/.md"));
  EXPECT_TRUE(IsContainerKind("ods"));
  EXPECT_TRUE(IsContainerKind("h5p"));
  EXPECT_FALSE(IsContainerKind("json"));
}

}  // namespace
}  // namespace replacer
