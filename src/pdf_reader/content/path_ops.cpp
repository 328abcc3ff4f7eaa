// Path construction, painting and clipping. Points are taken to device
// space as each segment is added, so painting needs no transformation;
// strokes go back to user space so that the device shapes the pen with the
// CTM.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "common/numeric.h"
#include "graphics/carried_object.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::DisplayElement;
using vorn_graphics::kEvenOdd;
using vorn_graphics::kNonZero;

ContentResult ContentInterpreter::op_re() {
  double v[4];
  if (auto ok = get_numbers(4, v); !ok) return ok;
  const Matrix6& m = gstate.ctm;
  double x0, y0, x1, y1, x2, y2, x3, y3;
  graphics_state::transform_point(m, v[0], v[1], x0, y0);
  graphics_state::transform_point(m, v[0] + v[2], v[1], x1, y1);
  graphics_state::transform_point(m, v[0] + v[2], v[1] + v[3], x2, y2);
  graphics_state::transform_point(m, v[0], v[1] + v[3], x3, y3);
  path.emplace_back(MoveTo{x0, y0});
  path.emplace_back(LineTo{x1, y1});
  path.emplace_back(LineTo{x2, y2});
  path.emplace_back(LineTo{x3, y3});
  path.emplace_back(ClosePath{});
  current_point = subpath_start = std::pair{x0, y0};
  return {};
}

namespace {
namespace path_operators {

// The path in user space for a stroke record that carries the CTM; a
// singular CTM leaves it in device space.
PsPath user_space(const PsPath& device, const Matrix6& ctm) {
  const auto inv = graphics_state::to_matrix(ctm).invert();
  if (!inv) return device;
  return device.transform(*inv);
}

// The box of a path's outline widened by half a pen of `width` on every
// side.
vorn_graphics::Rect4 widened_bbox(const PsPath& device, double width) {
  vorn_graphics::Rect4 b = graphics_state::path_bbox(device);
  const double half = width / 2.0;
  b[0] -= half;
  b[1] -= half;
  b[2] += half;
  b[3] += half;
  return b;
}

// The box a stroke's outline can reach: half the device pen on every side
// times as far as a miter within its limit or a square cap's corner goes,
// and never less than the pixel a hairline's anti-aliasing covers.
vorn_graphics::Rect4 stroke_bbox(const PsPath& device, const PdfGraphicsState& gs) {
  constexpr double kSquareCorner = 1.4142135623730951;
  const double reach = gs.line_join == 0 && gs.miter_limit > kSquareCorner ? gs.miter_limit : kSquareCorner;
  const Matrix6& m = gs.ctm;
  const double scale = std::max(graphics_state::x_scale(m), std::sqrt(m[2] * m[2] + m[3] * m[3]));
  return widened_bbox(device, std::max(gs.line_width * scale * reach, 2.0));
}

// A shading painted through a path (a fill or a stroke with a shading
// pattern): the shading's elements in an isolated group, clipped to the
// path, with the side's alpha and the blend mode in force. For a device
// that writes PDF (`plain_when_opaque`), an opaque shading painted in the
// normal blend mode needs no group of its own: it is the clip and the
// shading.
DisplayElement::Group shading_through(vorn_graphics::ClipParams clip, PsPath path, vorn_graphics::Rect4 bbox,
                                      double alpha, const PdfGraphicsState& gs, const ShadingPatternDL& shading,
                                      bool plain_when_opaque) {
  DisplayElement::Group g;
  g.params.bbox = bbox;
  g.content.push(DisplayElement::Clip{std::move(clip), std::move(path)});
  g.content.push_copies(shading.list.elements);
  g.params.alpha = alpha;
  g.params.blend_mode = gs.blend_mode;
  g.params.isolated = !(plain_when_opaque && alpha == 1.0 && gs.blend_mode == 0);
  return g;
}

// For a device that writes PDF: a stroke painted with a shading that
// crosses as its file holds it, as a Group that carries the shading as a
// pattern stroking the path (`path` in the space of the stroke's matrix).
// None when the shading does not cross.
std::optional<DisplayElement::Group> carried_shading_stroke(const ShadingPatternDL& shading, PsPath path,
                                                            vorn_graphics::StrokeParams stroke,
                                                            vorn_graphics::Rect4 bbox) {
  if (shading.list.empty()) return std::nullopt;
  const auto* shaded = shading.list.elements.back().get_if<DisplayElement::Group>();
  if (!shaded || !shaded->params.carried) return std::nullopt;
  auto paint = std::make_shared<vorn_graphics::CarriedPaint>(*shaded->params.carried);
  paint->stroke = vorn_graphics::CarriedStroke{std::move(path), std::move(stroke)};
  DisplayElement::Group g;
  g.params.bbox = bbox;
  g.params.carried = std::move(paint);
  return g;
}

vorn_graphics::StrokeParams stroke_record(const PdfGraphicsState& gs) {
  vorn_graphics::StrokeParams p = gs.stroke_params_with_ctm();
  p.ctm = gs.ctm;
  return p;
}

}  // namespace path_operators
}  // namespace

