#include "ops/pdf/pdfmark_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/text.h"
#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_annotation.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_document.h"
#include "graphics/pdfmark_outline.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_objects.h"

namespace vorn_ops::pdfmark_ops {

using vorn_graphics::AnnotationRecord;
using vorn_graphics::AnnotationSubtype;
using vorn_graphics::AnnotationTarget;
using vorn_graphics::BorderSpec;
using vorn_graphics::ChoiceOption;
using vorn_graphics::DestRecord;
using vorn_graphics::DocDate;
using vorn_graphics::DocInfoRecord;
using vorn_graphics::EmbedRecord;
using vorn_graphics::FieldType;
using vorn_graphics::FieldValue;
using vorn_graphics::FormRecord;
using vorn_graphics::GoToDest;
using vorn_graphics::HighlightMode;
using vorn_graphics::MarkDict;
using vorn_graphics::MarkValue;
using vorn_graphics::MetadataRecord;
using vorn_core::NameId;
using vorn_graphics::OutlineAction;
using vorn_graphics::OutlineRecord;
using vorn_graphics::PageAdditionalActions;
using vorn_graphics::PageOverrideRecord;
using vorn_graphics::Quad;
using vorn_graphics::Rgb3;
using vorn_graphics::TextIcon;
using vorn_graphics::Trapped;
using vorn_graphics::ViewerPrefsRecord;
using vorn_graphics::ViewSpec;
using vorn_graphics::WidgetField;
using vorn_graphics::DocViewRecord;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace mark_parsing {

// ---- Reading objects ----

bool is_array(const PsObject& o) { return o.is(ObjType::Array) || o.is(ObjType::PackedArray); }

std::string string_text(const Context& ctx, const PsObject& s) { return values::string_text(ctx, s); }

std::unexpected<std::string> unusable(std::string why) { return std::unexpected(std::move(why)); }

std::string_view name_bytes(const Context& ctx, const PsObject& n) {
  return ctx.names.bytes(n.as_name()).value_or(std::string_view{});
}

std::string name_text(const Context& ctx, const PsObject& n) { return vorn_common::lossy_utf8(name_bytes(ctx, n)); }

// A copy, so that nothing holds on to the store.
std::vector<PsObject> elements(const Context& ctx, const PsObject& a) {
  const auto v = ctx.arrays.view(a);
  return {v.begin(), v.end()};
}

// ---- The key scan ----

// Strict reads: the value of the first pair with the key.
std::optional<PsObject> first_entry(const Context& ctx, Args args, std::string_view key) {
  return values::first_value(ctx, args, key);
}

// Lenient reads: the value of the first pair with the key whose value has
// the type.
std::optional<PsObject> first_entry_of(const Context& ctx, Args args, std::string_view key, ObjType type) {
  std::optional<PsObject> out;
  values::scan_key(ctx, args, key, [&](const PsObject& v) {
    if (!v.is(type)) return false;
    out = v;
    return true;
  });
  return out;
}

std::optional<std::string> extract_string(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry_of(ctx, args, key, ObjType::String);
  if (!v) return std::nullopt;
  return string_text(ctx, *v);
}

std::optional<std::string> extract_name(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry_of(ctx, args, key, ObjType::Name);
  if (!v) return std::nullopt;
  return std::string(name_bytes(ctx, *v));
}

// A name-valued pair anywhere in the list wins over every string-valued one.
std::optional<std::string> extract_name_or_string(const Context& ctx, Args args, std::string_view key) {
  if (const auto v = first_entry_of(ctx, args, key, ObjType::Name)) return name_text(ctx, *v);
  return extract_string(ctx, args, key);
}

std::optional<bool> extract_bool(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry_of(ctx, args, key, ObjType::Boolean);
  if (!v) return std::nullopt;
  return v->as_bool();
}

std::optional<std::int32_t> extract_i32(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry(ctx, args, key);
  if (!v || !v->is(ObjType::Integer)) return std::nullopt;
  return v->as_int();
}

std::optional<std::vector<PsObject>> extract_array(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry(ctx, args, key);
  if (!v || !is_array(*v)) return std::nullopt;
  return elements(ctx, *v);
}

std::optional<Quad> extract_rect_array(const Context& ctx, Args args, std::string_view key) {
  const auto a = extract_array(ctx, args, key);
  if (!a || a->size() < 4) return std::nullopt;
  Quad q{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*a)[i].is_number()) return std::nullopt;
    q[i] = (*a)[i].number();
  }
  return q;
}

std::optional<FieldValue> extract_field_value(const Context& ctx, Args args, std::string_view key) {
  const auto v = first_entry(ctx, args, key);
  if (!v) return std::nullopt;
  if (v->is(ObjType::String)) return FieldValue{FieldValue::Text{string_text(ctx, *v)}};
  if (v->is(ObjType::Name)) return FieldValue{FieldValue::Name{name_text(ctx, *v)}};
  if (!is_array(*v)) return std::nullopt;
  FieldValue::List list;
  for (const PsObject& e : elements(ctx, *v)) {
    if (!e.is(ObjType::String)) return std::nullopt;
    list.items.push_back(string_text(ctx, e));
  }
  return FieldValue{std::move(list)};
}

