/*
 * Builds the current path: operators map user-space coordinates through the CTM and append
 * segments in device space, with gstate.current_point kept in device space beside them. Points are
 * transformed as they are appended, so a later CTM change does not move them. Operators with
 * operands make every check that can fail before they pop, so an error leaves operands and path as
 * they were. arc and arcn go through arc_segments; arcto and arct work out a corner fillet in user
 * space and hand it to arcto_bezier_segments. Both routes cut the arc into pieces of at most a
 * quarter turn and get each piece's Bezier controls from piece_controls.
 */
#include "ops/graphics/path_ops.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "ops/op_helpers.h"

namespace vorn_ops::path_ops {

using vorn_common::round10;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::Matrix;
using vorn_geometry::MoveTo;
using vorn_geometry::PsPath;

namespace {
namespace path_building {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
// Sweeps (radians) at most this long draw nothing more than their point.
constexpr double kMinimumSweep = 1e-5;
constexpr Status kNoCurrentPoint = fail(PsError::NoCurrentPoint);
constexpr Status kUndefinedResult = fail(PsError::UndefinedResult);
constexpr Status kPathLimit = fail(PsError::LimitCheck);
// The most segments one arc, arcn, arct or arcto appends: a line to its
// start and quarter-turn pieces over at most kMaxArcTurns turns and a bit.
constexpr std::size_t kArcSegments = 4 * (static_cast<std::size_t>(kMaxArcTurns) + 1) + 2;

// Operand checks shared by the construction operators: `n` numbers on top.
Status check_numbers(const Context& ctx, std::size_t n) {
  // The size test comes first so that every peek below stays within the stack.
  if (ctx.op_stack.size() < n) return kStackUnderflow;
  for (std::size_t depth = n; depth-- > 0;)
    if (!ctx.op_stack.peek(depth).is_number()) return kTypeCheck;
  return kStatusOk;
}

// The i-th of the top n operands, deepest first.
double operand(const Context& ctx, std::size_t n, std::size_t i) { return ctx.op_stack.peek(n - 1 - i).number(); }

void append_line(PsPath& path, DevicePoint p) { path.emplace_back(LineTo{p[0], p[1]}); }

// Where the path goes and the current point after a drawing segment.
void set_current(Context& ctx, DevicePoint p) { ctx.gstate.current_point = p; }

// Steps `v` up by whole turns (360) until it is no longer below `bound`.
// A few steps are taken one by one, so that ordinary angles keep the last
// bits of repeated addition; far-apart values jump by the whole number of
// turns instead of looping without end. Values that cannot be ordered (not
// finite, or too large for a turn to change them) come back unordered.
double order_angle(double bound, double v) {
  // Example: bound 350 and v 10 give 370, a sweep of 20 degrees. Equal angles take no step, so
  // they keep a sweep of zero, while 0 and 360 keep their full turn.
  for (int i = 0; i < 64 && bound > v; ++i) v += 360.0;
  if (!(bound > v) || !std::isfinite(bound) || !std::isfinite(v)) return v;
  // Reached only when 64 steps were not enough. From v = -36000 with bound 0 the loop stops at
  // -12960, and the jump adds ceil(36) = 36 turns to land on 0.
  v += 360.0 * std::ceil((bound - v) / 360.0);
  // Rounding in the division can leave the jump just short of the bound; a step or so more makes
  // up for it.
  for (int i = 0; i < 4 && bound > v; ++i) v += 360.0;
  return v;
}

// Shortens a sweep of more than `limit` by an even number of turns, into
// the last two turns below the limit (fmod is exact, so any finite sweep
// lands there).
double cap_sweep(double sweep, double limit) {
  // Written as a negated comparison so that a NaN sweep is returned unchanged too.
  if (!(sweep > limit)) return sweep;
  // The result lies from limit minus two turns up to the limit. With a limit of 10 turns, a sweep
  // of 13.25 gives base 8 and remainder 1.25, so 9.25 turns: four whole turns are gone and the end
  // point is the same. The limit has to exceed two turns, or the result could come down to zero.
  const double base = limit - 2.0 * kTwoPi;
  return base + std::fmod(sweep - base, 2.0 * kTwoPi);
}

// One piece of an arc in radians: it starts at its lower angle alpha and spans theta, positive and
// at most a quarter turn, whichever way the arc is drawn later.
struct ArcPiece {
  double alpha;
  double theta;
};

// The unit-circle control points of the piece from alpha over the signed
// angle theta: K1 beside alpha, K2 beside alpha + theta.
void piece_controls(double alpha, double theta, double k1[2], double k2[2]) {
  // The controls are found for an arc centred on the x axis, as (u, -m) and (u, m), then turned by
  // the middle angle beta. A quarter turn from alpha 0 has u = 1.0976 and m = 0.3166, which gives
  // K1 = (1, 0.5523) and K2 = (0.5523, 1). A negative theta flips the sign of m, so clockwise
  // pieces work as they are. theta must not be zero, as tan(h) is a divisor.
  const double h = theta / 2.0;
  const double beta = alpha + h;
  const double ch = std::cos(h);
  const double u = (4.0 - ch) / 3.0;
  const double m = (ch - u) / std::tan(h) + std::sin(h);
  const double cb = std::cos(beta), sb = std::sin(beta);
  k1[0] = u * cb + m * sb;
  k1[1] = u * sb - m * cb;
  k2[0] = u * cb - m * sb;
  k2[1] = u * sb + m * cb;
}

// Maps points given relative to the unit circle onto the user-space circle and then through the
// CTM. Sending Bezier control points through an affine matrix gives the same curve as transforming
// the curve itself, so a skewed or unevenly scaled CTM yields the right ellipse. The matrix is
// held by reference and must outlive this object.
struct ArcCircle {
  const Matrix& ctm;
  double x, y, r;
  DevicePoint at_unit(double qx, double qy) const { return device_point(ctm, x + r * qx, y + r * qy); }
  DevicePoint at_angle(double a) const { return at_unit(std::cos(a), std::sin(a)); }
};

void append_curve(PsPath& path, DevicePoint c1, DevicePoint c2, DevicePoint p) {
  path.emplace_back(CurveTo{c1[0], c1[1], c2[0], c2[1], p[0], p[1]});
}

// An arc joins on to an open path with a straight line to its first point; with no current point
// it begins a subpath there.
void start_or_line(PsPath& path, bool has_current_point, DevicePoint p) {
  if (has_current_point) append_line(path, p);
  else path.emplace_back(MoveTo{p[0], p[1]});
}

// The device current point mapped back to user space through the rounded
// inverse CTM, each coordinate rounded; none when the CTM is singular.
std::optional<std::array<double, 2>> user_current_point(const Context& ctx) {
  // The caller must have checked that there is a current point, as it is dereferenced below
  // without a test.
  const auto inv = ctx.gstate.ctm.invert();
  if (!inv) return std::nullopt;
  const auto& cp = *ctx.gstate.current_point;
  return std::array<double, 2>{round10((inv->a * cp[0] + inv->c * cp[1]) + inv->tx),
                               round10((inv->b * cp[0] + inv->d * cp[1]) + inv->ty)};
}

Status arc_common(Context& ctx, bool clockwise) {
  VORN_TRY(check_numbers(ctx, 5));
  const double x = operand(ctx, 5, 0), y = operand(ctx, 5, 1), r = operand(ctx, 5, 2);
  const double a1 = operand(ctx, 5, 3), a2 = operand(ctx, 5, 4);
  // Room is asked for the longest possible arc before the number of pieces is known, so
  // arc_segments can append without checking again.
  if (!path_has_room(ctx.gstate.path.get(), kArcSegments)) return kPathLimit;
  ctx.op_stack.pop_n(5);
  const DevicePoint end = arc_segments(clockwise, ctx.gstate.path.mut(), ctx.gstate.current_point.has_value(),
                                       ctx.gstate.ctm, x, y, r, a1, a2);
  set_current(ctx, end);
  return kStatusOk;
}

Status arcto_common(Context& ctx, bool push_results) {
  VORN_TRY(check_numbers(ctx, 5));
  if (!ctx.gstate.current_point) return kNoCurrentPoint;
  // The fillet is worked out in user space, where it is a true circle, so the device current point
  // has to be mapped back; a singular CTM makes that impossible.
  const auto p0 = user_current_point(ctx);
  if (!p0) return kUndefinedResult;
  const double x1 = operand(ctx, 5, 0), y1 = operand(ctx, 5, 1);
  const double x2 = operand(ctx, 5, 2), y2 = operand(ctx, 5, 3), r = operand(ctx, 5, 4);
  if (!path_has_room(ctx.gstate.path.get(), kArcSegments)) return kPathLimit;
  ctx.op_stack.pop_n(5);

  const Matrix& ctm = ctx.gstate.ctm;
  PsPath& path = ctx.gstate.path.mut();
  // Only arcto returns the tangent points. Five operands have been popped by now, so the four
  // results fit and the push results need no test.
  auto push_four = [&](double a, double b, double c, double d) {
    if (!push_results) return;
    (void)ctx.op_stack.push(PsObject::real(a));
    (void)ctx.op_stack.push(PsObject::real(b));
    (void)ctx.op_stack.push(PsObject::real(c));
    (void)ctx.op_stack.push(PsObject::real(d));
  };
  // With no usable corner the fillet shrinks to a line to (x1, y1), and that point is reported as
  // both tangent points.
  auto degenerate = [&] {
    const DevicePoint p1 = device_point(ctm, x1, y1);
    append_line(path, p1);
    set_current(ctx, p1);
    push_four(x1, y1, x1, y1);
    return kStatusOk;
  };

  // Both directions point away from the corner (x1, y1): q back to the current point, e on to (x2,
  // y2). Example: from (0,0) with corner (10,0), second point (10,10) and radius 2, q = (-1,0) and
  // e = (0,1).
  const double d01x = (*p0)[0] - x1, d01y = (*p0)[1] - y1;
  const double d21x = x2 - x1, d21y = y2 - y1;
  const double len0 = std::hypot(d01x, d01y), len2 = std::hypot(d21x, d21y);
  // The negated tests also send NaN lengths to the degenerate case, before anything is divided by
  // them.
  if (!(len0 >= 1e-10) || !(len2 >= 1e-10)) return degenerate();
  const double qx = d01x / len0, qy = d01y / len0;
  const double ex = d21x / len2, ey = d21y / len2;
  // The sine of the angle from q to e. Near zero the three points lie on one line and no circle
  // touches both legs; otherwise its sign tells which way the corner turns.
  const double cross = ey * qx - ex * qy;
  if (!(std::fabs(cross) >= 1e-8)) return degenerate();
  const double phi = std::acos(std::clamp(qx * ex + qy * ey, -1.0, 1.0));
  const double s = std::sin(phi / 2.0);
  if (!(std::fabs(s) >= 1e-10)) return degenerate();
  const double t = std::tan(phi / 2.0);
  const double bx = qx + ex, by = qy + ey;
  const double blen = std::hypot(bx, by);
  if (!(blen >= 1e-10)) return degenerate();
  // phi is the angle between the legs. The tangent points lie rho / tan(phi/2) from the corner
  // along each leg, the centre rho / sin(phi/2) along the bisector. In the example phi is 90
  // degrees, so the tangent points are (8,0) and (10,2) and the centre is (8,2). A negative radius
  // counts by its size.
  const double rho = std::fabs(r);
  const double t1x = x1 + qx * rho / t, t1y = y1 + qy * rho / t;
  const double t2x = x1 + ex * rho / t, t2y = y1 + ey * rho / t;
  const double cx = x1 + (bx / blen) * rho / s, cy = y1 + (by / blen) * rho / s;

  const DevicePoint dt1 = device_point(ctm, t1x, t1y);
  const DevicePoint dt2 = device_point(ctm, t2x, t2y);
  const auto& cp = *ctx.gstate.current_point;
  // No zero-length line is added when the current point already is the first tangent point.
  if (std::fabs(dt1[0] - cp[0]) > 1e-10 || std::fabs(dt1[1] - cp[1]) > 1e-10) append_line(path, dt1);
  // A zero radius makes both fillet angles equal, which the curve builder
  // would take for a whole turn: the corner itself is the fillet.
  if (rho != 0.0) {
    const double start = std::atan2(t1y - cy, t1x - cx);
    const double end = std::atan2(t2y - cy, t2x - cx);
    // A positive cross means a right turn in user space, hence a clockwise fillet. In the example
    // cross is -1 and the arc runs counterclockwise from -90 to 0 degrees. Passing dt2 makes the
    // curve end exactly on the point that becomes the current point.
    arcto_bezier_segments(cross > 0, path, ctm, cx, cy, rho, start, end, dt2);
  }
  set_current(ctx, dt2);
  push_four(t1x, t1y, t2x, t2y);
  return kStatusOk;
}

}  // namespace path_building
}  // namespace

// Rounds to ten decimals after the translation is added. With a CTM that scales by 2 and moves x
// by 100, x = 5 becomes 110, where device_offset turns a dx of 5 into 10.
DevicePoint device_point(const Matrix& ctm, double x, double y) {
  return {round10((ctm.a * x + ctm.c * y) + ctm.tx), round10((ctm.b * x + ctm.d * y) + ctm.ty)};
}

// Leaves out the translation, as a distance must not be moved by the CTM's origin.
DevicePoint device_offset(const Matrix& ctm, double dx, double dy) {
  return {round10(ctm.a * dx + ctm.c * dy), round10(ctm.b * dx + ctm.d * dy)};
}

// Successive moves collapse into one: a MoveTo at the end of the path is replaced, so no empty
// subpaths pile up.
void path_moveto(PsPath& path, double x, double y) {
  if (!path.empty() && std::holds_alternative<MoveTo>(path.back())) path.back() = MoveTo{x, y};
  else path.emplace_back(MoveTo{x, y});
}

DevicePoint arc_segments(bool clockwise, PsPath& path, bool has_current_point, const Matrix& ctm, double x,
                         double y, double r, double ang1, double ang2) {
  const path_building::ArcCircle circle{ctm, x, y, r};
  const double given_ang1 = ang1;
  // Only the angle that must be the larger one is raised: the start for a clockwise arc, the end
  // otherwise. That makes the sweep below zero or positive for finite angles.
  if (clockwise) ang1 = path_building::order_angle(ang2, ang1);
  else ang2 = path_building::order_angle(ang1, ang2);
  const double a1 = ang1 * path_building::kDegreesToRadians, a2 = ang2 * path_building::kDegreesToRadians;
  double sweep = clockwise ? a1 - a2 : a2 - a1;

  // The negated test catches NaN as well. The point is taken from the angle as given, since the
  // ordered one may have been moved by whole turns.
  if (!(sweep > path_building::kMinimumSweep) || !std::isfinite(sweep)) {
    const DevicePoint p = circle.at_angle(given_ang1 * path_building::kDegreesToRadians);
    path_building::start_or_line(path, has_current_point, p);
    return p;
  }
  sweep = path_building::cap_sweep(sweep, kMaxArcTurns * path_building::kTwoPi);

  // The pieces are laid upwards from the lower angle: whole quarters, then
  // the remainder.
  std::vector<path_building::ArcPiece> pieces;
  // An upper bound on the pieces: 200 degrees needs three (90, 90 and 20) and reserves four.
  pieces.reserve(static_cast<std::size_t>(sweep / path_building::kHalfPi) + 2);
  double alpha = clockwise ? a2 : a1;
  // A remainder no longer than kMinimumSweep is dropped instead of becoming a sliver of a curve.
  // The early return above is what lets front() and back() be used on the list below.
  for (double rest = sweep; rest > path_building::kMinimumSweep;) {
    const double theta = std::min(rest, path_building::kHalfPi);
    pieces.push_back({alpha, theta});
    alpha += theta;
    rest -= theta;
  }

  double k1[2], k2[2];
  if (!clockwise) {
    path_building::start_or_line(path, has_current_point, circle.at_angle(pieces.front().alpha));
    for (const path_building::ArcPiece& pc : pieces) {
      path_building::piece_controls(pc.alpha, pc.theta, k1, k2);
      path_building::append_curve(path, circle.at_unit(k1[0], k1[1]), circle.at_unit(k2[0], k2[1]),
                                  circle.at_angle(pc.alpha + pc.theta));
    }
    // Computed from the ordered end angle itself, not from the sum of the pieces, so their
    // accumulated rounding does not reach the current point.
    return circle.at_angle(a2);
  }
  // Clockwise: the same pieces drawn from the top down, each reversed.
  path_building::start_or_line(path, has_current_point, circle.at_angle(pieces.back().alpha + pieces.back().theta));
  // For arcn from 200 to 0 degrees the pieces are 0 to 90, 90 to 180 and 180 to 200, drawn as 200
  // to 180, 180 to 90 and 90 to 0. Reversing a piece means ending at its alpha and swapping its
  // two control points.
  DevicePoint last{};
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    path_building::piece_controls(it->alpha, it->theta, k1, k2);
    last = circle.at_angle(it->alpha);
    path_building::append_curve(path, circle.at_unit(k2[0], k2[1]), circle.at_unit(k1[0], k1[1]), last);
  }
  return last;
}

