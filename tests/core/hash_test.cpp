#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/hash.h"

namespace kyv {
namespace {

using encoding::Base64Alphabet;
using encoding::Base64Padding;

std::string bytes_0_to(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

constexpr hash::SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

TEST(SipHash, ReferenceVectors24) {
  // Message i is the bytes 00, 01, ..., i-1 under key 00..0f.
  struct Case { int length; std::uint64_t expected; };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {4, 0xcf2794e0277187b7ULL}, {15, 0xa129ca6149be45e5ULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hash::siphash_64(bytes_0_to(c.length), kReferenceKey, hash::kSip24), c.expected) << c.length;
}

TEST(SipHash, ReferenceVectors24Wide) {
  const auto empty = hash::siphash_128(hash::as_bytes(""), kReferenceKey, hash::kSip24);
  EXPECT_EQ(encoding::hex_encode({reinterpret_cast<const char*>(empty.data()), 16}),
            "a3817f04ba25a8e66df67214c7550293");
  const std::string one = bytes_0_to(1);
  const auto single = hash::siphash_128(hash::as_bytes(one), kReferenceKey, hash::kSip24);
  EXPECT_EQ(encoding::hex_encode({reinterpret_cast<const char*>(single.data()), 16}),
            "da87c1d86b99af44347659119b22fc45");
}

TEST(SipHash, TextFingerprintIsSip13OverTextAndFfByte) {
  struct Case { const char* text; const char* expected; };
  const Case cases[] = {
      {"", "30406ea523c53def"}, {"abc", "ef09e0f4895a251d"}, {"qi", "00d91c2b2e94edc8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(hash::text_fingerprint(c.text), c.expected) << c.text;
    EXPECT_EQ(fmt::format("{:016x}", hash::siphash_64(std::string(c.text) + "\xff")), c.expected);
  }
  // Nothing is normalised.
  EXPECT_NE(hash::text_fingerprint("abc"), hash::text_fingerprint("abc "));
  EXPECT_NE(hash::text_fingerprint("abc"), hash::text_fingerprint("ABC"));
  // Messages longer than one block take the compression path.
  EXPECT_NE(hash::text_fingerprint(std::string(64, 'a')), hash::text_fingerprint(std::string(65, 'a')));
}

TEST(Digests, KnownVectors) {
  EXPECT_EQ(fmt::format("{:016x}", hash::fnv1a_64("")), "cbf29ce484222325");
  EXPECT_EQ(fmt::format("{:016x}", hash::fnv1a_64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(fmt::format("{:016x}", hash::fnv1a_64("foobar")), "85944171f73967e8");
  EXPECT_EQ(hash::fnv1a_64("bar", hash::fnv1a_64("foo")), hash::fnv1a_64("foobar"));

  EXPECT_EQ(hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hash::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hash::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  hash::Sha256 sha;
  hash::Md5 md;
  for (const char* part : {"a", "", "bc"}) {
    sha.update(part);
    md.update(part);
  }
  EXPECT_EQ(sha.finish_hex(), hash::sha256_hex("abc"));
  EXPECT_EQ(md.finish_hex(), hash::md5_hex("abc"));
}

TEST(Base64, RoundTripsInBothAlphabets) {
  struct Case { std::string bytes; const char* padded; };
  const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::base64_encode(c.bytes), c.padded);
    EXPECT_EQ(encoding::base64_decode(c.padded).value(), c.bytes) << c.padded;
  }
  EXPECT_EQ(encoding::base64_encode("\xfb\xff", Base64Alphabet::UrlSafe, Base64Padding::Unpadded), "-_8");
  EXPECT_EQ(encoding::base64_decode("-_8", Base64Alphabet::UrlSafe, Base64Padding::Unpadded).value(),
            "\xfb\xff");
  EXPECT_EQ(encoding::base64_decode("-_8=", Base64Alphabet::UrlSafe, Base64Padding::Optional).value(),
            "\xfb\xff");

  std::string all;
  for (int i = 0; i < 256 * 3 + 1; ++i) all.push_back(static_cast<char>(i * 7));
  for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe})
    for (auto padding : {Base64Padding::Padded, Base64Padding::Unpadded})
      for (std::size_t len = 0; len < 40; ++len) {
        const std::string bytes = all.substr(len * 13, len * 3 + len % 3);
        EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(bytes, alphabet, padding), alphabet, padding)
                      .value(),
                  bytes);
      }
}

TEST(Base64, StrictDecoderRefusals) {
  struct Case { std::string text; const char* error; };
  const Case cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},       // impossible length, bad last byte named
      {"Zm9vY", "Invalid input length."},
      {"Zm9v Zm9v", "Invalid input length."},          // length is judged before symbols
      {"Zg===", "Invalid input length."},
      {"Zm9vYmF\n", "Invalid symbol 10, offset 7."},
      {"Zm 9vYmFyZm9", "Invalid symbol 32, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},        // URL-safe symbol in the standard alphabet
      {"Z===", "Invalid symbol 61, offset 1."},        // "=" after a single symbol
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},    // symbols after padding
      {"Zg==Zm9vYmFy", "Invalid symbol 61, offset 2."},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYg=", "Invalid padding"},
      {"Zm9=", "Invalid last symbol 57, offset 2."},   // non-zero trailing bits
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9vYmFyZh==", "Invalid last symbol 104, offset 9."},
  };
  for (const auto& c : cases) {
    auto r = encoding::base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(encoding::base64_decode("Zg==", Base64Alphabet::Standard, Base64Padding::Unpadded).error(),
            "Invalid padding");
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(encoding::hex_encode(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(encoding::hex_decode("007FfF").value(), std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(encoding::hex_decode("abc").error(), "invalid hex length 3");
  EXPECT_EQ(encoding::hex_decode("0g").error(), "invalid hex at offset 1");
}

}  // namespace
}  // namespace kyv
