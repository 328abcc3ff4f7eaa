#include "ops/graphics/paint_ops.h"

#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "common/numeric.h"
#include "core/binary_token.h"
#include "core/graphics_state.h"
#include "core/pattern_data.h"
#include "core/context_page.h"
#include "core/page_selection.h"
#include "graphics/device.h"
#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "ops/color/capture_scope.h"
#include "ops/color/color_spaces.h"
#include "ops/color/halftone_ops.h"
#include "ops/device/page_cycle_ops.h"
#include "ops/device/page_device_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::paint_ops {

using vorn_common::round10;
using vorn_core::ColorSpace;
using vorn_core::GraphicsState;
using vorn_core::PageListBudget;
using vorn_graphics::DisplayList;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::Matrix;
using vorn_geometry::MoveTo;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;
using vorn_graphics::DisplayElement;
using vorn_graphics::FillParams;
using vorn_graphics::Matrix6;
using vorn_graphics::SpotColor;
using vorn_graphics::StrokeParams;

namespace {
namespace painting {

Matrix6 matrix6(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

// The scale of line widths and dashes when stroking in device space.
double width_scale(const Matrix& m) { return std::sqrt(m.a * m.a + m.b * m.b); }

std::string name_text(const vorn_graphics::Bytes& b) { return std::string(b.begin(), b.end()); }

vorn_graphics::ColorFamily alternate_family(const ColorSpace& alt) {
  if (std::holds_alternative<ColorSpace::DeviceGray>(alt.v)) return vorn_graphics::ColorFamily::Gray;
  if (std::holds_alternative<ColorSpace::DeviceRGB>(alt.v)) return vorn_graphics::ColorFamily::Rgb;
  return vorn_graphics::ColorFamily::Cmyk;
}

// The path of a device-space path mapped back through the rounded inverse
// of the CTM, each coordinate rounded.
PsPath path_to_user(const PsPath& path, const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  const double k = 1.0 / det;
  Matrix inv;
  inv.a = round10(m.d * k);
  inv.b = round10(-m.b * k);
  inv.c = round10(-m.c * k);
  inv.d = round10(m.a * k);
  inv.tx = round10((m.c * m.ty - m.d * m.tx) * k);
  inv.ty = round10((m.b * m.tx - m.a * m.ty) * k);
  return path.transform(inv);
}

// A stroke's width, dash and matrix in user or device space, from the
// line state of the graphics state.
void set_stroke_geometry(StrokeParams& p, const GraphicsState& gs, bool user_space) {
  if (user_space) {
    p.ctm = matrix6(gs.ctm);
    p.line_width = gs.line_width;
    p.dash = gs.dash_array;
    p.dash_phase = gs.dash_offset;
    return;
  }
  const double s = width_scale(gs.ctm);
  p.ctm = vorn_graphics::kIdentity6;
  p.line_width = gs.line_width * s;
  p.dash.reserve(gs.dash_array.size());
  for (double d : gs.dash_array) p.dash.push_back(d * s);
  p.dash_phase = gs.dash_offset * s;
}

bool stroke_in_user_space(const Matrix& m) { return ctm_is_anisotropic(m) && ctm_is_invertible_for_stroke(m); }

Status fill_current_path(Context& ctx, std::uint8_t rule) {
  PsPath closed = close_subpaths(ctx.gstate.path.get());
  ctx.gstate.path.clear();
  ctx.gstate.current_point.reset();
  return push_fill_element(ctx, std::move(closed), rule);
}

// Stroking by the operators' own stroker: the outline of the stroke,
// filled. A line thinner than a device pixel (but not a zero-width line) is
// outlined one pixel wide.
Status stroke_by_outline(Context& ctx) {
  const double w = ctx.gstate.line_width;
  const double s = width_scale(ctx.gstate.ctm);
  const double device_width = w * s;
  if (device_width < 1.0 && device_width > 1e-12) ctx.gstate.line_width = 1.0 / s;
  const Status st = path_query_ops::op_strokepath(ctx);
  ctx.gstate.line_width = w;
  if (st != kStatusOk) return st;
  return fill_current_path(ctx, vorn_graphics::kNonZero);
}

void start_counting_at(Context& ctx, std::size_t first) {
  // The page's list starts again empty only after a page; a capture's list
  // (a form's or a cell's, put in the page list's place) and a pdfmark
  // picture's start empty too, but the page's count goes on through them.
  if (first == 0 && ctx.group_frames.empty() && ctx.marked_pictures.open.empty() && !capture_open(ctx))
    start_page_list_budget(ctx);
}

// The elements of `list` from `keep` on, which do not fit, taken off again.
void refuse_from(Context& ctx, DisplayList& list, std::size_t keep) {
  PageListBudget& b = ctx.page_list_budget;
  (void)list.split_off(keep);
  if (b.spent) return;
  b.spent = true;
  if (ctx.output) (void)ctx.output->flush();
  write_stderr(ctx, "warning: page content exceeds its memory limit (" + std::to_string(b.budget) +
                        " bytes of display list); the rest of the page is skipped\n");
}

// Whether the elements added to `list` from `first` on stay: the page's
// list is bounded in bytes, as the PDF reader's pages are. Past the budget
// they are taken off again from the first that does not fit, the page's
// one warning is printed and the rest of the page is left out. An element
// that wraps others (a group, a masked or optional run) counts only its
// slot: what it wraps was counted as it was painted.
void admit_from(Context& ctx, DisplayList& list, std::size_t first, bool wraps) {
  PageListBudget& b = ctx.page_list_budget;
  start_counting_at(ctx, first);
  std::size_t keep = first;
  for (; !b.spent && keep < list.size(); ++keep) {
    const std::uint64_t added =
        wraps ? sizeof(DisplayElement) : vorn_graphics::held_by(list.elements[keep], b.samples).bytes;
    if (b.bytes + added > b.budget) break;
    b.bytes += added;
  }
  if (keep != list.size()) refuse_from(ctx, list, keep);
}

// admit_from for the one text record just added, counted as held_by counts
// it without a walk over what it could nest: text comes at every show.
[[gnu::hot]] void admit_text(Context& ctx, DisplayList& list, const vorn_graphics::TextParams& text) {
  PageListBudget& b = ctx.page_list_budget;
  const std::size_t last = list.size() - 1;
  // Asked here: the count starts again at a list's first element only.
  if (last == 0) [[unlikely]]
    start_counting_at(ctx, last);
  const std::uint64_t added = vorn_graphics::text_element_holding(text).bytes;
  if (!b.spent && b.bytes + added <= b.budget) {
    b.bytes += added;
    return;
  }
  refuse_from(ctx, list, last);
}

// The device hears of the page's own list as it grows, every
// kElementsToldAt elements, so that it can draw what is there while the
// rest is built. A list put in the page list's place (a capture's, a
// pdfmark picture's) is not the page's, and a page the selection leaves
// out is not drawn.
constexpr std::size_t kElementsToldAt = 256;

[[gnu::noinline]] void tell_device_of_growth_past(Context& ctx, const DisplayList& list) {
  if (&list != &ctx.display_list || !ctx.device || !ctx.group_frames.empty() || !ctx.marked_pictures.open.empty() ||
      capture_open(ctx))
    return;
  if (ctx.page_filter && !ctx.page_filter->contains(std::int64_t{page_device_ops::page_count(ctx)} + 1)) return;
  ctx.device->page_list_grew(list);
}

// Asked at every element: the rest, once in kElementsToldAt, out of the
// way of the painting that calls it.
void tell_device_of_growth(Context& ctx, const DisplayList& list, std::size_t before) {
  if (before / kElementsToldAt == list.size() / kElementsToldAt) [[likely]]
    return;
  tell_device_of_growth_past(ctx, list);
}

// The element onto the list painting goes to, counted against the page's
// budget.
template <class Kind>
void append_admitted(Context& ctx, Kind&& kind) {
  DisplayList& list = graphics_state_ops::current_display_list(ctx);
  if constexpr (std::is_same_v<Kind, DisplayElement::Text>) {
    const vorn_graphics::TextParams& text = *kind.params;
    list.push(std::move(kind));
    admit_text(ctx, list, text);
  } else {
    list.push(std::move(kind));
    constexpr bool wraps = std::is_same_v<Kind, DisplayElement::Group> ||
                           std::is_same_v<Kind, DisplayElement::SoftMasked> ||
                           std::is_same_v<Kind, DisplayElement::OptionalContent>;
    admit_from(ctx, list, list.size() - 1, wraps);
  }
  tell_device_of_growth(ctx, list, list.size() - 1);
}

// The shading a pattern holds was made when the pattern was, but is
// painted under the overprint flag and rendering intent of the fill that
// uses it, as the fill's background is.
void paint_shading_under(const GraphicsState& gs, std::span<DisplayElement> shading) {
  // The group around the shading applies the fill's opacity and blend
  // mode; what was in force at makepattern is no part of the pattern, and
  // kept here it would fade the shading a second time.
  const auto take = [&](auto& p) {
    p.overprint = gs.overprint;
    p.rendering_intent = gs.rendering_intent;
    p.alpha = 1.0;
    p.blend_mode = 0;
  };
  for (DisplayElement& e : shading) {
    if (auto* a = e.get_if<DisplayElement::AxialShading>()) take(a->params);
    else if (auto* r = e.get_if<DisplayElement::RadialShading>()) take(r->params);
    else if (auto* m = e.get_if<DisplayElement::MeshShading>()) take(m->params);
    else if (auto* c = e.get_if<DisplayElement::PatchShading>()) take(c->params);
    else if (auto* i = e.get_if<DisplayElement::Image>()) take(i->params);
  }
}

// The number of a kind among the element's alternatives
// (DisplayElement::Kind).
template <class Kind, std::size_t I = 0>
constexpr std::size_t kind_number() {
  if constexpr (std::is_same_v<Kind, std::variant_alternative_t<I, DisplayElement::Variant>>) return I;
  else return kind_number<Kind, I + 1>();
}

// replays_in_glyph_entry for every kind but text, which its font decides.
constexpr bool kind_replays(std::size_t kind) {
  switch (kind) {
    case DisplayElement::kClip:
    case DisplayElement::kInitClip:
    case DisplayElement::kAxialShading:
    case DisplayElement::kRadialShading:
    case DisplayElement::kMeshShading:
    case DisplayElement::kPatchShading:
    case DisplayElement::kPatternFill:
    case DisplayElement::kGroup:
    case DisplayElement::kOptionalContent:
    case DisplayElement::kSoftMasked:
      return false;
    default:
      return true;
  }
}

template <class Kind>
void note_left_out(Context& ctx, const Kind& kind) {
  if constexpr (std::is_same_v<Kind, DisplayElement::Text>) {
    if (kind.params->font_type != 3) ++ctx.unreplayable_discarded;
  } else if constexpr (!kind_replays(kind_number<Kind>())) {
    ++ctx.unreplayable_discarded;
  }
}

}  // namespace painting
}  // namespace

bool replays_in_glyph_entry(const DisplayElement& element) {
  if (const auto* text = element.get_if<DisplayElement::Text>()) return text->params->font_type == 3;
  return painting::kind_replays(element.kind());
}

void note_discarded(Context& ctx, std::span<const DisplayElement> elements) {
  for (const DisplayElement& e : elements)
    if (!replays_in_glyph_entry(e)) ++ctx.unreplayable_discarded;
}

template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void append_kind(Context& ctx, Kind&& kind) {
  // Clips stay: the clip state of the page list is what a grestore back to
  // a real device continues from.
  constexpr bool clipping = std::is_same_v<Kind, DisplayElement::Clip> || std::is_same_v<Kind, DisplayElement::InitClip>;
  if (!clipping && painting_discarded(ctx)) {
    painting::note_left_out(ctx, kind);
    return;
  }
  painting::append_admitted(ctx, std::move(kind));
}

template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
[[gnu::hot]] void append_kept(Context& ctx, Kind&& kind) {
  painting::append_admitted(ctx, std::move(kind));
}

template void append_kept<DisplayElement::Text>(Context&, DisplayElement::Text&&);

#define VORN_APPEND_KIND(K) template void append_kind<DisplayElement::K>(Context&, DisplayElement::K&&);
VORN_DISPLAY_ELEMENT_KINDS(VORN_APPEND_KIND)
#undef VORN_APPEND_KIND

void start_page_list_budget(Context& ctx) {
  ctx.page_list_budget.bytes = 0;
  ctx.page_list_budget.samples.clear();
  ctx.page_list_budget.spent = false;
}

void admit_appended(Context& ctx, DisplayList& list, std::size_t first) {
  painting::admit_from(ctx, list, first, false);
  painting::tell_device_of_growth(ctx, list, first);
}

bool painting_discarded(Context& ctx) {
  if (!ctx.group_frames.empty() || capture_open(ctx)) return false;
  if (page_device_ops::is_null_device(ctx)) return true;
  if (page_cycle_ops::page_kept_by_nobody(ctx)) return true;
  // A pdfmark picture is for later pages too: it is made on a page the
  // selection leaves out as well.
  if (!ctx.marked_pictures.open.empty()) return false;
  return page_cycle_ops::past_selected_pages(ctx);
}

PsPath close_subpaths(const PsPath& path) {
  PsPath out;
  out.reserve(path.size() + 1);
  bool open = false;
  for (const PathSegment& s : path) {
    switch (s.index()) {
      case 0:
        if (open) out.emplace_back(ClosePath{});
        open = true;
        break;
      case 3:
        open = false;
        break;
      default:
        break;
    }
    out.push_back(s);
  }
  if (open) out.emplace_back(ClosePath{});
  return out;
}

std::optional<SpotColor> capture_spot_color(const Context& ctx) {
  const GraphicsState& gs = ctx.gstate;
  if (!gs.color_components || !gs.tint_table) return std::nullopt;
  SpotColor spot;
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&gs.color_space.v)) {
    spot.space.names = painting::name_text(sep->name);
    spot.space.alternate = painting::alternate_family(*sep->alternate);
  } else if (const auto* dn = std::get_if<ColorSpace::DeviceN>(&gs.color_space.v)) {
    std::vector<std::string> names;
    names.reserve(dn->names.size());
    for (const auto& n : dn->names) names.push_back(painting::name_text(n));
    spot.space.names = std::move(names);
    spot.space.alternate = painting::alternate_family(*dn->alternate);
  } else {
    return std::nullopt;
  }
  spot.tints = *gs.color_components;
  spot.space.tint = gs.tint_table;
  return spot;
}

