// HTTP content encodings of stored objects: undoing the one a Content-Encoding
// header names, and applying it again to rewritten bytes.
//
// Decode and Encode are a pair: Decode tells which form came (gzip, deflate
// with or without its zlib wrapper, Brotli), and Encode writes that same form,
// so a rewritten object goes back encoded as its source was (zlib at its
// default level, Brotli at quality 9; the bytes may differ from the source's).
// Whatever cannot be decoded exactly — stacked or unknown encodings, bodies
// that are not a whole valid stream — is reported as such, never guessed at.
//
// Pure functions over bytes; thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace encoding {

enum class Coding {
  kIdentity,    // no encoding ("" or "identity")
  kGzip,        // "gzip" or "x-gzip"
  kZlib,        // "deflate" as HTTP defines it: zlib-wrapped
  kRawDeflate,  // "deflate" as some servers send it: a bare deflate stream
  kBrotli,      // "br"
};

// "gzip", "deflate (zlib)", "deflate (raw)", "br", "identity".
std::string_view CodingName(Coding coding);

struct Decoded {
  Coding coding = Coding::kIdentity;
  std::string body;
};

struct DecodeError {
  enum class Kind {
    kUnsupported,  // stacked or unknown encodings
    kCorrupt,      // the body is not one whole stream of its encoding
    kTooLarge,     // the decoded body would pass the caller's limit
  };
  Kind kind;
  std::string message;  // "unsupported content encoding \"compress\"", ...
};

// The header value without its "aws-chunked" entries: that names the framing
// a client sent the body in, which the server has already taken off, and S3
// itself drops it from what it stores. "aws-chunked, gzip" gives "gzip",
// "aws-chunked" gives "". Other entries keep their text.
std::string WithoutAwsChunked(std::string_view content_encoding);

// Decodes `body` as the Content-Encoding header value `content_encoding`
// says (names compared without regard to case; "identity" and "aws-chunked"
// entries of a list ignored). Stops as soon as the decoded bytes would pass `max_decoded`, so a
// small body that inflates hugely costs at most that much memory.
std::expected<Decoded, DecodeError> Decode(std::string_view content_encoding, std::string_view body,
                                           size_t max_decoded);

// Encodes `body` in `coding`; kIdentity returns it unchanged.
base::Result<std::string> Encode(Coding coding, std::string_view body);

}  // namespace encoding
