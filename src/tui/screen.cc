#include "tui/screen.h"

#include <algorithm>

#include <fmt/format.h>

namespace tui {
namespace {

// Cells a line takes: one per character (UTF-8 continuation bytes add none).
int lineWidth(std::string_view line) {
  int width = 0;
  for (char c : line) width += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return width;
}

// Rows below its start where the cursor stops after a line of `width` cells.
// A line that fills the last column exactly leaves the cursor on its row.
int wrappedRows(int width, int columns) {
  return columns > 0 && width > 0 ? (width - 1) / columns : 0;
}

}  // namespace

int CursorRow(std::string_view text, int columns) {
  int row = 0;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    row += wrappedRows(lineWidth(text.substr(0, end)), columns) + 1;
    text.remove_prefix(end + 1);
  }
  return row + wrappedRows(lineWidth(text), columns);
}

std::string_view FitView(std::string_view view, Size size) {
  if (size.rows <= 0) return view;
  const int room = std::max(size.rows - 1, 1);
  int row = CursorRow(view, size.columns);
  while (row + 1 > room) {
    const std::size_t end = view.find('\n');
    if (end == std::string_view::npos || end + 1 == view.size()) break;
    row -= wrappedRows(lineWidth(view.substr(0, end)), size.columns) + 1;
    view.remove_prefix(end + 1);
  }
  return view;
}

std::string Screen::Draw(std::string_view view, Size size) {
  if (drawn_ && view == last_ && size == last_size_) return "";
  const std::string_view fitted = FitView(view, size);
  std::string out = "\r";
  if (cursor_row_ > 0) out += fmt::format("\x1b[{}A", cursor_row_);
  out += "\x1b[J";
  out += fitted;
  cursor_row_ = CursorRow(fitted, size.columns);
  last_ = view;
  last_size_ = size;
  drawn_ = true;
  return out;
}

}  // namespace tui
