#include "pdf_writer/pdf_device.h"

#include "graphics/pdfmark.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/attachments.h"
#include "pdf_writer/file_title.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/form_fields.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/names.h"
#include "pdf_writer/open_document.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/page_override.h"

namespace vorn_pdf_writer {

namespace {

using vorn_graphics::PdfMarkRecord;

namespace document_parts {

PdfObj box(const std::array<double, 4>& b) {
  return PdfObj::array({PdfObj::real(b[0]), PdfObj::real(b[1]), PdfObj::real(b[2]), PdfObj::real(b[3])});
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

  std::span<const PdfMarkRecord> marks;
  if (mark_buffer) marks = mark_buffer->records;
  // The records by kind, each list in buffer order.
  std::vector<vorn_graphics::AnnotationRecord> annotation_records;
  std::vector<form_fields::FormWidget> widgets;
  std::optional<vorn_graphics::FormRecord> form_settings;
  std::vector<vorn_graphics::OutlineRecord> outline_records;
  std::vector<vorn_graphics::DestRecord> dest_records;
  std::vector<const vorn_graphics::EmbedRecord*> embed_records;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const PdfMarkRecord& r = marks[i];
    if (const auto* a = std::get_if<vorn_graphics::AnnotationRecord>(&r.v)) {
      annotation_records.push_back(*a);
      if (std::holds_alternative<vorn_graphics::AnnotationSubtype::Widget>(a->subtype.v)) widgets.push_back({i, a});
    } else if (const auto* f = std::get_if<vorn_graphics::FormRecord>(&r.v)) {
      form_settings = form_settings ? f->merge_over(*form_settings) : *f;
    } else if (const auto* o = std::get_if<vorn_graphics::OutlineRecord>(&r.v)) {
      outline_records.push_back(*o);
    } else if (const auto* d = std::get_if<vorn_graphics::DestRecord>(&r.v)) {
      dest_records.push_back(*d);
    } else if (const auto* e = std::get_if<vorn_graphics::EmbedRecord>(&r.v)) {
      embed_records.push_back(e);
    }
  }

  // The fonts first, subset to what every page showed.
  font_refs::write_fonts(w, tracker);

  std::vector<std::uint32_t> page_ids;
  page_ids.reserve(pages.size());
  for (const PageData& p : pages) page_ids.push_back(p.object);
  // What the marks give as they are, and the named objects they refer to.
  MarkObjects objects(&w, mark_buffer, page_ids, catalog);

  // Form widgets follow each page's other annotations.
  std::vector<std::vector<std::uint32_t>> annotations(pages.size());
  if (!annotation_records.empty())
    annotations = annotations::collect_per_page(w, annotation_records, page_ids, &objects);
  std::optional<form_fields::AcroFormOutput> form;
  if (mark_buffer)
    form = form_fields::write_form(w, widgets, form_settings ? &*form_settings : nullptr, pages.size(), &objects);
  if (form)
    for (std::size_t i = 0; i < pages.size(); ++i)
      annotations[i].insert(annotations[i].end(), form->page_widgets[i].begin(), form->page_widgets[i].end());

  const std::vector<EffectivePageOverride> overrides = pdf_device::page_overrides(marks, pages.size());

  for (std::size_t i = 0; i < pages.size(); ++i)
    build_page(w, pages[i], pages_node, annotations[i], overrides[i], page_ids, &objects);

  std::vector<PdfObj> kids;
  kids.reserve(page_ids.size());
  for (const std::uint32_t id : page_ids) kids.push_back(PdfObj::ref(id));
  PdfDictEntries pages_dict;
  push_entry(pages_dict, "Type", PdfObj::name("Pages"));
  push_entry(pages_dict, "Kids", PdfObj::array(std::move(kids)));
  push_entry(pages_dict, "Count", PdfObj::integer(static_cast<std::int64_t>(pages.size())));
  w.set_object(pages_node, PdfObj::dict(std::move(pages_dict)));

