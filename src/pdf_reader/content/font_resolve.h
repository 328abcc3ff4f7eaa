#pragma once
// A font dictionary made into a PdfFont: simple fonts (embedded program or
// substitute), Type 3 fonts and composite (Type 0) fonts, and the font of
// last resort. Nothing here caches fonts or prints, except the one warning
// for a predefined CMap that cannot be found: the interpreter caches by
// resource and warns for failures.

#include <cstdint>
#include <optional>

#include "pdf_reader/content/font.h"

namespace vorn_pdf_reader {

class Resolver;

namespace font {

[[nodiscard]] PdfResult<PdfFont> resolve_font(const PdfObj& font, const Resolver& resolver,
                                              const ResourceLoader* loader);
// What a composite font without a program of its own becomes when no
// installed font stands in for it: a failure, or (for a device that writes
// the text in the font as the input names it) a font of no glyphs with
// the CMap, widths and characters of the input's.
enum class MissingProgram : std::uint8_t { Fail, NoGlyphs };
[[nodiscard]] PdfResult<PdfFont> resolve_type0(const Resolver& resolver, const PdfDict& font,
                                               MissingProgram missing = MissingProgram::Fail);
[[nodiscard]] PdfResult<PdfFont> resolve_type3(const Resolver& resolver, const PdfDict& font);
// Helvetica by substitution, WinAnsi names, the substitute's own widths.
std::optional<PdfFont> fallback_font(const ResourceLoader* loader);

}  // namespace font
}  // namespace vorn_pdf_reader
