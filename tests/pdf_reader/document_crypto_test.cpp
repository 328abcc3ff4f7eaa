// Encrypted files made by the test-side encryptor, opened through the
// document: every revision of the standard handler with the right, a wrong
// and no password; strings, streams and object streams deciphered; digests
// the platform library refuses.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "graphics/icc.h"
#include "pdf_reader/crypto.h"
#include "pdf_reader/document.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using vorn_pdf_reader::PdfDocument;
using vorn_pdf_reader::PdfErrorKind;
using vorn_test::EncryptMode;
using vorn_test::PdfEncryptor;
using vorn_test::PdfFixture;

constexpr std::string_view kContent = "0 0 m 100 50 l S\nBT /F1 12 Tf (Hi) Tj ET";
constexpr std::string_view kTitle = "Quarterly figures";
constexpr std::string_view kPacked = "inside the object stream";
const std::string kId = "0123456789abcdef";

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Catalog, one page whose content stream is compressed and then
// enciphered, an Info dictionary with an enciphered title, and object 6
// packed in the enciphered object stream 7; the cross-reference stream is
// stored plain, as writers do.
// `earlier_encrypt_dict`, when given, is an older definition of object 8
// written before the one the table places.
std::string encrypted_file(const PdfEncryptor& enc, const std::string& encrypt_dict = "",
                           const std::string& earlier_encrypt_dict = "") {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Extra 6 0 R >>");
  const auto z = vorn_test::zlib_compress(as_bytes(kContent));
  const std::string stored = enc.stream(4, std::string_view(reinterpret_cast<const char*>(z.data()), z.size()));
  f.stream(4, "/Filter /FlateDecode", stored);
  f.object(5, "<< /Title " + enc.string(5, kTitle) + " >>");
  const std::string packed = "<< /Note (" + std::string(kPacked) + ") >>";
  // The object stream's own text, enciphered as object 7's data.
  std::string head = "6 0 ";
  const std::string body = head + packed + "\n";
  const std::string objstm = enc.stream(7, body);
  f.stream(7, "/Type /ObjStm /N 1 /First " + std::to_string(head.size()), objstm);
  f.placed[6] = vorn_pdf_reader::XrefEntry::compressed(7, 0);
  if (!earlier_encrypt_dict.empty()) f.object(8, earlier_encrypt_dict);
  f.object(8, encrypt_dict.empty() ? enc.dict() : encrypt_dict);
  const auto x = f.xref_stream(9, {}, {1, 4, 2}, "/Root 1 0 R /Info 5 0 R /Encrypt 8 0 R " + enc.id_entry(), false);
  f.startxref(x);
  return f.bytes;
}

struct CryptCase {
  const char* name;
  EncryptMode mode;
};

class EncryptedDocument : public ::testing::TestWithParam<CryptCase> {};

TEST_P(EncryptedDocument, OpensWithEitherPassword) {
  const CryptCase& c = GetParam();
  const PdfEncryptor enc(c.mode, "secret", kId, "boss");
  const std::string file = encrypted_file(enc);

  // The owner password opens the file as the user password does, with the
  // same key.
  for (std::string_view password : {"secret", "boss"}) {
    auto doc = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes(password));
    ASSERT_TRUE(doc) << password << ": " << doc.error().message();
    ASSERT_EQ(doc->page_count(), 1u);
    const auto* state = doc->resolver().encryption();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->file_key, enc.file_key()) << "the 5..16 byte key, or the 32-byte AES-256 key";

    auto content = doc->page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), kContent) << password;
    EXPECT_EQ(doc->metadata().title.value_or(""), kTitle) << password;
    auto packed = doc->resolver().resolve(6, 0);
    ASSERT_TRUE(packed) << packed.error().message();
    ASSERT_NE(packed->as_dict(), nullptr);
    const vorn_pdf_reader::PdfObj* note = packed->as_dict()->get("Note");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(note->as_string(), nullptr);
    EXPECT_EQ(note->as_string()->view(), kPacked);
    // The page's size comes through the page tree of the deciphered file.
    EXPECT_EQ(doc->page_size(0).value(), std::pair(200.0, 100.0));
  }

  // A password that opens nothing is incorrect; none at all is needed.
  for (std::string_view wrong : {"Secret", "secret ", "Boss"}) {
    auto refused = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes(wrong));
    ASSERT_FALSE(refused) << "password '" << wrong << "'";
    EXPECT_EQ(refused.error().kind(), PdfErrorKind::IncorrectPassword);
    EXPECT_EQ(refused.error().message(), "incorrect password");
  }
  const auto empty = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes(""));
  const auto none = PdfDocument::from_bytes_with_icc(as_bytes(file), {});
  for (const auto* refused : {&empty, &none}) {
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().kind(), PdfErrorKind::PasswordRequired);
    EXPECT_EQ(refused->error().message(), "PDF requires a password");
  }
}

