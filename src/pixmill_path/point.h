#pragma once
// The rasterizer's point (also used as a vector). Any value can be stored,
// non-finite ones included; operations that need finite input say so.

#include "pixmill_path/scalar.h"

namespace vorn_pixmill_path {

struct Point {
  float x = 0.0f;
  float y = 0.0f;

  static constexpr Point from_xy(float x, float y) noexcept { return Point{x, y}; }

  // Exact comparison; NaN is unequal to everything.
  constexpr bool operator==(const Point& o) const noexcept { return x == o.x && y == o.y; }

  bool is_zero() const noexcept { return x == 0.0f && y == 0.0f; }
  bool is_finite() const noexcept { return scalar::is_finite(x) && scalar::is_finite(y); }
  // True when the product of the coordinates is finite: the cheap test the
  // curve code uses to refuse points that would overflow later.
  bool product_is_finite() const noexcept { return scalar::is_finite(x * y); }

  float dot(Point o) const noexcept { return x * o.x + y * o.y; }
  float cross(Point o) const noexcept { return x * o.y - y * o.x; }
  float length_sqd() const noexcept { return x * x + y * y; }
  float distance_to_sqd(Point o) const noexcept { return (*this - o).length_sqd(); }

  // sqrt(x² + y²) in f32; when the sum of squares overflows f32 it is
  // recomputed from the widened values in f64 and rounded.
  float length() const noexcept;
  float distance(Point o) const noexcept { return (*this - o).length(); }

  // Scales the vector to the given length (see the .cpp for the exact
  // arithmetic). On failure the point becomes (0, 0) and false is returned.
  bool set_length(float length) noexcept;
  bool normalize() noexcept;

  Point scaled(float s) const noexcept { return Point{x * s, y * s}; }

  constexpr Point operator+(Point o) const noexcept { return Point{x + o.x, y + o.y}; }
  constexpr Point operator-(Point o) const noexcept { return Point{x - o.x, y - o.y}; }
  constexpr Point operator-() const noexcept { return Point{-x, -y}; }
  constexpr Point operator*(float s) const noexcept { return Point{x * s, y * s}; }
  constexpr Point& operator+=(Point o) noexcept { x += o.x; y += o.y; return *this; }
  constexpr Point& operator-=(Point o) noexcept { x -= o.x; y -= o.y; return *this; }
};

}  // namespace vorn_pixmill_path
