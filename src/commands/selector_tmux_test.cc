// Drives the folder selector in a real terminal: the test helper
// selector_demo runs in a private tmux server, keys go in with send-keys and
// the screen comes back with capture-pane.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace commands {
namespace {

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimTrailingBlankLines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

const std::string kHeader =
    "Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n";
const std::string kHelp = "pgup/pgdn=page, home/end or g/G=first/last, /=filter";
const std::string kPrompt = "$ sh run.sh\n";
const std::string kDone = "exit=0\n$";

class SelectorInTmux : public testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/selector-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    static int sessions = 0;  // a server of its own for each test
    socket_ = fmt::format("coursecarry-selector-{}-{}", getpid(), ++sessions);
    // The demo's pid goes to a file so signal tests can reach it; the
    // terminal modes are saved before and after it runs.
    std::ofstream(dir_ / "run.sh")
        << "stty -g > before\n"
        << "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " << SELECTOR_DEMO << " \"$@\"\n"
        << "echo \"exit=$?\"\n"
        << "stty -g > after\n";
  }

  void TearDown() override {
    std::string socket_path = tmux("display-message -p '#{socket_path}'");
    tmux("kill-server");
    if (socket_path.starts_with('/') && socket_path.ends_with('\n')) {
      socket_path.pop_back();
      std::error_code ignored;
      std::filesystem::remove(socket_path, ignored);  // the server leaves it behind
    }
    std::filesystem::remove_all(dir_);
  }

  std::string tmux(const std::string& args) {
    return run(fmt::format("tmux -L {} -f /dev/null {} 2>&1", socket_, args));
  }

  // Starts a shell in a pane of the given size and runs the demo over
  // `pairs` pairs in it (of `codes` course codes, when given); returns once
  // the list is drawn.
  void Start(int columns, int rows, int pairs, int codes = 0) {
    tmux(fmt::format("new-session -d -s t -x {} -y {} -c {} {}", columns, rows, shellQuote(dir_),
                     shellQuote("env PS1='$ ' sh")));
    WaitFor("$");  // typed before the prompt, the command would come out before it
    std::string command = "sh run.sh";
    if (pairs != 3) command += fmt::format(" {}", pairs);
    if (codes != 0) command += fmt::format(" {}", codes);
    tmux(fmt::format("send-keys -t t -l {}", shellQuote(command)));
    tmux("send-keys -t t Enter");
    WaitFor(kHelp);
  }

  void Keys(const std::string& keys) { tmux("send-keys -t t " + keys); }

  // The whole pane, scrolled-off history included, wrapped lines joined.
  std::string Screen() { return trimTrailingBlankLines(tmux("capture-pane -p -J -S - -t t")); }

  // The rows of the pane in sight.
  std::string Visible() { return trimTrailingBlankLines(tmux("capture-pane -p -J -t t")); }

  bool CursorVisible() { return tmux("display-message -p -t t '#{cursor_flag}'") == "1\n"; }

  // Waits until the script in the pane has ended with `status` and returns the pane.
  std::string Finish(int status = 0) { return WaitFor(fmt::format("exit={}\n$", status)); }

  // Waits until the pane shows `text` and returns the pane.
  std::string WaitFor(const std::string& text) {
    std::string screen;
    for (int attempt = 0; attempt < 400; ++attempt) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the pane never showed " << testing::PrintToString(text) << "; it shows:\n"
                  << screen;
    return screen;
  }

  // After the demo ended: its terminal modes are the ones it started with.
  void ExpectModesRestored() {
    const std::string before = readFile(dir_ / "before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(readFile(dir_ / "after"), before);
    EXPECT_TRUE(CursorVisible());
  }

  std::filesystem::path dir_;
  std::string socket_;
};

