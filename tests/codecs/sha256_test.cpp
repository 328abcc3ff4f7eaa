// The program's SHA-256 against the published vectors and, for every length
// around the block boundaries, against the platform digest; what it hashed
// is not left in the hasher.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>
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

// An empty span between parts (one of no storage, as an empty vector's is)
// adds nothing: the form-naming hash of the pdf writer gives one after
// buffered bytes.
TEST(Sha256, AnEmptyPartAddsNothing) {
  const std::vector<std::uint8_t> none;
  vorn_codecs::Sha256 parts;
  parts.update(span_of("ab"));
  parts.update(none);
  parts.update(std::span<const std::uint8_t>());
  parts.update(span_of("c"));
  EXPECT_EQ(hex_of(parts.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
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

// Whether the bytes of `where` hold `secret` anywhere.
bool holds(std::span<const unsigned char> where, std::string_view secret) {
  return std::search(where.begin(), where.end(), secret.begin(), secret.end()) != where.end();
}

// A password shorter than a block stays in the block buffer unless it is
// wiped: a finished hasher is left as a fresh one is, and one destroyed
// unfinished leaves zeros; neither keeps the input or the chaining state.
TEST(Sha256, LeavesNothingOfItsInputBehind) {
  constexpr std::string_view kSecret = "correct horse battery";
  using vorn_codecs::Sha256;
  alignas(Sha256) unsigned char fresh_storage[sizeof(Sha256)];
  std::destroy_at(new (fresh_storage) Sha256);
  const std::span<const unsigned char> fresh(fresh_storage, sizeof fresh_storage);
  for (const bool finished : {true, false}) {
    alignas(Sha256) unsigned char storage[sizeof(Sha256)];
    auto* h = new (storage) Sha256;
    h->update(span_of(kSecret));
    const std::span<const unsigned char> bytes(storage, sizeof storage);
    ASSERT_TRUE(holds(bytes, kSecret)) << "the secret is buffered while the hash runs";
    if (finished) {
      EXPECT_EQ(h->finish(), vorn_codecs::sha256::digest(span_of(kSecret)));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), fresh.begin()));
      h->update(span_of("abc"));
      EXPECT_EQ(hex_of(h->finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    std::destroy_at(h);
    EXPECT_FALSE(holds(bytes, kSecret)) << finished;
    if (finished) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), fresh.begin()));
    } else {
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }));
    }
  }
}

}  // namespace
