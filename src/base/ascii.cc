/*
 * Folds ASCII letters to lower case, byte by byte, and extracts a path's lower-cased extension.
 */
#include "base/ascii.h"

namespace base {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string LowerExtension(std::string_view name) {
  const size_t slash = name.rfind('/');
  // Cutting at the last slash keeps a dot in a folder name from counting as an extension.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return AsciiLower(name.substr(dot + 1));
}

}  // namespace base
