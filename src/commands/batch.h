// `coursecarry batch <prefix>`: finds the course folders under a prefix, lets
// the operator pick them, and carries each over to next year's folder, one at
// a time or with a pool of workers, recording outcomes in a progress file.
// Only the calling thread writes to `out`. Returns the exit status of a run
// that went to its end: 1 when a folder failed, 130 or 143 when SIGINT or
// SIGTERM stopped it.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "commands/settings.h"

namespace commands {

base::Result<int> runBatch(const GlobalOptions& global, const BatchOptions& options,
                           const std::string& prefix, std::ostream& out);

}  // namespace commands
