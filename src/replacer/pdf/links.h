// The links a PDF reader follows in a file: the URI of every URI action,
// wherever it is stored (plain objects, compressed object streams, encrypted
// files that open without a password, hex or escaped strings), as the reader
// decodes it. Reads only; for listing a file's links without changing it.
//
// Safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace replacer {

struct PdfLink {
  int object = 0;  // the indirect object whose text holds the URI
  int generation = 0;
  std::string uri;  // unescaped and decrypted bytes; UTF-16 text as UTF-8
};

// The links of `pdf`, by object number. Fails with the object and the reason
// when the file's structure cannot be read, or when it needs a password.
base::Result<std::vector<PdfLink>> FindPdfLinks(std::string_view pdf);

// Where the current version of a plain (uncompressed) object starts: the
// offset its cross-reference entry gives.
struct PdfObjectStart {
  int object = 0;
  int generation = 0;
  size_t offset = 0;
};

struct PdfReading {
  std::vector<PdfLink> links;
  // Every current plain object, by offset. Text of "N G obj" found
  // anywhere else belongs to a version an incremental update replaced (or
  // to no object at all): a reader never sees it.
  std::vector<PdfObjectStart> current;
  // Byte ranges [first, second) of the file that hold the text of objects
  // inside uncompressed object streams whose current version stands
  // elsewhere; sorted.
  std::vector<std::pair<size_t, size_t>> replaced_in_streams;
  // What qpdf read past while the structure stayed readable.
  std::vector<std::string> warnings;
};

// FindPdfLinks, and where the current objects stand.
base::Result<PdfReading> ReadPdfLinks(std::string_view pdf);

}  // namespace replacer
