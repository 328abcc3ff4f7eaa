/*
 * Derives the file key and the password entries once, in the constructor, then enciphers object
 * data with them. V 5 goes through setup_aes256(), where a fixed file key is wrapped under
 * password hashes; other versions go through setup_md5_key(), where the key comes from the
 * password, /O, /P and the ID. dict() and id_entry() print what a reader needs to reach the same
 * key, so they must come from the same instance as the data. string() and stream() both pass
 * through encrypt(), which picks the cipher from the version and filter name.
 */
#include "pdf_reader/pdf_encryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vorn_test {

PdfEncryptor::PdfEncryptor(EncryptMode mode, std::string_view user_password, std::string id,
                           std::string_view owner_password)
    : mode_(std::move(mode)), id_(std::move(id)) {
  const B pw(user_password.begin(), user_password.end());
  const B owner(owner_password.begin(), owner_password.end());
  if (mode_.v == 5) {
    setup_aes256(pw, owner);
  } else {
    setup_md5_key(pw, owner);
  }
}

PdfEncryptor::PdfEncryptor(const PdfEncryptor& other) = default;
PdfEncryptor& PdfEncryptor::operator=(const PdfEncryptor& other) = default;
PdfEncryptor::~PdfEncryptor() = default;

std::string PdfEncryptor::dict() const {
  std::string d = "<< /Filter /Standard /V " + std::to_string(mode_.v) + " /R " + std::to_string(mode_.r);
  if (mode_.length_bits) d += " /Length " + std::to_string(mode_.length_bits);
  d += " /O " + hex(o_) + " /U " + hex(u_) + " /P " + std::to_string(p_);
  if (mode_.v == 5) {
    d += " /UE " + hex(ue_) + " /OE " + hex(oe_) + " /Perms " + hex(B(16, 0x66));
    d += " /CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /" + aes256_filter(mode_.stream_filter) + " /StrF /" +
         aes256_filter(mode_.string_filter);
  } else if (mode_.v == 4) {
    // One /StdCF serves streams and strings, so two different ciphers cannot be described: the
    // filters must agree unless one is Identity.
    d += " /CF << /StdCF << /CFM /" + cfm() + " /Length 16 /AuthEvent /DocOpen >> >>";
    d += " /StmF /" + filter_name(mode_.stream_filter) + " /StrF /" + filter_name(mode_.string_filter);
    // Goes together with the four FF bytes that setup_md5_key() hashes from R 4 on; with only one
    // of the two, a reader would derive another key.
    if (!mode_.encrypt_metadata) d += " /EncryptMetadata false";
  }
  return d + " >>";
}

std::string PdfEncryptor::id_entry() const {
  return "/ID [" + hex(B(id_.begin(), id_.end())) + " " + hex(B(id_.begin(), id_.end())) + "]";
}

std::string PdfEncryptor::string(std::uint32_t num, std::string_view plain, std::uint16_t gen) const {
  return hex(encrypt(num, gen, plain, mode_.v >= 4 ? mode_.string_filter : ""));
}

std::string PdfEncryptor::stream(std::uint32_t num, std::string_view plain, std::uint16_t gen) const {
  // Under AES the result starts with the 16-byte IV and ends with padding: 15 plain bytes become
  // 32, so /Length has to count the result.
  const B e = encrypt(num, gen, plain, mode_.v >= 4 ? mode_.stream_filter : "");
  return std::string(e.begin(), e.end());
}

PdfEncryptor::B PdfEncryptor::md5(const B& in) { return digest(EVP_md5(), in); }

PdfEncryptor::B PdfEncryptor::digest(const EVP_MD* md, const B& in) {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(in.data(), in.size(), out, &len, md, nullptr) != 1) throw std::runtime_error("digest");
  return B(out, out + len);
}

PdfEncryptor::B PdfEncryptor::rc4(const B& key, B data) {
  std::array<std::uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  for (int i = 0, j = 0, n = 0; n < int(data.size()); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 255];
  }
  return data;
}

