#pragma once
// /ToUnicode streams read into one Unicode value per character code, the
// value a font's cmap is searched with for that code.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace vorn_pdf_reader::font {

using ToUnicodeMap = std::unordered_map<std::uint16_t, std::uint32_t>;

// The bfchar and bfrange entries of the program, read as a token stream
// whatever its line breaks (cmap_syntax.h). Never fails; codes are kept by
// their low 16 bits, a later entry for a code replaces an earlier one.
ToUnicodeMap parse_to_unicode(std::span<const std::uint8_t> bytes);
// One destination's bytes, UTF-16 units: the ligatures by their units, else
// the first unit (a single byte is its own value); nothing when empty.
std::optional<std::uint32_t> destination_unicode(std::span<const std::uint8_t> units);

}  // namespace vorn_pdf_reader::font
