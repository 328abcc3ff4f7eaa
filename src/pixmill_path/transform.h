#pragma once
// The rasterizer's affine transform, f32.
//
// A point (x, y) maps to
//   (scale_x·x + skew_x·y + translate_x, skew_y·x + scale_y·y + translate_y).
// Aggregate order is (scale_x, skew_x, skew_y, scale_y, translate_x,
// translate_y). A PostScript matrix [a b c d e f] is therefore
// {a, c, b, d, e, f}: skew_x is the factor of y in the new x.

#include <optional>
#include <span>

#include "pixmill_path/point.h"

namespace vorn_pixmill_path {

struct Transform {
  float scale_x = 1.0f;
  float skew_x = 0.0f;
  float skew_y = 0.0f;
  float scale_y = 1.0f;
  float translate_x = 0.0f;
  float translate_y = 0.0f;

  static constexpr Transform identity() noexcept { return Transform{}; }
  static constexpr Transform from_translate(float tx, float ty) noexcept {
    return Transform{1.0f, 0.0f, 0.0f, 1.0f, tx, ty};
  }
  static constexpr Transform from_scale(float sx, float sy) noexcept {
    return Transform{sx, 0.0f, 0.0f, sy, 0.0f, 0.0f};
  }

  // Exact comparison of all six entries (NaN is never equal).
  bool operator==(const Transform&) const noexcept = default;

  bool is_identity() const noexcept {
    return scale_x == 1.0f && skew_x == 0.0f && skew_y == 0.0f && scale_y == 1.0f &&
           translate_x == 0.0f && translate_y == 0.0f;
  }
  bool has_skew() const noexcept { return skew_x != 0.0f || skew_y != 0.0f; }
  bool is_finite() const noexcept {
    return scalar::is_finite(scale_x) && scalar::is_finite(skew_x) && scalar::is_finite(skew_y) &&
           scalar::is_finite(scale_y) && scalar::is_finite(translate_x) &&
           scalar::is_finite(translate_y);
  }

  // a × b: b is applied first, then a.
  static Transform concat(const Transform& a, const Transform& b) noexcept;

  // self × other: other is applied first.
  Transform pre_concat(const Transform& other) const noexcept { return concat(*this, other); }
  // other × self: self is applied first.
  Transform post_concat(const Transform& other) const noexcept { return concat(other, *this); }
  Transform pre_scale(float sx, float sy) const noexcept { return concat(*this, from_scale(sx, sy)); }
  Transform post_scale(float sx, float sy) const noexcept { return concat(from_scale(sx, sy), *this); }
  Transform pre_translate(float tx, float ty) const noexcept {
    return concat(*this, from_translate(tx, ty));
  }
  Transform post_translate(float tx, float ty) const noexcept {
    return concat(from_translate(tx, ty), *this);
  }

  // None when singular or when the inverse is not finite.
  std::optional<Transform> invert() const noexcept;

  // Maps the points in place; results may be non-finite.
  void map_points(std::span<Point> points) const noexcept;
  Point map_point(Point p) const noexcept {
    map_points(std::span<Point>(&p, 1));
    return p;
  }
};

}  // namespace vorn_pixmill_path