// A key of any size but 32 is used as AES-128 and must hold 16 bytes. Without `pad` the data must
// be a multiple of 16 bytes; with it, 16 bytes grow to 32.
PdfEncryptor::B PdfEncryptor::aes_cbc(const B& key, const B& iv, const B& data, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* c = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  B out(data.size() + 32);
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), int(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(std::size_t(n1 + n2));
  return out;
}

PdfEncryptor::B PdfEncryptor::hash_r6(const B& pw, const B& salt, const B& udata) {
  B k = digest(EVP_sha256(), cat(cat(pw, salt), udata));
  for (int round = 0;;) {
    B k1;
    for (int i = 0; i < 64; ++i) k1 = cat(cat(cat(k1, pw), k), udata);
    const B e = aes_cbc(B(k.begin(), k.begin() + 16), B(k.begin() + 16, k.begin() + 32), k1, false);
    unsigned sum = 0;
    // The 16 bytes stand for one big-endian number taken modulo 3; 256 leaves 1 modulo 3, so their
    // plain sum has the same remainder.
    for (int i = 0; i < 16; ++i) sum += e[i];
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = digest(md, e);
    ++round;
    // At least 64 rounds run. A last byte of 40 fails at round 64, where the limit is 32, and
    // would pass from round 72; a byte is at most 255, so round 287 is the latest end.
    if (round >= 64 && int(e.back()) <= round - 32) break;
  }
  k.resize(32);
  return k;
}

