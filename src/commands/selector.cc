#include "commands/selector.h"

#include <fmt/format.h>

namespace commands {
namespace {

bool isTicked(const std::map<int, bool>& selected, int row) {
  const auto it = selected.find(row);
  return it != selected.end() && it->second;
}

}  // namespace

tui::Command selectorModel::Init() const { return tui::Command::kNone; }

std::pair<selectorModel, tui::Command> selectorModel::Update(const tui::KeyMsg& key) const {
  selectorModel next = *this;
  const std::string& name = key.name;
  const int rows = static_cast<int>(pairs.size());
  if (name == "up" || name == "k") {
    if (next.cursor > 0) --next.cursor;
  } else if (name == "down" || name == "j") {
    if (next.cursor < rows - 1) ++next.cursor;
  } else if (name == " ") {
    if (cursor < rows) next.selected[cursor] = !isTicked(selected, cursor);
  } else if (name == "a") {
    bool all_ticked = true;
    for (int row = 0; row < rows; ++row) all_ticked = all_ticked && isTicked(selected, row);
    for (int row = 0; row < rows; ++row) next.selected[row] = !all_ticked;
  } else if (name == "enter") {
    next.done = true;
    return {std::move(next), tui::Command::kQuit};
  } else if (name == "q" || name == "ctrl+c") {
    next.done = true;
    next.aborted = true;
    return {std::move(next), tui::Command::kQuit};
  }
  return {std::move(next), tui::Command::kNone};
}

std::string selectorModel::View() const {
  if (done) return "";
  std::string view = "Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n";
  int ticked = 0;
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) {
    const bool on = isTicked(selected, row);
    ticked += on;
    view += fmt::format("{}{} {} -> {}\n", row == cursor ? "> " : "  ", on ? "[x]" : "[ ]",
                        pairs[row].Source->String(), pairs[row].Dest->String());
  }
  view += fmt::format("\n{} of {} selected\n", ticked, pairs.size());
  return view;
}

std::vector<folderPair> selectorModel::chosenPairs() const {
  std::vector<folderPair> chosen;
  if (aborted) return chosen;
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) {
    if (isTicked(selected, row)) chosen.push_back(pairs[row]);
  }
  return chosen;
}

base::Result<std::vector<folderPair>> runFolderSelector(const std::vector<folderPair>& pairs) {
  std::map<int, bool> selected;
  for (int row = 0; row < static_cast<int>(pairs.size()); ++row) selected[row] = true;
  base::Result<selectorModel> final = tui::Run(selectorModel{.pairs = pairs,
                                                             .cursor = 0,
                                                             .selected = std::move(selected),
                                                             .done = false,
                                                             .aborted = false});
  if (!final) return std::unexpected(final.error());
  return final->chosenPairs();
}

}  // namespace commands
