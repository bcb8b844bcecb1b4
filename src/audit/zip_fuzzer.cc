// ForEachZipTextEntry on arbitrary bytes: never crashes, never hands over
// more than the limits allow, and hands over only text entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "audit/zip_reader.h"

namespace {

// Aborting lets the fuzzing engine record the input as a crash, after the broken rule is printed.
void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limits, 64 entries and 1 << 20 = 1,048,576 bytes, are small enough that generated inputs
  // can exceed them.
  const audit::ZipLimits limits{.max_entries = 64, .max_total_size = 1 << 20};
  size_t total = 0;
  size_t entries = 0;
  (void)audit::ForEachZipTextEntry(std::string_view(reinterpret_cast<const char*>(data), size),
                                   limits, [&](std::string_view name, std::string_view content) {
                                     ++entries;
                                     total += content.size();
                                     // A name that is empty or ends in "/" is not a file entry.
                                     Check(!name.empty() && !name.ends_with('/'),
                                           "a named file entry");
                                     return true;
                                   });
  // The counts sum over every call, so the limits are checked for the whole archive, not per
  // entry.
  Check(entries <= limits.max_entries, "entry limit");
  Check(total <= limits.max_total_size, "size limit");
  return 0;
}
