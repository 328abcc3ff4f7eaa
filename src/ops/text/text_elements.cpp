// Glyph fills and strokes, Text elements, and the geometry that places
// glyph outlines on the page.

#include <cmath>
#include <limits>

#include "core/graphics_state.h"
#include "graphics/font_capture_holder.h"
#include "graphics/device.h"
#include "graphics/display_list.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"
#include "ops/stroke/strokepath_algorithm.h"
#include "ops/text/font_capture.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_common::round10;
using vorn_core::WellKnown;
using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;
using vorn_graphics::DisplayElement;

namespace text_element_building {

std::string font_name(const Context& ctx, EntityId font, int font_type) {
  const auto name_text = [&](const std::optional<PsObject>& v) -> std::optional<std::string> {
    if (!v || !v->is(ObjType::Name)) return std::nullopt;
    return std::string(ctx.names.bytes(v->as_name()).value_or(""));
  };
  std::optional<std::string> name = name_text(ctx.dicts.get(font, ctx.well_known(WellKnown::FontName)));
  if (font_type == 0) {
    const auto fdep = ctx.dicts.get(font, ctx.names, "FDepVector");
    if (fdep && fdep->is(ObjType::Array) && fdep->view_length() > 0) {
      const PsObject first = ctx.arrays.view(*fdep)[0];
      if (first.is(ObjType::Dict)) {
        std::optional<std::string> d = name_text(ctx.dicts.get(first.entity(), ctx.names, "CIDFontName"));
        if (!d) d = name_text(ctx.dicts.get(first.entity(), ctx.well_known(WellKnown::FontName)));
        if (d) name = d;
      }
    }
  }
  return name.value_or("Unknown");
}

// Whether the FontMatrix array a capture's entry read is as it was read:
// the dictionary holds the same array while the capture holds, but the
// array may be written in place.
[[gnu::always_inline]] inline bool matrix_holds(const Context& ctx, const vorn_graphics::FontCaptures::Font& entry) {
  if (!entry.matrix_from_array) return true;
  const EntityId id{entry.matrix_array.entity};
  if (id.index() >= ctx.arrays.half(id).entity_count()) return false;
  const vorn_core::EntityMeta& meta = ctx.arrays.meta(id);
  return meta.save_id == entry.matrix_array.save_id && meta.writes == entry.matrix_writes;
}

void read_metrics(const Context& ctx, EntityId font, vorn_graphics::FontCaptures::Font& entry) {
  entry.font_matrix = read_font_matrix(ctx, font);
  entry.matrix_from_array = false;
  if (const auto fm = ctx.dicts.get(font, ctx.well_known(WellKnown::FontMatrix)); fm && fm->is(ObjType::Array)) {
    const vorn_core::EntityMeta& meta = ctx.arrays.meta(fm->entity());
    entry.matrix_from_array = true;
    entry.matrix_array = {fm->entity().raw, meta.save_id};
    entry.matrix_writes = meta.writes;
  }
  const auto pt = ctx.dicts.get(font, ctx.well_known(WellKnown::PaintType));
  entry.stroked = pt && pt->is(ObjType::Integer) && pt->as_int() == 2;
  entry.stroke_width = 0;
  if (entry.stroked) {
    const auto sw = ctx.dicts.get(font, ctx.well_known(WellKnown::StrokeWidth));
    entry.stroke_width = sw && sw->is_number() ? sw->number() : 0;
  }
  entry.metrics_read = true;
}

// The size a CTM gives a font of unit size, the geometric mean of its two
// axes' scales. A page's text comes mostly under one CTM: the three square
// roots are taken again only when its linear part changes.
double ctm_text_scale(const Matrix& m) {
  struct Last {
    double a, b, c, d, scale;
  };
  thread_local Last last{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0};
  if (m.a != last.a || m.b != last.b || m.c != last.c || m.d != last.d)
    last = {m.a, m.b, m.c, m.d, std::sqrt(std::sqrt(m.a * m.a + m.b * m.b) * std::sqrt(m.c * m.c + m.d * m.d))};
  return last.scale;
}

// The paint state's transfer, halftone and black generation go with the
// record where the state sets them; a fresh record holds none already.
// Few pages set them: the copy is kept out of the show's way.
[[gnu::cold]] void copy_set_paint_state(const vorn_core::GraphicsState& gs, vorn_graphics::TextParams& t) {
  const bool transfer = gs.transfer.per_component || gs.transfer.single;
  const bool halftone = gs.halftone.per_colorant || gs.halftone.screen;
  const bool bg_ucr = gs.bg_ucr.black_generation || gs.bg_ucr.undercolor_removal;
  vorn_graphics::TextPaintStates& states = t.paint_states.emplace();
  if (transfer) states.transfer = gs.transfer;
  if (halftone) states.halftone = gs.halftone;
  if (bg_ucr) states.bg_ucr = gs.bg_ucr;
}

void copy_paint_state(const vorn_core::GraphicsState& gs, vorn_graphics::TextParams& t) {
  const bool transfer = gs.transfer.per_component || gs.transfer.single;
  const bool halftone = gs.halftone.per_colorant || gs.halftone.screen;
  const bool bg_ucr = gs.bg_ucr.black_generation || gs.bg_ucr.undercolor_removal;
  if (transfer || halftone || bg_ucr) [[unlikely]]
    copy_set_paint_state(gs, t);
}

// The record's spot colour, where the show paints a Separation or DeviceN
// colour (rare in text).
[[gnu::cold]] void capture_spot(const Context& ctx, vorn_graphics::TextParams& t) {
  t.spot = paint_ops::capture_spot_color(ctx);
}

[[gnu::cold]] void set_glyph_name(vorn_graphics::TextParams& t, std::string& glyph_name) {
  t.glyph_parts_to_set().glyph_name = std::move(glyph_name);
}

// What a record reads of its font where no capture holds it (a device
// that writes no text): read from the dictionary at each show.
struct UncapturedFont {
  Matrix6 font_matrix{};
  bool stroked = false;
  double stroke_width = 0;
};

[[gnu::noinline]] UncapturedFont read_uncaptured(const Context& ctx, EntityId font) {
  UncapturedFont f;
  f.font_matrix = read_font_matrix(ctx, font);
  const auto pt = ctx.dicts.get(font, ctx.well_known(WellKnown::PaintType));
  f.stroked = pt && pt->is(ObjType::Integer) && pt->as_int() == 2;
  if (f.stroked) {
    const auto sw = ctx.dicts.get(font, ctx.well_known(WellKnown::StrokeWidth));
    f.stroke_width = sw && sw->is_number() ? sw->number() : 0;
  }
  return f;
}

// The capture's facts of its font brought up to date: its metrics where
// the FontMatrix array was written since, whether the device draws its
// text, and its name, each read once a capture.
[[gnu::cold]] void refresh_entry(const Context& ctx, EntityId font, int font_type,
                                     vorn_graphics::FontCaptureHolder& holder,
                                     vorn_graphics::FontCaptures::Font& entry) {
  if (!entry.metrics_read || !matrix_holds(ctx, entry)) read_metrics(ctx, font, entry);
  if (entry.drawn_for != font_type) {
    entry.drawn_as_text = holder.draws_text_in(static_cast<std::uint32_t>(font_type), *entry.capture);
    entry.drawn_for = font_type;
  }
  if (font_type != 0 && entry.named_for != font_type) {
    entry.font_name = font_name(ctx, font, font_type);
    entry.named_for = font_type;
  }
}

// Whether refresh_entry has anything to do: at the show after the first in
// a font, nothing.
bool entry_is_current(const Context& ctx, const vorn_graphics::FontCaptures::Font& entry, int font_type) {
  return entry.metrics_read && (!entry.matrix_from_array || matrix_holds(ctx, entry)) &&
         entry.drawn_for == font_type && (font_type == 0 || entry.named_for == font_type);
}

// The name of a record without a capture's, or of a composite font (its
// descendant's, which its own capture does not stand for).
[[gnu::cold]] void set_font_name(const Context& ctx, EntityId font, int font_type,
                                     vorn_graphics::TextParams& t) {
  t.font_name = font_name(ctx, font, font_type);
}

}  // namespace text_element_building
}  // namespace

