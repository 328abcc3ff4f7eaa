#pragma once
// Reads a Type 1 font program (clear text, then an eexec section in binary
// or hexadecimal form) without running its PostScript: the few keys the
// font machinery needs are found by searching the text. The reader is
// lenient; only a missing eexec marker or font name is an error.
//
// PFB segment headers are not recognised: callers unwrap PFB data first.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_fonts {

struct Type1Font {
  // After /FontName; may be empty.
  std::string font_name;
  // Glyph name per code, ".notdef" where the program gives none.
  std::array<std::string, 256> encoding;
  // As stored (charstring-encrypted unless len_iv is -1). An index the
  // program declares but never defines holds an empty vector.
  std::vector<std::vector<std::uint8_t>> subrs;
  // Glyph name to its charstring as stored.
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> charstrings;
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  std::array<double, 4> font_bbox{0, 0, 1000, 1000};
  std::int32_t paint_type = 0;
  // Leading random bytes of every charstring; -1: not encrypted.
  std::int32_t len_iv = 4;
  // Multiple-master weights; absent when the program has none.
  std::optional<std::vector<double>> weight_vector;
  // The Private dictionary's hints, for a writer that carries the program
  // on: the number entries (BlueScale, ForceBold as 1 or 0, ...) and the
  // array entries (BlueValues, StdHW, ...) the program has, by key.
  std::map<std::string, double, std::less<>> private_numbers;
  std::map<std::string, std::vector<double>, std::less<>> private_arrays;
};

namespace type1_parser {

[[nodiscard]] std::expected<Type1Font, std::string> parse_type1(std::span<const std::uint8_t> program);

// Pairs of hexadecimal digits to bytes; other characters are skipped and an
// unpaired last digit is dropped.
std::vector<std::uint8_t> decode_hex(std::span<const std::uint8_t> text);

// eexec decryption without the four leading random bytes.
std::vector<std::uint8_t> decrypt_eexec(std::span<const std::uint8_t> cipher);

// The decimal integer in the first word after the first occurrence of key.
std::optional<std::int32_t> parse_int_value(std::string_view text, std::string_view key);

// The numbers of the first bracketed ("[", "{" or "(") list after key; words
// that are not numbers are skipped; fewer than count numbers give nothing,
// more are cut to count.
std::optional<std::vector<double>> parse_number_array(std::string_view text, std::string_view key,
                                                      std::size_t count);

// The numbers of /WeightVector [...]; an empty list gives nothing.
std::optional<std::vector<double>> parse_weight_vector(std::span<const std::uint8_t> text);

}  // namespace type1_parser

}  // namespace vorn_fonts
