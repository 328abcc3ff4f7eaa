/*
 * Builds an AnnotationRecord from the keys of a mark and queues it. parse_annotation settles the
 * subtype first, because that decides which further keys are read, then takes the common keys and
 * keeps the remaining pairs as extras. queue_annotation binds the object name, if there is one,
 * and pushes the record. A missing /Subtype or /Rect, a Widget without a field name or a bad
 * /_objdef rejects the whole mark, while most other unusable values merely leave their field
 * unset.
 */
#include "ops/pdf/pdfmark_ops.h"

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_annotation.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_objects.h"
#include "ops/pdf/pdfmark_values.h"

// ANN: links, notes, free text, form widgets, and every other kind as
// given.
namespace vorn_ops::pdfmark_ops {

using vorn_graphics::AnnotationRecord;
using vorn_graphics::AnnotationSubtype;
using vorn_graphics::BorderSpec;
using vorn_graphics::ChoiceOption;
using vorn_graphics::FieldType;
using vorn_graphics::FieldValue;
using vorn_graphics::HighlightMode;
using vorn_graphics::TextIcon;
using vorn_graphics::WidgetField;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace annotation_parsing {

// The keys a kind reads itself; the others are kept as given.
constexpr std::string_view kAnnotationKeys[] = {"Type",  "Subtype",  "Rect", "Page", "SrcPg",
                                                "Color", "Border",   "Title", "Contents", "_objdef"};
// All but /H are read by extract_annotation_target; they are listed here so that they do not turn
// up again among the extras.
constexpr std::string_view kLinkKeys[] = {"Action", "A", "Dest", "View", "H", "File", "NewWindow"};
constexpr std::string_view kTextKeys[] = {"Open", "Name"};
constexpr std::string_view kFreeTextKeys[] = {"DA", "Q"};
// Has to match what parse_widget_payload reads: a key read there but missing here would be kept a
// second time as an extra.
constexpr std::string_view kWidgetKeys[] = {"T", "FT", "V", "DV", "Ff", "MaxLen", "Opt", "Q", "DA"};

// A string becomes text, a name stays a name and an array becomes a list. One element that is not
// a string discards the whole list, while an empty array gives an empty list, not an absent value.
std::optional<FieldValue> extract_field_value(const Context& ctx, Args args, std::string_view key) {
  const auto v = values::first_value(ctx, args, key);
  if (!v) return std::nullopt;
  if (v->is(ObjType::String)) return FieldValue{FieldValue::Text{values::string_text(ctx, *v)}};
  if (v->is(ObjType::Name)) return FieldValue{FieldValue::Name{values::name_text(ctx, *v)}};
  if (!values::is_array(*v)) return std::nullopt;
  FieldValue::List list;
  for (const PsObject& e : values::elements(ctx, *v)) {
    if (!e.is(ObjType::String)) return std::nullopt;
    list.items.push_back(values::string_text(ctx, e));
  }
  return FieldValue{std::move(list)};
}

// The page an annotation is on: /Page when positive, else /SrcPg when
// positive, else the page being drawn. A link's /Page is where it leads,
// never where it is.
std::int32_t annotation_page(const Context& ctx, Args args, bool link) {
  // With /Page 5 /SrcPg 2, a note goes on page 5 but a link on page 2, since its /Page is the
  // target.
  if (const auto p = values::extract_i32(ctx, args, "Page"); p && *p >= 1 && !link) return *p;
  if (const auto p = values::extract_i32(ctx, args, "SrcPg"); p && *p >= 1) return *p;
  return ctx.pdfmarks.current_page();
}

// The border's lengths are of the user space its Rect is in: a producer
// that draws in units of its own (a TeX driver's dots) scales them so.
std::optional<BorderSpec> border(const Context& ctx, Args args) {
  const auto a = values::extract_array(ctx, args, "Border");
  // Fewer than three elements, or a non-number among the first three, means no border at all.
  if (!a || a->size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*a)[i].is_number()) return std::nullopt;
  const auto length = [&ctx](double v) { return values::to_default_user_length(ctx, v); };
  BorderSpec b{length((*a)[0].number()), length((*a)[1].number()), length((*a)[2].number()), std::nullopt};
  if (a->size() >= 4 && values::is_array((*a)[3])) {
    std::vector<double> dash;
    // A non-number in the dash array drops only the dash: the three lengths already in the border
    // stay.
    bool numbers = true;
    for (const PsObject& e : values::elements(ctx, (*a)[3])) {
      if (!e.is_number()) {
        numbers = false;
        break;
      }
      dash.push_back(length(e.number()));
    }
    if (numbers) b.dash = std::move(dash);
  }
  return b;
}

// Reads one string of an /Opt sub-array.
std::optional<std::string> extract_options(const Context& ctx, Args pair, std::size_t index) {
  // The bounds test lets options() ask for both elements without first checking the length of the
  // sub-array.
  if (index >= pair.size() || !pair[index].is(ObjType::String)) return std::nullopt;
  return values::string_text(ctx, pair[index]);
}

std::optional<std::vector<ChoiceOption>> options(const Context& ctx, Args args) {
  const auto a = values::extract_array(ctx, args, "Opt");
  if (!a) return std::nullopt;
  std::vector<ChoiceOption> out;
  // A plain string serves as both halves of the option; a pair such as [(us) (United States)]
  // fills them separately. Entries of another shape, or pairs lacking either string, are skipped
  // and the rest kept.
  for (const PsObject& e : *a) {
    if (e.is(ObjType::String)) {
      std::string t = values::string_text(ctx, e);
      out.push_back(ChoiceOption{t, t});
    } else if (values::is_array(e)) {
      const std::vector<PsObject> pair = values::elements(ctx, e);
      auto ex = extract_options(ctx, pair, 0);
      auto shown = extract_options(ctx, pair, 1);
      if (ex && shown) out.push_back(ChoiceOption{std::move(*ex), std::move(*shown)});
    }
  }
  // An /Opt with no usable entry counts the same as no /Opt.
  if (out.empty()) return std::nullopt;
  return out;
}

constexpr std::pair<std::string_view, HighlightMode> kHighlightModes[] = {
    {"N", HighlightMode::N}, {"I", HighlightMode::I}, {"O", HighlightMode::O}, {"P", HighlightMode::P}};
constexpr std::pair<std::string_view, TextIcon> kTextIcons[] = {
    {"Comment", TextIcon::Comment}, {"Note", TextIcon::Note},
    {"Key", TextIcon::Key},         {"Help", TextIcon::Help},
    {"NewParagraph", TextIcon::NewParagraph}, {"Paragraph", TextIcon::Paragraph},
    {"Insert", TextIcon::Insert}};
// A name outside this table leaves the field type unset; the widget itself is still accepted.
constexpr std::pair<std::string_view, FieldType> kFieldTypes[] = {
    {"Btn", FieldType::Btn}, {"Tx", FieldType::Tx}, {"Ch", FieldType::Ch}, {"Sig", FieldType::Sig}};
// The subtype's own fields, and the keys it reads itself.
struct ParsedSubtype {
  AnnotationSubtype subtype;
  // Views one of the constant key tables above, or nothing, so it stays valid after subtype()
  // returns.
  std::span<const std::string_view> keys;
};

MarkResult<ParsedSubtype> subtype(const Context& ctx, Args args, MarkScope& scope) {
  const auto subtype = values::extract_name(ctx, args, "Subtype");
  if (!subtype) return values::unusable("no /Subtype name");
  if (*subtype == "Link") {
    AnnotationSubtype::Link link;
    // A link without a usable target is still kept, with its target unset.
    link.target = extract_annotation_target(ctx, args, scope);
    if (const auto h = values::extract_name(ctx, args, "H")) link.highlight = values::enum_of(*h, kHighlightModes);
    return ParsedSubtype{AnnotationSubtype{std::move(link)}, kLinkKeys};
  }
  if (*subtype == "Text") {
    AnnotationSubtype::Text text;
    // Both the name /true and the boolean true open the note; a missing or different value leaves
    // it closed.
    if (const auto open = values::extract_name(ctx, args, "Open"); open && *open == "true") text.open = true;
    else text.open = values::extract_bool(ctx, args, "Open").value_or(false);
    const auto icon = values::extract_name(ctx, args, "Name");
    text.icon = text_icon_from_name(icon ? std::string_view(*icon) : std::string_view{});
    return ParsedSubtype{AnnotationSubtype{text}, kTextKeys};
  }
  if (*subtype == "FreeText") {
    AnnotationSubtype::FreeText free;
    free.default_appearance = values::extract_string(ctx, args, "DA");
    // A negative /Q is dropped here, leaving the quadding unset.
    if (const auto q = values::extract_i32(ctx, args, "Q"); q && *q >= 0) free.quadding = q;
    return ParsedSubtype{AnnotationSubtype{std::move(free)}, kFreeTextKeys};
  }
  if (*subtype == "Widget") {
    auto field = parse_widget_payload(ctx, args);
    if (!field) return std::unexpected(std::move(field.error()));
    return ParsedSubtype{AnnotationSubtype{AnnotationSubtype::Widget{std::move(*field)}}, kWidgetKeys};
  }
  if (subtype->empty()) return values::unusable("an empty /Subtype");
  // No keys are claimed for other kinds, so everything beyond the common keys is kept in the
  // extras.
  return ParsedSubtype{AnnotationSubtype{AnnotationSubtype::Other{*subtype}}, {}};
}

// The name of /_objdef {name}.
MarkResult<std::optional<std::string>> object_definition(const Context& ctx, Args args) {
  // Three outcomes: no /_objdef is a success with an empty name, a usable one gives the name, and
  // a malformed one is an error that rejects the mark.
  const auto v = values::first_value(ctx, args, "_objdef");
  if (!v) return std::optional<std::string>{};
  const auto r = values::reference(ctx, *v);
  // A reference to a page also fails here, because it carries no object name.
  if (!r || !r->object) return values::unusable("/_objdef needs an object name in braces");
  if (*r->object == vorn_graphics::kCatalogObject || *r->object == vorn_graphics::kDocInfoObject)
    return values::unusable("{" + *r->object + "} is predefined");
  return std::optional<std::string>{*r->object};
}

}  // namespace annotation_parsing
}  // namespace

