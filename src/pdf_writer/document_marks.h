#pragma once
// What the job's pdfmark records add to the end of the file beside the
// pages: each page's annotations and form widgets, the catalog with the
// outline, the name trees and the entries the marks give it, and the
// document information. The records are read where they stand in the
// queue, in queue order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn_graphics {
struct DocInfoRecord;
struct PdfMarkBuffer;
struct PdfMarkRecord;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {
class MarkObjects;
class PdfWriter;
struct EffectivePageOverride;
}  // namespace vorn_pdf_writer

namespace vorn_pdf_writer::document_marks {

// A later record's value, where it gives one, replaces the earlier one.
template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// The queue's records; none without a queue.
std::span<const vorn_graphics::PdfMarkRecord> records_of(const vorn_graphics::PdfMarkBuffer* marks);

// Each page's annotations, its form widgets after the others, and the
// AcroForm dictionary's number when the marks make a form.
struct PageAnnotations {
  std::vector<std::vector<std::uint32_t>> per_page;
  std::optional<std::uint32_t> acroform;
};

// Page number p refers to page_refs[p - 1]; without marks every page has
// none.
PageAnnotations write_annotations(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks,
                                  std::span<const std::uint32_t> page_refs, MarkObjects& objects);

// Every page's merged PAGE and PAGES settings (pdf_device::page_overrides);
// without marks, every page has none.
std::vector<EffectivePageOverride> page_overrides(const vorn_graphics::PdfMarkBuffer* marks, std::size_t page_count);

// The catalog over the page tree: the outline and the name trees the
// records make, the viewer preferences, page layout and mode, opening
// view and metadata they give, the form, and the {Catalog} /PUT entries
// (document_catalog.cpp).
void write_catalog(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks, std::uint32_t catalog,
                   std::uint32_t pages_node, std::optional<std::uint32_t> acroform,
                   std::span<const std::uint32_t> page_refs, MarkObjects& objects);

// The DOCINFO records merged in queue order, the later value of a field
// winning; their other keys in `extra`, the later value of a key winning.
vorn_graphics::DocInfoRecord merged_info(const vorn_graphics::PdfMarkBuffer* marks);

}  // namespace vorn_pdf_writer::document_marks
