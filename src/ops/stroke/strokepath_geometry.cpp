// Plane geometry of the operator-side stroker: arcs as cubics, tangents,
// offsets of lines and cubics, joins, caps, the inner join point and the
// intersection of a circle with a line.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "ops/stroke/strokepath_algorithm.h"
#include "ops/stroke/strokepath_math.h"

namespace vorn_ops {

// Relies on the alternatives of Variant standing in the same order as Kind, since the index is
// matched against the enum directly. A ClosePath ends where its subpath began, which the element
// itself does not know, so it gives none.
std::optional<Point> PathElement::end_point() const noexcept {
  switch (v.index()) {
    case kMoveTo: return std::get<MoveTo>(v).p;
    case kLineTo: return std::get<LineTo>(v).p;
    case kCurveTo: return std::get<CurveTo>(v).p;
    default: return std::nullopt;
  }
}

namespace strokepath_algorithm {

using namespace stroke_math;

namespace {
namespace arc_sweeps {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kHalfPi = kPi / 2.0;
// A half turn plus 1e-10: an arc of exactly half a turn keeps its direction.
constexpr double kSweepLimit = 3.141592653689793;

// Brings a sweep within ±kSweepLimit by whole turns. Sweeps come from
// differences of atan2 angles and need a turn or two at most; anything far
// larger is first reduced in one step so that no loop can run for ever
// (a turn subtracted from a huge value changes nothing). A sweep that is
// not finite stays NaN.
double wrap_sweep(double sweep) noexcept {
  // Without this an infinite sweep would never leave the loops below, as taking a turn from
  // infinity changes nothing.
  if (!std::isfinite(sweep)) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(sweep) > 1024.0) sweep = std::remainder(sweep, kTwoPi);
  while (sweep > kSweepLimit) sweep -= kTwoPi;
  while (sweep < -kSweepLimit) sweep += kTwoPi;
  return sweep;
}

}  // namespace arc_sweeps
}  // namespace

std::vector<PathElement> arc_to_cubics(double cx, double cy, double r, double a0, double a1) {
  // From 0 to 3π/2 the difference 4.712 is past the limit, so a turn is taken off and the arc runs
  // a quarter turn the other way, about -1.571.
  const double sweep = arc_sweeps::wrap_sweep(a1 - a0);
  // One cubic per started quarter turn: a half turn gives two, and the 1e-10 allowance above it
  // can give a third. The floor of 1 keeps the division below defined, so a zero sweep yields one
  // curve with all its points at the arc's start.
  int n = vorn_common::sat_cast<int>(std::ceil(std::fabs(sweep) / arc_sweeps::kHalfPi));
  if (n < 1) n = 1;
  const double step = sweep / n;
  // Handle length as a fraction of the radius, about 0.5523 for a quarter turn. It takes the sign
  // of the step, so the handles point along the direction of travel on arcs of either sense.
  const double k = 4.0 / 3.0 * std::tan(step / 4.0);
  std::vector<PathElement> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = a0 + i * step;
    const double b = a + step;
    const double ca = std::cos(a), sa = std::sin(a);
    const double cb = std::cos(b), sb = std::sin(b);
    out.push_back(PathElement::curve({cx + r * (ca - k * sa), cy + r * (sa + k * ca)},
                                     {cx + r * (cb + k * sb), cy + r * (sb - k * cb)},
                                     {cx + r * cb, cy + r * sb}));
  }
  return out;
}

// Control points closer than 1e-4 to the start give no dependable direction, so the next one along
// is tried. If all the points coincide the result is still about zero; callers must allow for
// that.
Point start_tangent(const PathElement& element, Point p0) {
  switch (element.kind()) {
    case PathElement::kCurveTo: {
      const auto& c = std::get<PathElement::CurveTo>(element.v);
      Point t = sub(c.c1, p0);
      if (len(t) < 1e-4) t = sub(c.c2, p0);
      if (len(t) < 1e-4) t = sub(c.p, p0);
      return t;
    }
    case PathElement::kLineTo:
      return sub(std::get<PathElement::LineTo>(element.v).p, p0);
    default:
      return {1.0, 0.0};
  }
}

