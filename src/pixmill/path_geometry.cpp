/*
 * Splits cubics and quadratics into pieces that share their joints, so n cuts of a cubic give 3·n
 * + 4 points. The cubic splitters first find parameters, from the derivative, the curvature or an
 * axis-aligned line, and then cut. Those for extrema and curvature go through chop_cubic_at, which
 * cuts repeatedly with chop_cubic_at2, while the one for intercepts cuts in f64 and narrows the
 * result to float. After a cut at an extremum, the points beside the joint take the joint's
 * coordinate, which removes what rounding left there.
 */
#include "pixmill/path_geometry.h"

#include <algorithm>
#include <cmath>

#include "pixmill/path64.h"

namespace vorn_pixmill::path_geometry {
namespace {

float get(const Point& p, bool y_axis) noexcept { return y_axis ? p.y : p.x; }
float& get(Point& p, bool y_axis) noexcept { return y_axis ? p.y : p.x; }

std::size_t chop_cubic_at_extrema(std::span<const Point, 4> src, std::span<Point, 10> dst,
                                  bool y_axis) noexcept {
  const float a = get(src[0], y_axis);
  const float b = get(src[1], y_axis);
  const float c = get(src[2], y_axis);
  const float d = get(src[3], y_axis);
  float t_values[3];
  // The arguments are the coefficients of the cubic's derivative divided by 3. For coordinates 0,
  // 1, 1, 0 they are 0, -2 and 1, which gives the single root t = 0.5.
  const std::size_t n =
      find_unit_quad_roots(3.0f * (b - c) + d - a, 2.0f * (a - 2.0f * b + c), b - a, t_values);
  chop_cubic_at(src, std::span<const float>(t_values, n), dst);
  if (n > 0) {
    // Flat at the extrema, so that each piece is monotonic in that axis.
    get(dst[2], y_axis) = get(dst[3], y_axis);
    get(dst[4], y_axis) = get(dst[3], y_axis);
    if (n == 2) {
      get(dst[5], y_axis) = get(dst[6], y_axis);
      get(dst[7], y_axis) = get(dst[6], y_axis);
    }
  }
  return n;
}

// b lies strictly outside the range of a and c: an extremum.
bool is_not_monotonic(float a, float b, float c) noexcept {
  // Both tests are strict: 0, 3, 1 gives -3 and -2, so true, while a control equal to an end gives
  // a zero difference and counts as monotonic.
  const float ab = a - b;
  const float cb = c - b;
  return (ab > 0.0f && cb > 0.0f) || (ab < 0.0f && cb < 0.0f);
}

std::size_t chop_quad_at_extrema(std::span<const Point, 3> src, std::span<Point, 5> dst,
                                 bool y_axis) noexcept {
  const float a = get(src[0], y_axis);
  float b = get(src[1], y_axis);
  const float c = get(src[2], y_axis);
  if (is_not_monotonic(a, b, c)) {
    // The derivative is zero at (a - b) / (a - 2b + c); for 0, 2, 0 that is -2 / -4 = 0.5.
    if (const auto t = valid_unit_divide(a - b, a - b - b + c)) {
      chop_quad_at(src, *t, dst);
      // Flat at the extremum, so that both pieces are monotonic.
      get(dst[1], y_axis) = get(dst[2], y_axis);
      get(dst[3], y_axis) = get(dst[2], y_axis);
      return 1;
    }
    // The extremum could not be located (it lies at an end, or the
    // division underflowed): pull the control to the nearer end instead.
    b = std::fabs(a - b) < std::fabs(b - c) ? a : c;
  }
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
  get(dst[1], y_axis) = b;
  return 0;
}

}  // namespace

void chop_cubic_at2(std::span<const Point, 4> src, float t, std::span<Point> dst) noexcept {
  if (dst.size() < 7) return;
  vorn_pixmill_path::path_geometry::chop_cubic_at2(src, t, dst.first<7>());
}

void chop_cubic_at(std::span<const Point, 4> src, std::span<const float> t_values,
                   std::span<Point> dst) noexcept {
  const std::size_t n = t_values.size();
  // Too short a destination is left untouched; two parameters, for instance, need ten points.
  if (dst.size() < 3 * n + 4) return;
  if (n == 0) {
    std::copy(src.begin(), src.end(), dst.begin());
    return;
  }
  float t = t_values[0];
  Point piece[4] = {src[0], src[1], src[2], src[3]};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each cut writes seven points, and the next one starts three further on, replacing the right
    // half with its own two halves.
    chop_cubic_at2(piece, t, dst.subspan(offset));
    if (i == n - 1) break;
    offset += 3;
    // Continue with the right piece, the next parameter renormalised to it.
    std::copy(dst.begin() + offset, dst.begin() + offset + 4, piece);
    // Cuts at 0.25 and 0.5 become 0.25 and then 0.25 / 0.75 = 1/3, since the remaining piece spans
    // 0.25 to 1.
    const auto next = valid_unit_divide(t_values[i + 1] - t_values[i], 1.0f - t_values[i]);
    if (!next) {
      const Point end = dst[offset + 3];
      dst[offset + 4] = end;
      dst[offset + 5] = end;
      dst[offset + 6] = end;
      break;
    }
    t = *next;
  }
}

std::size_t chop_cubic_at_y_extrema(std::span<const Point, 4> src, std::span<Point, 10> dst) noexcept {
  return chop_cubic_at_extrema(src, dst, true);
}

std::size_t chop_cubic_at_x_extrema(std::span<const Point, 4> src, std::span<Point, 10> dst) noexcept {
  return chop_cubic_at_extrema(src, dst, false);
}

std::size_t chop_cubic_at_max_curvature(std::span<const Point, 4> src, std::span<float, 3> t_values,
                                        std::span<Point, 13> dst) noexcept {
  float roots[3];
  const std::size_t count = find_cubic_max_curvature(src, roots);
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (0.0f < roots[i] && roots[i] < 1.0f) {
      // The caller's t_values receives only the kept roots, packed from the front.
      t_values[n++] = std::clamp(roots[i], 1.1920928955078125e-7f, 0.9999998807907104f);
    }
  }
  if (n == 0) {
    std::copy(src.begin(), src.end(), dst.begin());
    return 1;
  }
  chop_cubic_at(src, std::span<const float>(t_values.data(), n), dst);
  return n + 1;
}

bool cubic_dchop_at_intercept(std::span<const Point, 4> src, float intercept, bool vertical,
                              std::span<Point, 7> dst) noexcept {
  Cubic64 cubic;
  for (std::size_t i = 0; i < 4; ++i) cubic.points[i] = path64::Point64{src[i].x, src[i].y};
  double roots[3];
  const std::size_t n =
      vertical ? path64::line_cubic_intersections::vertical_intersect(cubic, intercept, roots)
               : path64::line_cubic_intersections::horizontal_intersect(cubic, intercept, roots);
  if (n == 0) return false;
  // Only the first root found is used, even when the line meets the cubic up to three times.
  const auto pieces = cubic.chop_at(roots[0]);
  for (std::size_t i = 0; i < 7; ++i) {
    dst[i] = Point{static_cast<float>(pieces[i].x), static_cast<float>(pieces[i].y)};
  }
  return true;
}

std::size_t chop_quad_at_y_extrema(std::span<const Point, 3> src, std::span<Point, 5> dst) noexcept {
  return chop_quad_at_extrema(src, dst, true);
}

std::size_t chop_quad_at_x_extrema(std::span<const Point, 3> src, std::span<Point, 5> dst) noexcept {
  return chop_quad_at_extrema(src, dst, false);
}

}  // namespace vorn_pixmill::path_geometry
