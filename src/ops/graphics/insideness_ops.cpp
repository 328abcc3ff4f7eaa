/*
 * Answers infill, ineofill and instroke by testing one device-space point against the current
 * path. Each operator pops x and y, maps them through the CTM and pushes a Boolean; an empty path
 * gives false. The path is first flattened into straight segments grouped by subpath. The fill
 * tests then count how those segments cross a ray running right from the point, while the stroke
 * test measures the point's distance to each segment.
 */
#include "ops/graphics/insideness_ops.h"

#include <cmath>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "ops/op_helpers.h"
#include "ops/stroke/strokepath_math.h"

namespace vorn_ops::insideness_ops {

using namespace stroke_math;
using vorn_geometry::PathSegment;

namespace {
namespace insideness_tests {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Measures how far the curve's midpoint lies from the chord's midpoint and halves the curve while
// that exceeds flatness. For 0 0, 0 4, 8 4, 8 0 the curve's midpoint is 4 3 and the chord's is 4
// 0, a distance of 3, so a flatness of 1 splits it. The depth limit bounds the recursion whatever
// the flatness is.
void flatten(std::vector<FlatSegment>& out, const Cubic& c, double flatness, int depth) {
  const double ex = (c.p0.x + 3.0 * c.c1.x + 3.0 * c.c2.x + c.p3.x) / 8.0 - (c.p0.x + c.p3.x) / 2.0;
  const double ey = (c.p0.y + 3.0 * c.c1.y + 3.0 * c.c2.y + c.p3.y) / 8.0 - (c.p0.y + c.p3.y) / 2.0;
  if (flatness * flatness >= ex * ex + ey * ey || depth >= kMaxFlattenDepth) {
    out.push_back({c.p0.x, c.p0.y, c.p3.x, c.p3.y});
    return;
  }
  Cubic first, second;
  split_half(c, first, second);
  // The first half must be emitted first: segments stay in path order, and closing_segment relies
  // on the last one ending where the subpath ends.
  flatten(out, first, flatness, depth + 1);
  flatten(out, second, flatness, depth + 1);
}

// The segment that closes a subpath whose lines end away from its start.
std::optional<FlatSegment> closing_segment(const FlatSubpath& sp) {
  if (sp.segments.empty()) return std::nullopt;
  const FlatSegment& last = sp.segments.back();
  // The comparison is exact, so even a tiny gap gets a segment and the outline the ray is tested
  // against is fully closed.
  if (last.x1 == sp.start.x && last.y1 == sp.start.y) return std::nullopt;
  return FlatSegment{last.x1, last.y1, sp.start.x, sp.start.y};
}

// hw2 is the square of half the line width, so no square root is needed. For the segment 0 0 to 10
// 0 and the point 5 2, t is 0.5 and the squared distance 4, which a width of 4 just reaches: the
// boundary counts as a hit.
bool segment_hit(const FlatSegment& s, double px, double py, double hw2) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double dd = dx * dx + dy * dy;
  // A segment of almost no length is treated as a dot, which also keeps dd from being a zero
  // divisor below.
  if (dd < 1e-20) {
    const double ex = px - s.x0, ey = py - s.y0;
    return hw2 >= ex * ex + ey * ey;
  }
  double t = ((px - s.x0) * dx + (py - s.y0) * dy) / dd;
  // Past either end the distance is taken to the end point itself: for the point 12 0 and that
  // same segment, t drops from 1.2 to 1.
  t = std::clamp(t, 0.0, 1.0);
  const double ex = px - (s.x0 + t * dx), ey = py - (s.y0 + t * dy);
  return hw2 >= ex * ex + ey * ey;
}

// Checks x y, pops them, and answers the device point; false when the
// operands are wrong (status in `st`).
bool take_point(Context& ctx, Status& st, double& dx, double& dy) {
  Stack& s = ctx.op_stack;
  if (s.size() < 2) {
    st = kStackUnderflow;
    return false;
  }
  const PsObject y = s.peek(0), x = s.peek(1);
  if (!y.is_number() || !x.is_number()) {
    st = kTypeCheck;
    return false;
  }
  // Popped only once both operands have passed, so an error leaves them in place.
  s.pop_n(2);
  const vorn_geometry::Matrix& m = ctx.gstate.ctm;
  // The current path is held in device space, so the point has to be brought there before any
  // test.
  dx = vorn_common::round10(m.a * x.number() + m.c * y.number() + m.tx);
  dy = vorn_common::round10(m.b * x.number() + m.d * y.number() + m.ty);
  return true;
}

Status fill_op(Context& ctx, bool nonzero) {
  Status st = kStatusOk;
  double x = 0, y = 0;
  if (!take_point(ctx, st, x, y)) return st;
  const vorn_core::GraphicsState& gs = ctx.gstate;
  // The push that follows cannot overflow, since take_point has just freed two places.
  const bool hit = !gs.path.empty() && point_in_path(gs.path.get(), nonzero, x, y, gs.flatness);
  (void)ctx.op_stack.push(PsObject::boolean(hit));
  return kStatusOk;
}

}  // namespace insideness_tests
}  // namespace

