/*
 * Undoes and reapplies an HTTP Content-Encoding using zlib and Brotli. Decode reduces the header
 * to its codings and refuses stacked or unknown ones. It then sends the body to Inflate (gzip, or
 * through InflateDeflate, which tries zlib-wrapped and then raw deflate) or to BrotliDecode, and
 * returns the Coding of the form that succeeded. Encode maps that Coding back to Deflate with
 * matching window bits, or to BrotliEncode. Decoders write through a fixed output chunk and stop
 * before the total passes max_decoded; the zlib paths feed input in slices that fit zlib's 32-bit
 * counters.
 */
#include "encoding/content_encoding.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <zlib.h>

#include "base/ascii.h"
#include "base/quote.h"

namespace encoding {
namespace {

using Kind = DecodeError::Kind;

// zlib counts bytes in 32-bit fields: longer bodies go in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;
// Each decoder call writes at most this much, and the limit is checked per chunk before appending,
// so a result never passes max_decoded.
constexpr size_t kOutputChunk = 64 * 1024;
constexpr int kBrotliQuality = 9;

std::unexpected<DecodeError> Failure(Kind kind, std::string message) {
  return std::unexpected(DecodeError{kind, std::move(message)});
}

std::unexpected<DecodeError> TooLarge(size_t limit) {
  return Failure(Kind::kTooLarge,
                 fmt::format("the decoded body passes the limit of {} bytes", limit));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsAwsChunked(std::string_view name) { return base::AsciiLower(Trim(name)) == "aws-chunked"; }

// The codings a header lists, lower-cased, without empty, "identity" and
// "aws-chunked" entries.
std::vector<std::string> Codings(std::string_view header) {
  // Every comma-separated entry, the last one included, is trimmed of spaces and tabs and
  // lower-cased, so "GZIP, identity,,br" gives {"gzip", "br"}.
  std::vector<std::string> codings;
  while (true) {
    const size_t comma = header.find(',');
    std::string name = base::AsciiLower(Trim(header.substr(0, comma)));
    if (!name.empty() && name != "identity" && name != "aws-chunked") {
      codings.push_back(std::move(name));
    }
    if (comma == std::string_view::npos) return codings;
    header.remove_prefix(comma + 1);
  }
}

// Inflates one zlib, raw deflate or gzip stream (by `window_bits`); with
// `members`, gzip members that follow one another are inflated as one body.
std::expected<std::string, DecodeError> Inflate(std::string_view body, int window_bits,
                                                std::string_view name, bool members,
                                                size_t max_decoded) {
  // Zero-initialized so zlib uses its default allocators and starts with no input.
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) {
    return Failure(Kind::kCorrupt, fmt::format("cannot start a {} decoder", name));
  }
  // Ends the decoder on every return path.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  std::string out;
  std::string chunk(kOutputChunk, '\0');
  size_t fed = 0;  // bytes of `body` handed to zlib so far
  // Hands zlib the next slice of at most kMaxSlice bytes only once it has used up the last one, so
  // `fed` minus avail_in is what zlib has consumed.
  const auto feed = [&] {
    if (z.avail_in == 0 && fed < body.size()) {
      const size_t n = std::min(kMaxSlice, body.size() - fed);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
  };
  for (;;) {
    feed();
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = chunk.size() - z.avail_out;
    // Written as a subtraction because out.size() never passes max_decoded. With a limit of 100,
    // 90 bytes out and 20 produced, 20 > 10 fails.
    if (produced > max_decoded - out.size()) return TooLarge(max_decoded);
    out.append(chunk.data(), produced);

    // Unused bytes are those left in the current slice plus those never fed. With `members`,
    // inflateReset starts the next gzip member, so two concatenated gzip files decode to their
    // joined contents; without it, trailing bytes are corrupt.
    if (rc == Z_STREAM_END) {
      const size_t left = z.avail_in + (body.size() - fed);
      if (left == 0) return out;
      if (members && inflateReset(&z) == Z_OK) continue;
      return Failure(Kind::kCorrupt,
                     fmt::format("{} bytes follow the end of the {} stream", left, name));
    }
    // No progress with all input consumed means the stream was cut short, and an empty body ends
    // here too. Any other Z_BUF_ERROR loops and gets more input.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == body.size()) {
      return Failure(Kind::kCorrupt, fmt::format("the {} stream ends early", name));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Failure(Kind::kCorrupt, fmt::format("not a valid {} stream: {}", name,
                                                 z.msg != nullptr ? z.msg : zError(rc)));
    }
  }
}

// HTTP's "deflate" is zlib-wrapped; some servers send a bare deflate stream.
// A body that does not inflate as zlib is tried as raw deflate.
std::expected<Decoded, DecodeError> InflateDeflate(std::string_view body, size_t max_decoded) {
  // A zlib header has method 8 in the low nibble of its first byte, and its two bytes read
  // big-endian are a multiple of 31. For example, 0x78 0x9C gives 30876 = 31 x 996.
  const bool zlib_header =
      body.size() >= 2 && (static_cast<unsigned char>(body[0]) & 0x0f) == 8 &&
      (static_cast<unsigned char>(body[0]) * 256 + static_cast<unsigned char>(body[1])) % 31 == 0;
  std::optional<DecodeError> zlib_error;
  if (zlib_header) {
    auto wrapped = Inflate(body, 15, "deflate", false, max_decoded);
    if (wrapped) return Decoded{Coding::kZlib, std::move(*wrapped)};
    // A zlib attempt that hit the limit is returned at once rather than retried as raw.
    if (wrapped.error().kind == Kind::kTooLarge) return std::unexpected(std::move(wrapped.error()));
    zlib_error = std::move(wrapped.error());
  }
  auto raw = Inflate(body, -15, "deflate", false, max_decoded);
  if (raw) return Decoded{Coding::kRawDeflate, std::move(*raw)};
  // A body that looked zlib-wrapped is best explained as zlib.
  if (zlib_error && raw.error().kind != Kind::kTooLarge) return std::unexpected(*zlib_error);
  return std::unexpected(std::move(raw.error()));
}

std::expected<std::string, DecodeError> BrotliDecode(std::string_view body, size_t max_decoded) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return Failure(Kind::kCorrupt, "cannot start a br decoder");
  struct Destroy {
    BrotliDecoderState* state;
    ~Destroy() { BrotliDecoderDestroyInstance(state); }
  } destroy{state};

