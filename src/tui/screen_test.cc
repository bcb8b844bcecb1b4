/*
 * Checks the inline screen's row counting, view fitting and redraw bytes. CursorRow and FitView
 * are run over tables of texts and sizes. Screen::Draw is then run through sequences of draws,
 * where each draw's cursor-up count comes from the rows the previous draw left below its start.
 */
#include "tui/screen.h"

#include <string>

#include <gtest/gtest.h>

namespace tui {
namespace {

TEST(CursorRowTest, Table) {
  struct Case {
    std::string text;
    int columns;
    int want;
  };
  // A line of w characters at c columns adds (w-1)/c wrapped rows: "abcde\n" at 4 columns gives 1,
  // plus 1 for the newline, for 2.
  const Case cases[] = {
      {"", 80, 0},          {"abc", 80, 0},
      {"a\n", 80, 1},       {"a\n\nb", 80, 2},
      {"abcd\n", 4, 1},  // filling the last column does not wrap by itself
      {"abcde\n", 4, 2},    {"abcd", 4, 0},
      {"abcde", 4, 1},      {"\xc3\xa9\xc3\xa9\xc3\xa9\n", 2, 2},  // characters, not bytes
      {"abcdefgh\n", 0, 1},                                        // unknown width: no wrapping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CursorRow(c.text, c.columns), c.want)
        << testing::PrintToString(c.text) << " in " << c.columns;
  }
}

TEST(FitViewTest, KeepsTheLastLinesThatFit) {
  struct Case {
    std::string view;
    Size size;
    std::string want;
  };
  // With 4 rows, 3 are usable. "1\n2\n3\n4\n" leaves the cursor on row 4, so leading lines are
  // dropped until the cursor stands on row 2.
  const Case cases[] = {
      // The top row stays free and the cursor's row below the text counts.
      {"1\n2\n3\n4\n", {80, 4}, "3\n4\n"},
      {"1\n2\n3\n4", {80, 4}, "2\n3\n4"},
      {"1\n2\n", {80, 4}, "1\n2\n"},
      {"1\n2\n", {80, 1}, "2\n"},
      {"1\n2\n3\n4\n", {80, 0}, "1\n2\n3\n4\n"},
      {"aaaa\nb\nc\n", {2, 5}, "b\nc\n"},
      {"aaaaaa\n", {2, 3}, "aaaaaa\n"},  // one line taller than the screen stays whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitView(c.view, c.size), c.want) << testing::PrintToString(c.view);
  }
}

TEST(ScreenTest, RedrawsInPlaceAndErasesWithEmptyView) {
  Screen screen;
  const Size size{80, 24};
  EXPECT_EQ(screen.Draw("head\n\n> a\n  b\n", size),
            "\r\x1b[J"
            "head\n\n> a\n  b\n");
  EXPECT_EQ(screen.Draw("head\n\n> a\n  b\n", size), "");  // unchanged
  EXPECT_EQ(screen.Draw("head\n\n  a\n> b\n", size),
            "\r\x1b[4A\x1b[J"
            "head\n\n  a\n> b\n");
  // The same text at a new size is drawn again, because Draw compares the size as well as the
  // text.
  EXPECT_EQ(screen.Draw("head\n\n  a\n> b\n", Size{100, 24}),
            "\r\x1b[4A\x1b[J"
            "head\n\n  a\n> b\n");
  EXPECT_EQ(screen.Draw("x", size), "\r\x1b[4A\x1b[Jx");
  EXPECT_EQ(screen.Draw("", size), "\r\x1b[J");
}

TEST(ScreenTest, CountsWrappedAndClippedRows) {
  Screen screen;
  EXPECT_EQ(screen.Draw("abcdefgh\n", Size{4, 24}),
            "\r\x1b[J"
            "abcdefgh\n");
  // "abcdefgh" at 4 columns wrapped once, and its newline added another row, so the cursor moves
  // two rows up.
  EXPECT_EQ(screen.Draw("", Size{4, 24}), "\r\x1b[2A\x1b[J");

  EXPECT_EQ(screen.Draw("1\n2\n3\n4\n5\n", Size{80, 4}),
            "\r\x1b[J"
            "4\n5\n");
  EXPECT_EQ(screen.Draw("", Size{80, 4}), "\r\x1b[2A\x1b[J");
}

}  // namespace
}  // namespace tui
