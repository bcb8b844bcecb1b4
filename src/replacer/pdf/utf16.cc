/*
 * Rewrites IDs inside /URI strings written as UTF-16. Utf16UriEdits finds each such string token
 * and reads it with ReadLiteral or ReadHex into decoded bytes, each paired with the file span it
 * came from. Decode turns those bytes into UTF-8 and notes which code unit each UTF-8 byte belongs
 * to. StringEdits proposes edits on that UTF-8 text, and each edit is mapped back through both
 * tables to a span of the file. The replacement is written in the token's own style: its byte
 * order, hex digit case and way of escaping zero bytes. DecodeUtf16 and EncodeUtf16 are the plain
 * conversions.
 */
#include "replacer/pdf/utf16.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "replacer/pdf/passes.h"

namespace replacer {
namespace {

constexpr size_t npos = std::string_view::npos;

// The longest string token read: far beyond any link, and a bound on what a
// file of unclosed strings costs.
constexpr size_t kMaxToken = 64 * 1024;

// Whether the string token at `open` starts with a UTF-16 byte-order mark,
// written raw, as octal escapes, or in hex.
bool OpensWithMark(std::string_view pdf, size_t open) {
  // Eight bytes cover the longest marked opening, two three-digit octal escapes.
  const std::string_view start = pdf.substr(open + 1, 8);
  if (pdf[open] == '(') {
    return start.starts_with("\xfe\xff") || start.starts_with("\xff\xfe") ||
           start.starts_with("\\376\\377") || start.starts_with("\\377\\376");
  }
  std::string digits;
  for (const char c : pdf.substr(open + 1, 16)) {
    if (c == '>') break;
    // Hex digits are gathered past whitespace and folded to lower case by setting bit 0x20, which
    // leaves 0-9 unchanged.
    if (std::string_view(" \t\r\n\f", 5).find(c) == npos) digits += static_cast<char>(c | 0x20);
    if (digits.size() == 4) break;
  }
  return digits == "feff" || digits == "fffe";
}

// A string token's bytes as a reader decodes them, each with the span of
// the token's text it came from.
struct Token {
  size_t end = 0;  // just after the closing ")" or ">"
  bool hex = false;
  std::string bytes;
  // spans[k] is where bytes[k] was written, so the two vectors always have the same length.
  std::vector<std::pair<size_t, size_t>> spans;  // [begin, end) in the file
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::optional<Token> ReadLiteral(std::string_view pdf, size_t open) {
  Token token;
  auto push = [&](char byte, size_t begin, size_t end) {
    token.bytes += byte;
    token.spans.emplace_back(begin, end);
  };
  // Balanced parentheses nest inside a literal, so only the ")" that brings depth to zero ends it.
  // A token still open at kMaxToken or at the end of the file yields nothing.
  int depth = 1;
  const size_t stop = std::min(pdf.size(), open + kMaxToken);
  for (size_t i = open + 1; i < stop;) {
    const char c = pdf[i];
    if (c == '\\') {
      if (i + 1 >= stop) return std::nullopt;
      const char d = pdf[i + 1];
      if (IsOctal(d)) {
        size_t j = i + 1;
        int value = 0;
        while (j < stop && j < i + 4 && IsOctal(pdf[j])) value = value * 8 + (pdf[j++] - '0');
        push(static_cast<char>(value & 0xff), i, j);
        i = j;
        continue;
      }
      if (d == '\r' || d == '\n') {  // a line continuation: no byte
        i += 2;
        if (d == '\r' && i < stop && pdf[i] == '\n') ++i;
        continue;
      }
      const std::string_view from = "nrtbf", to = "\n\r\t\b\f";
      const size_t named = from.find(d);
      // Any other escaped character stands for itself.
      push(named == npos ? d : to[named], i, i + 2);
      i += 2;
      continue;
    }
    if (c == ')' && --depth == 0) {
      token.end = i + 1;
      return token;
    }
    if (c == '(') ++depth;
    // A CR alone or a CR LF pair reads as one line feed, and its span covers both bytes.
    if (c == '\r') {  // an end of line reads as one line feed
      const size_t next = i + 1 < stop && pdf[i + 1] == '\n' ? i + 2 : i + 1;
      push('\n', i, next);
      i = next;
      continue;
    }
    push(c, i, i + 1);
    ++i;
  }
  return std::nullopt;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Token> ReadHex(std::string_view pdf, size_t open) {
  Token token;
  token.hex = true;
  size_t half = npos;  // where the pending first digit stands
  const size_t stop = std::min(pdf.size(), open + kMaxToken);
  for (size_t i = open + 1; i < stop; ++i) {
    const char c = pdf[i];
    if (c == '>') {
      if (half != npos) {  // a missing last digit reads as 0
        token.bytes += static_cast<char>(HexValue(pdf[half]) << 4);
        token.spans.emplace_back(half, half + 1);
      }
      token.end = i + 1;
      return token;
    }
    if (std::string_view(" \t\r\n\f", 6).find(c) != npos) continue;
    if (HexValue(c) < 0) return std::nullopt;
    if (half == npos) {
      half = i;
      continue;
    }
    // A byte's span runs from its first digit through its second, including any whitespace between
    // them.
    token.bytes += static_cast<char>(HexValue(pdf[half]) << 4 | HexValue(c));
    token.spans.emplace_back(half, i + 1);
    half = npos;
  }
  return std::nullopt;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// DecodeUtf16, and for each UTF-8 byte the index of the first code unit of
// its character (counted after the byte-order mark).
std::optional<Utf16Text> Decode(std::string_view bytes, std::vector<size_t>* unit_of) {
  // The bytes must hold a byte-order mark and whole code units; the mark sets the order and is not
  // decoded.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  Utf16Text text;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if (b0 == 0xFE && b1 == 0xFF) {
    text.big_endian = true;
  } else if (b0 == 0xFF && b1 == 0xFE) {
    text.big_endian = false;
  } else {
    return std::nullopt;
  }
  const size_t units = bytes.size() / 2 - 1;
  auto unit = [&](size_t k) -> uint32_t {
    const auto hi = static_cast<unsigned char>(bytes[2 + 2 * k + (text.big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[2 + 2 * k + (text.big_endian ? 1 : 0)]);
    return static_cast<uint32_t>(hi) << 8 | lo;
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t code = unit(k);
    const size_t first = k;
    if (code >= 0xD800 && code < 0xDC00) {
      // A high surrogate needs a low one right after it: D83D DE00 gives 0x1F600. A lone surrogate
      // of either kind fails the whole string.
      if (k + 1 >= units || unit(k + 1) < 0xDC00 || unit(k + 1) >= 0xE000) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(++k) - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      return std::nullopt;
    }
    AppendUtf8(text.utf8, code);
    // Every UTF-8 byte of a character maps to its first unit, so U+00E9 at unit 4 adds two entries
    // of 4.
    if (unit_of) unit_of->resize(text.utf8.size(), first);
  }
  return text;
}

void AppendUnit(std::string& out, uint32_t unit, bool big_endian) {
  const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
  out += big_endian ? hi : lo;
  out += big_endian ? lo : hi;
}

// The text of one byte in a rewritten literal string: a zero byte as the
// file wrote one (a raw byte or a three-digit escape, which no following
// digit can extend), every other byte a digit as itself.
std::string ZeroAsWritten(std::string_view pdf, std::pair<size_t, size_t> span) {
  const std::string_view text = pdf.substr(span.first, span.second - span.first);
  // Length 1 is a raw byte and length 4 a full \ddd escape, and both are kept. A shorter escape
  // such as \0 becomes \000 so a digit written after it cannot join it.
  if (text.size() == 1 || text.size() == 4) return std::string(text);
  return "\\000";
}

}  // namespace

std::optional<Utf16Text> DecodeUtf16(std::string_view bytes) { return Decode(bytes, nullptr); }

std::string EncodeUtf16(std::string_view utf8, bool big_endian) {
  std::string out;
  out.reserve(2 + utf8.size() * 2);
  AppendUnit(out, 0xFEFF, big_endian);
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone sets the length. A sequence cut short at the end of the text keeps only
    // the bits it read.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    for (int j = 1; j < length && i + j < utf8.size(); ++j)
      code = code << 6 | (static_cast<unsigned char>(utf8[i + j]) & 0x3F);
    i += static_cast<size_t>(length);
    // Code points past 0xFFFF split into a surrogate pair: 0x1F600 gives D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUnit(out, 0xD800 + (code >> 10), big_endian);
      AppendUnit(out, 0xDC00 + (code & 0x3FF), big_endian);
    } else {
      AppendUnit(out, code, big_endian);
    }
  }
  return out;
}

void Utf16UriEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                   std::deque<std::string>& texts, std::vector<Edit>& edits) {
  const size_t before = edits.size();
  std::vector<size_t> unit_of;
  for (size_t at = 0; (at = FindNoCase(pdf, "/uri", at)) != npos;) {
    at += 4;
    const size_t open = pdf.find_first_not_of(" \t\n\f\r", at);
    if (open == npos) break;
    std::optional<Token> token;
    // A literal counts only when it opens with a byte-order mark. A "<<" opens a dictionary, not a
    // hex string.
    if (pdf[open] == '(' && OpensWithMark(pdf, open)) {
      token = ReadLiteral(pdf, open);
    } else if (pdf[open] == '<' && open + 1 < pdf.size() && pdf[open + 1] != '<' &&
               OpensWithMark(pdf, open)) {
      token = ReadHex(pdf, open);
    }
    // When no token is read, the search goes on just after the key.
    if (!token) continue;
    at = token->end;
    unit_of.clear();
    const std::optional<Utf16Text> text = Decode(token->bytes, &unit_of);
    if (!text) continue;
    const std::string_view written = pdf.substr(open, token->end - open);
    // Hex digits are written in lower case only when the token has lowercase letters and no
    // uppercase ones.
    const bool lower = token->hex && written.find_first_of("abcdef") != npos &&
                       written.find_first_of("ABCDEF") == npos;
    for (const Edit& edit : StringEdits(text->utf8, true, ids, key)) {
      if (edit.len == 0) continue;
      // edit.pos and edit.len count UTF-8 bytes; unit_of turns the first and last of them into
      // code unit indexes.
      const size_t first = unit_of[edit.pos], last = unit_of[edit.pos + edit.len - 1];
      // The replaced ID is ASCII digits: one code unit each.
      if (last - first + 1 != edit.len) continue;
      // This is the high byte of the first replaced unit, which is zero for ASCII. With the mark
      // at bytes 0 and 1, unit 3 is byte 8 in big-endian order and byte 9 in little-endian order.
      const size_t zero = 2 + 2 * first + (text->big_endian ? 0 : 1);
      const std::string zero_text = ZeroAsWritten(pdf, token->spans[zero]);
      std::string out;
      for (const char digit : edit.text) {
        std::string unit;
        AppendUnit(unit, static_cast<unsigned char>(digit), text->big_endian);
        for (const char byte : unit) {
          if (token->hex) {
            const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
            out += digits[static_cast<unsigned char>(byte) >> 4];
            out += digits[byte & 0xF];
          } else {
            // In a literal, each zero byte is written the way the file wrote the first one, and
            // each digit byte is written raw.
            out += byte == 0 ? zero_text : std::string(1, byte);
          }
        }
      }
      // The edit runs from the first byte of unit `first` to the second byte of unit `last`, both
      // counted past the two mark bytes.
      size_t begin = token->spans[2 + 2 * first].first;
      const size_t end = token->spans[3 + 2 * last].second;
      // A short octal escape just before would take a new digit in.
      const std::pair<size_t, size_t> previous = token->spans[1 + 2 * first];
      // previous is the last byte of the unit before, or the mark's second byte when first is 0.
      // Rewriting it as \ddd and starting the edit there keeps its value.
      if (!token->hex && pdf[previous.first] == '\\' && IsOctal(pdf[previous.first + 1]) &&
          previous.second - previous.first < 4) {
        out.insert(0, "\\" + fmt::format("{:03o}",
                                         static_cast<unsigned char>(token->bytes[1 + 2 * first])));
        begin = previous.first;
      }
      texts.push_back(std::move(out));
      edits.push_back({begin, end - begin, texts.back()});
    }
  }
  // Only the edits this call added are sorted by position; entries already in `edits` keep their
  // place.
  std::sort(edits.begin() + static_cast<std::ptrdiff_t>(before), edits.end(),
            [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
}

}  // namespace replacer