// Mirror of start_tangent: looks back from the end point to c2, then c1, then the segment's start.
Point tangent_at_end(const PathElement& element, Point p0) {
  switch (element.kind()) {
    case PathElement::kCurveTo: {
      const auto& c = std::get<PathElement::CurveTo>(element.v);
      Point t = sub(c.p, c.c2);
      if (len(t) < 1e-4) t = sub(c.p, c.c1);
      if (len(t) < 1e-4) t = sub(c.p, p0);
      return t;
    }
    case PathElement::kLineTo:
      return sub(std::get<PathElement::LineTo>(element.v).p, p0);
    default:
      return {1.0, 0.0};
  }
}

OffsetTriple offset_segment(const PathElement& element, Point p0, double d, double tolerance) {
  switch (element.kind()) {
    case PathElement::kLineTo: {
      const Point p = std::get<PathElement::LineTo>(element.v).p;
      const Point n = left_normal(sub(p, p0));
      const Point end = add_scaled(p, d, n);
      return {{PathElement::line(end)}, add_scaled(p0, d, n), end};
    }
    case PathElement::kCurveTo: {
      const auto& c = std::get<PathElement::CurveTo>(element.v);
      // With d = 10, a curve whose ends are less than 1 apart becomes a single LineTo, even if it
      // bulges far or closes on itself. Callers therefore cannot assume that a curve gives curves.
      if (dist(c.p, p0) < 0.1 * std::fabs(d)) {
        const Point n = left_normal(sub(c.p, p0));
        const Point end = add_scaled(c.p, d, n);
        return {{PathElement::line(end)}, add_scaled(p0, d, n), end};
      }
      OffsetTriple t;
      t.start = offset_cubic_recursive_raw(0, t.elements, p0, c.c1, c.c2, c.p, d, tolerance);
      // The dereference holds because the pieces are all CurveTo, which have an end point.
      t.end = t.elements.empty() ? t.start : *t.elements.back().end_point();
      return t;
    }
    default:
      return {{}, p0, p0};
  }
}

Point offset_cubic_recursive_raw(int level, std::vector<PathElement>& out, Point p0, Point c1, Point c2,
                                 Point p3, double d, double tolerance) {
  // The first half of every cut recurses; the second half stays in this
  // call one level deeper. Level 11 is accepted untested, so the depth and
  // the piece count (1024) stay bounded even for coordinates that are not
  // finite and never pass a test.
  Cubic cur{p0, c1, c2, p3};
  // Counts from 1 for a whole curve and rises by one per cut, so acceptance at 11 means ten
  // halvings, 2^10 = 1024 pieces.
  int piece_level = level + 1;
  std::optional<Point> first_start;
  for (;;) {
    Point ns = len(sub(cur.c1, cur.p0)) < 1e-4 ? left_normal(sub(cur.c2, cur.p0)) : left_normal(sub(cur.c1, cur.p0));
    if (len(sub(cur.c2, cur.p0)) < 1e-4) ns = left_normal(sub(cur.p3, cur.p0));
    Point ne = len(sub(cur.p3, cur.c2)) < 1e-4 ? left_normal(sub(cur.p3, cur.c1)) : left_normal(sub(cur.p3, cur.c2));
    if (len(sub(cur.p3, cur.c1)) < 1e-4) ne = left_normal(sub(cur.p3, cur.p0));

    bool accept = piece_level >= 11;
    if (!accept) {
      bool flat;
      const Point chord = sub(cur.p3, cur.p0);
      if (len(chord) >= 1e-12) {
        const Point u = left_normal(chord);
        flat = std::max(std::fabs(dot(sub(cur.c1, cur.p0), u)), std::fabs(dot(sub(cur.c2, cur.p0), u))) < tolerance;
      } else {
        // With the ends together there is no chord to measure from, so the control points must
        // themselves lie near the start.
        flat = len(sub(cur.c1, cur.p0)) < tolerance && len(sub(cur.c2, cur.p0)) < tolerance;
      }
      // Cosine of the angle between the end normals; 0.966 allows about 15 degrees. The last test
      // tightens this for wide offsets: with d = 10 and a tolerance of 0.1 the cosine must reach
      // 0.99, about 8 degrees.
      const double turn = dot(ns, ne);
      accept = flat && turn >= 0.966 && (1.0 - std::min(1.0, turn)) * std::fabs(d) <= tolerance;
    }
    if (accept) {
      // Moving c1 with the start normal, and c2 and p3 with the end normal, keeps both end handles
      // parallel to the original ones and equally long.
      out.push_back(PathElement::curve(add_scaled(cur.c1, d, ns), add_scaled(cur.c2, d, ne), add_scaled(cur.p3, d, ne)));
      if (!first_start) first_start = add_scaled(cur.p0, d, ns);
      return *first_start;
    }
    Cubic first, second;
    split_half(cur, first, second);
    // The first half must be emitted before the second, so that `out` runs from p0 to p3 and the
    // start returned here is that of the whole curve.
    const Point s = offset_cubic_recursive_raw(piece_level, out, first.p0, first.c1, first.c2, first.p3, d, tolerance);
    if (!first_start) first_start = s;
    cur = second;
    ++piece_level;
  }
}

