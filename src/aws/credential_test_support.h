// Test helpers for the credential sources: answers of stand-in services on
// a TestHttpServer, and a look at who signed a request that never prints the
// Authorization header. Header-only; for tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "aws/test_http_server.h"
#include "aws/timestamp.h"

namespace aws {

// "2026-01-15T09:30:00Z"
inline std::string Rfc3339(base::WallTime t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

// What STS answers to `action` (AssumeRole, AssumeRoleWithWebIdentity): the
// secret is "secret-" and the token "token-" followed by the key id.
inline TestHttpServer::Reply StsReply(std::string_view action, std::string_view key_id,
                                      base::WallTime expiration) {
  return TestHttpServer::Response(
      200,
      fmt::format("<{0}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><{0}Result>"
                  "<Credentials><AccessKeyId>{1}</AccessKeyId>"
                  "<SecretAccessKey>secret-{1}</SecretAccessKey>"
                  "<SessionToken>token-{1}</SessionToken><Expiration>{2}</Expiration>"
                  "</Credentials></{0}Result></{0}Response>",
                  action, key_id, Rfc3339(expiration)),
      "Content-Type: text/xml\r\n");
}

// Whether the request carries a SigV4 signature made with this key id.
inline bool SignedWith(const ReceivedRequest& request, std::string_view access_key_id) {
  return request.Header("authorization").find(fmt::format("Credential={}/", access_key_id)) !=
         std::string::npos;
}

}  // namespace aws