  std::string out;
  std::string chunk(kOutputChunk, '\0');
  // The whole body is given at once; the decoder advances next_in and lowers available_in as it
  // consumes.
  size_t available_in = body.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(body.data());
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = reinterpret_cast<uint8_t*>(chunk.data());
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state, &available_in, &next_in, &available_out, &next_out, nullptr);
    const size_t produced = chunk.size() - available_out;
    if (produced > max_decoded - out.size()) return TooLarge(max_decoded);
    out.append(chunk.data(), produced);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input still unread means bytes trail the stream.
        if (available_in == 0) return out;
        return Failure(Kind::kCorrupt,
                       fmt::format("{} bytes follow the end of the br stream", available_in));
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was supplied up front, so needing more means truncation; an empty body ends
      // here.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Failure(Kind::kCorrupt, "the br stream ends early");
      case BROTLI_DECODER_RESULT_ERROR:
        return Failure(Kind::kCorrupt,
                       fmt::format("not a valid br stream: {}",
                                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))));
    }
  }
}

// window_bits selects the wrapper as in Inflate: 16 + 15 for gzip, 15 for zlib, -15 for raw.
base::Result<std::string> Deflate(std::string_view body, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Fail("cannot start a zlib encoder");
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};

  // The bound is taken after init, so it counts the chosen wrapper, and all output fits in this
  // one buffer.
  std::string out(deflateBound(&z, body.size()), '\0');
  size_t fed = 0;
  size_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && fed < body.size()) {
      const size_t n = std::min(kMaxSlice, body.size() - fed);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    // Output room is capped at kMaxSlice as well, because avail_out is a uInt.
    const size_t room = std::min(kMaxSlice, out.size() - written);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z.avail_out = static_cast<uInt>(room);
    // Z_FINISH is passed once the last slice is handed over, and repeated until zlib reports the
    // stream end.
    rc = deflate(&z, fed == body.size() ? Z_FINISH : Z_NO_FLUSH);
    written += room - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return base::Fail(fmt::format("zlib encoder failed: {}", zError(rc)));
    }
    // A full buffer that still cannot take output would loop forever, so this fails instead.
    if (rc == Z_BUF_ERROR && written == out.size()) {
      return base::Fail("zlib encoder needs more room than its bound");
    }
  }
  out.resize(written);
  return out;
}

