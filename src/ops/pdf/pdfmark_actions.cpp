/*
 * Turns the destination, view and action keys of a pdfmark into typed targets.
 * extract_annotation_target tries the keys in a fixed order; it hands an action dictionary to
 * parse_action_dict, which adds a note when the parser beneath it finds no action, and an action
 * name to named_action. Both routes share the view parser. Captured values draw on the MarkScope,
 * whose notes collect the reasons for what is left out. Nothing here rejects a mark: a part that
 * cannot be used comes back as an empty optional.
 */
#include "ops/pdf/pdfmark_ops.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_values.h"

// The views, targets and actions the kinds share.
namespace vorn_ops::pdfmark_ops {

using vorn_graphics::AnnotationTarget;
using vorn_graphics::GoToDest;
using vorn_graphics::MarkValue;
using vorn_graphics::OutlineAction;
using vorn_graphics::ViewSpec;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace action_parsing {

// An element that is missing or not a number, such as a null, reads as empty, so a view can leave
// a coordinate open.
std::optional<double> number_at(Args e, std::size_t i) {
  if (i >= e.size() || !e[i].is_number()) return std::nullopt;
  return e[i].number();
}

// Takes the optional straight from a dictionary lookup, so a missing key and a value of the wrong
// type both come back empty.
std::optional<std::string> text_of_name_or_string(const Context& ctx, const std::optional<PsObject>& v) {
  if (!v) return std::nullopt;
  if (v->is(ObjType::Name)) return values::name_text(ctx, *v);
  if (v->is(ObjType::String)) return values::string_text(ctx, *v);
  return std::nullopt;
}

// The page of a destination array's first element: a page number, or a
// reference to a page.
std::optional<std::int32_t> destination_page(const Context& ctx, const PsObject& first) {
  if (first.is(ObjType::Integer)) return first.as_int();
  // A reference can stand for a named object or a page; only one without an object name supplies a
  // page number.
  if (const auto r = values::reference(ctx, first); r && !r->object) return r->page;
  return std::nullopt;
}

// The file of a Launch or GoToR given by name: /File, a file name or a
// file specification.
std::optional<MarkValue> file_specification(const Context& ctx, Args args, MarkScope& scope) {
  const auto file = values::first_value(ctx, args, "File");
  // A missing /File or one of another type ends here without a note of its own; a capture that
  // fails below adds its reason to the notes.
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
  // Kept as an optional so that an absent /NewWindow stays distinct from an explicit false.
  const std::optional<bool> new_window = values::extract_bool(ctx, args, "NewWindow");
  if (kind == "Launch") return OutlineAction{OutlineAction::Launch{std::move(*file), new_window}};
  std::optional<GoToDest> dest;
  // /Dest wins over /Page, and /View is read only along with /Page. The page must be at least 1
  // here, so /Page 0 without a /Dest leaves no destination and the GoToR is dropped.
  if (auto name = values::extract_name_or_string(ctx, args, "Dest"))
    dest = GoToDest{GoToDest::Named{std::move(*name)}};
  else if (const auto page = values::extract_i32(ctx, args, "Page"); page && *page >= 1)
    dest = GoToDest{GoToDest::Explicit{view_or_default(ctx, args), static_cast<std::uint32_t>(*page)}};
  if (!dest) return std::nullopt;
  return OutlineAction{OutlineAction::GoToR{std::move(*file), std::move(*dest), new_window}};
}

// The other kinds of PDF actions, written with their entries as given.
constexpr std::string_view kOtherActionKinds[] = {
    "GoToR", "GoToE",     "Launch",    "Thread",     "Sound",       "Movie",      "Hide",
    "SubmitForm", "ResetForm", "ImportData", "JavaScript", "SetOCGState", "Rendition", "Trans",
    "GoTo3DView", "RichMediaExecute"};

// URI, GoTo, Named and a JavaScript string get typed actions; the remaining listed kinds keep
// their entries as captured. An empty result only says that there is no action: parse_action_dict
// works out the reason for the note.
std::optional<OutlineAction> action_dict(const Context& ctx, EntityId dict, MarkScope& scope) {
  // The pdfmark form names the kind /Subtype, the file form /S.
  auto s = ctx.dicts.get(dict, ctx.names, "S");
  if (!s) s = ctx.dicts.get(dict, ctx.names, "Subtype");
  if (!s || !s->is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = values::name_bytes(ctx, *s);
  if (kind == "URI") {
    const auto uri = ctx.dicts.get(dict, ctx.names, "URI");
    if (!uri || !uri->is(ObjType::String)) return std::nullopt;
    return OutlineAction{OutlineAction::URI{values::string_text(ctx, *uri)}};
  }
  if (kind == "GoTo") {
    const auto d = ctx.dicts.get(dict, ctx.names, "D");
    if (!d) return std::nullopt;
    // A name or string /D is a named destination; otherwise it has to be an array holding a page
    // followed by a view.
    if (auto name = text_of_name_or_string(ctx, d))
      return OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Named{std::move(*name)}}}};
    if (!values::is_array(*d)) return std::nullopt;
    const std::vector<PsObject> e = values::elements(ctx, *d);
    if (e.size() < 2) return std::nullopt;
    const auto page = destination_page(ctx, e[0]);
    // Page 0 passes here, unlike the /Page of a GoToR mark. The sign test must come before the
    // cast to unsigned below.
    if (!page || *page < 0) return std::nullopt;
    // The view starts after the page: [3 /FitH 700] passes /FitH 700 on and gives page 3 with that
    // view. A view that does not parse becomes the default one instead of costing the whole
    // action.
    const ViewSpec view = parse_view_spec_with_ctx(ctx, Args(e).subspan(1)).value_or(ViewSpec{});
    return OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Explicit{view, static_cast<std::uint32_t>(*page)}}}};
  }
  if (kind == "Named") {
    auto name = text_of_name_or_string(ctx, ctx.dicts.get(dict, ctx.names, "N"));
    if (!name) return std::nullopt;
    return OutlineAction{OutlineAction::Named{std::move(*name)}};
  }
  // Stays empty for every kind but JavaScript, so the string case below cannot catch another
  // kind's /JS.
  const auto js = kind == "JavaScript" ? ctx.dicts.get(dict, ctx.names, "JS") : std::nullopt;
  if (js && js->is(ObjType::String)) return OutlineAction{OutlineAction::JavaScript{values::string_text(ctx, *js)}};
  // A script given by reference passes this test and is captured with the general kinds below,
  // which is why JavaScript is in their list too.
  if (kind == "JavaScript" && !(js && values::reference(ctx, *js))) return std::nullopt;

  // The other kinds of PDF, and a script in a named stream, as given; a
  // kind that cannot work without its file or destination is no action.
  if (std::ranges::find(kOtherActionKinds, kind) == std::end(kOtherActionKinds)) return std::nullopt;
  OutlineAction::Other other{std::string(kind), {}};
  const std::vector<PsObject> pairs = values::dict_pairs(ctx, dict);
  // The kind is already held in `other`, so the keys that spell it are not captured a second time.
  static constexpr std::string_view kOwnKeys[] = {"Type", "S", "Subtype"};
  other.entries = values::capture_other_keys(ctx, pairs, kOwnKeys, scope);
  // Looks in the captured entries, not in the source dictionary, so the tests below judge what the
  // action really carries.
  const auto has = [&](std::string_view key) {
    return vorn_graphics::pdfmark::dict_find(other.entries, key) != nullptr;
  };
  if (kind == "Launch" && !has("F") && !has("Win") && !has("Mac") && !has("Unix")) return std::nullopt;
  if (kind == "GoToR" && !(has("F") && has("D"))) return std::nullopt;
  return OutlineAction{std::move(other)};
}

}  // namespace action_parsing
}  // namespace

