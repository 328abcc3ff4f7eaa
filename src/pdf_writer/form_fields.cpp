/*
 * Builds the interactive form of a PDF from widget annotations whose dotted names describe a tree.
 * write_form normalises the names, groups widgets of equal names in a sorted table, adds the
 * prefixes above them, and reserves object numbers before writing dictionaries, since parents and
 * kids refer to each other. It then writes the widgets, the separate field dictionaries and last
 * the AcroForm dictionary, and returns the widget numbers by page. The encode and push helpers
 * turn field values and form settings into PDF entries.
 */
#include "pdf_writer/form_fields.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "graphics/pdfmark_annotation.h"
#include "graphics/pdfmark_document.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::form_fields {

namespace {
namespace field_tree {

// One fully qualified name of the tree: a field with widgets, a prefix of
// other names, or both.
struct FieldEntry {
  std::vector<std::size_t> widgets;  // input positions, in input order
  bool prefix = false;               // some longer name continues it
  std::optional<std::uint32_t> node;  // its own field dictionary
  std::vector<std::uint32_t> kids;
};

// Names are views into the joined names, which outlive the tables: a prefix
// costs no copy, so a name of many components stays linear in memory.
using FieldTable = std::map<std::string_view, FieldEntry>;

// Walks from dot to dot and keeps the non-empty pieces: "a..b." becomes "a.b". A name of dots
// alone gives an empty string, which write_form takes as no field.
std::string joined(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i <= name.size()) {
    const std::size_t dot = std::min(name.find('.', i), name.size());
    if (dot > i) {
      if (!out.empty()) out += '.';
      out.append(name.substr(i, dot - i));
    }
    i = dot + 1;
  }
  return out;
}

std::string_view partial(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::optional<std::string_view> parent(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

// True when one PDF object can serve as both field and widget. A second widget or a field below
// needs a separate dictionary to hold the Kids, so such entries get a node.
bool merged(const FieldEntry& e) { return e.widgets.size() == 1 && !e.prefix; }

const vorn_graphics::WidgetField& field(const FormWidget& w) {
  return std::get<vorn_graphics::AnnotationSubtype::Widget>(w.record->subtype.v).field;
}

PdfObj references(std::span<const std::uint32_t> ids) {
  std::vector<PdfObj> a;
  a.reserve(ids.size());
  for (const std::uint32_t id : ids) a.push_back(PdfObj::ref(id));
  return PdfObj::array(std::move(a));
}

}  // namespace field_tree
}  // namespace

PdfObj encode_field_value(const vorn_graphics::FieldValue& value) {
  using V = vorn_graphics::FieldValue;
  if (const auto* t = std::get_if<V::Text>(&value.v)) return metadata::text_string(t->text);
  if (const auto* n = std::get_if<V::Name>(&value.v)) return PdfObj::name(n->text);
  std::vector<PdfObj> items;
  for (const std::string& s : std::get<V::List>(value.v).items) items.push_back(metadata::text_string(s));
  return PdfObj::array(std::move(items));
}

std::vector<PdfObj> encode_options(std::span<const vorn_graphics::ChoiceOption> options) {
  std::vector<PdfObj> out;
  out.reserve(options.size());
  for (const vorn_graphics::ChoiceOption& o : options) {
    if (o.export_value == o.display_text)
      out.push_back(metadata::text_string(o.export_value));
    else
      out.push_back(PdfObj::array({metadata::text_string(o.export_value), metadata::text_string(o.display_text)}));
  }
  return out;
}

void push_field_level_keys(PdfDictEntries& entries, const vorn_graphics::WidgetField& f) {
  if (f.field_type) {
    // Indexed by the numeric value of the field type, so the order here must follow that
    // enumeration, and a new type needs its name here before it is used.
    static constexpr std::string_view kTypes[] = {"Btn", "Tx", "Ch", "Sig"};
    push_entry(entries, "FT", PdfObj::name(kTypes[static_cast<std::size_t>(*f.field_type)]));
  }
  if (f.flags) push_entry(entries, "Ff", PdfObj::integer(*f.flags));
  if (f.value) push_entry(entries, "V", encode_field_value(*f.value));
  if (f.default_value) push_entry(entries, "DV", encode_field_value(*f.default_value));
  if (f.max_len) push_entry(entries, "MaxLen", PdfObj::integer(*f.max_len));
  if (f.options) push_entry(entries, "Opt", PdfObj::array(encode_options(*f.options)));
  if (f.quadding) push_entry(entries, "Q", PdfObj::integer(*f.quadding));
  if (f.default_appearance) push_entry(entries, "DA", PdfObj::string(*f.default_appearance));
}

PdfDictEntries build_acroform_entries(const vorn_graphics::FormRecord* settings,
                                      std::span<const std::uint32_t> fields) {
  PdfDictEntries d;
  push_entry(d, "Fields", field_tree::references(fields));
  // Defaults to true, with or without settings, which asks viewers to build the widgets'
  // appearances; an explicit false in the settings turns it off.
  push_entry(d, "NeedAppearances",
             PdfObj::boolean(settings && settings->need_appearances ? *settings->need_appearances : true));
  if (settings) {
    if (settings->sig_flags) push_entry(d, "SigFlags", PdfObj::integer(*settings->sig_flags));
    if (settings->calculation_order) {
      std::vector<PdfObj> co;
      for (const std::string& s : *settings->calculation_order) co.push_back(metadata::text_string(s));
      push_entry(d, "CO", PdfObj::array(std::move(co)));
    }
    if (settings->default_appearance) push_entry(d, "DA", PdfObj::string(*settings->default_appearance));
    if (settings->quadding) push_entry(d, "Q", PdfObj::integer(*settings->quadding));
  }
  return d;
}

std::optional<AcroFormOutput> write_form(PdfWriter& writer, std::span<const FormWidget> widgets,
                                         const vorn_graphics::FormRecord* settings, std::size_t page_count,
                                         MarkObjects* objects) {
  AcroFormOutput out;
  out.page_widgets.resize(page_count);
  if (widgets.empty()) {
    if (!settings) return std::nullopt;
    out.acroform = writer.alloc_id();
    writer.set_object(out.acroform, PdfObj::dict(build_acroform_entries(settings, {})));
    return out;
  }

  // The groups: one entry per joined name with its widgets; a name with no
  // component names no field, and its widgets are left out.
  std::vector<std::string> joined;
  // Filled completely before the table is built: the table's keys are views into these strings,
  // and a later push_back could move them and leave the keys dangling.
  joined.reserve(widgets.size());
  for (const FormWidget& w : widgets) joined.push_back(field_tree::joined(field_tree::field(w).name));
  field_tree::FieldTable table;
  for (std::size_t i = 0; i < widgets.size(); ++i)
    if (!joined[i].empty()) table[joined[i]].widgets.push_back(i);
  // Taken before the prefixes go in, so it lists just the names that have widgets. It also lets
  // the next loop insert into the table without walking it at the same time.
  std::vector<std::string_view> groups;
  groups.reserve(table.size());
  for (const auto& [name, e] : table) groups.push_back(name);
  for (const std::string_view g : groups)
    for (std::size_t dot = g.find('.'); dot != std::string_view::npos; dot = g.find('.', dot + 1))
      table[g.substr(0, dot)].prefix = true;

  // Index i here matches widgets[i], so nameless widgets take a number too. A widget with an
  // object name shares the number that references to that name get; an unknown name falls back to
  // a fresh number.
  std::vector<std::uint32_t> widget_ids;
  widget_ids.reserve(widgets.size());
  for (const FormWidget& w : widgets) {
    std::optional<std::uint32_t> named;
    if (objects && w.record->object_name) named = objects->number_of(*w.record->object_name, "ANN");
    widget_ids.push_back(named ? *named : writer.alloc_id());
  }

  // Field numbers in order of first need: a group's prefixes, shortest
  // first, then its own field when it has several widgets or fields below.
  for (const std::string_view g : groups) {
    // For "a.b.c" this visits "a", then "a.b". The prefixes were added to the table above, so at()
    // finds them, and the node check keeps siblings from numbering one twice.
    for (std::size_t dot = g.find('.'); dot != std::string_view::npos; dot = g.find('.', dot + 1)) {
      field_tree::FieldEntry& p = table.at(g.substr(0, dot));
      if (!p.node) p.node = writer.alloc_id();
    }
    field_tree::FieldEntry& e = table.at(g);
    if (!field_tree::merged(e) && !e.node) e.node = writer.alloc_id();
  }
  // An entry without a node is merged, so it has exactly one widget and front() is valid; that
  // widget's number then stands for the field.
  const auto number_of = [&](const field_tree::FieldEntry& e) {
    return e.node ? *e.node : widget_ids[e.widgets.front()];
  };

  // Kids: the fields one level below, in byte order of their names, then
  // the widgets of the field itself.
  for (const auto& [name, e] : table)
    if (const auto parent = field_tree::parent(name)) table.at(*parent).kids.push_back(number_of(e));
  // A merged field has no node and is skipped, as it is itself the widget. For "a" with one widget
  // and a field "a.b", Kids holds the number of a.b and then the widget's.
  for (auto& [name, e] : table)
    if (e.node)
      for (const std::size_t w : e.widgets) e.kids.push_back(widget_ids[w]);

  // Widgets, in input order.
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (joined[i].empty()) continue;
    const vorn_graphics::AnnotationRecord& r = *widgets[i].record;
    const field_tree::FieldEntry& e = table.at(joined[i]);
    const bool merged = field_tree::merged(e);
    PdfDictEntries d;
    push_entry(d, "Type", PdfObj::name("Annot"));
    push_entry(d, "Subtype", PdfObj::name("Widget"));
    push_entry(d, "Rect", PdfObj::array({PdfObj::real(r.rect[0]), PdfObj::real(r.rect[1]), PdfObj::real(r.rect[2]),
                                         PdfObj::real(r.rect[3])}));
    // The title names the field for the user: a field of several widgets
    // carries it itself.
    annotations::push_shared_keys(d, r, merged ? "TU" : "");
    const std::string_view name = joined[i];
    // A widget of a separate field points to that field; a merged one points one level higher, and
    // at the top level it has no Parent.
    if (!merged)
      push_entry(d, "Parent", PdfObj::ref(*e.node));
    else if (const auto parent = field_tree::parent(name))
      push_entry(d, "Parent", PdfObj::ref(*table.at(*parent).node));
    if (merged) {
      push_entry(d, "T", metadata::text_string(field_tree::partial(name)));
      push_field_level_keys(d, field_tree::field(widgets[i]));
    }
    // Comes after the writer's own keys because append_entries skips keys already present, so the
    // extra entries cannot replace Rect or Subtype.
    if (objects) objects->append_entries(d, r.extra, "ANN");
    writer.set_object(widget_ids[i], PdfObj::dict(std::move(d)));
    // A widget on a page outside 1..page_count is still written and still hangs in the field tree;
    // it is merely absent from the page lists.
    if (r.page >= 1 && static_cast<std::size_t>(r.page) <= page_count)
      out.page_widgets[static_cast<std::size_t>(r.page - 1)].push_back(widget_ids[i]);
  }

