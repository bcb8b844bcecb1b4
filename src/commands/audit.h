// `coursecarry audit <folder-or-prefix>`: a read-only report of every
// tutorial link in one course folder or in every course folder under a
// prefix, judged against the ID map, optionally compared key by key with last
// year's folders. Never writes to the bucket.
//
// Folders are audited in parallel by up to --workers threads, which share the
// Client, the map and the classifier. Each folder's report goes to `out`
// whole as soon as that folder is done (one lock orders the writers), below
// a status line when standard error is a terminal.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "commands/settings.h"

namespace commands {

// Fails (an "Error:" with usage) on bad options, an unreadable map, a folder
// or prefix that names nothing, or a bucket it cannot list. Otherwise prints
// the report and returns kExitFailure when an old or unreachable link, an
// object or folder that could not be read, or (with --compare) a missing or
// differing object was found, kExitSuccess otherwise.
base::Result<int> runAudit(const GlobalOptions& global, const AuditOptions& options,
                           const std::string& target, std::ostream& out);

}  // namespace commands
