/*
 * Checks S3Service in two ways: table tests call New and then the pure addressing functions
 * (TargetFor, VirtualStyleRefused, DnsCompatibleBucket) with no network, and server tests point
 * the service at a local TestHttpServer. A server test scripts the server's replies in order, one
 * reply per incoming request, makes one or more calls, then inspects the recorded requests
 * (method, target, headers, body) and what the call returned. The number of recorded requests
 * shows how many attempts the transport made, which is how retries and their absence are checked.
 * Every service comes from Config, so signing always uses the same fixed keys and retries wait
 * only a millisecond.
 */
#include "aws/s3_service.h"

#include <ctime>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/digest.h"
#include "aws/test_http_server.h"
#include "aws/timestamp.h"

namespace aws {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a configuration for one endpoint, addressing style and region; an empty endpoint leaves
// AWS's own endpoints for the region in use. Its only credential source is fixed environment keys
// ("AKID", "SECRET", empty token), so every Authorization header starts with a known access key
// id.
AwsConfig Config(std::string endpoint = "", AddressingStyle style = AddressingStyle::kAuto,
                 std::string region = "us-west-1") {
  AwsConfig config;
  config.region = std::move(region);
  config.endpoint_url = std::move(endpoint);
  config.addressing_style = style;
  // Both backoff bases are cut to 1 ms: the throttling one matters for the 503 SlowDown case,
  // which is sent three times, and the plain one for the 502 and the retried 200 answers.
  config.transport.backoff_base = std::chrono::milliseconds(1);
  config.transport.throttle_backoff_base = std::chrono::milliseconds(1);
  config.credentials = std::make_shared<const CredentialChain>(
      std::vector<CredentialSource>{EnvironmentCredentials("AKID", "SECRET", "")});
  return config;
}

// Each row maps endpoint, style, region, bucket and key to the exact URL TargetFor builds with an
// empty query. Keys are percent-encoded per byte ("a b/ü.txt" becomes "a%20b/%C3%BC.txt", "+"
// becomes %2B, "~" stays) while "/" is kept. An empty key gives "/" after a virtual host but
// nothing after a path-style bucket. cn-north-1 takes the ".com.cn" suffix, and a custom
// endpoint's "/base/" loses its trailing slash before the bucket is joined.
TEST(S3ServiceTest, AddressingTable) {
  using A = AddressingStyle;
  struct Case {
    const char* endpoint;
    A style;
    const char* region;
    const char* bucket;
    const char* key;
    const char* url;
  };
  const Case cases[] = {
      {"", A::kAuto, "us-west-1", "examplebucket", "a b/ü.txt",
       "https://examplebucket.s3.us-west-1.amazonaws.com/a%20b/%C3%BC.txt"},
      {"", A::kAuto, "us-west-1", "examplebucket", "",
       "https://examplebucket.s3.us-west-1.amazonaws.com/"},
      {"", A::kAuto, "us-west-1", "lessons.example.com", "k/x.html",
       "https://s3.us-west-1.amazonaws.com/lessons.example.com/k/x.html"},
      {"", A::kAuto, "us-west-1", "lessons.example.com", "",
       "https://s3.us-west-1.amazonaws.com/lessons.example.com"},
      {"", A::kAuto, "us-west-1", "Upper_Case", "k",
       "https://s3.us-west-1.amazonaws.com/Upper_Case/k"},
      {"", A::kPath, "us-west-1", "examplebucket", "k",
       "https://s3.us-west-1.amazonaws.com/examplebucket/k"},
      // A dotted name would not match the wildcard certificate of an https
      // endpoint: path style. Over http nothing checks a certificate.
      {"", A::kVirtual, "us-west-1", "lessons.example.com", "k",
       "https://s3.us-west-1.amazonaws.com/lessons.example.com/k"},
      {"", A::kVirtual, "us-west-1", "lessons-example", "k",
       "https://lessons-example.s3.us-west-1.amazonaws.com/k"},
      {"https://s3.local", A::kVirtual, "us-east-1", "lessons.example.com", "k",
       "https://s3.local/lessons.example.com/k"},
      {"http://s3.local:9000", A::kVirtual, "us-east-1", "lessons.example.com", "k",
       "http://lessons.example.com.s3.local:9000/k"},
      {"", A::kAuto, "cn-north-1", "examplebucket", "k",
       "https://examplebucket.s3.cn-north-1.amazonaws.com.cn/k"},
      {"http://127.0.0.1:9000", A::kAuto, "us-east-1", "examplebucket", "k~+",
       "http://127.0.0.1:9000/examplebucket/k~%2B"},
      {"https://minio.local/base/", A::kAuto, "us-east-1", "b.c.d", "k",
       "https://minio.local/base/b.c.d/k"},
      {"http://s3.local:9000", A::kVirtual, "us-east-1", "examplebucket", "k",
       "http://examplebucket.s3.local:9000/k"},
  };
  // A fresh service per row, as endpoint, style and region are fixed by New.
  for (const Case& c : cases) {
    auto s3 = S3Service::New(Config(c.endpoint, c.style, c.region));
    ASSERT_TRUE(s3);
    EXPECT_EQ((*s3)->TargetFor(c.bucket, c.key, "").url, c.url) << c.bucket << " " << c.key;
  }
}

// Refusal needs all three: kVirtual asked for, an https endpoint, and a DNS-compatible name with a
// dot that VirtualHosted still sends path style. Over http the dotted name goes into the host, so
// nothing is refused.
TEST(S3ServiceTest, VirtualStyleIsRefusedOnlyForDottedNamesOverHttps) {
  using A = AddressingStyle;
  const auto refused = [](const char* endpoint, A style, const char* bucket) {
    auto s3 = S3Service::New(Config(endpoint, style));
    return s3 && (*s3)->VirtualStyleRefused(bucket);
  };
  EXPECT_TRUE(refused("", A::kVirtual, "lessons.example.com"));
  EXPECT_TRUE(refused("https://s3.local", A::kVirtual, "a.b"));
  EXPECT_FALSE(refused("http://s3.local", A::kVirtual, "a.b"));
  EXPECT_FALSE(refused("", A::kVirtual, "lessons-example"));
  // Never asked for, so nothing to say.
  EXPECT_FALSE(refused("", A::kAuto, "lessons.example.com"));
  EXPECT_FALSE(refused("", A::kPath, "lessons.example.com"));
  // Names that are no host name at all go path style whatever is asked.
  EXPECT_FALSE(refused("", A::kVirtual, "Upper_Case"));
}

// The flags only change the host prefix on AWS's own endpoints (s3-fips, s3.dualstack,
// s3-fips.dualstack), and the China region keeps ".com.cn" with them. With a configured endpoint
// both flags are ignored and even the plain name "bkt" goes path style, as every custom endpoint
// does under kAuto.
TEST(S3ServiceTest, FipsAndDualStackChooseAwsEndpointsUnlessOneIsConfigured) {
  struct Case {
    bool fips;
    bool dualstack;
    const char* endpoint;
    const char* region;
    const char* url;
  };
  const Case cases[] = {
      {true, false, "", "us-east-1", "https://bkt.s3-fips.us-east-1.amazonaws.com/k"},
      {false, true, "", "eu-west-1", "https://bkt.s3.dualstack.eu-west-1.amazonaws.com/k"},
      {true, true, "", "us-gov-west-1",
       "https://bkt.s3-fips.dualstack.us-gov-west-1.amazonaws.com/k"},
      {false, true, "", "cn-north-1", "https://bkt.s3.dualstack.cn-north-1.amazonaws.com.cn/k"},
      {true, true, "http://127.0.0.1:9000", "us-east-1", "http://127.0.0.1:9000/bkt/k"},
  };
  for (const Case& c : cases) {
    AwsConfig config = Config(c.endpoint, AddressingStyle::kAuto, c.region);
    config.use_fips_endpoint = c.fips;
    config.use_dualstack_endpoint = c.dualstack;
    auto s3 = S3Service::New(config);
    ASSERT_TRUE(s3);
    EXPECT_EQ((*s3)->TargetFor("bkt", "k", "").url, c.url);
  }
}

// Accepted names include both length limits, 3 and 63 characters; rejected ones cover 2 and 64
// characters, an upper-case letter, an underscore, a leading or trailing hyphen, "..", a hyphen
// beside a dot, and a dotted-quad IPv4 address.
TEST(S3ServiceTest, DnsCompatibleBuckets) {
  for (const std::string& name : std::vector<std::string>{"abc", "lessons.example.com", "a-b.c",
                                                          "0ab", std::string(63, 'a')}) {
    EXPECT_TRUE(DnsCompatibleBucket(name)) << name;
  }
  for (const std::string& name :
       std::vector<std::string>{"ab", "Abc", "a_b", "-ab", "ab-", "a..b", "a.-b", "a-.b",
                                "192.168.5.4", std::string(64, 'a')}) {
    EXPECT_FALSE(DnsCompatibleBucket(name)) << name;
  }
}

// New fails for an endpoint with no host, one with user info before the host, and one with a space
// in the host.
TEST(S3ServiceTest, InvalidEndpointsAreRejected) {
  for (const char* url : {"http://", "http://user@host", "https://a b"}) {
    EXPECT_FALSE(S3Service::New(Config(url))) << url;
  }
}

// Service dereferences New's result unchecked, relying on the server's URL being a valid endpoint.
// The replies scripted on server_ are shared by every call a test makes, in order.
class S3ServiceServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<const S3Service> Service() { return *S3Service::New(Config(server_.url())); }
  TestHttpServer server_;
};

