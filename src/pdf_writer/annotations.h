#pragma once
// The annotations of the ANN records (Link, Text and FreeText from their
// fields, every other kind as given), and the keys that every annotation
// kind shares (widgets included).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct AnnotationRecord;
}

namespace vorn_pdf_writer {
class MarkObjects;
class PdfWriter;
}

namespace vorn_pdf_writer::annotations {

// One list per page of the annotations written for it, in record order;
// widgets and records on pages that do not exist take no number (a named
// one keeps the number its name has). The keys a record keeps as given
// follow the writer's own, through `objects`. The records are the queue's
// own.
std::vector<std::vector<std::uint32_t>> collect_per_page(
    PdfWriter& writer, std::span<const vorn_graphics::AnnotationRecord* const> records,
    std::span<const std::uint32_t> page_refs, MarkObjects* objects = nullptr);

// C, Border, the title and Contents. A widget's title is its field's
// user-facing name: it goes under `title_key` "TU", so that the field's
// own T stays the only one; an empty key leaves the title out.
void push_shared_keys(PdfDictEntries& entries, const vorn_graphics::AnnotationRecord& record,
                      std::string_view title_key = "T");

}  // namespace vorn_pdf_writer::annotations
