#pragma once
// Double-precision root finding for cubics crossing a vertical or horizontal
// line, used when clipping curves to the scan converter's clip rectangle.
// Everything is pure and works on caller-provided fixed arrays.

#include <array>
#include <cstdint>
#include <span>

namespace vorn_pixmill::path64 {

// 2^-52.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// The f64 form of the rasterizer's ulps comparison: decided in f32 when both
// values fit in f32, else by relative difference below 2^-19.
bool almost_dequal_ulps(double a, double b) noexcept;

// |v| < 2^-52.
bool approximately_zero(double v) noexcept;
// v = 0, or |v| < |u·2^-23|.
bool approximately_zero_when_compared_to(double v, double u) noexcept;
// |v| > 2^23.
bool approximately_zero_inverse(double v) noexcept;
// |u - v| < 2^-24.
bool approximately_equal_half(double u, double v) noexcept;

struct Point64 {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point64&) const noexcept = default;
};

enum class SearchAxis : std::uint8_t { X = 0, Y = 1 };

}  // namespace vorn_pixmill::path64

namespace vorn_pixmill {

struct Cubic64 {
  std::array<path64::Point64, 4> points{};

  path64::Point64 point_at_t(double t) const noexcept;
  // Seven points: the two halves sharing the middle one. t = 0.5 uses the
  // exact halving formulas.
  std::array<path64::Point64, 7> chop_at(double t) const noexcept;
  // Roots of the axis coordinate minus intercept by bisection between the
  // sorted extrema, inflections, 0 and 1. extremes holds `extrema` values
  // on entry and is used as scratch. Returns the count (0..3).
  std::size_t search_roots(std::size_t extrema, path64::SearchAxis axis,
                           std::span<double, 6> extremes, double intercept,
                           std::span<double, 3> roots) const noexcept;
};

namespace path64::quad64 {

// Real roots of A·t² + B·t + C (0..2), near-equal ones once.
std::size_t roots_real(double a, double b, double c, std::span<double, 2> roots) noexcept;
// The real roots within [0, 1] (with a tolerance of 2^-52), clamped, near
// duplicates dropped; written from t[0]. t must hold two values.
std::size_t roots_valid_t(double a, double b, double c, std::span<double> t) noexcept;

}  // namespace path64::quad64

namespace path64::cubic64 {

std::size_t roots_real(double a, double b, double c, double d, std::span<double, 3> roots) noexcept;
// Valid roots in [0, 1]; roots just outside (to 0.00005) snap to 0 or 1.
std::size_t roots_valid_t(double a, double b, double c, double d, std::span<double, 3> t) noexcept;
// Parameters in [0, 1] where one axis of the cubic (given as four
// coordinates) has an extremum.
std::size_t find_extrema(double p0, double p1, double p2, double p3, std::span<double> t) noexcept;

}  // namespace path64::cubic64

namespace path64::line_cubic_intersections {

// Parameters where the cubic's x equals x (0..3).
std::size_t vertical_intersect(const Cubic64& cubic, double x, std::span<double, 3> roots) noexcept;
// Parameters where the cubic's y equals y (0..3).
std::size_t horizontal_intersect(const Cubic64& cubic, double y, std::span<double, 3> roots) noexcept;

}  // namespace path64::line_cubic_intersections
}  // namespace vorn_pixmill
