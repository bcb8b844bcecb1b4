// Entry point: runs the command tree over the command line and turns a
// failed command into exit status 1.

#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/command_tree.h"

int main(int argc, char** argv) {
  // Written by the option parser before any body runs; only read afterwards.
  commands::Options options;
  const std::unique_ptr<cli::Command> root = commands::NewRootCommand(options);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::Execute(*root, args, std::cout, std::cerr) ? commands::kExitSuccess
                                                         : commands::kExitFailure;
}