namespace {
namespace text_element_building {

void push_glyph(Context& ctx, PsPath path, int paint_type, double stroke_width, bool of_text,
                vorn_graphics::GlyphPlacement glyph) {
  if (paint_type == 2 && paint_ops::paints_with_pattern(ctx)) {
    // A pattern paints the outline of the glyph's stroke, as it paints any
    // stroke: the pen of the stroke below.
    strokepath_algorithm::StrokeStyle pen;
    pen.line_width = stroke_width;
    pen.line_join = 1;
    auto outline = strokepath_algorithm::stroke_outline(path, Matrix::identity(), pen);
    (void)paint_ops::push_fill_element(ctx, std::move(outline.path), vorn_graphics::kNonZero);
    return;
  }
  if (paint_type == 2) {
    vorn_graphics::StrokeParams p = paint_ops::stroke_params(ctx);
    p.line_width = stroke_width;
    p.dash.clear();
    p.dash_phase = 0;
    p.miter_limit = 10.0;
    p.ctm = vorn_graphics::kIdentity6;
    p.stroke_adjust = false;
    p.line_cap = 0;
    p.line_join = 1;
    p.glyph_outline = of_text;
    paint_ops::append_kind(ctx, DisplayElement::Stroke{std::move(p), std::move(path)});
    return;
  }
  if (paint_ops::paints_with_pattern(ctx)) {
    (void)paint_ops::push_fill_element(ctx, std::move(path), vorn_graphics::kNonZero);
    return;
  }
  vorn_graphics::FillParams p = paint_ops::fill_params(ctx, vorn_graphics::kNonZero);
  p.glyph_outline = of_text;
  paint_ops::append_kind(ctx, DisplayElement::Fill{std::move(p), std::move(path), std::move(glyph)});
}

}  // namespace text_element_building
}  // namespace

