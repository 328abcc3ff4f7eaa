/*
 * Measures, walks, flattens, reverses and outlines the current path of the graphics state. The
 * helpers work on plain segment lists in device space; the operators check the state or operands,
 * call a helper, and then push user-space numbers or install a new path. Segments are told apart
 * by their variant index: 0 MoveTo, 1 LineTo, 2 CurveTo, 3 ClosePath. pathforall runs no procedure
 * itself: it leaves a loop entry on the execution stack, holding its own copy of the path and the
 * inverse matrix.
 */
#include "ops/graphics/path_query_ops.h"

#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "core/loop_state.h"
#include "ops/graphics/path_ops.h"
#include "ops/op_helpers.h"
#include "ops/stroke/strokepath_math.h"

namespace vorn_ops::path_query_ops {

using namespace stroke_math;
using vorn_core::LoopKind;
using vorn_core::LoopState;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;

namespace {
namespace path_queries {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Measures how far the curve's point at t = 1/2 lies from the middle of the chord. For (0,0) (0,4)
// (8,4) (8,0) the offset is (0, 3): flatness 2 gives 4 < 9, so the curve is halved. Each half is
// then off by 0.75 in x and y, 1.125 squared, which passes, and the result is two lines, to (4,3)
// and (8,0).
void subdivide(PsPath& out, const Cubic& c, double flatness, int depth) {
  const double ex = (c.p0.x + 3.0 * c.c1.x + 3.0 * c.c2.x + c.p3.x) / 8.0 - (c.p0.x + c.p3.x) / 2.0;
  const double ey = (c.p0.y + 3.0 * c.c1.y + 3.0 * c.c2.y + c.p3.y) / 8.0 - (c.p0.y + c.p3.y) / 2.0;
  // Squares are compared, which spares a square root. Only the end point is written, because the
  // start is already the end of the segment before.
  if (flatness * flatness >= ex * ex + ey * ey || depth >= kMaxSubdivideDepth) {
    out.emplace_back(vorn_geometry::LineTo{c.p3.x, c.p3.y});
    return;
  }
  Cubic first, second;
  split_half(c, first, second);
  // The first half must go out before the second, since the lines are appended in the order of
  // travel.
  subdivide(out, first, flatness, depth + 1);
  subdivide(out, second, flatness, depth + 1);
}

// The four tests are independent, with no else between them: the box starts inverted at plus and
// minus infinity, so the first point has to set both the lower and the upper bounds.
void bbox_add(std::array<double, 4>& b, double x, double y) {
  // Comparisons with NaN are false, which passes NaN coordinates over.
  if (x < b[0]) b[0] = x;
  if (y < b[1]) b[1] = y;
  if (x > b[2]) b[2] = x;
  if (y > b[3]) b[3] = y;
}

// The point a segment leaves as the current point; none for ClosePath.
std::optional<Point> query_end_point(const PathSegment& s) {
  switch (s.index()) {
    case 0: return Point{std::get<vorn_geometry::MoveTo>(s).x, std::get<vorn_geometry::MoveTo>(s).y};
    case 1: return Point{std::get<vorn_geometry::LineTo>(s).x, std::get<vorn_geometry::LineTo>(s).y};
    case 2: return Point{std::get<vorn_geometry::CurveTo>(s).x3, std::get<vorn_geometry::CurveTo>(s).y3};
    default: return std::nullopt;
  }
}

// Appends one reversed subpath: `seg` holds its segments, the first a MoveTo.
void reverse_one(PsPath& out, std::span<const PathSegment> seg) {
  // points holds one entry more than drawing: points[i] is where drawing[i] starts and points[i +
  // 1] where it ends. The pointers refer into seg, so out must not be the path that seg views.
  std::vector<Point> points;
  std::vector<const PathSegment*> drawing;
  points.reserve(seg.size());
  drawing.reserve(seg.size());
  const auto& mv = std::get<vorn_geometry::MoveTo>(seg.front());
  points.push_back({mv.x, mv.y});
  for (const PathSegment& s : seg.subspan(1)) {
    if (s.index() == 1 || s.index() == 2) {
      drawing.push_back(&s);
      points.push_back(*query_end_point(s));
    }
  }
  const bool closed = seg.back().index() == 3;
  // The old last point becomes the new start. MoveTo A, LineTo B, LineTo C, ClosePath turns into
  // MoveTo C, LineTo B, LineTo A, ClosePath.
  out.emplace_back(vorn_geometry::MoveTo{points.back().x, points.back().y});
  for (std::size_t i = drawing.size(); i-- > 0;) {
    const Point before = points[i];
    // A curve run backwards swaps its two control points and ends where it used to begin.
    if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(drawing[i])) {
      out.emplace_back(vorn_geometry::CurveTo{cv->x2, cv->y2, cv->x1, cv->y1, before.x, before.y});
    } else {
      out.emplace_back(vorn_geometry::LineTo{before.x, before.y});
    }
  }
  if (closed) out.emplace_back(vorn_geometry::ClosePath{});
}

}  // namespace path_queries
}  // namespace