// The first three numbers of an array of at least three.
std::optional<Rgb3> color(const Context& ctx, Args args) {
  const auto a = extract_array(ctx, args, "Color");
  if (!a || a->size() < 3) return std::nullopt;
  Rgb3 c{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*a)[i].is_number()) return std::nullopt;
    c[i] = (*a)[i].number();
  }
  return c;
}

// ---- Views, targets and actions ----

std::optional<double> number_at(Args e, std::size_t i) {
  if (i >= e.size() || !e[i].is_number()) return std::nullopt;
  return e[i].number();
}

ViewSpec view_or_default(const Context& ctx, Args args) {
  if (const auto a = extract_array(ctx, args, "View"))
    if (auto v = parse_view_spec_with_ctx(ctx, *a)) return *v;
  return ViewSpec{};
}

std::optional<std::string> text_of_name_or_string(const Context& ctx, const std::optional<PsObject>& v) {
  if (!v) return std::nullopt;
  if (v->is(ObjType::Name)) return name_text(ctx, *v);
  if (v->is(ObjType::String)) return string_text(ctx, *v);
  return std::nullopt;
}

std::int32_t current_page(const Context& ctx) { return ctx.pdfmarks.current_page(); }

// The page an annotation is on: /Page when positive, else /SrcPg when
// positive, else the page being drawn. A link's /Page is where it leads,
// never where it is.
std::int32_t annotation_page(const Context& ctx, Args args, bool link) {
  if (const auto p = extract_i32(ctx, args, "Page"); p && *p >= 1 && !link) return *p;
  if (const auto p = extract_i32(ctx, args, "SrcPg"); p && *p >= 1) return *p;
  return current_page(ctx);
}

// The page of a destination array's first element: a page number, or a
// reference to a page.
std::optional<std::int32_t> destination_page(const Context& ctx, const PsObject& first) {
  if (first.is(ObjType::Integer)) return first.as_int();
  if (const auto r = values::reference(ctx, first); r && !r->object) return r->page;
  return std::nullopt;
}

// The file of a Launch or GoToR given by name: /File, a file name or a
// file specification.
std::optional<MarkValue> file_specification(const Context& ctx, Args args, MarkScope& scope) {
  const auto file = first_entry(ctx, args, "File");
  if (!file || !(file->is(ObjType::String) || file->is(ObjType::Dict) || values::reference(ctx, *file)))
    return std::nullopt;
  auto v = values::capture(ctx, *file, scope.budget);
  if (!v) {
    scope.notes.push_back("/File left out: " + v.error());
    return std::nullopt;
  }
  return std::move(*v);
}

// The actions a mark names with /Action /Launch or /Action /GoToR, their
// other keys in the mark itself.
std::optional<OutlineAction> named_action(const Context& ctx, Args args, std::string_view kind, MarkScope& scope) {
  if (kind != "Launch" && kind != "GoToR") return std::nullopt;
  auto file = file_specification(ctx, args, scope);
  if (!file) return std::nullopt;
  const std::optional<bool> new_window = extract_bool(ctx, args, "NewWindow");
  if (kind == "Launch") return OutlineAction{OutlineAction::Launch{std::move(*file), new_window}};
  std::optional<GoToDest> dest;
  if (auto name = extract_name_or_string(ctx, args, "Dest"))
    dest = GoToDest{GoToDest::Named{std::move(*name)}};
  else if (const auto page = extract_i32(ctx, args, "Page"); page && *page >= 1)
    dest = GoToDest{GoToDest::Explicit{view_or_default(ctx, args), static_cast<std::uint32_t>(*page)}};
  if (!dest) return std::nullopt;
  return OutlineAction{OutlineAction::GoToR{std::move(*file), std::move(*dest), new_window}};
}

// The keys a kind reads itself; the others are kept as given.
constexpr std::string_view kAnnotationKeys[] = {"Type",  "Subtype",  "Rect", "Page", "SrcPg",
                                                "Color", "Border",   "Title", "Contents", "_objdef"};
constexpr std::string_view kLinkKeys[] = {"Action", "A", "Dest", "View", "H", "File", "NewWindow"};
constexpr std::string_view kTextKeys[] = {"Open", "Name"};
constexpr std::string_view kFreeTextKeys[] = {"DA", "Q"};
constexpr std::string_view kWidgetKeys[] = {"T", "FT", "V", "DV", "Ff", "MaxLen", "Opt", "Q", "DA"};
constexpr std::string_view kDocInfoKeys[] = {"Title",   "Author",   "Subject",      "Keywords", "Creator",
                                             "Producer", "CreationDate", "ModDate", "Trapped"};
constexpr std::string_view kPageKeys[] = {"CropBox", "BleedBox", "TrimBox", "ArtBox", "Rotate", "AA", "Page", "SrcPg"};

// ---- The kinds ----

std::optional<BorderSpec> border(const Context& ctx, Args args) {
  const auto a = extract_array(ctx, args, "Border");
  if (!a || a->size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*a)[i].is_number()) return std::nullopt;
  BorderSpec b{(*a)[0].number(), (*a)[1].number(), (*a)[2].number(), std::nullopt};
  if (a->size() >= 4 && is_array((*a)[3])) {
    std::vector<double> dash;
    bool numbers = true;
    for (const PsObject& e : elements(ctx, (*a)[3])) {
      if (!e.is_number()) {
        numbers = false;
        break;
      }
      dash.push_back(e.number());
    }
    if (numbers) b.dash = std::move(dash);
  }
  return b;
}

