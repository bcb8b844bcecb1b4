// The process's limit of open file descriptors (RLIMIT_NOFILE). Each
// connection to the storage service takes a descriptor, so a run of many
// workers needs more than the usual soft limit of 1,024: the entry point
// raises the soft limit to the hard one before anything else, and commands
// that run workers size their pool by what the limit allows.
//
// Thread-safe (the kernel keeps the limit); meant for the main thread at
// start-up, before workers run.
#pragma once

#include <cstdint>

namespace base {

// Raises the soft limit of open files to the hard limit. Returns the soft
// limit in force afterwards; kNoFileLimit when there is none.
int64_t RaiseOpenFileLimit();

// The soft limit of open files in force; kNoFileLimit when there is none.
int64_t OpenFileLimit();

inline constexpr int64_t kNoFileLimit = INT64_MAX;

}  // namespace base
