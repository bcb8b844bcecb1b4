#include "cli/command.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"
#include "cli/completion.h"
#include "cli/help.h"

namespace cli {
namespace {

// Levenshtein distance over bytes.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsSwitch(const Flag* flag) { return flag != nullptr && flag->type == FlagType::kSwitch; }

// Whether `word`, standing before the flags end, is a flag whose value is the
// next word: "--name" or "-n" without "=", unless it is a known switch.
// Unknown flags are taken to have a value, so that a misspelt flag's value
// is not mistaken for a command name.
bool ValueFollows(const Command& cmd, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.starts_with("--")) return !IsSwitch(cmd.LookupFlag(std::string_view(word).substr(2)));
  if (word.size() == 2 && word[0] == '-') return !IsSwitch(cmd.LookupShorthand(word[1]));
  return false;
}

// The words of `args` that are neither flags nor flag values, up to "--".
std::vector<std::string> NonFlagWords(const Command& cmd, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (ValueFollows(cmd, word)) {
      ++i;
    } else if (!word.empty() && word[0] != '-') {
      words.push_back(word);
    }
  }
  return words;
}

// `args` without the first non-flag word equal to `name`.
std::vector<std::string> WithoutWord(const Command& cmd, std::vector<std::string> args,
                                     std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (ValueFollows(cmd, word)) {
      ++i;
    } else if (word == name) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return args;
}

struct Found {
  Command* cmd;
  std::vector<std::string> args;  // the command line without the command names
  std::optional<base::Error> error;
};

// Follows the non-flag words down the tree. Flags may stand anywhere, also
// before the sub-command's name; they stay in `args` for the command found.
Found Find(Command& root, std::vector<std::string> args) {
  Command* cmd = &root;
  for (;;) {
    const std::vector<std::string> words = NonFlagWords(*cmd, args);
    if (words.empty()) break;
    Command* next = cmd->FindChild(words[0]);
    if (next == nullptr) break;
    args = WithoutWord(*cmd, std::move(args), words[0]);
    cmd = next;
  }
  Found found{cmd, std::move(args), std::nullopt};
  // A root with sub-commands and no rule of its own takes no arguments: the
  // first word must have been meant as a command.
  if (cmd->parent() == nullptr && !cmd->args && !cmd->children().empty()) {
    const std::vector<std::string> words = NonFlagWords(*cmd, found.args);
    if (!words.empty()) {
      std::string message = fmt::format("unknown command {} for {}", base::Quote(words[0]),
                                        base::Quote(cmd->CommandPath()));
      const std::vector<std::string> suggestions = SuggestionsFor(*cmd, words[0]);
      if (!suggestions.empty()) {
        message += "\n\nDid you mean this?\n";
        for (const std::string& name : suggestions) message += "\t" + name + "\n";
      }
      found.error = base::Error(std::move(message));
    }
  }
  return found;
}

// Sets the flags `args` name and returns the positional arguments, in order.
// "--name value", "--name=value", "--switch", "--switch=false", "-h", and
// "--" ending the flags.
base::Result<std::vector<std::string>> ParseFlags(const Command& cmd,
                                                  const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (word[1] == '-') {
      const std::string_view body = std::string_view(word).substr(2);
      if (body[0] == '-' || body[0] == '=') return base::Fail("bad flag syntax: " + word);
      const size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const Flag* flag = cmd.LookupFlag(name);
      if (flag == nullptr) return base::Fail(fmt::format("unknown flag: --{}", name));
      std::string value;
      if (equals != std::string_view::npos) {
        value = body.substr(equals + 1);
      } else if (flag->type == FlagType::kSwitch) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return base::Fail("flag needs an argument: " + word);
      }
      if (auto set = flag->Set(value); !set) return std::unexpected(set.error());
      continue;
    }
    // One or more shorthands: "-h", "-h=false", or a value run together ("-nvalue").
    std::string_view rest = std::string_view(word).substr(1);
    while (!rest.empty()) {
      const char letter = rest[0];
      const Flag* flag = cmd.LookupShorthand(letter);
      if (flag == nullptr) {
        return base::Fail(
            fmt::format("unknown shorthand flag: {} in -{}", QuoteChar(letter), rest));
      }
      std::string value;
      if (rest.size() > 2 && rest[1] == '=') {
        value = rest.substr(2);
        rest = {};
      } else if (flag->type == FlagType::kSwitch) {
        value = "true";
        rest.remove_prefix(1);
      } else if (rest.size() > 1) {
        value = rest.substr(1);
        rest = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
        rest = {};
      } else {
        return base::Fail(
            fmt::format("flag needs an argument: {} in -{}", QuoteChar(letter), rest));
      }
      if (auto set = flag->Set(value); !set) return std::unexpected(set.error());
    }
  }
  return positional;
}

