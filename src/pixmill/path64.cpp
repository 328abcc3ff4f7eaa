/*
 * Solves quadratics and cubics in double precision to find the curve parameters at which a cubic
 * Bezier crosses a vertical or horizontal line. The roots_real functions return real roots, and
 * the roots_valid_t functions narrow them to 0..1. The line intersection takes these algebraic
 * roots first and evaluates the curve at each one; if one misses the line, it falls back on
 * Cubic64::search_roots, which bisects between extrema and inflections. Solvers write into a span
 * owned by the caller and return a count, and entries past that count carry no meaning.
 */
#include "pixmill/path64.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pixmill_path/scalar.h"

namespace vorn_pixmill {
namespace path64 {

// Values that fit in a float are compared as floats; larger ones need a relative difference below
// 2^-19. NaN compares unequal to everything.
bool almost_dequal_ulps(double a, double b) noexcept {
  if (std::fabs(a) < vorn_pixmill_path::scalar::kFloatMax &&
      std::fabs(b) < vorn_pixmill_path::scalar::kFloatMax) {
    return vorn_pixmill_path::scalar::almost_dequal_ulps(static_cast<float>(a), static_cast<float>(b));
  }
  return std::fabs(a - b) / std::fmax(std::fabs(a), std::fabs(b)) < 1.9073486328125e-6;
}

bool approximately_zero(double v) noexcept { return std::fabs(v) < kEpsilon; }

// The test is relative, at 2^-23 of u. Zero is accepted separately because the strict comparison
// would fail when u is zero too.
bool approximately_zero_when_compared_to(double v, double u) noexcept {
  return v == 0.0 || std::fabs(v) < std::fabs(u * 1.1920928955078125e-7);
}

bool approximately_zero_inverse(double v) noexcept { return std::fabs(v) > 8388608.0; }

bool approximately_equal_half(double u, double v) noexcept {
  return std::fabs(u - v) < 5.960464477539063e-8;
}

namespace {

// Appends the roots lying in [0, 1] within 2^-52, clamped, skipping one
// within 2^-52 of a value already kept. Returns the new count.
std::size_t add_valid_ts(const double* s, std::size_t n, std::span<double> t, std::size_t found) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    double v = s[i];
    // Written as a negated range test so that NaN is rejected as well.
    if (!(v > -kEpsilon && v < 1.0 + kEpsilon)) continue;
    v = std::clamp(v, 0.0, 1.0);
    bool duplicate = false;
    for (std::size_t j = 0; j < found; ++j) {
      if (approximately_zero(t[j] - v)) {
        duplicate = true;
        break;
      }
    }
    // Once t is full, further roots are dropped rather than written past its end.
    if (duplicate || found >= t.size()) continue;
    t[found++] = v;
  }
  return found;
}

// Cube root of v >= 0 by a bit-level first guess and three Halley steps.
double cube_root(double v) noexcept {
  if (v < 1.6940658945086007e-21) return 0.0;  // 2^-69
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Dividing the high word by 3 divides the exponent by 3, and the addend restores roughly the two
  // thirds of the exponent bias lost with it. For v = 8 the first guess is about 1.967.
  const auto hi = static_cast<std::uint32_t>(bits >> 32) / 3u + 715094163u;
  double g = std::bit_cast<double>(static_cast<std::uint64_t>(hi) << 32);
  for (int i = 0; i < 3; ++i) {
    const double g3 = g * g * g;
    g = g * (g3 + 2.0 * v) / (2.0 * g3 + v);
  }
  return g;
}

double coord(const Point64& p, SearchAxis axis) noexcept { return axis == SearchAxis::X ? p.x : p.y; }

}  // namespace