TEST_F(SelectorInTmux, EditsTicksAndConfirms) {
  Start(80, 24, 3);
  EXPECT_FALSE(CursorVisible());
  struct Step {
    std::string keys;
    std::string rows;
    std::string footer;
  };
  const Step steps[] = {
      {"", "> [x] 25C01_01 -> 26C01_01\n  [x] 25C02_01 -> 26C02_01\n  [x] 25C03_01 -> 26C03_01\n",
       "3"},
      {"Down Space",
       "  [x] 25C01_01 -> 26C01_01\n> [ ] 25C02_01 -> 26C02_01\n  [x] 25C03_01 -> 26C03_01\n", "2"},
      {"a", "  [x] 25C01_01 -> 26C01_01\n> [x] 25C02_01 -> 26C02_01\n  [x] 25C03_01 -> 26C03_01\n",
       "3"},
      {"a", "  [ ] 25C01_01 -> 26C01_01\n> [ ] 25C02_01 -> 26C02_01\n  [ ] 25C03_01 -> 26C03_01\n",
       "0"},
      {"j j Space",
       "  [ ] 25C01_01 -> 26C01_01\n  [ ] 25C02_01 -> 26C02_01\n> [x] 25C03_01 -> 26C03_01\n", "1"},
      {"k k k Up Space",
       "> [x] 25C01_01 -> 26C01_01\n  [ ] 25C02_01 -> 26C02_01\n  [x] 25C03_01 -> 26C03_01\n", "2"},
  };
  for (const Step& step : steps) {
    if (!step.keys.empty()) Keys(step.keys);
    const std::string frame =
        kHeader + step.rows + "\nrows 1-3 of 3, " + step.footer + " selected\n" + kHelp;
    // One frame right below the command line: every redraw replaced the last.
    EXPECT_EQ(WaitFor(frame), kPrompt + frame) << "after " << step.keys;
  }

  Keys("Enter");
  // The list is gone and the output starts where it began.
  EXPECT_EQ(Finish(), kPrompt +
                          "selected 2 of 3\n"
                          "25C01_01 -> 26C01_01\n"
                          "25C03_01 -> 26C03_01\n" +
                          kDone);
  ExpectModesRestored();
}

class SelectorQuitTest : public SelectorInTmux, public testing::WithParamInterface<const char*> {};

TEST_P(SelectorQuitTest, ReturnsNothing) {
  Start(80, 24, 3);
  Keys("Down Space");
  WaitFor("2 selected");
  Keys(GetParam());
  // Ctrl+C arrives as a key: the demo ends normally with nothing selected.
  EXPECT_EQ(Finish(), kPrompt + "selected 0 of 3\n" + kDone);
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Keys, SelectorQuitTest, testing::Values("q", "C-c"));

class SelectorSignalTest : public SelectorInTmux, public testing::WithParamInterface<int> {};

TEST_P(SelectorSignalTest, RestoresTheTerminal) {
  Start(80, 24, 3);
  const pid_t pid = std::stoi(readFile(dir_ / "pid"));
  ASSERT_EQ(kill(pid, GetParam()), 0);
  Finish(128 + GetParam());
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, SelectorSignalTest, testing::Values(SIGTERM, SIGHUP, SIGINT));

// Rows wider than the pane wrap; redraws and the final erase count them.
TEST_F(SelectorInTmux, NarrowPaneWrapsRows) {
  Start(20, 40, 3);
  Keys("Down Space");
  const std::string frame =
      kHeader +
      "  [x] 25C01_01 -> 26C01_01\n> [ ] 25C02_01 -> 26C02_01\n  [x] 25C03_01 -> 26C03_01\n"
      "\nrows 1-3 of 3, 2 selected\n" +
      kHelp;
  EXPECT_EQ(WaitFor(frame), kPrompt + frame);
  Keys("Enter");
  EXPECT_EQ(Finish(),
            kPrompt + "selected 2 of 3\n25C01_01 -> 26C01_01\n25C03_01 -> 26C03_01\n" + kDone);
  ExpectModesRestored();
}

// A list taller than the pane scrolls in a window under the header; nothing
// of it is pushed into the scroll-back where a redraw could not reach it.
TEST_F(SelectorInTmux, TallListScrollsInAWindow) {
  Start(40, 14, 30);
  Keys("Down Space");
  // 14 rows: the free top row, 3 of header, 5 list rows, 4 of footer, the cursor's.
  std::string rows = "  [x] 25C01_01 -> 26C01_01\n> [ ] 25C02_01 -> 26C02_01\n";
  for (int i = 3; i <= 5; ++i) rows += fmt::format("  [x] 25C{:02d}_01 -> 26C{:02d}_01\n", i, i);
  std::string frame = kHeader + rows + "\nrows 1-5 of 30, 29 selected\n" + kHelp;
  EXPECT_EQ(WaitFor(frame), "$ sh run.sh 30\n" + frame);
  Keys("End");
  rows.clear();
  for (int i = 26; i <= 30; ++i) {
    rows += fmt::format("{} [x] 25C{:02d}_01 -> 26C{:02d}_01\n", i == 30 ? ">" : " ", i, i);
  }
  frame = kHeader + rows + "\nrows 26-30 of 30, 29 selected\n" + kHelp;
  EXPECT_EQ(WaitFor(frame), "$ sh run.sh 30\n" + frame);
  Keys("Enter");
  std::string want = "$ sh run.sh 30\nselected 29 of 30\n25C01_01 -> 26C01_01\n";
  for (int i = 3; i <= 30; ++i) want += fmt::format("25C{:02d}_01 -> 26C{:02d}_01\n", i, i);
  EXPECT_EQ(Finish(), want + kDone);
  ExpectModesRestored();
}

