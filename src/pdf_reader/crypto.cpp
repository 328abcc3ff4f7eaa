/*
 * Opens an encrypted PDF from its encryption dictionary and deciphers its data. The password is
 * tried first as the user's, then as the owner's, on an AES-256 path when /V is 5 and on an
 * MD5-based path otherwise. Either path ends in an EncryptionState that holds the file key and one
 * method each for streams and strings. Later calls to decrypt_data use that key, mixed with the
 * object's number for RC4 and AESV2. RC4 and AES are computed here, SHA-256 comes from
 * vorn_codecs, and the other digests come from OpenSSL, loaded at run time.
 */
#include "pdf_reader/crypto.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

namespace {

using CryptBytes = std::vector<std::uint8_t>;
using CryptSpan = std::span<const std::uint8_t>;
using crypto::AesBlock;
using crypto::AesRoundKeys;

// Wipes that the compiler may not drop as dead stores. An empty buffer
// (an empty /O or /U string, and what is made from one) may have no
// storage, and the library's routine takes no null pointer.
void wipe(void* p, std::size_t n) {
  if (n != 0) explicit_bzero(p, n);
}

// Copies of the password (and of what is derived in the revision-6 loop
// from it) are cleared before they are freed.
struct WipedBytes {
  // The destructor reaches only the buffer held at the end. Code that replaces the contents has to
  // wipe the old bytes first, as the hash loops do.
  CryptBytes bytes;
  // Declaring a destructor also suppresses the implicit move, so moving one of these copies it,
  // and the source still clears its own bytes.
  ~WipedBytes() {
    if (!bytes.empty()) wipe(bytes.data(), bytes.size());
  }
};

// ---- digests of the platform library ----

namespace platform_digests {

#if !defined(OPENSSL_VERSION_MAJOR) || OPENSSL_VERSION_MAJOR < 3
#error "the digests are taken from the crypto library of OpenSSL 3 or later"
#endif
// Two macros are needed because # does not expand its argument. The outer one expands the version
// first, so a major version of 3 gives "libcrypto.so.3".
#define VORN_CRYPTO_TEXT(x) #x
#define VORN_CRYPTO_SONAME(major) "libcrypto.so." VORN_CRYPTO_TEXT(major)
// The library's major version names its binary interface.
constexpr const char* kLibraryName = VORN_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR);
#undef VORN_CRYPTO_SONAME
#undef VORN_CRYPTO_TEXT

// The library is loaded on the first digest a file needs, not linked:
// few runs open a file encrypted with MD5 or the revision-6 hash, and
// linking it would cost every start its relocations (most of the CPU of
// `--version`). It stays loaded for the process's life.
struct Library {
  // The pointer types come from the OpenSSL headers, so calls are checked against the real
  // declarations. decltype does not evaluate its operand and creates no link dependency.
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha384) sha384 = nullptr;
  decltype(&::EVP_sha512) sha512 = nullptr;
  decltype(&::ERR_clear_error) clear_error = nullptr;
  std::string failure;  // why the library cannot be used; empty when it can
};

// F is deduced from the field that receives the symbol, so the cast always matches the pointer's
// declared type.
template <class F>
bool resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

Library load() {
  Library lib;
  // RTLD_NOW makes unresolved symbols fail here instead of at some later call, and RTLD_LOCAL
  // keeps the library's symbols out of the lookups of objects loaded afterwards.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // The text continues the sentence "but the crypto library ..." that EvpDigest::finish builds,
    // hence no subject and no capital.
    lib.failure = std::string("cannot be loaded") + (why ? std::string(": ") + why : std::string());
    return lib;
  }
  // The chain stops at the first missing symbol and leaves the later pointers null, so `failure`
  // must be checked before any of them is called.
  const bool all = resolve(handle, "EVP_MD_CTX_new", lib.md_ctx_new) &&
                   resolve(handle, "EVP_MD_CTX_free", lib.md_ctx_free) &&
                   resolve(handle, "EVP_DigestInit_ex", lib.digest_init) &&
                   resolve(handle, "EVP_DigestUpdate", lib.digest_update) &&
                   resolve(handle, "EVP_DigestFinal_ex", lib.digest_final) && resolve(handle, "EVP_md5", lib.md5) &&
                   resolve(handle, "EVP_sha384", lib.sha384) && resolve(handle, "EVP_sha512", lib.sha512) &&
                   resolve(handle, "ERR_clear_error", lib.clear_error);
  if (!all) lib.failure = std::string("(") + kLibraryName + ") lacks the digest functions";
  return lib;
}

const Library& library() {
  // A local static is initialised once, even with several threads calling. A failed load is kept
  // too and is not tried again.
  static const Library lib = load();
  return lib;
}

}  // namespace platform_digests

// The order of the enumerators is also the index into kNames in EvpDigest::finish, so the two must
// change together.
enum class DigestKind : std::uint8_t { Md5, Sha384, Sha512 };

