#pragma once
// Glyph names and Unicode values in both directions, and the standard
// Macintosh glyph order that TrueType post tables index into.
//
// The two directions are deliberately not inverses of each other: the
// reverse table is the smaller set of names that font builders expect for
// a code point (U+2206 is "Delta" although "Delta" reads as U+0394).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn_fonts::agl {

// The Unicode value a glyph name stands for: a listed name, "uniXXXX", or
// "uXXXX"/"uXXXXX" with a value up to U+FFFF. Nothing for anything else,
// including names with suffixes ("a.sc") or several values.
std::optional<std::uint16_t> glyph_name_to_unicode(std::string_view name);

}  // namespace vorn_fonts::agl

namespace vorn_fonts::system_fonts {

// The name a font builder gives the code point, when it has one.
std::optional<std::string_view> unicode_to_glyph_name(std::uint32_t code_point);

// Index 0 ".notdef" to 257 "dcroat".
extern const std::array<std::string_view, 258> MAC_STANDARD_GLYPH_NAMES;

}  // namespace vorn_fonts::system_fonts
