/*
 * Table tests for the kind functions. Each key is checked against all three extension predicates
 * at once, and each content type against TextKindOfContentType. A change to a list or to the
 * parsing rules therefore fails as a named case.
 */
#include "audit/kinds.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace audit {
namespace {

// Rows cover upper-case extensions, html and docx (neither text kind nor media), and keys with no
// extension, including one with a dot only in a folder name and one that starts with a dot.
TEST(KindsTest, ByExtension) {
  const struct {
    std::string key;
    std::optional<std::string> text_kind;
    bool media;
    bool no_extension;
  } cases[] = {
      {"26X_01/exercise/content.json", "json", false, false},
      {"26X_01/DIAGRAM.SVG", "svg", false, false},
      {"26X_01/captions/en.vtt", "vtt", false, false},
      {"26X_01/notes/README.md", "md", false, false},
      {"26X_01/notes.txt", "txt", false, false},
      {"26X_01/index.html", std::nullopt, false, false},  // rewritten by the copy
      {"26X_01/img/logo.PNG", std::nullopt, true, false},
      {"26X_01/fonts/a.woff2", std::nullopt, true, false},
      {"26X_01/video/intro.mp4", std::nullopt, true, false},
      {"26X_01/handout.docx", std::nullopt, false, false},
      {"26X_01/LICENSE", std::nullopt, false, true},
      {"26X_01/v1.2/LICENSE", std::nullopt, false, true},  // a dot in a folder name
      {"26X_01/.hidden", std::nullopt, false, true},
  };
  // Each row asserts all three answers, so a key placed in the wrong list fails here and the key
  // is printed with the failure.
  for (const auto& c : cases) {
    EXPECT_EQ(NotCarriedTextKind(c.key), c.text_kind) << c.key;
    EXPECT_EQ(IsMedia(c.key), c.media) << c.key;
    EXPECT_EQ(HasNoExtension(c.key), c.no_extension) << c.key;
  }
}

// Rows cover a blank before ';', upper case, +json and +xml suffixes, an x- subtype, and non-text
// types; the empty string has no slash and so gives nullopt.
TEST(KindsTest, ByContentType) {
  const struct {
    std::string type;
    std::optional<std::string> kind;
  } cases[] = {
      {"application/json", "json"},
      {"application/ld+json; charset=utf-8", "json"},
      {"image/svg+xml", "svg"},
      {"TEXT/PLAIN;charset=windows-1252", "txt"},
      {"text/markdown", "md"},
      {"text/vtt", "vtt"},
      {"text/html ; charset=utf-8", "html"},
      {"text/x-python", "python"},
      {"application/xhtml+xml", "xml"},
      {"image/png", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TextKindOfContentType(c.type), c.kind) << c.type;
}

}  // namespace
}  // namespace audit
