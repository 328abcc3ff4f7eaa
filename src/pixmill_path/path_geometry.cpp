/*
 * Evaluates, splits and solves Bézier curves in f32, turns conics into runs of quadratics and
 * builds circular arcs out of conics. The quadratic solver passes its quotients through
 * valid_unit_divide, which lets out only values strictly inside (0, 1). The cusp search takes
 * candidate parameters from the curvature solver and tests them with the general derivative. Conic
 * conversion estimates an error, picks a subdivision level from it and halves the conic
 * recursively into a span, each half writing behind the one before. No state is kept between
 * calls; a refusal shows as an empty optional or a zero count.
 */
#include "pixmill_path/path_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pixmill_path/scalar.h"

namespace vorn_pixmill_path {
namespace path_geometry {

std::optional<float> valid_unit_divide(float numer, float denom) noexcept {
  // With numer made non-negative one ordering test is enough: -1 / -4 becomes 1 / 4 and gives
  // 0.25, while 1 / -4 is refused below because 1 >= -4.
  if (numer < 0.0f) {
    numer = -numer;
    denom = -denom;
  }
  if (denom == 0.0f || numer == 0.0f || numer >= denom) return std::nullopt;
  const float r = numer / denom;
  // NaN input fails the comparisons above and arrives as a NaN quotient, and a tiny quotient can
  // underflow to 0. The negated range test refuses both.
  if (!(r > 0.0f && r < 1.0f)) return std::nullopt;
  return r;
}

std::size_t find_unit_quad_roots(float a, float b, float c, std::span<float, 3> roots) noexcept {
  // Without a t² term the root is -C / B. If b is zero as well, the zero denominator is refused
  // and the count is 0.
  if (a == 0.0f) {
    if (const auto r = valid_unit_divide(-c, b)) {
      roots[0] = *r;
      return 1;
    }
    return 0;
  }
  // The discriminant in f64: B² and 4AC are often close, and their f32
  // difference would lose the double root.
  const double disc = static_cast<double>(b) * static_cast<double>(b) -
                      4.0 * static_cast<double>(a) * static_cast<double>(c);
  if (disc < 0.0) return 0;
  const auto r = static_cast<float>(std::sqrt(disc));
  // A NaN discriminant passes the test for disc < 0, since comparisons with NaN are false, and is
  // stopped here.
  if (!scalar::is_finite(r)) return 0;
  // b and r are combined with equal signs, so nothing cancels; the roots are then q / a and c / q.
  // For 8t² - 6t + 1, r = 2 and q = 4, giving 4/8 = 0.5 and 1/4 = 0.25, which are swapped into
  // order below.
  const float q = b < 0.0f ? -(b - r) / 2.0f : -(b + r) / 2.0f;
  std::size_t n = 0;
  if (const auto t = valid_unit_divide(q, a)) roots[n++] = *t;
  if (const auto t = valid_unit_divide(c, q)) roots[n++] = *t;
  if (n == 2) {
    if (roots[0] > roots[1]) {
      std::swap(roots[0], roots[1]);
    } else if (roots[0] == roots[1]) {
      n = 1;
    }
  }
  return n;
}

float clamp_unit(float t) noexcept {
  // NaN has to be caught first: std::clamp compares with < and would hand it back unchanged.
  if (!scalar::is_finite(t)) return 0.0f;
  return std::clamp(t, 0.0f, 1.0f);
}

namespace {

// Exact at t = 0 for finite input, but at t = 1 rounding in (b - a) + a can miss b, so end points
// that must match exactly are copied, not interpolated.
Point lerp(Point a, Point b, float t) noexcept {
  return Point{(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y};
}

// Polynomial coefficients of one axis of a cubic, named as in the formulas:
// a = p1 - p0, b = p2 - 2p1 + p0, c = p3 + 3(p1 - p2) - p0.
struct CubicCoeffs {
  // Each Point carries both axes. The cubic is c·t³ + 3b·t² + 3a·t + p0, so c·t² + 2b·t + a is one
  // third of its derivative.
  Point a, b, c;
};

CubicCoeffs cubic_coeffs(std::span<const Point, 4> s) noexcept {
  CubicCoeffs k;
  k.a = Point{s[1].x - s[0].x, s[1].y - s[0].y};
  k.b = Point{s[2].x - 2.0f * s[1].x + s[0].x, s[2].y - 2.0f * s[1].y + s[0].y};
  k.c = Point{s[3].x + 3.0f * (s[1].x - s[2].x) - s[0].x, s[3].y + 3.0f * (s[1].y - s[2].y) - s[0].y};
  return k;
}

}  // namespace

Point eval_quad_at(std::span<const Point, 3> src, float t) noexcept {
  auto axis = [t](float p0, float p1, float p2) {
    const float a = p2 - 2.0f * p1 + p0;
    const float b = 2.0f * (p1 - p0);
    return (a * t + b) * t + p0;
  };
  return Point{axis(src[0].x, src[1].x, src[2].x), axis(src[0].y, src[1].y, src[2].y)};
}

void chop_quad_at(std::span<const Point, 3> src, float t, std::span<Point, 5> dst) noexcept {
  // Copies are taken before dst is written, so src may overlap dst.
  const Point p0 = src[0], p1 = src[1], p2 = src[2];
  const Point ab = lerp(p0, p1, t);
  const Point bc = lerp(p1, p2, t);
  dst[0] = p0;
  dst[1] = ab;
  dst[2] = lerp(ab, bc, t);
  dst[3] = bc;
  dst[4] = p2;
}

// The pieces are dst[0..3] and dst[3..6], with the split point abcd stored once for both. As src
// is read in full before the first write, the spans may overlap.
void chop_cubic_at2(std::span<const Point, 4> src, float t, std::span<Point, 7> dst) noexcept {
  const Point ab = lerp(src[0], src[1], t);
  const Point bc = lerp(src[1], src[2], t);
  const Point cd = lerp(src[2], src[3], t);
  const Point abc = lerp(ab, bc, t);
  const Point bcd = lerp(bc, cd, t);
  const Point abcd = lerp(abc, bcd, t);
  const Point p0 = src[0];
  const Point p3 = src[3];
  dst[0] = p0;
  dst[1] = ab;
  dst[2] = abc;
  dst[3] = abcd;
  dst[4] = bcd;
  dst[5] = cd;
  dst[6] = p3;
}

Point eval_cubic_pos_at(std::span<const Point, 4> src, float t) noexcept {
  auto axis = [t](float p0, float p1, float p2, float p3) {
    // Unlike in CubicCoeffs, the factor 3 is already inside a and b here, so the two sets of
    // coefficients are not interchangeable.
    const float a = 3.0f * (p1 - p0);
    const float b = 3.0f * (p2 - 2.0f * p1 + p0);
    const float c = p3 + 3.0f * (p1 - p2) - p0;
    return ((c * t + b) * t + a) * t + p0;
  };
  return Point{axis(src[0].x, src[1].x, src[2].x, src[3].x),
               axis(src[0].y, src[1].y, src[2].y, src[3].y)};
}

Point eval_cubic_derivative(std::span<const Point, 4> src, float t) noexcept {
  const CubicCoeffs k = cubic_coeffs(src);
  return Point{(k.c.x * t + 2.0f * k.b.x) * t + k.a.x, (k.c.y * t + 2.0f * k.b.y) * t + k.a.y};
}

Point eval_cubic_tangent_at(std::span<const Point, 4> src, float t) noexcept {
  // At a degenerate end the derivative vanishes; the direction comes from
  // the next control point instead, or from the chord.
  if ((t == 0.0f && src[0] == src[1]) || (t == 1.0f && src[2] == src[3])) {
    Point tangent = t == 0.0f ? src[2] - src[0] : src[3] - src[1];
    // Three coincident points leave only the chord, as with p0 = p1 = p2 at t = 0. If all four
    // coincide the result is (0, 0), which a caller has to expect before normalizing.
    if (tangent.is_zero()) tangent = src[3] - src[0];
    return tangent;
  }
  return eval_cubic_derivative(src, t);
}

std::size_t find_cubic_max_curvature(std::span<const Point, 4> src,
                                     std::span<float, 3> t_values) noexcept {
  // Coefficients of F'·F'' per axis, summed over the two axes.
  auto axis = [](float p0, float p1, float p2, float p3, float out[4]) {
    const float a = p1 - p0;
    const float b = p2 - 2.0f * p1 + p0;
    const float c = p3 + 3.0f * (p1 - p2) - p0;
    // The product (c·t² + 2b·t + a)(c·t + b), highest power first; constant factors of F' and F''
    // are dropped as they do not move the roots.
    out[0] = c * c;
    out[1] = 3.0f * b * c;
    out[2] = 2.0f * b * b + c * a;
    out[3] = a * b;
  };
  float kx[4], ky[4];
  axis(src[0].x, src[1].x, src[2].x, src[3].x, kx);
  axis(src[0].y, src[1].y, src[2].y, src[3].y, ky);
  float k[4];
  for (int i = 0; i < 4; ++i) k[i] = kx[i] + ky[i];

  // k[0] is a sum of squares, so a tiny value means both cubic terms nearly vanish and 1 / k[0]
  // would blow up. This path yields only roots strictly inside (0, 1), whereas the ones below can
  // also return 0 and 1.
  if (std::fabs(k[0]) <= scalar::kNearlyZero) {
    return find_unit_quad_roots(k[1], k[2], k[3], t_values);
  }

  const float inv = 1.0f / k[0];
  const float a = k[1] * inv;
  const float b = k[2] * inv;
  const float c = k[3] * inv;
  const float q = (a * a - b * 3.0f) / 9.0f;
  const float r = (2.0f * a * a * a - 9.0f * a * b + 27.0f * c) / 54.0f;
  const float q3 = q * q * q;
  const float r2_minus_q3 = r * r - q3;
  const float adiv3 = a / 3.0f;

  // Three real roots, found by the trigonometric method. r² < q³ implies q > 0, so both square
  // roots are defined; the clamp keeps a ratio rounded just past ±1 within the domain of acos.
  if (r2_minus_q3 < 0.0f) {
    constexpr float kTwoPi = 6.2831855f;
    const float theta = std::acos(std::clamp(r / std::sqrt(q3), -1.0f, 1.0f));
    const float neg2_root_q = -2.0f * std::sqrt(q);
    // Roots outside [0, 1] are moved to the nearer end, not dropped, so a returned 0 or 1 need not
    // be a true root.
    float s[3] = {clamp_unit(neg2_root_q * std::cos(theta / 3.0f) - adiv3),
                  clamp_unit(neg2_root_q * std::cos((theta + kTwoPi) / 3.0f) - adiv3),
                  clamp_unit(neg2_root_q * std::cos((theta - kTwoPi) / 3.0f) - adiv3)};
    std::sort(s, s + 3);
    std::size_t n = 3;
    if (s[0] == s[1]) {
      n = 1;
    } else if (s[1] == s[2]) {
      n = 2;
    }
    for (std::size_t i = 0; i < n; ++i) t_values[i] = s[i];
    return n;
  }

  // The f32 just below 1/3, as the cube root is taken with it.
  constexpr float kOneThird = 0.3333333134651184f;
  // Cardano's formula for a single real root. Adding the square root to |r| avoids cancellation,
  // and the sign is restored afterwards.
  float s = std::pow(std::fabs(r) + std::sqrt(r2_minus_q3), kOneThird);
  if (r > 0.0f) s = -s;
  // s is zero for a triple root, where q / s would be 0 / 0. For (t - 0.5)³, a = -1.5 and q = r =
  // 0, so the result is 0 + 0.5.
  if (s != 0.0f) s += q / s;
  t_values[0] = clamp_unit(s - adiv3);
  return 1;
}

std::optional<float> find_cubic_cusp(std::span<const Point, 4> src) noexcept {
  if (src[0] == src[1] || src[2] == src[3]) return std::nullopt;
  // p[a] and p[a+1] lie strictly on opposite sides of the line through
  // p[b], p[b+1].
  auto opposite_sides = [&](int a, int b) {
    const Point origin = src[b];
    const Point line = src[b + 1] - origin;
    const float c0 = line.cross(src[a] - origin);
    const float c1 = line.cross(src[a + 1] - origin);
    return c0 * c1 < 0.0f;
  };
  // Both tests together mean that the segments p0p1 and p2p3 cross. For (0,0), (1,1), (0,1), (1,0)
  // they do, and both derivative components vanish at t = 0.5.
  if (!opposite_sides(0, 2) || !opposite_sides(2, 0)) return std::nullopt;

  float t_values[3];
  const std::size_t n = find_cubic_max_curvature(src, t_values);
  // The threshold scales with the squared size of the control polygon, so the test is relative and
  // scaling the curve does not change the answer. The points above give 1e-8 · (2 + 1 + 2) = 5e-8.
  const float precision = 1e-8f * ((src[1] - src[0]).length_sqd() + (src[2] - src[1]).length_sqd() +
                                   (src[3] - src[2]).length_sqd());
  for (std::size_t i = 0; i < n; ++i) {
    const float t = t_values[i];
    if (!(t > 0.0f && t < 1.0f)) continue;
    const Point d = eval_cubic_derivative(src, t);
    if (d.length_sqd() < precision) return t;
  }
  return std::nullopt;
}

namespace {

// (a - b)·(c - b) <= 0: b lies between a and c, ends included.
bool between(float a, float b, float c) noexcept { return (a - b) * (c - b) <= 0.0f; }

void chop_conic(const Conic& src, Conic& first, Conic& second) noexcept {
  const float w = src.weight;
  const Point p0 = src.points[0], p1 = src.points[1], p2 = src.points[2];
  const float s = 1.0f / (1.0f + w);
  const Point wp1{w * p1.x, w * p1.y};
  Point m{(2.0f * wp1.x + p0.x + p2.x) * s * 0.5f, (2.0f * wp1.y + p0.y + p2.y) * s * 0.5f};
  if (!m.product_is_finite()) {
    // Large coordinates overflow the weighted sum in f32.
    const double wd = w;
    const double sd = 1.0 / (1.0 + wd);
    m.x = static_cast<float>((2.0 * wd * p1.x + p0.x + p2.x) * sd * 0.5);
    m.y = static_cast<float>((2.0 * wd * p1.y + p0.y + p2.y) * sd * 0.5);
  }
  // Each halving moves the weight towards 1, where a conic is a plain quadratic: 0.7071 becomes
  // 0.9239, then 0.9808.
  const float new_w = std::sqrt(0.5f * w + 0.5f);
  first.points = {p0, Point{(p0.x + wp1.x) * s, (p0.y + wp1.y) * s}, m};
  first.weight = new_w;
  second.points = {m, Point{(wp1.x + p2.x) * s, (wp1.y + p2.y) * s}, p2};
  second.weight = new_w;

  // A y-monotonic conic must give y-monotonic halves: the scan converter
  // relies on it, and rounding can push the middle or a control point out.
  const float start_y = p0.y;
  const float end_y = p2.y;
  if (between(start_y, p1.y, end_y)) {
    const float mid_y = first.points[2].y;
    if (!between(start_y, mid_y, end_y)) {
      const float closer = std::fabs(mid_y - start_y) < std::fabs(mid_y - end_y) ? start_y : end_y;
      // The middle point is stored in both halves and must change in both, or the curve would come
      // apart at the joint.
      first.points[2].y = closer;
      second.points[0].y = closer;
    }
    if (!between(start_y, first.points[1].y, first.points[2].y)) first.points[1].y = start_y;
    if (!between(second.points[0].y, second.points[1].y, end_y)) second.points[1].y = end_y;
  }
}

}  // namespace

std::size_t subdivide(const Conic& conic, std::span<Point> out, std::uint8_t level) noexcept {
  // The level test comes first so that the shift stays in range. A refusal writes nothing.
  if (level > 16 || out.size() < (std::size_t{2} << level)) return 0;
  if (level == 0) {
    // The weight is dropped here and the start point is not written: it is the end of the previous
    // quadratic, or for the first one the caller's to store.
    out[0] = conic.points[1];
    out[1] = conic.points[2];
    return 2;
  }
  Conic first, second;
  chop_conic(conic, first, second);
  const std::size_t n = subdivide(first, out, static_cast<std::uint8_t>(level - 1));
  return n + subdivide(second, out.subspan(n), static_cast<std::uint8_t>(level - 1));
}

}  // namespace path_geometry

std::optional<AutoConicToQuads> AutoConicToQuads::compute(Point p0, Point p1, Point p2,
                                                          float weight) noexcept {
  if (!p0.product_is_finite() || !p1.product_is_finite() || !p2.product_is_finite()) {
    return std::nullopt;
  }
  constexpr float kTolerance = 0.25f;
  const float a = weight - 1.0f;
  const float k = a / ((a + 2.0f) * 4.0f);
  const float ex = k * (p0.x - 2.0f * p1.x + p2.x);
  const float ey = k * (p0.y - 2.0f * p1.y + p2.y);
  const float e = std::sqrt(ex * ex + ey * ey);
  std::uint8_t level;
  // Each level cuts the error estimate by four. For (100,0), (100,100), (0,100) with weight
  // 0.7071, e is about 6.07; e / 16 = 0.38 is too much and e / 64 = 0.09 passes, so level 3 gives
  // 8 quadratics. Level 4 is the cap, however large e is.
  if (e <= kTolerance || e / 4.0f <= kTolerance) {
    level = 1;
  } else if (e / 16.0f <= kTolerance) {
    level = 2;
  } else if (e / 64.0f <= kTolerance) {
    level = 3;
  } else {
    level = 4;
  }

  AutoConicToQuads r;
  r.points[0] = p0;
  const Conic conic{{p0, p1, p2}, weight};
  path_geometry::subdivide(conic, std::span<Point>(r.points).subspan(1), level);
  const std::size_t quads = std::size_t{1} << level;
  const std::size_t last = 2 * quads;
  bool finite = true;
  for (std::size_t i = 0; i <= last; ++i) {
    if (!r.points[i].product_is_finite()) {
      finite = false;
      break;
    }
  }
  if (!finite) {
    // Only interior points are replaced, so the curve still joins p0 and p2 exactly and runs along
    // the control polygon through p1.
    for (std::size_t i = 1; i < last; ++i) r.points[i] = p1;
  }
  r.len = static_cast<std::uint8_t>(quads);
  return r;
}

std::optional<std::size_t> Conic::build_unit_arc(Point u_start, Point u_stop, PathDirection dir,
                                                 const Transform& user,
                                                 std::span<Conic, 5> dst) noexcept {
  // For unit vectors these are the cosine and sine of the sweep, so (x, y) is the arc's end in a
  // frame where u_start is (1, 0).
  const float x = u_start.dot(u_stop);
  float y = u_start.cross(u_stop);
  const float abs_y = std::fabs(y);
  // Coincident vectors: no arc in the direction that would be a full turn.
  if (abs_y <= scalar::kNearlyZero && x > 0.0f &&
      ((y >= 0.0f && dir == PathDirection::Clockwise) ||
       (y <= 0.0f && dir == PathDirection::CounterClockwise))) {
    return std::nullopt;
  }
  // From here on the arc is built as clockwise; the mirroring by pre_scale below undoes this flip.
  if (dir == PathDirection::CounterClockwise) y = -y;

  std::size_t quadrant;
  // y == 0 with x > 0 has already returned, so only opposite vectors get here.
  if (y == 0.0f) {
    quadrant = 2;  // 180°
  } else if (x == 0.0f) {
    quadrant = y > 0.0f ? 1 : 3;
  } else {
    // Counts the full quarter turns. For 240°, x = -0.5 and y = -0.87: y < 0 gives 2 and equal
    // signs add 0, leaving 60° for the final conic.
    quadrant = (y < 0.0f ? 2 : 0) + ((x < 0.0f) != (y < 0.0f) ? 1 : 0);
  }

  static constexpr Point kQuadrantPoints[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1},
                                               {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  constexpr float kQuadrantWeight = 0.70710677f;

  std::size_t count = 0;
  for (std::size_t i = 0; i < quadrant; ++i) {
    dst[count++] = Conic{{kQuadrantPoints[2 * i], kQuadrantPoints[2 * i + 1], kQuadrantPoints[2 * i + 2]},
                         kQuadrantWeight};
  }

  const Point final_pt{x, y};
  const Point last_q = kQuadrantPoints[quadrant * 2];
  // d is the cosine of the remaining angle and w that of its half; the control point lies on the
  // bisector at distance 1 / w. For 60°, d = 0.5, w = 0.866 and the distance is 1.155.
  const float d = last_q.dot(final_pt);
  if (d < 1.0f) {
    const float w = std::sqrt((1.0f + d) / 2.0f);
    Point control = last_q + final_pt;
    control.set_length(1.0f / w);  // (0, 0) when it fails
    Point diff = last_q - control;
    // Only the success of normalize matters: it fails when the control point coincides with
    // last_q.
    if (diff.normalize()) dst[count++] = Conic{{last_q, control, final_pt}, w};
  }

  Transform ts{u_start.x, -u_start.y, u_start.y, u_start.x, 0.0f, 0.0f};
  if (dir == PathDirection::CounterClockwise) ts = ts.pre_scale(1.0f, -1.0f);
  ts = Transform::concat(user, ts);
  for (std::size_t i = 0; i < count; ++i) ts.map_points(dst[i].points);
  // A sweep so small that x rounds to 1 adds no conic and is also reported as none.
  if (count == 0) return std::nullopt;
  return count;
}

}  // namespace vorn_pixmill_path
