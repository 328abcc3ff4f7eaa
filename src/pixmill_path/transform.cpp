/*
 * Composes, inverts and applies affine transforms, taking the cheapest path the matrix allows.
 * Each operation tests for identity first, then for a matrix without skew, and only then runs the
 * full 2x2 arithmetic. The full forms of concat and invert work in double precision and round to
 * float at the end, while points are mapped in float throughout.
 */
#include "pixmill_path/transform.h"

#include <cmath>

namespace vorn_pixmill_path {
namespace {

// Sum of two f64 products rounded once to f32.
float dot_f64(float a, float b, float c, float d) noexcept {
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                            static_cast<double>(c) * static_cast<double>(d));
}

}  // namespace

Transform Transform::concat(const Transform& a, const Transform& b) noexcept {
  // An identity operand hands back the other one bit for bit, with no rounding. Otherwise b acts
  // first: a scale by 2 after a translation by 3 gives translate_x = 2 * 3 + 0 = 6.
  if (a.is_identity()) return b;
  if (b.is_identity()) return a;
  if (!a.has_skew() && !b.has_skew()) {
    return Transform{a.scale_x * b.scale_x,
                     0.0f,
                     0.0f,
                     a.scale_y * b.scale_y,
                     a.scale_x * b.translate_x + a.translate_x,
                     a.scale_y * b.translate_y + a.translate_y};
  }
  return Transform{dot_f64(a.scale_x, b.scale_x, a.skew_x, b.skew_y),
                   dot_f64(a.scale_x, b.skew_x, a.skew_x, b.scale_y),
                   dot_f64(a.skew_y, b.scale_x, a.scale_y, b.skew_y),
                   dot_f64(a.skew_y, b.skew_x, a.scale_y, b.scale_y),
                   dot_f64(a.scale_x, b.translate_x, a.skew_x, b.translate_y) + a.translate_x,
                   dot_f64(a.skew_y, b.translate_x, a.scale_y, b.translate_y) + a.translate_y};
}

std::optional<Transform> Transform::invert() const noexcept {
  if (is_identity()) return *this;
  if (!has_skew()) {
    if (scale_x == 1.0f && scale_y == 1.0f) return from_translate(-translate_x, -translate_y);
    // A zero scale becomes an infinity here, which the finiteness test below turns into none.
    const float inv_x = 1.0f / scale_x;
    const float inv_y = 1.0f / scale_y;
    const Transform r{inv_x, 0.0f, 0.0f, inv_y, -translate_x * inv_x, -translate_y * inv_y};
    if (!r.is_finite()) return std::nullopt;
    return r;
  }
  const double sx = scale_x, kx = skew_x, ky = skew_y, sy = scale_y;
  const double tx = translate_x, ty = translate_y;
  const double det = sx * sy - kx * ky;
  // (1/4096)^3: below this the inverse is dominated by rounding.
  constexpr float kMinDet = 1.4551915228366852e-11f;
  // Negated so that a NaN determinant is refused too.
  if (!(std::fabs(static_cast<float>(det)) > kMinDet)) return std::nullopt;
  const double inv = 1.0 / det;
  const Transform r{static_cast<float>(sy * inv),
                    static_cast<float>(-kx * inv),
                    static_cast<float>(-ky * inv),
                    static_cast<float>(sx * inv),
                    static_cast<float>((kx * ty - sy * tx) * inv),
                    static_cast<float>((ky * tx - sx * ty) * inv)};
  if (!r.is_finite()) return std::nullopt;
  return r;
}

void Transform::map_points(std::span<Point> points) const noexcept {
  if (points.empty() || is_identity()) return;
  if (!has_skew()) {
    if (scale_x == 1.0f && scale_y == 1.0f) {
      for (Point& p : points) {
        p.x += translate_x;
        p.y += translate_y;
      }
      return;
    }
    for (Point& p : points) {
      p.x = p.x * scale_x + translate_x;
      p.y = p.y * scale_y + translate_y;
    }
    return;
  }
  for (Point& p : points) {
    // Both old coordinates are kept, because p.x is overwritten before the new y is worked out
    // from it.
    const float x = p.x;
    const float y = p.y;
    p.x = (scale_x * x + skew_x * y) + translate_x;
    p.y = (skew_y * x + scale_y * y) + translate_y;
  }
}

}  // namespace vorn_pixmill_path
