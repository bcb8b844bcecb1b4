#include "commands/selector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace commands {
namespace {

folder::FolderName name(std::string lang, int64_t year, std::string code) {
  return folder::FolderName{
      .LangPrefix = std::move(lang), .Year = year, .CourseCode = std::move(code), .Variant = "01"};
}

class SelectorModelTest : public testing::Test {
 protected:
  SelectorModelTest() {
    for (int i = 0; i < 3; ++i) dests_.push_back(sources_[i].BumpYear());
    for (int i = 0; i < 3; ++i) pairs_.push_back({&sources_[i], &dests_[i]});
  }

  selectorModel initial() const {
    std::map<int, bool> selected;
    for (int i = 0; i < 3; ++i) selected[i] = true;
    return selectorModel{
        .pairs = pairs_, .cursor = 0, .selected = selected, .done = false, .aborted = false};
  }

  // "x" for a ticked row, "." for an unticked one.
  static std::string ticks(const selectorModel& model) {
    std::string out;
    for (const auto& [row, on] : model.selected) out += on ? 'x' : '.';
    return out;
  }

  static std::vector<std::string> sourceNames(const std::vector<folderPair>& pairs) {
    std::vector<std::string> out;
    for (const folderPair& pair : pairs) out.push_back(pair.Source->String());
    return out;
  }

  const folder::FolderName sources_[3] = {name("", 25, "A"), name("", 25, "B"),
                                          name("de", 99, "C")};
  std::vector<folder::FolderName> dests_;
  std::vector<folderPair> pairs_;
};

TEST_F(SelectorModelTest, KeySequences) {
  struct Case {
    std::vector<std::string> keys;
    int cursor;
    std::string ticks;
    bool done;
    bool aborted;
    std::vector<std::string> chosen;
  };
  const std::vector<std::string> all = {"25A_01", "25B_01", "de99C_01"};
  const Case cases[] = {
      {{}, 0, "xxx", false, false, all},
      {{"enter"}, 0, "xxx", true, false, all},
      {{"up"}, 0, "xxx", false, false, all},
      {{"k", "down", "j", "down", "j"}, 2, "xxx", false, false, all},  // no wrapping either way
      {{"down", "down", "up"}, 1, "xxx", false, false, all},
      {{"down", " "}, 1, "x.x", false, false, {"25A_01", "de99C_01"}},
      {{" ", " "}, 0, "xxx", false, false, all},
      {{"a"}, 0, "...", false, false, {}},
      {{"a", "a"}, 0, "xxx", false, false, all},
      {{"down", " ", "a"}, 1, "xxx", false, false, all},  // one unticked: "a" ticks all
      {{"a", "j", "j", " ", "enter"}, 2, "..x", true, false, {"de99C_01"}},
      {{"a", "enter"}, 0, "...", true, false, {}},
      {{"q"}, 0, "xxx", true, true, {}},
      {{"down", " ", "ctrl+c"}, 1, "x.x", true, true, {}},
      {{"Q", "K", "J", "A", "alt+j", "alt+ ", "esc", "tab", "left", "right", "ctrl+a"},
       0,
       "xxx",
       false,
       false,
       all},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.keys);
    const selectorModel start = initial();
    selectorModel model = start;
    tui::Command command = model.Init();
    EXPECT_EQ(command, tui::Command::kNone);
    for (const std::string& key : c.keys) {
      ASSERT_NE(command, tui::Command::kQuit) << label;
      std::tie(model, command) = model.Update(tui::KeyMsg{key});
    }
    EXPECT_EQ(model.cursor, c.cursor) << label;
    EXPECT_EQ(ticks(model), c.ticks) << label;
    EXPECT_EQ(ticks(start), "xxx") << label;  // Update leaves the model it was called on as it was
    EXPECT_EQ(model.done, c.done) << label;
    EXPECT_EQ(model.aborted, c.aborted) << label;
    EXPECT_EQ(command, c.done ? tui::Command::kQuit : tui::Command::kNone) << label;
    EXPECT_EQ(sourceNames(model.chosenPairs()), c.chosen) << label;
  }
}

TEST_F(SelectorModelTest, View) {
  const std::string header =
      "Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n";
  selectorModel model = initial();
  EXPECT_EQ(model.View(), header +
                              "> [x] 25A_01 -> 26A_01\n"
                              "  [x] 25B_01 -> 26B_01\n"
                              "  [x] de99C_01 -> de00C_01\n"
                              "\n3 of 3 selected\n");

  model = model.Update(tui::KeyMsg{"down"}).first;
  model = model.Update(tui::KeyMsg{" "}).first;
  EXPECT_EQ(model.View(), header +
                              "  [x] 25A_01 -> 26A_01\n"
                              "> [ ] 25B_01 -> 26B_01\n"
                              "  [x] de99C_01 -> de00C_01\n"
                              "\n2 of 3 selected\n");

  for (const char* quit : {"enter", "q"}) {
    EXPECT_EQ(model.Update(tui::KeyMsg{quit}).first.View(), "") << quit;
  }
}

TEST_F(SelectorModelTest, FailsWithoutATerminal) {
  // In a new session the process has no controlling terminal to open.
  EXPECT_EXIT(
      {
        setsid();
        base::Result<std::vector<folderPair>> chosen = runFolderSelector(pairs_);
        fputs(chosen ? "no error" : chosen.error().message().c_str(), stderr);
        _exit(chosen ? 0 : 3);
      },
      testing::ExitedWithCode(3), "^could not open a new TTY: open /dev/tty: ");
}

}  // namespace
}  // namespace commands