namespace graphics_state {

vorn_graphics::PatternFillParams tiling_fill_params(const TilingPattern& tp, const PdfGraphicsState& gs,
                                                 const DeviceColor& color, PsPath path) {
  vorn_graphics::PatternFillParams p;
  if (tp.paint_type == 2) p.color = color;
  p.path = std::move(path);
  p.cell = tp.cell;
  p.matrix = tp.matrix;
  p.bbox = tp.bbox;
  p.x_step = tp.x_step;
  p.y_step = tp.y_step;
  p.paint_type = static_cast<std::uint32_t>(tp.paint_type);
  p.pattern_id = tp.pattern_id;
  p.overprint_mode = gs.fill_overprint ? gs.overprint_mode : 0;
  p.overprint = gs.fill_overprint;
  p.rendering_intent = graphics_state::paint_intent_of(gs.rendering_intent);
  return p;
}

}  // namespace graphics_state

void ContentInterpreter::emit_fill(PsPath device, FillRule rule) {
  if (gstate.fill_shading) {
    vorn_graphics::ClipParams cp;
    cp.fill_rule = rule;
    const auto bbox = graphics_state::path_bbox(device);
    push_kind(path_operators::shading_through(std::move(cp), std::move(device), bbox, gstate.fill_alpha, gstate,
                                              *gstate.fill_shading, carry != nullptr));
    return;
  }
  if (gstate.fill_pattern) {
    auto p = graphics_state::tiling_fill_params(*gstate.fill_pattern, gstate, gstate.fill_color, std::move(device));
    p.fill_rule = rule;
    push_kind(DisplayElement::PatternFill{std::move(p)});
    return;
  }
  push_kind(DisplayElement::Fill{gstate.fill_params(rule), std::move(device)});
}

void ContentInterpreter::emit_stroke(PsPath device) {
  PsPath user = path_operators::user_space(device, gstate.ctm);
  if (gstate.stroke_pattern) {
    auto p = graphics_state::tiling_fill_params(*gstate.stroke_pattern, gstate, gstate.stroke_color, std::move(user));
    p.stroke = path_operators::stroke_record(gstate);
    p.overprint = gstate.stroke_overprint;
    p.fill_rule = kNonZero;
    push_kind(DisplayElement::PatternFill{std::move(p)});
    return;
  }
  if (gstate.stroke_shading) {
    vorn_graphics::ClipParams cp;
    cp.stroke = path_operators::stroke_record(gstate);
    const auto bbox = path_operators::stroke_bbox(device, gstate);
    if (carry)
      if (auto g = path_operators::carried_shading_stroke(*gstate.stroke_shading, user, *cp.stroke, bbox)) {
        push_kind(std::move(*g));
        return;
      }
    push_kind(path_operators::shading_through(std::move(cp), std::move(user), bbox, gstate.stroke_alpha, gstate,
                                              *gstate.stroke_shading, carry != nullptr));
    return;
  }
  push_kind(DisplayElement::Stroke{path_operators::stroke_record(gstate), std::move(user)});
}

void ContentInterpreter::emit_fill_stroke(PsPath device, FillRule rule) {
  const PdfGraphicsState& gs = gstate;
  auto zero_cmyk = [](const DeviceColor& c) {
    return c.cmyk && (*c.cmyk)[0] == 0 && (*c.cmyk)[1] == 0 && (*c.cmyk)[2] == 0 && (*c.cmyk)[3] == 0;
  };
  const bool m_holds = gs.overprint_mode != 1 || !gs.overprint_explicit;
  const bool both_cmyk = gs.fill_cmyk && gs.stroke_cmyk;
  auto side_ok = [&](bool overprint, const DeviceColor& c) {
    return !overprint || (both_cmyk && zero_cmyk(c) && m_holds);
  };
  const bool grouped = !gs.fill_pattern && !gs.fill_shading && !gs.stroke_pattern && !gs.stroke_shading &&
                       gs.blend_mode == 0 && side_ok(gs.fill_overprint, gs.fill_color) &&
                       side_ok(gs.stroke_overprint, gs.stroke_color) &&
                       (!(gs.fill_overprint || gs.stroke_overprint) || both_cmyk);
  // A device that writes PDF paints an opaque fill and stroke one after
  // the other, as the file does; only translucent ones, or ones under a
  // soft mask, need the group.
  const bool opaque = carry && gs.fill_alpha == 1.0 && gs.stroke_alpha == 1.0 && !gs.soft_mask;
  if (!grouped || opaque) {
    emit_fill(device, rule);
    emit_stroke(std::move(device));
    return;
  }
  // One isolated group, so that a translucent stroke does not show the
  // fill through itself twice.
  DisplayElement::Group g;
  g.params.bbox = path_operators::stroke_bbox(device, gs);
  g.params.isolated = true;
  PsPath user = path_operators::user_space(device, gs.ctm);
  g.content.push(DisplayElement::Fill{gs.fill_params(rule), std::move(device)});
  g.content.push(DisplayElement::Stroke{path_operators::stroke_record(gs), std::move(user)});
  push_kind(std::move(g));
}

