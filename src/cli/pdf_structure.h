#pragma once
// The document structure of a PDF input as the pdf device writes it: the
// outline, named destinations, annotations with their appearances, page
// labels, document information, XMP metadata, each page's boxes, rotation
// and other entries, and the catalog's other entries, made into the pdfmark
// records the device's end of file reads. Objects the structure refers to
// are copied as the input holds them (streams in their encoded form) into
// named objects; references to the input's pages lead to the written pages.
// What cannot cross is named in warning lines.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "graphics/pdfmark_buffer.h"

namespace vorn_pdf_reader {
class PdfDocument;
}

namespace vorn_cli::pdf_structure {

struct DocumentStructure {
  vorn_graphics::PdfMarkBuffer marks;
  // Each a whole "warning: ..." line.
  std::vector<std::string> warnings;
};

// `written[i]` is the page number in the written file (from 1) of the
// input's page i, 0 for a page not written; the written pages are drawn
// without their annotations, which cross as annotations.
DocumentStructure document_structure(const vorn_pdf_reader::PdfDocument& doc, std::span<const std::uint32_t> written);

}  // namespace vorn_cli::pdf_structure
