#pragma once
// Floating-point std::from_chars for the fuzz build, whose standard library
// (libc++ 19) has only the integer forms. Read before every source of that
// build, and only there. It takes what from_chars takes (an optional '-',
// then digits with an optional point and exponent, "inf", "infinity",
// "nan" or "nan(chars)", letters in any case; no leading white space or
// '+') and converts the text with strtod in the "C" locale; a value that
// overflows, or underflows to zero, is out of range, as from_chars reports
// it. A subnormal value is read: strtod says ERANGE for it too, but it is
// a value of the type, which from_chars gives.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <string>
#include <system_error>

#include <locale.h>

namespace vorn_fuzz_from_chars {

inline bool match_word(const char*& p, const char* last, const char* word) {
  const char* q = p;
  for (; *word; ++word, ++q)
    if (q == last || (*q | 0x20) != *word) return false;
  p = q;
  return true;
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the longest prefix of [first, last) that from_chars reads as a
// number in the general format, or `first`.
inline const char* number_end(const char* first, const char* last) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  const char* word = p;
  if (match_word(word, last, "inf")) {
    const char* longer = word;
    return match_word(longer, last, "inity") ? longer : word;
  }
  if (match_word(word, last, "nan")) {
    if (word != last && *word == '(') {
      const char* q = word + 1;
      while (q != last && (is_digit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_')) ++q;
      if (q != last && *q == ')') return q + 1;
    }
    return word;
  }
  const char* digits = p;
  while (p != last && is_digit(*p)) ++p;
  bool any = p != digits;
  if (p != last && *p == '.') {
    const char* fraction = ++p;
    while (p != last && is_digit(*p)) ++p;
    any = any || p != fraction;
  }
  if (!any) return first;
  if (p != last && (*p | 0x20) == 'e') {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    const char* exponent = q;
    while (q != last && is_digit(*q)) ++q;
    if (q != exponent) p = q;
  }
  return p;
}

inline locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

template <class T, class Convert>
std::from_chars_result convert(const char* first, const char* last, T& value, Convert to_value) {
  const char* end = number_end(first, last);
  if (end == first) return {first, std::errc::invalid_argument};
  const std::string text(first, end);
  errno = 0;
  const T v = to_value(text.c_str(), nullptr, c_locale());
  if (errno == ERANGE && (v == 0 || std::isinf(v))) return {end, std::errc::result_out_of_range};
  value = v;
  return {end, std::errc()};
}

}  // namespace vorn_fuzz_from_chars

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  return vorn_fuzz_from_chars::convert(first, last, value, strtod_l);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format = chars_format::general) {
  return vorn_fuzz_from_chars::convert(first, last, value, strtof_l);
}

}  // namespace std
