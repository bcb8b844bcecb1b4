// Applies lesson-ID edits to a PDF file so that it stays structurally valid
// when an ID changes length: the byte offsets that a classic cross-reference
// table, its trailer's /Prev and each startxref record, and the /Length of
// every stream whose content holds an edit, are moved to match. Nothing else
// of the file is parsed, and cross-reference streams, object streams and
// linearization data are never rewritten (a linearized file is linearized
// again by the caller).
//
// Used by ReplaceInPDF. Pure function over bytes; safe to call from many
// threads at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "replacer/links.h"

namespace replacer {

struct PdfRewrite {
  std::string content;
  // Empty, or what of the file's structure could not be updated, e.g.
  // "the file uses a cross-reference stream".
  std::string not_updated;
};

// `pdf` with `edits` (sorted, not overlapping) applied. When every edit keeps
// its length, the result is exactly ApplyEdits(pdf, edits). The result has
// room for `extra_capacity` more bytes.
PdfRewrite ApplyPdfEdits(std::string_view pdf, std::span<const Edit> edits,
                         size_t extra_capacity = 0);

// Whether `pdf` opens with a linearization dictionary (in its first 1024
// bytes).
bool IsLinearized(std::string_view pdf);

// Whether every cross-reference section of `pdf` is a classic table that
// ApplyPdfEdits can move (no cross-reference stream, no hybrid section).
bool HasClassicCrossReference(std::string_view pdf);

}  // namespace replacer
