/*
 * Builds expected element lists from plain points and compares them with the lists a test got,
 * within a tolerance. A comparison that fails returns a gtest failure holding both lists as text,
 * so a test can assert on it directly.
 */
#pragma once
// Helpers for the stroker tests: element lists compared point by point.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ops/stroke/strokepath_algorithm.h"

namespace vorn_test {

using vorn_ops::PathElement;
using vorn_ops::Point;
using vorn_ops::StrokeSubpath;

inline std::string describe(const PathElement& e) {
  // Ample for the longest case: a curve's six %g numbers take at most 13 characters each.
  char buf[160];
  switch (e.kind()) {
    case PathElement::kMoveTo: {
      const auto p = std::get<PathElement::MoveTo>(e.v).p;
      std::snprintf(buf, sizeof buf, "M(%g,%g)", p.x, p.y);
      break;
    }
    case PathElement::kLineTo: {
      const auto p = std::get<PathElement::LineTo>(e.v).p;
      std::snprintf(buf, sizeof buf, "L(%g,%g)", p.x, p.y);
      break;
    }
    case PathElement::kCurveTo: {
      const auto& c = std::get<PathElement::CurveTo>(e.v);
      std::snprintf(buf, sizeof buf, "C(%g,%g %g,%g %g,%g)", c.c1.x, c.c1.y, c.c2.x, c.c2.y, c.p.x, c.p.y);
      break;
    }
    default:
      std::snprintf(buf, sizeof buf, "Z");
  }
  return buf;
}

inline std::string describe(const std::vector<PathElement>& sp) {
  std::string s;
  for (const auto& e : sp) s += describe(e) + " ";
  return s;
}

// The tolerance applies to each axis separately, not to the distance; a NaN coordinate never
// matches.
inline bool near(Point a, Point b, double eps = 1e-9) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
}

// Kinds and points equal within eps.
inline ::testing::AssertionResult same_elements(const std::vector<PathElement>& got,
                                                const std::vector<PathElement>& want, double eps = 1e-9) {
  bool ok = got.size() == want.size();
  // Equal sizes keep want[i] in range; the first mismatch ends the loop.
  for (std::size_t i = 0; ok && i < got.size(); ++i) {
    if (got[i].kind() != want[i].kind()) {
      ok = false;
      break;
    }
    // Curves need their own branch because end_point() would leave the control points unchecked.
    // The kinds already match here, so both std::get calls find a CurveTo.
    if (got[i].kind() == PathElement::kCurveTo) {
      const auto& a = std::get<PathElement::CurveTo>(got[i].v);
      const auto& b = std::get<PathElement::CurveTo>(want[i].v);
      ok = near(a.c1, b.c1, eps) && near(a.c2, b.c2, eps) && near(a.p, b.p, eps);
    } else if (got[i].kind() != PathElement::kClosePath) {
      ok = near(*got[i].end_point(), *want[i].end_point(), eps);
    }
  }
  if (ok) return ::testing::AssertionSuccess();
  // %g prints six significant digits, so 1 and 1.00000001 fail at the default eps yet both read as
  // 1.
  return ::testing::AssertionFailure() << "\n  got:  " << describe(got) << "\n  want: " << describe(want);
}

// MoveTo the first point, LineTo the others, then ClosePath when asked.
inline std::vector<PathElement> polyline(const std::vector<Point>& pts, bool close = false) {
  std::vector<PathElement> out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    out.push_back(i == 0 ? PathElement::move(pts[i]) : PathElement::line(pts[i]));
  // Independent of the point count: no points with close set gives a lone ClosePath.
  if (close) out.push_back(PathElement::close());
  return out;
}

// Every point an element list passes through (MoveTo, LineTo and curve end
// points; control points left out).
inline std::vector<Point> on_points(const std::vector<PathElement>& sp) {
  std::vector<Point> out;
  for (const auto& e : sp)
    if (auto p = e.end_point()) out.push_back(*p);
  return out;
}

}  // namespace vorn_test
