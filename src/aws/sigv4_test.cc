/*
 * Tests the signer against recorded request vectors and fixed canonical texts, checks that the
 * cached signing key follows the date and the secret, and checks UriEncode's escaping. Each vector
 * line carries a URL, headers, credentials, a body, and the expected canonical request, string to
 * sign and Authorization value.
 */
#include "aws/sigv4.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "aws/digest.h"

namespace aws {
namespace {

// Request vectors made with the AWS SDK for Python's signer; the first is
// AWS's documented S3 GET example.
std::vector<nlohmann::json> LoadVectors() {
  // One JSON object per line; blank lines are skipped.
  std::ifstream in(std::string(AWS_TESTDATA_DIR) + "/sigv4_s3_vectors.jsonl");
  std::vector<nlohmann::json> vectors;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) vectors.push_back(nlohmann::json::parse(line));
  }
  return vectors;
}

// Turns the compact "YYYYMMDDTHHMMSSZ" form into ISO 8601 by slicing at fixed offsets: year 0-3,
// month 4-5, day 6-7, hour 9-10, minute 11-12, second 13-14. The 'T' at 8 is skipped. The parse
// result is dereferenced unchecked, so the input must be well formed.
base::WallTime AmzDate(const std::string& text) {
  const std::string iso = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) +
                          "T" + text.substr(9, 2) + ":" + text.substr(11, 2) + ":" +
                          text.substr(13, 2) + "Z";
  return *ParseIso8601(iso);
}

TEST(SignerTest, MatchesEveryVector) {
  const auto vectors = LoadVectors();
  // Fails on a missing or short data file, which would otherwise let the loop pass without
  // checking anything.
  ASSERT_GE(vectors.size(), 12u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string url = v["url"];
    const size_t host_start = url.find("://") + 3;
    const size_t path_start = url.find('/', host_start);
    const size_t query_start = url.find('?', path_start);
    const std::string host = url.substr(host_start, path_start - host_start);
    const std::string path = url.substr(path_start, query_start - path_start);
    const std::string query = query_start == std::string::npos ? "" : url.substr(query_start + 1);

    // Passed as "Host"; CanonicalRequest lower-cases it.
    std::vector<Header> headers{{"Host", host}};
    for (const auto& [name, value] : v["headers"].items()) headers.push_back({name, value});
    Credentials credentials{v["access_key_id"],
                            v["secret_access_key"],
                            v["session_token"].is_null() ? "" : v["session_token"],
                            {}};
    const std::string payload_sha256 = v["x_amz_content_sha256"];
    EXPECT_EQ(payload_sha256, Sha256Hex(v["body"].get<std::string>()));

    // RequestToSign holds string_views, so the method is mapped to string literals rather than
    // viewing the temporary that get<std::string>() returns. Only GET and PUT can be expressed.
    const RequestToSign request{v["method"].get<std::string>() == "GET" ? "GET" : "PUT", path,
                                query, payload_sha256};
    Signer signer(v["region"], v["service"]);
    signer.Sign(request, headers, credentials, AmzDate(v["amz_date"]));

    ASSERT_EQ(headers.back().name, "Authorization");
    EXPECT_EQ(headers.back().value, v["authorization"].get<std::string>());
    // Removing Authorization leaves exactly the headers Sign signed, so rebuilding the canonical
    // request from them must reproduce the vector's text.
    headers.pop_back();
    std::string signed_headers;
    const std::string canonical = CanonicalRequest(request, headers, &signed_headers);
    EXPECT_EQ(canonical, v["canonical_request"].get<std::string>());
    const std::string amz_date = v["amz_date"];
    // The service is fixed to s3 here, so each vector must use that service.
    const std::string scope =
        amz_date.substr(0, 8) + "/" + v["region"].get<std::string>() + "/s3/aws4_request";
    EXPECT_EQ(StringToSign(amz_date, scope, canonical), v["string_to_sign"].get<std::string>());
  }
}

TEST(SignerTest, CachedKeyFollowsDateAndSecret) {
  // The signing key is cached; a new day or a rotated secret must not reuse it.
  Signer signer("us-east-1", "s3");
  const std::string empty_sha256 = Sha256Hex("");
  const RequestToSign request{"GET", "/b/k", "", empty_sha256};
  // Returns only the "Signature=..." tail of the Authorization value.
  const auto sign = [&](const std::string& secret, const std::string& date) {
    std::vector<Header> headers{{"host", "s3.amazonaws.com"}};
    signer.Sign(request, headers, Credentials{"AKID", secret, "", {}}, AmzDate(date));
    return headers.back().value.substr(headers.back().value.find("Signature="));
  };
  const std::string first = sign("secret-1", "20260101T000000Z");
  // The same secret and date must give the same signature whether or not the key came from the
  // cache.
  EXPECT_EQ(sign("secret-1", "20260101T000000Z"), first);
  EXPECT_NE(sign("secret-1", "20260102T000000Z"), first);
  EXPECT_NE(sign("secret-2", "20260101T000000Z"), first);
  // A fresh Signer starts with an empty cache and derives the secret-2 key from scratch. Matching
  // it shows the shared signer replaced its cached key rather than reusing it.
  Signer fresh("us-east-1", "s3");
  std::vector<Header> headers{{"host", "s3.amazonaws.com"}};
  fresh.Sign(request, headers, Credentials{"AKID", "secret-2", "", {}},
             AmzDate("20260101T000000Z"));
  EXPECT_EQ(headers.back().value.substr(headers.back().value.find("Signature=")),
            sign("secret-2", "20260101T000000Z"));
}

TEST(UriEncodeTest, EncodesAllButUnreserved) {
  // Unreserved characters pass, and so does '/' while encode_slash is false. Space, '%', '(', '+',
  // '*', '=', '&', '?' and '#' all become %XX, and each byte of a multi-byte UTF-8 character is
  // escaped on its own.
  EXPECT_EQ(UriEncode("a-z_A.Z~0/9", false), "a-z_A.Z~0/9");
  EXPECT_EQ(UriEncode("a/b", true), "a%2Fb");
  EXPECT_EQ(UriEncode("my notes (50%).html", false), "my%20notes%20%2850%25%29.html");
  EXPECT_EQ(UriEncode("Jan+01 *=&?#", false), "Jan%2B01%20%2A%3D%26%3F%23");
  EXPECT_EQ(UriEncode("\xC3\x9C"
                      "bung",
                      false),
            "%C3%9Cbung");
}

TEST(CanonicalRequestTest, QueryIsDecodedReencodedAndSorted) {
  // What a server sees may be encoded differently from what was signed; both
  // must canonicalise to the same text.
  const std::vector<Header> headers{{"Host", "h"}, {"X-Amz-Meta-A", "  two   words "}};
  std::string signed_headers;
  // The query mixes a literal '/' with a lower-case escape. Both come out upper-case, as %2F and
  // %2B, and the pairs are sorted by name.
  const std::string canonical =
      CanonicalRequest({"GET", "/b", "prefix=a/b&list-type=2&continuation-token=x%2by", "e3"},
                       headers, &signed_headers);
  EXPECT_EQ(canonical,
            "GET\n/b\ncontinuation-token=x%2By&list-type=2&prefix=a%2Fb\n"
            "host:h\nx-amz-meta-a:two words\n\nhost;x-amz-meta-a\ne3");
  EXPECT_EQ(signed_headers, "host;x-amz-meta-a");
}

}  // namespace
}  // namespace aws
