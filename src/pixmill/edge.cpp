/*
 * Converts lines and curves into fixed-point edges that can be stepped down row by row. The make
 * functions scale the points to integers with 6 fractional bits, order them from top to bottom
 * while noting the direction in winding, and drop what covers no row. A curve also gets forward
 * differences, and make calls update once to load the first piece that covers a row into line.
 * Each later update continues from the point where the previous one stopped, so the state must not
 * be changed in between.
 */
#include "pixmill/edge.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/numeric.h"
#include "pixmill/fixed.h"

namespace vorn_pixmill {
namespace {

using fixed::fdot6_div;
using fixed::fdot6_round;
using fixed::fixed_mul;
using fixed::shl;
using fixed::uabs;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

// value × 2^(6+shift), truncated toward zero and saturated to i32.
std::int32_t to_fdot6(float v, int shift) noexcept {
  // The shift scales pixels to edge rows in the same step: 1.5 becomes 96 at shift 0 and 384 at
  // shift 2.
  return vorn_common::sat_cast<std::int32_t>(v * static_cast<float>(1 << (6 + shift)));
}

// dot-6 distance from y0 to the centre of row top.
std::int32_t compute_dy(std::int32_t top, std::int32_t y0) noexcept { return wsub(wadd(shl(top, 6), 32), y0); }

unsigned bit_length(std::uint32_t v) noexcept { return static_cast<unsigned>(std::bit_width(v)); }

// max + min/2: a cheap stand-in for the length of (dx, dy).
std::uint32_t cheap_distance(std::uint32_t dx, std::uint32_t dy) noexcept {
  const std::uint32_t hi = std::max(dx, dy);
  const std::uint32_t lo = std::min(dx, dy);
  return hi + (lo >> 1);
}

}  // namespace

std::optional<LineEdge> LineEdge::make(Point p0, Point p1, int shift) noexcept {
  std::int32_t x0 = to_fdot6(p0.x, shift);
  std::int32_t y0 = to_fdot6(p0.y, shift);
  std::int32_t x1 = to_fdot6(p1.x, shift);
  std::int32_t y1 = to_fdot6(p1.y, shift);
  std::int8_t winding = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    winding = -1;
  }
  const std::int32_t top = fdot6_round(y0);
  const std::int32_t bottom = fdot6_round(y1);
  // Besides dropping edges that cover no row, this keeps the divisor below from being zero, since
  // equal y values round to the same row.
  if (top == bottom) return std::nullopt;

  const std::int32_t slope = fdot6_div(wsub(x1, x0), wsub(y1, y0));
  const std::int32_t dy = compute_dy(top, y0);
  LineEdge e;
  // x0 belongs to the end point, so the slope carries it down to the centre of the first row. For
  // y0 = 80 (1.25 rows) and top = 1, dy is 64 + 32 - 80 = 16, a quarter of a row. The shift by 10
  // takes 6 fractional bits to 16.
  e.x = shl(wadd(x0, fixed_mul(slope, dy)), 10);
  e.dx = slope;
  e.first_y = top;
  e.last_y = wsub(bottom, 1);
  e.winding = winding;
  return e;
}

bool LineEdge::update(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) noexcept {
  // Back from 16.16 to 6 fractional bits. Nothing is swapped here, so the caller must pass y0 no
  // greater than y1. The winding and the list links are left alone, which lets an edge change
  // piece while it stays linked.
  y0 >>= 10;
  y1 >>= 10;
  const std::int32_t top = fdot6_round(y0);
  const std::int32_t bottom = fdot6_round(y1);
  if (top == bottom) return false;
  x0 >>= 10;
  x1 >>= 10;
  const std::int32_t slope = fdot6_div(wsub(x1, x0), wsub(y1, y0));
  const std::int32_t dy = compute_dy(top, y0);
  x = shl(wadd(x0, fixed_mul(slope, dy)), 10);
  dx = slope;
  first_y = top;
  last_y = wsub(bottom, 1);
  return true;
}

