// libqpdf behind the replacer's PDF code: opens a PDF held in memory without
// copying it, quietly (qpdf's warnings and messages go nowhere; a warning is
// turned into a failure), without qpdf's repair of damaged files, and turns
// qpdf's exceptions into error values that name the object and the reason.
//
// Internal to the replacer. A QpdfDocument belongs to one thread at a time
// and views bytes that must outlive it. Separate documents may be used on
// separate threads at once: each has its own logger, and the crypto provider
// registry that qpdf shares between documents is only read (this program
// never registers a provider).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/error.h"

namespace replacer {

struct QpdfDocument {
  std::unique_ptr<Buffer> bytes;       // views the file; owns nothing
  std::shared_ptr<InputSource> input;  // reads `bytes`; also used for tokenizing
  std::unique_ptr<QPDF> qpdf;
};

// Opens `pdf` (an encrypted file with its empty user password). Its
// cross-reference streams and object streams are decoded once first,
// counting and discarding the bytes, so that a file whose streams decode to
// more than `decode_limit` bytes together fails here, before any of them is
// held in memory (the message starts with kDecodeLimitMessage).
base::Result<std::unique_ptr<QpdfDocument>> OpenQpdf(std::string_view pdf, uint64_t decode_limit);

// What went wrong, as "object 12 0 at offset 345: expected endobj"; for any
// exception qpdf throws.
base::Error QpdfFailure(const std::exception& e);

// Throws the first warning qpdf recorded, if any: qpdf only warns about
// something it worked around, and the replacer reads no file it had to guess
// at.
void ThrowOnQpdfWarnings(QPDF& qpdf);

// A string stored as the value of a /URI key: the link of a URI action, as
// a reader follows it.
struct LinkString {
  QPDFObjGen owner;          // the indirect object whose text holds the string
  std::string uri;           // decoded: unescaped, decrypted
  qpdf_offset_t offset = 0;  // where the string starts: in the file, or in
                             // the object stream that holds `owner`
};

// Every link string of `pdf` (the bytes `qpdf` reads), by owner. Only the
// objects that may hold a /URI key are read: those in object streams, and
// the plain objects whose text holds "/URI" or a name with a "#" escape
// that could spell it. May throw qpdf's exceptions.
std::vector<LinkString> CollectLinkStrings(QPDF& qpdf, std::string_view pdf);

}  // namespace replacer