EncryptMode mode(int v, int r, int bits, std::string stm = "AESV2", std::string str = "AESV2", bool meta = true) {
  return EncryptMode{v, r, bits, std::move(stm), std::move(str), meta};
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, EncryptedDocument,
    ::testing::Values(CryptCase{"R2", mode(1, 2, 0)}, CryptCase{"R3_40", mode(2, 3, 40)},
                      CryptCase{"R3_128", mode(2, 3, 128)}, CryptCase{"R4_AESV2", mode(4, 4, 128)},
                      CryptCase{"R4_RC4", mode(4, 4, 128, "V2", "V2")},
                      CryptCase{"R4_AESV2_NoMetadata", mode(4, 4, 128, "AESV2", "AESV2", false)},
                      CryptCase{"R4_StreamsOnly", mode(4, 4, 128, "AESV2", "Identity")},
                      CryptCase{"R5", mode(5, 5, 256)}, CryptCase{"R6", mode(5, 6, 256)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncryptedDocument, AnEncryptionDictionaryThatCannotBeReadLeavesTheEncryptedDataOut) {
  // The trailer names object 8, which is damaged (its "<<" mistyped) or
  // not in the file: the file opens, its page tree read (names and numbers
  // are never enciphered), but its strings and streams are not taken as
  // stored: the content, the title and the packed object are not there.
  for (const EncryptMode& m : {mode(2, 3, 128), mode(5, 6, 256)}) {
    const PdfEncryptor enc(m, "secret", kId);
    const std::string damaged = encrypted_file(enc, "E" + enc.dict().substr(1));
    std::string missing = encrypted_file(enc);
    missing.replace(missing.find("/Encrypt 8 0 R"), 14, "/Encrypt 88 0 R");
    for (const std::string& file : {damaged, missing}) {
      auto doc = PdfDocument::from_bytes_with_icc(as_bytes(file), {});
      ASSERT_TRUE(doc) << doc.error().message();
      ASSERT_EQ(doc->page_count(), 1u);
      EXPECT_EQ(doc->page_size(0).value(), std::pair(200.0, 100.0));
      const auto* state = doc->resolver().encryption();
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->stream_method, vorn_pdf_reader::CryptMethod::Unknown);
      EXPECT_EQ(state->string_method, vorn_pdf_reader::CryptMethod::Unknown);
      auto content = doc->page_contents(0);
      ASSERT_TRUE(content);
      EXPECT_TRUE(content->empty());
      EXPECT_EQ(doc->metadata().title.value_or(""), "");
      EXPECT_FALSE(doc->resolver().resolve(6, 0));
    }
    // The damaged definition is the file's last, an earlier one is sound:
    // that one opens the file, with its password.
    const std::string updated = encrypted_file(enc, "E" + enc.dict().substr(1), enc.dict());
    auto refused = PdfDocument::from_bytes_with_icc(as_bytes(updated), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), PdfErrorKind::PasswordRequired);
    auto doc = PdfDocument::from_bytes_with_password(as_bytes(updated), {}, as_bytes("secret"));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->resolver().encryption()->file_key, enc.file_key());
    auto content = doc->page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), kContent);
    EXPECT_EQ(doc->metadata().title.value_or(""), kTitle);
  }
}