void arcto_bezier_segments(bool clockwise, PsPath& path, const Matrix& ctm, double cx, double cy, double radius,
                           double a, double b, DevicePoint device_end) {
  if (!std::isfinite(a) || !std::isfinite(b)) return;
  if (clockwise) {
    // Brings b strictly below a, so equal angles become a whole turn. Angles from atan2 need one
    // step at most: a = -90 and b = 180 degrees give b = -180 and a quarter turn clockwise. The
    // jump after the loop serves angles far apart.
    for (int i = 0; i < 64 && b >= a; ++i) b -= path_building::kTwoPi;
    if (b >= a) b -= path_building::kTwoPi * (std::floor((b - a) / path_building::kTwoPi) + 1.0);
    if (!(a > b + path_building::kMinimumSweep)) return;
  } else {
    for (int i = 0; i < 64 && b <= a; ++i) b += path_building::kTwoPi;
    if (b <= a) b += path_building::kTwoPi * (std::floor((a - b) / path_building::kTwoPi) + 1.0);
    if (!(a < b - path_building::kMinimumSweep)) return;
  }
  const double sweep = path_building::cap_sweep(std::fabs(b - a), kMaxArcTurns * path_building::kTwoPi);
  // After capping, b is placed again from a, so that the loop below ends at the shortened sweep.
  b = clockwise ? a - sweep : a + sweep;

  const path_building::ArcCircle circle{ctm, cx, cy, radius};
  double k1[2], k2[2];
  double cur = a;
  // Every piece but the last spans a quarter turn, so the count is bounded
  // by the capped sweep; the bound also stops angles that stop changing.
  const auto max_pieces = static_cast<std::size_t>(sweep / path_building::kHalfPi) + 3;
  for (std::size_t n = 0; n < max_pieces; ++n) {
    const double theta = std::min(std::fabs(b - cur), path_building::kHalfPi);
    const double next = clockwise ? cur - theta : cur + theta;
    // Ending within kMinimumSweep of b counts as arrival, which avoids a further piece of almost
    // no length whose controls would divide by nearly zero.
    const bool last = std::fabs(b - next) < path_building::kMinimumSweep || n + 1 == max_pieces;
    // The signed difference carries the direction, so K1 belongs to the start of the piece both
    // ways and no swap is needed, unlike in arc_segments.
    path_building::piece_controls(cur, next - cur, k1, k2);
    path_building::append_curve(path, circle.at_unit(k1[0], k1[1]), circle.at_unit(k2[0], k2[1]),
                                last ? device_end : circle.at_angle(next));
    if (last) break;
    cur = next;
  }
}