std::uint8_t painted_channels(const GraphicsState& gs) {
  const ColorSpace& space = gs.color_space;
  if (!std::holds_alternative<ColorSpace::Separation>(space.v) &&
      !std::holds_alternative<ColorSpace::DeviceN>(space.v)) {
    return 0;
  }
  return color_spaces::painted_channels(space);
}

double fill_alpha(const GraphicsState& gs) {
  return color_spaces::makes_no_marks(gs.color_space) ? 0.0 : gs.fill_opacity;
}

double stroke_alpha(const GraphicsState& gs) {
  return color_spaces::makes_no_marks(gs.color_space) ? 0.0 : gs.stroke_opacity;
}

FillParams fill_params(const Context& ctx, std::uint8_t rule) {
  const GraphicsState& gs = ctx.gstate;
  FillParams p;
  p.color = gs.color;
  p.transfer = gs.transfer;
  p.halftone = gs.halftone;
  p.spot = capture_spot_color(ctx);
  p.ctm = vorn_graphics::kIdentity6;
  p.bg_ucr = gs.bg_ucr;
  p.alpha = fill_alpha(gs);
  p.overprint_mode = 0;
  p.fill_rule = rule;
  p.overprint = gs.overprint;
  p.painted_channels = painted_channels(gs);
  p.alpha_is_shape = gs.alpha_is_shape;
  p.rendering_intent = gs.rendering_intent;
  p.blend_mode = gs.blend_mode;
  return p;
}

