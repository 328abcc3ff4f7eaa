// The security handler's primitives against published vectors, its crypt
// methods and the data it must leave as stored.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "pdf_reader/crypto.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/pdf_encryptor.h"

namespace {

namespace crypto = vorn_pdf_reader::crypto;
using vorn_pdf_reader::CryptMethod;
using vorn_pdf_reader::PdfDict;
using vorn_pdf_reader::PdfObj;
using B = std::vector<std::uint8_t>;

// Takes two digits at a time; a trailing odd digit is dropped, so "abc" gives the single byte
// 0xab.
B unhex(std::string_view h) {
  B out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
B bytes(std::string_view s) { return B(s.begin(), s.end()); }

TEST(PdfCrypto, AesBlocksMatchTheStandardVectors) {
  const B plain = unhex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  // Each key is checked in both directions, so an error shared by encryption and decryption cannot
  // cancel itself out.
  for (const Case& c : cases) {
    const auto keys = crypto::aes_key_expansion(unhex(c.key));
    ASSERT_TRUE(keys);
    crypto::AesBlock p, x;
    std::copy(plain.begin(), plain.end(), p.begin());
    const B want = unhex(c.cipher);
    std::copy(want.begin(), want.end(), x.begin());
    EXPECT_EQ(crypto::aes_encrypt_block(p, *keys), x) << c.key;
    EXPECT_EQ(crypto::aes_decrypt_block(x, *keys), p) << c.key;
  }
  // Only 16- and 32-byte keys expand. 24 bytes is a valid AES-192 length, yet it is refused here
  // like the malformed lengths.
  for (std::size_t n : {0u, 5u, 15u, 24u, 33u}) EXPECT_FALSE(crypto::aes_key_expansion(B(n, 1))) << n;
}

// Round keys made from a password-derived key are wiped when they go.
TEST(PdfCrypto, RoundKeysAreWipedWhenDestroyed) {
  // The key bytes are non-zero, and AES key expansion starts with the key itself, so the words
  // cannot already be zero before the destructor runs.
  const auto keys = crypto::aes_key_expansion(B(32, 0xA5));
  ASSERT_TRUE(keys);
  // The copy is built in a raw buffer that outlives it, so its bytes can still be inspected after
  // the destructor has run.
  alignas(crypto::AesRoundKeys) unsigned char storage[sizeof(crypto::AesRoundKeys)];
  auto* copy = new (storage) crypto::AesRoundKeys(*keys);
  ASSERT_EQ(copy->words, keys->words);
  std::destroy_at(copy);
  // Only the words member is examined; other members or padding in the object may keep their
  // values.
  const auto* words = reinterpret_cast<const unsigned char*>(storage) + offsetof(crypto::AesRoundKeys, words);
  EXPECT_TRUE(std::all_of(words, words + sizeof(keys->words), [](unsigned char b) { return b == 0; }));
}

TEST(PdfCrypto, Rc4MatchesTheKnownVectors) {
  EXPECT_EQ(crypto::rc4(bytes("Key"), bytes("Plaintext")), unhex("bbf316e8d940af0ad3"));
  EXPECT_EQ(crypto::rc4(bytes("Secret"), bytes("Attack at dawn")), unhex("4543cb48deea40ac797757fb1333"));
  // RC4 XORs the data with a key stream, so applying it twice with the same key restores the
  // input.
  EXPECT_EQ(crypto::rc4(bytes("Key"), crypto::rc4(bytes("Key"), bytes("round trip"))), bytes("round trip"));
}

TEST(PdfCrypto, CbcAgainstThePlatformCipher) {
  const B key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const B iv = unhex("000102030405060708090a0b0c0d0e0f");
  // The lengths sit on both sides of a block boundary. Padding always adds at least one byte, so 0
  // bytes become 16 and 16 become 32, and decryption has to remove a whole block of padding.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    B plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = std::uint8_t(i * 7 + 3);
    const B ct = vorn_test::PdfEncryptor::aes_cbc(key, iv, plain, true);
    auto back = crypto::aes_cbc_decrypt(key, iv, ct);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, plain) << n;
  }
  // Empty input is a success with an empty result, whereas 20 bytes, one block and a remainder, is
  // an error.
  EXPECT_TRUE(crypto::aes_cbc_decrypt(key, iv, {})->empty());
  auto unaligned = crypto::aes_cbc_decrypt(key, iv, B(20, 0));
  ASSERT_FALSE(unaligned);
  EXPECT_EQ(unaligned.error().message(), "AES data not block-aligned");
}

TEST(PdfCrypto, MalformedPaddingIsKept) {
  const B key(16, 9), iv(16, 4);
  // A valid padding count lies in 1..16. These three values fall outside it, so all 32 bytes must
  // come back, including the last. The encryptor's final argument is false here so that it adds no
  // padding of its own.
  for (std::uint8_t last : {0, 17, 200}) {
    B plain(32, 5);
    plain.back() = last;
    const B ct = vorn_test::PdfEncryptor::aes_cbc(key, iv, plain, false);
    auto back = crypto::aes_cbc_decrypt(key, iv, ct);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain) << int(last);
  }
  // A last byte of 3 whose two predecessors differ is no padding either.
  B plain(16, 1);
  plain[15] = 3, plain[14] = 3, plain[13] = 2;
  auto back = crypto::aes_cbc_decrypt(key, iv, vorn_test::PdfEncryptor::aes_cbc(key, iv, plain, false));
  EXPECT_EQ(*back, plain);
}