// Reads one string of an /Opt sub-array.
std::optional<std::string> extract_options(const Context& ctx, Args pair, std::size_t index) {
  if (index >= pair.size() || !pair[index].is(ObjType::String)) return std::nullopt;
  return string_text(ctx, pair[index]);
}

std::optional<std::vector<ChoiceOption>> options(const Context& ctx, Args args) {
  const auto a = extract_array(ctx, args, "Opt");
  if (!a) return std::nullopt;
  std::vector<ChoiceOption> out;
  for (const PsObject& e : *a) {
    if (e.is(ObjType::String)) {
      std::string t = string_text(ctx, e);
      out.push_back(ChoiceOption{t, t});
    } else if (is_array(e)) {
      const std::vector<PsObject> pair = elements(ctx, e);
      auto ex = extract_options(ctx, pair, 0);
      auto shown = extract_options(ctx, pair, 1);
      if (ex && shown) out.push_back(ChoiceOption{std::move(*ex), std::move(*shown)});
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

template <class E, std::size_t N>
std::optional<E> enum_of(std::string_view name, const std::pair<std::string_view, E> (&table)[N]) {
  for (const auto& [text, value] : table)
    if (text == name) return value;
  return std::nullopt;
}

constexpr std::pair<std::string_view, HighlightMode> kHighlightModes[] = {
    {"N", HighlightMode::N}, {"I", HighlightMode::I}, {"O", HighlightMode::O}, {"P", HighlightMode::P}};
constexpr std::pair<std::string_view, TextIcon> kTextIcons[] = {
    {"Comment", TextIcon::Comment}, {"Note", TextIcon::Note},
    {"Key", TextIcon::Key},         {"Help", TextIcon::Help},
    {"NewParagraph", TextIcon::NewParagraph}, {"Paragraph", TextIcon::Paragraph},
    {"Insert", TextIcon::Insert}};
constexpr std::pair<std::string_view, FieldType> kFieldTypes[] = {
    {"Btn", FieldType::Btn}, {"Tx", FieldType::Tx}, {"Ch", FieldType::Ch}, {"Sig", FieldType::Sig}};
constexpr std::pair<std::string_view, Trapped> kTrappedValues[] = {
    {"True", Trapped::True}, {"False", Trapped::False}, {"Unknown", Trapped::Unknown}};

// The subtype's own fields, and the keys it reads itself.
struct ParsedSubtype {
  AnnotationSubtype subtype;
  std::span<const std::string_view> keys;
};

MarkResult<ParsedSubtype> subtype(const Context& ctx, Args args, MarkScope& scope) {
  const auto subtype = extract_name(ctx, args, "Subtype");
  if (!subtype) return unusable("no /Subtype name");
  if (*subtype == "Link") {
    AnnotationSubtype::Link link;
    link.target = extract_annotation_target(ctx, args, scope);
    if (const auto h = extract_name(ctx, args, "H")) link.highlight = enum_of(*h, kHighlightModes);
    return ParsedSubtype{AnnotationSubtype{std::move(link)}, kLinkKeys};
  }
  if (*subtype == "Text") {
    AnnotationSubtype::Text text;
    if (const auto open = extract_name(ctx, args, "Open"); open && *open == "true") text.open = true;
    else text.open = extract_bool(ctx, args, "Open").value_or(false);
    const auto icon = extract_name(ctx, args, "Name");
    text.icon = text_icon_from_name(icon ? std::string_view(*icon) : std::string_view{});
    return ParsedSubtype{AnnotationSubtype{text}, kTextKeys};
  }
  if (*subtype == "FreeText") {
    AnnotationSubtype::FreeText free;
    free.default_appearance = extract_string(ctx, args, "DA");
    if (const auto q = extract_i32(ctx, args, "Q"); q && *q >= 0) free.quadding = q;
    return ParsedSubtype{AnnotationSubtype{std::move(free)}, kFreeTextKeys};
  }
  if (*subtype == "Widget") {
    auto field = parse_widget_payload(ctx, args);
    if (!field) return std::unexpected(std::move(field.error()));
    return ParsedSubtype{AnnotationSubtype{AnnotationSubtype::Widget{std::move(*field)}}, kWidgetKeys};
  }
  if (subtype->empty()) return unusable("an empty /Subtype");
  return ParsedSubtype{AnnotationSubtype{AnnotationSubtype::Other{*subtype}}, {}};
}

// The name of /_objdef {name}.
MarkResult<std::optional<std::string>> object_definition(const Context& ctx, Args args) {
  const auto v = first_entry(ctx, args, "_objdef");
  if (!v) return std::optional<std::string>{};
  const auto r = values::reference(ctx, *v);
  if (!r || !r->object) return unusable("/_objdef needs an object name in braces");
  if (*r->object == vorn_graphics::kCatalogObject || *r->object == vorn_graphics::kDocInfoObject)
    return unusable("{" + *r->object + "} is predefined");
  return std::optional<std::string>{*r->object};
}

// ---- The operator ----

// Parses a mark of one kind and queues its record.
using KindParser = MarkResult<void> (*)(Context&, Args, MarkScope&);

template <auto Parse>
MarkResult<void> queue_record(Context& ctx, Args args, MarkScope& scope) {
  auto r = Parse(ctx, args, scope);
  if (!r) return std::unexpected(std::move(r.error()));
  ctx.pdfmarks.push(std::move(*r));
  return {};
}

// An annotation that /_objdef names takes its name before it is queued;
// one whose name is taken goes without it.
MarkResult<void> queue_annotation(Context& ctx, Args args, MarkScope& scope) {
  auto a = parse_annotation(ctx, args, scope);
  if (!a) return std::unexpected(std::move(a.error()));
  if (a->object_name)
    if (auto named = pdfmark_objects::name_annotation(ctx, *a->object_name, ctx.pdfmarks.record_count()); !named) {
      scope.notes.push_back(named.error());
      a->object_name.reset();
    }
  ctx.pdfmarks.push(std::move(*a));
  return {};
}

MarkResult<vorn_graphics::PageOverrideRecord> page_record(const Context& ctx, Args args, MarkScope& scope) {
  return parse_page_override(ctx, args, false, scope);
}
MarkResult<vorn_graphics::PageOverrideRecord> pages_record(const Context& ctx, Args args, MarkScope& scope) {
  return parse_page_override(ctx, args, true, scope);
}

struct MarkKind {
  std::string_view name;
  KindParser parse;
};

constexpr MarkKind kMarkKinds[] = {
    {"ANN", queue_annotation},                  {"OUT", queue_record<parse_outline>},
    {"DEST", queue_record<parse_dest>},         {"FORM", queue_record<parse_form>},
    {"PAGE", queue_record<page_record>},        {"PAGES", queue_record<pages_record>},
    {"EMBED", queue_record<parse_embed>},       {"DOCINFO", queue_record<parse_docinfo>},
    {"Metadata", queue_record<parse_metadata>}, {"VIEWERPREFERENCES", queue_record<parse_viewer_prefs>},
    {"DOCVIEW", queue_record<parse_docview>},
};

// The file name an attachment given as a file specification goes by:
// /Name, else the file specification's own /UF or /F.
std::optional<std::string> spec_file_name(const Context& ctx, Args args, const MarkValue& spec) {
  if (auto name = extract_name_or_string(ctx, args, "Name")) return name;
  const MarkDict* dict = std::get_if<MarkDict>(&spec.v);
  if (const auto* ref = std::get_if<MarkValue::ObjectRef>(&spec.v)) {
    const auto it = ctx.pdfmarks.named_objects.find(ref->name);
    if (it != ctx.pdfmarks.named_objects.end()) dict = &it->second.dict;
  }
  if (!dict) return std::nullopt;
  for (const std::string_view key : {"UF", "F"})
    if (const MarkValue* v = vorn_graphics::pdfmark::dict_find(*dict, key))
      if (const auto* s = std::get_if<MarkValue::String>(&v->v))
        return s->bytes.size() >= 2 && s->bytes[0] == 0xFE && s->bytes[1] == 0xFF
                   ? std::string(s->bytes.begin(), s->bytes.end())
                   : vorn_common::lossy_utf8(s->bytes);
  return std::nullopt;
}

}  // namespace mark_parsing
}  // namespace

std::optional<ViewSpec> parse_view_spec_with_ctx(const Context& ctx, Args e) {
  if (e.empty() || !e[0].is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = mark_parsing::name_bytes(ctx, e[0]);
  if (kind == "XYZ")
    return ViewSpec{
        ViewSpec::XYZ{mark_parsing::number_at(e, 1), mark_parsing::number_at(e, 2), mark_parsing::number_at(e, 3)}};
  if (kind == "Fit") return ViewSpec{ViewSpec::Fit{}};
  if (kind == "FitH") return ViewSpec{ViewSpec::FitH{mark_parsing::number_at(e, 1)}};
  if (kind == "FitV") return ViewSpec{ViewSpec::FitV{mark_parsing::number_at(e, 1)}};
  if (kind == "FitB") return ViewSpec{ViewSpec::FitB{}};
  if (kind == "FitBH") return ViewSpec{ViewSpec::FitBH{mark_parsing::number_at(e, 1)}};
  if (kind == "FitBV") return ViewSpec{ViewSpec::FitBV{mark_parsing::number_at(e, 1)}};
  if (kind == "FitR") {
    if (e.size() < 5) return std::nullopt;
    for (std::size_t i = 1; i <= 4; ++i)
      if (!e[i].is_number()) return std::nullopt;
    return ViewSpec{ViewSpec::FitR{e[1].number(), e[2].number(), e[3].number(), e[4].number()}};
  }
  return std::nullopt;
}

namespace {
namespace mark_parsing {

// The other kinds of PDF actions, written with their entries as given.
constexpr std::string_view kOtherActionKinds[] = {
    "GoToR", "GoToE",     "Launch",    "Thread",     "Sound",       "Movie",      "Hide",
    "SubmitForm", "ResetForm", "ImportData", "JavaScript", "SetOCGState", "Rendition", "Trans",
    "GoTo3DView", "RichMediaExecute"};

std::optional<OutlineAction> action_dict(const Context& ctx, EntityId dict, MarkScope& scope) {
  // The pdfmark form names the kind /Subtype, the file form /S.
  auto s = ctx.dicts.get(dict, ctx.names, "S");
  if (!s) s = ctx.dicts.get(dict, ctx.names, "Subtype");
  if (!s || !s->is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = name_bytes(ctx, *s);
  if (kind == "URI") {
    const auto uri = ctx.dicts.get(dict, ctx.names, "URI");
    if (!uri || !uri->is(ObjType::String)) return std::nullopt;
    return OutlineAction{OutlineAction::URI{string_text(ctx, *uri)}};
  }
  if (kind == "GoTo") {
    const auto d = ctx.dicts.get(dict, ctx.names, "D");
    if (!d) return std::nullopt;
    if (auto name = text_of_name_or_string(ctx, d))
      return OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Named{std::move(*name)}}}};
    if (!is_array(*d)) return std::nullopt;
    const std::vector<PsObject> e = elements(ctx, *d);
    if (e.size() < 2) return std::nullopt;
    const auto page = destination_page(ctx, e[0]);
    if (!page || *page < 0) return std::nullopt;
    const ViewSpec view = parse_view_spec_with_ctx(ctx, Args(e).subspan(1)).value_or(ViewSpec{});
    return OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Explicit{view, static_cast<std::uint32_t>(*page)}}}};
  }
  if (kind == "Named") {
    auto name = text_of_name_or_string(ctx, ctx.dicts.get(dict, ctx.names, "N"));
    if (!name) return std::nullopt;
    return OutlineAction{OutlineAction::Named{std::move(*name)}};
  }
  const auto js = kind == "JavaScript" ? ctx.dicts.get(dict, ctx.names, "JS") : std::nullopt;
  if (js && js->is(ObjType::String)) return OutlineAction{OutlineAction::JavaScript{string_text(ctx, *js)}};
  if (kind == "JavaScript" && !(js && values::reference(ctx, *js))) return std::nullopt;

  // The other kinds of PDF, and a script in a named stream, as given; a
  // kind that cannot work without its file or destination is no action.
  if (std::ranges::find(kOtherActionKinds, kind) == std::end(kOtherActionKinds)) return std::nullopt;
  OutlineAction::Other other{std::string(kind), {}};
  const std::vector<PsObject> pairs = values::dict_pairs(ctx, dict);
  static constexpr std::string_view kOwnKeys[] = {"Type", "S", "Subtype"};
  other.entries = values::capture_other_keys(ctx, pairs, kOwnKeys, scope);
  const auto has = [&](std::string_view key) {
    return vorn_graphics::pdfmark::dict_find(other.entries, key) != nullptr;
  };
  if (kind == "Launch" && !has("F") && !has("Win") && !has("Mac") && !has("Unix")) return std::nullopt;
  if (kind == "GoToR" && !(has("F") && has("D"))) return std::nullopt;
  return OutlineAction{std::move(other)};
}

}  // namespace mark_parsing
}  // namespace

