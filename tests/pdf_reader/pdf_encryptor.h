#pragma once
// The encrypting side of the standard security handler, for tests: it makes
// the /Encrypt dictionary of a user password (and of an owner password,
// when one is given) and enciphers strings and streams as a writer would.
// Its digests and block cipher are the platform library's, so the reader's
// own RC4, AES and SHA-256 are checked against independent code. Without
// an owner password the owner entries are arbitrary bytes. Built once in
// the reader tests' support library.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_test {

struct EncryptMode {
  int v = 1;
  int r = 2;
  int length_bits = 40;  // 0: no /Length entry
  // V 4: the crypt filter of streams and of strings: "AESV2", "V2" or
  // "Identity". V 5: "AESV3" or "Identity".
  std::string stream_filter = "AESV2";
  std::string string_filter = "AESV2";
  bool encrypt_metadata = true;
};

class PdfEncryptor {
 public:
  using B = std::vector<std::uint8_t>;

  PdfEncryptor(EncryptMode mode, std::string_view user_password, std::string id,
               std::string_view owner_password = {});
  PdfEncryptor(const PdfEncryptor& other);
  PdfEncryptor& operator=(const PdfEncryptor& other);
  ~PdfEncryptor();

  const B& file_key() const { return key_; }

  // The /Encrypt dictionary, with strings as hex.
  std::string dict() const;
  std::string id_entry() const;

  // A string of object (num, gen) as the file stores it, in hex.
  std::string string(std::uint32_t num, std::string_view plain, std::uint16_t gen = 0) const;
  // Stream data of object (num, gen) as the file stores it.
  std::string stream(std::uint32_t num, std::string_view plain, std::uint16_t gen = 0) const;

  static B md5(const B& in);
  static B digest(const EVP_MD* md, const B& in);
  static B rc4(const B& key, B data);
  // CBC enciphering; `pad` adds the usual padding of 1 to 16 bytes.
  static B aes_cbc(const B& key, const B& iv, const B& data, bool pad);
  // `udata`: empty for the user password, /U for the owner password.
  static B hash_r6(const B& pw, const B& salt, const B& udata = {});
  static B cat(B a, const B& b);
  static std::string hex(const B& b);

  static constexpr std::array<std::uint8_t, 32> kPad = {
      0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
      0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

 private:
  std::string cfm() const;
  static std::string filter_name(const std::string& f);
  static std::string aes256_filter(const std::string& f);
  static B padded(const B& pw);
  void setup_md5_key(const B& pw, const B& owner);
  void setup_aes256(const B& pw, const B& owner);
  B encrypt(std::uint32_t num, std::uint16_t gen, std::string_view plain, const std::string& filter) const;
  static B iv_for(std::uint32_t num);

  EncryptMode mode_;
  std::string id_;
  std::int32_t p_ = -3904;
  B key_, o_, u_, ue_, oe_;
};

}  // namespace vorn_test
