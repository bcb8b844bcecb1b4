/*
 * Checks DecodeKeys and IsPrintable against tables of inputs and expected key names. Complete
 * input is decoded with final set and must be consumed to its last byte. Cut-off input is decoded
 * without final and must leave its unfinished tail unconsumed, so each of those cases also states
 * how many bytes are taken.
 */
#include "tui/keys.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tui {
namespace {

// Reduces the decoded keys to their names, in order, so that a case compares against a plain
// vector of strings.
std::vector<std::string> names(const DecodedKeys& decoded) {
  std::vector<std::string> out;
  for (const KeyMsg& key : decoded.keys) out.push_back(key.name);
  return out;
}

TEST(DecodeKeysTest, CompleteInput) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // In the modifier cases the xterm parameter is one more than the bit set: in "\x1b[1;3B" the 3
  // gives bits 2, which is alt, so the key is alt+down; a 5 gives bits 4, which is ctrl.
  const Case cases[] = {
      {"a", {"a"}},
      {"A", {"A"}},
      {" ", {" "}},
      {"jk q", {"j", "k", " ", "q"}},
      {"\r", {"enter"}},
      {"\n", {"enter"}},
      {"\x03", {"ctrl+c"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\x01\x1a", {"ctrl+a", "ctrl+z"}},
      {std::string("\0", 1), {"ctrl+@"}},
      {"\x1f", {"ctrl+_"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x1b[H\x1b[4~\x1b[3~\x1b[5~\x1b[6~", {"home", "end", "delete", "pgup", "pgdown"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1b[1;3B", {"alt+down"}},
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1b[1;2C", {"shift+right"}},
      {"\x1b\x1b[A", {"alt+up"}},
      {"\x1bj\x1b\r\x1b ", {"alt+j", "alt+enter", "alt+ "}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b[", {"alt+["}},
      {"\x1bO", {"alt+O"}},
      {"\x1b[?1;2cq", {"q"}},  // terminal report: no key
      {"\x1b[200~x", {"x"}},   // unknown sequence: no key
      {"\x1bOPx", {"x"}},
      {"\xc3\xa9\xe2\x82\xac", {"\xc3\xa9", "\xe2\x82\xac"}},
      {"\xff", {"\xff"}},
      {"\xc3", {"\xc3"}},
  };
  for (const Case& c : cases) {
    const DecodedKeys got = DecodeKeys(c.in, /*final=*/true);
    EXPECT_EQ(names(got), c.want) << testing::PrintToString(c.in);
    // Unknown sequences yield no key but are still consumed, so this equality holds for every case
    // in the table.
    EXPECT_EQ(got.consumed, c.in.size()) << testing::PrintToString(c.in);
  }
}

// Input read so far may end inside a sequence; the cut-off part waits for
// more unless the input is final.
TEST(DecodeKeysTest, CutOffInputWaits) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
    std::size_t consumed;
  };
  // In "\x1b[Aj\x1b" up takes three bytes and j takes one, so 4 are consumed and the trailing ESC
  // waits. After an ESC, a partial UTF-8 character keeps that ESC waiting too.
  const Case cases[] = {
      {"\x1b", {}, 0},
      {"a\x1b[", {"a"}, 1},
      {"a\x1b[1;", {"a"}, 1},
      {"\x1bO", {}, 0},
      {"\x1b\x1b", {}, 0},
      {"\x1b\x1b[", {}, 0},
      {"\x1b\xe2\x82", {}, 0},
      {"x\xe2\x82", {"x"}, 1},
      {"\x1b[Aj\x1b", {"up", "j"}, 4},
      {"\xe2x", {"\xe2", "x"}, 2},  // not a character start: stands alone at once
  };
  for (const Case& c : cases) {
    const DecodedKeys got = DecodeKeys(c.in, /*final=*/false);
    EXPECT_EQ(names(got), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(got.consumed, c.consumed) << testing::PrintToString(c.in);
  }
}

TEST(IsPrintableTest, OneCharacterOrASpecialKey) {
  for (const char* name : {"a", "G", " ", "/", "_", "\u00e9", "\u20ac"}) {
    EXPECT_TRUE(IsPrintable(name)) << name;
  }
  for (const char* name : {"", "up", "esc", "enter", "ctrl+c", "alt+j", "\x7f", "\x1b", "\t",
                           "\xc2\x85", "\xe9", "ab"}) {
    EXPECT_FALSE(IsPrintable(name)) << testing::PrintToString(name);
  }
}

}  // namespace
}  // namespace tui
