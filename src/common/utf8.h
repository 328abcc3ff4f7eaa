#pragma once
// Bytes read as UTF-8 with each ill-formed sequence replaced by U+FFFD, one
// replacement per maximal subpart (the Unicode recommendation), so
// well-formed text passes unchanged and the result may be longer. The one
// rule for every place that shows file bytes as text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn_common {

inline void append_lossy_utf8(std::string& out, std::span<const std::uint8_t> b) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The well-formed sequences: the lead byte fixes the length and the
    // range allowed for the second byte; later bytes are 80..BF.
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
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest prefix that can still begin a well-formed sequence is
    // the maximal subpart: one replacement for all of it.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const std::uint8_t t = b[i + k];
      const std::uint8_t tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
      if (t < tlo || t > thi) break;
      ++k;
    }
    if (k == len) out.append(reinterpret_cast<const char*>(b.data() + i), len);
    else out += kReplacement;
    i += k;
  }
}

inline std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size());
  append_lossy_utf8(s, bytes);
  return s;
}

inline std::string lossy_utf8(std::string_view bytes) {
  return lossy_utf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vorn_common