base::Result<std::string> BrotliEncode(std::string_view body) {
  // A zero bound means the input size is too large for the encoder.
  size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return base::Fail("the body is too large for a br encoder");
  std::string out(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the compressed length.
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             body.size(), reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return base::Fail("br encoder failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kIdentity:
      return "identity";
    case Coding::kGzip:
      return "gzip";
    case Coding::kZlib:
      return "deflate (zlib)";
    case Coding::kRawDeflate:
      return "deflate (raw)";
    case Coding::kBrotli:
      return "br";
  }
  return "unknown";
}

// Unlike Codings, this keeps the case of other entries and keeps "identity", trimmed and rejoined
// with ", ". For example, " aws-chunked ,GZIP" gives "GZIP".
std::string WithoutAwsChunked(std::string_view content_encoding) {
  std::string kept;
  while (true) {
    const size_t comma = content_encoding.find(',');
    const std::string_view entry = content_encoding.substr(0, comma);
    if (!IsAwsChunked(entry) && !Trim(entry).empty()) {
      if (!kept.empty()) kept += ", ";
      kept += Trim(entry);
    }
    if (comma == std::string_view::npos) return kept;
    content_encoding.remove_prefix(comma + 1);
  }
}

std::expected<Decoded, DecodeError> Decode(std::string_view content_encoding, std::string_view body,
                                           size_t max_decoded) {
  const std::vector<std::string> codings = Codings(content_encoding);
  // No codings left, as for "", "identity" or "aws-chunked", means the body is copied as is but
  // still held to the limit.
  if (codings.empty()) {
    if (body.size() > max_decoded) return TooLarge(max_decoded);
    return Decoded{Coding::kIdentity, std::string(body)};
  }
  // Stacked codings such as "gzip, br" are refused rather than decoded in turn.
  if (codings.size() > 1) {
    return Failure(Kind::kUnsupported, fmt::format("stacked content encodings {}",
                                                   base::Quote(Trim(content_encoding))));
  }
  const std::string& name = codings.front();
  if (name == "gzip" || name == "x-gzip") {
    // 16 + 15 makes zlib expect a gzip wrapper with the largest window, and only gzip allows
    // members.
    auto out = Inflate(body, 16 + 15, "gzip", true, max_decoded);
    if (!out) return std::unexpected(std::move(out.error()));
    return Decoded{Coding::kGzip, std::move(*out)};
  }
  if (name == "deflate") return InflateDeflate(body, max_decoded);
  if (name == "br") {
    auto out = BrotliDecode(body, max_decoded);
    if (!out) return std::unexpected(std::move(out.error()));
    return Decoded{Coding::kBrotli, std::move(*out)};
  }
  return Failure(Kind::kUnsupported,
                 fmt::format("unsupported content encoding {}", base::Quote(name)));
}

base::Result<std::string> Encode(Coding coding, std::string_view body) {
  switch (coding) {
    case Coding::kIdentity:
      return std::string(body);
    case Coding::kGzip:
      return Deflate(body, 16 + 15);
    case Coding::kZlib:
      return Deflate(body, 15);
    case Coding::kRawDeflate:
      return Deflate(body, -15);
    case Coding::kBrotli:
      return BrotliEncode(body);
  }
  // Reached only for a value outside the enumerators.
  return base::Fail("unknown coding");
}

}  // namespace encoding