namespace quad64 {

namespace {
// Solves b*t + c = 0. With b near zero there is no root, unless c is exactly zero: then any t fits
// and 0 stands for them all.
std::size_t handle_linear(double b, double c, std::span<double, 2> s) noexcept {
  if (approximately_zero(b)) {
    s[0] = 0.0;
    return c == 0.0 ? 1 : 0;
  }
  s[0] = -c / b;
  return 1;
}
}  // namespace

// Works on the form t² + 2pt + q = 0, whose roots are -p ± sqrt(p² - q). For 1, -3, 2: p = -1.5, q
// = 2, the square root is 0.5, and the roots are 2 and 1.
std::size_t roots_real(double a, double b, double c, std::span<double, 2> s) noexcept {
  if (a == 0.0) return handle_linear(b, c, s);
  const double p = b / (2.0 * a);
  const double q = c / a;
  // A tiny a that makes p or q exceed 2^23 would swamp the result with rounding error, so the
  // squared term is dropped.
  if (approximately_zero(a) && (approximately_zero_inverse(p) || approximately_zero_inverse(q))) {
    return handle_linear(b, c, s);
  }
  const double p2 = p * p;
  // When p² falls short of q only by rounding, this still counts as a double root, with sqrt_d
  // left at 0.
  if (!almost_dequal_ulps(p2, q) && p2 < q) return 0;
  double sqrt_d = 0.0;
  if (p2 > q) sqrt_d = std::sqrt(p2 - q);
  s[0] = sqrt_d - p;
  s[1] = -sqrt_d - p;
  return almost_dequal_ulps(s[0], s[1]) ? 1 : 2;
}

std::size_t roots_valid_t(double a, double b, double c, std::span<double> t) noexcept {
  double s[2];
  const std::size_t n = roots_real(a, b, c, s);
  return add_valid_ts(s, n, t, 0);
}

}  // namespace quad64

