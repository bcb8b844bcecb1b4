/*
 * Parses course folder names of the form [lang]YY<CourseCode>_VV into FolderName records and
 * writes them back out. Parse removes one trailing slash and matches the whole name against one
 * cached regular expression. It then checks the optional language against de, fr and it, and turns
 * the two year digits into a number by hand. The FolderName methods rebuild the text form and move
 * the year forward or back modulo 100.
 */
#include "folder/parser.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/quote.h"

namespace folder {
namespace {

// Groups: language prefix (optional, tried first), year, course code, variant.
// Latin-1 so that every byte is one character and stray non-ASCII bytes simply
// fail to match.
const RE2& folderNamePattern() {
  // Built once, on first use. Initialization of a function-local static is thread-safe in C++.
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    // The year must start with a digit, so a name that begins with two lower-case letters can only
    // match with them as the language. Parse rejects such a name afterwards if those letters are
    // not allowed. In "2525_01" the year takes the first two digits and the code is "25".
    return RE2(R"(^([a-z]{2})?(\d{2})([A-Za-z0-9]+)_(\d{2})$)", options);
  }();
  return pattern;
}

bool isAllowedLanguage(std::string_view lang) {
  return lang == "de" || lang == "fr" || lang == "it";
}

}  // namespace

std::string FolderName::String() const {
  // {:02d} pads years 0..9, so year 7 is written as "07" and the text form equals the parsed name.
  return fmt::format("{}{:02d}{}_{}", LangPrefix, Year, CourseCode, Variant);
}

std::string FolderName::Prefix() const { return String() + "/"; }

FolderName FolderName::BumpYear() const {
  return FolderName{
      .LangPrefix = LangPrefix,
      .Year = (Year + 1) % 100,
      .CourseCode = CourseCode,
      .Variant = Variant,
  };
}

FolderName FolderName::PreviousYear() const {
  FolderName previous = *this;
  // Adding 99 instead of subtracting 1 keeps the value from going negative: 0 becomes 99 and 25
  // becomes 24.
  previous.Year = (Year + 99) % 100;
  return previous;
}

std::string FolderName::LanguageLabel() const {
  if (LangPrefix == "de") return "German";
  if (LangPrefix == "fr") return "French";
  if (LangPrefix == "it") return "Italian";
  return "English";
}

base::Result<FolderName> Parse(std::string_view name) {
  // Only one slash is removed, so "x//" keeps a slash and then fails the pattern.
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty()) return base::Fail("folder name cannot be empty");

  re2::StringPiece lang, year, code, variant;
  if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), folderNamePattern(), &lang, &year,
                      &code, &variant)) {
    return base::Fail(
        fmt::format("invalid folder name {}: must match pattern [lang]YY<CourseCode>_VV\n"
                    "  Examples: 25MOLDPE02_01, de25CastingMoldsPE04_01",
                    base::Quote(name)));
  }
  if (!lang.empty() && !isAllowedLanguage(std::string_view(lang.data(), lang.size()))) {
    return base::Fail(
        fmt::format("invalid language prefix {} in folder name {}: must be one of de, fr, it",
                    base::Quote(std::string_view(lang.data(), lang.size())), base::Quote(name)));
  }
  return FolderName{
      .LangPrefix = std::string(lang.data(), lang.size()),
      .Year = (year[0] - '0') * 10 + (year[1] - '0'),
      .CourseCode = std::string(code.data(), code.size()),
      .Variant = std::string(variant.data(), variant.size()),
  };
}

}  // namespace folder
