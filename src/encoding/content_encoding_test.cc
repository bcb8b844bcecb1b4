/*
 * Checks Decode and Encode for HTTP content encodings. Decode takes a Content-Encoding header
 * value, a body and an output limit. It returns either the decoded body with the Coding it found,
 * or a DecodeError with a kind and a message. The cases cover how the header is read (case,
 * spaces, identity and aws-chunked entries), telling zlib from raw deflate under "deflate",
 * concatenated gzip members, corrupt and trailing bytes, the size limit against highly
 * compressible input, and round trips through Encode in the coding that Decode reported.
 */
#include "encoding/content_encoding.h"

#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace encoding {
namespace {

using ::testing::HasSubstr;
using Kind = DecodeError::Kind;
using namespace std::string_literals;

// The plain text that every encoded constant below must decode to.
const std::string kText = "<a href=\"https://learn.example.com/tutorials/x/123\">x</a>\n";

// kText as Python's gzip (mtime 0) and zlib modules and the brotli tool
// encode it.
const std::string kGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x49\x54\xc8\x28\x4a\x4d\xb3\x55\xca\x28\x29"
    "\x29\x28\xb6\xd2\xd7\xcf\x49\x4d\x2c\xca\xd3\x4b\xad\x48\xcc\x2d\xc8\x49\xd5\x4b\xce\xcf"
    "\xd5\x2f\x29\x2d\xc9\x2f\xca\x4c\xcc\x29\xd6\xaf\xd0\x37\x34\x32\x56\xb2\xab\xb0\xd1\x4f"
    "\xb4\xe3\x02\x00\x24\x72\xdc\x63\x3a\x00\x00\x00",
    78);
const std::string kZlib(
    "\x78\x9c\xb3\x49\x54\xc8\x28\x4a\x4d\xb3\x55\xca\x28\x29\x29\x28\xb6\xd2\xd7\xcf\x49\x4d"
    "\x2c\xca\xd3\x4b\xad\x48\xcc\x2d\xc8\x49\xd5\x4b\xce\xcf\xd5\x2f\x29\x2d\xc9\x2f\xca\x4c"
    "\xcc\x29\xd6\xaf\xd0\x37\x34\x32\x56\xb2\xab\xb0\xd1\x4f\xb4\xe3\x02\x00\x58\xfc\x13\x94",
    66);
// kZlib without its 2-byte zlib header and 4-byte trailer (66 - 6 = 60 bytes), leaving the same
// data as a raw deflate stream.
const std::string kRaw = kZlib.substr(2, kZlib.size() - 6);
const std::string kBrotli(
    "\x1f\x39\x00\xf0\x8d\xd3\x1d\xf5\x22\x39\x88\x46\x7a\xc3\xf3\xb3\x38\x3f\xa7\x52\x8a\xa9"
    "\xa5\xc8\x8c\x4f\x0f\xd2\x88\x30\x52\xe9\x13\x66\xe6\x9c\xd2\xe0\x68\x39\xd4\x01\x9f\xb3"
    "\x95\x7d\x10\x3c\xb2\xf6\x00",
    51);

// 2^40 bytes, far above any output in these tests, so only the limit test below ever reaches a
// cap.
constexpr size_t kNoLimit = size_t{1} << 40;

