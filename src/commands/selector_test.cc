/*
 * Tests selectorModel as a pure value by feeding it key and size messages through Update and
 * checking the cursor, ticks, done and aborted flags, the returned command, the drawn text and
 * chosenPairs. One fixture holds three fixed pairs for key handling and exact views. The other
 * generates a long library to test the scrolling window, the filter and the question asked before
 * hidden rows are carried. A last test runs runFolderSelector in a process with no controlling
 * terminal and checks that it fails.
 */
#include "commands/selector.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tui/screen.h"

namespace commands {
namespace {

// Every folder made here is variant "01", so sources print as "25A_01", "25B_01" and "de99C_01" in
// the expectations below.
folder::FolderName name(std::string lang, int64_t year, std::string code) {
  return folder::FolderName{
      .LangPrefix = std::move(lang), .Year = year, .CourseCode = std::move(code), .Variant = "01"};
}

// folderPair holds pointers into sources_ and dests_, so each pair in pairs_ and in any model
// copied from it is valid only while the fixture lives.
class SelectorModelTest : public testing::Test {
 protected:
  SelectorModelTest() {
    // All three destinations are pushed before any address is taken. Taking &dests_[i] inside this
    // loop could leave earlier pointers dangling when push_back reallocates.
    for (int i = 0; i < 3; ++i) dests_.push_back(sources_[i].BumpYear());
    for (int i = 0; i < 3; ++i) pairs_.push_back({&sources_[i], &dests_[i]});
  }

  // The size is left at its default, whose 0 rows draw the whole list, so View here shows every
  // row and nothing scrolls.
  selectorModel initial() const {
    std::map<int, bool> selected;
    for (int i = 0; i < 3; ++i) selected[i] = true;
    return selectorModel{
        .pairs = pairs_, .cursor = 0, .selected = selected, .done = false, .aborted = false};
  }

  // "x" for a ticked row, "." for an unticked one.
  static std::string ticks(const selectorModel& model) {
    std::string out;
    // std::map iterates in key order, so the string lists rows top to bottom; with rows 0..2
    // ticked, then row 1 unticked, it reads "x.x".
    for (const auto& [row, on] : model.selected) out += on ? 'x' : '.';
    return out;
  }

  static std::vector<std::string> sourceNames(const std::vector<folderPair>& pairs) {
    std::vector<std::string> out;
    for (const folderPair& pair : pairs) out.push_back(pair.Source->String());
    return out;
  }

  // Declared before dests_ and pairs_, so it is built before the constructor body reads it. Its
  // third entry bumps from year 99 to "de00C_01", as the View test shows.
  const folder::FolderName sources_[3] = {name("", 25, "A"), name("", 25, "B"),
                                          name("de", 99, "C")};
  std::vector<folder::FolderName> dests_;
  std::vector<folderPair> pairs_;
};

// Each case starts from a fresh all-ticked model and replays its keys; Init must ask for nothing.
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
  // Keys are matched by exact name, so the last case's uppercase letters, alt and ctrl variants,
  // esc, tab and arrows left and right change nothing. Toggling twice and "a" twice each return to
  // the start.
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
      // A key sent after one that returned kQuit would fail the case, so every sequence ends at
      // its first quitting key.
      ASSERT_NE(command, tui::Command::kQuit) << label;
      std::tie(model, command) = model.Update(tui::KeyMsg{key});
    }
    EXPECT_EQ(model.cursor, c.cursor) << label;
    EXPECT_EQ(ticks(model), c.ticks) << label;
    // start was copied into model before the first Update; seeing it still all ticked shows that
    // Update built new values and did not mutate this one.
    EXPECT_EQ(ticks(start), "xxx") << label;  // Update leaves the model it was called on as it was
    EXPECT_EQ(model.done, c.done) << label;
    EXPECT_EQ(model.aborted, c.aborted) << label;
    // kQuit is expected exactly when the model is done, whether confirmed or quit.
    EXPECT_EQ(command, c.done ? tui::Command::kQuit : tui::Command::kNone) << label;
    EXPECT_EQ(sourceNames(model.chosenPairs()), c.chosen) << label;
  }
}