void push_glyph_element(Context& ctx, PsPath path, int paint_type, double stroke_width, bool of_text) {
  text_element_building::push_glyph(ctx, std::move(path), paint_type, stroke_width, of_text, {});
}

void push_glyph_element(Context& ctx, const std::shared_ptr<const std::vector<PathSegment>>& outline,
                        const Matrix& glyph, double units_per_em, double px, double py, int paint_type,
                        double stroke_width, bool of_text) {
  if (!outline || outline->empty()) return;
  const Matrix& m = ctx.gstate.ctm;
  if (paint_type == 2) {
    push_glyph_element(ctx, glyph_to_device(*outline, glyph, px, py, m), paint_type, stroke_width, of_text);
    return;
  }
  const std::array<double, 4> to_device{m.a * glyph.a + m.c * glyph.b, m.b * glyph.a + m.d * glyph.b,
                                        m.a * glyph.c + m.c * glyph.d, m.b * glyph.c + m.d * glyph.d};
  // A filled glyph's outline goes to the page by one map: glyph space to
  // device space, then the glyph's origin.
  const double ux = round10(glyph.tx) + px, uy = round10(glyph.ty) + py;
  const double ox = round10(m.a * ux + m.c * uy + m.tx), oy = round10(m.b * ux + m.d * uy + m.ty);
  vorn_graphics::GlyphPlacement placement =
      vorn_graphics::GlyphPlacement::placing(outline, to_device, {ox, oy}, units_per_em);
  // The fill carries the placement alone; a pattern fill takes the path.
  if (paint_ops::paints_with_pattern(ctx)) {
    text_element_building::push_glyph(ctx, placement.placed_outline(), paint_type, stroke_width, of_text, {});
    return;
  }
  text_element_building::push_glyph(ctx, PsPath{}, paint_type, stroke_width, of_text, std::move(placement));
}