namespace cubic64 {

std::size_t roots_real(double a_in, double b_in, double c_in, double d_in,
                       std::span<double, 3> s) noexcept {
  const double A = a_in, B = b_in, C = c_in, D = d_in;
  // A of exactly zero passes all four tests, so the divisions by A further down never see a zero.
  if (approximately_zero(A) && approximately_zero_when_compared_to(A, B) &&
      approximately_zero_when_compared_to(A, C) && approximately_zero_when_compared_to(A, D)) {
    return quad64::roots_real(B, C, D, s.first<2>());
  }
  if (approximately_zero_when_compared_to(D, A) && approximately_zero_when_compared_to(D, B) &&
      approximately_zero_when_compared_to(D, C)) {
    // 0 is a root.
    std::size_t n = quad64::roots_real(A, B, C, s.first<2>());
    // The quadratic left after dividing out t may itself have a root at 0, which must not be
    // listed twice. It yields at most two roots, so the third slot is free.
    for (std::size_t i = 0; i < n; ++i) {
      if (approximately_zero(s[i])) return n;
    }
    s[n++] = 0.0;
    return n;
  }
  // The sum of the coefficients is the value at t = 1. Dividing by (t - 1) leaves A, A + B, -D: 1,
  // -6, 11, -6 becomes 1, -5, 6 with roots 3 and 2, and 1 is added.
  if (approximately_zero(A + B + C + D)) {
    // 1 is a root.
    std::size_t n = quad64::roots_real(A, A + B, -D, s.first<2>());
    for (std::size_t i = 0; i < n; ++i) {
      if (almost_dequal_ulps(s[i], 1.0)) return n;
    }
    s[n++] = 1.0;
    return n;
  }

  const double a = B / A;
  const double b = C / A;
  const double c = D / A;
  const double a2 = a * a;
  const double Q = (a2 - b * 3.0) / 9.0;
  const double R = (2.0 * a2 * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double R2 = R * R;
  const double Q3 = Q * Q * Q;
  const double R2_minus_Q3 = R2 - Q3;
  const double adiv3 = a / 3.0;
  std::size_t n = 0;
  // R² < Q³ implies Q > 0, so both square roots are real. For 1, -9, 26, -24: Q = 1/3, R = 0,
  // theta is a quarter turn, and the roots come out as 2, 4, 3, so they are not sorted.
  if (R2_minus_Q3 < 0.0) {
    // Three real roots.
    constexpr double kTwoPi = 6.283185307179586;
    const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
    const double neg2_root_q = -2.0 * std::sqrt(Q);
    s[n++] = neg2_root_q * std::cos(theta / 3.0) - adiv3;
    double r = neg2_root_q * std::cos((theta + kTwoPi) / 3.0) - adiv3;
    if (!almost_dequal_ulps(s[0], r)) s[n++] = r;
    r = neg2_root_q * std::cos((theta - kTwoPi) / 3.0) - adiv3;
    // The n == 1 test keeps s[1] from being read when the second root was dropped as a duplicate.
    if (!almost_dequal_ulps(s[0], r) && (n == 1 || !almost_dequal_ulps(s[1], r))) s[n++] = r;
  } else {
    // One real root, and a double one when R² and Q³ nearly meet.
    double k = cube_root(std::fabs(R) + std::sqrt(R2_minus_Q3));
    // The sign is applied after the cube root, so |R| and the square root add without cancelling.
    // For t³ - 8: R = -4, Q = 0, k = cube_root(8) = 2, and the root is 2.
    if (R > 0.0) k = -k;
    if (k != 0.0) k += Q / k;
    s[n++] = k - adiv3;
    // For 1, -9, 24, -20: Q = 1 and R = -1, so k ends as 2, the single root is 2 + 3 = 5 and the
    // double one is -1 + 3 = 2.
    if (almost_dequal_ulps(R2, Q3)) {
      const double r = -k / 2.0 - adiv3;
      if (!almost_dequal_ulps(s[0], r)) s[n++] = r;
    }
  }
  return n;
}

std::size_t roots_valid_t(double a, double b, double c, double d, std::span<double, 3> t) noexcept {
  double s[3];
  const std::size_t n = roots_real(a, b, c, d, s);
  std::size_t found = add_valid_ts(s, n, t, 0);
  // Roots just outside the unit interval are taken as its ends.
  for (std::size_t i = 0; i < n && found < 3; ++i) {
    const double r = s[i];
    // The product is at most zero only for r between 1 and 1.00005. So 1.00002 becomes 1, while
    // 1.1 makes both factors negative and is left out. The branch below mirrors this at 0.
    if (!(r < 1.0 + kEpsilon) && (1.00005 - r) * (1.0 - r) <= 0.0) {
      bool have = false;
      for (std::size_t j = 0; j < found; ++j) have = have || approximately_zero(t[j] - 1.0);
      if (!have) t[found++] = 1.0;
    } else if (!(r > -kEpsilon) && (-0.00005 - r) * (0.0 - r) <= 0.0) {
      bool have = false;
      for (std::size_t j = 0; j < found; ++j) have = have || approximately_zero(t[j]);
      if (!have) t[found++] = 0.0;
    }
  }
  return found;
}

// Solves the derivative of the Bezier coordinate, divided by 3. For 0, 1, 1, 0 the squared term
// vanishes, leaving -2t + 1 and the extremum 0.5.
std::size_t find_extrema(double p0, double p1, double p2, double p3, std::span<double> t) noexcept {
  const double a = 3.0 * (p1 - p2) + p3 - p0;
  const double b = 2.0 * (p0 - 2.0 * p1 + p2);
  const double c = p1 - p0;
  return quad64::roots_valid_t(a, b, c, t);
}

}  // namespace cubic64

namespace line_cubic_intersections {
namespace {

std::size_t intersect(const Cubic64& cubic, double intercept, SearchAxis axis,
                      std::span<double, 3> roots) noexcept {
  const double p0 = coord(cubic.points[0], axis);
  const double p1 = coord(cubic.points[1], axis);
  const double p2 = coord(cubic.points[2], axis);
  const double p3 = coord(cubic.points[3], axis);
  // Converts the control values to power form; subtracting the intercept in D turns the crossings
  // into roots.
  const double A = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
  const double B = 3.0 * p0 - 6.0 * p1 + 3.0 * p2;
  const double C = 3.0 * (p1 - p0);
  const double D = p0 - intercept;
  std::size_t count = cubic64::roots_valid_t(A, B, C, D, roots);
  for (std::size_t i = 0; i < count; ++i) {
    const double at = coord(cubic.point_at_t(roots[i]), axis);
    // One miss discards all the algebraic roots, as the search refills roots from the start.
    if (!approximately_zero(at - intercept)) {
      // The algebraic roots are too inaccurate here: search numerically.
      double extremes[6] = {};
      const std::size_t n = cubic64::find_extrema(p0, p1, p2, p3, std::span<double>(extremes, 2));
      return cubic.search_roots(n, axis, extremes, intercept, roots);
    }
  }
  return count;
}

}  // namespace

// The results are curve parameters in 0..1, not y coordinates.
std::size_t vertical_intersect(const Cubic64& cubic, double x, std::span<double, 3> roots) noexcept {
  return intersect(cubic, x, SearchAxis::X, roots);
}

std::size_t horizontal_intersect(const Cubic64& cubic, double y, std::span<double, 3> roots) noexcept {
  return intersect(cubic, y, SearchAxis::Y, roots);
}

}  // namespace line_cubic_intersections
}  // namespace path64

