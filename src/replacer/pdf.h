// Rewrites tutorial-link lesson IDs in a raw PDF file: pass 1 over link
// annotation strings (/URI (...)), pass 2 over links standing uncompressed in
// the file; then a light validity test of the result. A link is rewritten at
// most once: pass 2 leaves alone the IDs that pass 1 wrote. When an ID changes
// length, the offsets of classic cross-reference tables and the lengths of the
// streams that hold a changed link are moved to match; the file is not parsed
// as PDF beyond that.
//
// Safe to call from many threads at once.
#pragma once

#include <string_view>

#include "base/error.h"
#include "idmap/reader.h"
#include "replacer/text.h"

namespace replacer {

// A signed file keeps every original byte (its changes travel in an
// incremental update); a certified file whose permissions allow no change
// comes back unchanged, with the reason in `unread`. A linearized file whose
// offsets moved or that got an update is linearized again with libqpdf, so
// its bytes change beyond the IDs (a signed one is not).
//
// Fails with "ID map must not be empty", or with
// "modified PDF failed validation, skipping" when a rewritten file fails the
// validity test. When an ID changed length but part of the file's structure
// could not be updated to match (an unreadable cross-reference section, a
// linearized file whose structure could not be read or that libqpdf cannot
// write again), the rewritten file is still returned and a warning is
// logged, prefixed with `key` ("KEY: ...") when it is given. Fails with
// "reading its PDF structure: its streams decode to more than N bytes" for a
// file whose object streams expand past DecodeLimit (pdf_structure.h).
base::Result<Rewrite> ReplaceInPDF(std::string_view content, const idmap::IdMap& ids,
                                   std::string_view key = {});

}  // namespace replacer