TEST(DecodeTest, DecodesWhatOtherToolsEncodedAndNamesTheForm) {
  struct Case {
    const char* header;
    std::string body;
    Coding coding;
  };
  // "X-GZIP" is accepted as gzip, and names match in any case and with spaces around them.
  // Identity and aws-chunked entries are dropped before the one remaining coding is chosen, and an
  // empty header means identity. "deflate" appears twice because the same header must accept both
  // the zlib and the raw form.
  const Case cases[] = {
      {"gzip", kGzip, Coding::kGzip},
      {"X-GZIP", kGzip, Coding::kGzip},
      {"deflate", kZlib, Coding::kZlib},
      {"deflate", kRaw, Coding::kRawDeflate},
      {"br", kBrotli, Coding::kBrotli},
      {" br ,identity", kBrotli, Coding::kBrotli},  // identity entries add nothing
      {"", kText, Coding::kIdentity},
      {"identity", kText, Coding::kIdentity},
      {"aws-chunked", kText, Coding::kIdentity},  // framing some servers store
      {"aws-chunked,gzip", kGzip, Coding::kGzip},
      {"br, AWS-Chunked", kBrotli, Coding::kBrotli},
  };
  for (const Case& c : cases) {
    // Under "deflate", the body's own bytes decide between zlib and raw, and decoded->coding
    // reports which one was taken.
    auto decoded = Decode(c.header, c.body, kNoLimit);
    ASSERT_TRUE(decoded) << c.header << ": " << decoded.error().message;
    EXPECT_EQ(decoded->body, kText) << c.header;
    EXPECT_EQ(decoded->coding, c.coding) << c.header;
  }
}

TEST(DecodeTest, ConcatenatedGzipMembersAreOneBody) {
  // Two gzip members back to back decode to both texts joined, not only to the first member.
  auto decoded = Decode("gzip", kGzip + kGzip, kNoLimit);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->body, kText + kText);
}

TEST(DecodeTest, WhatCannotBeDecodedSaysWhy) {
  struct Case {
    const char* header;
    std::string body;
    Kind kind;
    const char* message;
  };
  // Two real codings, or an unknown name, give kUnsupported, and the message lowercases the name
  // ("ZSTD" becomes "zstd"). Truncation, bad headers and extra bytes give kCorrupt. For gzip,
  // bytes after a member are read as the start of another member, so three zero bytes give an
  // invalid-stream error rather than the "bytes follow" message that deflate and br give.
  const Case cases[] = {
      {"gzip, br", kBrotli, Kind::kUnsupported, "stacked content encodings \"gzip, br\""},
      {"compress", "x", Kind::kUnsupported, "unsupported content encoding \"compress\""},
      {"ZSTD", "x", Kind::kUnsupported, "unsupported content encoding \"zstd\""},
      {"gzip", kGzip.substr(0, 40), Kind::kCorrupt, "the gzip stream ends early"},
      {"gzip", "", Kind::kCorrupt, "the gzip stream ends early"},
      {"gzip", kText, Kind::kCorrupt, "not a valid gzip stream: incorrect header check"},
      {"gzip", kGzip + "\0\0\0"s, Kind::kCorrupt, "not a valid gzip stream"},
      {"deflate", kZlib + "xyz", Kind::kCorrupt, "3 bytes follow the end of the deflate stream"},
      {"deflate", kText, Kind::kCorrupt, "not a valid deflate stream"},
      {"deflate", kRaw + "xyz", Kind::kCorrupt, "3 bytes follow the end of the deflate stream"},
      {"deflate", kRaw.substr(0, 20), Kind::kCorrupt, "the deflate stream ends early"},
      {"br", kBrotli.substr(0, 20), Kind::kCorrupt, "the br stream ends early"},
      {"br", kBrotli + "xyz", Kind::kCorrupt, "3 bytes follow the end of the br stream"},
      {"br", kGzip, Kind::kCorrupt, "not a valid br stream"},
  };
  for (const Case& c : cases) {
    auto decoded = Decode(c.header, c.body, kNoLimit);
    // The streamed decoded->body is printed only when the assertion fails, which is when decoded
    // holds a value.
    ASSERT_FALSE(decoded) << c.header << " decoded as " << decoded->body;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.header << ": " << decoded.error().message;
    EXPECT_THAT(decoded.error().message, HasSubstr(c.message)) << c.header;
  }
}

TEST(WithoutAwsChunkedTest, DropsOnlyThatEntry) {
  // Only the aws-chunked entry is removed, in any case, and spaces around the entries that remain
  // are trimmed. An entry such as "x-custom;q=1" is passed through untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"aws-chunked", ""},
      {"aws-chunked,gzip", "gzip"},
      {"gzip, AWS-CHUNKED", "gzip"},
      {" aws-chunked , br ", "br"},
      {"gzip", "gzip"},
      {"x-custom;q=1", "x-custom;q=1"},
      {"", ""},
  };
  for (const auto& [header, kept] : cases) EXPECT_EQ(WithoutAwsChunked(header), kept) << header;
}