std::vector<PathElement> make_join(std::uint8_t join, Point p0, Point d0, Point p1, Point d1, double hw,
                                   double miter_limit, double side) {
  const double x = cross(d0, d1);
  const double t = dot(d0, d1);
  // Directions (1, 0) then (0, 1) have cross product 1, a left turn: side -1 gets a join, side +1
  // none. Going straight on gives 0 and no join. The directions are not normalised yet, so the
  // 1e-6 scales with their lengths.
  if (!((std::fabs(x) < 1e-6 && t < 0.0) || x * side < 0.0)) return {};
  if (join == 2) return {PathElement::line(p1)};
  const Point u0 = normalize(d0);
  const Point u1 = normalize(d1);
  if (join == 1) {
    const double s = side * hw;
    const Point a0{s * -u0.y, s * u0.x};
    const Point a1{s * -u1.y, s * u1.x};
    // a0 is the offset that led from the corner to p0, so taking it away recovers the corner.
    const Point centre = sub(p0, a0);
    const double th0 = angle_of(a0);
    const double th1 = angle_of(a1);
    // At an exact reversal both ways round are equally short and the sign is no guide, hence the
    // check of the middle direction. For u0 = (1, 0) on the left side, th0 = π/2 and the sweep -π
    // have their middle at angle 0, which is forward, and are kept.
    double sweep = arc_sweeps::wrap_sweep(th1 - th0);
    if (std::fabs(std::fabs(sweep) - arc_sweeps::kPi) < 0.1) {
      // Nearly a half turn: the arc must bulge forward, along u0.
      const double mu = th0 + sweep / 2.0;
      if (std::cos(mu) * u0.x + std::sin(mu) * u0.y < 0.0)
        sweep = sweep > 0.0 ? sweep - arc_sweeps::kTwoPi : sweep + arc_sweeps::kTwoPi;
    }
    std::vector<PathElement> arc = arc_to_cubics(centre.x, centre.y, hw, th0, th0 + sweep);
    if (arc.empty()) return {PathElement::line(p1)};
    return arc;
  }
  // Miter, and any unknown join.
  const double cu = cross(u0, u1);
  // Parallel edges never cross, and cu divides below; a reversal ends here as a bevel.
  if (std::fabs(cu) < 1e-12) return {PathElement::line(p1)};
  // Cosine of half the turning angle; its inverse is the ratio of miter length to line width. A
  // right-angle turn gives 0.7071 and a ratio of 1.414, mitred under a limit of 10 but bevelled
  // under 1.2. The clamp stops rounding from leaving the cosine's range.
  const double cos_half = std::sqrt(std::max((std::clamp(dot(u0, u1), -1.0, 1.0) + 1.0) / 2.0, 0.0));
  if (cos_half < 1e-12) return {PathElement::line(p1)};
  if (1.0 / cos_half > miter_limit) return {PathElement::line(p1)};
  // Distance along u0 to the crossing of the two offset edges. For p0 = (0, 1), u0 = (1, 0), p1 =
  // (1, 0), u1 = (0, -1) it is 1, and the tip is (1, 1).
  const double s = cross(sub(p1, p0), u1) / cu;
  return {PathElement::line(add_scaled(p0, s, u0)), PathElement::line(p1)};
}

