// The tool's command tree: the root with the six global options and the
// `copy`, `batch`, `audit` and `version` commands, with their help texts, argument
// rules and options. main.cc runs the tree; the documentation generator reads
// it to write the manual page and the completion scripts at build time.
//
// Not thread-safe: the tree is built and run on the main thread. The option
// values it binds are written by the option parser before any body runs and
// only read afterwards (also by batch worker threads).
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/settings.h"

namespace commands {

// Where the option parser writes the values of one invocation.
struct Options {
  GlobalOptions global;
  CopyOptions copy;
  BatchOptions batch;
  AuditOptions audit;
};

// The root command. Its flags write to `options`, which must outlive it; its
// hook sets the log level before any body runs.
std::unique_ptr<cli::Command> NewRootCommand(Options& options);

}  // namespace commands
