#pragma once
// The text rules the whole program shares: UTF-8 read strictly (no overlong
// forms, no surrogates, nothing past U+10FFFF), bytes that are not UTF-8
// shown with one U+FFFD per maximal ill-formed subpart (the Unicode
// recommendation), and the Unicode White_Space property.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vorn_common {

// What the bytes at one position hold: a well-formed sequence of `length`
// bytes, or (well_formed false) an ill-formed stretch of `length` bytes,
// the longest prefix there that could still begin a sequence (at least 1).
struct Utf8Step {
  std::size_t length = 0;
  bool well_formed = false;
};

// The step at bytes[i]; i must be below bytes.size().
constexpr Utf8Step utf8_step(std::span<const std::uint8_t> bytes, std::size_t i) noexcept {
  const std::uint8_t c = bytes[i];
  if (c < 0x80) return {1, true};
  // The lead byte fixes the length and the range of the second byte (which
  // excludes overlong forms, surrogates and values past U+10FFFF); later
  // bytes are 80..BF.
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  if (len == 0) return {1, false};
  std::size_t k = 1;
  while (k < len && i + k < bytes.size()) {
    const std::uint8_t t = bytes[i + k];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  return {k, k == len};
}

// The length of the well-formed sequence at bytes[i], or 0 when the bytes
// there do not start one.
constexpr std::size_t utf8_sequence_length(std::span<const std::uint8_t> bytes, std::size_t i) noexcept {
  const Utf8Step s = utf8_step(bytes, i);
  return s.well_formed ? s.length : 0;
}

// The code point of the well-formed sequence at bytes[i] and its length in
// bytes; nothing when the bytes there do not start one.
constexpr std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::span<const std::uint8_t> bytes,
                                                                      std::size_t i) noexcept {
  const Utf8Step s = utf8_step(bytes, i);
  if (!s.well_formed) return std::nullopt;
  const std::uint8_t c = bytes[i];
  char32_t cp = s.length == 1 ? c : s.length == 2 ? c & 0x1F : s.length == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < s.length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
  return std::pair{cp, s.length};
}

constexpr bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step s = utf8_step(bytes, i);
    if (!s.well_formed) return false;
    i += s.length;
  }
  return true;
}

inline std::span<const std::uint8_t> text_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline bool is_valid_utf8(std::string_view s) noexcept { return is_valid_utf8(text_bytes(s)); }

// Appends the UTF-8 form of a code point (surrogates and values past
// U+10FFFF are the caller's business).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the bytes with every ill-formed stretch replaced by one U+FFFD:
// well-formed text passes unchanged, and the result may be longer.
inline void append_lossy_utf8(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step s = utf8_step(bytes, i);
    if (s.well_formed) out.append(reinterpret_cast<const char*>(bytes.data() + i), s.length);
    else out += "\xEF\xBF\xBD";
    i += s.length;
  }
}

inline std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

inline std::string lossy_utf8(std::string_view bytes) { return lossy_utf8(text_bytes(bytes)); }

// A-Z lowered, every other byte kept (no locale, no multi-byte case).
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Bytes taken by the white-space character that starts at s[i], 0 when
// another character (or no well-formed one) starts there.
inline std::size_t white_space_length_at(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return 0;
  const auto d = decode_utf8(text_bytes(s), i);
  return d && is_unicode_white_space(d->first) ? d->second : 0;
}

// The text without its leading and trailing Unicode white space.
inline std::string_view trim_unicode_white_space(std::string_view s) noexcept {
  std::size_t from = 0;
  while (const std::size_t n = white_space_length_at(s, from)) from += n;
  std::size_t to = s.size();
  while (to > from) {
    // The last character starts at most three continuation bytes back.
    std::size_t start = to - 1;
    while (start > from && to - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (white_space_length_at(s, start) != to - start) break;
    to = start;
  }
  return s.substr(from, to - from);
}

}  // namespace vorn_common
