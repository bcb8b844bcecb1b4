// ASCII case folding for names that protocols and file formats compare
// without regard to case (HTTP header names, configuration keys, file
// extensions, command names). Only A-Z change; every other byte, UTF-8
// included, stays as it is, whatever the process's locale. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text);

// The extension of the last path segment of `name`, lower-cased, without its
// dot: "docx" for "a/Handout.DOCX", "" when the segment has no dot.
std::string LowerExtension(std::string_view name);

}  // namespace base
