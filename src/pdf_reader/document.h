#pragma once
// An opened PDF file: the reader's one entry point. Opening does what every
// later request needs (header check, cross-reference table, security
// handler, page list, hidden optional-content groups, output-intent
// profile); the document-level parts are parsed on first request and kept.
//
// The document refers to the caller's bytes and copies nothing: the caller
// keeps them alive and unchanged while the document lives. One thread uses
// a document at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pdf_reader/error.h"

// What the document hands out is declared here only: a page loop needs the
// handle, not every part a document can parse. Who reads a part includes
// its header.
namespace vorn_geometry {
struct Matrix;
}
namespace vorn_graphics {
class IccCache;
struct DisplayList;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class Resolver;
struct CarryStore;
struct TextFontStore;
struct Annotation;
namespace destination_kind {
struct Explicit;
struct Named;
}  // namespace destination_kind
using Destination = std::variant<destination_kind::Explicit, destination_kind::Named>;
struct DocumentLayers;
struct DocumentMetadata;
struct DocumentParts;
struct KeptFonts;
struct EmbeddedFile;
struct FormCatalog;
struct OutlineItem;
struct PageBoxes;
struct PageInfo;
struct ParseWarning;
class WarningSink;
using PdfRect = std::array<double, 4>;

// How render_page lays a page on its display list.
enum class PageView : std::uint8_t {
  // As viewers show it: the crop box turned by the page's /Rotate, at `dpi`
  // per inch of paper.
  Shown,
  // The whole media box upright, its top left corner at the list's origin,
  // at `dpi` per 72 units of the page's own space (its /UserUnit not
  // applied): the page a writer draws that keeps the page's boxes, turn and
  // unit as entries of its own.
  WholeMediaBox,
};

struct PageRendering {
  PageView view = PageView::Shown;
  // A writer that keeps the annotations as annotations leaves their
  // appearances out of the page.
  bool annotations = true;
  // For a device that writes PDF, the document's carried objects: images
  // and shadings that can cross as the file holds them are carried in the
  // list, and form XObjects are recorded in their own space (see
  // pdf_reader/carried_objects.h).
  CarryStore* carry = nullptr;
};

class PdfDocument {
 public:
  // Opens with an empty password.
  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_with_icc(std::span<const std::uint8_t> data,
                                                                  vorn_graphics::IccCache icc);
  // The password only derives the file key; it is not kept.
  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_with_password(std::span<const std::uint8_t> data,
                                                                       vorn_graphics::IccCache icc,
                                                                       std::span<const std::uint8_t> password);

  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  std::size_t page_count() const noexcept;
  std::span<const PageInfo> pages() const noexcept;
  const Resolver& resolver() const noexcept;
  const vorn_graphics::IccCache& icc_cache() const noexcept;
  const std::unordered_set<std::uint32_t>& ocg_off() const noexcept;
  const std::optional<std::vector<std::uint8_t>>& output_intent_profile() const noexcept;
  bool apply_overprint() const noexcept;

  // Width and height in points as the page is shown (rotation applied).
  [[nodiscard]] PdfResult<std::pair<double, double>> page_size(std::size_t index) const;
  [[nodiscard]] PdfResult<PageBoxes> page_boxes(std::size_t index) const;
  // The page's content streams decoded and joined by newlines; streams that
  // fail to decode are left out.
  [[nodiscard]] PdfResult<std::vector<std::uint8_t>> page_contents(std::size_t index) const;
  // The page's display list at `dpi`, made by a fresh content interpreter.
  [[nodiscard]] PdfResult<vorn_graphics::DisplayList> render_page(std::size_t index, double dpi) const;
  // The same for a device that writes text: the glyphs of fonts that can
  // cross go to the list as Text records too, their fonts captured into
  // `text_fonts` (see pdf_reader/content/text_capture.h).
  [[nodiscard]] PdfResult<vorn_graphics::DisplayList> render_page(std::size_t index, double dpi,
                                                                  TextFontStore* text_fonts) const;
  // The same laid out and made as `rendering` asks.
  [[nodiscard]] PdfResult<vorn_graphics::DisplayList> render_page(std::size_t index, double dpi,
                                                                  TextFontStore* text_fonts,
                                                                  const PageRendering& rendering) const;
  // Page space to device space at `dpi`, origin top-left, y downward.
  [[nodiscard]] PdfResult<vorn_geometry::Matrix> page_matrix(std::size_t index, double dpi) const;

  const DocumentMetadata& metadata() const;
  std::span<const OutlineItem> outline() const;
  const std::unordered_map<std::string, Destination>& destinations() const;
  // Parsed once per page; an index past the pages fails before parsing.
  [[nodiscard]] PdfResult<std::span<const Annotation>> page_annotations(std::size_t index) const;
  const std::optional<FormCatalog>& form() const;
  const std::unordered_map<std::string, EmbeddedFile>& embedded_files() const;
  // The optional-content groups and configurations (pdf_reader/layers/properties.h).
  const DocumentLayers& layers() const;
  std::span<const ParseWarning> parse_warnings() const noexcept;

  // Installs the output-intent profile as the cache's CMYK source; false
  // when there is none or it does not register.
  bool apply_output_intent_as_default_cmyk();

 private:
  PdfDocument(vorn_graphics::IccCache icc, Resolver resolver, std::vector<PageInfo> pages);

  [[nodiscard]] static PdfResult<PdfDocument> from_bytes_inner(std::span<const std::uint8_t> data,
                                                               vorn_graphics::IccCache icc,
                                                               std::span<const std::uint8_t> password);
  std::vector<std::uint32_t> page_numbers() const;
  const WarningSink& warning_sink() const noexcept;
  // The parts parsed so far, made on the first request (document_parts.cpp).
  DocumentParts& document_parts() const;
  // The fonts and outlines pages share, taken by one page while it is
  // interpreted (nothing while another has them) and given back after.
  std::shared_ptr<KeptFonts> take_kept_fonts() const;
  void give_back_kept_fonts(std::shared_ptr<KeptFonts> kept) const;

  // Everything the document holds, behind pointers so that this header
  // stays free of the parts' own headers: the state made on opening, and
  // the document-level parts made on the first request of one, apart so
  // that the opening and the page queries see none of the parts' records.
  // A document moved from holds neither: it may only be assigned a new one
  // or destroyed.
  struct State;
  std::unique_ptr<State> state_;
  struct PartsDeleter {
    void operator()(DocumentParts* parts) const noexcept;
  };
  mutable std::unique_ptr<DocumentParts, PartsDeleter> parts_;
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
