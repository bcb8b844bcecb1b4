// Writes an incremental update: new versions of some objects appended after
// a PDF's last byte, then a cross-reference section for them of the kind the
// file uses (a table, or a cross-reference stream), whose trailer points back
// to the file's last section. Every byte before it stays as it was.
//
// Pure functions over bytes; safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace replacer {

struct ObjectVersion {
  int number = 0;
  int generation = 0;
  std::string body;  // the object's text between "N G obj" and "endobj"
};

struct UpdateTrailer {
  int64_t size = 0;     // the file's /Size: one more than its highest object number
  uint64_t prev = 0;    // where the file's last cross-reference section starts
  std::string carried;  // entries copied from the file's trailer: "/Root 1 0 R /ID [...]"
  bool stream = false;  // a cross-reference stream rather than a table
};

// The value of the file's last startxref, if it has one.
std::optional<uint64_t> LastStartXref(std::string_view pdf);

// An upper bound of what AppendUpdate adds.
size_t UpdateSize(std::span<const ObjectVersion> versions, const UpdateTrailer& trailer);

// Appends to `pdf` the update with `versions` (sorted by number, one per
// number). The cross-reference stream, when there is one, takes the number
// `trailer.size` (or the next free one) and raises /Size past it.
void AppendUpdate(std::string& pdf, std::span<const ObjectVersion> versions,
                  const UpdateTrailer& trailer);

}  // namespace replacer