// Unknown names fall back to Note, so a Text annotation has an icon whatever its /Name says.
TextIcon text_icon_from_name(std::string_view name) {
  return values::enum_of(name, annotation_parsing::kTextIcons).value_or(TextIcon::Note);
}

MarkResult<WidgetField> parse_widget_payload(const Context& ctx, Args args) {
  WidgetField f;
  auto name = values::extract_name_or_string(ctx, args, "T");
  // The name is the one required key; the others stay unset when they are missing or have the
  // wrong type.
  if (!name || name->empty()) return values::unusable("a Widget needs a field name /T");
  f.name = std::move(*name);
  if (const auto ft = values::extract_name(ctx, args, "FT"))
    f.field_type = values::enum_of(*ft, annotation_parsing::kFieldTypes);
  f.value = annotation_parsing::extract_field_value(ctx, args, "V");
  f.default_value = annotation_parsing::extract_field_value(ctx, args, "DV");
  f.flags = values::extract_i32(ctx, args, "Ff");
  f.max_len = values::extract_i32(ctx, args, "MaxLen");
  f.options = annotation_parsing::options(ctx, args);
  f.quadding = values::extract_i32(ctx, args, "Q");
  f.default_appearance = values::extract_string(ctx, args, "DA");
  return f;
}

MarkResult<void> queue_annotation(Context& ctx, Args args, MarkScope& scope) {
  auto a = parse_annotation(ctx, args, scope);
  if (!a) return std::unexpected(std::move(a.error()));
  // The name is bound to the current record count, which is the position the push below gives this
  // record. Nothing may push another record in between, or the name would point at the wrong one.
  if (a->object_name)
    if (auto named = pdfmark_objects::name_annotation(ctx, *a->object_name, ctx.pdfmarks.record_count()); !named) {
      // A name that cannot be bound costs only the name: the reason is noted and the annotation is
      // queued without it.
      scope.notes.push_back(named.error());
      a->object_name.reset();
    }
  ctx.pdfmarks.push(std::move(*a));
  return {};
}