void flatten_cubic(std::vector<FlatSegment>& out, Point p0, Point c1, Point c2, Point p3, double flatness) {
  // With a NaN or infinite coordinate the flatness test might never succeed, and the curve would
  // be split down to the depth limit on every branch. One straight segment stands in for it.
  if (!(insideness_tests::finite(p0) && insideness_tests::finite(c1) && insideness_tests::finite(c2) &&
        insideness_tests::finite(p3))) {
    out.push_back({p0.x, p0.y, p3.x, p3.y});
    return;
  }
  insideness_tests::flatten(out, {p0, c1, c2, p3}, flatness, 0);
}

// A subpath is collected in open and handed over when the next MoveTo arrives, or after the loop
// for the last one. Lines and curves before the first MoveTo give no segments, and a lone MoveTo
// gives a subpath with none.
std::vector<FlatSubpath> flatten_to_segments(const vorn_geometry::PsPath& path, double flatness) {
  std::vector<FlatSubpath> out;
  std::optional<FlatSubpath> open;
  Point cur{0.0, 0.0};
  for (const PathSegment& s : path) {
    switch (s.index()) {
      case 0: {
        const auto& m = std::get<vorn_geometry::MoveTo>(s);
        if (open) out.push_back(std::move(*open));
        open = FlatSubpath{{}, {m.x, m.y}, false};
        cur = {m.x, m.y};
        break;
      }
      case 1: {
        const auto& l = std::get<vorn_geometry::LineTo>(s);
        if (open) open->segments.push_back({cur.x, cur.y, l.x, l.y});
        cur = {l.x, l.y};
        break;
      }
      case 2: {
        const auto& c = std::get<vorn_geometry::CurveTo>(s);
        if (open) flatten_cubic(open->segments, cur, {c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}, flatness);
        cur = {c.x3, c.y3};
        break;
      }
      default:
        // Only the flag is set. The closing line is not among the segments; callers get it from
        // closing_segment.
        if (open) open->closed = true;
        break;
    }
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

bool point_in_path(const vorn_geometry::PsPath& path, bool nonzero, double x, double y, double flatness) {
  long winding = 0;
  unsigned long crossings = 0;
  auto count = [&](const FlatSegment& s) {
    // An end exactly at y counts as above the ray, so a vertex where the outline passes through
    // the ray is counted once, not twice. Horizontal segments drop out here too, which keeps the
    // division below from dividing by zero.
    if ((s.y0 < y) == (s.y1 < y)) return;
    const double xi = s.x0 + (s.x1 - s.x0) * ((y - s.y0) / (s.y1 - s.y0));
    // Only crossings to the right of the point count. For 5 5 in a square from 0 0 to 10 10, the
    // left edge crosses at 0 and is passed over, the right edge at 10 is counted.
    if (!(x < xi)) return;
    winding += s.y0 < s.y1 ? 1 : -1;
    ++crossings;
  };
  for (const FlatSubpath& sp : flatten_to_segments(path, flatness)) {
    if (sp.segments.empty()) continue;
    for (const FlatSegment& s : sp.segments) count(s);
    // Filling treats an open subpath as closed, so the missing side is counted whether or not the
    // path had a ClosePath.
    if (const auto c = insideness_tests::closing_segment(sp)) count(*c);
  }
  // Inside two nested squares drawn in the same direction, winding is 2 or -2 and crossings is 2:
  // inside by the nonzero rule, outside by even-odd.
  return nonzero ? winding != 0 : (crossings & 1u) != 0;
}

bool point_in_stroke(const vorn_geometry::PsPath& path, double x, double y, double width, double flatness) {
  const double hw = width / 2.0;
  const double hw2 = hw * hw;
  for (const FlatSubpath& sp : flatten_to_segments(path, flatness)) {
    for (const FlatSegment& s : sp.segments)
      if (insideness_tests::segment_hit(s, x, y, hw2)) return true;
    // Unlike the fill test, an open subpath has no closing line here, as none would be stroked.
    if (sp.closed) {
      if (const auto c = insideness_tests::closing_segment(sp); c && insideness_tests::segment_hit(*c, x, y, hw2))
        return true;
    }
  }
  return false;
}

Status op_infill(Context& ctx) { return insideness_tests::fill_op(ctx, true); }
Status op_ineofill(Context& ctx) { return insideness_tests::fill_op(ctx, false); }

Status op_instroke(Context& ctx) {
  Status st = kStatusOk;
  double x = 0, y = 0;
  if (!insideness_tests::take_point(ctx, st, x, y)) return st;
  const vorn_core::GraphicsState& gs = ctx.gstate;
  // Scales the line width by the device length of the user-space x unit vector: with a CTM that
  // doubles sizes, a line width of 3 becomes 6, and points up to 3 device units from the path are
  // hits.
  const double w = gs.line_width * std::sqrt(gs.ctm.a * gs.ctm.a + gs.ctm.b * gs.ctm.b);
  const bool hit = !gs.path.empty() && point_in_stroke(gs.path.get(), x, y, w, gs.flatness);
  (void)ctx.op_stack.push(PsObject::boolean(hit));
  return kStatusOk;
}

namespace {
constexpr OpDef kInsidenessDefs[] = {
    {"infill", op_infill},
    {"ineofill", op_ineofill},
    {"instroke", op_instroke},
};
}  // namespace

std::span<const OpDef> definitions() { return kInsidenessDefs; }

}  // namespace vorn_ops::insideness_ops
