// Help and usage texts of a command, laid out in the sections "Usage:",
// "Available Commands:", "Flags:" and "Global Flags:". Execute() prints them;
// tests compare them. Pure functions of the command tree; safe to call from
// any thread while the tree is not being changed.
#pragma once

#include <string>

#include "cli/command.h"

namespace cli {

// "Usage:" with the use line and, for a command with sub-commands,
// "<path> [command]"; then the sub-commands, the command's own flags, the
// inherited flags, and for a command with sub-commands the closing hint.
// Ends with one line feed.
std::string UsageText(const Command& cmd);

// The long help (or the short help), an empty line, and the usage text.
std::string HelpText(const Command& cmd);

}  // namespace cli
