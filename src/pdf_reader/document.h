#pragma once
// An opened PDF file: the reader's one entry point. Opening does what every
// later request needs (header check, cross-reference table, security
// handler, page list, hidden optional-content groups, output-intent
// profile); the document-level parts are parsed on first request and kept.
//
// The document refers to the caller's bytes and copies nothing: the caller
// keeps them alive and unchanged while the document lives. One thread uses
// a document at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/annotations.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/error.h"
#include "pdf_reader/form_fields.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_boxes.h"
#include "pdf_reader/page_tree.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

class PdfDocument {
 public:
  // Opens with an empty password.
  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_with_icc(std::span<const std::uint8_t> data,
                                                                  vorn_graphics::IccCache icc);
  // The password only derives the file key; it is not kept.
  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_with_password(std::span<const std::uint8_t> data,
                                                                       vorn_graphics::IccCache icc,
                                                                       std::span<const std::uint8_t> password);

  PdfDocument(PdfDocument&&) noexcept = default;
  PdfDocument& operator=(PdfDocument&&) noexcept = default;

  std::size_t page_count() const noexcept { return pages_.size(); }
  std::span<const PageInfo> pages() const noexcept { return pages_; }
  const Resolver& resolver() const noexcept { return resolver_; }
  const vorn_graphics::IccCache& icc_cache() const noexcept { return icc_cache_; }
  const std::unordered_set<std::uint32_t>& ocg_off() const noexcept { return ocg_off_; }
  const std::optional<std::vector<std::uint8_t>>& output_intent_profile() const noexcept {
    return output_intent_profile_;
  }
  bool apply_overprint() const noexcept { return apply_overprint_; }

  // Width and height in points as the page is shown (rotation applied).
  [[nodiscard]] PdfResult<std::pair<double, double>> page_size(std::size_t index) const;
  [[nodiscard]] PdfResult<PageBoxes> page_boxes(std::size_t index) const;
  // The page's content streams decoded and joined by newlines; streams that
  // fail to decode are left out.
  [[nodiscard]] PdfResult<std::vector<std::uint8_t>> page_contents(std::size_t index) const;
  // The page's display list at `dpi`, made by a fresh content interpreter.
  [[nodiscard]] PdfResult<vorn_graphics::DisplayList> render_page(std::size_t index, double dpi) const;
  // Page space to device space at `dpi`, origin top-left, y downward.
  [[nodiscard]] PdfResult<vorn_geometry::Matrix> page_matrix(std::size_t index, double dpi) const;

  const DocumentMetadata& metadata() const;
  std::span<const OutlineItem> outline() const;
  const std::unordered_map<std::string, Destination>& destinations() const;
  // Parsed once per page; an index past the pages fails before parsing.
  [[nodiscard]] PdfResult<std::span<const Annotation>> page_annotations(std::size_t index) const;
  const std::optional<FormCatalog>& form() const;
  const std::unordered_map<std::string, EmbeddedFile>& embedded_files() const;
  std::span<const ParseWarning> parse_warnings() const noexcept { return warnings_.view(); }

  // Installs the output-intent profile as the cache's CMYK source; false
  // when there is none or it does not register.
  bool apply_output_intent_as_default_cmyk();

 private:
  PdfDocument(vorn_graphics::IccCache icc, Resolver resolver, std::vector<PageInfo> pages);

  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_inner(std::span<const std::uint8_t> data,
                                                               vorn_graphics::IccCache icc,
                                                               std::span<const std::uint8_t> password);
  std::vector<std::uint32_t> page_numbers() const;

  vorn_graphics::IccCache icc_cache_;
  Resolver resolver_;
  std::vector<PageInfo> pages_;
  std::optional<std::vector<std::uint8_t>> output_intent_profile_;
  std::unordered_set<std::uint32_t> ocg_off_;
  bool apply_overprint_ = true;
  mutable std::optional<DocumentMetadata> cached_metadata_;
  mutable std::optional<std::vector<OutlineItem>> cached_outline_;
  mutable std::optional<std::unordered_map<std::string, Destination>> cached_destinations_;
  mutable std::vector<std::optional<std::vector<Annotation>>> cached_annotations_;
  mutable std::optional<std::optional<FormCatalog>> cached_form_;
  mutable std::optional<std::unordered_map<std::string, EmbeddedFile>> cached_embedded_files_;
  WarningSink warnings_;
};

namespace document {

// The page index of a rotation: /Rotate modulo 360, never negative.
std::int32_t normalized_rotation(std::int32_t rotate) noexcept;
// "%PDF-" wholly inside the first 1024 bytes.
bool has_pdf_header(std::span<const std::uint8_t> data) noexcept;
// The page matrix of a crop box and rotation at `dpi`.
vorn_geometry::Matrix page_matrix_for(const PdfRect& crop, std::int32_t rotate, double dpi) noexcept;

}  // namespace document
}  // namespace vorn_pdf_reader
