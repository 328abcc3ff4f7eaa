/*
 * Builds Type 1 font programs as text, encrypts their private part and checks what the parser
 * reads from them. A program is a clear header, the eexec marker and the output of private_part,
 * joined by font_program; parse_ok then gives the parsed font or records the failure. The
 * Type1Font cases check whole programs, from names, encodings and header values to Subrs,
 * CharStrings and the defaults used when a value is absent or malformed. The Type1Parser cases
 * call the parser's helpers directly on short inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "fonts/encodings.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"

namespace {

using namespace type1_test;
using vorn_fonts::Type1Font;
using vorn_fonts::type1_parser::decode_hex;
using vorn_fonts::type1_parser::decrypt_eexec;
using vorn_fonts::type1_parser::parse_int_value;
using vorn_fonts::type1_parser::parse_number_array;
using vorn_fonts::type1_parser::parse_type1;
using vorn_fonts::type1_parser::parse_weight_vector;
namespace enc = vorn_fonts::encoding;

// Charstrings are encrypted on their own, inside the eexec encryption. The parser returns them
// still encrypted, so tests compare with these bytes directly, and decryption is left to the
// interpreter, which is given lenIV.
const Bytes kSubr0 = encrypt_charstring(Cs().nums({3, 0}).esc(kCallothersubr).esc(kPop).esc(kPop).esc(kSetcurrentpoint).op(kReturn));
const Bytes kSubr1 = encrypt_charstring(Cs().nums({0, 1}).esc(kCallothersubr).op(kReturn));
const Bytes kGlyphA = encrypt_charstring(Cs().nums({20, 600}).op(kHsbw).nums({0, 0}).op(kRmoveto).op(kEndchar));
const Bytes kGlyphB = encrypt_charstring(Cs().nums({30, 500}).op(kHsbw).op(kEndchar));

std::string private_part(std::string_view subrs, std::string_view charstrings, std::string_view extra = "") {
  // extra goes ahead of the Subrs, which is where cases put /lenIV or /WeightVector. With empty
  // arguments the CharStrings dictionary is still there but holds no entries.
  return "dup /Private 8 dict dup begin\n"
         "/RD{string currentfile exch readstring pop}executeonly def\n"
         "/ND{noaccess def}executeonly def\n"
         "/NP{noaccess put}executeonly def\n" +
         std::string(extra) + std::string(subrs) + "ND\n2 index /CharStrings 4 dict dup begin\n" +
         std::string(charstrings) +
         "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n"
         "mark currentfile closefile\n";
}

std::string standard_subrs() {
  return "/Subrs 2 array\n" + subr_entry(0, kSubr0) + subr_entry(1, kSubr1);
}

std::string standard_charstrings() { return charstring_entry("A", kGlyphA) + charstring_entry("B", kGlyphB); }

// On an error this records the message and returns a default font, so the caller's checks still
// have an object to read. Tests that index a list or call at() mostly assert its size first.
Type1Font parse_ok(const Bytes& program) {
  auto f = parse_type1(program);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
  return f ? *f : Type1Font{};
}

TEST(Type1Font, ReadsAProgramWithDefaults) {
  const Type1Font f = parse_ok(font_program(clear_part("Foo-Bold", "/Encoding StandardEncoding def\n"),
                                            private_part(standard_subrs(), standard_charstrings())));
  EXPECT_EQ(f.font_name, "Foo-Bold");
  EXPECT_EQ(f.font_matrix, (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(f.font_bbox, (std::array<double, 4>{0, 0, 1000, 1000}));
  EXPECT_EQ(f.paint_type, 0);
  EXPECT_EQ(f.len_iv, 4);
  EXPECT_FALSE(f.weight_vector.has_value());
  ASSERT_EQ(f.subrs.size(), 2u);
  EXPECT_EQ(f.subrs[0], kSubr0);
  EXPECT_EQ(f.subrs[1], kSubr1);
  ASSERT_EQ(f.charstrings.size(), 2u);
  EXPECT_EQ(f.charstrings.at("A"), kGlyphA);
  EXPECT_EQ(f.charstrings.at("B"), kGlyphB);
  for (std::size_t c = 0; c < 256; ++c) EXPECT_EQ(f.encoding[c], enc::STANDARD_ENCODING[c]);
}

TEST(Type1Font, HeaderValues) {
  // Seven matrix numbers are cut to the first six. In the box the word x is skipped, and +30 and
  // 1e2 are read as 30 and 100, which leaves just the four numbers needed.
  const Type1Font f = parse_ok(font_program(clear_part("M", "/PaintType 2 def\n/FontMatrix [0.002 0 0.5 0.002 1 2 7] def\n"
                                                            "/FontBBox {-10 x -20.5 +30 1e2} readonly def\n"),
                                            private_part("", "")));
  EXPECT_EQ(f.paint_type, 2);
  EXPECT_EQ(f.font_matrix, (std::array<double, 6>{0.002, 0, 0.5, 0.002, 1, 2}));
  EXPECT_EQ(f.font_bbox, (std::array<double, 4>{-10, -20.5, 30, 100}));

  const Type1Font five = parse_ok(font_program(clear_part("M", "/FontMatrix [0.002 0 0 0.002 0] def\n/PaintType x def\n"),
                                               private_part("", "")));
  // Five numbers are too few, so the whole default matrix stays; the values that were read are not
  // mixed into it. A paint type that is not a number also falls back to its default.
  EXPECT_EQ(five.font_matrix, (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(five.paint_type, 0);
}

TEST(Type1Font, FontNameAndMarkerErrors) {
  struct Case {
    std::string clear;
    // The expected name when ok is true, otherwise the expected error text.
    const char* name_or_error;
    bool ok;
  };
  // A name runs to the next whitespace or the end of the text, so a slash inside it is kept, as in
  // A/B. A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD. The key is
  // case-sensitive and has to be followed by a name with a slash.
  const Case cases[] = {
      {"/FontName /Foo-Bold def\n", "Foo-Bold", true},
      {"/FontName\n\t/Tab def\n", "Tab", true},
      {"/FontName/Tight def\n", "Tight", true},
      {"/FontName /A/B def\n", "A/B", true},
      {"/FontName /AtTheEnd", "AtTheEnd", true},
      {"/FontName /F\xFFo def\n", "F\xEF\xBF\xBDo", true},
      {"/FontName def\n", "Missing /FontName in font header", false},
      {"/FontName ", "Missing /FontName in font header", false},
      {"/Fontname /Foo def\n", "Missing /FontName in font header", false},
  };
  for (const Case& c : cases) {
    auto f = parse_type1(font_program(c.clear, private_part("", "")));
    ASSERT_EQ(f.has_value(), c.ok) << c.clear;
    if (c.ok) {
      EXPECT_EQ(f->font_name, c.name_or_error);
    } else {
      EXPECT_EQ(f.error(), c.name_or_error);
    }
  }
  // The marker is matched with exactly one space. The first two texts have no font name either, so
  // they also show that the missing marker is the error reported.
  for (const char* text : {"", "currentfile", "/FontName /Foo def currentfile  eexec"}) {
    auto f = parse_type1(to_bytes(text));
    ASSERT_FALSE(f.has_value()) << text;
    EXPECT_EQ(f.error(), "Missing 'currentfile eexec' marker");
  }
}

TEST(Type1Font, Encodings) {
  // The last entry for a code wins, so 65 becomes Aacute. Code 300 is out of range, and an entry
  // with an empty name or without a number right after dup is ignored. 070 is read as decimal 70.
  // Here, unlike in /FontName, a slash ends the name, so /C/D gives C.
  const std::string custom =
      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /A put\ndup 65 /Aacute put\ndup 300 /B put\ndup 66/B put\ndup 67 /C/D put\n"
      "dup 68 / put\ndup x 69 /E put\ndup 070 /F put\ndup 71\t/G\rput\nreadonly def\n";
  struct Case {
    const char* what;
    std::string extra;
    std::array<std::string, 256> expect;
  };
  std::array<std::string, 256> notdef;
  notdef.fill(".notdef");
  std::array<std::string, 256> standard, latin1, dups = notdef;
  for (std::size_t c = 0; c < 256; ++c) {
    standard[c] = enc::STANDARD_ENCODING[c];
    latin1[c] = enc::ISO_LATIN1_ENCODING[c];
  }
  dups[65] = "Aacute";
  dups[66] = "B";
  dups[67] = "C";
  dups[70] = "F";
  dups[71] = "G";
  const Case cases[] = {
      {"standard", "/Encoding StandardEncoding def\n", standard},
      {"standard with an array", "% 256 array\n/Encoding StandardEncoding def\n", notdef},
      {"latin1", "/Encoding ISOLatin1Encoding def\n", latin1},
      {"custom", custom, dups},
      {"none", "", notdef},
      {"dup entries without /Encoding", "dup 65 /A put\n", notdef},
  };
  for (const Case& c : cases) {
    const Type1Font f = parse_ok(font_program(clear_part("E", c.extra), private_part("", "")));
    for (std::size_t code = 0; code < 256; ++code) EXPECT_EQ(f.encoding[code], c.expect[code]) << c.what << " " << code;
  }
}

TEST(Type1Font, HexAndBinaryEexecGiveTheSameFont) {
  const std::string clear = clear_part("Hx", "/Encoding StandardEncoding def\n");
  const std::string priv = private_part(standard_subrs(), standard_charstrings(), "/lenIV 4 def\n");
  const Type1Font bin = parse_ok(font_program(clear, priv, false));
  const Type1Font hex = parse_ok(font_program(clear, priv, true));
  EXPECT_EQ(hex.font_name, bin.font_name);
  EXPECT_EQ(hex.subrs, bin.subrs);
  EXPECT_EQ(hex.charstrings, bin.charstrings);
  EXPECT_EQ(hex.charstrings.size(), 2u);
  EXPECT_EQ(hex.len_iv, bin.len_iv);

  // The decoded and decrypted Private parts agree byte for byte.
  const Bytes cipher = encrypt_eexec(to_bytes(priv));
  std::string hex_text;
  // Writes the high digit first and breaks the line after 32 bytes, so decoding also has to pass
  // over line ends inside the data.
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex_text += kDigits[cipher[i] >> 4];
    hex_text += kDigits[cipher[i] & 15];
    if (i % 32 == 31) hex_text += "\r\n";
  }
  EXPECT_EQ(decrypt_eexec(decode_hex(to_bytes(hex_text))), to_bytes(priv));
  EXPECT_EQ(decrypt_eexec(cipher), to_bytes(priv));

  // Text after the marker that is not hexadecimal in its first 40 bytes is
  // binary, even when it starts with hex digits.
  Bytes mixed = to_bytes(clear + "currentfile eexec\r\n");
  const Bytes tail = to_bytes("abcdef zz");
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  const Type1Font m = parse_ok(mixed);
  EXPECT_TRUE(m.charstrings.empty());
}

TEST(Type1Font, LenIV) {
  struct Case {
    const char* extra;
    int len_iv;
  };
  // Negative values all become -1, which means no encryption. Text that is not a number, or a
  // number beyond 32 bits, leaves the default of 4.
  const Case cases[] = {{"/lenIV -1 def\n", -1}, {"/lenIV -2 def\n", -1}, {"", 4},
                        {"/lenIV 0 def\n", 0},   {"/lenIV 7 def\n", 7},   {"/lenIV abc def\n", 4},
                        {"/lenIV 99999999999 def\n", 4}};
  for (const Case& c : cases) {
    const Type1Font f = parse_ok(font_program(clear_part("L"), private_part("", "", c.extra)));
    EXPECT_EQ(f.len_iv, c.len_iv) << c.extra;
  }
}

TEST(Type1Font, SubrsKeepDeclaredCount) {
  const Bytes s0 = to_bytes("zero"), s1 = to_bytes("one"), s5 = to_bytes("five");
  const std::string subrs = "/Subrs 3 array\n" + subr_entry(0, s0) + subr_entry(1, s1, "-|") + subr_entry(5, s5);
  const Type1Font f = parse_ok(font_program(clear_part("S"), private_part(subrs, standard_charstrings())));
  // The declared count sets the size: entry 5 lies outside and is dropped, while slot 2 has no
  // entry and stays empty, so later indexes would not shift. The -| token works like RD.
  ASSERT_EQ(f.subrs.size(), 3u);
  EXPECT_EQ(f.subrs[0], s0);
  EXPECT_EQ(f.subrs[1], s1);
  EXPECT_TRUE(f.subrs[2].empty());
  EXPECT_EQ(f.charstrings.size(), 2u);

  const Type1Font none = parse_ok(font_program(clear_part("S"), private_part("", standard_charstrings())));
  EXPECT_TRUE(none.subrs.empty());
  // Without a readable count no list is made, even though a valid entry follows.
  const Type1Font bad_count = parse_ok(font_program(clear_part("S"), private_part("/Subrs x array\n" + subr_entry(0, s0), "")));
  EXPECT_TRUE(bad_count.subrs.empty());
}

// A declared count is not trusted for the size of the list.
TEST(Type1Font, HugeSubrsCountIsBounded) {
  const Bytes s0 = to_bytes("zero");
  const std::string priv = private_part("/Subrs 4000000000 array\n" + subr_entry(0, s0), standard_charstrings());
  const Type1Font f = parse_ok(font_program(clear_part("S"), priv));
  ASSERT_FALSE(f.subrs.empty());
  // The limit follows the length of the private part, not the four billion declared, so memory use
  // stays in proportion to the input. The entry that is present must still be read.
  EXPECT_LE(f.subrs.size(), priv.size() + 1024);
  EXPECT_EQ(f.subrs[0], s0);
  EXPECT_EQ(f.charstrings.size(), 2u);
}

TEST(Type1Font, CharStringsEntries) {
  const Bytes a = to_bytes("aaa"), b = to_bytes("b b"), c = to_bytes("ccc");
  // Both binary tokens; a second entry for a name replaces the first; a
  // name that is not UTF-8 is skipped; the last entry's count runs past the
  // end of the data and ends the list.
  const std::string charstrings = charstring_entry("A", c) + charstring_entry("A", a) +
                                  charstring_entry("B", b, "-|") + charstring_entry("bad\xC3(", a) +
                                  charstring_entry("C", c) + "/Broken 12 XX abc ND\n" +
                                  charstring_entry("D", c) + "/Truncated 999999 RD ";
  const Type1Font f = parse_ok(font_program(clear_part("C"), private_part(standard_subrs(), charstrings)));
  // Broken has neither RD nor -| after its count, so it is passed over and reading goes on with D.
  // A, B, C and D remain.
  EXPECT_EQ(f.charstrings.size(), 4u);
  EXPECT_EQ(f.charstrings.at("A"), a);
  EXPECT_EQ(f.charstrings.at("B"), b);
  EXPECT_EQ(f.charstrings.at("C"), c);
  EXPECT_EQ(f.charstrings.at("D"), c);
  EXPECT_FALSE(f.charstrings.contains("Truncated"));
}

TEST(Type1Font, NothingAfterTheMarker) {
  // The marker is the last thing in the data, without even a line end after it. An empty private
  // part is no error and leaves the defaults.
  const Bytes program = to_bytes(clear_part("Empty") + "currentfile eexec");
  const Type1Font f = parse_ok(program);
  EXPECT_EQ(f.font_name, "Empty");
  EXPECT_TRUE(f.subrs.empty());
  EXPECT_TRUE(f.charstrings.empty());
  EXPECT_EQ(f.len_iv, 4);
}

TEST(Type1Font, WeightVector) {
  // The vector is found in the clear header as well as in the private part. Empty brackets count
  // as no vector at all, not as one of length zero.
  const Type1Font clear = parse_ok(font_program(clear_part("W", "/WeightVector [0.25 0.75] def\n"), private_part("", "")));
  EXPECT_EQ(clear.weight_vector, (std::vector<double>{0.25, 0.75}));
  const Type1Font priv = parse_ok(font_program(clear_part("W"), private_part("", "", "/WeightVector [1 0 0] def\n")));
  EXPECT_EQ(priv.weight_vector, (std::vector<double>{1, 0, 0}));
  const Type1Font empty = parse_ok(font_program(clear_part("W", "/WeightVector [ ] def\n"), private_part("", "")));
  EXPECT_FALSE(empty.weight_vector.has_value());
}

TEST(Type1Parser, DecodeHex) {
  // Characters that are not hex digits are skipped wherever they stand, so f-f still pairs up to
  // FF. A last digit without a partner is dropped: the 5 after z gives no byte.
  EXPECT_EQ(decode_hex(to_bytes("4a 4B\nz5")), (Bytes{0x4A, 0x4B}));
  EXPECT_EQ(decode_hex(to_bytes("0")), Bytes{});
  EXPECT_EQ(decode_hex(to_bytes("f-f")), Bytes{0xFF});
}

TEST(Type1Parser, DecryptEexec) {
  // eexec data starts with four bytes that are thrown away after decryption, so four bytes or
  // fewer leave nothing.
  EXPECT_TRUE(decrypt_eexec(Bytes{1, 2, 3, 4}).empty());
  EXPECT_TRUE(decrypt_eexec(Bytes{}).empty());
  EXPECT_EQ(decrypt_eexec(encrypt_eexec(to_bytes("x"))), to_bytes("x"));
}

TEST(Type1Parser, IntValues) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // The whole token has to be a decimal integer within 32 bits: 5x and 0x10 are refused, not cut
  // to 5 and 0. One sign is allowed, whitespace before the value may include line ends, and the
  // value may be the last thing in the text.
  const Case cases[] = {
      {"/K 12 def", 12},          {"/K\n  -3 def", -3},     {"/K +5 def", 5},       {"/K 5x def", std::nullopt},
      {"/K 2147483648 def", std::nullopt}, {"/K -2147483648 def", INT32_MIN}, {"/K 0x10", std::nullopt},
      {"/K +-5", std::nullopt},   {"/K", std::nullopt},     {"no key", std::nullopt}, {"/K 7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int_value(c.text, "/K"), c.value) << c.text;
}

TEST(Type1Parser, NumberArrays) {
  struct Case {
    const char* text;
    std::size_t count;
    std::optional<std::vector<double>> value;
  };
  // count is both the least number needed and the most returned. The first closing bracket ends
  // the array, so [1 2 ] 3] has two numbers and fails for three, and an array without a closing
  // bracket fails even when it has enough. A malformed token such as 0x1 is dropped whole, leaving
  // 2 and 3.
  const Case cases[] = {
      {"/K [1 2 3]", 3, std::vector<double>{1, 2, 3}},
      {"/K {1 2 3 4}", 2, std::vector<double>{1, 2}},
      {"/K (1 .5 -2e1)", 3, std::vector<double>{1, 0.5, -20}},
      {"/K [1 2 ] 3]", 3, std::nullopt},
      {"/K [1 [2] 3]", 1, std::vector<double>{1}},
      {"/K [1 2 3", 3, std::nullopt},
      {"/K 1 2 3", 3, std::nullopt},
      {"/K [0x1 2 3]", 2, std::vector<double>{2, 3}},
      {"/K [0x1 2 3]", 3, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number_array(c.text, "/K", c.count), c.value) << c.text;
  // The weight vector has no fixed count: it keeps each number it can read and skips the rest.
  // Only square brackets are accepted, though the general array reader also takes braces and
  // parentheses.
  EXPECT_EQ(parse_weight_vector(to_bytes("/WeightVector [0.5 junk 0.5]")), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(parse_weight_vector(to_bytes("/WeightVector {0.5 0.5}")), std::nullopt);
}

}  // namespace
