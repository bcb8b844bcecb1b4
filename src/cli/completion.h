// Shell completion: the `completion` command, whose bash, zsh and fish
// sub-commands print scripts, and the candidates those scripts ask for by
// running `<program> __complete <words...>` (the words typed after the
// program name, the last one being the word under the cursor, maybe empty).
// Candidates come from the command tree itself, so the scripts never go stale.
// Execute() adds the command and answers __complete; pure functions of the
// tree otherwise, safe to call while the tree is not being changed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

inline constexpr std::string_view kCompleteRequest = "__complete";

// `completion` with one sub-command per shell; scripts name `root`'s program.
std::unique_ptr<Command> NewCompletionCommand(const Command& root);

struct Candidate {
  std::string value;
  std::string description;  // may be empty
};

// What may stand in place of the last of `words`: sub-command names where a
// sub-command may follow, flag names ("--force", "-h") for a word that starts
// with "-". Nothing for a flag's value or a positional argument: the shell
// then offers file names.
std::vector<Candidate> CompletionCandidates(const Command& root,
                                            const std::vector<std::string>& words);

// One candidate per line: the value, and a tab and the description if any.
std::string FormatCandidates(const std::vector<Candidate>& candidates);

std::string BashScript(std::string_view program);
std::string ZshScript(std::string_view program);
std::string FishScript(std::string_view program);

}  // namespace cli