// Parses `cmd`'s flags, checks its arguments, runs the hook and the body.
// Returns the body's exit status, or nothing when the command's help is to be
// shown instead.
base::Result<std::optional<int>> Run(Command& cmd, const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err) {
  auto positional = ParseFlags(cmd, args);
  if (!positional) return std::unexpected(positional.error());
  if (cmd.help_requested() || !cmd.run) return std::nullopt;
  if (cmd.args) {
    if (auto checked = cmd.args(cmd, *positional); !checked)
      return std::unexpected(checked.error());
  }
  for (const Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (c->before_run) {
      c->before_run();
      break;
    }
  }
  base::Result<int> status = cmd.run(Invocation{*positional, out, err});
  if (!status) return std::unexpected(status.error());
  return *status;
}

// A list of words as error messages show it: [`a` `b`], each word in back
// quotes, or double-quoted (base::Quote) when it holds a back quote, DEL or a
// control character other than tab.
std::string QuoteWords(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool plain = std::ranges::none_of(word, [](char c) {
      return c == '`' || c == '\x7f' || (static_cast<unsigned char>(c) < 0x20 && c != '\t');
    });
    if (i > 0) out += ' ';
    out += plain ? fmt::format("`{}`", word) : base::Quote(word);
  }
  return out + "]";
}

std::unique_ptr<Command> NewHelpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      fmt::format("Help provides help for any command in the application.\n"
                  "Simply type {} help [path to command] for full details.",
                  root.Name()));
  help->run = [&root](const Invocation& in) -> base::Result<int> {
    const Found found = Find(root, in.args);
    if (found.error) {
      in.err << "Unknown help topic " << QuoteWords(in.args) << "\n" << UsageText(root);
    } else {
      in.out << HelpText(*found.cmd);
    }
    return {};
  };
  return help;
}

}  // namespace

ArgsRule ExactArgs(int count) {
  return [count](const Command&, const std::vector<std::string>& args) -> base::Status {
    if (args.size() != static_cast<size_t>(count)) {
      return base::Fail(fmt::format("accepts {} arg(s), received {}", count, args.size()));
    }
    return {};
  };
}

ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> base::Status {
    if (!args.empty()) {
      return base::Fail(fmt::format("unknown command {} for {}", base::Quote(args[0]),
                                    base::Quote(cmd.CommandPath())));
    }
    return {};
  };
}

Command::Command(std::string use_line, std::string short_text, std::string long_text)
    : use(std::move(use_line)), short_help(std::move(short_text)), long_help(std::move(long_text)) {
  flags.Switch(&help_, "help", false, fmt::format("help for {}", Name()), 'h');
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string_view Command::Name() const { return std::string_view(use).substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  return parent_->CommandPath() + " " + std::string(Name());
}

std::string Command::UseLine() const {
  // Every command has at least -h/--help.
  const std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  return line + " [flags]";
}

Command* Command::FindChild(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

const Flag* Command::LookupFlag(std::string_view name) const {
  if (const Flag* flag = flags.Lookup(name)) return flag;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (const Flag* flag = c->persistent_flags.Lookup(name)) return flag;
  }
  return nullptr;
}

const Flag* Command::LookupShorthand(char shorthand) const {
  if (const Flag* flag = flags.LookupShorthand(shorthand)) return flag;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (const Flag* flag = c->persistent_flags.LookupShorthand(shorthand)) return flag;
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> local;
  for (const Flag& flag : flags.flags()) local.push_back(&flag);
  for (const Flag& flag : persistent_flags.flags()) local.push_back(&flag);
  return local;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> inherited;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const Flag& flag : c->persistent_flags.flags()) {
      // A flag of the same name nearer to this command shadows it.
      if (LookupFlag(flag.name) == &flag) inherited.push_back(&flag);
    }
  }
  return inherited;
}

std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed) {
  const std::string lower_typed = base::AsciiLower(typed);
  std::vector<std::string> names;
  for (const auto& child : parent.children()) {
    const std::string name = base::AsciiLower(child->Name());
    if (EditDistance(lower_typed, name) <= 2 || name.starts_with(lower_typed)) {
      names.emplace_back(child->Name());
    }
  }
  return names;
}

void AddStandardCommands(Command& root) {
  if (root.children().empty()) return;
  if (root.FindChild("help") == nullptr) root.AddCommand(NewHelpCommand(root));
  if (root.FindChild("completion") == nullptr) root.AddCommand(NewCompletionCommand(root));
}

base::Result<int> Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err, const std::function<void()>& at_end) {
  AddStandardCommands(root);
  if (!args.empty() && args[0] == kCompleteRequest) {
    out << FormatCandidates(CompletionCandidates(root, {args.begin() + 1, args.end()}));
    return 0;
  }

  Found found = Find(root, args);
  if (found.error) {
    if (at_end) at_end();
    out.flush();  // keeps what was printed before the error ahead of it
    err << "Error: " << found.error->message() << "\n"
        << "Run '" << found.cmd->CommandPath() << " --help' for usage.\n";
    return std::unexpected(*found.error);
  }

  Command& cmd = *found.cmd;
  const base::Result<std::optional<int>> ran = Run(cmd, found.args, out, err);
  if (at_end) at_end();
  if (!ran) {
    out.flush();
    err << "Error: " << ran.error().message() << "\n" << UsageText(cmd) << "\n";
    return std::unexpected(ran.error());
  }
  if (ran->has_value()) return **ran;
  out << HelpText(cmd);
  return 0;
}

}  // namespace cli
