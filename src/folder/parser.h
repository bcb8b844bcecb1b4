// Course folder names: "[lang]YY<CourseCode>_VV" such as 25MOLDPE02_01 or
// de25CastingMoldsPE04_01. Parses names, writes their text form and folder
// key, derives next year's name and names the language for reports.
//
// FolderName values never change after they are made; every function here is
// pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace folder {

struct FolderName {
  std::string LangPrefix;  // "", "de", "fr" or "it"
  int64_t Year = 0;        // 0..99
  std::string CourseCode;  // ASCII letters and digits
  std::string Variant;     // exactly two digits

  // Text form "%s%02d%s_%s": 25MOLDPE02_01; for a parsed name, exactly the
  // name as given less one trailing "/".
  std::string String() const;
  // Folder key: the text form followed by "/".
  std::string Prefix() const;
  // Next year's name; year 99 becomes 0.
  FolderName BumpYear() const;
  // Last year's name, the inverse of BumpYear; year 0 becomes 99.
  FolderName PreviousYear() const;
  // "German", "French", "Italian", else "English".
  std::string LanguageLabel() const;
};

base::Result<FolderName> Parse(std::string_view name);

}  // namespace folder