// The current point and gstate.bbox go with the path, as neither may outlive the segments it was
// set for.
Status op_newpath(Context& ctx) {
  ctx.gstate.path.clear();
  ctx.gstate.current_point.reset();
  ctx.gstate.bbox.reset();
  return kStatusOk;
}

Status op_moveto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 2));
  const DevicePoint p =
      device_point(ctx.gstate.ctm, path_building::operand(ctx, 2, 0), path_building::operand(ctx, 2, 1));
  // Room for one segment is required even where path_moveto would only replace a trailing MoveTo.
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(2);
  path_moveto(ctx.gstate.path.mut(), p[0], p[1]);
  path_building::set_current(ctx, p);
  return kStatusOk;
}

Status op_rmoveto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 2));
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  const DevicePoint d =
      device_offset(ctx.gstate.ctm, path_building::operand(ctx, 2, 0), path_building::operand(ctx, 2, 1));
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(2);
  const auto& cp = *ctx.gstate.current_point;
  // The offset is added to the device current point directly, so no inverse CTM is needed and a
  // relative move works under a singular CTM too.
  const DevicePoint p{cp[0] + d[0], cp[1] + d[1]};
  path_moveto(ctx.gstate.path.mut(), p[0], p[1]);
  path_building::set_current(ctx, p);
  return kStatusOk;
}

