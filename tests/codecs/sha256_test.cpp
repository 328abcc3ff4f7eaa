// The program's SHA-256 against the published vectors and, for every length
// around the block boundaries, against the platform digest.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "codecs/sha256.h"

namespace {

std::string hex_of(const vorn_codecs::Sha256Digest& d) {
  std::string s;
  char t[3];
  for (auto b : d) std::snprintf(t, sizeof t, "%02x", b), s += t;
  return s;
}

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(hex_of(vorn_codecs::sha256::digest({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of(vorn_codecs::sha256::digest(span_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(vorn_codecs::sha256::digest(span_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, EveryLengthAndSplitAgreesWithThePlatform) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 + 7);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    vorn_codecs::Sha256Digest want;
    unsigned len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, want.data(), &len, EVP_sha256(), nullptr), 1);
    const std::span<const std::uint8_t> in(data.data(), n);
    EXPECT_EQ(vorn_codecs::sha256::digest(in), want) << n;
    EXPECT_EQ(vorn_codecs::sha256::digest_portable(in), want) << n;
    vorn_codecs::Sha256 parts;
    parts.update(in.first(n / 3));
    parts.update(in.subspan(n / 3, n / 3));
    parts.update(in.subspan(2 * (n / 3)));
    EXPECT_EQ(parts.finish(), want) << n;
  }
}

// Whichever rounds the processor takes, many blocks in one call give the
// platform's digest.
TEST(Sha256, ManyBlocksAgreeWithThePlatform) {
  std::vector<std::uint8_t> data(1 << 20);
  std::uint32_t x = 12345;
  for (auto& b : data) b = std::uint8_t((x = x * 1103515245u + 12345u) >> 24);
  vorn_codecs::Sha256Digest want;
  unsigned len = 0;
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), want.data(), &len, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(vorn_codecs::sha256::digest(data), want);
  EXPECT_EQ(vorn_codecs::sha256::digest_portable(data), want);
}

}  // namespace