TEST(PdfCrypto, DecryptDataLeavesUndecipherableDataAsStored) {
  const B file_key(16, 0x42);
  const B short_data = bytes("fifteen bytes..");
  // 15 bytes are too few even for the 16-byte initialization vector that precedes the data.
  EXPECT_EQ(crypto::decrypt_data(file_key, short_data, 3, 0, CryptMethod::AesV2), short_data);
  const B twenty(20, 0xAB);  // 16-byte vector and 4 bytes that are not a block
  EXPECT_EQ(crypto::decrypt_data(file_key, twenty, 3, 0, CryptMethod::AesV2), twenty);
  // Exactly one block: the vector alone deciphers to nothing.
  EXPECT_TRUE(crypto::decrypt_data(file_key, B(16, 1), 3, 0, CryptMethod::AesV2).empty());
  EXPECT_EQ(crypto::decrypt_data(file_key, twenty, 3, 0, CryptMethod::None), twenty);
  // AES runs only with 16- or 32-byte keys: a 3-byte file key gives an
  // 8-byte object key, a 24-byte file key is no AES-256 key.
  const B block_data(48, 0x17);
  // The 48 bytes are a vector and two whole blocks, so the length is acceptable and only the key
  // size can make these calls return the data unchanged.
  EXPECT_EQ(crypto::decrypt_data(B(3, 1), block_data, 3, 0, CryptMethod::AesV2), block_data);
  EXPECT_EQ(crypto::decrypt_data(B(24, 1), block_data, 3, 0, CryptMethod::AesV3), block_data);
  EXPECT_EQ(crypto::decrypt_data(B(), block_data, 3, 0, CryptMethod::AesV3), block_data);
}

TEST(PdfCrypto, ObjectKeys) {
  const B key = unhex("0102030405");
  // The object key hashes the file key, then three bytes of object number and two of generation,
  // low byte first: object 12, generation 2 appends 0C 00 00 02 00.
  B in = key;
  for (std::uint8_t b : {0x0C, 0x00, 0x00, 0x02, 0x00}) in.push_back(b);
  B want = vorn_test::PdfEncryptor::md5(in);
  // The digest is cut to the file key's length plus 5, here 5 + 5 = 10 bytes.
  want.resize(10);
  const auto rc4_key = crypto::compute_object_key(key, 12, 2, false);
  ASSERT_TRUE(rc4_key) << rc4_key.error().message();
  EXPECT_EQ(*rc4_key, want);
  const B k16(16, 7);
  const auto aes = crypto::compute_object_key(k16, 1, 0, true), rc4 = crypto::compute_object_key(k16, 1, 0, false);
  ASSERT_TRUE(aes && rc4);
  // With a 16-byte file key, 16 + 5 would be 21, so the length stops at the 16 bytes of an MD5
  // digest. The two calls differ only in the AES flag, which must therefore enter the hash.
  EXPECT_EQ(aes->size(), 16u);
  EXPECT_NE(*aes, *rc4);
}

TEST(PdfCrypto, CryptMethodsByFilterName) {
  PdfDict cf;
  // Passing nullopt leaves /CFM out altogether, which is a different case from an unrecognized
  // name.
  auto filter = [](std::optional<std::string_view> cfm) {
    PdfDict d;
    if (cfm) d.insert("CFM", PdfObj::make_name(*cfm));
    return PdfObj::make_dict(std::move(d));
  };
  cf.insert("A2", filter("AESV2"));
  cf.insert("A3", filter("AESV3"));
  cf.insert("N", filter("None"));
  cf.insert("V2", filter("V2"));
  cf.insert("Odd", filter("Whatever"));
  cf.insert("NoCfm", filter(std::nullopt));
  cf.insert("NotDict", PdfObj::make_int(3));
  struct Case {
    const char* name;
    CryptMethod want;
  };
  // "Identity" is not an entry of cf, so it must be recognized by name alone. An unknown method, a
  // missing /CFM, an entry that is not a dictionary and an absent filter all fall back to RC4.
  const Case cases[] = {{"Identity", CryptMethod::None}, {"A2", CryptMethod::AesV2}, {"A3", CryptMethod::AesV3},
                        {"N", CryptMethod::None},        {"V2", CryptMethod::Rc4},    {"Odd", CryptMethod::Rc4},
                        {"NoCfm", CryptMethod::Rc4},     {"NotDict", CryptMethod::Rc4}, {"Missing", CryptMethod::Rc4}};
  for (const Case& c : cases) EXPECT_EQ(crypto::parse_crypt_method(&cf, bytes(c.name)), c.want) << c.name;
  // With no filter dictionary the same rules hold: a named filter means RC4, and Identity still
  // means no encryption.
  EXPECT_EQ(crypto::parse_crypt_method(nullptr, bytes("StdCF")), CryptMethod::Rc4);
  EXPECT_EQ(crypto::parse_crypt_method(nullptr, bytes("Identity")), CryptMethod::None);
}

TEST(PdfCrypto, HashesAgainstThePlatformDigests) {
  const B pw = bytes("user password"), salt = unhex("0102030405060708");
  const auto s = crypto::sha256(pw, salt);
  // The two arguments must hash as one continuous message, password first and salt second.
  EXPECT_EQ(B(s.begin(), s.end()), vorn_test::PdfEncryptor::digest(EVP_sha256(), vorn_test::PdfEncryptor::cat(pw, salt)));
  // Covers an empty password, an ordinary one and 127 bytes, the longest password revision 6 takes
  // into account. The expected value comes from the test-side encryptor's own computation of the
  // hash, so both implementations have to agree.
  for (const B& p : {B{}, pw, B(127, 'x')}) {
    const auto h = crypto::compute_hash_r6(p, salt);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(B(h->begin(), h->end()), vorn_test::PdfEncryptor::hash_r6(p, salt)) << p.size();
  }
}

}  // namespace
