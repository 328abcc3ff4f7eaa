#include "pdf_reader/content/font.h"

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

static_assert(std::is_nothrow_move_constructible_v<font::PdfFontVariant> &&
                  std::is_nothrow_move_assignable_v<font::PdfFontVariant>,
              "the moves below are declared noexcept");
PdfFont::PdfFont(const PdfFont& other) = default;
PdfFont::PdfFont(PdfFont&& other) noexcept = default;
PdfFont& PdfFont::operator=(const PdfFont& other) = default;
PdfFont& PdfFont::operator=(PdfFont&& other) noexcept = default;
PdfFont::~PdfFont() = default;

namespace font {

std::string_view strip_subset_tag(std::string_view name) {
  if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
  return name;
}

PdfResult<std::optional<PdfDict>> get_font_descriptor(const PdfDict& font_dict, const Resolver& resolver) {
  const PdfObj* entry = font_dict.get("FontDescriptor");
  if (entry == nullptr) return std::optional<PdfDict>{};
  auto resolved = resolver.deref(*entry);
  if (!resolved) return std::unexpected(resolved.error());
  if (const PdfDict* dict = resolved->dict_or_stream_dict()) return std::optional<PdfDict>{*dict};
  return std::optional<PdfDict>{};
}

}  // namespace font
}  // namespace vorn_pdf_reader