// Hot, as the rest of what a text writer adds to each show: the linker
// gathers such functions in one run of code, which the show's interpreter
// loop then keeps in the instruction cache beside its own.
[[gnu::hot]] bool emit_text_element_with_fm(Context& ctx, std::string_view codes, EntityId font, int font_type,
                                            std::optional<std::array<double, 2>> position,
                                            std::optional<Matrix6> fm_given, std::string glyph_name,
                                            PaintingCheck painting) {
  // Text painted by a pattern is drawn as its glyph outlines filled with
  // the pattern; its record keeps the text, written invisibly above them
  // (a visible one would show it in a plain colour over them). Type 3
  // glyphs paint through their own procedures and have no record here.
  const bool pattern_paint = paint_ops::paints_with_pattern(ctx);
  if (pattern_paint && font_type == 3) return false;
  const vorn_core::GraphicsState& gs = ctx.gstate;
  // A device that writes text keeps the font now: a restore before the
  // page is written frees the dictionary. What the records read of the
  // dictionary holds while its capture does. Everything but the show in
  // the font of the show before is kept out of line: a show's record is
  // built at every show, and the code it runs stays in cache beside the
  // interpreter's only when it is short.
  auto* holder = vorn_graphics::font_capture_holder_of(ctx.device.get());
  vorn_graphics::FontCaptures::Font* entry =
      holder ? &capture_font_entry(ctx, holder->font_captures(), font) : nullptr;
  text_element_building::UncapturedFont uncaptured;
  if (entry) [[likely]] {
    if (!text_element_building::entry_is_current(ctx, *entry, font_type)) [[unlikely]]
      text_element_building::refresh_entry(ctx, font, font_type, *holder, *entry);
  } else {
    uncaptured = text_element_building::read_uncaptured(ctx, font);
  }
  const Matrix6& font_matrix = entry ? entry->font_matrix : uncaptured.font_matrix;
  const Matrix6 fm = fm_given ? *fm_given : font_matrix;
  // Made in its place in the element, not moved there.
  DisplayElement::Text text;
  vorn_graphics::TextParams& t = *text.params;
  t.color = gs.color;
  text_element_building::copy_paint_state(gs, t);
  // Appended to the new record's empty string: an assign takes the
  // general path of a replace, at every show.
  t.codes.append(codes.data(), codes.size());
  // Mostly none: a glyph shown by its name alone.
  if (!glyph_name.empty()) [[unlikely]]
    text_element_building::set_glyph_name(t, glyph_name);
  if (gs.color_components && gs.tint_table) [[unlikely]]
    text_element_building::capture_spot(ctx, t);
  t.origin = position ? *position : gs.current_point.value_or(std::array<double, 2>{0, 0});
  const Matrix& m = gs.ctm;
  const double s = (font_type == 0 || font_type == 42) ? 1.0 : kCharstringUnitsPerEm;
  t.font_size = text_element_building::ctm_text_scale(m) * fm[0] * s;
  t.ctm = {m.a, m.b, m.c, m.d, m.tx, m.ty};
  for (std::size_t i = 0; i < 6; ++i) t.font_matrix[i] = fm[i] * s;
  const bool stroked = entry ? entry->stroked : uncaptured.stroked;
  if (stroked) [[unlikely]] {
    const double stroke_width = entry ? entry->stroke_width : uncaptured.stroke_width;
    t.stroke_width = std::fabs(round10(stroke_width * fm[0] + 0 * fm[2]) * std::sqrt(m.a * m.a + m.b * m.b));
    t.paint_type = 2;
  }
  t.fill_alpha = paint_ops::fill_alpha(gs);
  t.stroke_alpha = paint_ops::stroke_alpha(gs);
  t.font_type = static_cast<std::uint32_t>(font_type);
  bool drawn_as_text = false;
  if (entry && font_type != 0) [[likely]] {
    t.font_dict = entry->capture->id;
    drawn_as_text = !codes.empty() && entry->drawn_as_text && !pattern_paint;
    // Through the one append the codes take too: a copy of its own at
    // each show is more code in the show's way.
    t.font_name.append(entry->font_name.data(), entry->font_name.size());
  } else {
    t.font_dict = entry ? entry->capture->id : font.raw;
    drawn_as_text = entry && !codes.empty() && entry->drawn_as_text && !pattern_paint;
    text_element_building::set_font_name(ctx, font, font_type, t);
  }
  t.alpha_is_shape = gs.alpha_is_shape;
  t.text_knockout = gs.text_knockout;
  t.rendering_intent = gs.rendering_intent;
  t.overprint = gs.overprint;
  t.blend_mode = gs.blend_mode;
  t.invisible = pattern_paint;
  if (painting == PaintingCheck::KnownKept)
    paint_ops::append_kept(ctx, std::move(text));
  else
    paint_ops::append_kind(ctx, std::move(text));
  return drawn_as_text;
}

void set_text_advances(vorn_graphics::DisplayList& list, std::size_t index,
                       std::vector<std::array<double, 2>> advances) {
  if (index >= list.elements.size()) return;
  if (auto* t = list.elements[index].get_if<DisplayElement::Text>())
    if (t->params->codes.size() == advances.size()) t->params->glyph_parts_to_set().advances = std::move(advances);
}

PsPath ctm_transform_path(std::span<const PathSegment> segments, const Matrix& m) {
  return vorn_geometry::map_path_points(segments, [&m](double x, double y, double& ox, double& oy) {
    ox = round10(m.a * x + m.c * y + m.tx);
    oy = round10(m.b * x + m.d * y + m.ty);
  });
}

PsPath transform_segments(std::span<const PathSegment> segments, const Matrix& m, double px, double py) {
  return vorn_geometry::map_path_points(segments, [&](double x, double y, double& ox, double& oy) {
    ox = round10(m.a * x + m.c * y + m.tx) + px;
    oy = round10(m.b * x + m.d * y + m.ty) + py;
  });
}

