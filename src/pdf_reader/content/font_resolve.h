#pragma once
// A font dictionary made into a PdfFont: simple fonts (embedded program or
// substitute), Type 3 fonts and composite (Type 0) fonts, and the font of
// last resort. Nothing here caches fonts or prints, except the one warning
// for a predefined CMap that cannot be found: the interpreter caches by
// resource and warns for failures.

#include <optional>

#include "pdf_reader/content/font.h"

namespace vorn_pdf_reader {

class Resolver;

namespace font {

[[nodiscard]] PdfResult<PdfFont> resolve_font(const PdfObj& font, const Resolver& resolver,
                                              const ResourceLoader* loader);
[[nodiscard]] PdfResult<PdfFont> resolve_type0(const Resolver& resolver, const PdfDict& font);
[[nodiscard]] PdfResult<PdfFont> resolve_type3(const Resolver& resolver, const PdfDict& font);
// Helvetica by substitution, WinAnsi names, the substitute's own widths.
std::optional<PdfFont> fallback_font(const ResourceLoader* loader);

}  // namespace font
}  // namespace vorn_pdf_reader
