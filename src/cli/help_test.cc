/*
 * Checks the help and usage texts against whole expected strings, so any change to layout, column
 * widths, sorting or the added standard commands shows up as a diff. The trees come from TestTree
 * or are built by hand in the test; the first test goes through Execute, the others call HelpText
 * or UsageText directly.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

TEST(HelpTest, RootListsCommandsAndItsPersistentFlagsAsOwn) {
  TestTree tree;
  // With no arguments the root's help is expected on tree.out; the completion and help rows in the
  // list come from that call.
  ASSERT_TRUE(tree.Execute({}));  // also adds help and completion
  // The root's own persistent flags sit under "Flags:", not "Global Flags:", sorted by name with
  // -h/--help among them; the text column is the longest entry plus three spaces ("--id-map
  // string" is 15 wide, so help starts at 18).
  EXPECT_EQ(tree.out.str(),
            "App does things\n"
            "with folders.\n"
            "\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  run         Run one target\n"
            "  version     Print version information\n"
            "\n"
            "Flags:\n"
            "      --bucket string   Bucket name (default \"b.example.com\")\n"
            "  -h, --help            help for app\n"
            "      --id-map string   Path to ID map\n"
            "      --verbose         Enable debug logging\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(HelpTest, SubCommandShowsUseLineLocalAndGlobalFlags) {
  TestTree tree;
  // Each flag block has its own column: "--workers int" (13) sets 16 under "Flags:", while "Global
  // Flags:" keeps the root's 18.
  EXPECT_EQ(HelpText(*tree.run),
            "Runs one target.\n"
            "\n"
            "Usage:\n"
            "  app run <target> [flags]\n"
            "\n"
            "Flags:\n"
            "      --force         Allow overwriting\n"
            "  -h, --help          help for run\n"
            "      --workers int   Number of workers (1-200) (default 1)\n"
            "\n"
            "Global Flags:\n"
            "      --bucket string   Bucket name (default \"b.example.com\")\n"
            "      --id-map string   Path to ID map\n"
            "      --verbose         Enable debug logging\n");
}

TEST(HelpTest, ShortHelpStandsInForMissingLongHelp) {
  TestTree tree;
  // version has no long help and no sub-commands, so only the start is compared: short help first,
  // one use line, and no "[command]" line.
  EXPECT_TRUE(HelpText(*tree.version)
                  .starts_with("Print version information\n\nUsage:\n"
                               "  app version [flags]\n\nFlags:\n"
                               "  -h, --help   help for version\n"));
}

TEST(HelpTest, CommandWithSubCommandsAndBodyShowsBothUsageLines) {
  Command root("tool", "A tool");
  root.run = [](const Invocation&) -> base::Result<int> { return {}; };
  auto child = std::make_unique<Command>("averyveryverylongname", "Long");
  child->run = root.run;
  root.AddCommand(std::move(child));
  root.AddCommand(std::make_unique<Command>("x", "Ex")).run = root.run;
  // A root with both a body and children gets both use lines; "averyveryverylongname" (21
  // characters) sets the column, so it gets a single space and "x" is padded to 21 plus one space.
  EXPECT_EQ(UsageText(root),
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  averyveryverylongname Long\n"
            "  x                     Ex\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

}  // namespace
}  // namespace cli