TEST(DecodeTest, StopsAtTheLimitWhateverTheEncodingPromises) {
  // 16 MiB of zeros fits in a few KiB in each encoding.
  const std::string zeros(16 << 20, '\0');
  for (Coding coding : {Coding::kGzip, Coding::kZlib, Coding::kRawDeflate, Coding::kBrotli}) {
    auto bomb = Encode(coding, zeros);
    ASSERT_TRUE(bomb);
    // 20u << 10 = 20,480 bytes, so each encoding packs the zeros more than 800 to 1.
    ASSERT_LT(bomb->size(), 20u << 10) << CodingName(coding);
    const char* header = coding == Coding::kGzip     ? "gzip"
                         : coding == Coding::kBrotli ? "br"
                                                     : "deflate";

    // The limit is 1 << 20 = 1,048,576 bytes, the number the expected message names, and Decode
    // must report kTooLarge instead of returning the 16 MiB.
    auto refused = Decode(header, *bomb, 1 << 20);
    ASSERT_FALSE(refused) << CodingName(coding);
    EXPECT_EQ(refused.error().kind, Kind::kTooLarge);
    EXPECT_EQ(refused.error().message, "the decoded body passes the limit of 1048576 bytes");

    // A limit equal to the exact decoded size is accepted, so output of exactly `limit` bytes
    // stays within the limit.
    auto exact = Decode(header, *bomb, zeros.size());
    ASSERT_TRUE(exact) << CodingName(coding) << ": " << exact.error().message;
    EXPECT_EQ(exact->body.size(), zeros.size());
  }
  // Identity bodies are held to the limit too: 5 bytes against a limit of 4.
  auto plain = Decode("", "12345", 4);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, Kind::kTooLarge);
}

TEST(EncodeTest, WritesTheFormThatCameAndDecodesBackToTheSameBytes) {
  // Text larger than the decoder's output chunks, with some noise in it.
  std::string text;
  // The fixed seed 7 gives the same noise on every run. The loop stops once the text passes 1 MiB.
  std::mt19937 random(7);
  while (text.size() < (1 << 20)) {
    text += kText;
    text += static_cast<char>(random());
  }
  struct Case {
    const char* header;
    std::string original;  // what the source stored
    std::string magic;     // how the encoded form starts
  };
  const Case cases[] = {
      {"gzip", kGzip, "\x1f\x8b\x08"},
      {"deflate", kZlib, "\x78\x9c"},  // zlib header of the default level
      {"deflate", kRaw, ""},
      {"br", kBrotli, ""},
  };
  for (const Case& c : cases) {
    auto source = Decode(c.header, c.original, kNoLimit);
    ASSERT_TRUE(source);
    // Each coding must round-trip both the large noisy text and an empty body.
    for (const std::string& body : {text, std::string()}) {
      auto encoded = Encode(source->coding, body);
      ASSERT_TRUE(encoded) << encoded.error().message();
      // Raw deflate and brotli start with no fixed bytes, so their magic is empty and starts_with
      // always holds for them.
      EXPECT_TRUE(encoded->starts_with(c.magic)) << CodingName(source->coding);
      auto again = Decode(c.header, *encoded, kNoLimit);
      ASSERT_TRUE(again) << CodingName(source->coding) << ": " << again.error().message;
      EXPECT_EQ(again->coding, source->coding);
      // A plain boolean check keeps a failure from printing both bodies of a megabyte or more.
      EXPECT_TRUE(again->body == body) << CodingName(source->coding);
    }
  }
  // Encoding as identity returns the body unchanged.
  EXPECT_EQ(Encode(Coding::kIdentity, kText).value(), kText);
}

}  // namespace
}  // namespace encoding
