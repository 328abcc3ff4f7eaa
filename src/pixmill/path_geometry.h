#pragma once
// Curve splitting for the edge builder, the edge clipper and the hairline
// code: cubics and quadratics chopped at parameters, at their x or y
// extrema, at maximum curvature, or where they cross an axis-aligned line
// (in f64). Pure functions over caller-provided arrays.

#include <cstdint>
#include <span>

#include "pixmill_path/path_geometry.h"
#include "pixmill_path/point.h"

namespace vorn_pixmill::path_geometry {

using vorn_pixmill_path::Point;
using vorn_pixmill_path::path_geometry::chop_quad_at;
using vorn_pixmill_path::path_geometry::eval_cubic_pos_at;
using vorn_pixmill_path::path_geometry::eval_cubic_tangent_at;
using vorn_pixmill_path::path_geometry::find_cubic_max_curvature;
using vorn_pixmill_path::path_geometry::find_unit_quad_roots;
using vorn_pixmill_path::path_geometry::valid_unit_divide;

// de Casteljau split at t into dst[0..7): p0, ab, abc, abcd, bcd, cd, p3.
// dst must hold at least seven points.
void chop_cubic_at2(std::span<const Point, 4> src, float t, std::span<Point> dst) noexcept;

// Splits at several ascending parameters in (0, 1); dst receives
// 3·n + 4 points (the cubic itself when there are none). A parameter that
// does not renormalise into the remaining piece ends the splitting with a
// degenerate piece at the end point.
void chop_cubic_at(std::span<const Point, 4> src, std::span<const float> t_values,
                   std::span<Point> dst) noexcept;

// Splits at the y (or x) extrema; the pieces are made exactly flat there.
// Returns the number of extrema (0..2); dst holds 3·count + 4 points.
std::size_t chop_cubic_at_y_extrema(std::span<const Point, 4> src, std::span<Point, 10> dst) noexcept;
std::size_t chop_cubic_at_x_extrema(std::span<const Point, 4> src, std::span<Point, 10> dst) noexcept;

// Splits at the points of maximum curvature strictly inside (0, 1), kept
// away from the ends by 2^-23. Returns the number of pieces (1..4).
std::size_t chop_cubic_at_max_curvature(std::span<const Point, 4> src, std::span<float, 3> t_values,
                                        std::span<Point, 13> dst) noexcept;

// Splits at the first parameter where x (vertical) or y equals intercept,
// found in f64. False, with dst untouched, when the cubic does not cross.
bool cubic_dchop_at_intercept(std::span<const Point, 4> src, float intercept, bool vertical,
                              std::span<Point, 7> dst) noexcept;

// Splits a quadratic at its y (or x) extremum into two pieces monotonic in
// that axis (returns 1), or returns 0 with the quadratic in dst[0..3), its
// control coordinate pulled to the nearer end when rounding kept it from
// being monotonic.
std::size_t chop_quad_at_y_extrema(std::span<const Point, 3> src, std::span<Point, 5> dst) noexcept;
std::size_t chop_quad_at_x_extrema(std::span<const Point, 3> src, std::span<Point, 5> dst) noexcept;

}  // namespace vorn_pixmill::path_geometry
