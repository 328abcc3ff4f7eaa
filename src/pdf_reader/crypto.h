#pragma once
// The standard security handler and the decryption state an encrypted
// document keeps: the file key and the crypt methods of strings and
// streams. Either password opens a file: the user password directly, the
// owner password through the user password it unlocks (revisions 2 to 4)
// or its own validation hash and /OE (revisions 5 and 6). The resolver
// owns the state and calls `decrypt_data` for every string and stream it
// reads.
//
// The password is only an input to the key derivation: nothing here keeps,
// prints or logs it, and the buffers it was copied into, the hasher states
// and the round keys made from it are wiped. A digest the platform library
// refuses (MD5 in FIPS mode) makes opening fail with a message.

#include <array>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/sha256.h"
#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

class PdfDict;

// `Unknown`: the file is encrypted but its encryption dictionary cannot be
// read, so neither the method nor the key is known; such data is never
// taken as plain.
enum class CryptMethod : std::uint8_t { None, Rc4, AesV2, AesV3, Unknown };

class EncryptionState {
 public:
  EncryptionState() = default;
  EncryptionState(const EncryptionState&) = delete;
  EncryptionState& operator=(const EncryptionState&) = delete;
  virtual ~EncryptionState() = default;

  // Opens the handler with the encryption dictionary, the first string of
  // the trailer's /ID (empty when there is none) and the password (empty
  // when none was given). A password that opens nothing gives
  // PasswordRequired when it is empty and IncorrectPassword otherwise.
  [[nodiscard]] static PdfResult<std::unique_ptr<EncryptionState>> try_open_with_password(
      const PdfDict& encrypt, std::span<const std::uint8_t> id, std::span<const std::uint8_t> password);

  // The state of a file whose trailer names an encryption dictionary that
  // cannot be read: every string and stream deciphers to nothing.
  static std::unique_ptr<EncryptionState> undecipherable();

  std::vector<std::uint8_t> file_key;
  CryptMethod stream_method = CryptMethod::None;
  CryptMethod string_method = CryptMethod::None;

  // The plain bytes of object (num, gen) stored with `method`. Never
  // fails: data that cannot be deciphered comes back as stored, except
  // under `Unknown`, which gives no bytes.
  virtual std::vector<std::uint8_t> decrypt_data(std::span<const std::uint8_t> data, std::uint32_t num,
                                                 std::uint16_t gen, CryptMethod method) const;
};

namespace crypto {

// The key length of the RC4 and AES-128 paths, in bytes, is kept within
// these bounds whatever the file states.
inline constexpr std::size_t kMinKeyBytes = 5;
inline constexpr std::size_t kMaxKeyBytes = 16;

// The standard's 32-byte password padding.
extern const std::array<std::uint8_t, 32> kPasswordPadding;

std::vector<std::uint8_t> decrypt_data(std::span<const std::uint8_t> file_key, std::span<const std::uint8_t> data,
                                       std::uint32_t num, std::uint16_t gen, CryptMethod method);
// Fails only when the platform library refuses MD5.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> compute_object_key(std::span<const std::uint8_t> file_key,
                                                                      std::uint32_t num, std::uint16_t gen, bool aes);
// `cf`: the /CF dictionary, when there is one.
CryptMethod parse_crypt_method(const PdfDict* cf, std::span<const std::uint8_t> name);

std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Wiped when destroyed: the keys of the revision-6 loop come from the
// password.
struct AesRoundKeys {
  std::array<std::uint32_t, 60> words{};
  unsigned rounds = 0;
  ~AesRoundKeys();
};
using AesBlock = std::array<std::uint8_t, 16>;

// Only 16- and 32-byte keys (AES-128, AES-256); none for any other length.
std::optional<AesRoundKeys> aes_key_expansion(std::span<const std::uint8_t> key);
AesBlock aes_decrypt_block(const AesBlock& block, const AesRoundKeys& keys);
AesBlock aes_encrypt_block(const AesBlock& block, const AesRoundKeys& keys);
// CBC deciphering with well-formed padding removed. Fails on data that is
// not block-aligned and on a key that is neither 16 nor 32 bytes.
[[nodiscard]] PdfResult<std::vector<std::uint8_t>> aes_cbc_decrypt(std::span<const std::uint8_t> key,
                                                                   std::span<const std::uint8_t> iv,
                                                                   std::span<const std::uint8_t> data);

// SHA-256 of a followed by b.
vorn_codecs::Sha256Digest sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// SHA-256 of the parts one after the other.
vorn_codecs::Sha256Digest sha256_of(std::initializer_list<std::span<const std::uint8_t>> parts);
// The revision-6 hash of a password with an 8-byte salt; `udata` is empty
// for the user password and the 48 bytes of /U for the owner password.
// Fails only when the platform library refuses SHA-384 or SHA-512.
[[nodiscard]] PdfResult<vorn_codecs::Sha256Digest> compute_hash_r6(std::span<const std::uint8_t> password,
                                                                   std::span<const std::uint8_t> salt,
                                                                   std::span<const std::uint8_t> udata = {});

}  // namespace crypto
}  // namespace vorn_pdf_reader
