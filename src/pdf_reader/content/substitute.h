#pragma once
// Substitutes for simple fonts that carry no usable program: a Type 1 font
// chosen by the font's name and descriptor flags, taken from the caller's
// loader, the installed fonts or the 35 built-in programs, with the PDF's
// widths kept (the glyphs stretched to them when they differ enough) or the
// substitute's own advances.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fonts/builtin_fonts.h"
#include "pdf_reader/content/font.h"

namespace vorn_fonts {
class SystemFontCache;
}

namespace vorn_pdf_reader::font {

// The built-in fonts' alias list, shared with the interpreter's findfont.
using SubstituteAlias = vorn_fonts::BuiltinFontAlias;

// PDF font names and the built-in programs that serve them, searched by
// exact name in table order.
std::span<const SubstituteAlias> substitute_font_aliases();

// The built-in Type 1 program with exactly that name.
std::optional<std::span<const std::uint8_t>> substitute_font_program(std::string_view name);

// One of the standard 14 names, "," read as "-" (so "Times,Bold" counts).
bool is_standard_14_alias(std::string_view name);

// The substitute's name before any program is looked for: an alias entry,
// else the family and style keywords of the name, else the name itself
// (subset tag and a "*" suffix removed).
std::string substitute_font_name(std::string_view name);

// A PdfFont::Type1 standing in for the font, or none when the chosen
// program is not a Type 1 program. `names` are the encoding's 256 names,
// `widths` the font's widths in text-space units; `loader` may be null.
std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       std::uint32_t flags, std::int64_t first_char, std::int64_t last_char);
std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       std::uint32_t flags, std::int64_t first_char, std::int64_t last_char,
                                       const vorn_fonts::SystemFontCache& index);

}  // namespace vorn_pdf_reader::font
