#include "ops/pdf/pdfmark_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/text.h"
#include "core/context_job.h"
#include "ops/op_helpers.h"

namespace vorn_ops::pdfmark_ops {

using vorn_core::AnnotationRecord;
using vorn_core::AnnotationSubtype;
using vorn_core::AnnotationTarget;
using vorn_core::BorderSpec;
using vorn_core::ChoiceOption;
using vorn_core::DestRecord;
using vorn_core::DocDate;
using vorn_core::DocInfoRecord;
using vorn_core::EmbedRecord;
using vorn_core::FieldType;
using vorn_core::FieldValue;
using vorn_core::FormRecord;
using vorn_core::GoToDest;
using vorn_core::HighlightMode;
using vorn_core::MetadataRecord;
using vorn_core::NameId;
using vorn_core::OutlineAction;
using vorn_core::OutlineRecord;
using vorn_core::PageAdditionalActions;
using vorn_core::PageOverrideRecord;
using vorn_core::PdfMarkRecord;
using vorn_core::Quad;
using vorn_core::Rgb3;
using vorn_core::TextIcon;
using vorn_core::Trapped;
using vorn_core::ViewerPrefsRecord;
using vorn_core::ViewSpec;
using vorn_core::WidgetField;

namespace {

// ---- Reading objects ----

bool pm_is_array(const PsObject& o) { return o.is(ObjType::Array) || o.is(ObjType::PackedArray); }

std::string pm_string_text(const Context& ctx, const PsObject& s) {
  return vorn_common::lossy_utf8(ctx.strings.view(s));
}

std::string_view pm_name_bytes(const Context& ctx, const PsObject& n) {
  return ctx.names.bytes(n.as_name()).value_or(std::string_view{});
}

std::string pm_name_text(const Context& ctx, const PsObject& n) {
  return vorn_common::lossy_utf8(pm_name_bytes(ctx, n));
}

// A copy, so that nothing holds on to the store.
std::vector<PsObject> pm_elements(const Context& ctx, const PsObject& a) {
  const auto v = ctx.arrays.view(a);
  return {v.begin(), v.end()};
}

// ---- The key scan ----

// Offers every value paired with the key, in argument order, to `take`
// until it accepts one. A name in value position is never a key; a stray
// non-name is skipped on its own; a name in the last place has no value.
template <class Take>
void pm_scan(const Context& ctx, Args args, std::string_view key, Take&& take) {
  const std::optional<NameId> id = ctx.names.find(key);
  if (!id) return;
  for (std::size_t i = 0; i + 1 < args.size();) {
    if (!args[i].is(ObjType::Name)) {
      ++i;
      continue;
    }
    if (args[i].as_name() == *id && take(args[i + 1])) return;
    i += 2;
  }
}

// Strict reads: the value of the first pair with the key.
std::optional<PsObject> pm_first(const Context& ctx, Args args, std::string_view key) {
  std::optional<PsObject> out;
  pm_scan(ctx, args, key, [&](const PsObject& v) {
    out = v;
    return true;
  });
  return out;
}

// Lenient reads: the value of the first pair with the key whose value has
// the type.
std::optional<PsObject> pm_first_of(const Context& ctx, Args args, std::string_view key, ObjType type) {
  std::optional<PsObject> out;
  pm_scan(ctx, args, key, [&](const PsObject& v) {
    if (!v.is(type)) return false;
    out = v;
    return true;
  });
  return out;
}

std::optional<std::string> extract_string(const Context& ctx, Args args, std::string_view key) {
  const auto v = pm_first_of(ctx, args, key, ObjType::String);
  if (!v) return std::nullopt;
  return pm_string_text(ctx, *v);
}

std::optional<std::string> extract_name(const Context& ctx, Args args, std::string_view key) {
  const auto v = pm_first_of(ctx, args, key, ObjType::Name);
  if (!v) return std::nullopt;
  return std::string(pm_name_bytes(ctx, *v));
}

// A name-valued pair anywhere in the list wins over every string-valued one.
std::optional<std::string> extract_name_or_string(const Context& ctx, Args args, std::string_view key) {
  if (const auto v = pm_first_of(ctx, args, key, ObjType::Name)) return pm_name_text(ctx, *v);
  return extract_string(ctx, args, key);
}

std::optional<bool> extract_bool(const Context& ctx, Args args, std::string_view key) {
  const auto v = pm_first_of(ctx, args, key, ObjType::Boolean);
  if (!v) return std::nullopt;
  return v->as_bool();
}

std::optional<std::int32_t> extract_i32(const Context& ctx, Args args, std::string_view key) {
  const auto v = pm_first(ctx, args, key);
  if (!v || !v->is(ObjType::Integer)) return std::nullopt;
  return v->as_int();
}

std::optional<std::vector<PsObject>> extract_array(const Context& ctx, Args args, std::string_view key) {
  const auto v = pm_first(ctx, args, key);
  if (!v || !pm_is_array(*v)) return std::nullopt;
  return pm_elements(ctx, *v);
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
  const auto v = pm_first(ctx, args, key);
  if (!v) return std::nullopt;
  if (v->is(ObjType::String)) return FieldValue{FieldValue::Text{pm_string_text(ctx, *v)}};
  if (v->is(ObjType::Name)) return FieldValue{FieldValue::Name{pm_name_text(ctx, *v)}};
  if (!pm_is_array(*v)) return std::nullopt;
  FieldValue::List list;
  for (const PsObject& e : pm_elements(ctx, *v)) {
    if (!e.is(ObjType::String)) return std::nullopt;
    list.items.push_back(pm_string_text(ctx, e));
  }
  return FieldValue{std::move(list)};
}

// The first three numbers of an array of at least three.
std::optional<Rgb3> pm_color(const Context& ctx, Args args) {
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

std::optional<double> pm_number_at(Args e, std::size_t i) {
  if (i >= e.size() || !e[i].is_number()) return std::nullopt;
  return e[i].number();
}

ViewSpec pm_view_or_default(const Context& ctx, Args args) {
  if (const auto a = extract_array(ctx, args, "View"))
    if (auto v = parse_view_spec_with_ctx(ctx, *a)) return *v;
  return ViewSpec{};
}

// Looks a key up by name in a dictionary; a name never interned is no key.
std::optional<PsObject> pm_dict_get(const Context& ctx, EntityId d, std::string_view key) {
  const std::optional<NameId> id = ctx.names.find(key);
  if (!id) return std::nullopt;
  return ctx.dicts.get(d, *id);
}

std::optional<std::string> pm_text_of_name_or_string(const Context& ctx, const std::optional<PsObject>& v) {
  if (!v) return std::nullopt;
  if (v->is(ObjType::Name)) return pm_name_text(ctx, *v);
  if (v->is(ObjType::String)) return pm_string_text(ctx, *v);
  return std::nullopt;
}

std::int32_t pm_current_page(const Context& ctx) { return ctx.pdfmarks.current_page(); }

// A page number key of ANN and PAGE: /Page when positive, else /SrcPg when
// positive, else the page being drawn.
std::int32_t pm_annotation_page(const Context& ctx, Args args) {
  if (const auto p = extract_i32(ctx, args, "Page"); p && *p >= 1) return *p;
  if (const auto p = extract_i32(ctx, args, "SrcPg"); p && *p >= 1) return *p;
  return pm_current_page(ctx);
}

// ---- The kinds ----

std::optional<BorderSpec> pm_border(const Context& ctx, Args args) {
  const auto a = extract_array(ctx, args, "Border");
  if (!a || a->size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*a)[i].is_number()) return std::nullopt;
  BorderSpec b{(*a)[0].number(), (*a)[1].number(), (*a)[2].number(), std::nullopt};
  if (a->size() >= 4 && pm_is_array((*a)[3])) {
    std::vector<double> dash;
    bool numbers = true;
    for (const PsObject& e : pm_elements(ctx, (*a)[3])) {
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
  return pm_string_text(ctx, pair[index]);
}

std::optional<std::vector<ChoiceOption>> pm_options(const Context& ctx, Args args) {
  const auto a = extract_array(ctx, args, "Opt");
  if (!a) return std::nullopt;
  std::vector<ChoiceOption> out;
  for (const PsObject& e : *a) {
    if (e.is(ObjType::String)) {
      std::string t = pm_string_text(ctx, e);
      out.push_back(ChoiceOption{t, t});
    } else if (pm_is_array(e)) {
      const std::vector<PsObject> pair = pm_elements(ctx, e);
      auto ex = extract_options(ctx, pair, 0);
      auto shown = extract_options(ctx, pair, 1);
      if (ex && shown) out.push_back(ChoiceOption{std::move(*ex), std::move(*shown)});
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

template <class E, std::size_t N>
std::optional<E> pm_enum_of(std::string_view name, const std::pair<std::string_view, E> (&table)[N]) {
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

std::optional<AnnotationSubtype> pm_subtype(const Context& ctx, Args args) {
  const auto subtype = extract_name(ctx, args, "Subtype");
  if (!subtype) return std::nullopt;
  if (*subtype == "Link") {
    AnnotationSubtype::Link link;
    link.target = extract_annotation_target(ctx, args);
    if (const auto h = extract_name(ctx, args, "H")) link.highlight = pm_enum_of(*h, kHighlightModes);
    return AnnotationSubtype{std::move(link)};
  }
  if (*subtype == "Text") {
    AnnotationSubtype::Text text;
    if (const auto open = extract_name(ctx, args, "Open"); open && *open == "true") text.open = true;
    else text.open = extract_bool(ctx, args, "Open").value_or(false);
    const auto icon = extract_name(ctx, args, "Name");
    text.icon = text_icon_from_name(icon ? std::string_view(*icon) : std::string_view{});
    return AnnotationSubtype{text};
  }
  if (*subtype == "FreeText") {
    AnnotationSubtype::FreeText free;
    free.default_appearance = extract_string(ctx, args, "DA");
    if (const auto q = extract_i32(ctx, args, "Q"); q && *q >= 0) free.quadding = q;
    return AnnotationSubtype{std::move(free)};
  }
  if (*subtype == "Widget") {
    auto field = parse_widget_payload(ctx, args);
    if (!field) return std::nullopt;
    return AnnotationSubtype{AnnotationSubtype::Widget{std::move(*field)}};
  }
  return std::nullopt;
}

// ---- The operator ----

using KindParser = std::optional<PdfMarkRecord> (*)(const Context&, Args);

template <auto Parse>
std::optional<PdfMarkRecord> pm_wrap(const Context& ctx, Args args) {
  auto r = Parse(ctx, args);
  if (!r) return std::nullopt;
  return PdfMarkRecord{std::move(*r)};
}

std::optional<vorn_core::PageOverrideRecord> pm_page(const Context& ctx, Args args) {
  return parse_page_override(ctx, args, false);
}
std::optional<vorn_core::PageOverrideRecord> pm_pages(const Context& ctx, Args args) {
  return parse_page_override(ctx, args, true);
}

struct MarkKind {
  std::string_view name;
  KindParser parse;
};

constexpr MarkKind kMarkKinds[] = {
    {"ANN", pm_wrap<parse_annotation>},
    {"OUT", pm_wrap<parse_outline>},
    {"DEST", pm_wrap<parse_dest>},
    {"FORM", pm_wrap<parse_form>},
    {"PAGE", pm_wrap<pm_page>},
    {"PAGES", pm_wrap<pm_pages>},
    {"EMBED", pm_wrap<parse_embed>},
    {"DOCINFO", pm_wrap<parse_docinfo>},
    {"Metadata", pm_wrap<parse_metadata>},
    {"VIEWERPREFERENCES", pm_wrap<parse_viewer_prefs>},
};

}  // namespace

std::optional<ViewSpec> parse_view_spec_with_ctx(const Context& ctx, Args e) {
  if (e.empty() || !e[0].is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = pm_name_bytes(ctx, e[0]);
  if (kind == "XYZ") return ViewSpec{ViewSpec::XYZ{pm_number_at(e, 1), pm_number_at(e, 2), pm_number_at(e, 3)}};
  if (kind == "Fit") return ViewSpec{ViewSpec::Fit{}};
  if (kind == "FitH") return ViewSpec{ViewSpec::FitH{pm_number_at(e, 1)}};
  if (kind == "FitV") return ViewSpec{ViewSpec::FitV{pm_number_at(e, 1)}};
  if (kind == "FitB") return ViewSpec{ViewSpec::FitB{}};
  if (kind == "FitBH") return ViewSpec{ViewSpec::FitBH{pm_number_at(e, 1)}};
  if (kind == "FitBV") return ViewSpec{ViewSpec::FitBV{pm_number_at(e, 1)}};
  if (kind == "FitR") {
    if (e.size() < 5) return std::nullopt;
    for (std::size_t i = 1; i <= 4; ++i)
      if (!e[i].is_number()) return std::nullopt;
    return ViewSpec{ViewSpec::FitR{e[1].number(), e[2].number(), e[3].number(), e[4].number()}};
  }
  return std::nullopt;
}

std::optional<OutlineAction> parse_action_dict(const Context& ctx, EntityId dict) {
  const auto s = pm_dict_get(ctx, dict, "S");
  if (!s || !s->is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = pm_name_bytes(ctx, *s);
  if (kind == "URI") {
    const auto uri = pm_dict_get(ctx, dict, "URI");
    if (!uri || !uri->is(ObjType::String)) return std::nullopt;
    return OutlineAction{OutlineAction::URI{pm_string_text(ctx, *uri)}};
  }
  if (kind == "GoTo") {
    const auto d = pm_dict_get(ctx, dict, "D");
    if (!d) return std::nullopt;
    if (auto name = pm_text_of_name_or_string(ctx, d))
      return OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Named{std::move(*name)}}}};
    if (!pm_is_array(*d)) return std::nullopt;
    const std::vector<PsObject> e = pm_elements(ctx, *d);
    if (e.size() < 2 || !e[0].is(ObjType::Integer) || e[0].as_int() < 0) return std::nullopt;
    const ViewSpec view = parse_view_spec_with_ctx(ctx, Args(e).subspan(1)).value_or(ViewSpec{});
    return OutlineAction{
        OutlineAction::GoTo{GoToDest{GoToDest::Explicit{view, static_cast<std::uint32_t>(e[0].as_int())}}}};
  }
  if (kind == "Named") {
    auto name = pm_text_of_name_or_string(ctx, pm_dict_get(ctx, dict, "N"));
    if (!name) return std::nullopt;
    return OutlineAction{OutlineAction::Named{std::move(*name)}};
  }
  if (kind == "JavaScript") {
    const auto js = pm_dict_get(ctx, dict, "JS");
    if (!js || !js->is(ObjType::String)) return std::nullopt;
    return OutlineAction{OutlineAction::JavaScript{pm_string_text(ctx, *js)}};
  }
  return std::nullopt;
}

std::optional<AnnotationTarget> extract_annotation_target(const Context& ctx, Args args) {
  if (const auto action = pm_first(ctx, args, "Action"); action && action->is(ObjType::Dict))
    if (auto a = parse_action_dict(ctx, action->entity()))
      return AnnotationTarget{AnnotationTarget::Action{std::move(*a)}};
  if (auto dest = extract_name(ctx, args, "Dest"))
    return AnnotationTarget{AnnotationTarget::Dest{vorn_common::lossy_utf8(*dest)}};
  if (auto dest = extract_string(ctx, args, "Dest")) return AnnotationTarget{AnnotationTarget::Dest{std::move(*dest)}};
  if (const auto page = extract_i32(ctx, args, "Page"); page && *page >= 0)
    return AnnotationTarget{AnnotationTarget::Page{*page, pm_view_or_default(ctx, args)}};
  return std::nullopt;
}

TextIcon text_icon_from_name(std::string_view name) {
  return pm_enum_of(name, kTextIcons).value_or(TextIcon::Note);
}

std::optional<WidgetField> parse_widget_payload(const Context& ctx, Args args) {
  WidgetField f;
  auto name = extract_name_or_string(ctx, args, "T");
  if (!name || name->empty()) return std::nullopt;
  f.name = std::move(*name);
  if (const auto ft = extract_name(ctx, args, "FT")) f.field_type = pm_enum_of(*ft, kFieldTypes);
  f.value = extract_field_value(ctx, args, "V");
  f.default_value = extract_field_value(ctx, args, "DV");
  f.flags = extract_i32(ctx, args, "Ff");
  f.max_len = extract_i32(ctx, args, "MaxLen");
  f.options = pm_options(ctx, args);
  f.quadding = extract_i32(ctx, args, "Q");
  f.default_appearance = extract_string(ctx, args, "DA");
  return f;
}

std::optional<AnnotationRecord> parse_annotation(const Context& ctx, Args args) {
  auto subtype = pm_subtype(ctx, args);
  if (!subtype) return std::nullopt;
  const auto rect = extract_array(ctx, args, "Rect");
  if (!rect) return std::nullopt;
  AnnotationRecord r;
  r.subtype = std::move(*subtype);
  if (rect->size() >= 4)
    for (std::size_t i = 0; i < 4; ++i) r.rect[i] = (*rect)[i].is_number() ? (*rect)[i].number() : 0.0;
  r.page = pm_annotation_page(ctx, args);
  r.color = pm_color(ctx, args);
  r.border = pm_border(ctx, args);
  r.title = extract_string(ctx, args, "Title");
  r.contents = extract_string(ctx, args, "Contents");
  return r;
}

std::optional<OutlineRecord> parse_outline(const Context& ctx, Args args) {
  auto title = extract_string(ctx, args, "Title");
  if (!title) return std::nullopt;
  OutlineRecord r;
  r.title = std::move(*title);
  r.target = extract_annotation_target(ctx, args);
  r.count = extract_i32(ctx, args, "Count");
  if (const auto level = extract_i32(ctx, args, "OutlineLevel"); level && *level >= 1) r.level = level;
  r.color = pm_color(ctx, args);
  if (const auto flags = extract_i32(ctx, args, "F"); flags && *flags >= 0)
    r.flags = static_cast<std::uint32_t>(*flags);
  return r;
}

std::optional<DestRecord> parse_dest(const Context& ctx, Args args) {
  auto name = extract_name_or_string(ctx, args, "Dest");
  if (!name) return std::nullopt;
  const auto page = extract_i32(ctx, args, "Page");
  if (!page || *page < 1) return std::nullopt;
  DestRecord r;
  r.name = std::move(*name);
  r.page = *page;
  r.view = pm_view_or_default(ctx, args);
  return r;
}

std::optional<FormRecord> parse_form(const Context& ctx, Args args) {
  FormRecord r;
  r.need_appearances = extract_bool(ctx, args, "NeedAppearances");
  r.sig_flags = extract_i32(ctx, args, "SigFlags");
  if (const auto co = extract_array(ctx, args, "CO")) {
    std::vector<std::string> order;
    bool usable = true;
    for (const PsObject& e : *co) {
      if (e.is(ObjType::Name)) order.push_back(pm_name_text(ctx, e));
      else if (e.is(ObjType::String)) order.push_back(pm_string_text(ctx, e));
      else {
        usable = false;
        break;
      }
    }
    if (usable) r.calculation_order = std::move(order);
  }
  r.default_appearance = extract_string(ctx, args, "DA");
  r.quadding = extract_i32(ctx, args, "Q");
  if (!r.need_appearances && !r.sig_flags && !r.calculation_order && !r.default_appearance && !r.quadding)
    return std::nullopt;
  return r;
}

std::optional<PageOverrideRecord> parse_page_override(const Context& ctx, Args args, bool all_pages) {
  PageOverrideRecord r;
  r.all_pages = all_pages;
  if (!all_pages) {
    // The first integer of /Page, else of /SrcPg, decides; one that is not
    // positive means the page being drawn.
    auto page = extract_i32(ctx, args, "Page");
    if (!page) page = extract_i32(ctx, args, "SrcPg");
    r.page = page && *page >= 1 ? *page : pm_current_page(ctx);
  }
  r.crop_box = extract_rect_array(ctx, args, "CropBox");
  r.bleed_box = extract_rect_array(ctx, args, "BleedBox");
  r.trim_box = extract_rect_array(ctx, args, "TrimBox");
  r.art_box = extract_rect_array(ctx, args, "ArtBox");
  r.rotate = extract_i32(ctx, args, "Rotate");
  if (const auto aa = pm_first(ctx, args, "AA"); aa && aa->is(ObjType::Dict)) {
    PageAdditionalActions actions;
    if (const auto o = pm_dict_get(ctx, aa->entity(), "O"); o && o->is(ObjType::Dict))
      actions.open = parse_action_dict(ctx, o->entity());
    if (const auto c = pm_dict_get(ctx, aa->entity(), "C"); c && c->is(ObjType::Dict))
      actions.close = parse_action_dict(ctx, c->entity());
    if (actions.open || actions.close) r.actions = std::move(actions);
  }
  if (!r.crop_box && !r.bleed_box && !r.trim_box && !r.art_box && !r.rotate && !r.actions) return std::nullopt;
  return r;
}

std::optional<EmbedRecord> parse_embed(const Context& ctx, Args args) {
  auto file_name = extract_name_or_string(ctx, args, "FS");
  if (!file_name || file_name->empty()) return std::nullopt;
  const auto data = pm_first(ctx, args, "DataSource");
  if (!data || !data->is(ObjType::String)) return std::nullopt;
  EmbedRecord r;
  r.file_name = std::move(*file_name);
  const auto bytes = ctx.strings.view(*data);
  r.data.assign(bytes.begin(), bytes.end());
  r.unicode_file_name = extract_string(ctx, args, "UF");
  r.description = extract_string(ctx, args, "Desc");
  if (const auto af = extract_name(ctx, args, "AFRelationship")) r.af_relationship = vorn_common::lossy_utf8(*af);
  r.mime_type = extract_string(ctx, args, "MIMEType");
  return r;
}

std::optional<DocInfoRecord> parse_docinfo(const Context& ctx, Args args) {
  DocInfoRecord r;
  r.title = extract_string(ctx, args, "Title");
  r.author = extract_string(ctx, args, "Author");
  r.subject = extract_string(ctx, args, "Subject");
  r.keywords = extract_string(ctx, args, "Keywords");
  r.creator = extract_string(ctx, args, "Creator");
  r.producer = extract_string(ctx, args, "Producer");
  if (auto d = extract_string(ctx, args, "CreationDate")) r.creation_date = DocDate{std::move(*d)};
  if (auto d = extract_string(ctx, args, "ModDate")) r.mod_date = DocDate{std::move(*d)};
  if (const auto t = extract_name(ctx, args, "Trapped")) r.trapped = pm_enum_of(*t, kTrappedValues);
  return r;
}

std::optional<MetadataRecord> parse_metadata(const Context& ctx, Args args) {
  const auto v = pm_first_of(ctx, args, "Metadata", ObjType::String);
  if (!v) return std::nullopt;
  const auto bytes = ctx.strings.view(*v);
  return MetadataRecord{vorn_core::MarkBytes(bytes.begin(), bytes.end())};
}

std::optional<ViewerPrefsRecord> parse_viewer_prefs(const Context& ctx, Args args) {
  ViewerPrefsRecord r;
  r.hide_toolbar = extract_bool(ctx, args, "HideToolbar");
  r.hide_menubar = extract_bool(ctx, args, "HideMenubar");
  r.hide_window_ui = extract_bool(ctx, args, "HideWindowUI");
  r.fit_window = extract_bool(ctx, args, "FitWindow");
  r.center_window = extract_bool(ctx, args, "CenterWindow");
  r.display_doc_title = extract_bool(ctx, args, "DisplayDocTitle");
  auto name_text = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto n = extract_name(ctx, args, key)) return vorn_common::lossy_utf8(*n);
    return std::nullopt;
  };
  r.non_full_screen_page_mode = name_text("NonFullScreenPageMode");
  r.direction = name_text("Direction");
  r.page_layout = name_text("PageLayout");
  r.page_mode = name_text("PageMode");
  if (r == ViewerPrefsRecord{}) return std::nullopt;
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
  const std::string_view kind = pm_name_bytes(ctx, items.back());
  ctx.op_stack.truncate(mark);

  for (const MarkKind& k : kMarkKinds)
    if (k.name == kind) {
      if (auto r = k.parse(ctx, args)) ctx.pdfmarks.push(std::move(*r));
      break;
    }
  return kStatusOk;
}

namespace {
constexpr OpDef kPdfmarkDefinitions[] = {{"pdfmark", op_pdfmark}};
}  // namespace

std::span<const OpDef> definitions() { return kPdfmarkDefinitions; }

}  // namespace vorn_ops::pdfmark_ops
