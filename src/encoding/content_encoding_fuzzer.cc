// Feeds arbitrary bodies to the decoder under each Content-Encoding it knows
// (the first byte picks one): it must never crash or pass its limit, and what
// it decodes must come back unchanged through Encode and Decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "encoding/content_encoding.h"

namespace {

constexpr std::string_view kHeaders[] = {"gzip",     "x-gzip",   "deflate", "br",
                                         "identity", "gzip, br", "compress"};
constexpr size_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view header = kHeaders[data[0] % std::size(kHeaders)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto decoded = encoding::Decode(header, body, kLimit);
  if (!decoded) {
    if (decoded.error().message.empty()) abort();
    return 0;
  }
  if (decoded->body.size() > kLimit) abort();
  auto encoded = encoding::Encode(decoded->coding, decoded->body);
  if (!encoded) abort();
  auto again = encoding::Decode(header, *encoded, kLimit);
  if (!again || again->coding != decoded->coding || again->body != decoded->body) abort();
  return 0;
}