std::optional<QuadraticEdge> QuadraticEdge::make(std::span<const Point, 3> points, int shift) noexcept {
  std::int32_t x0 = to_fdot6(points[0].x, shift);
  std::int32_t y0 = to_fdot6(points[0].y, shift);
  const std::int32_t x1 = to_fdot6(points[1].x, shift);
  const std::int32_t y1 = to_fdot6(points[1].y, shift);
  std::int32_t x2 = to_fdot6(points[2].x, shift);
  std::int32_t y2 = to_fdot6(points[2].y, shift);
  std::int8_t winding = 1;
  if (y0 > y2) {
    std::swap(x0, x2);
    std::swap(y0, y2);
    winding = -1;
  }
  if (fdot6_round(y0) == fdot6_round(y2)) return std::nullopt;

  // Number of pieces from the control point's distance to the chord.
  const std::int32_t ddx = wsub(wsub(shl(x1, 1), x0), x2) >> 2;
  // A quarter of 2·p1 - p0 - p2 is the gap between the middle of the curve and the middle of its
  // chord. At shift 0 a distance of 512 (8 pixels) gives (512 + 16) >> 3 = 66, 7 bits long, so n
  // is 3 and the curve gets 8 pieces.
  const std::int32_t ddy = wsub(wsub(shl(y1, 1), y0), y2) >> 2;
  std::uint32_t dist = cheap_distance(uabs(ddx), uabs(ddy));
  dist = (dist + 16u) >> (shift + 3);
  const unsigned n = bit_length(dist) >> 1;
  // At least 1, because cshift - 1 is used as a shift count below; at most 6, so that the count of
  // 64 fits the signed byte.
  const unsigned cshift = std::clamp(n, 1u, 6u);

  QuadraticEdge e;
  e.line.winding = winding;
  QuadState& q = e.curve;
  q.curve_count = static_cast<std::int8_t>(1 << cshift);

  // Both coefficients are stored at half size (shifts of 9 and 10 for factors 1 and 2), and
  // shifting by cshift - 1 instead of cshift puts the factor 2 back. With x at 0, 64, 0 and cshift
  // 1, ax is -65536 and bx 65536, so qdx is 32768: half a pixel, the curve's x at its middle.
  const std::int32_t ax = shl(wadd(wsub(x0, shl(x1, 1)), x2), 9);
  const std::int32_t bx = shl(wsub(x1, x0), 10);
  const std::int32_t ay = shl(wadd(wsub(y0, shl(y1, 1)), y2), 9);
  const std::int32_t by = shl(wsub(y1, y0), 10);
  q.qx = shl(x0, 10);
  q.qy = shl(y0, 10);
  q.qdx = wadd(bx, ax >> cshift);
  q.qdy = wadd(by, ay >> cshift);
  q.qddx = ax >> (cshift - 1);
  q.qddy = ay >> (cshift - 1);
  q.qlast_x = shl(x2, 10);
  q.qlast_y = shl(y2, 10);
  q.curve_shift = static_cast<std::uint8_t>(cshift - 1);
  if (!e.update()) return std::nullopt;
  return e;
}

bool QuadraticEdge::update() noexcept { return edge::update_quadratic(line, curve); }

