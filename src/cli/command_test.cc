/*
 * Tests Execute and the command tree against a TestTree whose bodies and hook record events, shown
 * here as "hook", "hook verbose", "run x" or "version". Every table case builds a fresh TestTree,
 * so flag values set in one case never carry into the next. The tests fix where flags may stand,
 * which error goes with which usage text, and that the hook runs only after the command line
 * parses. They also cover when help takes the place of a body, where at_end's output falls against
 * the error, and how suggestions and shadowed persistent flags behave.
 */
#include "cli/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/test_tree.h"

namespace cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the body saw and which flags differ from their defaults.
std::string Outcome(const TestTree& tree) {
  std::string text;
  // Events are joined with "; ", then only the flags that left their defaults are added. For
  // example, events {"hook", "run x"} with workers 3 give "hook; run x workers=3".
  for (const std::string& event : tree.events) text += (text.empty() ? "" : "; ") + event;
  if (tree.bucket != "b.example.com") text += " bucket=" + tree.bucket;
  if (tree.id_map != "") text += " id-map=" + tree.id_map;
  if (tree.force) text += " force";
  if (tree.workers != 1) text += " workers=" + std::to_string(tree.workers);
  return text;
}

// Each case is a command line and the Outcome expected after it. Every case must exit 0, print
// only the body's "running" line and leave err empty.
TEST(ExecuteTest, ParsesFlagsWhereverTheyStand) {
  // "-2" after --workers becomes its value because ParseFlags takes the next word for any
  // non-switch flag, whatever it looks like. "0x10" reaching 16 shows that the number flag accepts
  // a base prefix.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", "x"}, "hook; run x"},
      {{"run", "x", "--workers", "3"}, "hook; run x workers=3"},
      {{"run", "--workers=0x10", "x"}, "hook; run x workers=16"},
      {{"run", "--workers", "-2", "x"}, "hook; run x workers=-2"},
      {{"run", "x", "--force"}, "hook; run x force"},
      {{"run", "--force=false", "x"}, "hook; run x"},
      {{"run", "x", "--verbose=true"}, "hook verbose; run x"},
      // Inherited flags may come before the command's name, with their values.
      {{"--verbose", "run", "x"}, "hook verbose; run x"},
      {{"--bucket", "other", "run", "x"}, "hook; run x bucket=other"},
      {{"--bucket=run", "run", "x"}, "hook; run x bucket=run"},
      // A flag's value is the next word, whatever it looks like.
      {{"run", "x", "--id-map", "--force"}, "hook; run x id-map=--force"},
      {{"run", "x", "--id-map=a=b"}, "hook; run x id-map=a=b"},
      // "--" ends the flags; a lone "-" is an argument.
      {{"run", "--", "--force"}, "hook; run --force"},
      {{"run", "-"}, "hook; run -"},
      {{"run", "-h=false", "x"}, "hook; run x"},
  };
  // "--bucket=run" is not split, because ValueFollows returns false for a word holding '='. The
  // first non-flag word, "run", is therefore still the command.
  for (const auto& [args, want] : cases) {
    TestTree tree;
    // err is printed on failure so that the reported error shows up in the test output.
    ASSERT_EQ(tree.Execute(args), 0) << testing::PrintToString(args) << tree.err.str();
    EXPECT_EQ(Outcome(tree), want) << testing::PrintToString(args);
    EXPECT_EQ(tree.out.str(), "running\n");
    EXPECT_EQ(tree.err.str(), "");
  }
}

// Each case must fail with exactly this message, before the hook runs and before anything reaches
// out. "-hxy" reports "in -xy" because the switch -h is consumed first and the rest of the word is
// checked next. "--help --bogus" fails because Run parses every flag before it looks at
// help_requested.
TEST(ExecuteTest, RejectsBadCommandLinesBeforeTheHook) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run"}, "accepts 1 arg(s), received 0"},
      {{"run", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"run", "x", "--version"}, "unknown flag: --version"},
      {{"run", "--workers=3", "--bogus=1", "x"}, "unknown flag: --bogus"},
      {{"run", "x", "--id-map"}, "flag needs an argument: --id-map"},
      {{"run", "x", "--workers", "abc"},
       R"(invalid argument "abc" for "--workers" flag: strconv.ParseInt: parsing "abc": invalid syntax)"},
      {{"run", "x", "--workers=99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--workers" flag: strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {{"run", "x", "--verbose=maybe"},
       R"(invalid argument "maybe" for "--verbose" flag: strconv.ParseBool: parsing "maybe": invalid syntax)"},
      {{"run", "-x", "a"}, "unknown shorthand flag: 'x' in -x"},
      {{"run", "-hxy", "a"}, "unknown shorthand flag: 'x' in -xy"},
      {{"run", "x", "---force"}, "bad flag syntax: ---force"},
      {{"run", "x", "--=1"}, "bad flag syntax: --=1"},
      // Parse errors win over a request for help.
      {{"run", "--help", "--bogus"}, "unknown flag: --bogus"},
  };
  for (const auto& [args, message] : cases) {
    TestTree tree;
    const base::Result<int> status = tree.Execute(args);
    ASSERT_FALSE(status) << testing::PrintToString(args);
    EXPECT_EQ(status.error().message(), message);
    // The usage is run's, not the root's, because Find has already chosen run before its flags
    // fail to parse.
    EXPECT_EQ(tree.err.str(), "Error: " + message + "\n" + UsageText(*tree.run) + "\n");
    EXPECT_THAT(tree.events, IsEmpty()) << testing::PrintToString(args);
    EXPECT_EQ(tree.out.str(), "");
  }
}

