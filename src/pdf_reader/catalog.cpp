/*
 * Looks up the document catalog through the trailer's /Root first, and scans the cross-reference
 * table only when that yields no dictionary.
 */
#include "pdf_reader/catalog.h"

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::catalog {

bool is_catalog(const PdfDict& dict) { return dict.get_name("Type") == "Catalog" && dict.get("Pages"); }

std::optional<PdfDict> find_catalog(const Resolver& resolver) {
  std::optional<PdfDict> found;
  resolver.xref().for_each([&](std::uint32_t num, const XrefEntry&) {
    // The walk runs on after a match, so this keeps later objects from being resolved and the
    // first catalog from being replaced.
    if (found) return;
    auto obj = resolver.resolve(num, 0);
    if (!obj) return;
    const PdfDict* d = obj->dict_or_stream_dict();
    if (d && is_catalog(*d)) found = *d;
  });
  return found;
}

std::optional<PdfDict> document_catalog(const Resolver& resolver) {
  if (const auto root = resolver.xref().trailer.get_ref("Root"))
    if (auto obj = resolver.resolve(root->num, root->gen))
      if (const PdfDict* d = obj->dict_or_stream_dict()) return *d;
  return find_catalog(resolver);
}

}  // namespace vorn_pdf_reader::catalog
