/*
 * Picks records out of the pdfmark queue by their variant type and reduces them to what the end of
 * the document needs. Annotations and widgets become object numbers listed by page, page settings
 * become one merged record for each page, and DOCINFO records become a single record. Values merge
 * in queue order with the later one winning, except that a page's own setting beats one made for
 * all pages whatever their order. The functions point into the queue while they run, so it must
 * stay unchanged until they return.
 */
#include "pdf_writer/document_marks.h"

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "graphics/pdfmark.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/form_fields.h"
#include "pdf_writer/page_override.h"

namespace vorn_pdf_writer {

namespace {

using vorn_graphics::PdfMarkRecord;

namespace mark_features {

// The later record is merged over what is already there, so the order of the operands matters. A
// record without actions leaves the earlier ones standing.
void merge_actions(std::optional<vorn_graphics::PageAdditionalActions>& into,
                   const std::optional<vorn_graphics::PageAdditionalActions>& later) {
  if (!later) return;
  into = into ? later->merge_over(*into) : *later;
}

// Lays one record over a layer. Each box is replaced as a whole, never corner by corner, while
// extra entries are replaced key by key.
void apply_override(EffectivePageOverride& layer, const vorn_graphics::PageOverrideRecord& r) {
  document_marks::take(layer.crop_box, r.crop_box);
  document_marks::take(layer.bleed_box, r.bleed_box);
  document_marks::take(layer.trim_box, r.trim_box);
  document_marks::take(layer.art_box, r.art_box);
  document_marks::take(layer.rotate, r.rotate);
  merge_actions(layer.actions, r.actions);
  for (const auto& [key, value] : r.extra) vorn_graphics::pdfmark::dict_put(layer.extra, key, value);
}

}  // namespace mark_features
}  // namespace

namespace document_marks {

// The span looks into the buffer and owns nothing, so it is good only while the buffer lives and
// its records do not move.
std::span<const PdfMarkRecord> records_of(const vorn_graphics::PdfMarkBuffer* marks) {
  if (!marks) return {};
  return marks->records;
}

PageAnnotations write_annotations(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks,
                                  std::span<const std::uint32_t> page_refs, MarkObjects& objects) {
  const std::span<const PdfMarkRecord> records = records_of(marks);
  std::vector<const vorn_graphics::AnnotationRecord*> annotation_records;
  std::vector<form_fields::FormWidget> widgets;
  std::optional<vorn_graphics::FormRecord> form_settings;
  // The loop counts by index because each widget carries its record's place in the queue along
  // with the pointer.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PdfMarkRecord& r = records[i];
    if (const auto* a = std::get_if<vorn_graphics::AnnotationRecord>(&r.v)) {
      // A widget goes into both lists: collect_per_page receives it among the annotations, and
      // write_form receives it as a form field.
      annotation_records.push_back(a);
      if (std::holds_alternative<vorn_graphics::AnnotationSubtype::Widget>(a->subtype.v)) widgets.push_back({i, a});
    } else if (const auto* f = std::get_if<vorn_graphics::FormRecord>(&r.v)) {
      // Several form records make one: the newest is merged over the result so far.
      form_settings = form_settings ? f->merge_over(*form_settings) : *f;
    }
  }

  // Form widgets follow each page's other annotations.
  PageAnnotations out;
  // Sized even when there are no annotations, so that the widget loop and the caller can index
  // every page.
  out.per_page.resize(page_refs.size());
  if (!annotation_records.empty())
    out.per_page = annotations::collect_per_page(writer, annotation_records, page_refs, &objects);
  std::optional<form_fields::AcroFormOutput> form;
  // Called for any queue, even one without widgets or form records; whether there is a form is
  // read from the result. Only a missing queue skips it.
  if (marks)
    form = form_fields::write_form(writer, widgets, form_settings ? &*form_settings : nullptr, page_refs.size(),
                                   &objects);
  if (form) {
    for (std::size_t i = 0; i < page_refs.size(); ++i)
      out.per_page[i].insert(out.per_page[i].end(), form->page_widgets[i].begin(), form->page_widgets[i].end());
    out.acroform = form->acroform;
  }
  return out;
}

std::vector<EffectivePageOverride> page_overrides(const vorn_graphics::PdfMarkBuffer* marks, std::size_t page_count) {
  return pdf_device::page_overrides(records_of(marks), page_count);
}

vorn_graphics::DocInfoRecord merged_info(const vorn_graphics::PdfMarkBuffer* marks) {
  vorn_graphics::DocInfoRecord info;
  for (const PdfMarkRecord& r : records_of(marks)) {
    const auto* d = std::get_if<vorn_graphics::DocInfoRecord>(&r.v);
    if (!d) continue;
    // A field the record leaves out keeps its earlier value: Title "A" and Author "B" followed by
    // Title "C" give "C" and "B".
    take(info.title, d->title);
    take(info.author, d->author);
    take(info.subject, d->subject);
    take(info.keywords, d->keywords);
    take(info.creator, d->creator);
    take(info.producer, d->producer);
    take(info.creation_date, d->creation_date);
    take(info.mod_date, d->mod_date);
    take(info.trapped, d->trapped);
    for (const auto& [key, value] : d->extra) vorn_graphics::pdfmark::dict_put(info.extra, key, value);
  }
  return info;
}

}  // namespace document_marks

namespace pdf_device {

// Works in two passes: the records are first sorted into one layer for all pages and one for each
// page, then the shared layer fills the gaps in each page's own.
std::vector<EffectivePageOverride> page_overrides(std::span<const PdfMarkRecord> records, std::size_t page_count) {
  EffectivePageOverride all;
  std::vector<EffectivePageOverride> per_page(page_count);
  for (const PdfMarkRecord& r : records) {
    const auto* o = std::get_if<vorn_graphics::PageOverrideRecord>(&r.v);
    if (!o) continue;
    // The shared layer is kept apart until the queue is read. Applied at once, a later PAGES
    // record would overwrite a page's own setting.
    if (o->all_pages) {
      mark_features::apply_override(all, *o);
    } else if (o->page >= 1 && static_cast<std::size_t>(o->page) <= page_count) {
      // Pages count from 1. Zero, negative numbers and numbers past the last page match nothing
      // and are dropped; the lower bound is tested first, so the cast sees no negative value.
      mark_features::apply_override(per_page[static_cast<std::size_t>(o->page) - 1], *o);
    }
  }
  for (EffectivePageOverride& p : per_page) {
    // With crop box A for all pages and B for page 2, page 2 keeps B and the others get A.
    if (!p.crop_box) p.crop_box = all.crop_box;
    if (!p.bleed_box) p.bleed_box = all.bleed_box;
    if (!p.trim_box) p.trim_box = all.trim_box;
    if (!p.art_box) p.art_box = all.art_box;
    if (!p.rotate) p.rotate = all.rotate;
    // Actions are combined rather than replaced, with the page's own merged over the shared ones.
    if (p.actions && all.actions)
      p.actions = p.actions->merge_over(*all.actions);
    else if (!p.actions)
      p.actions = all.actions;
    // The lookup comes first because dict_put would otherwise replace the page's own value for the
    // key.
    for (const auto& [key, value] : all.extra)
      if (!vorn_graphics::pdfmark::dict_find(p.extra, key)) vorn_graphics::pdfmark::dict_put(p.extra, key, value);
  }
  return per_page;
}

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