// One 200 page answers the single request. The bucket has dots and the endpoint is custom, so the
// query follows "/lessons.example.com" directly.
TEST_F(S3ServiceServerTest, ListObjectsV2SendsSignedQueryAndDecodesThePage) {
  server_.Script(TestHttpServer::Response(
      200,
      "<ListBucketResult><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>t2</NextContinuationToken>"
      "<Contents><Key>a/b c</Key><Size>3</Size></Contents></ListBucketResult>"));
  auto page = Service()->ListObjectsV2({.bucket = "lessons.example.com",
                                        .prefix = "a/b c",
                                        .delimiter = "/",
                                        .continuation_token = "1/AbC+==",
                                        .max_keys = 1});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->contents.at(0).key, "a/b c");
  EXPECT_EQ(page->next_continuation_token, "t2");

  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  // Parameters appear sorted by name, with encoding-type=url and list-type=2 added by the service,
  // and every value fully percent-encoded: "/" becomes %2F, "+" %2B, "=" %3D and space %20.
  EXPECT_EQ(
      request.target,
      "/lessons.example.com?continuation-token=1%2FAbC%2B%3D%3D&delimiter=%2F&encoding-type=url"
      "&list-type=2"
      "&max-keys=1&prefix=a%2Fb%20c");
  EXPECT_THAT(request.Header("authorization"), StartsWith("AWS4-HMAC-SHA256 Credential=AKID/"));
  EXPECT_THAT(
      request.Header("authorization"),
      HasSubstr(
          "/us-west-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "));
  // With no body the payload hash is that of the empty string, and only host, x-amz-content-sha256
  // and x-amz-date are signed.
  EXPECT_EQ(request.Header("x-amz-content-sha256"), Sha256Hex(""));
}

