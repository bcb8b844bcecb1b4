/*
 * Builds the help and usage texts printed for a command. HelpText puts the long help, or the short
 * help when the long one is empty, above UsageText. UsageText gives the use line, the sub-commands
 * sorted by name with their short help, sections of local and inherited flags from FlagUsages, and
 * a hint on per-command help, and it ends with a single newline.
 */
#include "cli/help.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

namespace cli {
namespace {

// Sub-command names are padded to at least this width so short helps line up.
constexpr size_t kMinNamePadding = 11;

std::string TrimRight(std::string text) {
  const size_t end = text.find_last_not_of(" \t\n\r\v\f");
  // For all-blank text find_last_not_of returns npos and everything is erased; otherwise the text
  // is cut after its last non-blank. This drops FlagUsages' final newline before sections are
  // joined.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

std::string UsageText(const Command& cmd) {
  const bool has_children = !cmd.children().empty();
  std::string text = "Usage:\n  " + cmd.UseLine();
  if (has_children) text += "\n  " + cmd.CommandPath() + " [command]";

  if (has_children) {
    std::vector<const Command*> children;
    // The longest child name sets the padding, but never below 11, so "run" is padded to 11
    // characters and followed by one blank.
    size_t padding = kMinNamePadding;
    for (const auto& child : cmd.children()) {
      children.push_back(child.get());
      padding = std::max(padding, child->Name().size());
    }
    std::ranges::sort(children, {}, &Command::Name);
    text += "\n\nAvailable Commands:";
    for (const Command* child : children) {
      text += fmt::format("\n  {:<{}} {}", child->Name(), padding, child->short_help);
    }
  }

  if (const auto local = cmd.LocalFlags(); !local.empty()) {
    text += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  }
  if (const auto inherited = cmd.InheritedFlags(); !inherited.empty()) {
    text += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  }
  if (has_children) {
    text += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                        cmd.CommandPath());
  }
  return text + "\n";
}

std::string HelpText(const Command& cmd) {
  const std::string about = TrimRight(cmd.long_help.empty() ? cmd.short_help : cmd.long_help);
  // Empty about text adds no blank lines, so the output then starts with "Usage:".
  return (about.empty() ? "" : about + "\n\n") + UsageText(cmd);
}

}  // namespace cli
