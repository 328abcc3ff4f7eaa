#pragma once
// Small vector helpers shared by the stroker's sources (not a public
// header). Every helper spells out its arithmetic so that the order of
// operations, and with it the last bit, is the same wherever it is used.

#include <cmath>

#include "ops/stroke/strokepath_algorithm.h"

namespace vorn_ops::stroke_math {

inline Point add(Point a, Point b) noexcept { return {a.x + b.x, a.y + b.y}; }
inline Point sub(Point a, Point b) noexcept { return {a.x - b.x, a.y - b.y}; }
inline Point neg(Point a) noexcept { return {-a.x, -a.y}; }
// s·v
inline Point mul(double s, Point v) noexcept { return {s * v.x, s * v.y}; }
// p + s·v
inline Point add_scaled(Point p, double s, Point v) noexcept { return {p.x + s * v.x, p.y + s * v.y}; }
inline double dot(Point a, Point b) noexcept { return a.x * b.x + a.y * b.y; }
inline double cross(Point a, Point b) noexcept { return a.x * b.y - a.y * b.x; }
inline double len(Point v) noexcept { return std::hypot(v.x, v.y); }
inline double dist(Point a, Point b) noexcept { return len(sub(a, b)); }
inline Point midpoint(Point a, Point b) noexcept { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }
inline Point lerp(Point a, Point b, double t) noexcept { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// v / |v|, the zero vector when |v| < 1e-12.
inline Point normalize(Point v) noexcept {
  const double l = len(v);
  if (!(l >= 1e-12)) return {0.0, 0.0};
  return {v.x / l, v.y / l};
}

// (−dy/L, dx/L), the zero vector when L < 1e-12.
inline Point left_normal(Point v) noexcept {
  const double l = len(v);
  if (!(l >= 1e-12)) return {0.0, 0.0};
  return {-v.y / l, v.x / l};
}

inline double angle_of(Point v) noexcept { return std::atan2(v.y, v.x); }

struct Cubic {
  Point p0, c1, c2, p3;
};

// de Casteljau at t = ½.
inline void split_half(const Cubic& c, Cubic& first, Cubic& second) noexcept {
  const Point m01 = midpoint(c.p0, c.c1);
  const Point m12 = midpoint(c.c1, c.c2);
  const Point m23 = midpoint(c.c2, c.p3);
  const Point m012 = midpoint(m01, m12);
  const Point m123 = midpoint(m12, m23);
  const Point mid = midpoint(m012, m123);
  first = {c.p0, m01, m012, mid};
  second = {mid, m123, m23, c.p3};
}

// de Casteljau at any t.
inline void split_at(const Cubic& c, double t, Cubic& first, Cubic& second) noexcept {
  const Point m01 = lerp(c.p0, c.c1, t);
  const Point m12 = lerp(c.c1, c.c2, t);
  const Point m23 = lerp(c.c2, c.p3, t);
  const Point m012 = lerp(m01, m12, t);
  const Point m123 = lerp(m12, m23, t);
  const Point mid = lerp(m012, m123, t);
  first = {c.p0, m01, m012, mid};
  second = {mid, m123, m23, c.p3};
}

// The walk over one subpath that the dasher and the outline builder share.
// The subpath starts at its MoveTo ((0, 0) without one); a later MoveTo
// moves the current point. For every other element visit(element, current
// point, start point) runs and answers whether the current point moves on:
// to the element's end, or for a ClosePath back to the start.
template <class Visit>
void walk_subpath(const StrokeSubpath& sp, Visit&& visit) {
  Point first{0.0, 0.0};
  if (!sp.empty() && sp.front().kind() == PathElement::kMoveTo) first = std::get<PathElement::MoveTo>(sp.front().v).p;
  Point cur = first;
  for (const PathElement& e : sp) {
    if (e.kind() == PathElement::kMoveTo) {
      cur = std::get<PathElement::MoveTo>(e.v).p;
      continue;
    }
    if (!visit(e, cur, first)) continue;
    cur = e.kind() == PathElement::kClosePath ? first : *e.end_point();
  }
}

}  // namespace vorn_ops::stroke_math