// The library may refuse a digest: a configuration in FIPS mode refuses
// MD5, which revisions 2 to 4 are built on. The refusal, or a library that
// cannot be loaded, is kept and reported by `finish`, so that a file
// needing that digest fails to open with a message rather than ending the
// program.
class EvpDigest {
 public:
  explicit EvpDigest(DigestKind kind) : kind_(kind), lib_(platform_digests::library()) {
    // The function pointers may be null here. ok_ stays false, which keeps update and finish from
    // calling through them.
    if (!lib_.failure.empty()) return;
    const EVP_MD* md = kind == DigestKind::Md5 ? lib_.md5() : kind == DigestKind::Sha384 ? lib_.sha384() : lib_.sha512();
    ctx_ = lib_.md_ctx_new();
    ok_ = md && ctx_ && lib_.digest_init(ctx_, md, nullptr) == 1;
  }
  // The object owns its context, and a copy would free it a second time.
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;
  ~EvpDigest() {
    if (ctx_) lib_.md_ctx_free(ctx_);
  }
  // After a failure this does nothing, so calls can be chained unchecked and the error surfaces in
  // finish. Empty spans are skipped because their pointer may be null.
  EvpDigest& update(CryptSpan s) {
    if (ok_ && !s.empty()) ok_ = lib_.digest_update(ctx_, s.data(), s.size()) == 1;
    return *this;
  }
  // Ends the computation, so it is called once, after the last update. The result has the digest's
  // own length: 16 bytes for MD5, 48 for SHA-384, 64 for SHA-512.
  [[nodiscard]] PdfResult<CryptBytes> finish() {
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (ok_) ok_ = lib_.digest_final(ctx_, out, &len) == 1;
    if (!ok_) {
      static constexpr const char* kNames[] = {"MD5", "SHA384", "SHA512"};
      const std::string digest = std::string(kNames[static_cast<int>(kind_)]) + " digest";
      if (!lib_.failure.empty())
        return pdf_fail(PdfError::other("decryption needs the " + digest + ", but the crypto library " + lib_.failure));
      // The library's reasons stay out of its thread-wide error queue,
      // where another user of the library would find them.
      lib_.clear_error();
      return pdf_fail(PdfError::other("decryption needs the " + digest + ", which the crypto library refuses"));
    }
    CryptBytes digest(out, out + len);
    wipe(out, sizeof out);
    return digest;
  }

 private:
  DigestKind kind_;
  const platform_digests::Library& lib_;
  EVP_MD_CTX* ctx_ = nullptr;
  // True only while every library call so far has succeeded.
  bool ok_ = false;
};

PdfResult<CryptBytes> crypt_md5(CryptSpan s) { return EvpDigest(DigestKind::Md5).update(s).finish(); }

// ---- AES tables, derived from the field arithmetic the cipher defines ----

constexpr std::uint8_t aes_xtime(std::uint8_t x) { return std::uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in the cipher's field: a is doubled at each step and added, by xor,
// where b has a bit set. For a = 0x80 and b = 3 the terms are 0x80 and its double 0x1B, giving
// 0x9B.
constexpr std::uint8_t aes_gmul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    a = aes_xtime(a);
    b >>= 1;
  }
  return p;
}

// The two tables undo each other: inv[sbox[x]] == x for each byte x.
struct AesTables {
  std::array<std::uint8_t, 256> sbox{};
  std::array<std::uint8_t, 256> inv{};
};

constexpr AesTables make_aes_tables() {
  AesTables t;
  for (int x = 0; x < 256; ++x) {
    // Zero has no multiplicative inverse and stands for itself, so sbox[0] ends up as the bare
    // constant 0x63.
    std::uint8_t invx = 0;
    if (x != 0)
      for (int y = 1; y < 256; ++y)
        if (aes_gmul(std::uint8_t(x), std::uint8_t(y)) == 1) {
          invx = std::uint8_t(y);
          break;
        }
    // The affine step xors the inverse with its four left rotations and then with 0x63. For x = 1
    // the inverse is 1, the rotations are 2, 4, 8 and 16, the xor of all five is 0x1F, and the
    // entry becomes 0x7C.
    std::uint8_t s = invx;
    std::uint8_t r = invx;
    for (int i = 0; i < 4; ++i) {
      r = std::uint8_t((r << 1) | (r >> 7));
      s ^= r;
    }
    s ^= 0x63;
    t.sbox[std::size_t(x)] = s;
    t.inv[s] = std::uint8_t(x);
  }
  return t;
}

constexpr AesTables kAes = make_aes_tables();
// Spot checks made at compile time: a slip in the field arithmetic above stops the build.
static_assert(kAes.sbox[0x00] == 0x63 && kAes.sbox[0x53] == 0xED && kAes.sbox[0xFF] == 0x16);
static_assert(kAes.inv[0x63] == 0x00 && kAes.inv[0x16] == 0xFF);

// The top byte of each word belongs to row 0, matching how aes_key_expansion packs the key. Xor
// undoes itself, so both directions share this step.
void aes_add_round_key(AesBlock& s, const AesRoundKeys& k, unsigned round) {
  for (unsigned c = 0; c < 4; ++c) {
    const std::uint32_t w = k.words[round * 4 + c];
    s[4 * c] ^= std::uint8_t(w >> 24);
    s[4 * c + 1] ^= std::uint8_t(w >> 16);
    s[4 * c + 2] ^= std::uint8_t(w >> 8);
    s[4 * c + 3] ^= std::uint8_t(w);
  }
}

// The state is column-major: byte 4c + r is row r of column c.
void aes_shift_rows(AesBlock& s, bool inverse) {
  // Rows are overwritten in place, so the old values are read from a copy.
  AesBlock t = s;
  for (unsigned r = 1; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c) {
      // Row r moves r columns to the left, or to the right for the inverse. For r = 1 and c = 0
      // the byte comes from column 1 going forward and from column 3 in the inverse.
      const unsigned from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
      s[4 * c + r] = t[4 * from + r];
    }
}

