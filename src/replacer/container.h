// Rewrites the lesson links inside the ZIP containers learners open (Word,
// PowerPoint and Excel files, OpenDocument files, EPUB books, H5P packages),
// entry by entry, disturbing nothing else.
//
// Only text entries (markup, relationships, style sheets, ...) are read for
// links, and only an entry whose links change is compressed again, with its
// own method. Every other byte of the archive is carried over as it stood:
// the other entries' local headers and compressed data, their order, the
// bytes between entries, the central directory's records (only the offsets,
// sizes and CRCs of what moved or changed are updated), the archive comment,
// timestamps and extra fields. So the `mimetype` entry that EPUB and
// OpenDocument readers want stored and first keeps its local header and data
// byte for byte.
//
// The archive comes from the bucket and may be hostile: every entry's
// central record, local header and data descriptor must agree, entries may
// not overlap or run into the central directory, every entry is expanded
// (in pieces, never whole unless it is text) and checked against its size
// and CRC (but an H5P package's media entries, its videos, audio and
// images, are carried over as they stand, never inflated), and the declared
// sizes together may not pass a limit, so a ZIP
// bomb or a damaged archive fails with a clear message and is never written
// back. Archives inside the archive are never opened.
//
// A signed or encrypted container (or one in a form this writer does not
// produce, ZIP64 or spanned) comes back unchanged, with Rewrite::unread
// saying why, so the copy carries it over as it is and names it.
//
// Pure function over bytes; safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "idmap/reader.h"
#include "replacer/text.h"

namespace replacer {

struct ContainerLimits {
  size_t max_entries = 10000;
  uint64_t max_expanded_size = uint64_t{1} << 30;  // all entries' declared sizes together
};

// Whether a container's entry is text that may hold links (markup,
// relationships, style sheets, scripts, JSON, plain text), by its name.
bool IsContainerTextEntry(std::string_view name);

// The text of a container's entry as the rewriter reads its links: field
// instructions split over runs joined, and in them and in spreadsheet
// formulas XML entities decoded (HYPERLINK(&quot;...&quot;)). Every other
// byte as it stands. For readers that must find the links the rewriter finds.
std::string ContainerEntryText(std::string_view name, std::string_view entry);

// Fails with "ID map must not be empty", or with a message naming what is
// wrong with the archive. Links into a folder are handled in every text
// entry as ReplaceInText handles them, relative ones resolved against the
// archive's own key.
base::Result<Rewrite> ReplaceInContainer(std::string_view archive, const idmap::IdMap& ids,
                                         const ContainerLimits& limits = {},
                                         const FolderLinks& folders = {});

}  // namespace replacer
