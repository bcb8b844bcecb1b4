// Rewrites tutorial-link lesson IDs in a raw PDF file: pass 1 over link
// annotation strings (/URI (...)), pass 2 over links standing uncompressed in
// the file; then a light validity test of the result. The file is not parsed
// as PDF beyond what keeping it structurally valid requires.
//
// Safe to call from many threads at once.
#pragma once

#include <string_view>

#include "base/error.h"
#include "idmap/reader.h"
#include "replacer/text.h"

namespace replacer {

// Fails with "ID map must not be empty", or with
// "modified PDF failed validation, skipping" when a rewritten file fails the
// validity test.
base::Result<Rewrite> ReplaceInPDF(std::string_view content, const idmap::IdMap& ids);

}  // namespace replacer
