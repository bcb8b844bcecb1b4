// `coursecarry copy <source-folder>`: carries one course folder over to next
// year's folder. Prints its report on `out`; per-object progress goes to the
// logger. Runs on the calling thread.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "commands/settings.h"

namespace commands {

base::Status runCopy(const GlobalOptions& global, const CopyOptions& options,
                     const std::string& source_folder, std::ostream& out);

}  // namespace commands