Status op_lineto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 2));
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  const DevicePoint p =
      device_point(ctx.gstate.ctm, path_building::operand(ctx, 2, 0), path_building::operand(ctx, 2, 1));
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(2);
  path_building::append_line(ctx.gstate.path.mut(), p);
  path_building::set_current(ctx, p);
  return kStatusOk;
}

Status op_rlineto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 2));
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  const DevicePoint d =
      device_offset(ctx.gstate.ctm, path_building::operand(ctx, 2, 0), path_building::operand(ctx, 2, 1));
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(2);
  const auto& cp = *ctx.gstate.current_point;
  const DevicePoint p{cp[0] + d[0], cp[1] + d[1]};
  path_building::append_line(ctx.gstate.path.mut(), p);
  path_building::set_current(ctx, p);
  return kStatusOk;
}

Status op_curveto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 6));
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  const Matrix& m = ctx.gstate.ctm;
  const DevicePoint p1 = device_point(m, path_building::operand(ctx, 6, 0), path_building::operand(ctx, 6, 1));
  const DevicePoint p2 = device_point(m, path_building::operand(ctx, 6, 2), path_building::operand(ctx, 6, 3));
  const DevicePoint p3 = device_point(m, path_building::operand(ctx, 6, 4), path_building::operand(ctx, 6, 5));
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(6);
  path_building::append_curve(ctx.gstate.path.mut(), p1, p2, p3);
  path_building::set_current(ctx, p3);
  return kStatusOk;
}