void aes_mix_columns(AesBlock& s, bool inverse) {
  for (unsigned c = 0; c < 4; ++c) {
    // All four bytes are read before any is written, since each output depends on the whole
    // column.
    const std::uint8_t a0 = s[4 * c], a1 = s[4 * c + 1], a2 = s[4 * c + 2], a3 = s[4 * c + 3];
    if (!inverse) {
      s[4 * c] = std::uint8_t(aes_gmul(a0, 2) ^ aes_gmul(a1, 3) ^ a2 ^ a3);
      s[4 * c + 1] = std::uint8_t(a0 ^ aes_gmul(a1, 2) ^ aes_gmul(a2, 3) ^ a3);
      s[4 * c + 2] = std::uint8_t(a0 ^ a1 ^ aes_gmul(a2, 2) ^ aes_gmul(a3, 3));
      s[4 * c + 3] = std::uint8_t(aes_gmul(a0, 3) ^ a1 ^ a2 ^ aes_gmul(a3, 2));
    } else {
      // The factors 14, 11, 13 and 9 form the inverse of the 2, 3, 1, 1 matrix above, in the same
      // field.
      s[4 * c] = std::uint8_t(aes_gmul(a0, 14) ^ aes_gmul(a1, 11) ^ aes_gmul(a2, 13) ^ aes_gmul(a3, 9));
      s[4 * c + 1] = std::uint8_t(aes_gmul(a0, 9) ^ aes_gmul(a1, 14) ^ aes_gmul(a2, 11) ^ aes_gmul(a3, 13));
      s[4 * c + 2] = std::uint8_t(aes_gmul(a0, 13) ^ aes_gmul(a1, 9) ^ aes_gmul(a2, 14) ^ aes_gmul(a3, 11));
      s[4 * c + 3] = std::uint8_t(aes_gmul(a0, 11) ^ aes_gmul(a1, 13) ^ aes_gmul(a2, 9) ^ aes_gmul(a3, 14));
    }
  }
}

// CBC deciphering without touching any padding.
std::optional<CryptBytes> aes_cbc_decrypt_raw(CryptSpan key, CryptSpan iv, CryptSpan data) {
  // No keys come back for a key that is neither 16 nor 32 bytes long. Empty data passes the checks
  // and gives an empty result.
  const auto keys = crypto::aes_key_expansion(key);
  if (!keys || iv.size() != 16 || data.size() % 16 != 0) return std::nullopt;
  CryptBytes out(data.size());
  AesBlock prev;
  std::copy(iv.begin(), iv.end(), prev.begin());
  for (std::size_t at = 0; at < data.size(); at += 16) {
    AesBlock c;
    std::copy_n(data.begin() + std::ptrdiff_t(at), 16, c.begin());
    const AesBlock p = crypto::aes_decrypt_block(c, *keys);
    // The first block is xored with the IV, each later one with the cipher block before it. That
    // is why prev takes c below and not p.
    for (unsigned i = 0; i < 16; ++i) out[at + i] = p[i] ^ prev[i];
    prev = c;
  }
  return out;
}

// CBC enciphering without padding, as the revision-6 hash needs it.
void aes128_cbc_encrypt_in_place(CryptSpan key, CryptSpan iv, CryptBytes& data) {
  // Exactly 16 bytes are passed, a length the expansion accepts, so the result is used without a
  // check. The caller must supply at least 16 bytes each of key and IV.
  const auto keys = crypto::aes_key_expansion(key.first(16));
  AesBlock prev;
  std::copy_n(iv.begin(), 16, prev.begin());
  // The plain blocks are the password and K.
  AesBlock b;
  // A tail shorter than a block would stay as it is. The revision-6 input has none, being 64
  // repetitions of one sequence.
  for (std::size_t at = 0; at + 16 <= data.size(); at += 16) {
    for (unsigned i = 0; i < 16; ++i) b[i] = data[at + i] ^ prev[i];
    prev = crypto::aes_encrypt_block(b, *keys);
    std::copy(prev.begin(), prev.end(), data.begin() + std::ptrdiff_t(at));
  }
  wipe(b.data(), b.size());
  wipe(prev.data(), prev.size());
}

// ---- the encryption dictionary ----

std::int32_t crypt_dict_i32(const PdfDict& d, std::string_view key) {
  // Only the low 32 bits are kept, so a /P written unsigned as 4294967292 gives the same -4 as one
  // written signed. A missing entry reads as 0.
  const auto v = d.get_int(key);
  return v ? std::int32_t(std::uint32_t(std::uint64_t(*v))) : 0;
}

// The result is a view into the dictionary's name or into `fallback`, so it must not outlive
// either.
CryptSpan crypt_filter_name(const PdfDict& d, std::string_view key, std::string_view fallback) {
  const PdfObj* o = d.get(key);
  const Bytes* n = o ? o->as_name() : nullptr;
  if (n) return n->span();
  return {reinterpret_cast<const std::uint8_t*>(fallback.data()), fallback.size()};
}

bool crypt_name_is(CryptSpan s, std::string_view n) {
  return std::string_view(reinterpret_cast<const char*>(s.data()), s.size()) == n;
}