TEST(EncryptedDocument, IdentityFiltersOpenWithoutPasswordTest) {
  // Both crypt filters Identity: the data is stored plain and no password
  // is tested, whatever the caller gives.
  const PdfEncryptor enc(mode(4, 4, 128, "Identity", "Identity"), "secret", kId);
  const std::string file = encrypted_file(enc);
  for (std::string_view pw : {"", "secret", "anything"}) {
    auto doc = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes(pw));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_TRUE(doc->resolver().encryption()->file_key.empty());
    auto content = doc->page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), kContent);
    EXPECT_EQ(doc->metadata().title.value_or(""), kTitle);
  }
}

TEST(EncryptedDocument, EmptyUserPasswordAndMissingId) {
  // A revision-2 file with an empty user password opens without one; a
  // file without /ID is keyed with an empty identifier.
  const PdfEncryptor enc(mode(1, 2, 0), "", "");
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  f.object(3, "<< /Type /Page /Contents 4 0 R >>");
  f.stream(4, "", enc.stream(4, "q Q"));
  f.object(5, enc.dict());
  const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R /Encrypt 5 0 R");
  f.startxref(x);
  auto doc = PdfDocument::from_bytes_with_icc(f.span(), {});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->resolver().encryption()->file_key.size(), 5u);
  auto content = doc->page_contents(0);
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->begin(), content->end()), "q Q");
  auto wrong = PdfDocument::from_bytes_with_password(f.span(), {}, as_bytes("x"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), PdfErrorKind::IncorrectPassword);
}

TEST(EncryptedDocument, EncryptEntryFailures) {
  struct Case {
    std::string encrypt;  // the trailer's /Encrypt value
    std::string object5;
    std::string message;
  };
  const Case cases[] = {
      {"5 0 R", "[1 2]", "Encrypt is not a dict"},
      {"5 0 R", "<< /V 1 /R 2 /U <00> >>", "Encrypt missing /O"},
      {"5 0 R", "<< /V 1 /R 2 /O 7 /U <00> >>", "Encrypt missing /O"},
      {"5 0 R", "<< /V 1 /R 2 /O <00> >>", "Encrypt missing /U"},
      {"<< /V 5 /R 6 /O <00> /U <" + std::string(80, 'A') + "> >>", "null", "AES-256: /U too short"},
  };
  for (const Case& c : cases) {
    PdfFixture f;
    f.header();
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    f.object(3, "<< /Type /Page >>");
    f.object(5, c.object5);
    const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R /Encrypt " + c.encrypt);
    f.startxref(x);
    auto doc = PdfDocument::from_bytes_with_icc(f.span(), {});
    ASSERT_FALSE(doc) << c.object5;
    EXPECT_EQ(doc.error().message(), c.message) << c.object5;
  }
  // /Encrypt null: not encrypted.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  f.object(3, "<< /Type /Page >>");
  const auto x = f.classic_xref({{0, 4}}, "/Size 4 /Root 1 0 R /Encrypt null");
  f.startxref(x);
  auto doc = PdfDocument::from_bytes_with_icc(f.span(), {});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->resolver().encryption(), nullptr);
}

}  // namespace

namespace {

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(EncryptedDocument, KeyLengthsOutsideFiveToSixteenBytesAreClamped) {
  // /Length 8 (one byte) keys as 5 bytes, /Length 4096 as 16, and a crypt
  // filter /Length written in bits (128) as 16: each opens with the key the
  // clamped length gives.
  struct Case {
    EncryptMode mode;
    std::string from, to;
  };
  const Case cases[] = {
      {mode(2, 3, 40, "", ""), "/Length 40", "/Length 8"},
      {mode(2, 3, 40, "", ""), "/Length 40", "/Length 0"},
      {mode(2, 3, 128, "", ""), "/Length 128", "/Length 4096"},
      {mode(4, 4, 128), "/V 4 /R 4 /Length 128", "/V 4 /R 4"},
      {mode(4, 4, 128), "/Length 128 /O", "/O"},
  };
  for (const Case& c : cases) {
    const PdfEncryptor enc(c.mode, "pw", kId);
    std::string dict = replaced(enc.dict(), c.from, c.to);
    if (c.mode.v == 4 && c.to == "/O") dict = replaced(dict, "/Length 16 /AuthEvent", "/Length 128 /AuthEvent");
    const std::string file = encrypted_file(enc, dict);
    auto doc = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes("pw"));
    ASSERT_TRUE(doc) << dict << ": " << doc.error().message();
    EXPECT_EQ(doc->resolver().encryption()->file_key, enc.file_key()) << dict;
    auto content = doc->page_contents(0);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), kContent) << dict;
  }
}

