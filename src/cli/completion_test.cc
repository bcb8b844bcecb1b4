/*
 * Checks shell completion end to end: each case runs the test command tree with "__complete" and
 * the typed words, then compares what it prints with lines of value, tab and description. The
 * cases cover empty and partial words, flag values being skipped, the "--" terminator, an unknown
 * command and a call with no words at all. A second test runs a script sub-command and checks that
 * each script names the program it completes, and that a script command refuses extra arguments.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

// Candidates as the scripts receive them, through Execute.
TEST(CompletionTest, CandidatesForTheWordUnderTheCursor) {
  struct Case {
    std::vector<std::string> words;  // after "__complete"
    // The exact printed output; an empty string means no candidates, which leaves the shell to
    // offer file names.
    std::string want;
  };
  // A flag that takes a value swallows the next word, so {"--bucket", "b", "r"} still completes
  // "r" against the root's sub-commands, while a switch like --force or --verbose takes none and
  // the word after it is completed normally; after "--" nothing is offered, and an unknown command
  // name yields nothing.
  const Case cases[] = {
      {{""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "help\tHelp about any command\n"
       "run\tRun one target\n"
       "version\tPrint version information\n"},
      {{"r"}, "run\tRun one target\n"},
      {{"--verbose", "v"}, "version\tPrint version information\n"},
      {{"--bucket", "b", "r"}, "run\tRun one target\n"},  // a flag's value is skipped
      {{"--bucket", ""}, ""},                             // the value itself: files
      {{"run", "--f"}, "--force\tAllow overwriting\n"},
      {{"run", "x", "--w"}, "--workers\tNumber of workers (1-200)\n"},
      {{"run", "-"},
       "--bucket\tBucket name\n"
       "--force\tAllow overwriting\n"
       "--help\thelp for run\n"
       "--id-map\tPath to ID map\n"
       "--verbose\tEnable debug logging\n"
       "--workers\tNumber of workers (1-200)\n"
       "-h\thelp for run\n"},
      {{"run", "--id-map", ""}, ""},
      {{"run", "--force", "-"},
       "--bucket\tBucket name\n--force\tAllow overwriting\n"
       "--help\thelp for run\n--id-map\tPath to ID map\n"
       "--verbose\tEnable debug logging\n"
       "--workers\tNumber of workers (1-200)\n-h\thelp for run\n"},
      {{"run", ""}, ""},  // the argument: files
      {{"run", "--", "-"}, ""},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "zsh\tGenerate the autocompletion script for zsh\n"},
      {{"nope", "r"}, ""},
      {{},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "help\tHelp about any command\n"
       "run\tRun one target\n"
       "version\tPrint version information\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree per case keeps the output of one case out of the next.
    TestTree tree;
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ASSERT_TRUE(tree.Execute(args));
    EXPECT_EQ(tree.out.str(), c.want) << testing::PrintToString(c.words);
    // Answering __complete must leave no recorded events.
    EXPECT_TRUE(tree.events.empty());
  }
}

TEST(CompletionTest, ScriptCommandsPrintScriptsForTheProgram) {
  TestTree tree;
  ASSERT_TRUE(tree.Execute({"completion", "bash"}));
  EXPECT_EQ(tree.out.str(), BashScript("app"));
  // The bash function name is built from the program name, and -o default lets bash fall back to
  // file names when the function offers nothing.
  EXPECT_NE(tree.out.str().find("complete -o default -F _app_complete app\n"), std::string::npos);
  // A hyphen in the program name becomes an underscore in the zsh function name: "my-app" gives
  // "_my_app".
  EXPECT_NE(ZshScript("my-app").find("compdef _my_app my-app\n"), std::string::npos);
  EXPECT_NE(FishScript("app").find("complete -c app -f"), std::string::npos);

  TestTree extra;
  // Script sub-commands take no arguments, and the error names the full command path "app
  // completion bash".
  ASSERT_FALSE(extra.Execute({"completion", "bash", "x"}));
  EXPECT_TRUE(extra.err.str().starts_with(
      "Error: unknown command \"x\" for \"app completion bash\"\nUsage:\n"));
}

}  // namespace
}  // namespace cli
