#pragma once
// /ToUnicode streams read into one Unicode value per character code, the
// value a font's cmap is searched with for that code.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn_pdf_reader::font {

using ToUnicodeMap = std::unordered_map<std::uint16_t, std::uint32_t>;

// Never fails; codes are kept by their low 16 bits.
ToUnicodeMap parse_to_unicode(std::span<const std::uint8_t> bytes);
// One destination's digits: the ligatures by their units, else the first
// UTF-16 unit.
std::optional<std::uint32_t> hex_to_unicode(std::string_view digits);
std::vector<std::string_view> extract_hex_tokens(std::string_view line);

}  // namespace vorn_pdf_reader::font
