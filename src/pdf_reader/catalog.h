#pragma once
// The document catalog when the trailer's /Root does not lead to it: the
// first object, by ascending object number, that is a catalog.

#include <optional>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

namespace catalog {

// A dictionary whose /Type is /Catalog and that has /Pages.
bool is_catalog(const PdfDict& dict);

// Tries every object of the cross-reference table in ascending order with
// generation 0; the first that is a catalog (a stream through its
// dictionary). Absent slots cannot resolve, so only present ones are
// tried. Every object numbered below the catalog is parsed.
std::optional<PdfDict> find_catalog(const Resolver& resolver);

// The dictionary the trailer's /Root leads to, else the one find_catalog
// finds.
std::optional<PdfDict> document_catalog(const Resolver& resolver);

}  // namespace catalog
}  // namespace vorn_pdf_reader
