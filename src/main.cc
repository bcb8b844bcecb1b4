// Entry point: runs the command tree over the command line and exits with the
// status the command chose, or 1 when it failed with an error.

#include <iostream>
#include <string>
#include <vector>

#include "aws/http.h"
#include "base/log.h"
#include "base/open_files.h"
#include "cli/command.h"
#include "commands/command_tree.h"
#include "commands/exit_status.h"

int main(int argc, char** argv) {
  // Every connection takes a descriptor; many workers need more than the
  // usual soft limit allows.
  base::RaiseOpenFileLimit();
  // Written by the option parser before any body runs; only read afterwards.
  commands::Options options;
  const std::unique_ptr<cli::Command> root = commands::NewRootCommand(options);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // End-of-run lines come before a final error: its usage text ends the output.
  const auto at_end = [] {
    if (const int64_t opened = aws::ConnectionsOpened(); opened > 0) {
      base::LogDebug("{} connection(s) opened", opened);
    }
  };
  const base::Result<int> status = cli::Execute(*root, args, std::cout, std::cerr, at_end);
  return status ? *status : commands::kExitFailure;
}
