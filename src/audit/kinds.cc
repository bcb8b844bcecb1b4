/*
 * Sorts object keys and content types into kinds for the audit. A key's kind comes from its
 * lower-cased extension, taken from the last segment only, which is matched against a text list
 * and a media list. A content type is reduced to a short text kind. No function holds state, so
 * they may be called in any order.
 */
#include "audit/kinds.h"

#include <array>

#include "base/ascii.h"

namespace audit {
namespace {

// The extension of the key's last segment in lower case, without its dot.
std::string Extension(std::string_view key) {
  const size_t slash = key.rfind('/');
  // Only the segment after the last slash counts, so "v1.2/LICENSE" has no extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot at the start of the name, as in ".hidden", is part of the name, so the result is empty.
  if (dot == std::string_view::npos || dot == 0) return "";
  return base::AsciiLower(name.substr(dot + 1));
}

template <size_t N>
bool OneOf(const std::string& value, const std::array<std::string_view, N>& set) {
  for (std::string_view item : set) {
    if (value == item) return true;
  }
  return false;
}

// html, css, js, xml and pdf are not listed, so NotCarriedTextKind gives nullopt for the kinds the
// copy rewrites.
constexpr std::array<std::string_view, 22> kTextExtensions = {
    "json", "jsonld", "svg", "vtt",  "srt", "sbv", "ttml", "dfxp",  "md",  "markdown", "txt",
    "text", "csv",    "tsv", "yaml", "yml", "rtf", "tex",  "xhtml", "mjs", "map",      "ini"};

constexpr std::array<std::string_view, 36> kMediaExtensions = {
    "png", "jpg", "jpeg", "gif",  "webp", "bmp",  "tif",   "tiff", "ico", "heic", "heif", "avif",
    "mp3", "wav", "ogg",  "oga",  "m4a",  "aac",  "flac",  "opus", "mp4", "m4v",  "webm", "mov",
    "avi", "mkv", "ogv",  "mpeg", "mpg",  "woff", "woff2", "ttf",  "otf", "eot",  "psd",  "wma"};

}  // namespace

std::optional<std::string> NotCarriedTextKind(std::string_view key) {
  std::string extension = Extension(key);
  if (!OneOf(extension, kTextExtensions)) return std::nullopt;
  return extension;
}

bool IsMedia(std::string_view key) { return OneOf(Extension(key), kMediaExtensions); }

bool HasNoExtension(std::string_view key) { return Extension(key).empty(); }

std::optional<std::string> TextKindOfContentType(std::string_view content_type) {
  // Parameters after the first ';' are dropped, then trailing blanks: "text/html ; charset=utf-8"
  // becomes "text/html".
  std::string type = base::AsciiLower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  const size_t slash = type.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string top = type.substr(0, slash);
  std::string sub = type.substr(slash + 1);
  // Suffix rules run before the text/ check, so they hold under any top type; svg+xml must precede
  // +xml or it would map to "xml".
  if (sub == "json" || sub.ends_with("+json")) return "json";
  if (sub == "svg+xml") return "svg";
  if (sub == "xml" || sub.ends_with("+xml")) return "xml";
  if (sub == "javascript" || sub == "ecmascript" || sub == "x-javascript") return "js";
  // Past here only text/ types remain: "text/x-python" gives "python", and "text/x-" gives
  // nullopt.
  if (top != "text") return std::nullopt;
  if (sub == "plain") return "txt";
  if (sub == "markdown" || sub == "x-markdown") return "md";
  if (sub.starts_with("x-")) sub.erase(0, 2);
  return sub.empty() ? std::nullopt : std::optional<std::string>(sub);
}

}  // namespace audit
