/*
 * Holds the one compiled copy of how a font of some kind becomes a PdfFont, is moved and is
 * destroyed, beside two helpers for font names and descriptors.
 */
#include "pdf_reader/content/font.h"

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

// The body is visible only in this source, so a kind links only if it is instantiated below. An
// lvalue is refused, so callers write std::move.
template <class T>
  requires(!std::is_lvalue_reference_v<T> && !std::is_same_v<std::decay_t<T>, PdfFont>)
PdfFont::PdfFont(T&& font) : value(std::in_place_type<std::decay_t<T>>, std::forward<T>(font)) {}

// Every kind of font, moved in.
static_assert(std::variant_size_v<font::PdfFontVariant> == 6, "a new kind of font is made here too");
#define VORN_PDF_FONT_KIND(K) template PdfFont::PdfFont(font::K&&);
VORN_PDF_FONT_KIND(Type1PdfFont)
VORN_PDF_FONT_KIND(TrueTypePdfFont)
VORN_PDF_FONT_KIND(CffPdfFont)
VORN_PDF_FONT_KIND(CidTrueTypePdfFont)
VORN_PDF_FONT_KIND(CidCffPdfFont)
VORN_PDF_FONT_KIND(Type3PdfFont)
#undef VORN_PDF_FONT_KIND

static_assert(std::is_nothrow_move_constructible_v<font::PdfFontVariant> &&
                  std::is_nothrow_move_assignable_v<font::PdfFontVariant>,
              "the moves below are declared noexcept");
PdfFont::PdfFont(PdfFont&& other) noexcept = default;
PdfFont& PdfFont::operator=(PdfFont&& other) noexcept = default;
PdfFont::~PdfFont() = default;

namespace font {

std::string_view strip_subset_tag(std::string_view name) {
  // The tag goes only if something follows it: "ABCDEF+" has 7 bytes and stays whole. The result
  // still views the caller's bytes.
  if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
  return name;
}

PdfResult<std::optional<PdfDict>> get_font_descriptor(const PdfDict& font_dict, const Resolver& resolver) {
  const PdfObj* entry = font_dict.get("FontDescriptor");
  if (entry == nullptr) return std::optional<PdfDict>{};
  auto resolved = resolver.deref(*entry);
  if (!resolved) return std::unexpected(resolved.error());
  // Copied out because resolved ends with this call.
  if (const PdfDict* dict = resolved->dict_or_stream_dict()) return std::optional<PdfDict>{*dict};
  return std::optional<PdfDict>{};
}

}  // namespace font
}  // namespace vorn_pdf_reader