StrokeParams stroke_params(const Context& ctx) {
  const GraphicsState& gs = ctx.gstate;
  StrokeParams p;
  p.color = gs.color;
  p.transfer = gs.transfer;
  p.halftone = gs.halftone;
  p.spot = capture_spot_color(ctx);
  p.bg_ucr = gs.bg_ucr;
  p.miter_limit = gs.miter_limit;
  p.alpha = stroke_alpha(gs);
  p.overprint_mode = 0;
  p.stroke_adjust = gs.stroke_adjust;
  p.overprint = gs.overprint;
  p.painted_channels = painted_channels(gs);
  p.alpha_is_shape = gs.alpha_is_shape;
  p.line_cap = gs.line_cap;
  p.line_join = gs.line_join;
  p.rendering_intent = gs.rendering_intent;
  p.blend_mode = gs.blend_mode;
  return p;
}

[[gnu::hot]] bool paints_with_pattern(const Context& ctx) {
  return ctx.gstate.pattern && *ctx.gstate.pattern < ctx.patterns.size();
}

Status push_fill_element(Context& ctx, PsPath path, std::uint8_t rule) {
  const GraphicsState& gs = ctx.gstate;
  if (paints_with_pattern(ctx)) {
    if (const Status s = halftone_ops::paint_pattern_cell(ctx, *gs.pattern); s != kStatusOk) return s;
    const vorn_core::PatternData& pat = ctx.patterns[*gs.pattern];
    if (pat.pattern_type == 2) {
      // The shading, fixed in the space makepattern saw, seen through the
      // filled area.
      DisplayElement::Group g;
      const auto box = path_query_ops::path_device_bbox(path);
      if (!box) return kStatusOk;  // an empty area paints nothing
      g.params.bbox = *box;
      g.params.alpha = gs.fill_opacity;
      g.params.blend_mode = gs.blend_mode;
      // Filled in a form, a pattern made outside it keeps its place on
      // the device wherever the form is painted.
      g.params.shading_on_device = capture_open(ctx) && !pat.made_in_capture;
      vorn_graphics::ClipParams clip;
      clip.fill_rule = rule;
      if (pat.background) {
        FillParams background = fill_params(ctx, rule);
        background.color = *pat.background;
        background.alpha = 1.0;  // the group takes the opacity
        background.blend_mode = 0;
        g.content.push(DisplayElement::Clip{std::move(clip), path});
        g.content.push(DisplayElement::Fill{std::move(background), std::move(path)});
      } else {
        g.content.push(DisplayElement::Clip{std::move(clip), std::move(path)});
      }
      const Matrix placed{pat.matrix[0], pat.matrix[1], pat.matrix[2], pat.matrix[3], pat.matrix[4], pat.matrix[5]};
      const std::size_t shading_from = g.content.elements.size();
      halftone_ops::replay_form_elements(pat.cell.elements, placed, g.content);
      painting::paint_shading_under(gs, std::span(g.content.elements).subspan(shading_from));
      append_kind(ctx, std::move(g));
      return kStatusOk;
    }
    vorn_graphics::PatternFillParams p;
    p.color = gs.pattern_color;
    p.path = std::move(path);
    p.cell = pat.cell;
    p.matrix = pat.matrix;
    p.bbox = pat.bbox;
    p.x_step = pat.x_step;
    p.y_step = pat.y_step;
    p.paint_type = pat.paint_type;
    p.pattern_id = *gs.pattern;
    p.fill_rule = rule;
    p.overprint = gs.overprint;
    p.rendering_intent = gs.rendering_intent;
    append_kind(ctx, DisplayElement::PatternFill{std::move(p)});
    return kStatusOk;
  }
  append_kind(ctx, DisplayElement::Fill{fill_params(ctx, rule), std::move(path)});
  return kStatusOk;
}