// ---- glyph outlines ----

void ContentInterpreter::emit_text_fill(PsPath outline, const std::shared_ptr<const PsPath>& glyph, const Matrix6& g,
                                        double units_per_em) {
  if (gstate.fill_shading || gstate.fill_pattern) {
    emit_fill(std::move(outline), vorn_graphics::kNonZero);
    return;
  }
  auto p = gstate.fill_params(vorn_graphics::kNonZero);
  p.glyph_outline = !text_fonts || glyph_text_written;
  push_kind(DisplayElement::Fill{std::move(p), std::move(outline),
                                 vorn_graphics::GlyphPlacement::of(glyph, {g[0], g[1], g[2], g[3]}, units_per_em)});
}

// Glyph strokes stay in device space: the stroke record carries the
// device-space width and dashes and the identity as its CTM.
void ContentInterpreter::emit_text_stroke(PsPath outline) {
  auto p = gstate.stroke_params();
  p.ctm = kIdentityMatrix;
  p.glyph_outline = !text_fonts || glyph_text_written;
  if (gstate.stroke_shading) {
    const auto bbox = path_operators::widened_bbox(outline, p.line_width);
    if (carry)
      if (auto g = path_operators::carried_shading_stroke(*gstate.stroke_shading, outline, p, bbox)) {
        push_kind(std::move(*g));
        return;
      }
    vorn_graphics::ClipParams cp;
    cp.stroke = std::move(p);
    push_kind(path_operators::shading_through(std::move(cp), std::move(outline), bbox, gstate.stroke_alpha, gstate,
                                              *gstate.stroke_shading, carry != nullptr));
    return;
  }
  if (gstate.stroke_pattern) {
    auto pf = graphics_state::tiling_fill_params(*gstate.stroke_pattern, gstate, gstate.stroke_color, std::move(outline));
    pf.stroke = std::move(p);
    pf.overprint = gstate.stroke_overprint;
    pf.fill_rule = vorn_graphics::kNonZero;
    push_kind(DisplayElement::PatternFill{std::move(pf)});
    return;
  }
  push_kind(DisplayElement::Stroke{std::move(p), std::move(outline)});
}

