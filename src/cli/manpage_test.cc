/*
 * Checks ManPage three ways: a whole expected page for TestTree plus caller sections, single
 * caller sections for text that roff would otherwise interpret, and a grown tree walked
 * recursively so that every command and flag must appear. The third test needs no change when
 * commands or flags are added, as the walk reads them from the tree.
 */
#include "cli/manpage.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

TEST(ManPageTest, WholePageOfATree) {
  TestTree tree;
  // EXIT STATUS has empty text, so only its items appear; EXAMPLES mixes a paragraph with an
  // indented block whose lines share two spaces of indentation.
  const ManPageInfo info{
      "app v1",
      {{"EXIT STATUS", "", {{"0", "Success."}, {"1", "An error."}}},
       {"EXAMPLES", "Run it:\n\n  app run x\n    --force\n\n  app version\n", {}}}};
  // Without AddStandardCommands no "help COMMAND" sentence follows the help flag, which comes last
  // in OPTIONS. Sub-command sections list only their own flags, without help or inherited ones, so
  // version has no "Flags:". "1-200" comes out as "1\-200", and "    --force" keeps the two spaces
  // beyond the shared indentation.
  EXPECT_EQ(ManPage(tree.root, info),
            ".\\\" Made from the program's command tree when it is built.\n"
            ".TH \"APP\" 1 \"\" \"app v1\" \"User Commands\"\n"
            ".nh\n"
            ".ad l\n"
            ".SH NAME\n"
            "app \\- An app\n"
            ".SH SYNOPSIS\n"
            ".nf\n"
            "\\fBapp\\fR [flags]\n"
            "\\fBapp\\fR [command]\n"
            "\\fBapp run\\fR <target> [flags]\n"
            "\\fBapp version\\fR [flags]\n"
            ".fi\n"
            ".SH DESCRIPTION\n"
            "App does things\n"
            "with folders.\n"
            ".SH OPTIONS\n"
            ".TP\n"
            "\\fB\\-\\-bucket\\fR \\fIstring\\fR\n"
            "Bucket name (default \"b.example.com\")\n"
            ".TP\n"
            "\\fB\\-\\-id\\-map\\fR \\fIstring\\fR\n"
            "Path to ID map\n"
            ".TP\n"
            "\\fB\\-\\-verbose\\fR\n"
            "Enable debug logging\n"
            ".TP\n"
            "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
            "Print the help of the command it is given to, instead of running it. "
            "Every command takes it.\n"
            ".SH COMMANDS\n"
            ".SS \"app run\"\n"
            "\\fBapp run\\fR <target> [flags]\n"
            ".PP\n"
            "Runs one target.\n"
            ".PP\n"
            "Flags:\n"
            ".TP\n"
            "\\fB\\-\\-force\\fR\n"
            "Allow overwriting\n"
            ".TP\n"
            "\\fB\\-\\-workers\\fR \\fIint\\fR\n"
            "Number of workers (1\\-200) (default 1)\n"
            ".SS \"app version\"\n"
            "\\fBapp version\\fR [flags]\n"
            ".PP\n"
            "Print version information\n"
            ".SH \"EXIT STATUS\"\n"
            ".TP\n"
            "\\fB0\\fR\n"
            "Success.\n"
            ".TP\n"
            "\\fB1\\fR\n"
            "An error.\n"
            ".SH \"EXAMPLES\"\n"
            "Run it:\n"
            ".PP\n"
            ".RS 4\n"
            ".nf\n"
            "app run x\n"
            "  \\-\\-force\n"
            "\n"
            "app version\n"
            ".fi\n"
            ".RE\n");
}

// Text that roff would take for requests, escapes or macro syntax comes out
// as the reader should see it.
TEST(ManPageTest, EscapesWhatRoffWouldInterpret) {
  // One caller section: its title, its text, and the roff expected from its ".SH" line to the end
  // of the page.
  struct Case {
    std::string title;
    std::string text;
    std::string want;  // the section as roff
  };
  const std::vector<Case> cases = {
      {"A", ".hidden request\n'another", ".SH \"A\"\n\\&.hidden request\n\\&'another\n"},
      {"A", "C:\\dir\\file and year-bumped --all",
       ".SH \"A\"\nC:\\edir\\efile and year\\-bumped \\-\\-all\n"},
      {"Say \"hi\"", "x", ".SH \"Say \\(dqhi\\(dq\"\nx\n"},
      // Trailing blanks go, paragraphs are split at empty lines.
      {"A", "one  \ntwo\n\n\nthree\n", ".SH \"A\"\none\ntwo\n.PP\nthree\n"},
      // An indented block keeps its lines and inner empty lines, loses the
      // shared indentation, and ends at the next unindented line.
      {"A", "\t.x\n\t  y\n\n\tz\n\nafter",
       ".SH \"A\"\n.RS 4\n.nf\n\\&.x\n  y\n\nz\n.fi\n.RE\n.PP\nafter\n"},
  };
  // A root with no children and no flags but help, so the page holds no COMMANDS section.
  Command root("app", "An app");
  for (const Case& c : cases) {
    const std::string page = ManPage(root, {"v", {{c.title, c.text, {}}}});
    // The caller's section is the last on the page, so the last ".SH " is where it begins.
    const size_t at = page.rfind(".SH ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.substr(at), c.want) << c.text;
  }
}

// Recurses through the tree; each command below the root needs an ".SS" heading with its quoted
// path, and each of its local flags its bold long name.
void ExpectDocumented(const std::string& page, const Command& cmd) {
  // The root has no ".SS" heading; it is described under NAME, DESCRIPTION and OPTIONS.
  if (cmd.parent() != nullptr) {
    EXPECT_NE(page.find(".SS \"" + cmd.CommandPath() + "\"\n"), std::string::npos)
        << cmd.CommandPath();
  }
  for (const Flag* flag : cmd.LocalFlags()) {
    std::string name;
    // Hyphens are escaped as the page escapes them: "id-map" is searched for as
    // "\fB\-\-id\-map\fR".
    for (char c : flag->name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\\fB\\-\\-" + name + "\\fR"), std::string::npos)
        << cmd.CommandPath() << " --" << flag->name;
  }
  for (const auto& child : cmd.children()) ExpectDocumented(page, *child);
}

TEST(ManPageTest, DocumentsEveryCommandAndFlagOfTheTree) {
  TestTree tree;
  // Flags and commands added anywhere turn up without the page being told.
  std::string extra;
  // A persistent flag on run, so deeper inherits it; its default "x" should be appended to its
  // help.
  tree.run->persistent_flags.Text(&extra, "extra-flag", "x", "An extra flag");
  auto deeper = std::make_unique<Command>("deeper", "A nested command");
  deeper->run = [](const Invocation&) -> base::Result<int> { return {}; };
  tree.run->AddCommand(std::move(deeper));
  // Adds help and completion, the latter with sub-commands such as bash, as the wanted use lines
  // below expect.
  AddStandardCommands(tree.root);

  const std::string page = ManPage(tree.root, {"v", {}});
  ExpectDocumented(page, tree.root);
  // The nested use lines, help's own "[command] [flags]" use line, the default suffix, and the
  // help-flag sentence that needs a help command.
  for (const char* want :
       {"\\fBapp completion bash\\fR [flags]\n", "\\fBapp run deeper\\fR [flags]\n",
        "\\fBapp help\\fR [command] [flags]\n", "An extra flag (default \"x\")\n",
        "\"app help COMMAND\" does the same.\n"}) {
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
}

}  // namespace
}  // namespace cli