// With no size set the whole list is drawn; the footer counts ticks from the selected map.
TEST_F(SelectorModelTest, View) {
  const std::string header =
      "Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n";
  selectorModel model = initial();
  EXPECT_EQ(model.View(), header +
                              "> [x] 25A_01 -> 26A_01\n"
                              "  [x] 25B_01 -> 26B_01\n"
                              "  [x] de99C_01 -> de00C_01\n"
                              "\nrows 1-3 of 3, 3 selected\n"
                              "pgup/pgdn=page, home/end or g/G=first/last, /=filter\n");

  // Down moves the cursor to row 1 and space unticks it, so the footer drops to "2 selected" and
  // the "> " mark moves down.
  model = model.Update(tui::KeyMsg{"down"}).first;
  model = model.Update(tui::KeyMsg{" "}).first;
  EXPECT_EQ(model.View(), header +
                              "  [x] 25A_01 -> 26A_01\n"
                              "> [ ] 25B_01 -> 26B_01\n"
                              "  [x] de99C_01 -> de00C_01\n"
                              "\nrows 1-3 of 3, 2 selected\n"
                              "pgup/pgdn=page, home/end or g/G=first/last, /=filter\n");

  // Confirming and quitting both set done, and a done model draws nothing.
  for (const char* quit : {"enter", "q"}) {
    EXPECT_EQ(model.Update(tui::KeyMsg{quit}).first.View(), "") << quit;
  }
}

// A library of `codes` course codes with `variants` folders each:
// 25C01_01 .. 25C01_<variants>, 25C02_01, ...
class LongListTest : public testing::Test {
 protected:
  // Rows run code-major: with 10 codes of 10 variants, row 7 is 25C01_08 and row 93 is 25C10_04.
  void Make(int codes, int variants) {
    for (int code = 1; code <= codes; ++code) {
      for (int variant = 1; variant <= variants; ++variant) {
        sources_.push_back(folder::FolderName{.LangPrefix = "",
                                              .Year = 25,
                                              .CourseCode = fmt::format("C{:02d}", code),
                                              .Variant = fmt::format("{:02d}", variant)});
      }
    }
    // As in the small fixture, both vectors are complete before any pointer into them is taken.
    for (const folder::FolderName& source : sources_) dests_.push_back(source.BumpYear());
    for (size_t i = 0; i < sources_.size(); ++i) pairs_.push_back({&sources_[i], &dests_[i]});
  }

  // The size goes in through Update rather than the field, so the model matches the one the loop
  // holds once the terminal reports its size.
  selectorModel Initial(tui::Size size) const {
    std::map<int, bool> selected;
    for (int i = 0; i < static_cast<int>(pairs_.size()); ++i) selected[i] = true;
    selectorModel model{.pairs = pairs_, .selected = selected};
    return model.Update(tui::WindowSizeMsg{size}).first;
  }

  // Commands are dropped, so keys sent after a quit are still applied; callers check done
  // themselves.
  static selectorModel Press(selectorModel model, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) model = model.Update(tui::KeyMsg{key}).first;
    return model;
  }

  // The list rows drawn, without the cursor and tick marks.
  static std::vector<std::string> DrawnSources(const selectorModel& model) {
    std::vector<std::string> out;
    const std::string drawn = model.View();
    std::string_view view = drawn;
    // Each pass cuts one line plus its newline off the front; any text after the last newline is
    // never examined.
    for (size_t end; (end = view.find('\n')) != std::string_view::npos;
         view.remove_prefix(end + 1)) {
      const std::string_view line = view.substr(0, end);
      // A list row reads like "> [x] 25C01_08 -> 26C01_08": columns 2 and 4 hold the brackets and
      // the source runs from column 6 to the next space. Header, footer and help lines fail this
      // test.
      if (line.size() > 6 && line[2] == '[' && line[4] == ']') {
        out.emplace_back(line.substr(6, line.find(' ', 6) - 6));
      }
    }
    return out;
  }

  std::vector<folder::FolderName> sources_;
  std::vector<folder::FolderName> dests_;
  std::vector<folderPair> pairs_;
};

