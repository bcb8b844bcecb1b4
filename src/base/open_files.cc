/*
 * Reads the soft RLIMIT_NOFILE with getrlimit, and RaiseOpenFileLimit first tries setrlimit up to
 * the hard limit. AsLimit maps RLIM_INFINITY, or a value too large for int64_t, to kNoFileLimit.
 */
#include "base/open_files.h"

#include <sys/resource.h>

namespace base {
namespace {

int64_t AsLimit(rlim_t value) {
  if (value == RLIM_INFINITY || value > static_cast<rlim_t>(kNoFileLimit)) return kNoFileLimit;
  return static_cast<int64_t>(value);
}

}  // namespace

int64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoFileLimit;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // When setrlimit fails, `limit` keeps the old soft limit, and that is what gets returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return AsLimit(limit.rlim_cur);
}

int64_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoFileLimit;
  return AsLimit(limit.rlim_cur);
}

}  // namespace base