std::optional<CubicEdge> CubicEdge::make(std::span<const Point, 4> points, int shift) noexcept {
  std::int32_t x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = to_fdot6(points[i].x, shift);
    y[i] = to_fdot6(points[i].y, shift);
  }
  std::int8_t winding = 1;
  if (y[0] > y[3]) {
    // All four points are reversed, inner ones included, so the same curve is walked from its
    // other end.
    std::swap(x[0], x[3]);
    std::swap(x[1], x[2]);
    std::swap(y[0], y[3]);
    std::swap(y[1], y[2]);
    winding = -1;
  }
  if (fdot6_round(y[0]) == fdot6_round(y[3])) return std::nullopt;

  // Number of pieces from the control points' distance to the chord.
  auto delta = [](const std::int32_t* v) {
    // 19/512 stands in for 1/27. That makes a the curve's point at t = 1/3 less v[1], and b its
    // point at t = 2/3 less v[2].
    const std::int32_t a =
        wmul(wadd(wadd(wsub(wmul(8, v[0]), wmul(15, v[1])), wmul(6, v[2])), v[3]), 19) >> 9;
    const std::int32_t b =
        wmul(wadd(wsub(wadd(v[0], wmul(6, v[1])), wmul(15, v[2])), wmul(8, v[3])), 19) >> 9;
    return std::max(uabs(a), uabs(b));
  };
  std::uint32_t dist = cheap_distance(delta(x), delta(y));
  dist = (dist + 16u) >> 5;
  const unsigned cshift = std::min(bit_length(dist) >> 1, 5u) + 1;

  unsigned up, down;
  // In both branches up - down equals 10 - cshift: 10 bits from dot-6 to 16.16, less cshift for
  // the length of a step. With cshift 6 the pair is 6 and 2 rather than 4 and 0, which keeps two
  // more bits in the differences.
  if (cshift >= 4) {
    down = cshift - 4;
    up = 6;
  } else {
    down = 0;
    up = 10 - cshift;
  }

  CubicEdge e;
  e.line.winding = winding;
  CubicState& c = e.curve;
  c.curve_count = static_cast<std::int8_t>(-(1 << cshift));

  auto coeffs = [&](const std::int32_t* v, std::int32_t& cur, std::int32_t& d1, std::int32_t& d2,
                    std::int32_t& d3, std::int32_t& last) {
    const std::int32_t b = shl(wmul(3, wsub(v[1], v[0])), up);
    const std::int32_t cc = shl(wmul(3, wadd(wsub(v[0], shl(v[1], 1)), v[2])), up);
    const std::int32_t d = shl(wsub(wadd(v[3], wmul(3, wsub(v[1], v[2]))), v[0]), up);
    cur = shl(v[0], 10);
    // With h = 1/2^cshift, one step is b·h + cc·h² + d·h³. One factor h is left out of d1, to be
    // applied through up and dshift, and d2 and d3 leave out one more, which curve_shift supplies
    // in update_cubic.
    d1 = wadd(wadd(b, cc >> cshift), d >> (2 * cshift));
    d2 = wadd(wmul(2, cc), wmul(3, d) >> (cshift - 1));
    d3 = wmul(3, d) >> (cshift - 1);
    last = shl(v[3], 10);
  };
  coeffs(x, c.cx, c.cdx, c.cddx, c.cdddx, c.clast_x);
  coeffs(y, c.cy, c.cdy, c.cddy, c.cdddy, c.clast_y);
  c.curve_shift = static_cast<std::uint8_t>(cshift);
  c.dshift = static_cast<std::uint8_t>(down);
  if (!e.update()) return std::nullopt;
  return e;
}

bool CubicEdge::update() noexcept { return edge::update_cubic(line, curve); }

namespace edge {

bool update_quadratic(LineEdge& line, QuadState& q) noexcept {
  std::int32_t count = q.curve_count;
  std::int32_t old_x = q.qx, old_y = q.qy;
  std::int32_t new_x, new_y;
  bool success;
  do {
    count -= 1;
    // The position moves by the current difference before that difference is advanced. The last
    // piece takes the stored end point instead, so rounding built up along the way cannot leave a
    // gap at the end of the curve.
    if (count > 0) {
      new_x = wadd(old_x, q.qdx >> q.curve_shift);
      q.qdx = wadd(q.qdx, q.qddx);
      new_y = wadd(old_y, q.qdy >> q.curve_shift);
      q.qdy = wadd(q.qdy, q.qddy);
    } else {
      new_x = q.qlast_x;
      new_y = q.qlast_y;
    }
    success = line.update(old_x, old_y, new_x, new_y);
    old_x = new_x;
    old_y = new_y;
  } while (!success && count > 0);
  q.qx = new_x;
  q.qy = new_y;
  q.curve_count = static_cast<std::int8_t>(count);
  return success;
}

bool update_cubic(LineEdge& line, CubicState& c) noexcept {
  std::int32_t count = c.curve_count;
  std::int32_t old_x = c.cx, old_y = c.cy;
  std::int32_t new_x, new_y;
  bool success;
  do {
    // Counts up from a negative value: with -4 the steps at -3, -2 and -1 use the differences, and
    // 0 goes to the end point.
    count += 1;
    if (count < 0) {
      new_x = wadd(old_x, c.cdx >> c.dshift);
      // cdx must take in cddx before cddx itself is advanced; the other order would step with the
      // next piece's value.
      c.cdx = wadd(c.cdx, c.cddx >> c.curve_shift);
      c.cddx = wadd(c.cddx, c.cdddx);
      new_y = wadd(old_y, c.cdy >> c.dshift);
      c.cdy = wadd(c.cdy, c.cddy >> c.curve_shift);
      c.cddy = wadd(c.cddy, c.cdddy);
    } else {
      new_x = c.clast_x;
      new_y = c.clast_y;
    }
    // Rounding must never make the curve run back up.
    if (new_y < old_y) new_y = old_y;
    success = line.update(old_x, old_y, new_x, new_y);
    old_x = new_x;
    old_y = new_y;
  } while (!success && count < 0);
  c.cx = new_x;
  c.cy = new_y;
  c.curve_count = static_cast<std::int8_t>(count);
  return success;
}

}  // namespace edge
}  // namespace vorn_pixmill