std::optional<OutlineAction> parse_action_dict(const Context& ctx, EntityId dict, MarkScope& scope,
                                               std::string_view key) {
  auto action = mark_parsing::action_dict(ctx, dict, scope);
  if (action) return action;
  auto s = ctx.dicts.get(dict, ctx.names, "S");
  if (!s) s = ctx.dicts.get(dict, ctx.names, "Subtype");
  std::string why = "no /S name";
  if (s && s->is(ObjType::Name)) {
    const std::string kind = vorn_common::lossy_utf8(mark_parsing::name_bytes(ctx, *s));
    const bool known =
        kind == "URI" || kind == "GoTo" || kind == "Named" ||
        std::ranges::find(mark_parsing::kOtherActionKinds, kind) != std::end(mark_parsing::kOtherActionKinds);
    why = known ? "/" + kind + " lacks what it needs" : "no action kind /" + kind;
  }
  scope.notes.push_back(std::string(key) + " left out: " + why);
  return std::nullopt;
}

std::optional<AnnotationTarget> extract_annotation_target(const Context& ctx, Args args, MarkScope& scope) {
  if (const auto action = mark_parsing::first_entry(ctx, args, "Action")) {
    std::optional<OutlineAction> a;
    if (action->is(ObjType::Dict)) a = parse_action_dict(ctx, action->entity(), scope);
    else if (action->is(ObjType::Name)) {
      const std::string_view kind = mark_parsing::name_bytes(ctx, *action);
      a = mark_parsing::named_action(ctx, args, kind, scope);
      if (!a)
        scope.notes.push_back("/Action /" + vorn_common::lossy_utf8(kind) + " left out: " +
                              (kind == "Launch"  ? "no usable /File"
                               : kind == "GoToR" ? "no usable /File, or no /Page or /Dest"
                                                 : "no such action by name"));
    } else {
      scope.notes.push_back("/Action left out: neither a dictionary nor a name");
    }
    if (a) return AnnotationTarget{AnnotationTarget::Action{std::move(*a)}};
  }
  if (const auto action = mark_parsing::first_entry(ctx, args, "A"); action && action->is(ObjType::Dict))
    if (auto a = parse_action_dict(ctx, action->entity(), scope, "/A"))
      return AnnotationTarget{AnnotationTarget::Action{std::move(*a)}};
  if (auto dest = mark_parsing::extract_name(ctx, args, "Dest"))
    return AnnotationTarget{AnnotationTarget::Dest{vorn_common::lossy_utf8(*dest)}};
  if (auto dest = mark_parsing::extract_string(ctx, args, "Dest"))
    return AnnotationTarget{AnnotationTarget::Dest{std::move(*dest)}};
  if (const auto page = mark_parsing::extract_i32(ctx, args, "Page"); page && *page >= 0)
    return AnnotationTarget{AnnotationTarget::Page{*page, mark_parsing::view_or_default(ctx, args)}};
  return std::nullopt;
}

