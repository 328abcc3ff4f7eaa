/*
 * Finishes an open PDF by writing its closing objects through one PdfWriter. The object numbers of
 * the catalog, the page tree node and the pages come in with the open document, so objects can
 * refer to one another before they are written. Fonts go first, then annotations, pages, the page
 * tree, the catalog and the information dictionary. One MarkObjects is passed through all the
 * steps that read marks, and its named objects are written once those steps are done.
 */
#include "pdf_writer/pdf_device.h"

#include "graphics/pdfmark_document.h"
#include "pdf_writer/document_marks.h"
#include "pdf_writer/file_title.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/open_document.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/page_override.h"

namespace vorn_pdf_writer {

namespace {
namespace document_parts {

PdfObj box(const std::array<double, 4>& b) {
  return PdfObj::array({PdfObj::real(b[0]), PdfObj::real(b[1]), PdfObj::real(b[2]), PdfObj::real(b[3])});
}

// PDF takes only multiples of 90 here, and this accepts them within one turn either way: -90
// passes, 45 and 360 do not.
bool rotation_allowed(std::int32_t r) {
  return r == -270 || r == -180 || r == -90 || r == 0 || r == 90 || r == 180 || r == 270;
}

}  // namespace document_parts
}  // namespace

void PdfDevice::end_document(OpenDocument& doc, const vorn_graphics::PdfMarkBuffer* mark_buffer) {
  PdfWriter& w = doc.writer;
  const std::uint32_t catalog = doc.catalog;
  const std::uint32_t pages_node = doc.pages_node;
  const std::vector<PageData>& pages = doc.pages;
  FontTracker& tracker = doc.tracker;

  // The fonts first, subset to what every page showed.
  font_refs::write_fonts(w, tracker);

  // Entry i is the object of page i + 1. Marks name pages by number, so this list must keep the
  // order of doc.pages.
  std::vector<std::uint32_t> page_ids;
  page_ids.reserve(pages.size());
  for (const PageData& p : pages) page_ids.push_back(p.object);
  // What the marks give as they are, and the named objects they refer to.
  MarkObjects objects(&w, mark_buffer, page_ids, catalog);

  // Annotations are written before the pages because build_page puts their object numbers into
  // each page's Annots.
  const document_marks::PageAnnotations annotations =
      document_marks::write_annotations(w, mark_buffer, page_ids, objects);
  const std::vector<EffectivePageOverride> overrides = document_marks::page_overrides(mark_buffer, pages.size());

  // The same i picks the page, its annotations and its merged settings, so all three lists must
  // hold one entry for each page.
  for (std::size_t i = 0; i < pages.size(); ++i)
    build_page(w, pages[i], pages_node, annotations.per_page[i], overrides[i], page_ids, &objects);

  std::vector<PdfObj> kids;
  kids.reserve(page_ids.size());
  for (const std::uint32_t id : page_ids) kids.push_back(PdfObj::ref(id));
  // The tree is flat: every page hangs directly from this one node, so Count equals the length of
  // Kids. MediaBox and Resources are not set here for pages to inherit; build_page writes them on
  // each page.
  PdfDictEntries pages_dict;
  push_entry(pages_dict, "Type", PdfObj::name("Pages"));
  push_entry(pages_dict, "Kids", PdfObj::array(std::move(kids)));
  push_entry(pages_dict, "Count", PdfObj::integer(static_cast<std::int64_t>(pages.size())));
  w.set_object(pages_node, PdfObj::dict(std::move(pages_dict)));

  document_marks::write_catalog(w, mark_buffer, catalog, pages_node, annotations.acroform, page_ids, objects);

  const vorn_graphics::DocInfoRecord merged = document_marks::merged_info(mark_buffer);
  PdfDictEntries id;
  push_entry(id, "Producer", metadata::text_string(merged.producer.value_or("vorn")));
  std::optional<std::string> title = merged.title;
  // Only a title from the marks keeps the file name out. With the output path "out/report.pdf" and
  // no marked title, Title is "report"; with neither a title nor a path the key is left out.
  if (!title && output_path_) title = pdf_device::file_title(*output_path_);
  if (title) push_entry(id, "Title", metadata::text_string(*title));
  if (merged.author) push_entry(id, "Author", metadata::text_string(*merged.author));
  if (merged.subject) push_entry(id, "Subject", metadata::text_string(*merged.subject));
  if (merged.keywords) push_entry(id, "Keywords", metadata::text_string(*merged.keywords));
  if (merged.creator) push_entry(id, "Creator", metadata::text_string(*merged.creator));
  // CreationDate is written in every case: the marked date first, then the device's own clock if
  // one is set, then the system clock. ModDate below has no such fallback.
  const std::optional<std::string> created = merged.creation_date_string();
  push_entry(
      id, "CreationDate",
      PdfObj::string(created ? *created : metadata::pdf_date_utc(clock_ ? clock_() : pdf_device::system_clock())));
  if (const auto modified = merged.mod_date_string()) push_entry(id, "ModDate", PdfObj::string(*modified));
  if (merged.trapped) {
    static constexpr std::string_view kTrapped[] = {"True", "False", "Unknown"};
    // The value is used as an index into kTrapped, so its numbering must run True, False, Unknown
    // from 0.
    push_entry(id, "Trapped", PdfObj::name(kTrapped[static_cast<std::size_t>(*merged.trapped)]));
  }
  objects.append_entries(id, merged.extra, "DOCINFO");
  // The named objects last, now that everything that refers to them has.
  objects.write_pending();
  // If the objects already hold a number for the information dictionary, it is reused so that
  // references made with it reach this dictionary. Otherwise a new number is taken.
  doc.info = objects.info_number() ? *objects.info_number() : w.alloc_id();
  w.set_object(doc.info, PdfObj::dict(std::move(id)));
}

// Fills the page object whose number the page tree already lists in Kids. Settings from the marks
// are written only where they are given.
void PdfDevice::build_page(PdfWriter& writer, const PageData& page, std::uint32_t parent,
                           std::span<const std::uint32_t> annotations, const EffectivePageOverride& settings,
                           std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Page"));
  push_entry(d, "Parent", PdfObj::ref(parent));
  // A zero corner is written as the integer 0, which also covers negative zero, since that
  // compares equal to 0.
  const auto corner = [](double v) { return v == 0 ? PdfObj::integer(0) : PdfObj::real(v); };
  const double x0 = page.origin[0], y0 = page.origin[1];
  // The upper corner is the origin plus the size, not the size alone: an origin of 10, 20 on a
  // page 100 by 200 gives 10 20 110 220.
  push_entry(d, "MediaBox",
             PdfObj::array({corner(x0), corner(y0), PdfObj::real(x0 + page.width_pt),
                            PdfObj::real(y0 + page.height_pt)}));
  push_entry(d, "Contents", PdfObj::ref(page.contents));
  push_entry(d, "Resources", PdfObj::dict(page.resources));
  if (settings.crop_box) push_entry(d, "CropBox", document_parts::box(*settings.crop_box));
  if (settings.bleed_box) push_entry(d, "BleedBox", document_parts::box(*settings.bleed_box));
  // A trim box from the marks wins over the one the page itself carries.
  if (settings.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*settings.trim_box));
  else if (page.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*page.trim_box));
  if (settings.art_box) push_entry(d, "ArtBox", document_parts::box(*settings.art_box));
  // A refused angle is dropped without an error, and the page gets no Rotate from this setting.
  if (settings.rotate && document_parts::rotation_allowed(*settings.rotate))
    push_entry(d, "Rotate", PdfObj::integer(*settings.rotate));
  if (!annotations.empty()) {
    std::vector<PdfObj> refs;
    refs.reserve(annotations.size());
    for (const std::uint32_t a : annotations) refs.push_back(PdfObj::ref(a));
    push_entry(d, "Annots", PdfObj::array(std::move(refs)));
  }
  // Either action may encode to nothing, so AA is added only when at least one entry came out.
  if (settings.actions) {
    PdfDictEntries aa;
    if (settings.actions->open)
      if (auto a = outline::encode_action(*settings.actions->open, page_refs, objects, "PAGE"))
        push_entry(aa, "O", std::move(*a));
    if (settings.actions->close)
      if (auto a = outline::encode_action(*settings.actions->close, page_refs, objects, "PAGE"))
        push_entry(aa, "C", std::move(*a));
    if (!aa.empty()) push_entry(d, "AA", PdfObj::dict(std::move(aa)));
  }
  // The page's other keys as the marks gave them; what makes the page a
  // page of this document stays the writer's.
  static constexpr std::string_view kPageOwnKeys[] = {"Type", "Parent", "Contents", "Resources", "Annots"};
  // Without objects the extra keys are skipped; the rest of the page is still written.
  if (objects) objects->put_entries(d, settings.extra, "PAGE", kPageOwnKeys);
  writer.set_object(page.object, PdfObj::dict(std::move(d)));
}

}  // namespace vorn_pdf_writer
