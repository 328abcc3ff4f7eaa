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

// What a font's descriptor says of the font's look, for the style of a
// substitute whose name does not say it.
struct SubstituteStyle {
  // /Flags: 1 fixed pitch, 2 serif, 4 symbolic, 64 italic, 1 << 18 force
  // bold.
  std::uint32_t flags = 0;
  // /FontWeight (100 to 900), /StemV and /ItalicAngle (degrees, negative
  // for a slant to the right), as the descriptor gives them directly.
  std::optional<double> font_weight;
  std::optional<double> stem_v;
  std::optional<double> italic_angle;

  // The entries of the descriptor; none gives the plain style.
  static SubstituteStyle of_descriptor(const PdfDict* descriptor);
  // Italic flag, or a slant of a degree or more.
  bool italic() const;
  // Force-bold flag, a FontWeight of 600 or more, or without one a stem of
  // 110 units or more (regular text faces stay below 100, bold ones above
  // 110).
  bool bold() const;
};

// The substitute's name before any program is looked for: an alias entry,
// else the family and style keywords of the name, else the name itself
// (subset tag and a "*" suffix removed). A family known by its keywords
// takes the weight and slant the name does not give from the style.
std::string substitute_font_name(std::string_view name, const SubstituteStyle& style = {});

// A PdfFont::Type1 standing in for the font, or none when the chosen
// program is not a Type 1 program. `names` are the encoding's 256 names,
// `widths` the font's widths in text-space units; `loader` may be null.
std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       const SubstituteStyle& style, std::int64_t first_char, std::int64_t last_char);
std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       const SubstituteStyle& style, std::int64_t first_char, std::int64_t last_char,
                                       const vorn_fonts::SystemFontCache& index);

}  // namespace vorn_pdf_reader::font