using path64::Point64;

Point64 Cubic64::point_at_t(double t) const noexcept {
  // The ends are returned exactly, without rounding from the polynomial.
  if (t == 0.0) return points[0];
  if (t == 1.0) return points[3];
  const double one_t = 1.0 - t;
  const double one_t2 = one_t * one_t;
  const double a = one_t2 * one_t;
  const double b = 3.0 * one_t2 * t;
  const double t2 = t * t;
  const double c = 3.0 * one_t * t2;
  const double d = t2 * t;
  return Point64{a * points[0].x + b * points[1].x + c * points[2].x + d * points[3].x,
                 a * points[0].y + b * points[1].y + c * points[2].y + d * points[3].y};
}

// Points 0 to 3 form the first part and 3 to 6 the second, sharing the split point at index 3.
std::array<Point64, 7> Cubic64::chop_at(double t) const noexcept {
  const Point64 p0 = points[0], p1 = points[1], p2 = points[2], p3 = points[3];
  std::array<Point64, 7> dst;
  if (t == 0.5) {
    auto half = [&](auto f) { return Point64{f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)}; };
    dst[0] = p0;
    dst[1] = half([](double a, double b, double, double) { return (a + b) / 2.0; });
    dst[2] = half([](double a, double b, double c, double) { return (a + 2.0 * b + c) / 4.0; });
    dst[3] = half([](double a, double b, double c, double d) { return (a + 3.0 * (b + c) + d) / 8.0; });
    dst[4] = half([](double, double b, double c, double d) { return (b + 2.0 * c + d) / 4.0; });
    dst[5] = half([](double, double, double c, double d) { return (c + d) / 2.0; });
    dst[6] = p3;
    return dst;
  }
  // Three rounds of interpolation reduce four points to the one at t, and the intermediate points
  // become the control points of the two parts.
  auto lerp = [t](Point64 a, Point64 b) { return Point64{(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y}; };
  const Point64 ab = lerp(p0, p1);
  const Point64 bc = lerp(p1, p2);
  const Point64 cd = lerp(p2, p3);
  const Point64 abc = lerp(ab, bc);
  const Point64 bcd = lerp(bc, cd);
  const Point64 abcd = lerp(abc, bcd);
  dst = {p0, ab, abc, abcd, bcd, cd, p3};
  return dst;
}