  std::optional<std::uint32_t> outline_root;
  if (!outline_records.empty())
    outline_root =
        outline::write_outline_tree(w, vorn_graphics::pdfmark::build_outline_tree(outline_records), page_ids, &objects);
  const std::optional<std::uint32_t> dests = names::build_dests_leaf(w, dest_records, page_ids);
  const std::optional<std::uint32_t> files = attachments::build_embedded_files_leaf(w, embed_records, &objects);
  const std::optional<std::uint32_t> names_root = names::write_names_root(w, dests, files);

  std::optional<vorn_graphics::ViewerPrefsRecord> prefs;
  const vorn_graphics::MetadataRecord* metadata = nullptr;
  std::optional<vorn_graphics::DocInfoRecord> info;
  // DOCVIEW and VIEWERPREFERENCES both set the page mode: the later wins.
  std::optional<std::string> page_mode;
  const vorn_graphics::DocViewRecord* opening = nullptr;
  vorn_graphics::MarkDict catalog_entries, info_entries;
  for (const PdfMarkRecord& r : marks) {
    if (const auto* v = std::get_if<vorn_graphics::ViewerPrefsRecord>(&r.v)) {
      prefs = prefs ? v->merge_over(*prefs) : *v;
      document_parts::take(page_mode, v->page_mode);
    }
    if (const auto* v = std::get_if<vorn_graphics::DocViewRecord>(&r.v)) {
      document_parts::take(page_mode, v->page_mode);
      if (v->target || v->open_action) opening = v;
    }
    if (const auto* c = std::get_if<vorn_graphics::CatalogRecord>(&r.v))
      for (const auto& [key, value] : c->entries) vorn_graphics::pdfmark::dict_put(catalog_entries, key, value);
    if (const auto* m = std::get_if<vorn_graphics::MetadataRecord>(&r.v)) metadata = m;
    if (const auto* d = std::get_if<vorn_graphics::DocInfoRecord>(&r.v)) {
      if (!info) info.emplace();
      document_parts::take(info->title, d->title);
      document_parts::take(info->author, d->author);
      document_parts::take(info->subject, d->subject);
      document_parts::take(info->keywords, d->keywords);
      document_parts::take(info->creator, d->creator);
      document_parts::take(info->producer, d->producer);
      document_parts::take(info->creation_date, d->creation_date);
      document_parts::take(info->mod_date, d->mod_date);
      document_parts::take(info->trapped, d->trapped);
      for (const auto& [key, value] : d->extra) vorn_graphics::pdfmark::dict_put(info_entries, key, value);
    }
  }
  const vorn_graphics::ViewerPrefsRecord merged_prefs = prefs.value_or(vorn_graphics::ViewerPrefsRecord{});
  const std::optional<std::uint32_t> prefs_id = metadata::write_viewer_prefs(w, merged_prefs);
  std::optional<std::uint32_t> metadata_id;
  if (metadata) metadata_id = metadata::write_xmp_metadata(w, metadata->data);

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
    if (auto open = document_parts::open_action(*opening, page_ids, objects))
      push_entry(cat, "OpenAction", std::move(*open));
  if (metadata_id) push_entry(cat, "Metadata", PdfObj::ref(*metadata_id));
  if (form) push_entry(cat, "AcroForm", PdfObj::ref(form->acroform));
  // What {Catalog} /PUT gave (PageLabels, ...); the page tree stays the
  // writer's.
  static constexpr std::string_view kCatalogOwnKeys[] = {"Type", "Pages"};
  objects.put_entries(cat, catalog_entries, "PUT", kCatalogOwnKeys);
  w.set_object(catalog, PdfObj::dict(std::move(cat)));