TEST(EncryptedDocument, EmptyPasswordEntriesAreRefusedCleanly) {
  // Empty /O, /U, /OE and /UE strings in every revision: the file does not
  // open (no password can match), and nothing reads or wipes storage that
  // the empty strings do not have.
  const std::string empties[] = {
      "<< /Filter /Standard /V 1 /R 2 /O () /U () /P -4 >>",
      "<< /Filter /Standard /V 2 /R 3 /Length 128 /O () /U () /P -4 >>",
      "<< /Filter /Standard /V 2 /R 3 /Length 128 /O () /U <" + std::string(64, 'A') + "> /P -4 >>",
      "<< /Filter /Standard /V 4 /R 4 /O () /U () /P -4 /CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF "
      "/StrF /StdCF >>",
      "<< /Filter /Standard /V 5 /R 6 /O () /U <" + std::string(96, 'A') + "> /OE () /UE () /Perms () /P -4 >>",
      "<< /Filter /Standard /V 5 /R 5 /O <" + std::string(96, 'B') + "> /U <" + std::string(96, 'A') +
          "> /OE () /UE () /Perms () /P -4 >>",
  };
  for (const std::string& dict : empties) {
    for (const std::string_view password : {std::string_view(), std::string_view("owner")}) {
      PdfFixture f;
      f.header();
      f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
      f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
      f.object(3, "<< /Type /Page >>");
      f.object(5, dict);
      const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R /Encrypt 5 0 R /ID [(" + kId + ") (" + kId + ")]");
      f.startxref(x);
      auto doc = PdfDocument::from_bytes_with_password(f.span(), {}, as_bytes(password));
      ASSERT_FALSE(doc) << dict;
      EXPECT_TRUE(doc.error().kind() == PdfErrorKind::PasswordRequired ||
                  doc.error().kind() == PdfErrorKind::IncorrectPassword)
          << dict << ": " << doc.error().message();
    }
  }
}

TEST(EncryptedDocument, EncryptMetadataChangesTheKey) {
  const PdfEncryptor with(mode(4, 4, 128, "AESV2", "AESV2", true), "pw", kId);
  const PdfEncryptor without(mode(4, 4, 128, "AESV2", "AESV2", false), "pw", kId);
  EXPECT_NE(with.file_key(), without.file_key());
  auto doc = PdfDocument::from_bytes_with_password(as_bytes(encrypted_file(without)), {}, as_bytes("pw"));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->resolver().encryption()->file_key, without.file_key());
}

TEST(EncryptedDocument, IdentityCryptFilterLeavesItsClassAsStored) {
  // One class of objects under /Identity is stored plain while the other
  // is enciphered, for AES-128 and AES-256 alike. The stream and the
  // string are whole AES blocks, so deciphering plain data would not be
  // caught by a length check: it would give garbage.
  const std::string content = "0 0 m 100 50 l S % made 32 long.";
  const std::string title = "A title of exactly thirty-two by";
  ASSERT_EQ(content.size(), 32u);
  ASSERT_EQ(title.size(), 32u);
  struct Case {
    EncryptMode mode;
  };
  const Case cases[] = {
      {mode(4, 4, 128, "Identity", "AESV2")}, {mode(4, 4, 128, "AESV2", "Identity")},
      {mode(5, 6, 256, "Identity", "AESV3")}, {mode(5, 6, 256, "AESV3", "Identity")},
      {mode(5, 5, 256, "Identity", "AESV3")},
  };
  for (const Case& c : cases) {
    const PdfEncryptor enc(c.mode, "pw", kId);
    PdfFixture f;
    f.header("1.7");
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(3, "<< /Type /Page /MediaBox [0 0 200 100] /Contents 4 0 R >>");
    f.stream(4, "", enc.stream(4, content));
    f.object(5, "<< /Title " + enc.string(5, title) + " >>");
    f.object(6, enc.dict());
    const auto x = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R " + enc.id_entry());
    f.startxref(x);
    const std::string what = enc.dict();
    auto doc = PdfDocument::from_bytes_with_password(f.span(), {}, as_bytes("pw"));
    ASSERT_TRUE(doc) << what << ": " << doc.error().message();
    auto got = doc->page_contents(0);
    ASSERT_TRUE(got) << what;
    EXPECT_EQ(std::string(got->begin(), got->end()), content) << what;
    EXPECT_EQ(doc->metadata().title.value_or(""), title) << what;
  }
}

