/*
 * Builds shell completion. The completion command's bash, fish and zsh sub-commands print a
 * script, filled in with the program's name, that calls the program back with "__complete" and the
 * words typed so far. CompletionCandidates walks those words down the command tree to the command
 * in use, then offers flags or sub-command names that start with the last word. FormatCandidates
 * prints one candidate per line, with a tab and a description when there is one, which is the form
 * the scripts read.
 */
#include "cli/completion.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

namespace cli {
namespace {

// The scripts below use @PROGRAM@ for the program's name and @FUNC@ for the
// same name made fit for a shell function name.

constexpr std::string_view kBashScript = R"(# bash completion for @PROGRAM@
# Candidates come from "@PROGRAM@ __complete <words>", one per line, each
# maybe followed by a tab and a description; with none, bash offers files.
_@FUNC@_complete() {
    local out line
    out=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null) || return 0
    COMPREPLY=()
    while IFS= read -r line; do
        [[ -n $line ]] && COMPREPLY+=("${line%%$'\t'*}")
    done <<< "$out"
}
complete -o default -F _@FUNC@_complete @PROGRAM@
)";

// _describe splits each entry at ':', so colons in a name are escaped before the description is
// attached.
constexpr std::string_view kZshScript = R"(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# Candidates come from "@PROGRAM@ __complete <words>", one per line, each
# maybe followed by a tab and a description; with none, zsh offers files.
_@FUNC@() {
    local -a lines candidates
    local line name desc
    lines=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        candidates+=("${name//:/\\:}${desc:+:$desc}")
    done
    if (( ${#candidates} )); then
        _describe '@PROGRAM@' candidates
    else
        _files
    fi
}
# Loaded from $fpath the file's text is the function's body: define and run.
if [[ ${funcstack[1]} == _@FUNC@ ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROGRAM@
fi
)";

// complete -e drops earlier definitions for the program, so sourcing the script twice does not
// stack them. Files are offered (-F) only when the program returns no candidates.
constexpr std::string_view kFishScript = R"(# fish completion for @PROGRAM@
# Candidates come from "@PROGRAM@ __complete <words>", one per line, each
# maybe followed by a tab and a description; with none, fish offers files.
function __@FUNC@_candidates
    set -l words (commandline -opc)
    set -l program $words[1]
    set -e words[1]
    $program __complete $words (commandline -ct) 2>/dev/null
end

function __@FUNC@_no_candidates
    set -l found (__@FUNC@_candidates)
    test (count $found) -eq 0
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -n 'not __@FUNC@_no_candidates' -a '(__@FUNC@_candidates)'
complete -c @PROGRAM@ -F -n '__@FUNC@_no_candidates'
)";

// func turns every character outside [A-Za-z0-9_] into '_'; for example "my-app" becomes "my_app".
// The scan then replaces placeholders left to right, checking "@PROGRAM@" first. 9 and 6 are the
// lengths of the two placeholders, and inserted text is never scanned again.
std::string Fill(std::string_view script, std::string_view program) {
  std::string func(program);
  for (char& c : func) {
    const bool word_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word_char) c = '_';
  }
  std::string out;
  for (size_t i = 0; i < script.size();) {
    if (script.substr(i).starts_with("@PROGRAM@")) {
      out += program;
      i += 9;
    } else if (script.substr(i).starts_with("@FUNC@")) {
      out += func;
      i += 6;
    } else {
      out += script[i++];
    }
  }
  return out;
}

// NoArgs reports any extra word as an unknown command. The body holds its own copy of the program
// name along with the script function.
std::unique_ptr<Command> NewScriptCommand(std::string_view shell, std::string long_help,
                                          std::string (*script)(std::string_view),
                                          std::string program) {
  auto cmd = std::make_unique<Command>(
      std::string(shell), fmt::format("Generate the autocompletion script for {}", shell),
      std::move(long_help));
  cmd->args = NoArgs();
  cmd->run = [script, program = std::move(program)](const Invocation& in) -> base::Result<int> {
    in.out << script(program);
    return {};
  };
  return cmd;
}

}  // namespace

std::string BashScript(std::string_view program) { return Fill(kBashScript, program); }
std::string ZshScript(std::string_view program) { return Fill(kZshScript, program); }
std::string FishScript(std::string_view program) { return Fill(kFishScript, program); }

std::unique_ptr<Command> NewCompletionCommand(const Command& root) {
  // The name is read once here, so the scripts use the root's name as it stands when this command
  // is created.
  const std::string program(root.Name());
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated script.\n",
                  program));
  completion->AddCommand(NewScriptCommand(
      "bash",
      fmt::format("Generate the autocompletion script for the bash shell.\n\n"
                  "To load completions in your current shell session:\n\n"
                  "\tsource <({0} completion bash)\n\n"
                  "To load completions for every new session, execute once:\n\n"
                  "\techo 'source <({0} completion bash)' >> ~/.bashrc\n\n"
                  "You will need to start a new shell for this setup to take effect.\n",
                  program),
      BashScript, program));
  completion->AddCommand(NewScriptCommand(
      "fish",
      fmt::format("Generate the autocompletion script for the fish shell.\n\n"
                  "To load completions in your current shell session:\n\n"
                  "\t{0} completion fish | source\n\n"
                  "To load completions for every new session, execute once:\n\n"
                  "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
                  "You will need to start a new shell for this setup to take effect.\n",
                  program),
      FishScript, program));
  // "{{" and "}}" are fmt escapes, so the help text shows ${fpath[1]}.
  completion->AddCommand(NewScriptCommand(
      "zsh",
      fmt::format("Generate the autocompletion script for the zsh shell.\n\n"
                  "If shell completion is not already enabled in your environment you will need\n"
                  "to enable it. You can execute the following once:\n\n"
                  "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
                  "To load completions in your current shell session:\n\n"
                  "\tsource <({0} completion zsh)\n\n"
                  "To load completions for every new session, execute once:\n\n"
                  "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
                  "You will need to start a new shell for this setup to take effect.\n",
                  program),
      ZshScript, program));
  return completion;
}