Status op_rcurveto(Context& ctx) {
  VORN_TRY(path_building::check_numbers(ctx, 6));
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  const Matrix& m = ctx.gstate.ctm;
  // All three points are offsets from this one starting point, not from each other.
  const auto cp = *ctx.gstate.current_point;
  auto from_current = [&](std::size_t i) {
    const DevicePoint d = device_offset(m, path_building::operand(ctx, 6, i), path_building::operand(ctx, 6, i + 1));
    return DevicePoint{cp[0] + d[0], cp[1] + d[1]};
  };
  const DevicePoint p1 = from_current(0), p2 = from_current(2), p3 = from_current(4);
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  ctx.op_stack.pop_n(6);
  path_building::append_curve(ctx.gstate.path.mut(), p1, p2, p3);
  path_building::set_current(ctx, p3);
  return kStatusOk;
}

// Needs no current point. When the path has a MoveTo, the current point returns to the latest one,
// so a following lineto starts from there.
Status op_closepath(Context& ctx) {
  if (!path_has_room(ctx.gstate.path.get(), 1)) return path_building::kPathLimit;
  // The memo holds the position of the last MoveTo in the form of start below, which saves the
  // backward search. It is read before the path is taken for writing and stored again after the
  // append; a ClosePath adds no MoveTo, so the value still holds.
  const std::optional<std::size_t> memo = ctx.gstate.path.subpath_start_memo();
  PsPath& path = ctx.gstate.path.mut();
  path.emplace_back(ClosePath{});
  std::size_t start = 0;  // 1 + index of the last MoveTo; 0 when there is none
  if (memo) {
    start = *memo;
  } else {
    for (std::size_t i = path.size(); i-- > 0;) {
      if (std::holds_alternative<MoveTo>(path[i])) {
        start = i + 1;
        break;
      }
    }
  }
  if (start != 0) {
    // Positions are kept one higher so that 0 can mean none: a MoveTo at index 0 is stored as 1.
    // With none, the current point stays as it was.
    const auto& mv = std::get<MoveTo>(path[start - 1]);
    ctx.gstate.current_point = DevicePoint{mv.x, mv.y};
  }
  ctx.gstate.path.set_subpath_start_memo(start);
  return kStatusOk;
}

