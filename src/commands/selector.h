// The interactive folder selector of `batch`: a list of folder pairs drawn in
// the terminal, all ticked at first, where the operator moves a cursor
// (up/k, down/j, pgup/pgdown, home/g, end/G), flips ticks (space, a for all)
// and confirms (enter) or quits (q, ctrl+c). "/" starts a filter: the keys
// typed next narrow the list to the rows whose source or destination holds
// them (ignoring case), enter ends the typing and keeps the filter, esc clears
// it; "a" then acts on the rows shown. Enter while the filter hides ticked
// rows asks on the help line whether to carry them too: "y" confirms, ctrl+c
// quits, any other key goes back to the list. The list scrolls in a window
// that fits the terminal, below the header and above a position line and a
// line of help.
//
// selectorModel is the loop's model, a plain value: Update returns a new one
// and leaves its own unchanged. runFolderSelector drives the terminal and must
// run on the thread that owns it while nothing else writes to the terminal.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "commands/folder_pair.h"
#include "tui/keys.h"
#include "tui/program.h"

namespace commands {

struct selectorModel {
  std::vector<folderPair> pairs;  // as given; never changed
  int cursor = 0;                 // highlighted row, 0..pairs.size()-1
  std::map<int, bool> selected;   // row -> ticked
  bool done = false;              // confirmed or quit
  bool aborted = false;           // quit
  tui::Size size;                 // of the terminal; 0 rows: unknown, the whole list is drawn
  int offset = 0;                 // the first row shown, as a position among the rows shown
  std::string filter;             // rows shown hold this; empty: all rows
  bool typing = false;            // keys go into the filter
  bool asking = false;            // enter was pressed with ticked rows hidden: carry them too?

  tui::Command Init() const;
  // Acts on a key by its exact name, or takes the terminal's new size.
  std::pair<selectorModel, tui::Command> Update(const tui::Msg& msg) const;
  // The header, the window of rows, the position line and the help line;
  // empty once done.
  std::string View() const;
  // The ticked pairs in list order (a filter does not matter); none after a quit.
  std::vector<folderPair> chosenPairs() const;
  // The rows the filter lets through, in list order.
  std::vector<int> shownRows() const;
  // How many rows the window holds at the current size.
  int pageSize() const;
};

// Shows `pairs` (sorted by the caller) and returns the ones the operator
// confirmed, in list order: empty after a quit or when nothing was ticked.
// Fails, with the terminal loop's error unchanged, when the terminal cannot
// be driven.
base::Result<std::vector<folderPair>> runFolderSelector(const std::vector<folderPair>& pairs);

}  // namespace commands