TextIcon text_icon_from_name(std::string_view name) {
  return mark_parsing::enum_of(name, mark_parsing::kTextIcons).value_or(TextIcon::Note);
}

MarkResult<WidgetField> parse_widget_payload(const Context& ctx, Args args) {
  WidgetField f;
  auto name = mark_parsing::extract_name_or_string(ctx, args, "T");
  if (!name || name->empty()) return mark_parsing::unusable("a Widget needs a field name /T");
  f.name = std::move(*name);
  if (const auto ft = mark_parsing::extract_name(ctx, args, "FT"))
    f.field_type = mark_parsing::enum_of(*ft, mark_parsing::kFieldTypes);
  f.value = mark_parsing::extract_field_value(ctx, args, "V");
  f.default_value = mark_parsing::extract_field_value(ctx, args, "DV");
  f.flags = mark_parsing::extract_i32(ctx, args, "Ff");
  f.max_len = mark_parsing::extract_i32(ctx, args, "MaxLen");
  f.options = mark_parsing::options(ctx, args);
  f.quadding = mark_parsing::extract_i32(ctx, args, "Q");
  f.default_appearance = mark_parsing::extract_string(ctx, args, "DA");
  return f;
}

MarkResult<AnnotationRecord> parse_annotation(const Context& ctx, Args args, MarkScope& scope) {
  auto subtype = mark_parsing::subtype(ctx, args, scope);
  if (!subtype) return std::unexpected(std::move(subtype.error()));
  const auto rect = mark_parsing::extract_array(ctx, args, "Rect");
  if (!rect) return mark_parsing::unusable("no /Rect array");
  auto object_name = mark_parsing::object_definition(ctx, args);
  if (!object_name) return std::unexpected(std::move(object_name.error()));
  AnnotationRecord r;
  r.subtype = std::move(subtype->subtype);
  if (rect->size() >= 4)
    for (std::size_t i = 0; i < 4; ++i) r.rect[i] = (*rect)[i].is_number() ? (*rect)[i].number() : 0.0;
  r.rect = values::to_default_user_space(ctx, r.rect);
  r.page = mark_parsing::annotation_page(ctx, args, std::holds_alternative<AnnotationSubtype::Link>(r.subtype.v));
  r.color = mark_parsing::color(ctx, args);
  r.border = mark_parsing::border(ctx, args);
  r.title = mark_parsing::extract_string(ctx, args, "Title");
  r.contents = mark_parsing::extract_string(ctx, args, "Contents");
  std::vector<std::string_view> known(std::begin(mark_parsing::kAnnotationKeys),
                                      std::end(mark_parsing::kAnnotationKeys));
  known.insert(known.end(), subtype->keys.begin(), subtype->keys.end());
  r.extra = values::capture_other_keys(ctx, args, known, scope);
  r.object_name = std::move(*object_name);
  return r;
}

