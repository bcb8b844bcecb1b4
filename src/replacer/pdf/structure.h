// Decides how the lesson IDs of a PDF reach every link a reader follows,
// reading the file's structure with libqpdf: which edits of the raw passes
// stay in the file's bytes, and which objects get new versions in an
// incremental update instead.
//
//  - A file whose cross-reference sections are all classic tables keeps the
//    raw edits in place (its tables are moved to match). Only an object with
//    a link string that the raw edits left different from what its decoded
//    value should become (a hex or escaped string, an encrypted file) gets a
//    new version, and the raw edits inside its old text are dropped.
//  - Any other file (a cross-reference stream, a hybrid file, a signed
//    file) keeps every original byte: the objects that the raw edits touched, and those with a
//    link string to rewrite, get new versions. An object inside an object
//    stream gets its new version as a plain object; a stream keeps its data
//    with the raw edits inside it applied.
//
// New versions come from the decoded objects: /URI strings by the rules of
// pass 1 then pass 2, every other string by those of pass 2, and each link
// counted once.
//
// Internal to the replacer. Safe to call from many threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "idmap/reader.h"
#include "replacer/links.h"
#include "replacer/pdf/update.h"

namespace replacer {

// The most data a file's cross-reference streams and object streams may
// decode to, all together: a multiple of the file's size, never less than a floor that any honest
// file stays far below, never more than an absolute cap. A file past it is
// not read (a decompression bomb); the error's message starts with
// kDecodeLimitMessage.
inline constexpr uint64_t kDecodedPerStoredByte = 64;
inline constexpr uint64_t kMinDecodeLimit = uint64_t{32} << 20;
inline constexpr uint64_t kMaxDecodeLimit = uint64_t{512} << 20;
inline constexpr std::string_view kDecodeLimitMessage = "its streams decode to more than ";

inline uint64_t DecodeLimit(size_t file_size) {
  const uint64_t scaled = file_size > kMaxDecodeLimit / kDecodedPerStoredByte
                              ? kMaxDecodeLimit
                              : uint64_t{file_size} * kDecodedPerStoredByte;
  return std::min(kMaxDecodeLimit, std::max(kMinDecodeLimit, scaled));
}

inline bool PassedDecodeLimit(const base::Error& error) {
  return error.message().starts_with(kDecodeLimitMessage);
}

// How a signature binds a file: a signed file keeps every original byte
// (its signatures cover them) and is changed only by an incremental update;
// a certified file whose DocMDP permissions allow annotation changes (/P 3)
// gets an update that holds only its changed annotations and actions; one
// whose permissions allow no change to them (/P 1, /P 2, or no /P, which
// means 2) is not changed.
enum class Signing { kNone, kSigned, kCertifiedForAnnotations, kLocked };

struct StructurePlan {
  Signing signing = Signing::kNone;
  std::string permissions;              // kLocked only: "/P 1", "/P 2" or "no /P"
  std::vector<Edit> in_place;           // raw edits applied to the file's bytes
  std::vector<ObjectVersion> versions;  // sorted by number
  UpdateTrailer trailer;                // all but `prev`, which the final bytes give
  int64_t replaced = 0;                 // IDs replaced in the versions
  int64_t left_by_certification = 0;    // IDs left in objects a /P 3 certification keeps
  std::vector<std::string> warnings;    // what qpdf read past (TakeQpdfWarnings)
};

// Fails, naming the object and the reason, when the file's structure cannot
// be read (or needs a password), or when it decodes to more than
// DecodeLimit allows. `raw` holds the raw passes' edits, sorted.
// Whether the raw bytes show a signature (a /ByteRange key); for a file
// whose structure cannot be read.
inline bool MayBeSigned(std::string_view pdf) {
  return pdf.find("/ByteRange") != std::string_view::npos;
}

// `pdf` (a whole file, possibly encrypted, readable with the empty user
// password) linearized again by libqpdf: objects and streams as they are
// (nothing compressed or decoded anew), encryption kept. Fails with the
// reason.
base::Result<std::string> Relinearize(std::string_view pdf);

base::Result<StructurePlan> PlanStructure(std::string_view pdf, std::span<const Edit> raw,
                                          const idmap::IdMap& ids);

}  // namespace replacer
