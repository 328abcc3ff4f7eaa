#pragma once
// Numbers written as plain text in files the program reads (font programs,
// metrics, cache files), read by one rule everywhere: the whole text must be
// the number, one optional '+' may come first, no white space is skipped and
// no "0x" form is recognised. Decimal reading is std::from_chars, so results
// are correctly rounded and independent of the locale.
//
// This is not the PostScript token syntax (radix numbers, overflow of
// integers into reals): the scanner has its own rules.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace vorn_common {

namespace number_text_detail {

// Drops the one permitted '+'. A sign after it ("+-5") is refused, since
// from_chars would read the '-' itself.
inline bool strip_plus(std::string_view& s) noexcept {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return false;
  }
  return !s.empty();
}

template <std::integral Int>
std::optional<Int> parse_in_base(std::string_view s, int base) noexcept {
  if (!strip_plus(s)) return std::nullopt;
  Int v{};
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), last, v, base);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

}  // namespace number_text_detail

// Decimal integer; a '-' only for signed types. Overflow gives nothing.
template <std::integral Int>
std::optional<Int> parse_int(std::string_view s) noexcept {
  return number_text_detail::parse_in_base<Int>(s, 10);
}

// Hexadecimal digits of either case, no "0x" prefix. Overflow gives nothing.
template <std::unsigned_integral UInt>
std::optional<UInt> parse_hex(std::string_view s) noexcept {
  return number_text_detail::parse_in_base<UInt>(s, 16);
}

// Decimal floating point as from_chars reads it ("1", "-2.5", ".5", "1e-3",
// "inf", "nan"). A value beyond the range of a double gives nothing.
inline std::optional<double> parse_real(std::string_view s) noexcept {
  if (!number_text_detail::strip_plus(s)) return std::nullopt;
  double v = 0;
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), last, v, std::chars_format::general);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

}  // namespace vorn_common