MarkResult<OutlineRecord> parse_outline(const Context& ctx, Args args, MarkScope& scope) {
  auto title = mark_parsing::extract_string(ctx, args, "Title");
  if (!title) return mark_parsing::unusable("no /Title string");
  OutlineRecord r;
  r.title = std::move(*title);
  r.target = extract_annotation_target(ctx, args, scope);
  r.count = mark_parsing::extract_i32(ctx, args, "Count");
  if (const auto level = mark_parsing::extract_i32(ctx, args, "OutlineLevel"); level && *level >= 1) r.level = level;
  r.color = mark_parsing::color(ctx, args);
  if (const auto flags = mark_parsing::extract_i32(ctx, args, "F"); flags && *flags >= 0)
    r.flags = static_cast<std::uint32_t>(*flags);
  return r;
}

MarkResult<DestRecord> parse_dest(const Context& ctx, Args args, MarkScope&) {
  auto name = mark_parsing::extract_name_or_string(ctx, args, "Dest");
  if (!name) return mark_parsing::unusable("no /Dest name or string");
  const auto page = mark_parsing::extract_i32(ctx, args, "Page");
  if (!page || *page < 1) return mark_parsing::unusable("no /Page number of 1 or more");
  DestRecord r;
  r.name = std::move(*name);
  r.page = *page;
  r.view = mark_parsing::view_or_default(ctx, args);
  return r;
}

