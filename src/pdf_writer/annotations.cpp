/*
 * Turns annotation records into annotation dictionaries and returns their object numbers, grouped
 * by page. Each record passes once through collect_per_page, which writes the common entries, then
 * the shared keys, the keys of its kind and the record's extra entries. The finished dictionary is
 * stored under the number of the record's name or a fresh one, and that number joins the list of
 * its page. Widgets are passed over there, while push_shared_keys stays open to callers that build
 * dictionaries themselves.
 */
#include "pdf_writer/annotations.h"

#include <optional>
#include <type_traits>
#include <variant>

#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_annotation.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::annotations {

namespace {

using vorn_graphics::AnnotationSubtype;

namespace annotation_entries {

PdfObj reals(std::span<const double> v) {
  std::vector<PdfObj> a;
  a.reserve(v.size());
  for (const double x : v) a.push_back(PdfObj::real(x));
  return PdfObj::array(std::move(a));
}

// Visits the subtype variant at compile time; an alternative without a branch here adds no keys.
void kind_keys(PdfDictEntries& d, const AnnotationSubtype& subtype, std::span<const std::uint32_t> page_refs,
               MarkObjects* objects) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, AnnotationSubtype::Link>) {
          if (s.target) {
            if (const auto* p = std::get_if<vorn_graphics::AnnotationTarget::Page>(&s.target->v)) {
              // A target page that page_ref cannot resolve leaves the link without a Dest; the
              // annotation itself is still written.
              if (const auto page = outline::page_ref(page_refs, p->page))
                push_entry(d, "Dest", outline::page_view_dest_array(*page, p->view));
            } else if (const auto* n = std::get_if<vorn_graphics::AnnotationTarget::Dest>(&s.target->v)) {
              push_entry(d, "Dest", PdfObj::string(n->name));
            } else if (auto a = outline::encode_action(
                           std::get<vorn_graphics::AnnotationTarget::Action>(s.target->v).action, page_refs, objects)) {
              push_entry(d, "A", std::move(*a));
            }
          }
          if (s.highlight) {
            // Indexed by the enumerator's value, so the names must keep the enumerators' order:
            // value 2 gives "O". A new enumerator needs a name here, or the lookup reads past the
            // end. The icon table below follows the same rule.
            static constexpr std::string_view kModes[] = {"N", "I", "O", "P"};
            push_entry(d, "H", PdfObj::name(kModes[static_cast<std::size_t>(*s.highlight)]));
          }
        } else if constexpr (std::is_same_v<T, AnnotationSubtype::Text>) {
          static constexpr std::string_view kIcons[] = {"Comment",      "Note",      "Key",   "Help",
                                                        "NewParagraph", "Paragraph", "Insert"};
          push_entry(d, "Open", PdfObj::boolean(s.open));
          push_entry(d, "Name", PdfObj::name(kIcons[static_cast<std::size_t>(s.icon)]));
        } else if constexpr (std::is_same_v<T, AnnotationSubtype::FreeText>) {
          // A FreeText annotation requires DA, so a record without one gets black text in Helv at
          // size 10.
          push_entry(d, "DA", PdfObj::string(s.default_appearance.value_or("0 0 0 rg /Helv 10 Tf")));
          if (s.quadding) push_entry(d, "Q", PdfObj::integer(*s.quadding));
        }
      },
      subtype.v);
}

}  // namespace annotation_entries
}  // namespace

void push_shared_keys(PdfDictEntries& entries, const vorn_graphics::AnnotationRecord& r, std::string_view title_key) {
  if (r.color) push_entry(entries, "C", annotation_entries::reals(*r.color));
  // Border holds three numbers, with the dash pattern nested as an optional fourth element: radii
  // 0 and 0, width 1 and dash 3 2 give [0 0 1 [3 2]].
  if (r.border) {
    std::vector<PdfObj> b{PdfObj::real(r.border->h_radius), PdfObj::real(r.border->v_radius),
                          PdfObj::real(r.border->width)};
    if (r.border->dash) b.push_back(annotation_entries::reals(*r.border->dash));
    push_entry(entries, "Border", PdfObj::array(std::move(b)));
  }
  if (r.title && !title_key.empty()) push_entry(entries, title_key, metadata::text_string(*r.title));
  if (r.contents) push_entry(entries, "Contents", metadata::text_string(*r.contents));
}

std::vector<std::vector<std::uint32_t>> collect_per_page(
    PdfWriter& writer, std::span<const vorn_graphics::AnnotationRecord* const> records,
    std::span<const std::uint32_t> page_refs, MarkObjects* objects) {
  // Pages without annotations keep an empty list, so the result stays parallel to page_refs.
  std::vector<std::vector<std::uint32_t>> lists(page_refs.size());
  for (const vorn_graphics::AnnotationRecord* record : records) {
    const vorn_graphics::AnnotationRecord& r = *record;
    const std::size_t kind = r.subtype.v.index();
    if (std::holds_alternative<AnnotationSubtype::Widget>(r.subtype.v)) continue;
    // Runs before any number is allocated, and the subscript r.page - 1 at the end of the loop
    // relies on it. Pages count from 1, so page 1 fills lists[0].
    if (!outline::page_ref(page_refs, r.page)) continue;
    // Subscripted with the variant index, so Link, Text and FreeText must stay the first three
    // alternatives, in this order. Other brings its own name and never reads the table.
    static constexpr std::string_view kSubtypes[] = {"Link", "Text", "FreeText"};
    const auto* other = std::get_if<AnnotationSubtype::Other>(&r.subtype.v);
    PdfDictEntries d;
    push_entry(d, "Type", PdfObj::name("Annot"));
    push_entry(d, "Subtype", PdfObj::name(other ? std::string_view(other->name) : kSubtypes[kind]));
    push_entry(d, "Rect", annotation_entries::reals(r.rect));
    push_shared_keys(d, r);
    annotation_entries::kind_keys(d, r.subtype, page_refs, objects);
    if (objects) objects->append_entries(d, r.extra, "ANN");
    std::optional<std::uint32_t> named;
    if (objects && r.object_name) named = objects->number_of(*r.object_name, "ANN");
    // A fresh number is taken only when the name supplies none, so no allocated number is left
    // without an object.
    const std::uint32_t id = named ? *named : writer.alloc_id();
    writer.set_object(id, PdfObj::dict(std::move(d)));
    lists[static_cast<std::size_t>(r.page - 1)].push_back(id);
  }
  return lists;
}

}  // namespace vorn_pdf_writer::annotations
