/*
 * A terminal folder picker built as a value model that tui::Run drives: Update returns a changed
 * copy together with a command, and View draws the header, one page of rows and a footer. Rows are
 * indices into pairs; selected maps a row to its tick, and the filter narrows the shown rows to
 * those whose source or destination name contains it, ignoring ASCII case. cursor is a row index,
 * offset is the first shown place in the window, and the page size is measured from the terminal
 * size and the wrapped row widths. runFolderSelector starts with every row ticked and returns the
 * ticked pairs, or none after q or ctrl+c.
 */
#include "commands/selector.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.h"
#include "tui/screen.h"

namespace commands {
namespace {

constexpr std::string_view kHeader =
    "Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n";

// A row missing from the map counts as unticked.
bool isTicked(const std::map<int, bool>& selected, int row) {
  const auto it = selected.find(row);
  return it != selected.end() && it->second;
}

// Only A to Z are folded; every other byte, UTF-8 ones included, must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `part`, ASCII letters compared without case.
bool containsFolded(std::string_view text, std::string_view part) {
  const auto found =
      std::ranges::search(text, part, [](char a, char b) { return lower(a) == lower(b); });
  // The empty check is needed because searching for an empty part returns an empty range, which
  // would otherwise read as no match.
  return part.empty() || !found.empty();
}

// 2150 -> "2,150".
std::string withCommas(size_t number) {
  std::string digits = fmt::format("{}", number);
  // Commas are inserted from the right every three digits: for "2150", at starts at 1 and gives
  // "2,150", and then -2 ends the loop.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string rowText(const folderPair& pair, bool cursor, bool ticked) {
  return fmt::format("{}{} {} -> {}\n", cursor ? "> " : "  ", ticked ? "[x]" : "[ ]",
                     pair.Source->String(), pair.Dest->String());
}

// Rows of the terminal that `line` (with its line feed) takes.
int linesTaken(std::string_view line, int columns) { return tui::CursorRow(line, columns); }

// Removes the last character (all bytes of a UTF-8 one) of `text`.
void dropLastCharacter(std::string& text) {
  while (!text.empty()) {
    // UTF-8 continuation bytes look like 10xxxxxx; they are popped until a lead or ASCII byte has
    // been removed.
    const bool continuation = (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80;
    text.pop_back();
    if (!continuation) break;
  }
}

}  // namespace

std::vector<int> selectorModel::shownRows() const {
  std::vector<int> rows;
  rows.reserve(pairs.size());
  // Shown rows keep their original order, and with an empty filter every row is shown.
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) {
    if (filter.empty() || containsFolded(pairs[row].Source->String(), filter) ||
        containsFolded(pairs[row].Dest->String(), filter)) {
      rows.push_back(row);
    }
  }
  return rows;
}

namespace {

size_t tickedCount(const selectorModel& model) {
  size_t ticked = 0;
  for (int row = 0; row < static_cast<int>(model.pairs.size()); ++row) {
    ticked += isTicked(model.selected, row);
  }
  return ticked;
}

// The ticked rows the filter keeps out of sight.
size_t hiddenTickedCount(const selectorModel& model) {
  size_t shown_ticked = 0;
  for (int row : model.shownRows()) shown_ticked += isTicked(model.selected, row);
  // The hidden ticked rows are all the ticked rows minus those still shown.
  return tickedCount(model) - shown_ticked;
}

// The footer: a blank line, the position line and the help line.
std::string footerText(const selectorModel& model, size_t shown, size_t first, size_t last) {
  const size_t ticked = tickedCount(model);
  const std::string total = withCommas(model.pairs.size());
  std::string position;
  // There are three position forms: no filter, a filter that matches nothing, and a filter with
  // matches.
  if (model.filter.empty()) {
    position = fmt::format("rows {}-{} of {}, {} selected", withCommas(first), withCommas(last),
                           total, withCommas(ticked));
  } else if (shown == 0) {
    position = fmt::format("no rows match \"{}\", {} of {} selected",
                           base::EscapeControls(model.filter), withCommas(ticked), total);
  } else {
    position = fmt::format("rows {}-{} of {} matching \"{}\", {} of {} selected", withCommas(first),
                           withCommas(last), withCommas(shown), base::EscapeControls(model.filter),
                           withCommas(ticked), total);
  }
  std::string help;
  // The help line follows the mode: the y/N question, the filter prompt with _ standing for the
  // cursor, or the list keys.
  if (model.asking) {
    help = fmt::format("carry {} folders, {} of them hidden by the filter? y/N", withCommas(ticked),
                       withCommas(hiddenTickedCount(model)));
  } else if (model.typing) {
    help = fmt::format("filter: {}_  (enter=keep, esc=clear, backspace=delete)",
                       base::EscapeControls(model.filter));
  } else {
    help = "pgup/pgdn=page, home/end or g/G=first/last, /=filter";
    if (!model.filter.empty()) help += ", esc=clear filter";
  }
  return fmt::format("\n{}\n{}\n", position, help);
}

}  // namespace

int selectorModel::pageSize() const {
  const std::vector<int> rows = shownRows();
  const int count = static_cast<int>(rows.size());
  // With no known terminal height, the whole list is one page of at least one row.
  if (size.rows <= 0) return std::max(count, 1);
  // The widest row decides how many terminal rows one list row may take.
  int row_lines = 1;
  for (int row : rows) {
    row_lines = std::max(row_lines, linesTaken(rowText(pairs[row], false, false), size.columns));
  }
  // The footer is measured with the total count as both first and last, the widest numbers it can
  // show, so the real footer never takes more rows than measured.
  const std::string footer = footerText(*this, rows.size(), pairs.size(), pairs.size());
  // The drawing keeps the terminal's top row free and ends with the cursor
  // on a row of its own below the help line.
  const int room =
      size.rows - 2 - linesTaken(kHeader, size.columns) - linesTaken(footer, size.columns);
  // For example, with 24 rows, a header of 2 and a footer of 3, the list gets 24-2-2-3=17 rows,
  // and if the widest row wraps onto 2 lines the page holds 8.
  return std::max(room / row_lines, 1);
}

tui::Command selectorModel::Init() const { return tui::Command::kNone; }

std::pair<selectorModel, tui::Command> selectorModel::Update(const tui::Msg& msg) const {
  selectorModel next = *this;
  if (const auto* resized = std::get_if<tui::WindowSizeMsg>(&msg)) next.size = resized->size;
  const std::string_view name = tui::KeyName(msg);

  std::vector<int> rows = next.shownRows();
  int count = static_cast<int>(rows.size());
  // The cursor's place among the rows shown (count when it is on none).
  const auto placeOf = [&](int row) {
    return static_cast<int>(std::ranges::find(rows, row) - rows.begin());
  };
  // place is found for the old cursor among the rows as filtered now; if the cursor is on no shown
  // row, place equals count.
  int place = placeOf(cursor);
  const int page = next.pageSize();
  const auto moveTo = [&](int to) {
    // On an empty list, moves change neither the cursor nor place.
    if (count == 0) return;
    place = std::clamp(to, 0, count - 1);
    next.cursor = rows[place];
  };
  const auto refilter = [&] {
    rows = next.shownRows();
    count = static_cast<int>(rows.size());
    place = placeOf(next.cursor);
    // When the filter changes and the cursor drops out of sight, it jumps to the first shown row;
    // if no row is shown, it stays where it was.
    if (place == count) moveTo(0);
  };

  if (name == "ctrl+c") {
    next.done = true;
    next.aborted = true;
    return {std::move(next), tui::Command::kQuit};
  }
  if (asking) {
    // Only "y" confirms; any other key goes back to the list as it was. A new
    // size keeps the question.
    if (name == "y") {
      next.done = true;
      return {std::move(next), tui::Command::kQuit};
    }
    if (!name.empty()) next.asking = false;
  } else if (name == "up" || (!typing && name == "k")) {
    moveTo(place - 1);
  } else if (name == "down" || (!typing && name == "j")) {
    // Down does nothing while the cursor is on no shown row, since otherwise the clamp would send
    // it to the last row.
    if (place < count) moveTo(place + 1);
  } else if (name == "pgup") {
    moveTo(place - page);
  } else if (name == "pgdown") {
    moveTo(place + page);
  } else if (name == "home" || (!typing && name == "g")) {
    moveTo(0);
  } else if (name == "end" || (!typing && name == "G")) {
    moveTo(count - 1);
  } else if (name == "esc") {
    next.typing = false;
    next.filter.clear();
    refilter();
  } else if (typing) {
    if (name == "enter") {
      next.typing = false;
    } else if (name == "backspace") {
      dropLastCharacter(next.filter);
      refilter();
    } else if (tui::IsPrintable(name)) {
      next.filter += name;
      refilter();
    }
  } else if (name == "/") {
    next.typing = true;
  } else if (name == " ") {
    // Space toggles a row only when the cursor is on a shown one.
    if (place < count) next.selected[cursor] = !isTicked(selected, cursor);
  } else if (name == "a") {
    // a ticks every shown row unless all of them are already ticked, in which case it unticks
    // them; hidden rows keep their ticks.
    bool all_ticked = true;
    for (int row : rows) all_ticked = all_ticked && isTicked(selected, row);
    for (int row : rows) next.selected[row] = !all_ticked;
  } else if (name == "enter") {
    // Rows out of sight are not carried without a word.
    if (hiddenTickedCount(next) > 0) {
      next.asking = true;
    } else {
      next.done = true;
      return {std::move(next), tui::Command::kQuit};
    }
  } else if (name == "q") {
    next.done = true;
    next.aborted = true;
    return {std::move(next), tui::Command::kQuit};
  }

  // Keeps the cursor inside the window, and the window as full as the rows allow.
  const int window = next.pageSize();
  if (place < count) {
    if (place < next.offset) next.offset = place;
    // For example, with a window of 10 and offset 0, moving to place 12 sets offset to 3, showing
    // places 3 to 12.
    if (place >= next.offset + window) next.offset = place - window + 1;
  }
  // Clamping to count - window pulls the window up after rows are filtered away, so it does not
  // end in empty space; when there are fewer rows than a window, offset is 0.
  next.offset = std::clamp(next.offset, 0, std::max(count - window, 0));
  return {std::move(next), tui::Command::kNone};
}

std::string selectorModel::View() const {
  if (done) return "";
  const std::vector<int> rows = shownRows();
  // first is capped at the shown count, so an offset left from a longer list cannot index past
  // rows.
  const size_t first = std::min(static_cast<size_t>(offset), rows.size());
  const size_t last = std::min(first + static_cast<size_t>(pageSize()), rows.size());
  std::string view(kHeader);
  for (size_t place = first; place < last; ++place) {
    const int row = rows[place];
    view += rowText(pairs[row], row == cursor, isTicked(selected, row));
  }
  // The footer shows 1-based positions from first+1 to last, or 0-0 when nothing is shown.
  view += footerText(*this, rows.size(), first + (last > first ? 1 : 0), last);
  return view;
}

std::vector<folderPair> selectorModel::chosenPairs() const {
  std::vector<folderPair> chosen;
  // A quit or ctrl+c yields no pairs, even when rows are still ticked.
  if (aborted) return chosen;
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) {
    if (isTicked(selected, row)) chosen.push_back(pairs[row]);
  }
  return chosen;
}

base::Result<std::vector<folderPair>> runFolderSelector(const std::vector<folderPair>& pairs) {
  std::map<int, bool> selected;
  // Every row starts ticked, so pressing enter alone carries every folder.
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) selected[row] = true;
  base::Result<selectorModel> final = tui::Run(selectorModel{.pairs = pairs,
                                                             .cursor = 0,
                                                             .selected = std::move(selected),
                                                             .done = false,
                                                             .aborted = false});
  // An error from the terminal loop is passed on; otherwise the result is the ticked pairs in
  // their original order.
  if (!final) return std::unexpected(final.error());
  return final->chosenPairs();
}

}  // namespace commands