// Only builds the record and changes nothing in the Context; naming and queueing are left to
// queue_annotation.
MarkResult<AnnotationRecord> parse_annotation(const Context& ctx, Args args, MarkScope& scope) {
  auto subtype = annotation_parsing::subtype(ctx, args, scope);
  if (!subtype) return std::unexpected(std::move(subtype.error()));
  const auto rect = values::extract_array(ctx, args, "Rect");
  if (!rect) return values::unusable("no /Rect array");
  auto object_name = annotation_parsing::object_definition(ctx, args);
  if (!object_name) return std::unexpected(std::move(object_name.error()));
  AnnotationRecord r;
  r.subtype = std::move(subtype->subtype);
  // A coordinate that is not a number reads as 0, so [10 20 (x) 40] becomes 10 20 0 40.
  if (rect->size() >= 4)
    for (std::size_t i = 0; i < 4; ++i) r.rect[i] = (*rect)[i].is_number() ? (*rect)[i].number() : 0.0;
  r.rect = values::to_default_user_space(ctx, r.rect);
  // Asks r.subtype whether this is a link, because the parsed subtype has been moved from by now.
  r.page = annotation_parsing::annotation_page(ctx, args, std::holds_alternative<AnnotationSubtype::Link>(r.subtype.v));
  r.color = values::extract_color(ctx, args);
  r.border = annotation_parsing::border(ctx, args);
  r.title = values::extract_string(ctx, args, "Title");
  r.contents = values::extract_string(ctx, args, "Contents");
  std::vector<std::string_view> known(std::begin(annotation_parsing::kAnnotationKeys),
                                      std::end(annotation_parsing::kAnnotationKeys));
  // The common keys and the subtype's own together are what has been read; capture_other_keys
  // keeps the pairs outside this list.
  known.insert(known.end(), subtype->keys.begin(), subtype->keys.end());
  r.extra = values::capture_other_keys(ctx, args, known, scope);
  r.object_name = std::move(*object_name);
  return r;
}

}  // namespace vorn_ops::pdfmark_ops
