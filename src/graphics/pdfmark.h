#pragma once
// Records of the pdfmark queue. The pdfmark operator parses each mark into
// one PdfMarkRecord and appends it to the Context's PdfMarkBuffer; the PDF
// writer reads the whole buffer when the job ends. Records own their texts
// (UTF-8, or UTF-16BE behind its byte-order mark as the mark gave it) and
// bytes and never refer to VM, so restore cannot touch them. Values the
// writer has no fields for are captured whole as MarkValues, PostScript
// values turned into PDF ones when the mark ran. Page numbers are 1-based.
//
// The records are declared by kind (graphics/pdfmark_value.h,
// pdfmark_action.h, pdfmark_annotation.h, pdfmark_outline.h,
// pdfmark_document.h) and the queue apart from them
// (graphics/pdfmark_buffer.h): a source sees the kinds it reads, and only
// one that walks the queue's records sees them all here.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "graphics/pdfmark_annotation.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_document.h"
#include "graphics/pdfmark_outline.h"

namespace vorn_graphics {

// One parsed mark. Alternative index: 0 DocInfo, 1 Outline, 2 Annotation,
// 3 Dest, 4 PageOverride, 5 ViewerPrefs, 6 Metadata, 7 Form, 8 Embed,
// 9 DocView, 10 Catalog.
struct PdfMarkRecord {
  using Variant = std::variant<DocInfoRecord, OutlineRecord, AnnotationRecord, DestRecord, PageOverrideRecord,
                               ViewerPrefsRecord, MetadataRecord, FormRecord, EmbedRecord, DocViewRecord,
                               CatalogRecord>;
  Variant v;

  PdfMarkRecord() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  PdfMarkRecord(T&& alt)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alt)) {}
  // A record is moved into the queue and read where it is: it is never
  // copied or assigned, so that only its move is made.
  PdfMarkRecord(const PdfMarkRecord&) = delete;
  PdfMarkRecord& operator=(const PdfMarkRecord&) = delete;
  PdfMarkRecord(PdfMarkRecord&& other) noexcept;
  ~PdfMarkRecord();

  std::size_t kind() const noexcept { return v.index(); }
};

}  // namespace vorn_graphics