// Two replies for the two puts. The first shows that a given content-type header is sent and
// signed along with Content-MD5, and that the key's path is encoded as in TargetFor.
TEST_F(S3ServiceServerTest, PutObjectSendsBodyChecksumsAndContentType) {
  server_.Script(TestHttpServer::Response(200, ""));
  server_.Script(TestHttpServer::Response(200, ""));
  auto s3 = Service();
  ASSERT_TRUE(s3->PutObject("bkt", "dir/ü 1.html", "<p>hi</p>",
                            {{"content-type", "text/html; charset=utf-8"}}));
  ASSERT_TRUE(s3->PutObject("bkt", "empty", "", {}));

  const auto requests = server_.requests();
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/bkt/dir/%C3%BC%201.html");
  EXPECT_EQ(requests[0].body, "<p>hi</p>");
  EXPECT_EQ(requests[0].Header("content-md5"), Md5Base64("<p>hi</p>"));
  EXPECT_EQ(requests[0].Header("x-amz-content-sha256"), Sha256Hex("<p>hi</p>"));
  EXPECT_EQ(requests[0].Header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(
      requests[0].Header("authorization"),
      HasSubstr("SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date,"));
  // The second put gave no headers and an empty body: no content-type is expected, yet a
  // Content-MD5 is still sent, compared with a fixed value.
  EXPECT_EQ(requests[1].Header("content-type"), "");
  EXPECT_EQ(requests[1].Header("content-md5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

// The first reply is a 200 holding an <Error> document; CopyObject needs a CopyObjectResult root,
// so it sends again and the second reply succeeds, leaving two requests.
TEST_F(S3ServiceServerTest, CopyObjectEncodesTheSourceAndRetriesAnErrorInA200) {
  server_.Script(TestHttpServer::Response(200,
                                          "<Error><Code>InternalError</Code><Message>We "
                                          "encountered an internal error.</Message></Error>"));
  server_.Script(
      TestHttpServer::Response(200, "<CopyObjectResult><ETag>x</ETag></CopyObjectResult>"));
  ASSERT_TRUE(Service()->CopyObject("bkt", "src/a b%+~ü.txt", "dst/a b.txt"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/bkt/dst/a%20b.txt");
  // The copy source is "bucket/key" with the key percent-encoded: space to %20, "%" to %25, "+" to
  // %2B, "ü" to its UTF-8 bytes, "~" kept and "/" kept.
  EXPECT_EQ(requests[1].Header("x-amz-copy-source"), "bkt/src/a%20b%25%2B~%C3%BC.txt");
  // No metadata directive is sent when none is given, so S3 keeps the source's metadata; the copy
  // request carries no body.
  EXPECT_EQ(requests[1].Header("x-amz-metadata-directive"), "");
  EXPECT_EQ(requests[1].body, "");
}

// A 200 whose result document is missing or cut short may not have done
// anything: it is sent again, and never taken for a success.
TEST_F(S3ServiceServerTest, CopiesAndCompletionsNeedTheirResultDocument) {
  struct Case {
    const char* name;
    const char* good;  // the answer with the document
    std::function<base::Status(const S3Service&)> call;
  };
  const Case cases[] = {
      {"CopyObject", "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>",
       [](const S3Service& s3) { return s3.CopyObject("bkt", "a", "b"); }},
      {"UploadPartCopy", "<CopyPartResult><ETag>\"e\"</ETag></CopyPartResult>",
       [](const S3Service& s3) -> base::Status {
         auto etag = s3.UploadPartCopy("bkt", "a", "b", "up", 1, 0, 9);
         if (!etag) return base::Fail(std::move(etag.error()));
         return {};
       }},
      {"CompleteMultipartUpload",
       "<CompleteMultipartUploadResult><ETag>\"e-1\"</ETag></CompleteMultipartUploadResult>",
       [](const S3Service& s3) { return s3.CompleteMultipartUpload("bkt", "b", "up", {"\"e\""}); }},
  };
  // Each operation gets its own server so request counts start at zero. First pass: an empty 200
  // and a 200 cut off after "<Copy" (a prefix of the wanted root, still not accepted) are both
  // retried, and the third reply succeeds after 3 requests. Second pass: three empty 200s exhaust
  // the attempts, so the call fails naming the operation, "200 answer without its " and "after 3
  // attempts", with 6 requests in all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    auto s3 = *S3Service::New(Config(server.url()));
    server.Script(TestHttpServer::Response(200, ""));
    server.Script(TestHttpServer::Response(200, "<?xml version=\"1.0\"?>\n<Copy"));
    server.Script(TestHttpServer::Response(200, c.good));
    EXPECT_TRUE(c.call(*s3));
    EXPECT_EQ(server.requests().size(), 3u);

    for (int i = 0; i < 3; ++i) server.Script(TestHttpServer::Response(200, ""));
    auto status = c.call(*s3);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(),
                HasSubstr(fmt::format("{}: 200 answer without its ", c.name)));
    EXPECT_THAT(status.error().message(), HasSubstr("after 3 attempts"));
    EXPECT_EQ(server.requests().size(), 6u);
  }
}

// Formats a wall time in UTC via gmtime_r, so the local time zone plays no part; 64 bytes hold
// both formats used below.
std::string FormatUtc(base::WallTime t, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// A 403 that blames the clock makes the signing clock take the server's
// time; the request is sent again, and every later one is signed with it.
TEST_F(S3ServiceServerTest, SkewedClockIsCorrectedFromTheServersTime) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // RequestTimeTooSkewed is corrected whether the server's time arrives in a Date header or only
  // in ServerTime. The two signature codes are corrected only when Date differs by more than 5
  // minutes (20 minutes does, 1 minute does not), and AccessDenied never is.
  struct Case {
    const char* code;
    std::chrono::seconds server_ahead;
    bool date_header;  // else the time is only in the document's ServerTime
    bool corrected;
  };
  const Case cases[] = {
      {"RequestTimeTooSkewed", hours(1), true, true},
      {"RequestTimeTooSkewed", -hours(2), false, true},
      {"SignatureDoesNotMatch", minutes(20), true, true},
      {"InvalidSignatureException", -minutes(20), true, true},
      {"SignatureDoesNotMatch", minutes(1), true, false},  // the clock is not to blame
      {"AccessDenied", hours(1), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TestHttpServer server;
    auto s3 = *S3Service::New(Config(server.url()));
    // The time the scripted server claims, shifted from the local clock by server_ahead, either
    // way.
    const base::WallTime server_now = std::chrono::system_clock::now() + c.server_ahead;
    const std::string body =
        fmt::format("<Error><Code>{}</Code><Message>m</Message><ServerTime>{}</ServerTime></Error>",
                    c.code, FormatUtc(server_now, "%Y-%m-%dT%H:%M:%SZ"));
    // Three replies: the 403, a 200 for the retry, and a 200 for the second PutObject; uncorrected
    // cases use only the first.
    server.Script(TestHttpServer::Response(
        403, body,
        c.date_header ? "Date: " + FormatUtc(server_now, "%a, %d %b %Y %H:%M:%S GMT") + "\r\n"
                      : ""));
    server.Script(TestHttpServer::Response(200, ""));
    server.Script(TestHttpServer::Response(200, ""));

    const bool first = static_cast<bool>(s3->PutObject("bkt", "k", "x", {}));
    EXPECT_EQ(first, c.corrected);
    // Without a correction the 403 is final and is not sent again.
    if (!c.corrected) {
      EXPECT_EQ(server.requests().size(), 1u);
      continue;
    }
    ASSERT_TRUE(s3->PutObject("bkt", "k2", "y", {}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The retry and the next request carry the server's time.
    for (size_t i : {1u, 2u}) {
      // Compares the first 12 characters of the SigV4 date (date, hour and the tens digit of the
      // minute), so the seconds the test takes don't matter while a shift of 20 minutes or more
      // would show; request 2 proves the offset outlives the retry.
      EXPECT_EQ(requests[i].Header("x-amz-date").substr(0, 12),
                FormatAmzDate(server_now).substr(0, 12))
          << i;
    }
  }
}

// Each case scripts its reply `repeat` times: once for answers sent only once, three times for
// retried ones (503 SlowDown, 502). The message follows "<Operation>: <status> <Code>: <Message>
// (request id <id>)"; with no error code the status number is followed by "Status", and "after N
// attempts" joins the request id's parentheses or stands alone.
TEST_F(S3ServiceServerTest, ErrorsNameOperationStatusCodeMessageAndRequestId) {
  struct Case {
    TestHttpServer::Reply reply;
    int repeat;
    std::string message;
    base::ServiceDetails details;
  };
  const Case cases[] = {
      {TestHttpServer::Response(403,
                                "<Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
                                "<RequestId>4442587FB7D0A2F9</RequestId></Error>",
                                "x-amz-request-id: 4442587FB7D0A2F9\r\n"),
       1,
       "GetObject: 403 AccessDenied: Access Denied (request id 4442587FB7D0A2F9)",
       {403, "AccessDenied", "4442587FB7D0A2F9"}},
      {TestHttpServer::Response(404,
                                "<Error><Code>NoSuchKey</Code><Message>The specified key does "
                                "not exist.</Message><RequestId>R2</RequestId></Error>"),
       1,
       "GetObject: 404 NoSuchKey: The specified key does not exist. (request id R2)",
       {404, "NoSuchKey", "R2"}},
      {TestHttpServer::Response(503,
                                "<Error><Code>SlowDown</Code><Message>Please reduce your request "
                                "rate.</Message></Error>",
                                "x-amz-request-id: R3\r\n"),
       3,
       "GetObject: 503 SlowDown: Please reduce your request rate. (request id R3, after 3 "
       "attempts)",
       {503, "SlowDown", "R3"}},
      {TestHttpServer::Response(502, "<html>bad gateway</html>"),
       3,
       "GetObject: 502 Status (after 3 attempts)",
       {502, "", ""}},
      {TestHttpServer::Response(301,
                                "<Error><Code>PermanentRedirect</Code><Message>The bucket you are "
                                "attempting to access must be addressed using the specified "
                                "endpoint.</Message><Endpoint>b.s3.eu-west-1.amazonaws.com"
                                "</Endpoint></Error>",
                                "x-amz-bucket-region: eu-west-1\r\n"),
       1,
       "GetObject: 301 PermanentRedirect: The bucket you are attempting to access must be "
       "addressed using the specified endpoint.; the bucket is in region \"eu-west-1\": run "
       "again with --region eu-west-1",
       {301, "PermanentRedirect", ""}},
      {TestHttpServer::Response(400,
                                "<Error><Code>AuthorizationHeaderMalformed</Code><Message>The "
                                "authorization header is malformed; the region 'us-west-1' is "
                                "wrong; expecting 'ap-south-1'</Message><Region>ap-south-1</Region>"
                                "<RequestId>R4</RequestId></Error>"),
       1,
       "GetObject: 400 AuthorizationHeaderMalformed: The authorization header is malformed; the "
       "region 'us-west-1' is wrong; expecting 'ap-south-1' (request id R4); the bucket is in "
       "region \"ap-south-1\": run again with --region ap-south-1",
       {400, "AuthorizationHeaderMalformed", "R4"}},
      // What the server says reaches the text with its control characters
      // escaped; the details keep it as it came.
      {TestHttpServer::Response(403,
                                "<Error><Code>Access\x1b[2JDenied</Code><Message>Access\x07 "
                                "Denied\n\x1b]0;owned\x07\xc2\x9b</Message></Error>",
                                "x-amz-request-id: R\x1b[5m\r\n"),
       1,
       R"(GetObject: 403 Access\x1b[2JDenied: Access\a Denied\n\x1b]0;owned\a\u009b )"
       R"((request id R\x1b[5m))",
       {403, "Access\x1b[2JDenied", "R\x1b[5m"}},
      {TestHttpServer::Response(301, "", "x-amz-bucket-region: eu\x1b[8mwest-1\r\n"),
       1,
       R"(GetObject: 301 Status; the bucket is in region "eu\x1b[8mwest-1": run again with )"
       R"(--region eu\x1b[8mwest-1)",
       {301, "", ""}},
  };
  // A fresh server and service per case, so the request count checks exactly that case's attempts.
  for (const Case& c : cases) {
    TestHttpServer server;
    for (int i = 0; i < c.repeat; ++i) server.Script(c.reply);
    auto s3 = S3Service::New(Config(server.url()));
    auto result = (*s3)->GetObject("bkt", "k");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // The details must exist for every case, including the 502 whose body is no error document;
    // code and request id are then empty.
    const base::ServiceDetails* details = result.error().service();
    ASSERT_NE(details, nullptr) << c.message;
    EXPECT_EQ(details->http_status, c.details.http_status);
    EXPECT_EQ(details->code, c.details.code);
    EXPECT_EQ(details->request_id, c.details.request_id);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(c.repeat));
  }
}

// GetObject takes any 2xx as success, so a body that is an <Error> document comes back as the
// object's content rather than being retried; two requests for two calls.
TEST_F(S3ServiceServerTest, GetObjectReturnsBodyAndHeadersAndNeverReadsAnErrorInA200) {
  const std::string error_document =
      "<Error><Code>InternalError</Code><Message>boom</Message></Error>";
  server_.Script(TestHttpServer::Response(200, "%PDF", "Content-Type: application/pdf\r\n"));
  server_.Script(TestHttpServer::Response(200, error_document));
  auto s3 = Service();
  auto pdf = s3->GetObject("bkt", "a.pdf");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->body, "%PDF");
  ASSERT_FALSE(pdf->headers.empty());
  // Header names come back lower-cased; the test expects content-length first and the scripted
  // content-type after it.
  EXPECT_EQ(pdf->headers[0].name, "content-length");
  EXPECT_EQ(pdf->headers[1].name, "content-type");
  EXPECT_EQ(pdf->headers[1].value, "application/pdf");
  auto err = s3->GetObject("bkt", "err.xml");
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(err->body, error_document);
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Three tagging replies for three calls: two tags in document order, an empty TagSet, and a
// document with the wrong root.
TEST_F(S3ServiceServerTest, TagsAndMultipartAnswersAreDecoded) {
  server_.Script(
      TestHttpServer::Response(200,
                               "<Tagging><TagSet><Tag><Key>a b</Key><Value>1</Value></Tag>"
                               "<Tag><Key>c</Key><Value></Value></Tag></TagSet></Tagging>"));
  server_.Script(TestHttpServer::Response(200, "<Tagging><TagSet/></Tagging>"));
  server_.Script(TestHttpServer::Response(200, "<ListBucketResult/>"));
  auto s3 = Service();
  auto tags = s3->GetObjectTagging("bkt", "k");
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].key, "a b");
  EXPECT_EQ((*tags)[0].value, "1");
  EXPECT_EQ((*tags)[1].value, "");
  // The query is "tagging=" with the empty value's "=" kept.
  EXPECT_EQ(server_.requests()[0].target, "/bkt/k?tagging=");
  EXPECT_TRUE(s3->GetObjectTagging("bkt", "k")->empty());
  // A 200 whose document has the wrong root fails with a decoding error rather than being retried:
  // it uses one reply only.
  EXPECT_EQ(s3->GetObjectTagging("bkt", "k").error().message(),
            "GetObjectTagging: the tag set has no Tagging element");

  // An UploadPartCopy answered with an error in a 200 is retried.
  server_.Script(TestHttpServer::Response(200, "<Error><Code>SlowDown</Code></Error>"));
  server_.Script(
      TestHttpServer::Response(200, "<CopyPartResult><ETag>\"p\"</ETag></CopyPartResult>"));
  server_.Script(TestHttpServer::Response(200, "<CopyPartResult/>"));
  auto etag = s3->UploadPartCopy("bkt", "s", "d", "u", 1, 0, 9);
  ASSERT_TRUE(etag) << etag.error().message();
  EXPECT_EQ(*etag, "\"p\"");
  // A CopyPartResult root without an ETag is accepted as the result document but then fails to
  // decode.
  EXPECT_EQ(s3->UploadPartCopy("bkt", "s", "d", "u", 1, 0, 9).error().message(),
            "UploadPartCopy: the answer names no ETag");
}

// An environment source with empty keys yields no credentials. The call fails with the operation's
// name before the chain's message, and the server records no request, as signing comes before
// sending.
TEST_F(S3ServiceServerTest, MissingCredentialsFailBeforeAnyRequest) {
  AwsConfig config = Config(server_.url());
  config.credentials = std::make_shared<const CredentialChain>(
      std::vector<CredentialSource>{EnvironmentCredentials("", "", "")});
  auto result = (*S3Service::New(config))->GetObject("bkt", "k");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              StartsWith("GetObject: no AWS credentials found; looked at: "));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace aws
