#include "cli/manpage.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace cli {
namespace {

// Every command has this flag (Command's constructor declares it); the page
// describes it once, under OPTIONS.
constexpr std::string_view kHelpFlag = "help";

// Text for roff input lines: backslashes and hyphens escaped, so that
// options show and can be searched for as typed, and a control character
// ("." or "'") at the start of a line made plain.
std::string Escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// A macro argument: escaped and in double quotes.
std::string Argument(std::string_view text) {
  std::string out = "\"";
  for (char c : Escape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Bold(std::string_view text) { return "\\fB" + Escape(text) + "\\fR"; }

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool IsIndented(std::string_view line) {
  return !IsBlank(line) && (line[0] == ' ' || line[0] == '\t');
}

std::string_view TrimRight(std::string_view line) {
  const size_t end = line.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

size_t Indentation(std::string_view line) {
  return std::min(line.find_first_not_of(" \t"), line.size());
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// A help text as roff: each run of unindented lines a filled paragraph, each
// run of indented lines (with the empty lines between them) a block kept line
// by line, less the indentation its lines share. Right after a heading the
// first paragraph needs no paragraph macro.
std::string Blocks(std::string_view text, bool after_heading) {
  const std::vector<std::string_view> lines = Lines(text);
  std::string out;
  bool first = after_heading;
  for (size_t i = 0; i < lines.size();) {
    if (IsBlank(lines[i])) {
      ++i;
      continue;
    }
    if (!first) out += ".PP\n";
    first = false;
    size_t end = i;
    if (IsIndented(lines[i])) {
      size_t indent = Indentation(lines[i]);
      for (size_t j = i; j < lines.size() && (IsIndented(lines[j]) || IsBlank(lines[j])); ++j) {
        if (IsBlank(lines[j])) continue;
        indent = std::min(indent, Indentation(lines[j]));
        end = j + 1;
      }
      out += ".RS 4\n.nf\n";
      for (size_t j = i; j < end; ++j) {
        const std::string_view line = IsBlank(lines[j]) ? "" : TrimRight(lines[j].substr(indent));
        out += Escape(line) + "\n";
      }
      out += ".fi\n.RE\n";
    } else {
      for (; end < lines.size() && !IsBlank(lines[end]) && !IsIndented(lines[end]); ++end) {
        out += Escape(TrimRight(lines[end])) + "\n";
      }
    }
    i = end;
  }
  return out;
}

std::string Item(std::string_view tag, std::string_view text) {
  return ".TP\n" + std::string(tag) + "\n" + Escape(text) + "\n";
}

// "\fB\-h\fR, \fB\-\-help\fR" or "\fB\-\-workers\fR \fIint\fR".
std::string FlagTag(const Flag& flag) {
  std::string tag;
  if (flag.shorthand != 0) tag = Bold(std::string{'-', flag.shorthand}) + ", ";
  tag += Bold("--" + flag.name);
  if (const std::string_view value = FlagValueName(flag); !value.empty()) {
    tag += " \\fI" + Escape(value) + "\\fR";
  }
  return tag;
}

// The flags a command's help lists under "Flags:", but the help flag.
std::string FlagItems(const Command& cmd) {
  std::vector<const Flag*> flags = cmd.LocalFlags();
  std::erase_if(flags, [](const Flag* flag) { return flag->name == kHelpFlag; });
  std::ranges::sort(flags, {}, &Flag::name);
  std::string out;
  for (const Flag* flag : flags) out += Item(FlagTag(*flag), FlagHelpWithDefault(*flag));
  return out;
}

// The command and, after it, those below it, each group sorted by name as
// help lists them.
void Collect(const Command& cmd, std::vector<const Command*>& out) {
  out.push_back(&cmd);
  std::vector<const Command*> children;
  for (const auto& child : cmd.children()) children.push_back(child.get());
  std::ranges::sort(children, {}, &Command::Name);
  for (const Command* child : children) Collect(*child, out);
}

// The usage lines of a command as help shows them: its use line, and
// "<path> [command]" if it has sub-commands; the command's path in bold.
std::string UsageLines(const Command& cmd) {
  const std::string path = cmd.CommandPath();
  std::string out = Bold(path) + Escape(cmd.UseLine().substr(path.size())) + "\n";
  if (!cmd.children().empty()) out += Bold(path) + Escape(" [command]") + "\n";
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string ManPage(const Command& root, const ManPageInfo& info) {
  std::vector<const Command*> commands;
  Collect(root, commands);

  std::string page = ".\\\" Made from the program's command tree when it is built.\n";
  page += fmt::format(".TH {} 1 \"\" {} \"User Commands\"\n", Argument(Upper(root.Name())),
                      Argument(info.source));
  // Long option and variable names read better unbroken than justified.
  page += ".nh\n.ad l\n";
  page += ".SH NAME\n" + Escape(root.Name()) + " \\- " + Escape(root.short_help) + "\n";

  page += ".SH SYNOPSIS\n.nf\n";
  for (const Command* cmd : commands) page += UsageLines(*cmd);
  page += ".fi\n";

  page +=
      ".SH DESCRIPTION\n" + Blocks(root.long_help.empty() ? root.short_help : root.long_help, true);

  page += ".SH OPTIONS\n" + FlagItems(root);
  if (const Flag* help = root.flags.Lookup(kHelpFlag)) {
    std::string text =
        "Print the help of the command it is given to, instead of running it. "
        "Every command takes it.";
    if (root.FindChild("help") != nullptr) {
      text += fmt::format(" \"{} help COMMAND\" does the same.", root.Name());
    }
    page += Item(FlagTag(*help), text);
  }

  if (commands.size() > 1) page += ".SH COMMANDS\n";
  for (const Command* cmd : commands) {
    if (cmd == &root) continue;
    page += ".SS " + Argument(cmd->CommandPath()) + "\n" + UsageLines(*cmd);
    page += Blocks(cmd->long_help.empty() ? cmd->short_help : cmd->long_help, false);
    if (const std::string flags = FlagItems(*cmd); !flags.empty()) {
      page += ".PP\nFlags:\n" + flags;
    }
  }

  for (const ManSection& section : info.sections) {
    page += ".SH " + Argument(section.title) + "\n" + Blocks(section.text, true);
    for (const ManItem& item : section.items) page += Item(Bold(item.tag), item.text);
  }
  return page;
}

}  // namespace cli
