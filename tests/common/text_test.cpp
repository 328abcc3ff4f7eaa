// The shared text rules: strict UTF-8 sequences, lossy UTF-8 with one
// U+FFFD per maximal ill-formed subpart, and the Unicode White_Space set.

#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorn_common;

TEST(Text, LossyUtf8ReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},                      // well-formed two-byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // well-formed four-byte
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF, the last code point
      {"a\x80z", "a" + r + "z"},                     // lone continuation
      {"\xC0\xAF", r + r},                           // C0 never begins a sequence
      {"\xE2\x82", r},                               // truncated: one replacement
      {"\xE2\x82z", r + "z"},
      {"\xED\xA0\x80", r + r + r},                   // surrogate: ED A0 is no prefix
      {"\xF0\x80\x80", r + r + r},                   // overlong four-byte
      {"\xF4\x90\x80\x80", r + r + r + r},           // beyond U+10FFFF
      {"\xF1\x80\x80\xE1\x80\xC2", r + r + r},       // the Unicode example, three subparts
      {"\xFF", r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(std::string_view(c.in)), c.in == c.out) << c.in;
  }
}

TEST(Text, SequenceLengthAndCodePoint) {
  const struct {
    std::string bytes;
    std::size_t at, length;
    char32_t cp;
  } cases[] = {
      {"A", 0, 1, U'A'},
      {"x\xC3\xA9", 1, 2, 0xE9},
      {"\xE0\xA0\x80", 0, 3, 0x800},          // the first three-byte code point
      {"\xEF\xBF\xBD", 0, 3, 0xFFFD},
      {"\xF0\x90\x80\x80", 0, 4, 0x10000},    // the first four-byte code point
      {"\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
      {"\xE0\x9F\xBF", 0, 0, 0},              // overlong
      {"\xED\xBF\xBF", 0, 0, 0},              // surrogate
      {"\xF0\x9F\x98", 0, 0, 0},              // cut short at the end
      {"\x80", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto bytes = text_bytes(c.bytes);
    EXPECT_EQ(utf8_sequence_length(bytes, c.at), c.length) << c.bytes;
    const auto decoded = decode_utf8(bytes, c.at);
    ASSERT_EQ(decoded.has_value(), c.length != 0) << c.bytes;
    if (decoded) {
      EXPECT_EQ(decoded->first, c.cp) << c.bytes;
      EXPECT_EQ(decoded->second, c.length) << c.bytes;
    }
  }
}

TEST(Text, AppendUtf8RoundTripsAtEveryLengthBoundary) {
  for (const char32_t cp : {U'\0', U'\x7F', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                            char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out = "x";
    append_utf8(out, cp);
    const auto decoded = decode_utf8(text_bytes(out), 1);
    ASSERT_TRUE(decoded) << static_cast<unsigned>(cp);
    EXPECT_EQ(decoded->first, cp);
    EXPECT_EQ(decoded->second + 1, out.size());
  }
}

TEST(Text, UnicodeWhiteSpace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                     char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F},
                     char32_t{0x205F}, char32_t{0x3000}})
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {char32_t{0x08}, char32_t{0x0E}, U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}})
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimUnicodeWhiteSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  { 1 2 add }\n", "{ 1 2 add }"},
      {"\u00A0\u3000x y\u2028\u0085", "x y"},
      {" \t\r\n", ""},
      {"", ""},
      {"\u00E9 ", "\u00E9"},         // a two-byte letter stays
      {"a\u200B", "a\u200B"},        // zero width space is no white space
      {"\xA0 a \xC2", "\xA0 a \xC2"},  // ill-formed bytes are not white space
      {" \xFF ", "\xFF"},              // and stop the trimming
      {"x \x80", "x \x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
  EXPECT_EQ(white_space_length_at("a\u3000", 1), 3u);
  EXPECT_EQ(white_space_length_at("a\u3000", 0), 0u);
  EXPECT_EQ(white_space_length_at("a", 5), 0u);
}

}  // namespace