// A missing /View and one that does not parse both give the default view, so callers need no error
// path.
ViewSpec view_or_default(const Context& ctx, Args args) {
  if (const auto a = values::extract_array(ctx, args, "View"))
    if (auto v = parse_view_spec_with_ctx(ctx, *a)) return *v;
  return ViewSpec{};
}

// The first element names the kind and its coordinates follow. [/FitH] alone is accepted with its
// coordinate unset, while an unknown kind gives no view at all.
std::optional<ViewSpec> parse_view_spec_with_ctx(const Context& ctx, Args e) {
  if (e.empty() || !e[0].is(ObjType::Name)) return std::nullopt;
  const std::string_view kind = values::name_bytes(ctx, e[0]);
  if (kind == "XYZ")
    return ViewSpec{ViewSpec::XYZ{action_parsing::number_at(e, 1), action_parsing::number_at(e, 2),
                                  action_parsing::number_at(e, 3)}};
  if (kind == "Fit") return ViewSpec{ViewSpec::Fit{}};
  if (kind == "FitH") return ViewSpec{ViewSpec::FitH{action_parsing::number_at(e, 1)}};
  if (kind == "FitV") return ViewSpec{ViewSpec::FitV{action_parsing::number_at(e, 1)}};
  if (kind == "FitB") return ViewSpec{ViewSpec::FitB{}};
  if (kind == "FitBH") return ViewSpec{ViewSpec::FitBH{action_parsing::number_at(e, 1)}};
  if (kind == "FitBV") return ViewSpec{ViewSpec::FitBV{action_parsing::number_at(e, 1)}};
  if (kind == "FitR") {
    // FitR is the strict one: its four numbers are not optional, so [/FitR 0 0 100] is refused.
    if (e.size() < 5) return std::nullopt;
    for (std::size_t i = 1; i <= 4; ++i)
      if (!e[i].is_number()) return std::nullopt;
    return ViewSpec{ViewSpec::FitR{e[1].number(), e[2].number(), e[3].number(), e[4].number()}};
  }
  return std::nullopt;
}

