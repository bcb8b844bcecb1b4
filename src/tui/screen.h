// Inline drawing for the terminal loop: each view is drawn in place of the
// previous one in the normal screen, starting where the cursor stood when the
// loop began. A view is plain text whose lines end in "\n"; the terminal
// turns "\n" into a new line (output post-processing stays on).
//
// Pure: Screen only computes the bytes to write. Not safe to share between
// threads; the loop owns one.
#pragma once

#include <string>
#include <string_view>

#include "tui/keys.h"

namespace tui {

// How many rows below the first one the cursor stops after `text` is written
// from column 0 of a terminal `columns` wide (lines longer than that wrap).
int CursorRow(std::string_view text, int columns);

// The last lines of `view` that fit, cursor row included, into the rows of
// `size` but the top one, so that nothing scrolls out of reach of a later
// redraw. The top row stays free because a clear from the top-left corner
// makes some terminals (tmux) push the whole screen into the scroll-back. A
// single line taller than that is kept whole.
std::string_view FitView(std::string_view view, Size size);

class Screen {
 public:
  // The bytes that replace the previously drawn view with `view`: back to
  // column 0, up to the first row of the previous view, clear to the end of
  // the screen, write. Empty when nothing would change. Drawing "" erases the
  // previous view and leaves the cursor where it began.
  std::string Draw(std::string_view view, Size size);

 private:
  std::string last_;
  Size last_size_;
  int cursor_row_ = 0;  // of the last drawn text, below its first row
  bool drawn_ = false;
};

}  // namespace tui
