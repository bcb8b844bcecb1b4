// Key decoding for the terminal loop: turns the bytes a terminal sends in raw
// mode into key names. Printable characters name themselves (the space bar is
// " "); special keys have lower-case names: "up", "down", "left", "right",
// "home", "end", "pgup", "pgdown", "delete", "enter", "tab", "shift+tab",
// "backspace", "esc", "ctrl+<key>"; modifiers reported by the terminal are
// prefixed as "ctrl+", "alt+", "shift+" (ESC before a key means Alt).
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tui {

// Terminal size in character cells; 0 means unknown (no limit).
struct Size {
  int columns = 0;
  int rows = 0;

  bool operator==(const Size&) const = default;
};

// One key press.
struct KeyMsg {
  std::string name;

  bool operator==(const KeyMsg&) const = default;
};

// The terminal's new size, sent when the window changes size.
struct WindowSizeMsg {
  Size size;

  bool operator==(const WindowSizeMsg&) const = default;
};

// What the terminal loop hands to a model's Update.
using Msg = std::variant<KeyMsg, WindowSizeMsg>;

// The key's name if `msg` is a key press, else empty.
inline std::string_view KeyName(const Msg& msg) {
  const KeyMsg* key = std::get_if<KeyMsg>(&msg);
  return key != nullptr ? std::string_view(key->name) : std::string_view();
}

// Whether a key name stands for one printable character (the space bar
// included), rather than a special key such as "up" or "ctrl+c".
bool IsPrintable(std::string_view name);

struct DecodedKeys {
  std::vector<KeyMsg> keys;
  std::size_t consumed = 0;  // bytes of the input taken
};

// Decodes the key presses at the front of `input`. Escape sequences the
// decoder does not know are consumed without a key. Unless `final` is set, an
// escape sequence or UTF-8 character cut off at the end stays unconsumed, so
// the caller can complete it with the next read; with `final` everything is
// consumed and a lone ESC is the Esc key.
DecodedKeys DecodeKeys(std::string_view input, bool final);

}  // namespace tui