std::optional<OutlineAction> parse_action_dict(const Context& ctx, EntityId dict, MarkScope& scope,
                                               std::string_view key) {
  auto action = action_parsing::action_dict(ctx, dict, scope);
  if (action) return action;
  // Looks the kind up again in the parser's own order, /S before /Subtype, so that the note names
  // the kind the parser judged.
  auto s = ctx.dicts.get(dict, ctx.names, "S");
  if (!s) s = ctx.dicts.get(dict, ctx.names, "Subtype");
  std::string why = "no /S name";
  if (s && s->is(ObjType::Name)) {
    const std::string kind = values::name_text(ctx, *s);
    // URI, GoTo and Named have branches of their own and are not in kOtherActionKinds, so they are
    // tested by name. A GoTo without /D is thus noted as lacking what it needs, not as an unknown
    // kind.
    const bool known =
        kind == "URI" || kind == "GoTo" || kind == "Named" ||
        std::ranges::find(action_parsing::kOtherActionKinds, kind) != std::end(action_parsing::kOtherActionKinds);
    why = known ? "/" + kind + " lacks what it needs" : "no action kind /" + kind;
  }
  scope.notes.push_back(std::string(key) + " left out: " + why);
  return std::nullopt;
}

// The order of precedence is /Action, /A, /Dest as a name, /Dest as a string, then /Page. An
// unusable entry does not end the search: a mark with a broken /Action and a good /Page still gets
// the page as its target.
std::optional<AnnotationTarget> extract_annotation_target(const Context& ctx, Args args, MarkScope& scope) {
  if (const auto action = values::first_value(ctx, args, "Action")) {
    std::optional<OutlineAction> a;
    if (action->is(ObjType::Dict)) a = parse_action_dict(ctx, action->entity(), scope);
    else if (action->is(ObjType::Name)) {
      const std::string_view kind = values::name_bytes(ctx, *action);
      a = action_parsing::named_action(ctx, args, kind, scope);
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
  // Unlike /Action, /A counts only as a dictionary; another type is passed over without a note.
  if (const auto action = values::first_value(ctx, args, "A"); action && action->is(ObjType::Dict))
    if (auto a = parse_action_dict(ctx, action->entity(), scope, "/A"))
      return AnnotationTarget{AnnotationTarget::Action{std::move(*a)}};
  if (auto dest = values::extract_name_text(ctx, args, "Dest"))
    return AnnotationTarget{AnnotationTarget::Dest{std::move(*dest)}};
  if (auto dest = values::extract_string(ctx, args, "Dest"))
    return AnnotationTarget{AnnotationTarget::Dest{std::move(*dest)}};
  // Page 0 is accepted here, whereas named_action wants at least 1; only negative numbers are
  // refused.
  if (const auto page = values::extract_i32(ctx, args, "Page"); page && *page >= 0)
    return AnnotationTarget{AnnotationTarget::Page{*page, view_or_default(ctx, args)}};
  return std::nullopt;
}

}  // namespace vorn_ops::pdfmark_ops