// 10 codes x 10 variants on 80 x 14: the window holds 14 - 7 = 7 rows.
TEST_F(LongListTest, ScrollsFiltersAndTicks) {
  // 80 x 14 leaves 7 rows for the window, as the comment above the test says.
  Make(10, 10);
  struct Case {
    std::vector<std::string> keys;
    std::string cursor;                      // the source under the cursor
    std::string first_drawn;                 // the window's first row
    int drawn;                               // rows in the window
    std::string position;                    // the position line
    std::vector<std::string> chosen_sample;  // first chosen pairs after "enter"
    size_t chosen;
    bool asks;  // enter asks first: ticked rows are hidden
  };
  // Traced at 7 rows: seven "j" take the cursor to row 7, so the window starts at row 1 ("rows
  // 2-8"). "pgdown" from the top lands there as well. The "a / c 0 7 enter a" case unticks all
  // 100, filters case-insensitively to the 10 C07 rows and ticks only those. While typing, "q",
  // "j" and "a" are filter text and three backspaces drop them. A filter like "xyz" that matches
  // nothing draws no rows, and "a", space and "j" then change nothing.
  const Case cases[] = {
      {{}, "25C01_01", "25C01_01", 7, "rows 1-7 of 100, 100 selected", {"25C01_01"}, 100, false},
      {{"j", "j", "j", "j", "j", "j", "j"},
       "25C01_08",
       "25C01_02",
       7,
       "rows 2-8 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"pgdown"},
       "25C01_08",
       "25C01_02",
       7,
       "rows 2-8 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"pgdown", "pgdown", "pgup"},
       "25C01_08",
       "25C01_08",
       7,
       "rows 8-14 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"G"},
       "25C10_10",
       "25C10_04",
       7,
       "rows 94-100 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"end", "g"},
       "25C01_01",
       "25C01_01",
       7,
       "rows 1-7 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"end", "home", "up", "pgup"},
       "25C01_01",
       "25C01_01",
       7,
       "rows 1-7 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      {{"end", "down", "pgdown", "j"},
       "25C10_10",
       "25C10_04",
       7,
       "rows 94-100 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
      // Picking one course code: untick all, filter, tick the rows shown.
      {{"a", "/", "c", "0", "7", "enter", "a"},
       "25C07_01",
       "25C07_01",
       7,
       "rows 1-7 of 10 matching \"c07\", 10 of 100 selected",
       {"25C07_01", "25C07_02"},
       10,
       false},
      // While typing, letters that are keys elsewhere go into the filter.
      {{"/", "C", "0", "9", "_", "1", "0", "q", "j", "a", "backspace", "backspace", "backspace"},
       "25C09_10",
       "25C09_10",
       1,
       "rows 1-1 of 1 matching \"C09_10\", 100 of 100 selected",
       {"25C01_01"},
       100,
       true},
      {{"/", "C", "0", "9", "enter", "G", " ", "esc"},
       "25C09_10",
       "25C09_04",
       7,
       "rows 84-90 of 100, 99 selected",
       {"25C01_01"},
       99,
       false},
      {{"/", "x", "y", "z"},
       "25C01_01",
       "",
       0,
       "no rows match \"xyz\", 100 of 100 selected",
       {"25C01_01"},
       100,
       true},
      {{"/", "x", "enter", " ", "a", "j", "esc"},
       "25C01_01",
       "25C01_01",
       7,
       "rows 1-7 of 100, 100 selected",
       {"25C01_01"},
       100,
       false},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.keys);
    // Every case starts from a fresh 80 x 14 model, so cases do not depend on each other.
    const selectorModel model = Press(Initial({80, 14}), c.keys);
    EXPECT_EQ(pairs_[model.cursor].Source->String(), c.cursor) << label;
    const std::vector<std::string> drawn = DrawnSources(model);
    EXPECT_EQ(drawn.size(), c.drawn) << label;
    EXPECT_EQ(drawn.empty() ? "" : drawn.front(), c.first_drawn) << label;
    EXPECT_NE(model.View().find("\n" + c.position + "\n"), std::string::npos) << label << "\n"
                                                                              << model.View();
    // While typing, enter only ends the typing and keeps the filter, so one enter is spent first;
    // the next enter is the one that confirms or asks.
    selectorModel confirmed = model.typing ? Press(model, {"enter"}) : model;
    auto [end, command] = confirmed.Update(tui::KeyMsg{"enter"});
    EXPECT_EQ(end.asking, c.asks) << label;
    // Answering "y" must confirm, so command is checked for kQuit on both paths.
    if (end.asking) std::tie(end, command) = end.Update(tui::KeyMsg{"y"});
    EXPECT_EQ(command, tui::Command::kQuit) << label;
    const std::vector<folderPair> chosen = end.chosenPairs();
    EXPECT_EQ(chosen.size(), c.chosen) << label;
    for (size_t i = 0; i < c.chosen_sample.size() && i < chosen.size(); ++i) {
      EXPECT_EQ(chosen[i].Source->String(), c.chosen_sample[i]) << label;
    }
  }
}