// The left point p + n is not emitted: the outline must already stand there. For p = (0, 0), dir =
// (1, 0) and hw = 1 the square cap goes from (0, 1) through (1, 1) and (1, -1) to (0, -1).
std::vector<PathElement> make_cap(std::uint8_t cap, bool backward, Point p, Point dir, double hw) {
  Point u = normalize(dir);
  // Reversing the direction also swaps left and right, so a start cap begins on the line's right
  // side.
  if (backward) u = neg(u);
  const Point n{hw * -u.y, hw * u.x};
  const Point right = sub(p, n);
  if (cap == 2) {
    const Point left = add(p, n);
    return {PathElement::line(add_scaled(left, hw, u)), PathElement::line(add_scaled(right, hw, u)),
            PathElement::line(right)};
  }
  if (cap == 1) {
    // The angle of n. Two quarter turns fix the way round, through the tip along u, where a single
    // half turn would sit right at the sweep limit.
    const double alpha = std::atan2(u.x, -u.y);
    std::vector<PathElement> out = arc_to_cubics(p.x, p.y, hw, alpha, alpha - arc_sweeps::kHalfPi);
    std::vector<PathElement> second = arc_to_cubics(p.x, p.y, hw, alpha - arc_sweeps::kHalfPi, alpha - arc_sweeps::kPi);
    out.insert(out.end(), second.begin(), second.end());
    if (out.empty()) return {PathElement::line(right)};
    return out;
  }
  return {PathElement::line(right)};
}

std::optional<Point> compute_inner_join_point(Point p0, Point d0, Point p1, Point d1, double limit) {
  const Point u = normalize(d0);
  const Point w = normalize(d1);
  const double s = cross(u, w);
  // Written as a negated comparison so that directions that are not finite are rejected along with
  // nearly parallel ones.
  if (!(std::fabs(s) >= 1e-6)) return std::nullopt;
  const double t = cross(sub(p1, p0), w) / s;
  const Point x = add_scaled(p0, t, u);
  if (dot(sub(x, p0), u) < 0.0) return std::nullopt;
  if (dot(sub(x, p1), w) > 0.0) return std::nullopt;
  if (limit > 0.0) {
    const Point m = midpoint(p0, p1);
    // With p0 and p1 1 apart and limit 1, the point may lie up to 4 from their midpoint. This
    // discards the distant crossings of nearly parallel lines.
    if (dist(x, m) > std::max(2.0 * dist(p1, p0), 4.0 * limit)) return std::nullopt;
  }
  return x;
}

// t counts in lengths of dir, which need not be a unit vector. For a circle of radius 5 at the
// origin, p = (-10, 3) and dir = (1, 0), the discriminant is 64 and t is 6 and 14, giving (-4, 3)
// and (4, 3). A zero discriminant returns the same point twice.
std::vector<Point> circle_line_intersection(Point c, double r, Point p, Point dir) {
  const double a = dot(dir, dir);
  if (a < 1e-24) return {};
  const Point pc = sub(p, c);
  const double b = 2.0 * dot(pc, dir);
  const double cc = dot(pc, pc) - r * r;
  const double disc = b * b - 4.0 * a * cc;
  if (disc < 0.0) return {};
  const double q = std::sqrt(std::max(disc, 0.0));
  const double t1 = (-b - q) / (2.0 * a);
  const double t2 = (q - b) / (2.0 * a);
  return {add_scaled(p, t1, dir), add_scaled(p, t2, dir)};
}

}  // namespace strokepath_algorithm
}  // namespace vorn_ops
