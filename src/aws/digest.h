// Message digests for request signing and integrity headers: SHA-256 (hex),
// HMAC-SHA256 (raw bytes) and MD5 (base64, the form of Content-MD5).
// Pure functions over OpenSSL's one-shot calls; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace aws {

// Lower-case hex of the SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// The raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

// Lower-case hex of raw bytes.
std::string Hex(std::string_view bytes);

// Base64 of the MD5 of `data`, as the Content-MD5 header carries it.
std::string Md5Base64(std::string_view data);

}  // namespace aws