// While it lives, the platform library fetches only digests of an approved
// set, as a configuration in FIPS mode makes it: MD5 is refused, and with
// no such provider loaded every digest is.
class LibraryInFipsMode {
 public:
  LibraryInFipsMode() : was_(EVP_default_properties_is_fips_enabled(nullptr) == 1) {
    EXPECT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
  }
  ~LibraryInFipsMode() { EVP_default_properties_enable_fips(nullptr, was_ ? 1 : 0); }
  LibraryInFipsMode(const LibraryInFipsMode&) = delete;
  LibraryInFipsMode& operator=(const LibraryInFipsMode&) = delete;

 private:
  bool was_;
};

TEST(EncryptedDocument, RefusedDigestsFailTheOpeningCleanly) {
  struct Case {
    const char* name;
    EncryptMode mode;
    // What opening gives while the library refuses: the message of the
    // failure, or empty for "opens" (AES-256 with its own SHA-256 only);
    // nullptr where a FIPS provider, when the machine has one, may give
    // the digests revision 6 needs.
    const char* refused;
  };
  const char* const kMd5 = "decryption needs the MD5 digest, which the crypto library refuses";
  const Case cases[] = {
      {"R2", mode(1, 2, 0), kMd5},
      {"R3_128", mode(2, 3, 128), kMd5},
      {"R4_AESV2", mode(4, 4, 128), kMd5},
      {"R4_RC4", mode(4, 4, 128, "V2", "V2"), kMd5},
      {"R5", mode(5, 5, 256), ""},
      {"R6", mode(5, 6, 256), nullptr},
  };
  for (const Case& c : cases) {
    // The encryptor itself needs the digests.
    const PdfEncryptor enc(c.mode, "secret", kId);
    const std::string file = encrypted_file(enc);
    {
      const LibraryInFipsMode fips;
      auto doc = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes("secret"));
      if (c.refused && *c.refused) {
        ASSERT_FALSE(doc) << c.name;
        EXPECT_EQ(doc.error().kind(), PdfErrorKind::Other) << c.name;
        EXPECT_EQ(doc.error().message(), c.refused) << c.name;
      } else if (c.refused) {
        ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
        auto content = doc->page_contents(0);
        ASSERT_TRUE(content) << c.name;
        EXPECT_EQ(std::string(content->begin(), content->end()), kContent) << c.name;
      } else if (!doc) {
        EXPECT_EQ(doc.error().kind(), PdfErrorKind::Other) << c.name;
        EXPECT_NE(doc.error().message().find("which the crypto library refuses"), std::string::npos)
            << c.name << ": " << doc.error().message();
      }
    }
    auto doc = PdfDocument::from_bytes_with_password(as_bytes(file), {}, as_bytes("secret"));
    EXPECT_TRUE(doc) << c.name << ", the library trusted again: " << doc.error().message();
  }

  // Object keys are MD5 digests: without it, data comes back as stored.
  namespace crypto = vorn_pdf_reader::crypto;
  using vorn_pdf_reader::CryptMethod;
  const std::vector<std::uint8_t> key(16, 7), data(48, 0x5A);
  const LibraryInFipsMode fips;
  auto object_key = crypto::compute_object_key(key, 4, 0, false);
  ASSERT_FALSE(object_key);
  EXPECT_EQ(object_key.error().message(), kMd5);
  EXPECT_EQ(crypto::decrypt_data(key, data, 4, 0, CryptMethod::Rc4), data);
  EXPECT_EQ(crypto::decrypt_data(key, data, 4, 0, CryptMethod::AesV2), data);
}

}  // namespace
