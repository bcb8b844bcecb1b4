// `coursecarry batch <prefix>`: finds the course folders under a prefix, lets
// the operator pick them, and carries each over to next year's folder, one at
// a time or with a pool of workers, recording outcomes in a progress file.
// Report lines reach `out` through the run's status line from any of its
// threads. Returns the exit status of a run that went to its end: 1 when a
// folder failed, an object was copied without rewriting or a progress save
// failed; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped it.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "commands/settings.h"

namespace commands {

base::Result<int> runBatch(const GlobalOptions& global, const BatchOptions& options,
                           const std::string& prefix, std::ostream& out);

}  // namespace commands
