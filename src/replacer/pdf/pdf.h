// Rewrites the lesson IDs of tutorial links in a PDF file held in memory, so
// that every link a reader follows carries its new ID while the file stays a
// valid PDF. This header is the whole PDF contract; the other files of this
// folder are its parts.
//
//  - Finding links: pass 1 reads link annotation strings (/URI (...)), pass 2
//    links standing uncompressed anywhere in the bytes (passes.h), with the
//    text rules' link scanner; a link is rewritten at most once. A /URI in
//    UTF-16 with a byte-order mark is rewritten in its own form (utf16.h).
//  - Reaching every link: libqpdf reads the file's structure (structure.h).
//    A file with classic cross-reference tables keeps the raw edits in place
//    and its table offsets, /Prev, startxref and stream /Length values move
//    with them (offsets.h). Links the raw bytes do not show (object streams,
//    hex or escaped strings, encrypted files that open without a password)
//    and every edit in a file with cross-reference streams get new object
//    versions in an incremental update appended after the last byte
//    (update.h, objects.h), encrypted again with the file's key.
//  - Signed and certified files: a signed file keeps every original byte
//    (its changes travel in an incremental update, so the signature still
//    covers what it signed); a certified file whose DocMDP permissions allow
//    no change comes back unchanged, with the reason in `unread`, as does a
//    file whose structure cannot be read and whose bytes hold /ByteRange.
//  - Linearized files whose offsets moved or that got an update are
//    linearized again with libqpdf (encryption kept), so their bytes change
//    beyond the IDs; a signed one is not.
//  - Limits: a file whose streams decode past DecodeLimit (structure.h) is
//    refused as a decompression bomb.
//  - libqpdf's warnings about what it read past with every value intact
//    (stream lengths, a missing endobj) are logged once per file; any other
//    warning means the structure could not be read.
//  - A file whose structure libqpdf cannot read still gets the raw passes;
//    when it holds object streams, encryption or /URI hex strings, the
//    result's `unread` says so, since links there may keep old IDs, and a
//    warning is logged. When IDs change the file's length and part of its
//    structure cannot follow (an unreadable cross-reference section, the
//    linearization data of a file whose structure could not be read or that
//    libqpdf cannot write again, a stream whose /Length is not found), the
//    file is returned with a warning naming that part.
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