Status op_currentpoint(Context& ctx) {
  if (!ctx.gstate.current_point) return path_building::kNoCurrentPoint;
  // The inverse is applied on each call, so after a CTM change the same device point is reported
  // in the new user coordinates.
  const auto p = path_building::user_current_point(ctx);
  if (!p) return path_building::kUndefinedResult;
  if (!ctx.op_stack.push(PsObject::real((*p)[0]))) return kStackOverflow;
  if (!ctx.op_stack.push(PsObject::real((*p)[1]))) return kStackOverflow;
  return kStatusOk;
}

Status op_arc(Context& ctx) { return path_building::arc_common(ctx, false); }
Status op_arcn(Context& ctx) { return path_building::arc_common(ctx, true); }
Status op_arcto(Context& ctx) { return path_building::arcto_common(ctx, true); }
Status op_arct(Context& ctx) { return path_building::arcto_common(ctx, false); }

namespace {
// Pairs each operator name with its function. The table has static storage, so the span from
// definitions() stays valid; a new path operator has to be entered here to be part of it.
constexpr OpDef kPathDefinitions[] = {
    {"newpath", op_newpath},     {"currentpoint", op_currentpoint}, {"moveto", op_moveto},
    {"rmoveto", op_rmoveto},     {"lineto", op_lineto},             {"rlineto", op_rlineto},
    {"curveto", op_curveto},     {"rcurveto", op_rcurveto},         {"closepath", op_closepath},
    {"arc", op_arc},             {"arcn", op_arcn},                 {"arcto", op_arcto},
    {"arct", op_arct},
};
}  // namespace

std::span<const OpDef> definitions() { return kPathDefinitions; }

}  // namespace vorn_ops::path_ops