// The key length in bytes for the RC4 and AES-128 paths, kept within the
// bounds the ciphers can use.
std::size_t crypt_key_length(const PdfDict& enc, std::int32_t v) {
  // /Length of the encryption dictionary counts bits and wins when present: 128 gives 16 bytes.
  // Without it, versions below 4 use 5 bytes, and later ones look in the stream filter.
  std::uint64_t n = 16;
  if (const auto len = enc.get_int("Length")) {
    n = std::uint64_t(*len) / 8;
  } else if (v < 4) {
    n = 5;
  } else {
    const PdfDict* cf = enc.get_dict("CF");
    const CryptSpan stmf = crypt_filter_name(enc, "StmF", "StdCF");
    const PdfDict* filter = cf ? cf->get_dict(std::string_view(reinterpret_cast<const char*>(stmf.data()), stmf.size()))
                               : nullptr;
    // The filter's own /Length is taken as bytes, without the division by 8.
    if (filter)
      if (const auto l = filter->get_int("Length")) n = std::uint64_t(*l);
  }
  // A negative length has become a huge unsigned number and is clamped to the maximum. The bound
  // matters to the MD5 paths, which take the first n bytes of a 16-byte digest.
  return std::size_t(std::clamp<std::uint64_t>(n, crypto::kMinKeyBytes, crypto::kMaxKeyBytes));
}

// The method of one class of objects in an AES-256 file: a crypt filter
// named Identity, or one whose /CFM is None, leaves that class as stored.
CryptMethod aes256_method(const PdfDict* cf, CryptSpan name) {
  if (crypt_name_is(name, "Identity")) return CryptMethod::None;
  const PdfDict* filter =
      cf ? cf->get_dict(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())) : nullptr;
  const auto cfm = filter ? filter->get_name("CFM") : std::nullopt;
  if (cfm && *cfm == "None") return CryptMethod::None;
  // A missing /CF, filter or /CFM, or an unknown /CFM, also means AES-256 here, whereas
  // parse_crypt_method falls back to RC4.
  return CryptMethod::AesV3;
}

// One side (user or owner) of the AES-256 handler: whether the password
// passes its validation hash, and then the file key deciphered from its
// encrypted key entry (/UE or /OE). `udata` is empty for the user side and
// the first 48 bytes of /U for the owner side.
struct Aes256Side {
  std::string_view key_entry;  // "UE" or "OE"
  CryptSpan entry;             // /U or /O, at least 48 bytes
  CryptSpan udata;
};

// There are three outcomes: an error, an empty optional when the password does not match this
// side, or the 32-byte file key.
PdfResult<std::optional<CryptBytes>> aes256_side_key(const PdfDict& enc, const Aes256Side& side, std::int32_t r,
                                                     CryptSpan password) {
  // Up to revision 5 the hash is a single SHA-256, and later revisions use the long loop. Both the
  // validation and the key hash go through here and differ only in the salt.
  auto hash = [&](CryptSpan salt) -> PdfResult<vorn_codecs::Sha256Digest> {
    if (r <= 5) {
      return crypto::sha256_of({password, salt, side.udata});
    }
    return crypto::compute_hash_r6(password, salt, side.udata);
  };
  // The entry holds a 32-byte hash, then the validation salt in bytes 32 to 39 and the key salt in
  // bytes 40 to 47.
  auto check = hash(side.entry.subspan(32, 8));
  if (!check) return std::unexpected(std::move(check.error()));
  const bool matches = std::equal(check->begin(), check->end(), side.entry.begin());
  wipe(check->data(), check->size());
  // A mismatch is not an error, so that open_aes256 can go on to the owner side.
  if (!matches) return std::optional<CryptBytes>{};
  const std::string name(side.key_entry);
  const PdfObj* key_obj = enc.get(name);
  const Bytes* key_entry = key_obj ? key_obj->as_string() : nullptr;
  if (!key_entry) return pdf_fail(PdfError::other("Encrypt missing /" + name));
  if (key_entry->size() < 32) return pdf_fail(PdfError::other("AES-256: /" + name + " too short"));
  auto key_hash = hash(side.entry.subspan(40, 8));
  if (!key_hash) return std::unexpected(std::move(key_hash.error()));
  // The key entry is enciphered with a zero IV and without padding, hence the raw routine. The
  // unpadding one could cut a key whose last bytes happen to look like padding.
  const std::array<std::uint8_t, 16> zero_iv{};
  auto key = aes_cbc_decrypt_raw(*key_hash, zero_iv, key_entry->span().first(32));
  wipe(key_hash->data(), key_hash->size());
  if (!key) return pdf_fail(PdfError::other("AES-256: /" + name + " cannot be deciphered"));
  return std::optional<CryptBytes>(std::move(*key));
}

PdfResult<std::unique_ptr<EncryptionState>> open_aes256(const PdfDict& enc, const Bytes& o, const Bytes& u,
                                                        std::int32_t r, CryptSpan password) {
  // The salts are cut out at fixed offsets up to byte 48, which a shorter entry would not cover. A
  // short /O merely skips the owner attempt below.
  if (u.size() < 48) return pdf_fail(PdfError::other("AES-256: /U too short"));
  auto key = aes256_side_key(enc, Aes256Side{"UE", u.span(), {}}, r, password);
  if (!key) return std::unexpected(std::move(key.error()));
  // The owner password opens the file as well: its hashes cover the
  // user entry, and /OE holds the same file key.
  if (!*key && o.size() >= 48) {
    key = aes256_side_key(enc, Aes256Side{"OE", o.span(), u.span().first(48)}, r, password);
    if (!key) return std::unexpected(std::move(key.error()));
  }
  // An empty password is reported as one still to be supplied, any other as a wrong one.
  if (!*key) return pdf_fail(password.empty() ? PdfError::password_required() : PdfError::incorrect_password());
  auto state = std::make_unique<EncryptionState>();
  state->file_key = std::move(**key);
  const PdfDict* cf = enc.get_dict("CF");
  // Filter names default to StdCF on this path, so a dictionary without /StmF or /StrF still gets
  // AES-256. The older path defaults to Identity.
  state->stream_method = aes256_method(cf, crypt_filter_name(enc, "StmF", "StdCF"));
  state->string_method = aes256_method(cf, crypt_filter_name(enc, "StrF", "StdCF"));
  return state;
}

