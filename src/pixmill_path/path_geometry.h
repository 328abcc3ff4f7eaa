#pragma once
// Single-precision Bézier and conic maths used by the path builder, the
// stroker and the dasher. Everything is pure: results go to caller-provided
// fixed arrays and nothing allocates.
//
// Conventions: a quadratic is p0..p2, a cubic p0..p3; lerp(a, b, t) is
// (b - a)·t + a; clamping a parameter to [0, 1] turns NaN and infinities
// into 0.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pixmill_path/point.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill_path {

enum class PathDirection : std::uint8_t { Clockwise = 0, CounterClockwise = 1 };

// A rational quadratic: start, control, end and the control's weight.
struct Conic {
  std::array<Point, 3> points{};
  float weight = 1.0f;

  // The arc from the unit vector u_start to the unit vector u_stop in the
  // given direction, as up to four conics mapped by `user`. None when the
  // vectors coincide for that direction.
  static std::optional<std::size_t> build_unit_arc(Point u_start, Point u_stop, PathDirection dir,
                                                   const Transform& user,
                                                   std::span<Conic, 5> dst) noexcept;
};

// A conic approximated by 2 to 16 quadratics at a tolerance of 0.25.
struct AutoConicToQuads {
  // points[0] is the conic's start, then two points (control, end) per
  // quadratic.
  std::array<Point, 64> points{};
  std::uint8_t len = 0;  // number of quadratics

  static std::optional<AutoConicToQuads> compute(Point p0, Point p1, Point p2,
                                                 float weight) noexcept;
};

namespace path_geometry {

// n / d strictly inside (0, 1); signs are normalised first.
std::optional<float> valid_unit_divide(float numer, float denom) noexcept;

// Roots of A·t² + B·t + C strictly inside (0, 1), ascending, a double root
// once. Returns the count (0..2).
std::size_t find_unit_quad_roots(float a, float b, float c, std::span<float, 3> roots) noexcept;

// Parameter clamp used by the curve code: NaN and infinities give 0.
float clamp_unit(float t) noexcept;

// The point of a quadratic at t, as ((p2 - 2p1 + p0)·t + 2(p1 - p0))·t + p0.
Point eval_quad_at(std::span<const Point, 3> src, float t) noexcept;
// de Casteljau split of a quadratic at t: p0, ab, abc, bc, p2.
void chop_quad_at(std::span<const Point, 3> src, float t, std::span<Point, 5> dst) noexcept;

// de Casteljau split at t: p0, ab, abc, abcd, bcd, cd, p3.
void chop_cubic_at2(std::span<const Point, 4> src, float t, std::span<Point, 7> dst) noexcept;

Point eval_cubic_pos_at(std::span<const Point, 4> src, float t) noexcept;
// The derivative divided by 3, with the end tangents of degenerate ends
// taken from the next distinct control point.
Point eval_cubic_tangent_at(std::span<const Point, 4> src, float t) noexcept;
// The derivative divided by 3, always by the general formula.
Point eval_cubic_derivative(std::span<const Point, 4> src, float t) noexcept;

// Parameters in [0, 1] where the first derivative is perpendicular to the
// second. Returns the count (0..3).
std::size_t find_cubic_max_curvature(std::span<const Point, 4> src,
                                     std::span<float, 3> t_values) noexcept;

// The parameter of a cusp, if the cubic has one.
std::optional<float> find_cubic_cusp(std::span<const Point, 4> src) noexcept;

// Writes the 2^level quadratics of the conic (two points each) to out and
// returns the number of points written. out must hold 2·2^level points.
std::size_t subdivide(const Conic& conic, std::span<Point> out, std::uint8_t level) noexcept;

}  // namespace path_geometry
}  // namespace vorn_pixmill_path
