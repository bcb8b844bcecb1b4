/*
 * Checks the digest functions against fixed known answers: HMAC-SHA256 with keys shorter and
 * longer than the 64-byte block, plus SHA-256 and base64 MD5, including empty input.
 */
#include "aws/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(DigestTest, HmacSha256MatchesRfc4231) {
  struct Case {
    std::string key, data, mac_hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // HmacSha256 returns raw bytes, so the result goes through Hex before it is compared with the
  // lower-case text.
  for (const Case& c : cases) EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.mac_hex);
}

TEST(DigestTest, Sha256AndMd5) {
  // Empty input must still give a full-length digest.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Base64("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
}

}  // namespace
}  // namespace aws