MarkResult<FormRecord> parse_form(const Context& ctx, Args args, MarkScope&) {
  FormRecord r;
  r.need_appearances = mark_parsing::extract_bool(ctx, args, "NeedAppearances");
  r.sig_flags = mark_parsing::extract_i32(ctx, args, "SigFlags");
  if (const auto co = mark_parsing::extract_array(ctx, args, "CO")) {
    std::vector<std::string> order;
    bool usable = true;
    for (const PsObject& e : *co) {
      if (e.is(ObjType::Name)) order.push_back(mark_parsing::name_text(ctx, e));
      else if (e.is(ObjType::String)) order.push_back(mark_parsing::string_text(ctx, e));
      else {
        usable = false;
        break;
      }
    }
    if (usable) r.calculation_order = std::move(order);
  }
  r.default_appearance = mark_parsing::extract_string(ctx, args, "DA");
  r.quadding = mark_parsing::extract_i32(ctx, args, "Q");
  if (!r.need_appearances && !r.sig_flags && !r.calculation_order && !r.default_appearance && !r.quadding)
    return mark_parsing::unusable("none of /NeedAppearances, /SigFlags, /CO, /DA and /Q is usable");
  return r;
}

MarkResult<PageOverrideRecord> parse_page_override(const Context& ctx, Args args, bool all_pages, MarkScope& scope) {
  PageOverrideRecord r;
  r.all_pages = all_pages;
  if (!all_pages) {
    // The first integer of /Page, else of /SrcPg, decides; one that is not
    // positive means the page being drawn.
    auto page = mark_parsing::extract_i32(ctx, args, "Page");
    if (!page) page = mark_parsing::extract_i32(ctx, args, "SrcPg");
    r.page = page && *page >= 1 ? *page : mark_parsing::current_page(ctx);
  }
  r.crop_box = mark_parsing::extract_rect_array(ctx, args, "CropBox");
  r.bleed_box = mark_parsing::extract_rect_array(ctx, args, "BleedBox");
  r.trim_box = mark_parsing::extract_rect_array(ctx, args, "TrimBox");
  r.art_box = mark_parsing::extract_rect_array(ctx, args, "ArtBox");
  r.rotate = mark_parsing::extract_i32(ctx, args, "Rotate");
  if (const auto aa = mark_parsing::first_entry(ctx, args, "AA"); aa && aa->is(ObjType::Dict)) {
    PageAdditionalActions actions;
    if (const auto o = ctx.dicts.get(aa->entity(), ctx.names, "O"); o && o->is(ObjType::Dict))
      actions.open = parse_action_dict(ctx, o->entity(), scope, "/AA /O");
    if (const auto c = ctx.dicts.get(aa->entity(), ctx.names, "C"); c && c->is(ObjType::Dict))
      actions.close = parse_action_dict(ctx, c->entity(), scope, "/AA /C");
    if (actions.open || actions.close) r.actions = std::move(actions);
  }
  r.extra = values::capture_other_keys(ctx, args, mark_parsing::kPageKeys, scope);
  if (!r.crop_box && !r.bleed_box && !r.trim_box && !r.art_box && !r.rotate && !r.actions && r.extra.empty())
    return mark_parsing::unusable("no usable page key");
  return r;
}

MarkResult<EmbedRecord> parse_embed(const Context& ctx, Args args, MarkScope& scope) {
  // A file specification given whole, its data in a named stream.
  if (const auto fs = mark_parsing::first_entry(ctx, args, "FS");
      fs && (fs->is(ObjType::Dict) || values::reference(ctx, *fs))) {
    auto spec = values::capture(ctx, *fs, scope.budget);
    if (!spec) return mark_parsing::unusable("/FS: " + spec.error());
    if (std::holds_alternative<MarkValue::PageRef>(spec->v)) return mark_parsing::unusable("/FS names a page");
    auto name = mark_parsing::spec_file_name(ctx, args, *spec);
    if (!name || name->empty()) return mark_parsing::unusable("no /Name, and no file name in /FS");
    EmbedRecord r;
    r.file_name = std::move(*name);
    r.file_spec = std::move(*spec);
    return r;
  }
  auto file_name = mark_parsing::extract_name_or_string(ctx, args, "FS");
  if (!file_name || file_name->empty()) return mark_parsing::unusable("no /FS file name or file specification");
  const auto data = mark_parsing::first_entry(ctx, args, "DataSource");
  if (!data || !data->is(ObjType::String)) return mark_parsing::unusable("no /DataSource string");
  EmbedRecord r;
  r.file_name = std::move(*file_name);
  const auto bytes = ctx.strings.view(*data);
  r.data.assign(bytes.begin(), bytes.end());
  r.unicode_file_name = mark_parsing::extract_string(ctx, args, "UF");
  r.description = mark_parsing::extract_string(ctx, args, "Desc");
  if (const auto af = mark_parsing::extract_name(ctx, args, "AFRelationship"))
    r.af_relationship = vorn_common::lossy_utf8(*af);
  r.mime_type = mark_parsing::extract_string(ctx, args, "MIMEType");
  return r;
}

