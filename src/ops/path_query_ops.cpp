/*
 * Flattens a cubic by recursive halving: the entry point screens out non-finite points, then the
 * recursion appends line ends in curve order, first half before second.
 */
#include "ops/path_query_ops.h"

#include <cmath>

#include "ops/strokepath_math.h"

namespace vorn_ops::path_query_ops {

using namespace stroke_math;

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void subdivide(vorn_fonts::PsPath& out, const Cubic& c, double flatness, int depth) {
  // Curve midpoint minus chord midpoint, per axis. For y values 0, 4, 4, 0 and a level x it is
  // 24/8 - 0 = 3, so flatness 3 accepts the chord and 2 splits.
  const double ex = (c.p0.x + 3.0 * c.c1.x + 3.0 * c.c2.x + c.p3.x) / 8.0 - (c.p0.x + c.p3.x) / 2.0;
  const double ey = (c.p0.y + 3.0 * c.c1.y + 3.0 * c.c2.y + c.p3.y) / 8.0 - (c.p0.y + c.p3.y) / 2.0;
  if (flatness * flatness >= ex * ex + ey * ey || depth >= kMaxSubdivideDepth) {
    out.emplace_back(vorn_fonts::LineTo{c.p3.x, c.p3.y});
    return;
  }
  Cubic first, second;
  split_half(c, first, second);
  subdivide(out, first, flatness, depth + 1);
  subdivide(out, second, flatness, depth + 1);
}

}  // namespace

void subdivide_cubic(vorn_fonts::PsPath& out, Point p0, Point c1, Point c2, Point p3, double flatness) {
  if (!(finite(p0) && finite(c1) && finite(c2) && finite(p3))) {
    out.emplace_back(vorn_fonts::LineTo{p3.x, p3.y});
    return;
  }
  subdivide(out, {p0, c1, c2, p3}, flatness, 0);
}

}  // namespace vorn_ops::path_query_ops