// The inputs of the MD5-based key of revisions 2 to 4 besides the password.
struct Md5KeyInputs {
  // The entries are held by reference and the id as a view, so this struct must not outlive the
  // dictionary and the caller's id.
  const Bytes& o;
  const Bytes& u;
  std::int32_t p;
  std::int32_t r;
  std::size_t n;
  bool encrypt_metadata;
  CryptSpan id;
};

// The password cut or padded to the 32 bytes the key is made from.
WipedBytes padded_password(CryptSpan password) {
  WipedBytes padded;
  // Room for the padding from the start: growing would free a copy of the
  // password unwiped.
  padded.bytes.reserve(32);
  // A 5-byte password is followed by the first 27 padding bytes, an empty one becomes the whole
  // padding, and one of 40 bytes is cut to 32.
  padded.bytes.assign(password.begin(), password.begin() + std::ptrdiff_t(std::min<std::size_t>(password.size(), 32)));
  padded.bytes.insert(padded.bytes.end(), crypto::kPasswordPadding.begin(),
                      crypto::kPasswordPadding.begin() + std::ptrdiff_t(32 - padded.bytes.size()));
  return padded;
}

// The file key when `password` is the user password, nothing when it
// fails the /U test.
PdfResult<std::optional<CryptBytes>> md5_user_key(const Md5KeyInputs& in, CryptSpan password) {
  const WipedBytes padded = padded_password(password);
  // /P enters the digest with its low byte first: -4 becomes FC FF FF FF.
  const std::uint8_t p_le[4] = {std::uint8_t(in.p), std::uint8_t(std::uint32_t(in.p) >> 8),
                                std::uint8_t(std::uint32_t(in.p) >> 16), std::uint8_t(std::uint32_t(in.p) >> 24)};
  static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EvpDigest md(DigestKind::Md5);
  // The order of these parts is fixed by the key's definition, and any other order gives another
  // key.
  md.update(padded.bytes).update(in.o.span()).update(p_le).update(in.id);
  if (in.r >= 4 && !in.encrypt_metadata) md.update(kNoMetadata);
  auto first = md.finish();
  if (!first) return std::unexpected(std::move(first.error()));
  WipedBytes digest{std::move(*first)};
  if (in.r >= 3)
    for (int i = 0; i < 50; ++i) {
      // Only the first n bytes are hashed again, though each digest is 16 bytes long.
      auto next = crypt_md5(CryptSpan(digest.bytes).first(in.n));
      if (!next) return std::unexpected(std::move(next.error()));
      wipe(digest.bytes.data(), digest.bytes.size());
      digest.bytes = std::move(*next);
    }
  WipedBytes key{CryptBytes(digest.bytes.begin(), digest.bytes.begin() + std::ptrdiff_t(in.n))};

  bool ok = false;
  // In revision 2, /U is the padding enciphered once with the key. The four-iterator comparison
  // also demands that the lengths agree.
  if (in.r < 3) {
    const CryptBytes test = crypto::rc4(key.bytes, crypto::kPasswordPadding);
    ok = std::equal(test.begin(), test.end(), in.u.begin(), in.u.end());
  } else {
    // From revision 3 on, /U starts with a digest of the padding and the id, enciphered 20 times.
    // The call with the plain key is pass 0, and the loop adds passes 1 to 19 with each key byte
    // xored with the pass number.
    auto padding_digest = EvpDigest(DigestKind::Md5).update(crypto::kPasswordPadding).update(in.id).finish();
    if (!padding_digest) return std::unexpected(std::move(padding_digest.error()));
    CryptBytes x = crypto::rc4(key.bytes, *padding_digest);
    CryptBytes pass_key(key.bytes.size());
    for (unsigned pass = 1; pass <= 19; ++pass) {
      for (std::size_t i = 0; i < pass_key.size(); ++i) pass_key[i] = key.bytes[i] ^ std::uint8_t(pass);
      x = crypto::rc4(pass_key, x);
    }
    wipe(pass_key.data(), pass_key.size());
    // Only the first 16 bytes carry the digest, and the rest of /U is not compared.
    ok = in.u.size() >= 16 && std::equal(x.begin(), x.begin() + 16, in.u.begin());
  }
  if (!ok) return std::optional<CryptBytes>{};
  return std::optional<CryptBytes>(key.bytes);
}

// The user password an owner password unlocks: /O is the padded user
// password enciphered with a key made from the owner password alone.
PdfResult<WipedBytes> user_password_from_owner(const Md5KeyInputs& in, CryptSpan owner_password) {
  const WipedBytes padded = padded_password(owner_password);
  auto first = crypt_md5(padded.bytes);
  if (!first) return std::unexpected(std::move(first.error()));
  WipedBytes digest{std::move(*first)};
  if (in.r >= 3)
    for (int i = 0; i < 50; ++i) {
      // Here the whole digest is hashed again, unlike in md5_user_key, which takes n bytes of it.
      auto next = crypt_md5(digest.bytes);
      if (!next) return std::unexpected(std::move(next.error()));
      wipe(digest.bytes.data(), digest.bytes.size());
      digest.bytes = std::move(*next);
    }
  // This is a view into `digest`, which must not change from here on.
  const CryptSpan key = CryptSpan(digest.bytes).first(in.n);
  WipedBytes user{CryptBytes(in.o.begin(), in.o.end())};
  if (in.r < 3) {
    // RC4 xors with a key stream, so enciphering again deciphers.
    user.bytes = crypto::rc4(key, user.bytes);
  } else {
    CryptBytes pass_key(key.size());
    // The passes run from 19 down to 0, undoing enciphering that went from 0 up to 19.
    for (unsigned pass = 20; pass-- > 0;) {
      for (std::size_t i = 0; i < pass_key.size(); ++i) pass_key[i] = key[i] ^ std::uint8_t(pass);
      CryptBytes next = crypto::rc4(pass_key, user.bytes);
      wipe(user.bytes.data(), user.bytes.size());
      user.bytes = std::move(next);
    }
    wipe(pass_key.data(), pass_key.size());
  }
  // Nothing here tells whether the owner password was right. A wrong one gives other bytes, which
  // the caller's second /U test turns down.
  return user;
}

}  // namespace

