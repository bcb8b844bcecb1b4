/*
 * Formats kExitStatuses as the help text, one left-aligned code and its meaning per line.
 */
#include "commands/exit_status.h"

#include <fmt/format.h>

namespace commands {

std::string ExitStatusHelp() {
  std::string text = "Exit status:";
  for (const ExitStatus& status : kExitStatuses) {
    text += fmt::format("\n  {:<4} {}", status.code, status.meaning);
  }
  return text;
}

}  // namespace commands
