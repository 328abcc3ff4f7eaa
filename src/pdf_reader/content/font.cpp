#include "pdf_reader/content/font.h"

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {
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

bool font::TrueTypePdfFont::detect_gid_hex(const SimpleEncoding& names) {
  for (const auto& n : names) {
    if (!n || n->size() < 2 || (*n)[0] != 'g') continue;
    bool all_hex = true, letter = false;
    for (std::size_t i = 1; i < n->size() && all_hex; ++i) {
      const char c = (*n)[i];
      const bool digit = c >= '0' && c <= '9';
      const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      all_hex = digit || hex_letter;
      letter = letter || hex_letter;
    }
    if (all_hex && letter) return true;
  }
  return false;
}

}  // namespace vorn_pdf_reader
