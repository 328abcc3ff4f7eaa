/*
 * Turns the pdfmark records gathered for a document into its PDF catalog dictionary. A first pass
 * sorts outline, destination and embedded-file records into lists, from which the outline tree and
 * the names root are written. A second pass folds viewer preferences, page mode, opening view,
 * catalog entries and metadata into single values. Both passes follow buffer order, which settles
 * what wins when records repeat. The dictionary is put together last, because it refers to the
 * other objects by the ids their writers return.
 */
#include "pdf_writer/document_marks.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/pdfmark.h"
#include "pdf_writer/attachments.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/names.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/pdf_writer.h"

// The catalog the marks complete: in a source of its own beside the
// annotations and the page settings, as neither needs what the other makes.
namespace vorn_pdf_writer {

namespace {

using vorn_graphics::PdfMarkRecord;

namespace catalog_parts {

// The catalog's OpenAction of a DOCVIEW record: an explicit destination,
// or an action.
std::optional<PdfObj> open_action(const vorn_graphics::DocViewRecord& view, std::span<const std::uint32_t> page_ids,
                                  MarkObjects& objects) {
  // An explicit action wins over a target. Without one the target is dereferenced unchecked, so
  // the record must hold at least one of the two; write_catalog picks its opening record by that
  // test.
  if (view.open_action) return objects.value(*view.open_action, "DOCVIEW");
  const vorn_graphics::AnnotationTarget& t = *view.target;
  if (const auto* p = std::get_if<vorn_graphics::AnnotationTarget::Page>(&t.v)) {
    const auto page = outline::page_ref(page_ids, p->page);
    // A page that does not resolve to an object gives no action, and the catalog then goes without
    // OpenAction.
    if (!page) return std::nullopt;
    return outline::page_view_dest_array(*page, p->view);
  }
  if (const auto* d = std::get_if<vorn_graphics::AnnotationTarget::Dest>(&t.v))
    return outline::encode_action(vorn_graphics::OutlineAction{vorn_graphics::OutlineAction::GoTo{
                                      vorn_graphics::GoToDest{vorn_graphics::GoToDest::Named{d->name}}}},
                                  page_ids);
  // Action is taken as the one kind left; std::get throws on any other, so a new kind of target
  // needs its own branch above.
  return outline::encode_action(std::get<vorn_graphics::AnnotationTarget::Action>(t.v).action, page_ids, &objects,
                                "DOCVIEW");
}

}  // namespace catalog_parts
}  // namespace

namespace document_marks {

// Outlines, destinations and the opening view all find their pages through page_refs, so the page
// ids must be settled before this call.
void write_catalog(PdfWriter& writer, const vorn_graphics::PdfMarkBuffer* marks, std::uint32_t catalog,
                   std::uint32_t pages_node, std::optional<std::uint32_t> acroform,
                   std::span<const std::uint32_t> page_refs, MarkObjects& objects) {
  const std::span<const PdfMarkRecord> records = records_of(marks);
  std::vector<vorn_graphics::OutlineRecord> outline_records;
  std::vector<vorn_graphics::DestRecord> dest_records;
  // These point into the mark buffer, which must stay unchanged until the embedded files are
  // written; outline and destination records are copied instead.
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
      // Preferences add up over several records: each later one is merged over the result so far.
      prefs = prefs ? v->merge_over(*prefs) : *v;
      take(page_mode, v->page_mode);
    }
    if (const auto* v = std::get_if<vorn_graphics::DocViewRecord>(&r.v)) {
      take(page_mode, v->page_mode);
      // A DOCVIEW that sets only a page mode leaves an earlier opening view in force. With a first
      // record targeting a page and a second giving just a mode, the catalog gets the first one's
      // OpenAction and the second one's mode.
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
  // A mode that fails validation counts as none given, so a document with an outline still falls
  // back to UseOutlines, and one without gets no PageMode.
  if (!mode && outline_root) mode = "UseOutlines";
  if (mode) push_entry(cat, "PageMode", PdfObj::name(*mode));
  if (opening)
    if (auto open = catalog_parts::open_action(*opening, page_refs, objects))
      push_entry(cat, "OpenAction", std::move(*open));
  if (metadata_id) push_entry(cat, "Metadata", PdfObj::ref(*metadata_id));
  if (acroform) push_entry(cat, "AcroForm", PdfObj::ref(*acroform));
  // What {Catalog} /PUT gave (PageLabels, ...); the page tree stays the
  // writer's.
  static constexpr std::string_view kCatalogOwnKeys[] = {"Type", "Pages"};
  objects.put_entries(cat, catalog_entries, "PUT", kCatalogOwnKeys);
  // The dictionary is moved away here, so every entry must be in it by now.
  writer.set_object(catalog, PdfObj::dict(std::move(cat)));
}

}  // namespace document_marks
}  // namespace vorn_pdf_writer