std::expected<std::vector<UserRect>, PsError> extract_rects(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return std::unexpected(PsError::StackUnderflow);
  const PsObject top = st.peek();
  std::vector<UserRect> rects;
  if (top.is(ObjType::Array) || top.is(ObjType::PackedArray)) {
    if (!top.readable()) return std::unexpected(PsError::InvalidAccess);
    const auto elems = ctx.arrays.view(top);
    if (elems.empty() || elems.size() % 4 != 0) return std::unexpected(PsError::RangeCheck);
    for (const PsObject& e : elems)
      if (!e.is_number()) return std::unexpected(PsError::TypeCheck);
    rects.reserve(elems.size() / 4);
    for (std::size_t i = 0; i < elems.size(); i += 4)
      rects.push_back({elems[i].number(), elems[i + 1].number(), elems[i + 2].number(), elems[i + 3].number()});
    st.pop_n(1);
    return rects;
  }
  if (st.size() < 4) return std::unexpected(PsError::StackUnderflow);
  for (std::size_t d = 0; d < 4; ++d)
    if (!st.peek(d).is_number()) return std::unexpected(PsError::TypeCheck);
  rects.push_back({st.peek(3).number(), st.peek(2).number(), st.peek(1).number(), st.peek(0).number()});
  st.pop_n(4);
  return rects;
}