// The task the window is for: 2,000 folders of 40 course codes on 80 x 24,
// and the 50 of one code picked in a handful of keys: untick all, filter,
// keep the filter, tick what it shows, confirm.
TEST_F(SelectorInTmux, PicksOneCourseCodeOfALongList) {
  Start(80, 24, 2000, 40);
  std::string screen = WaitFor("rows 1-17 of 2,000, 2,000 selected");
  EXPECT_TRUE(
      screen.starts_with("$ sh run.sh 2000 40\n" + kHeader + "> [x] 25C01_01 -> 26C01_01\n"))
      << screen;
  Keys("a / C 0 7 Enter a");  // 7 keys
  screen = WaitFor("rows 1-17 of 50 matching \"C07\", 50 of 2,000 selected\n" + kHelp +
                   ", esc=clear filter");
  EXPECT_TRUE(
      screen.starts_with("$ sh run.sh 2000 40\n" + kHeader + "> [x] 25C07_01 -> 26C07_01\n"))
      << screen;
  Keys("Enter");  // the 8th
  std::string want = "$ sh run.sh 2000 40\nselected 50 of 2000\n";
  for (int i = 1; i <= 50; ++i) want += fmt::format("25C07_{:02d} -> 26C07_{:02d}\n", i, i);
  EXPECT_EQ(Finish(), want + kDone);
  ExpectModesRestored();
}

// Confirming with a filter that hides ticked rows asks first; keys other
// than "y" go back to the list as it was.
TEST_F(SelectorInTmux, AsksBeforeCarryingRowsTheFilterHides) {
  Start(80, 24, 150, 50);
  Keys("/ C 0 7 Enter");
  const std::string list =
      "rows 1-3 of 3 matching \"C07\", 150 of 150 selected\n" + kHelp + ", esc=clear filter";
  WaitFor(list);
  const std::string question =
      "rows 1-3 of 3 matching \"C07\", 150 of 150 selected\n"
      "carry 150 folders, 147 of them hidden by the filter? y/N";
  for (const char* back : {"Escape", "q", "n", "Enter"}) {
    Keys("Enter");
    std::string screen = WaitFor(question);
    EXPECT_TRUE(screen.ends_with(question)) << screen;
    Keys(back);
    screen = WaitFor(list);
    EXPECT_TRUE(screen.ends_with(list)) << back << "\n" << screen;
    EXPECT_NE(screen.find("> [x] 25C07_01 -> 26C07_01\n  [x] 25C07_02"), std::string::npos)
        << back << "\n"
        << screen;
  }
  Keys("Enter");
  WaitFor(question);
  Keys("y");
  const std::string screen = Finish();
  EXPECT_NE(screen.find("$ sh run.sh 150 50\nselected 150 of 150\n25C01_01 -> 26C01_01\n"),
            std::string::npos)
      << screen;
  ExpectModesRestored();
}

// The window follows the terminal's size.
TEST_F(SelectorInTmux, FollowsWindowSizeChanges) {
  Start(80, 24, 2000, 40);
  Keys("G");
  WaitFor("rows 1,984-2,000 of 2,000, 2,000 selected");
  tmux("resize-window -t t -x 80 -y 40");
  WaitFor("rows 1,968-2,000 of 2,000, 2,000 selected");
  tmux("resize-window -t t -x 80 -y 12");
  WaitFor("rows 1,996-2,000 of 2,000, 2,000 selected");
  const std::string visible = Visible();
  EXPECT_NE(visible.find(kHeader + "  [x] 25C40_46 -> 26C40_46\n"), std::string::npos) << visible;
  EXPECT_TRUE(
      visible.ends_with("> [x] 25C40_50 -> 26C40_50\n\nrows 1,996-2,000 of 2,000, 2,000 "
                        "selected\n" +
                        kHelp))
      << visible;
  Keys("q");
  Finish();
  ExpectModesRestored();
}

}  // namespace
}  // namespace commands
