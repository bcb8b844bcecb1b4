/*
 * Walks text one UTF-8 sequence at a time with DecodeUtf8, copying sequences that may stay and
 * writing the rest through AppendEscaped or AppendInvalidByte. Quote escapes by the kUnprintable
 * ranges plus '"' and '\\'; EscapeControls escapes only by IsControl. Both consume one byte for an
 * invalid sequence, so the bytes after a bad lead byte are judged on their own.
 */
#include "base/quote.h"

#include <array>

namespace base {
namespace {

struct Range {
  int first;
  int last;
};

// Code points that are shown escaped although they are valid: controls,
// separators other than the ASCII space, format characters, surrogates,
// private use and non-characters.
constexpr std::array<Range, 28> kUnprintable = {{
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},     {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},     {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},     {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},     {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},     {0x110BD, 0x110BD},
    {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF},   {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF}, {0x3FFFE, 0x3FFFF},
}};

// A linear scan over the 28 ranges; anything outside every range counts as printable.
bool IsPrintable(int cp) {
  for (const Range& r : kUnprintable) {
    if (cp >= r.first && cp <= r.last) return false;
  }
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, most significant first, zero-padded: 0x1b with 2 digits uses
// shift 4 then 0, giving "1b".
void AppendHex(std::string& out, unsigned value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

// Appends `cp`, a code point that is not shown as it is, as an escape:
// the C escapes, \xNN below 0x80, \uNNNN and \UNNNNNNNN above.
void AppendEscaped(std::string& out, int cp) {
  // Named escapes are tried first, so a tab becomes \t rather than \x09.
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (cp < 0x80) {
    out += "\\x";
    AppendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    AppendHex(out, cp, 4);
  } else {
    out += "\\U";
    AppendHex(out, cp, 8);
  }
}

// A byte that does not start a valid UTF-8 sequence, as \xNN.
void AppendInvalidByte(std::string& out, char byte) {
  out += "\\x";
  AppendHex(out, static_cast<unsigned char>(byte), 2);
}

// Covers C0 (below 0x20), DEL and C1 (0x80..0x9F). EscapeControls applies it both to decoded code
// points and to raw bytes that failed to decode.
bool IsControl(int cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

// Requires non-empty `text`, since text[0] is read unchecked. Example: "\xc3\xbc" gives need 1 and
// cp 3, then (3 << 6) | 0x3c = 0xfc, with length 2.
int DecodeUtf8(std::string_view text, int& length) {
  length = 1;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return b0;
  int need;
  int cp;
  int min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut short returns -1 with length still 1.
  if (text.size() < static_cast<size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms (E0 80 80 decodes to 0, below 0x800), and surrogates are rejected
  // as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = need + 1;
  return cp;
}

// Picks one to four bytes by magnitude: 0xfc takes the second branch and gives 0xc3 0xbc, the
// inverse of DecodeUtf8.
void AppendUtf8(std::string& out, int cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  // Two extra bytes for the surrounding quotes; escapes may grow the string further.
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    // Runs of printable ASCII, what log messages mostly are, go across whole.
    size_t plain = 0;
    // Stops at '"', '\\', controls and every byte above 0x7e. With a signed char those bytes are
    // negative and fail the first test; with an unsigned char they fail the second.
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
           text[plain] != '\\') {
      ++plain;
    }
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    int length;
    const int cp = DecodeUtf8(text, length);
    if (cp < 0) {
      AppendInvalidByte(out, text[0]);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
      // Printable non-ASCII is copied as its original bytes, not re-encoded.
      out.append(text.substr(0, length));
    } else {
      AppendEscaped(out, cp);
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    int length;
    const int cp = DecodeUtf8(text, length);
    if (cp >= 0 && IsControl(cp)) {
      AppendEscaped(out, cp);
    } else if (cp < 0 && IsControl(static_cast<unsigned char>(text[0]))) {
      // A stray 0x80..0x9F byte is a C1 control to a terminal reading 8-bit text.
      AppendInvalidByte(out, text[0]);
    } else {
      // An invalid lead byte is kept and only one byte is consumed, so in "\xe2\x9b" the 0x9b is
      // checked next and escaped.
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace base