PsPath build_rect_path_device(const Matrix& ctm, std::span<const UserRect> rects) {
  PsPath out;
  out.reserve(rects.size() * 5);
  auto dev = [&ctm](double x, double y, double& ox, double& oy) {
    ox = round10((ctm.a * x + ctm.c * y) + ctm.tx);
    oy = round10((ctm.b * x + ctm.d * y) + ctm.ty);
  };
  for (const UserRect& r : rects) {
    MoveTo m;
    LineTo l1, l2, l3;
    dev(r.x, r.y, m.x, m.y);
    dev(r.x + r.width, r.y, l1.x, l1.y);
    dev(r.x + r.width, r.y + r.height, l2.x, l2.y);
    dev(r.x, r.y + r.height, l3.x, l3.y);
    out.emplace_back(m);
    out.emplace_back(l1);
    out.emplace_back(l2);
    out.emplace_back(l3);
    out.emplace_back(ClosePath{});
  }
  return out;
}

bool ctm_is_anisotropic(const Matrix& m) {
  const double p = m.a * m.a + m.b * m.b;
  const double q = m.c * m.c + m.d * m.d;
  const double r = m.a * m.c + m.b * m.d;
  const double t = p + q;
  const double u = std::sqrt(4.0 * r * r + (p - q) * (p - q));
  const double s1 = std::sqrt(std::max((t + u) / 2.0, 0.0));
  const double s2 = std::sqrt(std::max((t - u) / 2.0, 0.0));
  return s2 > 1e-10 && s1 / s2 > 1.01;
}

