// `coursecarry copy <source-folder>`: carries one course folder over to next
// year's folder. Prints its report on `out`; per-object progress goes to the
// logger. Runs on the calling thread. Returns the exit status of a run that
// went to its end: 1 when an object failed or was copied without rewriting,
// after the whole report; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP
// stopped it between objects.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "commands/settings.h"

namespace commands {

base::Result<int> runCopy(const GlobalOptions& global, const CopyOptions& options,
                          const std::string& source_folder, std::ostream& out);

}  // namespace commands
