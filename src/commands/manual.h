// What the manual page says beyond the command tree: the exit statuses, the
// environment variables and files the tool reads, the progress file it
// writes, and examples. The documentation generator hands it to
// cli::ManPage together with the tree of NewRootCommand. A pure function.
#pragma once

#include "cli/manpage.h"

namespace commands {

cli::ManPageInfo Manual();

}  // namespace commands
