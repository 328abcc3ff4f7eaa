/*
 * Parses the document-level parts on demand and keeps them, so that opening a file costs nothing
 * for parts nobody asks for. Each accessor gets the one DocumentParts record through
 * document_parts(), parses its part if the optional is still unset, and returns a reference or
 * span into the record. Results therefore stay owned by the document and must not outlive it. The
 * accessors are const but fill the record without a lock, so two threads must not call them at
 * once.
 */
#include "pdf_reader/document.h"

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_reader/annotations.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/form_fields.h"
#include "pdf_reader/layers/properties.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_tree.h"

namespace vorn_pdf_reader {

struct DocumentParts {
  std::optional<DocumentMetadata> metadata;
  std::optional<std::vector<OutlineItem>> outline;
  std::optional<std::unordered_map<std::string, Destination>> destinations;
  // One cell per page, parsed on the page's first request.
  std::vector<std::optional<std::vector<Annotation>>> annotations;
  // The pages' object numbers that annotations look their pages up in,
  // made once: a page tree may list a page hundreds of thousands of times.
  std::optional<std::vector<std::uint32_t>> page_numbers;
  // The outer optional tells whether the form was asked for, the inner one whether the document
  // has one. A document without a form is thus parsed once, not on every call.
  std::optional<std::optional<FormCatalog>> form;
  std::optional<std::unordered_map<std::string, EmbeddedFile>> embedded_files;
  std::optional<DocumentLayers> layers;
};

// Defined here because delete needs the complete DocumentParts, which the header only declares.
void PdfDocument::PartsDeleter::operator()(DocumentParts* parts) const noexcept { delete parts; }

DocumentParts& PdfDocument::document_parts() const {
  if (!parts_) parts_.reset(new DocumentParts);
  return *parts_;
}

const DocumentMetadata& PdfDocument::metadata() const {
  DocumentParts& parts = document_parts();
  if (!parts.metadata) parts.metadata = metadata::parse_document_metadata(resolver());
  return *parts.metadata;
}

std::span<const OutlineItem> PdfDocument::outline() const {
  DocumentParts& parts = document_parts();
  if (!parts.outline) parts.outline = outline::parse_outline_tree(resolver(), page_numbers(), warning_sink());
  return *parts.outline;
}

const std::unordered_map<std::string, Destination>& PdfDocument::destinations() const {
  DocumentParts& parts = document_parts();
  if (!parts.destinations)
    parts.destinations = destination::parse_named_destinations(resolver(), page_numbers());
  return *parts.destinations;
}

PdfResult<std::span<const Annotation>> PdfDocument::page_annotations(std::size_t index) const {
  // With 3 pages, index 2 passes and 3 fails; this keeps the unchecked annotations[index] below in
  // range.
  if (index >= page_count()) return pdf_fail(PdfError::page_out_of_range(index, page_count()));
  DocumentParts& parts = document_parts();
  // Makes a cell for every page at once, each unset until its own page is requested.
  if (parts.annotations.size() != page_count()) parts.annotations.resize(page_count());
  auto& cell = parts.annotations[index];
  if (!cell) {
    if (!parts.page_numbers) parts.page_numbers = page_numbers();
    cell = annotations::parse_page_annotations(resolver(), pages(), *parts.page_numbers, index, warning_sink());
  }
  // A page with no annotations still has a set cell, so it gives an empty span and is not parsed
  // again.
  return std::span<const Annotation>(*cell);
}

const std::optional<FormCatalog>& PdfDocument::form() const {
  DocumentParts& parts = document_parts();
  if (!parts.form) parts.form = form_fields::parse_acroform(resolver(), warning_sink());
  return *parts.form;
}

const std::unordered_map<std::string, EmbeddedFile>& PdfDocument::embedded_files() const {
  DocumentParts& parts = document_parts();
  if (!parts.embedded_files) parts.embedded_files = embedded_files::parse_embedded_files(resolver());
  return *parts.embedded_files;
}

const DocumentLayers& PdfDocument::layers() const {
  DocumentParts& parts = document_parts();
  if (!parts.layers) parts.layers = layers::properties::parse_layers(resolver(), warning_sink());
  return *parts.layers;
}

}  // namespace vorn_pdf_reader
