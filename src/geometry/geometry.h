#pragma once
// Affine matrices and paths: the bottom layer shared by every producer of
// outlines (font readers, path operators, the PDF reader) and by devices.
//
// Every number produced here is rounded to ten decimal places, like the path
// coordinates, glyph origins and font matrices made elsewhere, so that results
// agree to the last bit whichever code computed them.

#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/numeric.h"

namespace vorn_geometry {

// [a b c d tx ty]: (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static constexpr Matrix identity() { return Matrix{}; }

  // Maps a point first through `o`, then through this matrix (o × this in
  // PostScript notation). Sums are formed left to right, then rounded.
  Matrix multiply(const Matrix& o) const {
    using vorn_common::round10;
    Matrix r;
    r.a = round10(c * o.b + a * o.a);
    r.b = round10(d * o.b + b * o.a);
    r.c = round10(c * o.d + a * o.c);
    r.d = round10(d * o.d + b * o.c);
    r.tx = round10((c * o.ty + a * o.tx) + tx);
    r.ty = round10((d * o.ty + b * o.tx) + ty);
    return r;
  }

  // Nothing when |det| < 1e-20; a NaN determinant inverts to NaN entries.
  std::optional<Matrix> invert() const {
    using vorn_common::round10;
    const double det = a * d - b * c;
    if (std::fabs(det) < 1e-20) return std::nullopt;
    const double r = 1.0 / det;
    Matrix m;
    m.a = round10(d * r);
    m.b = round10((-b) * r);
    m.c = round10((-c) * r);
    m.d = round10(a * r);
    m.tx = round10((c * ty - d * tx) * r);
    m.ty = round10((b * tx - a * ty) * r);
    return m;
  }

  // Unrounded point mapping, for callers that round themselves or not at all.
  void apply(double x, double y, double& ox, double& oy) const {
    ox = (a * x) + (c * y) + tx;
    oy = (b * x) + (d * y) + ty;
  }

  bool operator==(const Matrix&) const = default;
};

struct MoveTo {
  double x, y;
  bool operator==(const MoveTo&) const = default;
};
struct LineTo {
  double x, y;
  bool operator==(const LineTo&) const = default;
};
struct CurveTo {
  double x1, y1, x2, y2, x3, y3;
  bool operator==(const CurveTo&) const = default;
};
struct ClosePath {
  bool operator==(const ClosePath&) const = default;
};

// Alternative index = segment kind number (0 MoveTo .. 3 ClosePath).
using PathSegment = std::variant<MoveTo, LineTo, CurveTo, ClosePath>;

// An ordered vector of segments and nothing else; no structural invariant
// (a path may start without a MoveTo), consumers decide what that means.
static_assert(std::is_trivially_copyable_v<PathSegment>, "paths are copied as bytes");

struct PsPath : std::vector<PathSegment> {
  using std::vector<PathSegment>::vector;

  // Every point through m, rounded. A template, its parameter type taken
  // from the default and never deduced, only so that the many sources that
  // see a path and never map one do not make the walk.
  template <class M = Matrix>
  PsPath transform(const std::type_identity_t<M>& m) const;
};

// Every point of the segments through f(x, y, out_x, out_y), ClosePath
// copied: the one walk behind every point mapping of a path.
template <class Segments, class F>
PsPath map_path_points(const Segments& segments, F&& f) {
  // Copied whole (the segments are trivially copyable), then each point
  // mapped where it lies, from a copy of itself.
  PsPath out(std::begin(segments), std::end(segments));
  const auto map = [&f](double& x, double& y) {
    const double in_x = x, in_y = y;
    f(in_x, in_y, x, y);
  };
  for (PathSegment& s : out) {
    if (auto* m = std::get_if<MoveTo>(&s)) {
      map(m->x, m->y);
    } else if (auto* l = std::get_if<LineTo>(&s)) {
      map(l->x, l->y);
    } else if (auto* c = std::get_if<CurveTo>(&s)) {
      map(c->x1, c->y1);
      map(c->x2, c->y2);
      map(c->x3, c->y3);
    }
  }
  return out;
}

template <class M>
PsPath PsPath::transform(const std::type_identity_t<M>& m) const {
  return map_path_points(*this, [&m](double x, double y, double& ox, double& oy) {
    ox = vorn_common::round10(((m.a * x) + (m.c * y)) + m.tx);
    oy = vorn_common::round10(((m.b * x) + (m.d * y)) + m.ty);
  });
}

}  // namespace vorn_geometry
