#pragma once
// The decryption state of an encrypted document, as the resolver sees it:
// the crypt methods of strings and streams, and the call that deciphers
// one object's bytes. The standard security handler makes the state when a
// password opens the file; the resolver owns it and calls `decrypt_data`
// for every string and stream it reads.

#include <cstdint>
#include <span>
#include <vector>

namespace vorn_pdf_reader {

enum class CryptMethod : std::uint8_t { None, Rc4, AesV2, AesV3 };

class EncryptionState {
 public:
  EncryptionState() = default;
  EncryptionState(const EncryptionState&) = delete;
  EncryptionState& operator=(const EncryptionState&) = delete;
  virtual ~EncryptionState() = default;

  std::vector<std::uint8_t> file_key;
  CryptMethod stream_method = CryptMethod::None;
  CryptMethod string_method = CryptMethod::None;

  // The plain bytes of object (num, gen) stored with `method`. Never
  // fails: data that cannot be deciphered comes back as stored.
  virtual std::vector<std::uint8_t> decrypt_data(std::span<const std::uint8_t> data, std::uint32_t num,
                                                 std::uint16_t gen, CryptMethod method) const = 0;
};

}  // namespace vorn_pdf_reader