bool ctm_is_invertible_for_stroke(const Matrix& m) { return std::fabs(m.a * m.d - m.b * m.c) > 1e-10; }

bool page_device_strokes_natively(const Context& ctx) {
  if (!ctx.gstate.page_device) return false;
  const auto v = ctx.dicts.get(*ctx.gstate.page_device, ctx.names, "StrokeMethod");
  if (!v || !v->is(ObjType::Name)) return false;
  return ctx.names.bytes(v->as_name()) == std::optional<std::string_view>("NativeStroke");
}

Status op_fill(Context& ctx) { return painting::fill_current_path(ctx, vorn_graphics::kNonZero); }
Status op_eofill(Context& ctx) { return painting::fill_current_path(ctx, vorn_graphics::kEvenOdd); }

Status op_stroke(Context& ctx) {
  // A pattern paints the stroke's outline as any other area.
  if (!page_device_strokes_natively(ctx) || paints_with_pattern(ctx)) return painting::stroke_by_outline(ctx);
  GraphicsState& gs = ctx.gstate;
  StrokeParams p = stroke_params(ctx);
  const bool user_space = painting::stroke_in_user_space(gs.ctm);
  painting::set_stroke_geometry(p, gs, user_space);
  PsPath path = user_space ? painting::path_to_user(gs.path.get(), gs.ctm) : PsPath(gs.path.get());
  gs.path.clear();
  gs.current_point.reset();
  append_kind(ctx, DisplayElement::Stroke{std::move(p), std::move(path)});
  return kStatusOk;
}

Status op_rectfill(Context& ctx) {
  auto rects = extract_rects(ctx);
  if (!rects) return fail(rects.error());
  return push_fill_element(ctx, build_rect_path_device(ctx.gstate.ctm, *rects), vorn_graphics::kNonZero);
}

