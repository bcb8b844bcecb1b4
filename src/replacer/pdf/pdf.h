// Rewrites the lesson IDs of tutorial links in a PDF file held in memory, so
// that every link a reader follows carries its new ID while the file stays a
// valid PDF. This header is the whole PDF contract; the other files of this
// folder are its parts.
//
//  - Finding links: pass 1 reads link annotation strings (/URI (...)), pass 2
//    links standing uncompressed anywhere in the bytes (passes.h), with the
//    text rules' link scanner; a link is rewritten at most once.
//  - Reaching every link: libqpdf reads the file's structure (structure.h).
//    A file with classic cross-reference tables keeps the raw edits in place
//    and its table offsets, /Prev, startxref and stream /Length values move
//    with them (offsets.h). Links the raw bytes do not show (object streams,
//    hex or escaped strings, encrypted files that open without a password)
//    and every edit in a file with cross-reference streams get new object
//    versions in an incremental update appended after the last byte
//    (update.h, objects.h), encrypted again with the file's key.
//  - Limits: a file whose streams decode past DecodeLimit (structure.h) is
//    refused as a decompression bomb.
//  - A file whose structure libqpdf cannot read still gets the raw passes;
//    when it holds object streams, encryption or /URI hex strings, the
//    result's `unread` says so, since links there may keep old IDs, and a
//    warning is logged. When IDs change the file's length and part of its
//    structure cannot follow (the linearization data of a linearized file,
//    a stream whose /Length is not found), the file is returned with a
//    warning naming that part.
//  - The result passes a light validity test (%PDF- header, %%EOF near the
//    end) or the call fails.
//
// Safe to call from many threads at once.
#pragma once

#include <string_view>

#include "base/error.h"
#include "idmap/reader.h"
#include "replacer/text.h"

namespace replacer {

// Fails with "ID map must not be empty"; with "modified PDF failed
// validation, skipping" when a rewritten file fails the validity test; with
// "reading its PDF structure: its streams decode to more than N bytes" for a
// decompression bomb. Warnings about the file are prefixed with `key`
// ("KEY: ...") when it is given.
base::Result<Rewrite> ReplaceInPDF(std::string_view content, const idmap::IdMap& ids,
                                   std::string_view key = {});

}  // namespace replacer