  // Field dictionaries.
  for (const auto& [name, e] : table) {
    if (!e.node) continue;
    PdfDictEntries d;
    push_entry(d, "T", metadata::text_string(field_tree::partial(name)));
    if (const auto parent = field_tree::parent(name)) push_entry(d, "Parent", PdfObj::ref(*table.at(*parent).node));
    // The first widget in input order speaks for the whole field; values and flags given by later
    // widgets of the same name are not written. A mere prefix has no widgets, so it gets none of
    // these keys.
    if (!e.widgets.empty()) {
      const FormWidget& first = widgets[e.widgets.front()];
      if (first.record->title) push_entry(d, "TU", metadata::text_string(*first.record->title));
      push_field_level_keys(d, field_tree::field(first));
    }
    push_entry(d, "Kids", field_tree::references(e.kids));
    writer.set_object(*e.node, PdfObj::dict(std::move(d)));
  }

  std::vector<std::uint32_t> fields;
  // A set is needed because names of one root need not be neighbours: in the byte order "a",
  // "a-b", "a.b" the root "a" comes twice with another between.
  std::set<std::string_view> roots;
  for (const std::string_view g : groups) {
    const std::string_view root = g.substr(0, g.find('.'));
    if (roots.insert(root).second) fields.push_back(number_of(table.at(root)));
  }
  out.acroform = writer.alloc_id();
  writer.set_object(out.acroform, PdfObj::dict(build_acroform_entries(settings, fields)));
  return out;
}

}  // namespace vorn_pdf_writer::form_fields
