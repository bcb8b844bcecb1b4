/*
 * Builds AWS Signature Version 4 for a request. CanonicalRequest turns the method, path, query and
 * headers into one canonical text, and StringToSign hashes that text under the algorithm, date and
 * scope. Signer::Sign adds the date, payload-hash and optional session-token headers before
 * building the canonical request, so those headers are signed. It then signs with a key derived
 * from the secret, date, region and service, and appends Authorization last, unsigned. The derived
 * key, cached per date and secret behind a mutex, is the only state shared between calls.
 */
#include "aws/sigv4.h"

#include <algorithm>
#include <utility>

#include "aws/digest.h"
#include "base/ascii.h"

namespace aws {
namespace {

// Bytes are compared as unsigned values, so any byte of 0x80 or above fails every range and is
// escaped by UriEncode.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Returns -1 for a non-hex character, so PercentDecode keeps a malformed escape as literal text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. "a%zz" or a trailing "%4" is copied as it
    // stands, while "a%2Fb" becomes "a/b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2B" gives 2 * 16 + 11 = 43, the byte '+'. Then i += 2 skips both hex digits.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Splits on '&' and drops empty pairs; a pair without '=' gets an empty value. Both sides are
// decoded and then re-encoded with '/' escaped, so any spelling of a byte ends as one upper-case
// %XX. Pairs are then sorted. Example: "b=1&a&c=x%2by" becomes "a=&b=1&c=x%2By".
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // npos means this was the last pair; the query becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    pairs.emplace_back(UriEncode(PercentDecode(name), true), UriEncode(PercentDecode(value), true));
  }
  // Pairs sort by encoded name and then by encoded value, so values of a repeated name come out in
  // value order.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// Leading and trailing blanks removed, inner runs of blanks made one space.
std::string TrimAll(std::string_view value) {
  std::string out;
  bool pending_space = false;
  // pending_space is set only once something has been written, so leading blanks vanish. It is
  // flushed only before a following character, so trailing blanks vanish: "  two   words " becomes
  // "two words".
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

}  // namespace

std::string UriEncode(std::string_view text, bool encode_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || (c == '/' && !encode_slash)) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low nibble, in upper-case hex: byte 0x2F becomes "%2F".
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

// Names are lower-cased and values trimmed, then stable-sorted by name only, so values of a
// repeated name keep their order from headers. The path is used as given, or "/" when empty. The
// header block ends with an empty line before the signed-header list and the payload hash.
std::string CanonicalRequest(const RequestToSign& request, const std::vector<Header>& headers,
                             std::string* signed_headers) {
  std::vector<std::pair<std::string, std::string>> canonical;
  canonical.reserve(headers.size());
  for (const Header& h : headers)
    canonical.emplace_back(base::AsciiLower(h.name), TrimAll(h.value));
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out;
  out.reserve(512);
  out += request.method;
  out += '\n';
  out += request.path.empty() ? std::string_view("/") : request.path;
  out += '\n';
  out += CanonicalQuery(request.query);
  out += '\n';
  // Cleared first because the caller's string may still hold an earlier list, and the loop only
  // appends.
  signed_headers->clear();
  for (size_t i = 0; i < canonical.size(); ++i) {
    // Repeated names are one header whose values are joined by commas.
    if (i > 0 && canonical[i].first == canonical[i - 1].first) {
      // Overwrites the previous entry's newline, so two "x-a" headers with values 1 and 2 become
      // the single line "x-a:1,2". The name is not added to signed_headers a second time.
      out.back() = ',';
      out += canonical[i].second;
      out += '\n';
      continue;
    }
    out += canonical[i].first;
    out += ':';
    out += canonical[i].second;
    out += '\n';
    if (!signed_headers->empty()) *signed_headers += ';';
    *signed_headers += canonical[i].first;
  }
  out += '\n';
  out += *signed_headers;
  out += '\n';
  out += request.payload_sha256;
  return out;
}

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out += '\n';
  out += amz_date;
  out += '\n';
  out += scope;
  out += '\n';
  out += Sha256Hex(canonical_request);
  return out;
}

Signer::Signer(std::string region, std::string service)
    : region_(std::move(region)), service_(std::move(service)) {}

// Recomputes the four-step HMAC chain only when the date or the secret differs from the cached
// pair. A second request on the same day with the same secret reuses the key. The copy is taken
// under the lock, so a caller never reads a key another thread is replacing.
std::string Signer::SigningKey(const std::string& secret, std::string_view date) const {
  base::MutexLock lock(&mu_);
  if (cached_date_ != date || cached_secret_ != secret) {
    std::string key = HmacSha256("AWS4" + secret, date);
    key = HmacSha256(key, region_);
    key = HmacSha256(key, service_);
    cached_key_ = HmacSha256(key, "aws4_request");
    cached_date_ = date;
    cached_secret_ = secret;
  }
  return cached_key_;
}

void Signer::Sign(const RequestToSign& request, std::vector<Header>& headers,
                  const Credentials& credentials, base::WallTime now) const {
  const std::string amz_date = FormatAmzDate(now);
  // The scope and the key use only the YYYYMMDD prefix of the amz date.
  const std::string_view date = std::string_view(amz_date).substr(0, 8);
  // Pushed before CanonicalRequest runs, so these headers are among those signed.
  headers.push_back({"x-amz-date", amz_date});
  headers.push_back({"x-amz-content-sha256", std::string(request.payload_sha256)});
  if (!credentials.session_token.empty()) {
    headers.push_back({"x-amz-security-token", credentials.session_token});
  }
  std::string signed_headers;
  const std::string canonical = CanonicalRequest(request, headers, &signed_headers);
  std::string scope(date);
  scope += '/';
  scope += region_;
  scope += '/';
  scope += service_;
  scope += "/aws4_request";
  const std::string signature = Hex(HmacSha256(SigningKey(credentials.secret_access_key, date),
                                               StringToSign(amz_date, scope, canonical)));
  // Added after the canonical request was built, so Authorization itself is never signed. Callers
  // find it as headers.back().
  headers.push_back({"Authorization",
                     std::string(kAlgorithm) + " Credential=" + credentials.access_key_id + "/" +
                         scope + ", SignedHeaders=" + signed_headers + ", Signature=" + signature});
}

}  // namespace aws
