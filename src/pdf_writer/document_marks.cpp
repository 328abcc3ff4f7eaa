#include "pdf_writer/document_marks.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/pdfmark.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/attachments.h"
#include "pdf_writer/form_fields.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/names.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/page_override.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer {

namespace {

using vorn_graphics::PdfMarkRecord;

namespace mark_features {

std::span<const PdfMarkRecord> records_of(const vorn_graphics::PdfMarkBuffer* marks) {
  if (!marks) return {};
  return marks->records;
}

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

void merge_actions(std::optional<vorn_graphics::PageAdditionalActions>& into,
                   const std::optional<vorn_graphics::PageAdditionalActions>& later) {
  if (!later) return;
  into = into ? later->merge_over(*into) : *later;
}

void apply_override(EffectivePageOverride& layer, const vorn_graphics::PageOverrideRecord& r) {
  take(layer.crop_box, r.crop_box);
  take(layer.bleed_box, r.bleed_box);
  take(layer.trim_box, r.trim_box);
  take(layer.art_box, r.art_box);
  take(layer.rotate, r.rotate);
  merge_actions(layer.actions, r.actions);
  for (const auto& [key, value] : r.extra) vorn_graphics::pdfmark::dict_put(layer.extra, key, value);
}

// The catalog's OpenAction of a DOCVIEW record: an explicit destination,
// or an action.
std::optional<PdfObj> open_action(const vorn_graphics::DocViewRecord& view, std::span<const std::uint32_t> page_ids,
                                  MarkObjects& objects) {
  if (view.open_action) return objects.value(*view.open_action, "DOCVIEW");
  const vorn_graphics::AnnotationTarget& t = *view.target;
  if (const auto* p = std::get_if<vorn_graphics::AnnotationTarget::Page>(&t.v)) {
    const auto page = outline::page_ref(page_ids, p->page);
    if (!page) return std::nullopt;
    return outline::page_view_dest_array(*page, p->view);
  }
  if (const auto* d = std::get_if<vorn_graphics::AnnotationTarget::Dest>(&t.v))
    return outline::encode_action(vorn_graphics::OutlineAction{vorn_graphics::OutlineAction::GoTo{
                                      vorn_graphics::GoToDest{vorn_graphics::GoToDest::Named{d->name}}}},
                                  page_ids);
  return outline::encode_action(std::get<vorn_graphics::AnnotationTarget::Action>(t.v).action, page_ids, &objects,
                                "DOCVIEW");
}

}  // namespace mark_features
}  // namespace

namespace document_marks {

PageAnnotations write_annotations(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks,
                                  std::span<const std::uint32_t> page_refs, MarkObjects& objects) {
  const std::span<const PdfMarkRecord> records = mark_features::records_of(marks);
  std::vector<const vorn_graphics::AnnotationRecord*> annotation_records;
  std::vector<form_fields::FormWidget> widgets;
  std::optional<vorn_graphics::FormRecord> form_settings;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PdfMarkRecord& r = records[i];
    if (const auto* a = std::get_if<vorn_graphics::AnnotationRecord>(&r.v)) {
      annotation_records.push_back(a);
      if (std::holds_alternative<vorn_graphics::AnnotationSubtype::Widget>(a->subtype.v)) widgets.push_back({i, a});
    } else if (const auto* f = std::get_if<vorn_graphics::FormRecord>(&r.v)) {
      form_settings = form_settings ? f->merge_over(*form_settings) : *f;
    }
  }

  // Form widgets follow each page's other annotations.
  PageAnnotations out;
  out.per_page.resize(page_refs.size());
  if (!annotation_records.empty())
    out.per_page = annotations::collect_per_page(writer, annotation_records, page_refs, &objects);
  std::optional<form_fields::AcroFormOutput> form;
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
  return pdf_device::page_overrides(mark_features::records_of(marks), page_count);
}