  const vorn_graphics::DocInfoRecord merged = info.value_or(vorn_graphics::DocInfoRecord{});
  PdfDictEntries id;
  push_entry(id, "Producer", metadata::text_string(merged.producer.value_or("vorn")));
  std::optional<std::string> title = merged.title;
  if (!title && output_path_) title = pdf_device::file_title(*output_path_);
  if (title) push_entry(id, "Title", metadata::text_string(*title));
  if (merged.author) push_entry(id, "Author", metadata::text_string(*merged.author));
  if (merged.subject) push_entry(id, "Subject", metadata::text_string(*merged.subject));
  if (merged.keywords) push_entry(id, "Keywords", metadata::text_string(*merged.keywords));
  if (merged.creator) push_entry(id, "Creator", metadata::text_string(*merged.creator));
  const std::optional<std::string> created = merged.creation_date_string();
  push_entry(
      id, "CreationDate",
      PdfObj::string(created ? *created : metadata::pdf_date_utc(clock_ ? clock_() : pdf_device::system_clock())));
  if (const auto modified = merged.mod_date_string()) push_entry(id, "ModDate", PdfObj::string(*modified));
  if (merged.trapped) {
    static constexpr std::string_view kTrapped[] = {"True", "False", "Unknown"};
    push_entry(id, "Trapped", PdfObj::name(kTrapped[static_cast<std::size_t>(*merged.trapped)]));
  }
  objects.append_entries(id, info_entries, "DOCINFO");
  // The named objects last, now that everything that refers to them has.
  objects.write_pending();
  doc.info = objects.info_number() ? *objects.info_number() : w.alloc_id();
  w.set_object(doc.info, PdfObj::dict(std::move(id)));
}

void PdfDevice::build_page(PdfWriter& writer, const PageData& page, std::uint32_t parent,
                           std::span<const std::uint32_t> annotations, const EffectivePageOverride& settings,
                           std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  PdfDictEntries d;
  push_entry(d, "Type", PdfObj::name("Page"));
  push_entry(d, "Parent", PdfObj::ref(parent));
  push_entry(d, "MediaBox", PdfObj::array({PdfObj::integer(0), PdfObj::integer(0), PdfObj::real(page.width_pt),
                                           PdfObj::real(page.height_pt)}));
  push_entry(d, "Contents", PdfObj::ref(page.contents));
  push_entry(d, "Resources", PdfObj::dict(page.resources));
  if (settings.crop_box) push_entry(d, "CropBox", document_parts::box(*settings.crop_box));
  if (settings.bleed_box) push_entry(d, "BleedBox", document_parts::box(*settings.bleed_box));
  if (settings.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*settings.trim_box));
  else if (page.trim_box)
    push_entry(d, "TrimBox", document_parts::box(*page.trim_box));
  if (settings.art_box) push_entry(d, "ArtBox", document_parts::box(*settings.art_box));
  if (settings.rotate && document_parts::rotation_allowed(*settings.rotate))
    push_entry(d, "Rotate", PdfObj::integer(*settings.rotate));
  if (!annotations.empty()) {
    std::vector<PdfObj> refs;
    refs.reserve(annotations.size());
    for (const std::uint32_t a : annotations) refs.push_back(PdfObj::ref(a));
    push_entry(d, "Annots", PdfObj::array(std::move(refs)));
  }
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
  if (objects) objects->put_entries(d, settings.extra, "PAGE", kPageOwnKeys);
  writer.set_object(page.object, PdfObj::dict(std::move(d)));
}

namespace pdf_device {

std::vector<EffectivePageOverride> page_overrides(std::span<const PdfMarkRecord> records, std::size_t page_count) {
  EffectivePageOverride all;
  std::vector<EffectivePageOverride> per_page(page_count);
  for (const PdfMarkRecord& r : records) {
    const auto* o = std::get_if<vorn_graphics::PageOverrideRecord>(&r.v);
    if (!o) continue;
    if (o->all_pages) {
      document_parts::apply_override(all, *o);
    } else if (o->page >= 1 && static_cast<std::size_t>(o->page) <= page_count) {
      document_parts::apply_override(per_page[static_cast<std::size_t>(o->page) - 1], *o);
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
