#include "tui/keys.h"

#include <algorithm>
#include <charconv>

#include "base/quote.h"

namespace tui {
namespace {

constexpr char kEsc = '\x1b';

// "ctrl+", "alt+" and "shift+" from an xterm modifier parameter, which is one
// more than the bit set shift=1, alt=2, ctrl=4.
std::string modifierPrefix(int param) {
  const int bits = param - 1;
  std::string prefix;
  if (bits <= 0) return prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

// The key that "ESC [ params final" reports, or "" for one not known here.
// params is empty, "N" or "N;M" with M the modifier.
std::string csiKey(std::string_view params, char final) {
  int numbers[2] = {1, 1};
  int count = 0;
  while (!params.empty()) {
    if (count == 2) return "";
    const std::size_t end = std::min(params.find(';'), params.size());
    const std::string_view part = params.substr(0, end);
    if (!part.empty()) {
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), numbers[count]);
      if (ec != std::errc() || ptr != part.data() + part.size()) return "";
    }
    ++count;
    params.remove_prefix(end == params.size() ? end : end + 1);
  }
  std::string key;
  switch (final) {
    case 'A':
      key = "up";
      break;
    case 'B':
      key = "down";
      break;
    case 'C':
      key = "right";
      break;
    case 'D':
      key = "left";
      break;
    case 'H':
      key = "home";
      break;
    case 'F':
      key = "end";
      break;
    case 'Z':
      return count == 0 ? "shift+tab" : "";
    case '~':
      switch (numbers[0]) {
        case 1:
        case 7:
          key = "home";
          break;
        case 4:
        case 8:
          key = "end";
          break;
        case 3:
          key = "delete";
          break;
        case 5:
          key = "pgup";
          break;
        case 6:
          key = "pgdown";
          break;
        default:
          return "";
      }
      break;
    default:
      return "";
  }
  return modifierPrefix(numbers[1]) + key;
}

// The key that "ESC O final" reports (application cursor mode), or "".
std::string ss3Key(char final) {
  switch (final) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    default:
      return "";
  }
}

std::string controlKey(unsigned char byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return "enter";
    case '\t':
      return "tab";
    case 0x08:
    case 0x7f:
      return "backspace";
    case 0x00:
      return "ctrl+@";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + byte - 1);
  }
}

// Each decoder takes one key from the front of `in` (never empty), sets
// `name` ("" for an unknown sequence) and returns the bytes taken, or 0 when
// the key is cut off and more input may follow.

std::size_t decodePlain(std::string_view in, bool final, std::string& name) {
  const auto lead = static_cast<unsigned char>(in[0]);
  if (lead < 0x20 || lead == 0x7f) {
    name = controlKey(lead);
    return 1;
  }
  const std::size_t want = lead >= 0xc2 && lead <= 0xdf   ? 2
                           : lead >= 0xe0 && lead <= 0xef ? 3
                           : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                          : 1;
  if (in.size() < want && !final) {
    bool continuing = true;
    for (char c : in.substr(1))
      continuing = continuing && (static_cast<unsigned char>(c) & 0xc0) == 0x80;
    if (continuing) return 0;
  }
  int length = 1;
  base::DecodeUtf8(in, length);  // a byte that starts no valid character stands alone
  name = std::string(in.substr(0, length));
  return length;
}

std::size_t decodeEscape(std::string_view in, bool final, std::string& name) {
  if (in.size() == 1) {
    if (!final) return 0;
    name = "esc";
    return 1;
  }
  const char second = in[1];
  if (second == '[') {
    std::size_t i = 2;
    while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3f) ++i;  // parameters
    while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2f) ++i;  // intermediates
    if (i == in.size() && !final) return 0;
    if (i == in.size() || in[i] < 0x40 || in[i] > 0x7e) {  // not a sequence: Alt+[
      name = "alt+[";
      return 2;
    }
    name = csiKey(in.substr(2, i - 2), in[i]);
    return i + 1;
  }
  if (second == 'O') {
    if (in.size() == 2) {
      if (!final) return 0;
      name = "alt+O";
      return 2;
    }
    name = ss3Key(in[2]);
    return 3;
  }
  if (second == kEsc) {
    // Alt held with a key that sends a sequence itself, or Esc pressed twice.
    if (in.size() == 2 && !final) return 0;
    if (in.size() > 2 && (in[2] == '[' || in[2] == 'O')) {
      const std::size_t taken = decodeEscape(in.substr(1), final, name);
      if (taken == 0) return 0;
      if (!name.empty()) name = "alt+" + name;
      return taken + 1;
    }
    name = "esc";
    return 1;
  }
  const std::size_t taken = decodePlain(in.substr(1), final, name);
  if (taken == 0) return 0;
  name = "alt+" + name;
  return taken + 1;
}

}  // namespace

bool IsPrintable(std::string_view name) {
  if (name.empty()) return false;
  int length = 0;
  const int code_point = base::DecodeUtf8(name, length);
  return length == static_cast<int>(name.size()) && code_point >= 0x20 && code_point != 0x7f &&
         !(code_point >= 0x80 && code_point < 0xa0);
}

DecodedKeys DecodeKeys(std::string_view input, bool final) {
  DecodedKeys out;
  while (out.consumed < input.size()) {
    const std::string_view rest = input.substr(out.consumed);
    std::string name;
    const std::size_t taken =
        rest[0] == kEsc ? decodeEscape(rest, final, name) : decodePlain(rest, final, name);
    if (taken == 0) break;
    out.consumed += taken;
    if (!name.empty()) out.keys.push_back(KeyMsg{std::move(name)});
  }
  return out;
}

}  // namespace tui