PdfEncryptor::B PdfEncryptor::cat(B a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string PdfEncryptor::hex(const B& b) {
  std::string s = "<";
  char t[3];
  for (auto c : b) std::snprintf(t, sizeof t, "%02X", c), s += t;
  return s + ">";
}

std::string PdfEncryptor::cfm() const {
  for (const auto& f : {mode_.stream_filter, mode_.string_filter})
    if (f != "Identity") return f;
  return "AESV2";
}

std::string PdfEncryptor::filter_name(const std::string& f) { return f == "Identity" ? "Identity" : "StdCF"; }

std::string PdfEncryptor::aes256_filter(const std::string& f) { return f == "Identity" ? "Identity" : "StdCF"; }

PdfEncryptor::B PdfEncryptor::padded(const B& pw) {
  // A 5-byte password takes 27 bytes of kPad, an empty one all 32; password bytes past the 32nd
  // are dropped.
  B in(pw.begin(), pw.begin() + std::min<std::size_t>(pw.size(), 32));
  in.insert(in.end(), kPad.begin(), kPad.begin() + (32 - in.size()));
  return in;
}

void PdfEncryptor::setup_md5_key(const B& pw, const B& owner) {
  // The key is cut from a 16-byte MD5 digest, so length_bits must not exceed 128; 0 means a 40-bit
  // key.
  const std::size_t n = mode_.length_bits ? std::size_t(mode_.length_bits / 8) : 5;
  o_ = B(32);
  for (int i = 0; i < 32; ++i) o_[i] = std::uint8_t(0xA0 + i * 7);
  if (!owner.empty()) {
    // The padded user password enciphered under a key from the owner
    // password alone.
    B d = md5(padded(owner));
    if (mode_.r >= 3)
      for (int i = 0; i < 50; ++i) d = md5(d);
    const B k(d.begin(), d.begin() + n);
    o_ = rc4(k, padded(pw));
    if (mode_.r >= 3)
      for (int pass = 1; pass <= 19; ++pass) {
        B x = k;
        for (auto& c : x) c ^= std::uint8_t(pass);
        o_ = rc4(x, o_);
      }
  }
  // The hash takes the padded password, /O, /P and the ID in this order, so o_ must be final by
  // now, filler or not.
  B in = padded(pw);
  in = cat(in, o_);
  const std::uint32_t p = std::uint32_t(p_);
  // Low byte first: -3904 is 0xFFFFF0C0 and goes in as C0 F0 FF FF.
  for (int i = 0; i < 4; ++i) in.push_back(std::uint8_t(p >> (8 * i)));
  in = cat(in, B(id_.begin(), id_.end()));
  if (mode_.r >= 4 && !mode_.encrypt_metadata) in = cat(in, B(4, 0xFF));
  B d = md5(in);
  if (mode_.r >= 3)
    for (int i = 0; i < 50; ++i) d = md5(B(d.begin(), d.begin() + n));
  key_ = B(d.begin(), d.begin() + n);
  if (mode_.r < 3) {
    u_ = rc4(key_, B(kPad.begin(), kPad.end()));
  } else {
    B x = rc4(key_, md5(cat(B(kPad.begin(), kPad.end()), B(id_.begin(), id_.end()))));
    for (int pass = 1; pass <= 19; ++pass) {
      B k = key_;
      for (auto& c : k) c ^= std::uint8_t(pass);
      x = rc4(k, x);
    }
    u_ = cat(x, B(16, 0x33));
  }
}

void PdfEncryptor::setup_aes256(const B& pw, const B& owner) {
  key_ = B(32);
  for (int i = 0; i < 32; ++i) key_[i] = std::uint8_t(0x11 * (i % 15) + i);
  const B vsalt = {1, 2, 3, 4, 5, 6, 7, 8}, ksalt = {9, 10, 11, 12, 13, 14, 15, 16};
  auto h = [&](const B& p, const B& salt, const B& udata) {
    return mode_.r >= 6 ? hash_r6(p, salt, udata) : digest(EVP_sha256(), cat(cat(p, salt), udata));
  };
  // 32 hash bytes and the two salts, 48 in all. A reader takes the salts from here: the first to
  // check the password, the second to unwrap the key in /UE.
  u_ = cat(cat(h(pw, vsalt, {}), vsalt), ksalt);
  ue_ = aes_cbc(h(pw, ksalt, {}), B(16, 0), key_, false);
  o_ = B(48, 0x44);
  oe_ = B(32, 0x55);
  if (!owner.empty()) {
    const B ovsalt = {21, 22, 23, 24, 25, 26, 27, 28}, oksalt = {29, 30, 31, 32, 33, 34, 35, 36};
    // The owner hashes take in all 48 bytes of u_, so /U must be finished first. The same key_ is
    // wrapped, so either password leads to it.
    o_ = cat(cat(h(owner, ovsalt, u_), ovsalt), oksalt);
    oe_ = aes_cbc(h(owner, oksalt, u_), B(16, 0), key_, false);
  }
}

PdfEncryptor::B PdfEncryptor::encrypt(std::uint32_t num, std::uint16_t gen, std::string_view plain,
                                      const std::string& filter) const {
  const B data(plain.begin(), plain.end());
  if (filter == "Identity") return data;
  if (mode_.v == 5) return cat(iv_for(num), aes_cbc(key_, iv_for(num), data, true));
  const bool aes = filter == "AESV2";
  B in = key_;
  in.push_back(std::uint8_t(num)), in.push_back(std::uint8_t(num >> 8)), in.push_back(std::uint8_t(num >> 16));
  in.push_back(std::uint8_t(gen)), in.push_back(std::uint8_t(gen >> 8));
  if (aes) in = cat(in, B{'s', 'A', 'l', 'T'});
  B k = md5(in);
  // A 5-byte file key gives a 10-byte object key; a 16-byte one would give 21 and is held to the
  // digest's 16.
  k.resize(std::min<std::size_t>(key_.size() + 5, 16));
  if (aes) return cat(iv_for(num), aes_cbc(k, iv_for(num), data, true));
  return rc4(k, data);
}

PdfEncryptor::B PdfEncryptor::iv_for(std::uint32_t num) {
  B iv(16);
  // Depends on the object number alone, so encrypt() gets the same IV from its two calls, the one
  // it prepends and the one it enciphers with. Object 1 starts 31, 48, 65.
  for (int i = 0; i < 16; ++i) iv[i] = std::uint8_t(num * 31 + i * 17);
  return iv;
}

}  // namespace vorn_test
