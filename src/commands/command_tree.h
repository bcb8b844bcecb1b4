// The tool's command tree: the root with the six global options and the
// `copy`, `batch` and `version` commands, with their help texts, argument
// rules and options; and the exit statuses, the one list of what the
// process's exit status means, which main.cc follows and the manual prints.
// main.cc runs the tree; the documentation generator reads it to write the
// manual page and the completion scripts at build time.
//
// Not thread-safe: the tree is built and run on the main thread. The option
// values it binds are written by the option parser before any body runs and
// only read afterwards (also by batch worker threads).
#pragma once

#include <csignal>
#include <memory>
#include <string_view>

#include "cli/command.h"
#include "commands/settings.h"

namespace commands {

// Where the option parser writes the values of one invocation.
struct Options {
  GlobalOptions global;
  CopyOptions copy;
  BatchOptions batch;
};

// The root command. Its flags write to `options`, which must outlive it; its
// hook sets the log level before any body runs.
std::unique_ptr<cli::Command> NewRootCommand(Options& options);

struct ExitStatus {
  int code;
  std::string_view meaning;  // one or more sentences for the manual
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

inline constexpr ExitStatus kExitStatuses[] = {
    {kExitSuccess, "Success."},
    {kExitFailure,
     "An error, printed on standard error: a command line that does not parse, a check that "
     "stopped the command before it began, or a run in which an object or a folder failed."},
    {128 + SIGINT, "Interrupted by SIGINT (Ctrl-C)."},
    {128 + SIGTERM, "Terminated by SIGTERM."},
};

}  // namespace commands
