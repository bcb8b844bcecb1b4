// Build-time tool, not installed: writes the manual page and the shell
// completion scripts of coursecarry into the directory it is given, as
// coursecarry.1, coursecarry.bash, _coursecarry (zsh) and coursecarry.fish.
// Both come from the command tree the program runs: the page from the tree
// and the manual's own sections, the scripts from what `coursecarry
// completion SHELL` prints.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/manpage.h"
#include "commands/command_tree.h"
#include "commands/manual.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) std::cerr << "coursecarry_docs: cannot write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: coursecarry_docs OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  commands::Options options;
  const std::unique_ptr<cli::Command> root = commands::NewRootCommand(options);
  cli::AddStandardCommands(*root);

  std::vector<std::pair<std::string, std::string>> files = {
      {"coursecarry.1", cli::ManPage(*root, commands::Manual())}};
  for (const auto& [shell, name] :
       {std::pair{"bash", "coursecarry.bash"}, std::pair{"zsh", "_coursecarry"},
        std::pair{"fish", "coursecarry.fish"}}) {
    std::ostringstream script, err;
    if (cli::Execute(*root, {"completion", shell}, script, err) != 0) {
      std::cerr << err.str();
      return 1;
    }
    files.emplace_back(name, script.str());
  }
  for (const auto& [name, text] : files) {
    if (!WriteFile(dir + "/" + name, text)) return 1;
  }
  return 0;
}
