/*
 * Finds the PostScript part of an EPS file and reads its bounding box, working on a byte view that
 * is neither copied nor changed. The tests on the first bytes or the first line stand apart from
 * the box search. In the search, read_eps_bounding_box runs scan_for_bbox over the head and, if
 * the box is deferred, over the tail; matching lines go through parse_four_numbers, which hands
 * its words to parse_number. The slots passed by reference carry results from the first scan into
 * the second.
 */
#include "core/eps.h"

#include <charconv>
#include <cmath>

#include "common/text.h"

namespace vorn_core::eps {

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// an int. The bytes 20 01 00 00 give 0x120, or 288. The caller makes sure that four bytes are
// there.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool starts_with(std::span<const std::uint8_t> line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::string_view(reinterpret_cast<const char*>(line.data()), prefix.size()) == prefix;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole word as a finite decimal number: optional sign, digits with an
// optional point (at least one digit), optional exponent.
std::optional<double> parse_number(std::string_view w) {
  // This walk settles the form before any conversion, because from_chars alone would accept "inf"
  // and stop quietly after the 12 of "12pt".
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < w.size() && is_digit(w[i])) ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && is_digit(w[i])) ++i, ++digits;
  }
  // "5." and ".5" pass, while "." and "-" have no digit and fail.
  if (digits == 0) return std::nullopt;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < w.size() && is_digit(w[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != w.size()) return std::nullopt;
  // from_chars takes no leading "+"; it rounds correctly and ignores locale.
  std::string_view body = w;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ptr != body.data() + body.size()) return std::nullopt;
  // from_chars leaves v untouched here, so the exponent's sign tells the two cases apart: "1e-999"
  // becomes 0, "-1e-999" becomes -0 and "1e999" is refused.
  if (ec == std::errc::result_out_of_range) {
    // Underflow gives (signed) zero; overflow is not a finite number.
    std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') return body[0] == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool has_dos_eps_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0xC5 && bytes[1] == 0xD0 && bytes[2] == 0xD3 && bytes[3] == 0xC6;
}

}  // namespace

std::span<const std::uint8_t> strip_dos_eps_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !has_dos_eps_magic(bytes)) return bytes;
  // Held in 64 bits, the sum of two 32-bit fields cannot wrap. With 100 bytes of input, offset 32
  // and length 200 give the range 32 to 100; an offset of 500 gives an empty span.
  const std::uint64_t offset = le32(bytes.data() + 4);
  const std::uint64_t length = le32(bytes.data() + 8);
  const std::uint64_t size = bytes.size();
  const std::uint64_t start = std::min(offset, size);
  const std::uint64_t end = std::min(offset + length, size);
  return bytes.subspan(std::size_t(start), std::size_t(end - start));
}

bool starts_as_postscript(std::span<const std::uint8_t> bytes) {
  return starts_with(bytes, "%!") || has_dos_eps_magic(bytes);
}

bool content_is_epsf(std::span<const std::uint8_t> bytes) {
  std::size_t len = 0;
  while (len < bytes.size() && bytes[len] != '\r' && bytes[len] != '\n') ++len;
  if (len == bytes.size()) len = std::min<std::size_t>(bytes.size(), 256);
  if (len < 4) return false;
  const std::string_view line(reinterpret_cast<const char*>(bytes.data()), len);
  return line.find("EPSF") != std::string_view::npos;
}

std::optional<BoundingBox> parse_four_numbers(std::string_view text) {
  using vorn_common::decode_utf8;
  using vorn_common::is_unicode_white_space;
  BoundingBox box{};
  int found = 0;
  const auto bytes = vorn_common::text_bytes(text);
  std::size_t i = 0;
  while (i < bytes.size() && found < 4) {
    // Skip white space, then take one word.
    auto cp = decode_utf8(bytes, i);
    if (!cp) return std::nullopt;
    if (is_unicode_white_space(cp->first)) {
      i += cp->second;
      continue;
    }
    const std::size_t word = i;
    i += cp->second;
    while (i < bytes.size()) {
      cp = decode_utf8(bytes, i);
      if (!cp) return std::nullopt;
      if (is_unicode_white_space(cp->first)) break;
      i += cp->second;
    }
    if (auto v = parse_number(text.substr(word, i - word))) box[found++] = *v;
  }
  if (found < 4) return std::nullopt;
  return box;
}

void scan_for_bbox(std::span<const std::uint8_t> window, std::optional<BoundingBox>& bbox,
                   std::optional<BoundingBox>& hires, bool& atend) {
  static constexpr std::string_view kHiRes = "%%HiResBoundingBox:";
  static constexpr std::string_view kPlain = "%%BoundingBox:";
  std::size_t i = 0;
  while (i < window.size()) {
    std::size_t j = i;
    while (j < window.size() && window[j] != '\r' && window[j] != '\n') ++j;
    const std::span<const std::uint8_t> line = window.subspan(i, j - i);
    // CR and LF each end a line, so a CR LF pair yields an empty line between them, which the next
    // test drops.
    i = j + 1;
    if (line.empty()) continue;
    if (starts_with(line, kHiRes)) {
      const std::string_view rest(reinterpret_cast<const char*>(line.data()) + kHiRes.size(),
                                  line.size() - kHiRes.size());
      // A line that is malformed or has fewer than four numbers leaves an earlier box in place.
      if (vorn_common::is_valid_utf8(rest))
        if (auto b = parse_four_numbers(rest)) hires = b;
      continue;
    }
    if (starts_with(line, kPlain)) {
      const std::string_view rest(reinterpret_cast<const char*>(line.data()) + kPlain.size(),
                                  line.size() - kPlain.size());
      std::string_view t = rest;
      auto trim_char = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
      while (!t.empty() && trim_char(t.front())) t.remove_prefix(1);
      while (!t.empty() && trim_char(t.back())) t.remove_suffix(1);
      if (t == "(atend)") {
        atend = true;
        continue;
      }
      if (vorn_common::is_valid_utf8(rest))
        if (auto b = parse_four_numbers(rest)) bbox = b;
    }
  }
}

std::optional<BoundingBox> read_eps_bounding_box(std::span<const std::uint8_t> bytes) {
  std::optional<BoundingBox> bbox, hires;
  bool atend = false;
  scan_for_bbox(bytes.first(std::min(bytes.size(), kScanWindow)), bbox, hires, atend);
  // A file within one window has been seen whole already. In a file of 5000 bytes the two windows
  // overlap, which changes nothing, as a comment met twice stores the same box.
  if (bytes.size() > kScanWindow && atend) scan_for_bbox(bytes.last(kScanWindow), bbox, hires, atend);
  if (hires) return hires;
  return bbox;
}

}  // namespace vorn_core::eps
