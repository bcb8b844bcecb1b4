// The interactive folder selector of `batch`: a list of folder pairs drawn in
// the terminal, all ticked at first, where the operator moves a cursor
// (up/k, down/j), flips ticks (space, a for all) and confirms (enter) or
// quits (q, ctrl+c).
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

  tui::Command Init() const;
  // Acts on the key's exact name.
  std::pair<selectorModel, tui::Command> Update(const tui::KeyMsg& key) const;
  // The whole list with header and footer; empty once done.
  std::string View() const;
  // The ticked pairs in list order; none after a quit.
  std::vector<folderPair> chosenPairs() const;
};

// Shows `pairs` (sorted by the caller) and returns the ones the operator
// confirmed, in list order: empty after a quit or when nothing was ticked.
// Fails, with the terminal loop's error unchanged, when the terminal cannot
// be driven.
base::Result<std::vector<folderPair>> runFolderSelector(const std::vector<folderPair>& pairs);

}  // namespace commands