// Between neighbouring extrema the coordinate runs one way, so each interval is searched for a
// single crossing. On entry ext holds the extrema at its front; its six slots just fit two
// extrema, two inflections and both ends.
std::size_t Cubic64::search_roots(std::size_t extrema, path64::SearchAxis axis,
                                  std::span<double, 6> ext, double intercept,
                                  std::span<double, 3> roots) const noexcept {
  using namespace path64;
  // At most two extrema and two inflections, then 0 and 1.
  extrema = std::min<std::size_t>(extrema, 2);
  const Point64 A{points[1].x - points[0].x, points[1].y - points[0].y};
  const Point64 B{points[2].x - 2.0 * points[1].x + points[0].x,
                  points[2].y - 2.0 * points[1].y + points[0].y};
  const Point64 C{points[3].x + 3.0 * (points[1].x - points[2].x) - points[0].x,
                  points[3].y + 3.0 * (points[1].y - points[2].y) - points[0].y};
  // Inflections are where the cross product of the first and second derivatives is zero; its cubic
  // term cancels, leaving this quadratic.
  extrema += quad64::roots_valid_t(B.x * C.y - B.y * C.x, A.x * C.y - A.y * C.x, A.x * B.y - A.y * B.x,
                                   ext.subspan(extrema, 2));
  // From here extrema counts the intervals and total the points. A lone extremum at 0.5 gives 0.5,
  // 0, 1, two intervals, and sorts to 0, 0.5, 1.
  ext[extrema++] = 0.0;
  ext[extrema] = 1.0;
  const std::size_t total = extrema + 1;
  for (std::size_t i = 1; i < total; ++i) {
    const double v = ext[i];
    std::size_t j = i;
    while (j > 0 && ext[j - 1] > v) {
      ext[j] = ext[j - 1];
      --j;
    }
    ext[j] = v;
  }

  // Bisection for the crossing within [lo, hi]; -1 when there is none.
  auto binary_search = [&](double lo, double hi) -> double {
    double t = (lo + hi) / 2.0;
    double step = (t - lo) / 2.0;
    Point64 at = point_at_t(t);
    double d = coord(at, axis) - intercept;
    // A midpoint that already lies on the line is the root. Otherwise each
    // round halves the step, so finite input ends long before the cap; the
    // cap only stops a walk over NaN coordinates.
    for (int round = 0; round < 2100 && !approximately_zero(d); ++round) {
      const double prior_t = std::max(lo, t - step);
      const Point64 less = point_at_t(prior_t);
      // The curve barely moves between the two probes, yet the line is not reached, so the
      // interval is given up.
      if (approximately_equal_half(less.x, at.x) && approximately_equal_half(less.y, at.y)) return -1.0;
      const double less_d = coord(less, axis) - intercept;
      const double last_step = step;
      step /= 2.0;
      // Steps back if that lowers the distance or crosses the line, otherwise tries forward by the
      // unhalved step. For a coordinate equal to t and intercept 0.3 over 0..1, t goes 0.5, 0.25,
      // 0.375.
      if (d > 0.0 ? d > less_d : d < less_d) {
        t = prior_t;
      } else {
        const double next_t = t + last_step;
        if (next_t > hi) return -1.0;
        const Point64 more = point_at_t(next_t);
        if (approximately_equal_half(more.x, at.x) && approximately_equal_half(more.y, at.y)) return -1.0;
        const double more_d = coord(more, axis) - intercept;
        // No crossing before next either: try again with the halved step.
        if (d > 0.0 ? d <= more_d : d >= more_d) continue;
        t = next_t;
      }
      at = point_at_t(t);
      d = coord(at, axis) - intercept;
    }
    if (approximately_zero(d)) return t;
    return -1.0;
  };

  std::size_t valid = 0;
  for (std::size_t i = 0; i < extrema;) {
    const double lo = ext[i];
    const double hi = ext[++i];
    // An extremum or inflection at 0 or 1, or two that coincide, leaves an empty interval.
    if (lo == hi) continue;
    const double t = binary_search(lo, hi);
    if (t >= 0.0) {
      // roots has three slots, so a fourth hit gives up with a count of 0 instead of writing past
      // the end.
      if (valid >= 3) return 0;
      roots[valid++] = t;
    }
  }
  return valid;
}

}  // namespace vorn_pixmill