TEST(ExecuteTest, RootFlagErrorsShowTheRootsUsage) {
  TestTree tree;
  // No word names a sub-command, so Find stops at the root and the flag error carries the root's
  // usage.
  ASSERT_FALSE(tree.Execute({"--version"}));
  EXPECT_EQ(tree.err.str(), "Error: unknown flag: --version\n" + UsageText(tree.root) + "\n");
}

// out keeps what the body printed before it failed, and the error with its usage follows on err.
TEST(ExecuteTest, BodyErrorIsReportedWithUsageAfterWhatWasPrinted) {
  TestTree tree;
  tree.fail_with = "--id-map is required";
  const base::Result<int> status = tree.Execute({"run", "x"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "--id-map is required");
  EXPECT_EQ(tree.out.str(), "running\n");
  EXPECT_EQ(tree.err.str(), "Error: --id-map is required\n" + UsageText(*tree.run) + "\n");
}

// What runs at the end is written ahead of the final error and its usage,
// whichever way the command line ended.
TEST(ExecuteTest, AtEndRunsOnceBeforeTheErrorIsReported) {
  // Both a parse failure and a body failure are covered, as well as a run that ends normally.
  struct Case {
    std::vector<std::string> args;
    std::string fail_with;
    // err_after_end is the text that must come right after "end\n".
    std::string err_after_end;  // what follows "end\n" on err; "": nothing
  };
  TestTree usage;
  const Case cases[] = {
      {{"run", "x"}, "--id-map is required", "Error: --id-map is required\n"},
      {{"--version"}, "", "Error: unknown flag: --version\n"},
      {{"run", "x"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TestTree tree;
    tree.fail_with = c.fail_with;
    int ends = 0;
    (void)tree.Execute(c.args, [&] {
      ++ends;
      tree.err << "end\n";
    });
    EXPECT_EQ(ends, 1);
    // The check uses starts_with because the error's usage text follows it.
    EXPECT_TRUE(tree.err.str().starts_with("end\n" + c.err_after_end)) << tree.err.str();
    // On success, nothing may follow the callback's output.
    if (c.err_after_end.empty()) {
      EXPECT_EQ(tree.err.str(), "end\n");
    }
  }
}

// A body that returns a status without an error gives that status back as a value, so Execute
// prints neither "Error:" nor usage.
TEST(ExecuteTest, BodyChoosesItsExitStatusWithoutErrorOrUsage) {
  for (const int status : {1, 130, 143}) {
    TestTree tree;
    tree.exit_with = status;
    EXPECT_EQ(tree.Execute({"run", "x"}), status);
    EXPECT_EQ(tree.out.str(), "running\n");
    EXPECT_EQ(tree.err.str(), "");
  }
}

TEST(ExecuteTest, CommandWithoutRuleTakesAnyArguments) {
  TestTree tree;
  // version has no ArgsRule, so the extra words pass. "--verbose" still sets the flag even after
  // them, and the hook sees it.
  ASSERT_TRUE(tree.Execute({"version", "extra", "words", "--verbose"}));
  EXPECT_THAT(tree.events, ElementsAre("hook verbose", "version"));
  EXPECT_EQ(tree.out.str(), "app v1\n");
}

// An empty command line, or one holding only --verbose, ends in the root's help. With no help flag
// set, Run returns nothing only when the command has no body.
TEST(ExecuteTest, HelpGoesToStandardOutputWithoutRunningAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string which;  // "root" or "run"
  };
  const Case cases[] = {
      {{}, "root"},
      {{"--help"}, "root"},
      {{"-h"}, "root"},
      {{"--verbose"}, "root"},
      {{"help"}, "root"},
      {{"run", "--help"}, "run"},
      {{"run", "-h"}, "run"},
      {{"--help", "run"}, "run"},
      {{"run", "a", "b", "--help"}, "run"},  // help wins over the argument rule
      {{"help", "run"}, "run"},
      {{"help", "--verbose", "run", "extra"}, "run"},
  };
  for (const Case& c : cases) {
    TestTree tree;
    ASSERT_EQ(tree.Execute(c.args), 0) << testing::PrintToString(c.args);
    EXPECT_EQ(tree.out.str(), HelpText(c.which == "root" ? tree.root : *tree.run))
        << testing::PrintToString(c.args);
    EXPECT_EQ(tree.err.str(), "");
    // The help command's body runs after the hook, so hook events may appear, but no other body
    // may run.
    for (const std::string& event : tree.events) EXPECT_TRUE(event.starts_with("hook"));
  }
}

TEST(ExecuteTest, HelpForAnUnknownTopicShowsRootUsage) {
  TestTree tree;
  // Find fails on "nope", so the help body writes the root's usage to err yet still returns 0.
  ASSERT_TRUE(tree.Execute({"help", "nope", "x"}));
  EXPECT_EQ(tree.out.str(), "");
  EXPECT_EQ(tree.err.str(), "Unknown help topic [`nope` `x`]\n" + UsageText(tree.root));
}

// "hlep" is 2 edits from "help", since a swapped pair costs two substitutions. A suggestion block
// ends with its own newline, which leaves a blank line before "Run".
TEST(ExecuteTest, UnknownCommandSuggestsSimilarNames) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The root's ValueFollows takes the unknown "--force" to own a value, so "run" is skipped and
  // "x" becomes the unknown command.
  const Case cases[] = {
      {{"rn", "x"},
       "Error: unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n\n"
       "Run 'app --help' for usage.\n"},
      {{"--verbose", "hlep"},
       "Error: unknown command \"hlep\" for \"app\"\n\nDid you mean this?\n\thelp\n\n"
       "Run 'app --help' for usage.\n"},
      {{"zzz"}, "Error: unknown command \"zzz\" for \"app\"\nRun 'app --help' for usage.\n"},
      // "--force" is not a flag of the root, so it is taken to swallow "run".
      {{"--force", "run", "x"},
       "Error: unknown command \"x\" for \"app\"\nRun 'app --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    TestTree tree;
    const base::Result<int> status = tree.Execute(c.args);
    ASSERT_FALSE(status) << testing::PrintToString(c.args);
    EXPECT_EQ(tree.err.str(), c.err);
    EXPECT_EQ(tree.out.str(), "");
    EXPECT_THAT(tree.events, IsEmpty());
  }
}

TEST(SuggestionsForTest, Table) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"rn", {"run"}},          {"RUN", {"run"}},                      // case is ignored
      {"verison", {"version"}},                                        // two edits
      {"vers", {"version"}},                                           // prefix
      {"r", {"run"}},           {"xyzw", {}},     {"versionxyz", {}},  // three edits
      {"n", {"run"}},                                                  // two edits from "run"
  };
  // "n" reaches "run" with two insertions. "versionxyz" is three deletions from "version" and no
  // prefix of it, so nothing is suggested.
  TestTree tree;
  for (const auto& [typed, want] : cases) {
    EXPECT_EQ(SuggestionsFor(tree.root, typed), want) << typed;
  }
}

TEST(CommandTest, NamesPathsAndUseLines) {
  TestTree tree;
  EXPECT_EQ(tree.run->Name(), "run");
  EXPECT_EQ(tree.run->CommandPath(), "app run");
  // run's use line is its parent's path "app" plus "run <target>". The root's line is its own use
  // plus " [flags]".
  EXPECT_EQ(tree.run->UseLine(), "app run <target> [flags]");
  EXPECT_EQ(tree.root.UseLine(), "app [flags]");
}

TEST(CommandTest, NearerFlagShadowsInheritedOne) {
  TestTree tree;
  std::string local;
  // run's own --bucket is found first, because LookupFlag checks the command's flags before any
  // ancestor's persistent ones. So "mine" goes to the local flag, the root's bucket keeps its
  // default, and InheritedFlags leaves it out.
  tree.run->flags.Text(&local, "bucket", "", "Local bucket");
  ASSERT_TRUE(tree.Execute({"run", "x", "--bucket", "mine"}));
  EXPECT_EQ(local, "mine");
  EXPECT_EQ(tree.bucket, "b.example.com");
  for (const Flag* flag : tree.run->InheritedFlags()) EXPECT_NE(flag->name, "bucket");
}

}  // namespace
}  // namespace cli