// Fixed by the PDF standard. It fills short passwords and is also the known text behind the /U
// test, so a changed byte would make both disagree with existing files.
const std::array<std::uint8_t, 32> crypto::kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

PdfResult<std::unique_ptr<EncryptionState>> EncryptionState::try_open_with_password(const PdfDict& enc,
                                                                                     std::span<const std::uint8_t> id,
                                                                                     std::span<const std::uint8_t> password) {
  // A missing /V or /R reads as 0 and so follows the path of the oldest revisions, with RC4.
  const std::int32_t v = crypt_dict_i32(enc, "V");
  const std::int32_t r = crypt_dict_i32(enc, "R");
  const PdfObj* o_obj = enc.get("O");
  const Bytes* o = o_obj ? o_obj->as_string() : nullptr;
  if (!o) return pdf_fail(PdfError::other("Encrypt missing /O"));
  const PdfObj* u_obj = enc.get("U");
  const Bytes* u = u_obj ? u_obj->as_string() : nullptr;
  if (!u) return pdf_fail(PdfError::other("Encrypt missing /U"));
  const std::int32_t p = crypt_dict_i32(enc, "P");

  // This comes before the Identity test below because aes256_method handles Identity itself, for
  // streams and strings separately.
  if (v == 5) return open_aes256(enc, *o, *u, r, password);

  // With both classes left as stored there is nothing to decipher, so the password is not tested
  // and no key is derived.
  if (v >= 4 && crypt_name_is(crypt_filter_name(enc, "StmF", "Identity"), "Identity") &&
      crypt_name_is(crypt_filter_name(enc, "StrF", "Identity"), "Identity"))
    return std::make_unique<EncryptionState>();

  const Md5KeyInputs inputs{*o, *u, p, r, crypt_key_length(enc, v), enc.get_bool("EncryptMetadata").value_or(true),
                            id};
  auto user_key = md5_user_key(inputs, password);
  if (!user_key) return std::unexpected(std::move(user_key.error()));
  if (!*user_key) {
    // Not the user password: perhaps the owner's, which opens the file
    // through the user password it unlocks.
    auto unlocked = user_password_from_owner(inputs, password);
    if (!unlocked) return std::unexpected(std::move(unlocked.error()));
    // The recovered bytes are already padded to 32 when /O has that length, so padded_password
    // leaves them as they are.
    user_key = md5_user_key(inputs, unlocked->bytes);
    if (!user_key) return std::unexpected(std::move(user_key.error()));
  }
  if (!*user_key) return pdf_fail(password.empty() ? PdfError::password_required() : PdfError::incorrect_password());
  WipedBytes key{std::move(**user_key)};

  auto state = std::make_unique<EncryptionState>();
  state->file_key = key.bytes;
  if (v < 4) {
    state->stream_method = CryptMethod::Rc4;
    state->string_method = CryptMethod::Rc4;
  } else {
    // Shorter keys are filled with zeros only after the /U test, which needs the original length.
    // It changes the object keys: compute_object_key hashes the filled key and returns 16 bytes,
    // where a 5-byte key would give 10.
    if (state->file_key.size() < 16) state->file_key.resize(16, 0);
    const PdfDict* cf = enc.get_dict("CF");
    state->stream_method = crypto::parse_crypt_method(cf, crypt_filter_name(enc, "StmF", "Identity"));
    state->string_method = crypto::parse_crypt_method(cf, crypt_filter_name(enc, "StrF", "Identity"));
  }
  return state;
}

// With both methods Unknown, decrypt_data gives empty output for streams and strings instead of
// passing cipher text on as content.
std::unique_ptr<EncryptionState> EncryptionState::undecipherable() {
  auto state = std::make_unique<EncryptionState>();
  state->stream_method = CryptMethod::Unknown;
  state->string_method = CryptMethod::Unknown;
  return state;
}

std::vector<std::uint8_t> EncryptionState::decrypt_data(std::span<const std::uint8_t> data, std::uint32_t num,
                                                        std::uint16_t gen, CryptMethod method) const {
  return crypto::decrypt_data(file_key, data, num, gen, method);
}

