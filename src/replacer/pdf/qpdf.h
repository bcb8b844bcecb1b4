// libqpdf behind the replacer's PDF code: opens a PDF held in memory without
// copying it, quietly (qpdf's messages go nowhere; its warnings are kept for
// the caller), without qpdf's repair of damaged files, and turns
// qpdf's exceptions into error values that name the object and the reason.
//
// Internal to the replacer. A QpdfDocument belongs to one thread at a time
// and views bytes that must outlive it. Separate documents may be used on
// separate threads at once: each has its own logger, and the default logger
// and crypto provider registry that qpdf shares between documents are made
// once, before the first document is opened, and only read afterwards
// (this program never registers or chooses a provider).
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
  std::vector<std::string> warnings;   // what qpdf warned about while opening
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

// Moves the warnings qpdf recorded since the last call to the end of
// `out`, each as QpdfFailure words it, when each is about something qpdf
// read past with every value intact (a stream whose /Length is off, a
// missing "endobj"); the replacer checks the extents of what it rewrites
// itself. Throws the first other warning: qpdf may have read an object as
// null or a token as something else.
void TakeQpdfWarnings(QPDF& qpdf, std::vector<std::string>& out);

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
// that could spell it. May throw qpdf's exceptions; qpdf's warnings are
// left for TakeQpdfWarnings.
std::vector<LinkString> CollectLinkStrings(QPDF& qpdf, std::string_view pdf);

}  // namespace replacer