// The last word is the one being completed, and it may be empty; only the words before it are
// walked. After a non-switch flag, the next word is its value. "--" ends the flags. A word is
// tried as a sub-command only while no positional argument has been seen. Unlike command parsing,
// an unknown flag here is not taken to own the next word.
std::vector<Candidate> CompletionCandidates(const Command& root,
                                            const std::vector<std::string>& words) {
  const std::string current = words.empty() ? "" : words.back();
  const Command* cmd = &root;
  const Flag* awaiting_value = nullptr;
  bool flags_ended = false;
  size_t positional = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (awaiting_value != nullptr) {
      awaiting_value = nullptr;
    } else if (!flags_ended && word == "--") {
      flags_ended = true;
    } else if (!flags_ended && word.size() > 1 && word[0] == '-') {
      if (word.find('=') == std::string::npos) {
        const Flag* flag = word.starts_with("--")
                               ? cmd->LookupFlag(std::string_view(word).substr(2))
                           : word.size() == 2 ? cmd->LookupShorthand(word[1])
                                              : nullptr;
        if (flag != nullptr && flag->type != FlagType::kSwitch) awaiting_value = flag;
      }
    } else if (const Command* child = positional == 0 ? cmd->FindChild(word) : nullptr) {
      cmd = child;
    } else {
      ++positional;
    }
  }
  // Nothing is offered while a flag's value is being typed, so each script falls back to files.
  if (awaiting_value != nullptr) return {};

  std::vector<Candidate> candidates;
  if (!flags_ended && current.starts_with("-")) {
    std::vector<const Flag*> flags = cmd->LocalFlags();
    const std::vector<const Flag*> inherited = cmd->InheritedFlags();
    flags.insert(flags.end(), inherited.begin(), inherited.end());
    for (const Flag* flag : flags) {
      candidates.push_back({"--" + flag->name, flag->help});
      // Every flag gives "--name" and, when it has one, "-x".
      if (flag->shorthand != 0) candidates.push_back({{'-', flag->shorthand}, flag->help});
    }
  } else if (positional == 0) {
    for (const auto& child : cmd->children()) {
      candidates.push_back({std::string(child->Name()), child->short_help});
    }
  }
  // An empty current word keeps every candidate.
  std::erase_if(candidates, [&](const Candidate& c) { return !c.value.starts_with(current); });
  // Candidates are sorted by value, and '-' sorts before letters, so "--force" comes ahead of
  // "-f".
  std::ranges::sort(candidates, {}, &Candidate::value);
  return candidates;
}

// The scripts keep only the text before the first tab as the word to insert.
std::string FormatCandidates(const std::vector<Candidate>& candidates) {
  std::string out;
  for (const Candidate& c : candidates) {
    out += c.value;
    if (!c.description.empty()) out += "\t" + c.description;
    out += "\n";
  }
  return out;
}

}  // namespace cli