PsPath translate_path(std::span<const PathSegment> segments, double dx, double dy) {
  return vorn_geometry::map_path_points(segments, [&](double x, double y, double& ox, double& oy) {
    ox = x + dx;
    oy = y + dy;
  });
}

PsPath glyph_to_device(std::span<const PathSegment> segments, const Matrix& g, double px, double py,
                       const Matrix& ctm) {
  return vorn_geometry::map_path_points(segments, [&](double x, double y, double& ox, double& oy) {
    const double ux = round10(g.a * x + g.c * y + g.tx) + px;
    const double uy = round10(g.b * x + g.d * y + g.ty) + py;
    ox = round10(ctm.a * ux + ctm.c * uy + ctm.tx);
    oy = round10(ctm.b * ux + ctm.d * uy + ctm.ty);
  });
}

// A cached glyph is painted in the colour of the show, and so with its
// opacity, the spot colour it names and, under the show's overprint flag,
// the inks its space puts down: a glyph first drawn in a space that makes
// no marks is seen when shown in another, one drawn in another is not seen
// in such a space, one first drawn in DeviceCMYK puts down the magenta
// alone of a Magenta separation, and one first drawn without overprint is
// overprinted by a show under it.
void recolor_and_translate_element(DisplayElement& element, const Context& ctx, double dx, double dy) {
  const vorn_core::GraphicsState& gs = ctx.gstate;
  if (auto* f = element.get_if<DisplayElement::Fill>()) {
    PsPath& path = vorn_graphics::held_path(*f);
    path = translate_path(path, dx, dy);
    f->params.color = gs.color;
    f->params.alpha = paint_ops::fill_alpha(gs);
    f->params.overprint = gs.overprint;
    f->params.painted_channels = paint_ops::painted_channels(gs);
    f->params.spot = paint_ops::capture_spot_color(ctx);
  } else if (auto* s = element.get_if<DisplayElement::Stroke>()) {
    s->path = translate_path(s->path, dx, dy);
    s->params.color = gs.color;
    s->params.alpha = paint_ops::stroke_alpha(gs);
    s->params.overprint = gs.overprint;
    s->params.painted_channels = paint_ops::painted_channels(gs);
    s->params.spot = paint_ops::capture_spot_color(ctx);
  } else if (auto* t = element.get_if<DisplayElement::Text>()) {
    t->params->origin[0] += dx;
    t->params->origin[1] += dy;
    t->params->color = gs.color;
    t->params->spot = paint_ops::capture_spot_color(ctx);
    t->params->fill_alpha = paint_ops::fill_alpha(gs);
    t->params->stroke_alpha = paint_ops::stroke_alpha(gs);
    t->params->overprint = gs.overprint;
  } else if (auto* im = element.get_if<DisplayElement::Image>()) {
    im->params.ctm[4] += dx;
    im->params.ctm[5] += dy;
    if (auto* mask = std::get_if<vorn_graphics::ImageColorSpace::StencilMask>(&im->params.color_space.v)) {
      mask->color = gs.color;
      im->params.alpha = paint_ops::fill_alpha(gs);
      im->params.overprint = gs.overprint;
      im->params.painted_channels = paint_ops::painted_channels(gs);
    }
  }
}

std::vector<PsPath> painted_outlines(const vorn_graphics::DisplayList& list) {
  std::vector<PsPath> out;
  for (const DisplayElement& e : list.elements) {
    PsPath placed;
    if (const auto* f = e.get_if<DisplayElement::Fill>()) {
      placed = *vorn_graphics::FillPath(*f);
    } else if (const auto* s = e.get_if<DisplayElement::Stroke>()) {
      const auto& p = s->params;
      const strokepath_algorithm::StrokeStyle style{p.line_width, p.line_cap,  p.line_join,
                                                    p.miter_limit, p.dash,     p.dash_phase};
      const Matrix m{p.ctm[0], p.ctm[1], p.ctm[2], p.ctm[3], p.ctm[4], p.ctm[5]};
      placed = strokepath_algorithm::stroke_outline(s->path, m, style).path;
    }
    if (!placed.empty()) out.push_back(std::move(placed));
  }
  return out;
}

void replay_type3_elements(vorn_graphics::DisplayList& list, const std::vector<DisplayElement>& elements,
                           const Context& ctx, double dx, double dy) {
  const std::size_t start = list.size();
  list.push_copies(elements);
  for (std::size_t i = start; i < list.size(); ++i) recolor_and_translate_element(list.elements[i], ctx, dx, dy);
}

}  // namespace vorn_ops::show_ops