namespace crypto {

// Has no way to report an error: where a key cannot be made or the data does not decipher, the
// stored bytes come back unchanged.
std::vector<std::uint8_t> decrypt_data(std::span<const std::uint8_t> file_key, std::span<const std::uint8_t> data,
                                       std::uint32_t num, std::uint16_t gen, CryptMethod method) {
  const CryptBytes stored(data.begin(), data.end());
  switch (method) {
    case CryptMethod::None:
      return stored;
    case CryptMethod::Unknown:
      return {};
    case CryptMethod::Rc4: {
      auto object_key = compute_object_key(file_key, num, gen, false);
      if (!object_key) return stored;
      WipedBytes key{std::move(*object_key)};
      return rc4(key.bytes, data);
    }
    case CryptMethod::AesV2:
    case CryptMethod::AesV3: {
      // AES data starts with its 16-byte IV, and anything shorter cannot hold one.
      if (data.size() < 16) return stored;
      WipedBytes key;
      if (method == CryptMethod::AesV2) {
        auto object_key = compute_object_key(file_key, num, gen, true);
        if (!object_key) return stored;
        key.bytes = std::move(*object_key);
      } else {
        // AESV3 uses the file key for every object, so num and gen play no part.
        key.bytes.assign(file_key.begin(), file_key.end());
      }
      // Data of exactly 16 bytes is an IV alone and deciphers to nothing. On failure the stored
      // bytes are returned with the IV still in front.
      auto plain = aes_cbc_decrypt(key.bytes, data.first(16), data.subspan(16));
      return plain ? std::move(*plain) : stored;
    }
  }
  return stored;
}

PdfResult<std::vector<std::uint8_t>> compute_object_key(std::span<const std::uint8_t> file_key, std::uint32_t num,
                                                        std::uint16_t gen, bool aes) {
  // Three low bytes of the object number and two of the generation, low byte first: object 258,
  // generation 0 gives 02 01 00 00 00.
  const std::uint8_t tail[5] = {std::uint8_t(num), std::uint8_t(num >> 8), std::uint8_t(num >> 16), std::uint8_t(gen),
                                std::uint8_t(gen >> 8)};
  static constexpr std::uint8_t kSalt[4] = {'s', 'A', 'l', 'T'};
  EvpDigest md(DigestKind::Md5);
  md.update(file_key).update(tail);
  if (aes) md.update(kSalt);
  auto d = md.finish();
  // The object key is 5 bytes longer than the file key, up to the digest's 16: 5 bytes give 10,
  // and 16 stay 16.
  if (d) d->resize(std::min<std::size_t>(file_key.size() + 5, 16));
  return d;
}

CryptMethod parse_crypt_method(const PdfDict* cf, std::span<const std::uint8_t> name) {
  // Identity is a predefined name that needs no entry in /CF, so it is tested before the lookup.
  // Anything missing or unknown after that means RC4.
  if (crypt_name_is(name, "Identity")) return CryptMethod::None;
  if (!cf) return CryptMethod::Rc4;
  const PdfDict* filter = cf->get_dict(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  if (!filter) return CryptMethod::Rc4;
  const auto cfm = filter->get_name("CFM");
  if (!cfm) return CryptMethod::Rc4;
  if (*cfm == "AESV2") return CryptMethod::AesV2;
  if (*cfm == "AESV3") return CryptMethod::AesV3;
  if (*cfm == "None") return CryptMethod::None;
  return CryptMethod::Rc4;
}

std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  CryptBytes out(data.begin(), data.end());
  // Besides having nothing to encipher with, an empty key would make the modulo below divide by
  // zero.
  if (key.empty()) return out;
  std::array<std::uint8_t, 256> s;
  for (unsigned i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
  // Key setup: the key, repeated as often as needed, decides how the 256 entries are swapped. The
  // second loop then draws one byte of key stream per data byte.
  for (unsigned i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  unsigned i = 0, j = 0;
  for (std::uint8_t& b : out) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    b ^= s[(s[i] + s[j]) & 0xFF];
  }
  wipe(s.data(), s.size());
  return out;
}

AesRoundKeys::~AesRoundKeys() { wipe(words.data(), sizeof words); }

// A 16-byte key gives nk = 4, 10 rounds and 44 words, and a 32-byte key gives nk = 8, 14 rounds
// and 60 words.
std::optional<AesRoundKeys> aes_key_expansion(std::span<const std::uint8_t> key) {
  if (key.size() != 16 && key.size() != 32) return std::nullopt;
  AesRoundKeys k;
  const unsigned nk = unsigned(key.size() / 4);
  k.rounds = nk + 6;
  const unsigned total = 4 * (k.rounds + 1);
  for (unsigned i = 0; i < nk; ++i)
    k.words[i] = std::uint32_t(key[4 * i]) << 24 | std::uint32_t(key[4 * i + 1]) << 16 |
                 std::uint32_t(key[4 * i + 2]) << 8 | std::uint32_t(key[4 * i + 3]);
  auto sub_word = [](std::uint32_t w) {
    return std::uint32_t(kAes.sbox[w >> 24]) << 24 | std::uint32_t(kAes.sbox[(w >> 16) & 0xFF]) << 16 |
           std::uint32_t(kAes.sbox[(w >> 8) & 0xFF]) << 8 | std::uint32_t(kAes.sbox[w & 0xFF]);
  };
  // The round constant doubles in the cipher's field: 1, 2, 4 up to 0x80, then 0x1B and 0x36 for
  // the last two steps of a 16-byte key.
  std::uint8_t rcon = 1;
  for (unsigned i = nk; i < total; ++i) {
    std::uint32_t t = k.words[i - 1];
    if (i % nk == 0) {
      // The word is rotated left by one byte before the substitution, and the constant touches its
      // top byte only.
      t = sub_word((t << 8) | (t >> 24)) ^ (std::uint32_t(rcon) << 24);
      rcon = aes_xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      t = sub_word(t);
    }
    k.words[i] = k.words[i - nk] ^ t;
  }
  return k;
}

AesBlock aes_decrypt_block(const AesBlock& block, const AesRoundKeys& keys) {
  AesBlock s = block;
  aes_add_round_key(s, keys, keys.rounds);
  // The condition decrements first, so with 10 rounds the body sees 9 down to 0. The last round
  // key is already used up above.
  for (unsigned round = keys.rounds; round-- > 0;) {
    aes_shift_rows(s, true);
    for (auto& b : s) b = kAes.inv[b];
    aes_add_round_key(s, keys, round);
    // Round 0 of the enciphering only adds a key, so there is no column mixing to undo.
    if (round != 0) aes_mix_columns(s, true);
  }
  return s;
}

AesBlock aes_encrypt_block(const AesBlock& block, const AesRoundKeys& keys) {
  AesBlock s = block;
  aes_add_round_key(s, keys, 0);
  for (unsigned round = 1; round <= keys.rounds; ++round) {
    for (auto& b : s) b = kAes.sbox[b];
    aes_shift_rows(s, false);
    // The last round leaves out the column mixing, which aes_decrypt_block relies on when it
    // starts without undoing one.
    if (round != keys.rounds) aes_mix_columns(s, false);
    aes_add_round_key(s, keys, round);
  }
  return s;
}

// Deciphers and then drops the padding if it is well formed. Padding that is not leaves the plain
// text at full length and is no error.
PdfResult<std::vector<std::uint8_t>> aes_cbc_decrypt(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> iv,
                                                     std::span<const std::uint8_t> data) {
  if (data.empty()) return CryptBytes{};
  if (data.size() % 16 != 0) return pdf_fail(PdfError::other("AES data not block-aligned"));
  // Keys of other lengths come only from damaged or hostile files: their
  // data is used as stored.
  if ((key.size() != 16 && key.size() != 32) || iv.size() != 16)
    return pdf_fail(PdfError::other("AES key is neither 16 nor 32 bytes"));
  auto out = aes_cbc_decrypt_raw(key, iv, data);
  if (!out) return pdf_fail(PdfError::other("AES data not block-aligned"));
  // The empty case returned earlier, so there is a last byte to read.
  const std::uint8_t f = out->back();
  // The last byte gives the padding length, and all the padding bytes must equal it. A text ending
  // in 04 04 04 04 loses four bytes, while one ending in 03 04 keeps them all.
  if (f >= 1 && f <= 16 && out->size() >= f &&
      std::all_of(out->end() - f, out->end(), [f](std::uint8_t b) { return b == f; }))
    out->resize(out->size() - f);
  return std::move(*out);
}

vorn_codecs::Sha256Digest sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return sha256_of({a, b});
}

// Hashes the parts as if joined, without building a buffer that would hold another copy of the
// password.
vorn_codecs::Sha256Digest sha256_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  vorn_codecs::Sha256 h;
  for (const auto part : parts)
    if (!part.empty()) h.update(part);
  return h.finish();
}