void subdivide_cubic(PsPath& out, Point p0, Point c1, Point c2, Point p3, double flatness) {
  // Without this test a NaN would fail every flatness comparison, and the curve would be cut to
  // full depth, 4096 lines.
  if (!(path_queries::finite(p0) && path_queries::finite(c1) && path_queries::finite(c2) && path_queries::finite(p3))) {
    out.emplace_back(vorn_geometry::LineTo{p3.x, p3.y});
    return;
  }
  path_queries::subdivide(out, {p0, c1, c2, p3}, flatness, 0);
}

std::optional<std::array<double, 4>> path_device_bbox(const PsPath& path) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::array<double, 4> b{kInf, kInf, -kInf, -kInf};
  bool any = false;
  for (const PathSegment& s : path) {
    switch (s.index()) {
      case 0:
        path_queries::bbox_add(b, std::get<vorn_geometry::MoveTo>(s).x, std::get<vorn_geometry::MoveTo>(s).y);
        any = true;
        break;
      case 1:
        path_queries::bbox_add(b, std::get<vorn_geometry::LineTo>(s).x, std::get<vorn_geometry::LineTo>(s).y);
        any = true;
        break;
      case 2: {
        const auto& c = std::get<vorn_geometry::CurveTo>(s);
        // A cubic lies within the hull of its four points, so including the control points gives a
        // box that is never too small, though it may be larger than the curve itself.
        path_queries::bbox_add(b, c.x1, c.y1);
        path_queries::bbox_add(b, c.x2, c.y2);
        path_queries::bbox_add(b, c.x3, c.y3);
        any = true;
        break;
      }
      default:
        break;
    }
  }
  if (!any) return std::nullopt;
  return b;
}

// The result may be an unfinished path: once it exceeds the budget the walk stops and returns what
// it has. The size is the only sign of this, so a caller has to test it before using the path.
PsPath flatten_path(const PsPath& path, double flatness) {
  PsPath out;
  out.reserve(path.size());
  Point cur{0.0, 0.0};
  for (const PathSegment& s : path) {
    if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) {
      subdivide_cubic(out, cur, {cv->x1, cv->y1}, {cv->x2, cv->y2}, {cv->x3, cv->y3}, flatness);
      cur = {cv->x3, cv->y3};
      // One curve adds a bounded number of lines: past the budget the
      // rest is not worth making.
      if (out.size() > path_ops::kMaxPathSegments) return out;
      continue;
    }
    if (const auto p = path_queries::query_end_point(s)) cur = *p;
    out.push_back(s);
  }
  return out;
}

ReversedPath reverse_path(const PsPath& path) {
  ReversedPath r;
  r.path.reserve(path.size());
  std::optional<Point> last_move;
  std::size_t start = 0;
  const std::span<const PathSegment> all(path);
  // Runs one step past the end so that the last subpath is handed over too; the size test comes
  // first and keeps path[i] in range. For M L L M L the cuts fall at 3 and 5. The i > start
  // condition keeps a subpath's own MoveTo from ending it.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const bool boundary = i == path.size() || (path[i].index() == 0 && i > start);
    if (!boundary) continue;
    const std::span<const PathSegment> sub = all.subspan(start, i - start);
    if (!sub.empty() && sub.front().index() == 0) path_queries::reverse_one(r.path, sub);
    start = i;
  }
  for (const PathSegment& s : r.path) {
    if (s.index() == 0) last_move = path_queries::query_end_point(s);
  }
  if (!r.path.empty()) {
    const auto p = path_queries::query_end_point(r.path.back());
    // After a closing ClosePath the current point is the start of the last subpath, so the last
    // MoveTo stands in. Reversing A B C gives A when open but C when closed.
    const std::optional<Point> cp = p ? p : last_move;
    if (cp) r.current_point = std::array<double, 2>{cp->x, cp->y};
  }
  return r;
}

