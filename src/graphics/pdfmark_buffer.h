#pragma once
// The pdfmark queue: the records in execution order, the named objects the
// marks made, and what the marks of the next file share. A source that
// only counts pages, gives warnings or fills named objects includes this
// header; one that reads or makes records includes the header of their
// kind, or graphics/pdfmark.h for the record of the queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graphics/pdfmark_value.h"

namespace vorn_graphics {

struct AnnotationRecord;
struct CatalogRecord;
struct DestRecord;
struct DocInfoRecord;
struct DocViewRecord;
struct EmbedRecord;
struct FormRecord;
struct MetadataRecord;
struct OutlineRecord;
struct PageOverrideRecord;
struct PdfMarkRecord;
struct ViewerPrefsRecord;

enum class NamedObjectKind : std::uint8_t { Dict, Array, Stream, Annotation };

// An object made by /_objdef and filled by /PUT, /PUTINTERVAL and /APPEND.
struct NamedObject {
  NamedObjectKind kind = NamedObjectKind::Dict;
  MarkDict dict{};     // a dictionary's entries, a stream's dictionary
  MarkArray array{};   // an array's elements
  MarkBytes data{};    // a stream's data
  bool closed = false;  // a stream after /CLOSE takes no more data
  std::size_t record = 0;  // an annotation's record in the queue
  bool operator==(const NamedObject&) const = default;
};

struct PdfMarkBuffer {
  // The Context's one queue is moved with it, never copied.
  PdfMarkBuffer();
  PdfMarkBuffer(const PdfMarkBuffer&) = delete;
  PdfMarkBuffer& operator=(const PdfMarkBuffer&) = delete;
  PdfMarkBuffer(PdfMarkBuffer&& other) noexcept;
  PdfMarkBuffer& operator=(PdfMarkBuffer&& other) noexcept;
  ~PdfMarkBuffer();

  std::vector<PdfMarkRecord> records;  // in execution order, never reordered
  std::map<std::string, NamedObject, std::less<>> named_objects;
  // Pages completed so far; marks that name no page use page_count + 1.
  std::uint32_t page_count = 0;
  // Warnings already given for the marks of the next file, each once.
  std::set<std::string, std::less<>> warnings_given;

  void push(PdfMarkRecord r);
  // The same for a record of one kind, so that a source that makes a few
  // kinds need not see the record of the queue.
  void push(DocInfoRecord r);
  void push(OutlineRecord r);
  void push(AnnotationRecord r);
  void push(DestRecord r);
  void push(PageOverrideRecord r);
  void push(ViewerPrefsRecord r);
  void push(MetadataRecord r);
  void push(FormRecord r);
  void push(EmbedRecord r);
  void push(DocViewRecord r);
  void push(CatalogRecord r);
  // How many records the queue holds.
  std::size_t record_count() const noexcept;
  // The other keys (AnnotationRecord::extra) of the annotation record at
  // `index`, which /PUT fills when the annotation is named.
  MarkDict& annotation_entries(std::size_t index);
  // A written file took in every record and named object made so far, so
  // that the next file starts afresh; those of jobs that wrote no file (a
  // prologue of marks only) stay for the next file that is written.
  void file_written();
  // The page being drawn, for marks without /Page and /SrcPg.
  std::int32_t current_page() const noexcept {
    return page_count >= INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(page_count) + 1;
  }
};

}  // namespace vorn_graphics
