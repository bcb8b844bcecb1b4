// The manual page of a command tree: roff with the classic man macros, for
// section 1. NAME, SYNOPSIS, DESCRIPTION and OPTIONS come from the root (its
// short help, every command's use line, its long help, its flags); COMMANDS
// holds every command below the root with its use line, its help text and
// its own flags with their defaults; then come the sections the caller adds
// (exit statuses, environment, files, examples). Everything about commands
// and options is read from the tree, so the page says what --help says.
//
// The tool's documentation generator calls ManPage at build time. A pure
// function of its arguments; safe to call while the tree is not being changed.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

// One tagged paragraph: the tag in bold on a line of its own ("AWS_PROFILE",
// "0"), the text indented below it.
struct ManItem {
  std::string tag;
  std::string text;
};

// A section after COMMANDS. Its text is laid out as help texts are:
// paragraphs separated by empty lines, and indented lines (examples) kept
// line by line as they stand. The items follow the text.
struct ManSection {
  std::string title;  // "EXIT STATUS"
  std::string text;
  std::vector<ManItem> items;
};

struct ManPageInfo {
  std::string source;  // shown in the page's footer: "coursecarry v1.0.0"
  std::vector<ManSection> sections;
};

// The whole page. Call AddStandardCommands(root) first for `help` and
// `completion` to be on it.
std::string ManPage(const Command& root, const ManPageInfo& info);

}  // namespace cli
