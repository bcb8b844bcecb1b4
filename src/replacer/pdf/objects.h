// Writes objects that libqpdf read from a file back as PDF text, for new
// versions of them in an incremental update: every string passes through a
// rewrite and, in an encrypted file, is encrypted again with the key of the
// object it belongs to (RC4, AES-128 or AES-256, as the file's strings are).
//
// Internal to the replacer; functions may throw qpdf's exceptions (callers
// catch them). A StringCipher is only read after it is made and may be shared
// between threads; each Encrypt call uses a crypto implementation of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/error.h"

namespace replacer {

class StringCipher {
 public:
  // Writes strings as they are, for a file that is not encrypted.
  StringCipher() = default;

  // The cipher of `qpdf`'s strings; fails for an encryption method that
  // qpdf does not know.
  static base::Result<StringCipher> ForFile(QPDF& qpdf);

  // `plain` as it is stored in a string of object `owner`.
  std::string Encrypt(std::string_view plain, QPDFObjGen owner) const;

  bool encrypts() const { return method_ != QPDF::e_none; }

 private:
  QPDF::encryption_method_e method_ = QPDF::e_none;
  std::string key_;  // the file's key
  int v_ = 0;
  int r_ = 0;
};

// What to write for a string: its bytes, and whether to write it as a
// literal string whatever they are (else as libqpdf would write it, a hex
// string for binary bytes). An encrypted string is always written in hex.
struct WrittenString {
  std::string bytes;
  bool literal = false;
};

// Gives what to write for a string: from its decoded value, and whether it
// is the value of a /URI key.
using StringRewriter = std::function<WrittenString(std::string_view value, bool uri)>;

// The text of `object` with its strings rewritten, and encrypted for `owner`.
// Other indirect objects it holds are written as references. `uri` says the
// object itself is a string that a /URI key names. For a stream, only its
// dictionary is written, with /Length set to `stream_length`.
std::string WriteObject(QPDFObjectHandle object, QPDFObjGen owner, const StringCipher& cipher,
                        const StringRewriter& rewrite, bool uri = false,
                        std::optional<size_t> stream_length = std::nullopt);

}  // namespace replacer
