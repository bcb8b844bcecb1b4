#include "aws/digest.h"

#include <cstring>

#include <openssl/evp.h>

namespace aws {
namespace {

// OpenSSL 3 looks an algorithm up by name on every implicit use; fetch each
// once. Never freed: they live as long as the process.
const EVP_MD* Sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

const EVP_MD* Md5() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

// One digest context per thread, reused for every digest it computes.
EVP_MD_CTX* ThreadContext() {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  return context.ctx;
}

// Digest of the concatenation of `parts`; returns its length.
unsigned Digest(const EVP_MD* md, std::initializer_list<std::string_view> parts,
                unsigned char* out) {
  EVP_MD_CTX* ctx = ThreadContext();
  unsigned length = 0;
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  EVP_DigestFinal_ex(ctx, out, &length);
  return length;
}

constexpr size_t kSha256Block = 64;
constexpr size_t kSha256Size = 32;

}  // namespace

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned length = Digest(Sha256(), {data}, digest);
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// HMAC (RFC 2104) over SHA-256, written out so that it runs on the fetched
// digest and the thread's context instead of a new MAC object per call.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char block[kSha256Block] = {};
  if (key.size() > kSha256Block) {
    Digest(Sha256(), {key}, block);
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char inner_pad[kSha256Block], outer_pad[kSha256Block];
  for (size_t i = 0; i < kSha256Block; ++i) {
    inner_pad[i] = block[i] ^ 0x36;
    outer_pad[i] = block[i] ^ 0x5c;
  }
  const auto view = [](const unsigned char* bytes, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(bytes), n);
  };
  unsigned char inner[EVP_MAX_MD_SIZE];
  Digest(Sha256(), {view(inner_pad, kSha256Block), data}, inner);
  unsigned char mac[EVP_MAX_MD_SIZE];
  Digest(Sha256(), {view(outer_pad, kSha256Block), view(inner, kSha256Size)}, mac);
  return std::string(view(mac, kSha256Size));
}

std::string Md5Base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned length = Digest(Md5(), {data}, digest);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
}

}  // namespace aws