namespace {
namespace path_operators {

ContentResult op_m(ContentInterpreter& in, Lexer&) {
  double v[2];
  if (auto ok = in.get_numbers(2, v); !ok) return ok;
  double x, y;
  graphics_state::transform_point(in.gstate.ctm, v[0], v[1], x, y);
  in.path.emplace_back(MoveTo{x, y});
  in.current_point = in.subpath_start = std::pair{x, y};
  return {};
}

ContentResult op_l(ContentInterpreter& in, Lexer&) {
  double v[2];
  if (auto ok = in.get_numbers(2, v); !ok) return ok;
  double x, y;
  graphics_state::transform_point(in.gstate.ctm, v[0], v[1], x, y);
  in.path.emplace_back(LineTo{x, y});
  in.current_point = std::pair{x, y};
  return {};
}

ContentResult op_c(ContentInterpreter& in, Lexer&) {
  double v[6];
  if (auto ok = in.get_numbers(6, v); !ok) return ok;
  CurveTo c;
  const Matrix6& m = in.gstate.ctm;
  graphics_state::transform_point(m, v[0], v[1], c.x1, c.y1);
  graphics_state::transform_point(m, v[2], v[3], c.x2, c.y2);
  graphics_state::transform_point(m, v[4], v[5], c.x3, c.y3);
  in.path.emplace_back(c);
  in.current_point = std::pair{c.x3, c.y3};
  return {};
}

ContentResult op_v(ContentInterpreter& in, Lexer&) {
  double v[4];
  if (auto ok = in.get_numbers(4, v); !ok) return ok;
  CurveTo c;
  const auto start = in.current_point.value_or(std::pair{0.0, 0.0});
  c.x1 = start.first;
  c.y1 = start.second;
  const Matrix6& m = in.gstate.ctm;
  graphics_state::transform_point(m, v[0], v[1], c.x2, c.y2);
  graphics_state::transform_point(m, v[2], v[3], c.x3, c.y3);
  in.path.emplace_back(c);
  in.current_point = std::pair{c.x3, c.y3};
  return {};
}

ContentResult op_y(ContentInterpreter& in, Lexer&) {
  double v[4];
  if (auto ok = in.get_numbers(4, v); !ok) return ok;
  CurveTo c;
  const Matrix6& m = in.gstate.ctm;
  graphics_state::transform_point(m, v[0], v[1], c.x1, c.y1);
  graphics_state::transform_point(m, v[2], v[3], c.x3, c.y3);
  c.x2 = c.x3;
  c.y2 = c.y3;
  in.path.emplace_back(c);
  in.current_point = std::pair{c.x3, c.y3};
  return {};
}

void close_subpath(ContentInterpreter& in) {
  in.path.emplace_back(ClosePath{});
  if (in.subpath_start) in.current_point = in.subpath_start;
}

ContentResult op_h(ContentInterpreter& in, Lexer&) {
  close_subpath(in);
  return {};
}

ContentResult op_re(ContentInterpreter& in, Lexer&) { return in.op_re(); }

enum class Paint : std::uint8_t { None, Fill, Stroke, FillStroke };

constexpr std::size_t kKeptPathCapacity = 4096;

template <Paint kind, FillRule rule, bool close>
ContentResult op_paint(ContentInterpreter& in, Lexer&) {
  if constexpr (close) close_subpath(in);
  // The element gets a path of its own length (a page holds many, and
  // capacity beyond it would be a third of their memory); the buffer is
  // kept for the next path unless it grew large.
  PsPath taken(in.path.begin(), in.path.end());
  in.path.clear();
  if (auto& pending = in.gstate.pending_clip; pending && pending->takes_painted_path) pending->path = taken;
  if (in.path.capacity() > kKeptPathCapacity) PsPath().swap(in.path);
  in.current_point.reset();
  in.subpath_start.reset();
  if (!taken.empty()) {
    if constexpr (kind == Paint::Fill) in.emit_fill(std::move(taken), rule);
    else if constexpr (kind == Paint::Stroke) in.emit_stroke(std::move(taken));
    else if constexpr (kind == Paint::FillStroke) in.emit_fill_stroke(std::move(taken), rule);
  }
  in.apply_pending_clip();
  return {};
}

template <FillRule rule>
ContentResult op_clip(ContentInterpreter& in, Lexer&) {
  (void)in.count_work(in.path.size());
  in.gstate.pending_clip = PendingClip{in.path, rule, in.path.empty()};
  return {};
}

}  // namespace path_operators
}  // namespace

namespace content_ops {

void register_path_operators(ContentOperatorTable& t) {
  using namespace path_operators;
  t.set(ContentOp::m, op_m);
  t.set(ContentOp::l, op_l);
  t.set(ContentOp::c, op_c);
  t.set(ContentOp::v, op_v);
  t.set(ContentOp::y, op_y);
  t.set(ContentOp::h, op_h);
  t.set(ContentOp::re, op_re);
  t.set(ContentOp::S, op_paint<Paint::Stroke, kNonZero, false>);
  t.set(ContentOp::s, op_paint<Paint::Stroke, kNonZero, true>);
  t.set(ContentOp::f, op_paint<Paint::Fill, kNonZero, false>);
  t.set(ContentOp::F, op_paint<Paint::Fill, kNonZero, false>);
  t.set(ContentOp::f_star, op_paint<Paint::Fill, kEvenOdd, false>);
  t.set(ContentOp::B, op_paint<Paint::FillStroke, kNonZero, false>);
  t.set(ContentOp::B_star, op_paint<Paint::FillStroke, kEvenOdd, false>);
  t.set(ContentOp::b, op_paint<Paint::FillStroke, kNonZero, true>);
  t.set(ContentOp::b_star, op_paint<Paint::FillStroke, kEvenOdd, true>);
  t.set(ContentOp::n, op_paint<Paint::None, kNonZero, false>);
  t.set(ContentOp::W, op_clip<kNonZero>);
  t.set(ContentOp::W_star, op_clip<kEvenOdd>);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
