// Reads the text entries of the ZIP containers learners open (Word,
// PowerPoint and Excel files, OpenDocument files, EPUB books) from memory,
// read-only, so that the audit can look for links in them.
//
// Archives come from the bucket and may be hostile. The entry count is
// checked before anything is decompressed, entries are decompressed in
// pieces against a running total (the sizes an archive declares are not
// trusted), only text entries are decompressed at all, and archives inside
// the archive are never opened, so a ZIP bomb fails its object with a clear
// message and memory stays within the limit.
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace audit {

struct ZipLimits {
  size_t max_entries = 10000;
  size_t max_total_size = 0;  // decompressed bytes of all text entries together
};

// "docx", "pptx", "xlsx", "odt", "odp", "ods", "epub" (the key's extension in
// lower case), or nullopt for any other key.
std::optional<std::string> ContainerKind(std::string_view key);

// Calls `entry(name, content)` for every text entry of `archive` (markup,
// relationships, style sheets, scripts, JSON, plain text), in archive order,
// until it answers false (nothing more is read then). Fails when the archive
// cannot be read, an entry is corrupt, or a limit is passed; entries already
// handed over stay handed over.
base::Status ForEachZipTextEntry(
    std::string_view archive, const ZipLimits& limits,
    const std::function<bool(std::string_view name, std::string_view content)>& entry);

}  // namespace audit