PdfResult<vorn_codecs::Sha256Digest> compute_hash_r6(std::span<const std::uint8_t> password,
                                                     std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> udata) {
  auto first = sha256_of({password, salt, udata});
  // K starts as 32 bytes and is 32, 48 or 64 bytes long after each round, so the 16-byte key and
  // 16-byte IV can always be taken from it.
  WipedBytes k{CryptBytes(first.begin(), first.end())};
  wipe(first.data(), first.size());
  WipedBytes k1;
  // Room for the longest K (64 bytes) from the start: growing would free
  // copies of the password unwiped.
  k1.bytes.reserve(64 * (password.size() + 64 + udata.size()));
  for (unsigned round = 1;; ++round) {
    k1.bytes.clear();
    for (int i = 0; i < 64; ++i) {
      k1.bytes.insert(k1.bytes.end(), password.begin(), password.end());
      k1.bytes.insert(k1.bytes.end(), k.bytes.begin(), k.bytes.end());
      k1.bytes.insert(k1.bytes.end(), udata.begin(), udata.end());
    }
    // Key and IV are views into K, which therefore stays unchanged until the enciphering is done
    // and is wiped only after that.
    aes128_cbc_encrypt_in_place(CryptSpan(k.bytes).first(16), CryptSpan(k.bytes).subspan(16, 16), k1.bytes);
    const CryptBytes& e = k1.bytes;
    // 256 leaves remainder 1 modulo 3, so the 16-byte big-endian number and
    // the sum of its bytes agree modulo 3.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += e[std::size_t(i)];
    wipe(k.bytes.data(), k.bytes.size());
    // The remainder picks the next hash: 0 for SHA-256, 1 for SHA-384, 2 for SHA-512.
    if (sum % 3 == 0) {
      auto d = vorn_codecs::sha256::digest(e);
      k.bytes.assign(d.begin(), d.end());
      wipe(d.data(), d.size());
    } else {
      auto d = EvpDigest(sum % 3 == 1 ? DigestKind::Sha384 : DigestKind::Sha512).update(e).finish();
      if (!d) return std::unexpected(std::move(d.error()));
      k.bytes = std::move(*d);
    }
    // At least 64 rounds run, then the last cipher byte decides: round 64 ends the loop if that
    // byte is at most 32. Even 255 satisfies the test at round 287, so the loop is bounded.
    if (round >= 64 && unsigned(e.back()) + 32 <= round) break;
  }
  PdfResult<vorn_codecs::Sha256Digest> out(std::in_place);
  // K may be longer than the result, and only its first 32 bytes count.
  std::copy_n(k.bytes.begin(), 32, out->begin());
  return out;
}

}  // namespace crypto
}  // namespace vorn_pdf_reader
