// The folder copy engine, the only code that writes to the bucket: copies
// every object under one folder key to the same relative name under another,
// text and PDF objects through a content processor, the rest server-side.
//
// One object at a time on the caller's thread; the batch workers each run
// their own folder at once through one shared Client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "s3ops/client.h"

namespace s3ops {

// Rewrites one text or PDF object: given its full source key and content,
// returns the new content and the number of replacements, or an error (then
// nothing is written for the object).
struct Processed {
  std::string Content;
  int64_t Replacements = 0;
};
using ContentProcessor =
    std::function<base::Result<Processed>(std::string_view key, std::string_view content)>;

struct CopyStats {
  int64_t Copied = 0;    // objects written (uploads and server-side copies)
  int64_t Replaced = 0;  // uploads whose processor replaced at least one ID
  int64_t Errors = 0;    // objects that failed at any step
};

// Copies every object under `source_prefix` to the same relative name under
// `dest_prefix`: text and PDF objects through `process`, the rest
// server-side. One object's failure is logged and counted, never fatal.
base::Result<CopyStats> CopyFolder(const Client& client, std::string_view source_prefix,
                                   std::string_view dest_prefix, const ContentProcessor& process);

}  // namespace s3ops