namespace {
namespace rect_strokes {

// The optional matrix operand of rectstroke: an array of six elements on
// top of further operands. Its elements must be numbers.
std::expected<std::optional<Matrix>, PsError> pen_matrix(Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 2 || !st.peek().is_array_like() || st.peek().view_length() != 6) return std::nullopt;
  auto m = matrix_ops::read_matrix_from_array(ctx, st.peek());
  if (!m) return std::unexpected(m.error());
  return *m;
}

// The rectangles of an encoded number string on top: a non-zero multiple
// of four numbers. Popped on success.
std::expected<std::vector<UserRect>, PsError> string_rects(Context& ctx) {
  const PsObject top = ctx.op_stack.peek();
  if (!top.readable()) return std::unexpected(PsError::InvalidAccess);
  auto numbers = vorn_core::binary_token::decode_number_string(ctx.strings.view(top));
  if (!numbers) return std::unexpected(PsError::TypeCheck);
  if (numbers->empty() || numbers->size() % 4 != 0) return std::unexpected(PsError::RangeCheck);
  std::vector<UserRect> rects;
  rects.reserve(numbers->size() / 4);
  for (std::size_t i = 0; i < numbers->size(); i += 4)
    rects.push_back({(*numbers)[i].number(), (*numbers)[i + 1].number(), (*numbers)[i + 2].number(),
                     (*numbers)[i + 3].number()});
  ctx.op_stack.pop_n(1);
  return rects;
}

// Strokes the device-space outline of the rectangles with the graphics
// state's pen (its CTM may be the pen matrix's); the current path stays.
Status stroke_rect_path(Context& ctx, PsPath device_path) {
  GraphicsState& gs = ctx.gstate;
  if (paints_with_pattern(ctx)) {
    const vorn_core::CowPath saved_path = gs.path;
    const auto saved_point = gs.current_point;
    gs.path = vorn_core::CowPath(std::move(device_path));
    const Status s = painting::stroke_by_outline(ctx);
    ctx.gstate.path = saved_path;
    ctx.gstate.current_point = saved_point;
    return s;
  }
  StrokeParams p = stroke_params(ctx);
  const bool user_space = painting::stroke_in_user_space(gs.ctm);
  painting::set_stroke_geometry(p, gs, user_space);
  PsPath path = user_space ? painting::path_to_user(device_path, gs.ctm) : std::move(device_path);
  append_kind(ctx, DisplayElement::Stroke{std::move(p), std::move(path)});
  return kStatusOk;
}

}  // namespace rect_strokes
}  // namespace

Status op_rectstroke(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const auto pen = rect_strokes::pen_matrix(ctx);
  if (!pen) return fail(pen.error());
  // The rectangles lie under the matrix; operands go back on any error.
  std::optional<PsObject> matrix_operand;
  if (*pen) matrix_operand = st.pop();
  auto rects = st.peek().is(ObjType::String) ? rect_strokes::string_rects(ctx) : extract_rects(ctx);
  if (!rects) {
    if (matrix_operand) (void)st.push(*matrix_operand);  // one operand was just taken
    return fail(rects.error());
  }
  GraphicsState& gs = ctx.gstate;
  if (*pen) {
    // The rectangles are in user space; the matrix shapes only the pen
    // (width and dash), concatenated to the CTM for the stroke.
    PsPath device_path = build_rect_path_device(gs.ctm, *rects);
    const Matrix saved_ctm = gs.ctm;
    gs.ctm = gs.ctm.multiply(**pen);
    const Status s = rect_strokes::stroke_rect_path(ctx, std::move(device_path));
    ctx.gstate.ctm = saved_ctm;
    return s;
  }
  if (paints_with_pattern(ctx)) return rect_strokes::stroke_rect_path(ctx, build_rect_path_device(gs.ctm, *rects));
  StrokeParams p = stroke_params(ctx);
  const bool user_space = painting::stroke_in_user_space(gs.ctm);
  painting::set_stroke_geometry(p, gs, user_space);
  PsPath path;
  if (user_space) {
    path.reserve(rects->size() * 5);
    for (const UserRect& r : *rects) {
      path.emplace_back(MoveTo{r.x, r.y});
      path.emplace_back(LineTo{r.x + r.width, r.y});
      path.emplace_back(LineTo{r.x + r.width, r.y + r.height});
      path.emplace_back(LineTo{r.x, r.y + r.height});
      path.emplace_back(ClosePath{});
    }
  } else {
    path = build_rect_path_device(gs.ctm, *rects);
  }
  append_kind(ctx, DisplayElement::Stroke{std::move(p), std::move(path)});
  return kStatusOk;
}

Status op_erasepage(Context& ctx) {
  append_kind(ctx, DisplayElement::ErasePage{});
  return kStatusOk;
}

namespace {
constexpr OpDef kPaintDefinitions[] = {
    {"fill", op_fill},         {"eofill", op_eofill},         {"stroke", op_stroke},
    {"rectfill", op_rectfill}, {"rectstroke", op_rectstroke}, {"erasepage", op_erasepage},
};
}  // namespace

std::span<const OpDef> definitions() { return kPaintDefinitions; }

}  // namespace vorn_ops::paint_ops
