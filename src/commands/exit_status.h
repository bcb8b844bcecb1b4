// The process's exit statuses: the one list of what each means, which the
// command bodies return, main.cc follows, and the help texts and the manual
// print. Constants only; safe everywhere.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace commands {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// The status of a run that stopped because of signal `signal_number`, as
// shells report a process that the signal ended: 130 for SIGINT.
constexpr int ExitForSignal(int signal_number) { return 128 + signal_number; }

struct ExitStatus {
  int code;
  std::string_view meaning;  // one line, in lower case, without a full stop
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kExitSuccess, "success: everything was carried over, or the dry run found nothing wrong"},
    {kExitFailure,
     "an error (printed on standard error), a failed object or folder, or audit findings"},
    {ExitForSignal(SIGHUP), "hung up by SIGHUP (the terminal closed)"},
    {ExitForSignal(SIGINT), "interrupted by SIGINT (Ctrl-C)"},
    {ExitForSignal(SIGTERM), "terminated by SIGTERM"},
};

// The statuses as a help text shows them: "Exit status:" and one indented
// line per status.
std::string ExitStatusHelp();

}  // namespace commands