void write_catalog(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks, std::uint32_t catalog,
                   std::uint32_t pages_node, std::optional<std::uint32_t> acroform,
                   std::span<const std::uint32_t> page_refs, MarkObjects& objects) {
  const std::span<const PdfMarkRecord> records = mark_features::records_of(marks);
  std::vector<vorn_graphics::OutlineRecord> outline_records;
  std::vector<vorn_graphics::DestRecord> dest_records;
  std::vector<const vorn_graphics::EmbedRecord*> embed_records;
  for (const PdfMarkRecord& r : records) {
    if (const auto* o = std::get_if<vorn_graphics::OutlineRecord>(&r.v)) {
      outline_records.push_back(*o);
    } else if (const auto* d = std::get_if<vorn_graphics::DestRecord>(&r.v)) {
      dest_records.push_back(*d);
    } else if (const auto* e = std::get_if<vorn_graphics::EmbedRecord>(&r.v)) {
      embed_records.push_back(e);
    }
  }

  std::optional<std::uint32_t> outline_root;
  if (!outline_records.empty())
    outline_root = outline::write_outline_tree(writer, vorn_graphics::pdfmark::build_outline_tree(outline_records),
                                               page_refs, &objects);
  const std::optional<std::uint32_t> dests = names::build_dests_leaf(writer, dest_records, page_refs);
  const std::optional<std::uint32_t> files = attachments::build_embedded_files_leaf(writer, embed_records, &objects);
  const std::optional<std::uint32_t> names_root = names::write_names_root(writer, dests, files);

  std::optional<vorn_graphics::ViewerPrefsRecord> prefs;
  const vorn_graphics::MetadataRecord* metadata = nullptr;
  // DOCVIEW and VIEWERPREFERENCES both set the page mode: the later wins.
  std::optional<std::string> page_mode;
  const vorn_graphics::DocViewRecord* opening = nullptr;
  vorn_graphics::MarkDict catalog_entries;
  for (const PdfMarkRecord& r : records) {
    if (const auto* v = std::get_if<vorn_graphics::ViewerPrefsRecord>(&r.v)) {
      prefs = prefs ? v->merge_over(*prefs) : *v;
      mark_features::take(page_mode, v->page_mode);
    }
    if (const auto* v = std::get_if<vorn_graphics::DocViewRecord>(&r.v)) {
      mark_features::take(page_mode, v->page_mode);
      if (v->target || v->open_action) opening = v;
    }
    if (const auto* c = std::get_if<vorn_graphics::CatalogRecord>(&r.v))
      for (const auto& [key, value] : c->entries) vorn_graphics::pdfmark::dict_put(catalog_entries, key, value);
    if (const auto* m = std::get_if<vorn_graphics::MetadataRecord>(&r.v)) metadata = m;
  }
  const vorn_graphics::ViewerPrefsRecord merged_prefs = prefs.value_or(vorn_graphics::ViewerPrefsRecord{});
  const std::optional<std::uint32_t> prefs_id = metadata::write_viewer_prefs(writer, merged_prefs);
  std::optional<std::uint32_t> metadata_id;
  if (metadata) metadata_id = metadata::write_xmp_metadata(writer, metadata->data);

  PdfDictEntries cat;
  push_entry(cat, "Type", PdfObj::name("Catalog"));
  push_entry(cat, "Pages", PdfObj::ref(pages_node));
  if (outline_root) push_entry(cat, "Outlines", PdfObj::ref(*outline_root));
  if (names_root) push_entry(cat, "Names", PdfObj::ref(*names_root));
  if (prefs_id) push_entry(cat, "ViewerPreferences", PdfObj::ref(*prefs_id));
  if (merged_prefs.page_layout)
    if (auto layout = metadata::validated_page_layout(*merged_prefs.page_layout))
      push_entry(cat, "PageLayout", PdfObj::name(*layout));
  std::optional<std::string> mode;
  if (page_mode) mode = metadata::validated_page_mode(*page_mode);
  if (!mode && outline_root) mode = "UseOutlines";
  if (mode) push_entry(cat, "PageMode", PdfObj::name(*mode));
  if (opening)
    if (auto open = mark_features::open_action(*opening, page_refs, objects))
      push_entry(cat, "OpenAction", std::move(*open));
  if (metadata_id) push_entry(cat, "Metadata", PdfObj::ref(*metadata_id));
  if (acroform) push_entry(cat, "AcroForm", PdfObj::ref(*acroform));
  // What {Catalog} /PUT gave (PageLabels, ...); the page tree stays the
  // writer's.
  static constexpr std::string_view kCatalogOwnKeys[] = {"Type", "Pages"};
  objects.put_entries(cat, catalog_entries, "PUT", kCatalogOwnKeys);
  writer.set_object(catalog, PdfObj::dict(std::move(cat)));
}

vorn_graphics::DocInfoRecord merged_info(const vorn_graphics::PdfMarkBuffer* marks) {
  vorn_graphics::DocInfoRecord info;
  for (const PdfMarkRecord& r : mark_features::records_of(marks)) {
    const auto* d = std::get_if<vorn_graphics::DocInfoRecord>(&r.v);
    if (!d) continue;
    mark_features::take(info.title, d->title);
    mark_features::take(info.author, d->author);
    mark_features::take(info.subject, d->subject);
    mark_features::take(info.keywords, d->keywords);
    mark_features::take(info.creator, d->creator);
    mark_features::take(info.producer, d->producer);
    mark_features::take(info.creation_date, d->creation_date);
    mark_features::take(info.mod_date, d->mod_date);
    mark_features::take(info.trapped, d->trapped);
    for (const auto& [key, value] : d->extra) vorn_graphics::pdfmark::dict_put(info.extra, key, value);
  }
  return info;
}

}  // namespace document_marks

namespace pdf_device {

std::vector<EffectivePageOverride> page_overrides(std::span<const PdfMarkRecord> records, std::size_t page_count) {
  EffectivePageOverride all;
  std::vector<EffectivePageOverride> per_page(page_count);
  for (const PdfMarkRecord& r : records) {
    const auto* o = std::get_if<vorn_graphics::PageOverrideRecord>(&r.v);
    if (!o) continue;
    if (o->all_pages) {
      mark_features::apply_override(all, *o);
    } else if (o->page >= 1 && static_cast<std::size_t>(o->page) <= page_count) {
      mark_features::apply_override(per_page[static_cast<std::size_t>(o->page) - 1], *o);
    }
  }
  for (EffectivePageOverride& p : per_page) {
    if (!p.crop_box) p.crop_box = all.crop_box;
    if (!p.bleed_box) p.bleed_box = all.bleed_box;
    if (!p.trim_box) p.trim_box = all.trim_box;
    if (!p.art_box) p.art_box = all.art_box;
    if (!p.rotate) p.rotate = all.rotate;
    if (p.actions && all.actions)
      p.actions = p.actions->merge_over(*all.actions);
    else if (!p.actions)
      p.actions = all.actions;
    for (const auto& [key, value] : all.extra)
      if (!vorn_graphics::pdfmark::dict_find(p.extra, key)) vorn_graphics::pdfmark::dict_put(p.extra, key, value);
  }
  return per_page;
}

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