Status op_pathbbox(Context& ctx) {
  const vorn_core::GraphicsState& gs = ctx.gstate;
  if (gs.path.empty()) return fail(PsError::NoCurrentPoint);
  if (!ctx.op_stack.has_room(4)) return kStackOverflow;
  // A stored box takes precedence and is pushed as it stands, so this branch needs no invertible
  // matrix.
  if (gs.bbox) {
    for (double v : *gs.bbox) (void)ctx.op_stack.push(PsObject::real(v));
    return kStatusOk;
  }
  const std::optional<std::array<double, 4>> b = path_device_bbox(gs.path.get());
  if (!b) return fail(PsError::NoCurrentPoint);
  const std::optional<vorn_geometry::Matrix> inv = gs.ctm.invert();
  if (!inv) return fail(PsError::UndefinedResult);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double llx = kInf, lly = kInf, urx = -kInf, ury = -kInf;
  // All four corners are mapped, since two opposite ones do not bound a rotated box. If the
  // inverse sends (x, y) to (x - y, x + y), the box 0 0 10 10 becomes -10 0 10 20, while its lower
  // left and upper right corners alone would give 0 0 0 20.
  const double corners[4][2] = {{(*b)[0], (*b)[1]}, {(*b)[2], (*b)[1]}, {(*b)[0], (*b)[3]}, {(*b)[2], (*b)[3]}};
  for (const auto& c : corners) {
    double ux = 0, uy = 0;
    inv->apply(c[0], c[1], ux, uy);
    ux = vorn_common::round10(ux);
    uy = vorn_common::round10(uy);
    llx = std::min(llx, ux);
    lly = std::min(lly, uy);
    urx = std::max(urx, ux);
    ury = std::max(ury, uy);
  }
  for (double v : {llx, lly, urx, ury}) (void)ctx.op_stack.push(PsObject::real(v));
  return kStatusOk;
}

Status op_pathforall(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 4) return kStackUnderflow;
  std::array<PsObject, 4> procs;
  for (std::size_t i = 0; i < 4; ++i) {
    // The deepest operand comes first, so the procedures stand in the order move, line, curve,
    // close, matching the segment indices.
    procs[i] = st.peek(3 - i);
    if (!(procs[i].is_array_like() && procs[i].executable())) return kTypeCheck;
  }
  st.pop_n(4);
  // The loop step runs only arrays: a packed procedure runs through an
  // array view of the same elements.
  for (PsObject& p : procs) {
    if (p.is(ObjType::PackedArray)) {
      // The new array object is built from the entity and view alone, so the attributes,
      // executability among them, have to be carried over by hand.
      const std::uint8_t attrs = p.attrs();
      p = PsObject::array(p.entity(), p.view_offset(), p.view_length());
      p.set_attrs(attrs);
    }
  }
  const std::optional<vorn_geometry::Matrix> inv = ctx.gstate.ctm.invert();
  if (!inv) return fail(PsError::UndefinedResult);
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  LoopState ls;
  ls.kind = LoopKind::PathForall;
  // The loop walks its own copy, so procedures that change the current path do not disturb the
  // iteration.
  ls.path = std::vector<PathSegment>(ctx.gstate.path->begin(), ctx.gstate.path->end());
  ls.path_procs = procs;
  ls.path_matrix = inv;
  ls.count = 0;
  PsObject entry = PsObject::loop(ctx.alloc_loop(std::move(ls)));
  entry.set_attrs(vorn_core::attr::kExecutable | vorn_core::attr::kUnlimited);
  (void)ctx.exec_stack.push(entry);
  return kStatusOk;
}

Status op_flattenpath(Context& ctx) {
  vorn_core::GraphicsState& gs = ctx.gstate;
  bool has_curve = false;
  for (const PathSegment& s : gs.path.get()) has_curve = has_curve || s.index() == 2;
  // A path without curves is left untouched, which avoids building a new one.
  if (!has_curve) return kStatusOk;
  PsPath flat = flatten_path(gs.path.get(), gs.flatness);
  // Tested before the assignment, so a limitcheck leaves the curved path in place.
  if (flat.size() > path_ops::kMaxPathSegments) return fail(PsError::LimitCheck);
  gs.path = vorn_core::CowPath(std::move(flat));
  return kStatusOk;
}

Status op_reversepath(Context& ctx) {
  vorn_core::GraphicsState& gs = ctx.gstate;
  if (gs.path.empty()) return kStatusOk;
  ReversedPath r = reverse_path(gs.path.get());
  gs.path = vorn_core::CowPath(std::move(r.path));
  // Path and current point are replaced together. If every subpath was dropped, both end up empty.
  gs.current_point = r.current_point;
  return kStatusOk;
}

Status op_strokepath(Context& ctx) {
  if (!strokepath_algorithm::strokepath_in_place(ctx.gstate)) return fail(PsError::LimitCheck);
  return kStatusOk;
}

namespace {
constexpr OpDef kPathQueryDefs[] = {
    {"pathbbox", op_pathbbox},     {"flattenpath", op_flattenpath}, {"reversepath", op_reversepath},
    {"pathforall", op_pathforall}, {"strokepath", op_strokepath},
};
}  // namespace

std::span<const OpDef> definitions() { return kPathQueryDefs; }

}  // namespace vorn_ops::path_query_ops
