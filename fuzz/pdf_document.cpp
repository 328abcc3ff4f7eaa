// A PDF file opened by the reader: the cross-reference table as written
// and as rebuilt by the repair scan, the document opened with both, every
// object it lists resolved (streams decoded), and the document-level parts
// and page contents read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "graphics/icc.h"
#include "pdf_reader/annotations.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/document.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/form_fields.h"
#include "pdf_reader/layers/properties.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_boxes.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/xref.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_pdf_reader;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)xref::parse_xref(bytes);
  (void)xref::rebuild_xref_from_scan(bytes);
  static const vorn_graphics::IccCache icc;
  auto doc = PdfDocument::from_bytes_with_icc(bytes, icc.clone());
  if (!doc) return 0;
  std::size_t visits = 0;
  const Resolver& resolver = doc->resolver();
  resolver.xref().for_each([&](std::uint32_t num, const XrefEntry& entry) {
    if (++visits > vorn_fuzz::kMaxVisits || entry.is_free()) return;
    const std::uint16_t gen = entry.is_in_use() ? entry.generation() : 0;
    const auto obj = resolver.resolve(num, gen);
    if (obj && obj->as_stream()) (void)resolver.stream_data(num, gen);
  });
  (void)doc->metadata();
  (void)doc->outline();
  (void)doc->destinations();
  (void)doc->form();
  (void)doc->embedded_files();
  (void)doc->layers();
  for (std::size_t page = 0; page < doc->page_count() && page < 64; ++page) {
    (void)doc->page_size(page);
    (void)doc->page_boxes(page);
    (void)doc->page_contents(page);
    (void)doc->page_annotations(page);
  }
  return 0;
}