// Enter with ticked rows out of sight asks before carrying them; only "y"
// carries, ctrl+c quits, and any other key leaves the list as it was.
TEST_F(LongListTest, EnterAsksBeforeCarryingRowsTheFilterHides) {
  Make(10, 10);
  // "j" and space untick 25C01_02, leaving 99 ticked. Ten rows match "c07", so 89 ticked rows are
  // hidden, the numbers in the question below.
  const selectorModel list = Press(Initial({80, 14}), {"j", " ", "/", "c", "0", "7", "enter"});
  const selectorModel asking = Press(list, {"enter"});
  ASSERT_TRUE(asking.asking);
  EXPECT_FALSE(asking.done);
  const std::string view = asking.View();
  EXPECT_TRUE(
      view.ends_with("\nrows 1-7 of 10 matching \"c07\", 99 of 100 selected\n"
                     "carry 99 folders, 89 of them hidden by the filter? y/N\n"))
      << view;
  // A new size keeps the question.
  EXPECT_TRUE(asking.Update(tui::WindowSizeMsg{{100, 20}}).first.asking);

  struct Case {
    std::string key;
    bool done;
    bool aborted;
  };
  // Only lowercase "y" confirms and only ctrl+c quits; "Y", "n", "q", esc, enter and space all go
  // back to the list.
  const Case cases[] = {
      {"y", true, false},  {"ctrl+c", true, true},  {"esc", false, false}, {"q", false, false},
      {"n", false, false}, {"enter", false, false}, {"Y", false, false},   {" ", false, false},
  };
  for (const Case& c : cases) {
    auto [after, command] = asking.Update(tui::KeyMsg{c.key});
    EXPECT_EQ(after.done, c.done) << c.key;
    EXPECT_EQ(after.aborted, c.aborted) << c.key;
    EXPECT_EQ(command, c.done ? tui::Command::kQuit : tui::Command::kNone) << c.key;
    if (c.done) {
      EXPECT_EQ(after.chosenPairs().size(), c.aborted ? 0u : 99u) << c.key;
    } else {
      // Back to the list with nothing changed: filter, cursor, ticks, window.
      EXPECT_FALSE(after.asking) << c.key;
      // Comparing with the view taken before the confirming enter checks filter, cursor, ticks and
      // window offset at once.
      EXPECT_EQ(after.View(), list.View()) << c.key;
      EXPECT_EQ(after.filter, "c07") << c.key;
      EXPECT_EQ(after.chosenPairs().size(), 99u) << c.key;
    }
  }
}

// Whatever the size and wherever the cursor, the whole view fits: the header
// stays on top, the cursor's row and the help line are drawn.
TEST_F(LongListTest, ViewFitsTheTerminal) {
  // 40 codes x 50 variants give 2,000 rows, many more than any of the sizes below can show.
  Make(40, 50);
  // 80 x 3 and 80 x 8 are smaller than or near the header plus footer, the cases where the window
  // has the least room.
  const tui::Size sizes[] = {{80, 24}, {120, 40}, {20, 24}, {80, 8}, {80, 3}};
  const std::vector<std::string> moves[] = {{}, {"G"}, {"pgdown", "pgdown", "j"}, {"/", "c", "3"}};
  for (const tui::Size& size : sizes) {
    for (const std::vector<std::string>& keys : moves) {
      const std::string label =
          fmt::format("{}x{} {}", size.columns, size.rows, testing::PrintToString(keys));
      const selectorModel model = Press(Initial(size), keys);
      const std::string view = model.View();
      EXPECT_TRUE(view.starts_with("Select folders to process")) << label;
      // Every row stays ticked in these moves, so the cursor's row must appear as "> [x] ". With
      // "/ c 3" this also requires the cursor to sit on a row the filter lets through.
      EXPECT_NE(view.find("> [x] " + pairs_[model.cursor].Source->String()), std::string::npos)
          << label << "\n"
          << view;
      // While typing the help line changes, so each model must show the help that fits its mode.
      EXPECT_NE(view.find(model.typing ? "(enter=keep" : "/=filter"), std::string::npos) << label;
      // FitView returning the view unchanged is taken as proof that it fits; below 8 rows that is
      // not required.
      if (size.rows >= 8) EXPECT_EQ(tui::FitView(view, size), view) << label << "\n" << view;
    }
  }
  // A larger window shows more rows; the cursor stays where it was.
  selectorModel model = Press(Initial({80, 24}), {"G"});
  // 24 - 7 = 17 rows; at 40 rows the window holds 33. It still ends on the last row, so the footer
  // reads 1,968-2,000.
  EXPECT_EQ(DrawnSources(model).size(), 17u);
  model = model.Update(tui::WindowSizeMsg{{80, 40}}).first;
  EXPECT_EQ(DrawnSources(model).size(), 33u);
  EXPECT_EQ(DrawnSources(model).back(), "25C40_50");
  EXPECT_NE(model.View().find("rows 1,968-2,000 of 2,000, 2,000 selected"), std::string::npos)
      << model.View();
}

// EXPECT_EXIT runs the block in a child, so setsid there detaches only the child. The child exits
// 3 only on an error, and stderr must begin with the message from opening the terminal.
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