MarkResult<DocInfoRecord> parse_docinfo(const Context& ctx, Args args, MarkScope& scope) {
  DocInfoRecord r;
  r.title = mark_parsing::extract_string(ctx, args, "Title");
  r.author = mark_parsing::extract_string(ctx, args, "Author");
  r.subject = mark_parsing::extract_string(ctx, args, "Subject");
  r.keywords = mark_parsing::extract_string(ctx, args, "Keywords");
  r.creator = mark_parsing::extract_string(ctx, args, "Creator");
  r.producer = mark_parsing::extract_string(ctx, args, "Producer");
  if (auto d = mark_parsing::extract_string(ctx, args, "CreationDate")) r.creation_date = DocDate{std::move(*d)};
  if (auto d = mark_parsing::extract_string(ctx, args, "ModDate")) r.mod_date = DocDate{std::move(*d)};
  if (const auto t = mark_parsing::extract_name(ctx, args, "Trapped"))
    r.trapped = mark_parsing::enum_of(*t, mark_parsing::kTrappedValues);
  r.extra = values::capture_other_keys(ctx, args, mark_parsing::kDocInfoKeys, scope);
  return r;
}

MarkResult<MetadataRecord> parse_metadata(const Context& ctx, Args args, MarkScope&) {
  const auto v = mark_parsing::first_entry_of(ctx, args, "Metadata", ObjType::String);
  if (!v) return mark_parsing::unusable("no /Metadata string");
  const auto bytes = ctx.strings.view(*v);
  return MetadataRecord{vorn_graphics::MarkBytes(bytes.begin(), bytes.end())};
}

MarkResult<ViewerPrefsRecord> parse_viewer_prefs(const Context& ctx, Args args, MarkScope&) {
  ViewerPrefsRecord r;
  r.hide_toolbar = mark_parsing::extract_bool(ctx, args, "HideToolbar");
  r.hide_menubar = mark_parsing::extract_bool(ctx, args, "HideMenubar");
  r.hide_window_ui = mark_parsing::extract_bool(ctx, args, "HideWindowUI");
  r.fit_window = mark_parsing::extract_bool(ctx, args, "FitWindow");
  r.center_window = mark_parsing::extract_bool(ctx, args, "CenterWindow");
  r.display_doc_title = mark_parsing::extract_bool(ctx, args, "DisplayDocTitle");
  auto name_text = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto n = mark_parsing::extract_name(ctx, args, key)) return vorn_common::lossy_utf8(*n);
    return std::nullopt;
  };
  r.non_full_screen_page_mode = name_text("NonFullScreenPageMode");
  r.direction = name_text("Direction");
  r.page_layout = name_text("PageLayout");
  r.page_mode = name_text("PageMode");
  if (r == ViewerPrefsRecord{}) return mark_parsing::unusable("no usable key");
  return r;
}

MarkResult<DocViewRecord> parse_docview(const Context& ctx, Args args, MarkScope& scope) {
  DocViewRecord r;
  if (const auto mode = mark_parsing::extract_name(ctx, args, "PageMode")) r.page_mode = vorn_common::lossy_utf8(*mode);
  r.target = extract_annotation_target(ctx, args, scope);
  if (const auto open = mark_parsing::first_entry(ctx, args, "OpenAction");
      open && (open->is(ObjType::Dict) || mark_parsing::is_array(*open))) {
    auto v = values::capture(ctx, *open, scope.budget);
    if (v) r.open_action = std::move(*v);
    else scope.notes.push_back("/OpenAction left out: " + v.error());
  }
  if (!r.page_mode && !r.target && !r.open_action)
    return mark_parsing::unusable("none of /PageMode, /OpenAction, /Action, /A, /Dest and /Page is usable");
  return r;
}

// pdfmark: unmatchedmark without a mark (a << mark does not count);
// typecheck when nothing or a non-name is above the mark. Both leave the
// stack as it was; everything else pops through the mark and succeeds.
Status op_pdfmark(Context& ctx) {
  const std::span<const PsObject> items = ctx.op_stack.items();
  std::size_t mark = items.size();
  for (std::size_t i = items.size(); i-- > 0;)
    if (items[i].is(ObjType::Mark)) {
      mark = i;
      break;
    }
  if (mark == items.size()) return fail(PsError::UnmatchedMark);
  if (mark + 1 == items.size() || !items.back().is(ObjType::Name)) return kTypeCheck;

  const std::vector<PsObject> args(items.begin() + static_cast<std::ptrdiff_t>(mark) + 1, items.end() - 1);
  const std::string kind(mark_parsing::name_bytes(ctx, items.back()));
  ctx.op_stack.truncate(mark);

  const std::string label = "/" + vorn_common::lossy_utf8(kind);
  MarkScope scope;
  MarkResult<void> done;
  if (auto objects = pdfmark_objects::run(ctx, kind, args, scope)) {
    done = std::move(*objects);
  } else {
    done = mark_parsing::unusable("no such kind");
    for (const mark_parsing::MarkKind& k : mark_parsing::kMarkKinds) {
      if (k.name != kind) continue;
      done = k.parse(ctx, args, scope);
      break;
    }
  }
  if (!done) values::warn(ctx, label, done.error());
  for (const std::string& note : scope.notes) values::warn(ctx, label, note);
  return kStatusOk;
}

namespace {
constexpr OpDef kPdfmarkDefinitions[] = {{"pdfmark", op_pdfmark}};
}  // namespace

std::span<const OpDef> definitions() { return kPdfmarkDefinitions; }

}  // namespace vorn_ops::pdfmark_ops
