// The command tree and its execution: a root command with sub-commands, each
// with a use line, help texts, local and persistent (inherited) flags, an
// argument rule and a body; a hook that runs before any body; `-h`/`--help`
// on every command, and the `help` and `completion` commands the root gets
// when it is run. Execute() picks the command from the command line, parses
// its flags, checks its arguments, runs the hook and the body, and reports
// errors as "Error: <message>" followed by the command's usage. A body that
// ran to its end chooses the process's exit status itself: 0, or another
// status its own report explains, with nothing printed after it.
//
// main.cc builds the tree and calls Execute once. Not thread-safe: the tree
// is built and run on the main thread; the flag variables it writes are only
// read once a body runs.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flag.h"

namespace cli {

class Command;

// What a command body gets.
struct Invocation {
  const std::vector<std::string>& args;  // positional arguments, flags taken out
  std::ostream& out;
  std::ostream& err;
};

// A body returns the exit status of a run it carried to its end (0 for
// success; `return {}` gives 0), or the error that stopped it, which
// Execute reports and which ends the process with status 1.
using RunFunc = std::function<base::Result<int>(const Invocation&)>;
using ArgsRule = std::function<base::Status(const Command&, const std::vector<std::string>&)>;

// "accepts 1 arg(s), received 0"
ArgsRule ExactArgs(int count);
// `unknown command "x" for "coursecarry completion bash"`
ArgsRule NoArgs();

class Command {
 public:
  // `use` is the use line without the parent's path: its first word is the
  // command's name ("copy <source-folder> --id-map <csv>").
  Command(std::string use, std::string short_help, std::string long_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string short_help;
  std::string long_help;
  ArgsRule args;                     // empty: any arguments are accepted
  RunFunc run;                       // empty: running the command shows its help
  std::function<void()> before_run;  // runs before this command's body or any descendant's
  FlagSet flags;                     // accepted by this command only (holds -h/--help)
  FlagSet persistent_flags;          // accepted by this command and all below it

  Command& AddCommand(std::unique_ptr<Command> child);

  std::string_view Name() const;
  // The names from the root down: "coursecarry copy".
  std::string CommandPath() const;
  // The parent's path, the use line, and " [flags]": "coursecarry copy <source-folder> [flags]".
  std::string UseLine() const;

  const Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* FindChild(std::string_view name) const;

  // Own flags (local and persistent), then the ancestors' persistent flags.
  const Flag* LookupFlag(std::string_view name) const;
  const Flag* LookupShorthand(char shorthand) const;
  // What help shows under "Flags:" and under "Global Flags:".
  std::vector<const Flag*> LocalFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  bool help_requested() const { return help_; }

 private:
  bool help_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
};

// Adds the `help` and `completion` commands to a root that has sub-commands
// and lacks them. Execute() does this itself; whatever documents the whole
// tree without running it calls it first.
void AddStandardCommands(Command& root);

// Runs the command line `args` (without the program name) on the tree under
// `root`. Help goes to `out`; errors, with the failing command's usage, to
// `err`. Returns the error that ended the run, already reported, or the exit
// status the body chose (0 when help was shown). Calls AddStandardCommands
// first. `at_end`, when set, runs once the command line has been dealt with
// and before an error is reported, so that what it writes comes ahead of the
// error and its usage, which end the output.
base::Result<int> Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err, const std::function<void()>& at_end = {});

// Names of the sub-commands of `parent` that `typed` may have meant: within
// an edit distance of 2 (ignoring case), or starting with it.
std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed);

}  // namespace cli
