/*
 * Cuts lines, quadratics and cubics to a clip rectangle as ordered edge pieces, and in
 * line_clipper cuts two-point segments that stay plain points. EdgeClipperIter::next hands one
 * path segment at a time to EdgeClipper, whose clip methods append to the shared array edges_, so
 * it has to be cleared between segments. Curves are split at their y extrema, then at their x
 * extrema; each piece is cut to the rows first and to the columns after that, and both cuts rely
 * on it being monotonic. Pieces leave in the direction of the source segment, since the winding
 * depends on it.
 */
#include "pixmill/edge_clipper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pixmill/path_geometry.h"
#include "pixmill/pipeline/pipeline.h"
#include "pixmill/line_clipper.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill {
namespace {

using vorn_pixmill_path::Rect;
namespace pg = path_geometry;

// Beyond this the float maths of curve clipping is not reliable; such
// cubics are clipped as the line between their ends.
constexpr float kMaxCubicCoordinate = 4194304.0f;  // 2^22

// The limits may come in either order, so callers can pass segment ends unsorted: pinning 7
// between 5 and 2 gives 5.
float pin_unsorted(float value, float limit0, float limit1) noexcept {
  if (limit1 < limit0) std::swap(limit0, limit1);
  if (value < limit0) return limit0;
  if (value > limit1) return limit1;
  return value;
}

float axis(const Point& p, bool y_axis) noexcept { return y_axis ? p.y : p.x; }

// The first parameter in (0, 1) where a monotonic quadratic's coordinate
// (c0, c1, c2) equals target.
std::optional<float> mono_quad_t(float c0, float c1, float c2, float target) noexcept {
  // Solves (c0 - 2c1 + c2)t² + 2(c1 - c0)t + (c0 - target) = 0. For coordinates 0, 2, 8 and target
  // 3 this is 4t² + 4t - 3 = 0, which gives t = 0.5.
  float roots[3];
  const std::size_t n = pg::find_unit_quad_roots(c0 - 2.0f * c1 + c2, 2.0f * (c1 - c0), c0 - target, roots);
  if (n == 0) return std::nullopt;
  return roots[0];
}

// Cuts a quadratic ordered top to bottom to the clip's rows.
void chop_quad_in_y(const Rect& clip, Point pts[3]) noexcept {
  Point tmp[5];
  if (pts[0].y < clip.top()) {
    if (const auto t = mono_quad_t(pts[0].y, pts[1].y, pts[2].y, clip.top())) {
      // The chop leaves two quadratics in tmp that share tmp[2]: points 0 to 2 lie above the
      // border and points 2 to 4 below it, so the second one is kept.
      pg::chop_quad_at(std::span<const Point, 3>(pts, 3), *t, tmp);
      // Exactly on the border, and still monotonic.
      tmp[2].y = clip.top();
      tmp[3].y = std::max(tmp[3].y, clip.top());
      pts[0] = tmp[2];
      pts[1] = tmp[3];
      pts[2] = tmp[4];
    } else {
      // Without a root in (0, 1) the curve cannot be split, so its points are moved onto the
      // border instead; the rows stay within the clip at the cost of some shape.
      for (int i = 0; i < 3; ++i) pts[i].y = std::max(pts[i].y, clip.top());
    }
  }
  if (pts[2].y > clip.bottom()) {
    // Works on the points left by the cut at the top, and here the first half, tmp[0] to tmp[2],
    // is the one to keep.
    if (const auto t = mono_quad_t(pts[0].y, pts[1].y, pts[2].y, clip.bottom())) {
      pg::chop_quad_at(std::span<const Point, 3>(pts, 3), *t, tmp);
      tmp[1].y = std::min(tmp[1].y, clip.bottom());
      tmp[2].y = clip.bottom();
      pts[0] = tmp[0];
      pts[1] = tmp[1];
      pts[2] = tmp[2];
    } else {
      for (int i = 0; i < 3; ++i) pts[i].y = std::min(pts[i].y, clip.bottom());
    }
  }
}

// The parameter of a cubic monotonic (increasing) in one coordinate that
// comes closest to target, by halving steps from the middle.
float mono_cubic_closest_t(const float c[4], float target) noexcept {
  // Power-basis coefficients of the cubic, evaluated below by Horner's rule as ((cc·t + b)·t +
  // a)·t + c[0].
  const float a = 3.0f * (c[1] - c[0]);
  const float b = 3.0f * (c[2] - 2.0f * c[1] + c[0]);
  const float cc = c[3] + 3.0f * (c[1] - c[2]) - c[0];
  float t = 0.5f;
  float best_t = t;
  float step = 0.25f;
  float closest = std::numeric_limits<float>::max();
  for (;;) {
    const float loc = ((cc * t + b) * t + a) * t + c[0];
    const float dist = std::fabs(loc - target);
    if (dist < closest) {
      closest = dist;
      best_t = t;
    }
    const float last_t = t;
    // Moving up when the value is too low is right only for increasing coordinates, so callers
    // order the points first. For 0, 1, 2, 3 and target 1, t = 0.5 gives 1.5, then t = 0.25 gives
    // 0.75; that is within 0.25, so 0.25 is returned.
    t += loc < target ? step : -step;
    step *= 0.5f;
    // Stops once the value is within a quarter unit, or when the step has become too small to
    // change t; without the second test a target out of reach would loop forever.
    if (!(closest > 0.25f && last_t != t)) break;
  }
  return best_t;
}

// Tries the intercept chop first and falls back to the halving search when that fails. The result
// holds two cubics sharing point 3: points 0 to 3 and points 3 to 6.
std::optional<std::array<Point, 7>> chop_mono_cubic_at(std::span<const Point, 4> src, float target,
                                                       bool y_axis) noexcept {
  std::array<Point, 7> dst;
  if (pg::cubic_dchop_at_intercept(src, target, !y_axis, dst)) return dst;
  const float c[4] = {axis(src[0], y_axis), axis(src[1], y_axis), axis(src[2], y_axis), axis(src[3], y_axis)};
  const float t = mono_cubic_closest_t(c, target);
  // The search can round onto an end of the range, where one of the two halves would have no
  // length; callers then pin the points or use a border line.
  if (!(t > 0.0f && t < 1.0f)) return std::nullopt;
  pg::chop_cubic_at2(src, t, dst);
  return dst;
}

// Cuts a cubic ordered top to bottom to the clip's rows.
void chop_cubic_in_y(const Rect& clip, Point pts[4]) noexcept {
  const float top = clip.top();
  const float bottom = clip.bottom();
  if (pts[0].y < top) {
    if (auto tmp = chop_mono_cubic_at(std::span<const Point, 4>(pts, 4), top, true)) {
      // Rounding may leave the lower piece still starting above the top.
      if ((*tmp)[3].y < top && (*tmp)[4].y < top && (*tmp)[5].y < top) {
        const Point lower[4] = {(*tmp)[3], (*tmp)[4], (*tmp)[5], (*tmp)[6]};
        // Only the lower piece is cut again, and its own lower half replaces points 3 to 6; points
        // 0 to 2 are not used after this.
        if (const auto again = chop_mono_cubic_at(lower, top, true)) {
          for (int i = 3; i < 7; ++i) (*tmp)[i] = (*again)[i];
        }
      }
      (*tmp)[3].y = top;
      (*tmp)[4].y = std::max((*tmp)[4].y, top);
      for (int i = 0; i < 4; ++i) pts[i] = (*tmp)[3 + i];
    } else {
      // As in the quadratic case, a cubic that cannot be split is flattened against the border, so
      // that no point stays above it.
      for (int i = 0; i < 4; ++i) pts[i].y = std::max(pts[i].y, top);
    }
  }
  if (pts[3].y > bottom) {
    // Keeps points 0 to 3, the upper cubic. Its end is set exactly on the border, and the control
    // point before it is held at or above the border to keep y monotonic.
    if (auto tmp = chop_mono_cubic_at(std::span<const Point, 4>(pts, 4), bottom, true)) {
      (*tmp)[3].y = bottom;
      (*tmp)[2].y = std::min((*tmp)[2].y, bottom);
      for (int i = 0; i < 4; ++i) pts[i] = (*tmp)[i];
    } else {
      for (int i = 0; i < 4; ++i) pts[i].y = std::min(pts[i].y, bottom);
    }
  }
}

}  // namespace

namespace edge_clipper {

float sect_with_horizontal(std::span<const Point, 2> src, float y) noexcept {
  const float dy = src[1].y - src[0].y;
  // Keeps the division below away from a zero or tiny dy. Otherwise (0, 0) to (10, 20) met at y =
  // 5 gives 0 + 5 · 10 / 20 = 2.5.
  if (vorn_pixmill_path::scalar::is_nearly_zero(dy)) return (src[0].x + src[1].x) * 0.5f;
  const double x0 = src[0].x, y0 = src[0].y, x1 = src[1].x, y1 = src[1].y;
  const double x = x0 + (static_cast<double>(y) - y0) * (x1 - x0) / (y1 - y0);
  return pin_unsorted(static_cast<float>(x), src[0].x, src[1].x);
}

float sect_with_vertical(std::span<const Point, 2> src, float x) noexcept {
  const float dx = src[1].x - src[0].x;
  if (vorn_pixmill_path::scalar::is_nearly_zero(dx)) return (src[0].y + src[1].y) * 0.5f;
  const double x0 = src[0].x, y0 = src[0].y, x1 = src[1].x, y1 = src[1].y;
  const double y = y0 + (static_cast<double>(x) - x0) * (y1 - y0) / (x1 - x0);
  // Narrowing the double to float can round just past an end, so the result is pinned to the y
  // range of the segment.
  return pin_unsorted(static_cast<float>(y), src[0].y, src[1].y);
}

std::optional<std::array<Point, 7>> chop_mono_cubic_at_x(std::span<const Point, 4> src, float x) noexcept {
  return chop_mono_cubic_at(src, x, false);
}

std::optional<std::array<Point, 7>> chop_mono_cubic_at_y(std::span<const Point, 4> src, float y) noexcept {
  return chop_mono_cubic_at(src, y, true);
}

}  // namespace edge_clipper

using edge_clipper::sect_with_horizontal;
using edge_clipper::sect_with_vertical;

void EdgeClipper::push(const PathEdge& e) noexcept {
  // edges_ has a fixed size, so the count is tested before the write. Nine monotonic cubics of
  // three pieces each fill it exactly.
  if (count_ >= kMaxEdges) pipeline::internal_error("too many clipped pieces for one segment");
  edges_[count_++] = e;
}

void EdgeClipper::push_vline(float x, float y0, float y1, bool reverse) noexcept {
  // Both ends share x, so exchanging the y values is enough to turn the line round.
  if (reverse) std::swap(y0, y1);
  push(PathEdge::line(Point{x, y0}, Point{x, y1}));
}

// Reversing exchanges the ends only; the control point stays in the middle, and the curve covers
// the same points.
void EdgeClipper::push_quad(std::span<const Point, 3> pts, bool reverse) noexcept {
  if (reverse) {
    push(PathEdge::quad(pts[2], pts[1], pts[0]));
  } else {
    push(PathEdge::quad(pts[0], pts[1], pts[2]));
  }
}

// Both control points change places along with the ends; exchanging the ends alone would give a
// different curve.
void EdgeClipper::push_cubic(std::span<const Point, 4> pts, bool reverse) noexcept {
  if (reverse) {
    push(PathEdge::cubic(pts[3], pts[2], pts[1], pts[0]));
  } else {
    push(PathEdge::cubic(pts[0], pts[1], pts[2], pts[3]));
  }
}

void EdgeClipper::clip_line(Point p0, Point p1) noexcept {
  const Point src[2] = {p0, p1};
  // Work top to bottom; the pieces are put back in the segment's direction.
  const bool reverse = !(p0.y < p1.y);
  Point tmp[2] = {reverse ? p1 : p0, reverse ? p0 : p1};
  // A segment that only touches the top or bottom border covers no row inside the clip and is
  // dropped.
  if (tmp[1].y <= clip_.top() || tmp[0].y >= clip_.bottom()) return;
  // Both row cuts intersect the uncut segment src, so the second does not inherit rounding from
  // the first.
  if (tmp[0].y < clip_.top()) tmp[0] = Point{sect_with_horizontal(src, clip_.top()), clip_.top()};
  if (tmp[1].y > clip_.bottom()) tmp[1] = Point{sect_with_horizontal(src, clip_.bottom()), clip_.bottom()};

  // Three pieces at most: a border line, the part inside and another border line. With a clip of 0
  // to 10 on both axes, (-5, 0) to (15, 10) gives (0, 0)-(0, 2.5), (0, 2.5)-(10, 7.5) and (10,
  // 7.5)-(10, 10).
  PathEdge pieces[3];
  std::size_t n = 0;
  const float left = clip_.left();
  const float right = clip_.right();
  const float min_x = std::min(tmp[0].x, tmp[1].x);
  const float max_x = std::max(tmp[0].x, tmp[1].x);
  if (max_x <= left) {
    pieces[n++] = PathEdge::line(Point{left, tmp[0].y}, Point{left, tmp[1].y});
  } else if (min_x >= right) {
    // Culling applies only to segments wholly at or beyond the right border; one that crosses it
    // still gets its vertical line there.
    if (can_cull_to_the_right_) return;
    pieces[n++] = PathEdge::line(Point{right, tmp[0].y}, Point{right, tmp[1].y});
  } else {
    // Measured on the segment already cut to the rows, so the crossing is pinned between its new
    // ends. The 0 stands in where that border is not crossed and is not read then.
    const float y_left = min_x < left ? sect_with_vertical(tmp, left) : 0.0f;
    const float y_right = max_x > right ? sect_with_vertical(tmp, right) : 0.0f;
    // Walk from the top end to the bottom end.
    Point start = tmp[0];
    if (start.x < left) {
      pieces[n++] = PathEdge::line(Point{left, start.y}, Point{left, y_left});
      start = Point{left, y_left};
    } else if (start.x > right) {
      pieces[n++] = PathEdge::line(Point{right, start.y}, Point{right, y_right});
      start = Point{right, y_right};
    }
    const Point end = tmp[1];
    // Start and end cannot both be beyond the same border, as the two tests above have taken those
    // segments, so y_left and y_right each serve one end.
    if (end.x < left) {
      pieces[n++] = PathEdge::line(start, Point{left, y_left});
      pieces[n++] = PathEdge::line(Point{left, y_left}, Point{left, end.y});
    } else if (end.x > right) {
      pieces[n++] = PathEdge::line(start, Point{right, y_right});
      pieces[n++] = PathEdge::line(Point{right, y_right}, Point{right, end.y});
    } else {
      pieces[n++] = PathEdge::line(start, end);
    }
  }
  if (!reverse) {
    for (std::size_t i = 0; i < n; ++i) push(pieces[i]);
  } else {
    // Turning the path round takes both steps: the pieces are pushed last to first, and each has
    // its ends exchanged.
    for (std::size_t i = n; i-- > 0;) push(PathEdge::line(pieces[i].points[1], pieces[i].points[0]));
  }
}

void EdgeClipper::clip_quad(std::span<const Point, 3> src) noexcept {
  const auto bounds = Rect::from_points(src);
  if (!bounds) return;
  // The bounds cover the control point too, so this only rejects early; a curve that passes may
  // still miss the clip, and clip_mono_quad tests each piece again.
  if (bounds->top() >= clip_.bottom() || bounds->bottom() <= clip_.top()) return;
  if (can_cull_to_the_right_ && bounds->left() >= clip_.right()) return;

  Point mono_y[5];
  const std::size_t ny = pg::chop_quad_at_y_extrema(src, mono_y);
  // ny counts the cuts, so there are ny + 1 pieces. Neighbours share an end point, so piece i
  // starts at index 2i: points 0 to 2, then 2 to 4.
  for (std::size_t i = 0; i <= ny; ++i) {
    Point mono_x[5];
    const std::size_t nx = pg::chop_quad_at_x_extrema(std::span<const Point, 3>(mono_y + 2 * i, 3), mono_x);
    for (std::size_t j = 0; j <= nx; ++j) clip_mono_quad(std::span<const Point, 3>(mono_x + 2 * j, 3));
  }
}

void EdgeClipper::clip_mono_quad(std::span<const Point, 3> src) noexcept {
  Point pts[3] = {src[0], src[1], src[2]};
  bool reverse = false;
  // chop_quad_in_y needs the first point on top. The flag records that the points now run against
  // the source direction.
  if (pts[0].y > pts[2].y) {
    std::swap(pts[0], pts[2]);
    reverse = true;
  }
  if (pts[2].y <= clip_.top() || pts[0].y >= clip_.bottom()) return;
  chop_quad_in_y(clip_, pts);

  // The column cuts need increasing x, so the y order may be undone here. For (0, 10) to (5, 0)
  // the first swap sets reverse and this one clears it, as the points are back in their source
  // order.
  if (pts[0].x > pts[2].x) {
    std::swap(pts[0], pts[2]);
    reverse = !reverse;
  }
  const float left = clip_.left();
  const float right = clip_.right();
  // Being monotonic, the curve lies wholly left when its right end does, so one border line over
  // the same rows replaces it.
  if (pts[2].x <= left) {
    push_vline(left, pts[0].y, pts[2].y, reverse);
    return;
  }
  if (pts[0].x >= right) {
    if (!can_cull_to_the_right_) push_vline(right, pts[0].y, pts[2].y, reverse);
    return;
  }

  // Pieces left to right; put back in the segment's direction at the end.
  PathEdge pieces[3];
  std::size_t n = 0;
  Point tmp[5];
  if (pts[0].x < left) {
    const auto t = mono_quad_t(pts[0].x, pts[1].x, pts[2].x, left);
    // With no crossing found, the whole piece is treated as lying left, which still keeps its
    // rows.
    if (!t) {
      push_vline(left, pts[0].y, pts[2].y, reverse);
      return;
    }
    pg::chop_quad_at(std::span<const Point, 3>(pts, 3), *t, tmp);
    // The line and the remaining curve meet at tmp[2].y, so no row is lost or counted twice. For
    // (-4, 0), (0, 4), (4, 8) and left = 0, t is 0.5: the line covers y 0 to 4 and the curve goes
    // on as (0, 4), (2, 6), (4, 8).
    pieces[n++] = PathEdge::line(Point{left, tmp[0].y}, Point{left, tmp[2].y});
    tmp[2].x = left;
    tmp[3].x = std::max(tmp[3].x, left);
    pts[0] = tmp[2];
    pts[1] = tmp[3];
    pts[2] = tmp[4];
  }
  if (pts[2].x > right) {
    // Uses the points left after the cut on the left, so a curve crossing both borders yields
    // line, curve, line.
    if (const auto t = mono_quad_t(pts[0].x, pts[1].x, pts[2].x, right)) {
      pg::chop_quad_at(std::span<const Point, 3>(pts, 3), *t, tmp);
      tmp[1].x = std::min(tmp[1].x, right);
      tmp[2].x = right;
      pieces[n++] = PathEdge::quad(tmp[0], tmp[1], tmp[2]);
      pieces[n++] = PathEdge::line(Point{right, tmp[2].y}, Point{right, tmp[4].y});
    } else {
      // The first point is not beyond the right border here, so only the other two need to be
      // pulled in.
      pts[1].x = std::min(pts[1].x, right);
      pts[2].x = std::min(pts[2].x, right);
      pieces[n++] = PathEdge::quad(pts[0], pts[1], pts[2]);
    }
  } else {
    pieces[n++] = PathEdge::quad(pts[0], pts[1], pts[2]);
  }
  if (!reverse) {
    for (std::size_t i = 0; i < n; ++i) push(pieces[i]);
    return;
  }
  for (std::size_t i = n; i-- > 0;) {
    const PathEdge& e = pieces[i];
    if (e.kind == PathEdge::Kind::LineTo) {
      push(PathEdge::line(e.points[1], e.points[0]));
    } else {
      push(PathEdge::quad(e.points[2], e.points[1], e.points[0]));
    }
  }
}

void EdgeClipper::clip_cubic(std::span<const Point, 4> src) noexcept {
  const auto bounds = Rect::from_points(src);
  if (!bounds) return;
  if (bounds->top() >= clip_.bottom() || bounds->bottom() <= clip_.top()) return;
  if (can_cull_to_the_right_ && bounds->left() >= clip_.right()) return;

  // The bounds include the control points, so one distant control point is enough to reduce the
  // cubic to a line.
  if (bounds->left() < -kMaxCubicCoordinate || bounds->top() < -kMaxCubicCoordinate ||
      bounds->right() > kMaxCubicCoordinate || bounds->bottom() > kMaxCubicCoordinate) {
    clip_line(src[0], src[3]);
    return;
  }

  // Room for three cubics that share their ends, 3 · 3 + 1 points; piece i starts at index 3i.
  Point mono_y[10];
  const std::size_t ny = pg::chop_cubic_at_y_extrema(src, mono_y);
  for (std::size_t i = 0; i <= ny; ++i) {
    Point mono_x[10];
    const std::size_t nx = pg::chop_cubic_at_x_extrema(std::span<const Point, 4>(mono_y + 3 * i, 4), mono_x);
    for (std::size_t j = 0; j <= nx; ++j) clip_mono_cubic(std::span<const Point, 4>(mono_x + 3 * j, 4));
  }
}

void EdgeClipper::clip_mono_cubic(std::span<const Point, 4> src) noexcept {
  Point pts[4] = {src[0], src[1], src[2], src[3]};
  bool reverse = false;
  if (pts[0].y > pts[3].y) {
    // All four points are reversed, since the control points have to follow their ends.
    std::reverse(pts, pts + 4);
    reverse = true;
  }
  if (pts[3].y <= clip_.top() || pts[0].y >= clip_.bottom()) return;
  chop_cubic_in_y(clip_, pts);

  // Also gives mono_cubic_closest_t the increasing x it needs for the two column cuts.
  if (pts[0].x > pts[3].x) {
    std::reverse(pts, pts + 4);
    reverse = !reverse;
  }
  const float left = clip_.left();
  const float right = clip_.right();
  if (pts[3].x <= left) {
    push_vline(left, pts[0].y, pts[3].y, reverse);
    return;
  }
  if (pts[0].x >= right) {
    if (!can_cull_to_the_right_) push_vline(right, pts[0].y, pts[3].y, reverse);
    return;
  }

  PathEdge pieces[3];
  std::size_t n = 0;
  if (pts[0].x < left) {
    auto tmp = edge_clipper::chop_mono_cubic_at_x(std::span<const Point, 4>(pts, 4), left);
    // No usable split on the left: the border line takes over all the rows of the piece.
    if (!tmp) {
      push_vline(left, pts[0].y, pts[3].y, reverse);
      return;
    }
    pieces[n++] = PathEdge::line(Point{left, (*tmp)[0].y}, Point{left, (*tmp)[3].y});
    (*tmp)[3].x = left;
    (*tmp)[4].x = std::max((*tmp)[4].x, left);
    // The right part becomes the current curve, so the cut at the right border sees only what is
    // still inside on the left.
    for (int i = 0; i < 4; ++i) pts[i] = (*tmp)[3 + i];
  }
  if (pts[3].x > right) {
    if (auto tmp = edge_clipper::chop_mono_cubic_at_x(std::span<const Point, 4>(pts, 4), right)) {
      (*tmp)[3].x = right;
      (*tmp)[2].x = std::min((*tmp)[2].x, right);
      pieces[n++] = PathEdge::cubic((*tmp)[0], (*tmp)[1], (*tmp)[2], (*tmp)[3]);
      pieces[n++] = PathEdge::line(Point{right, (*tmp)[3].y}, Point{right, (*tmp)[6].y});
    } else {
      // A failed split on the right keeps the curve and pins its x values, unlike on the left,
      // where it becomes a border line.
      for (int i = 0; i < 4; ++i) pts[i].x = std::min(pts[i].x, right);
      pieces[n++] = PathEdge::cubic(pts[0], pts[1], pts[2], pts[3]);
    }
  } else {
    pieces[n++] = PathEdge::cubic(pts[0], pts[1], pts[2], pts[3]);
  }
  if (!reverse) {
    for (std::size_t i = 0; i < n; ++i) push(pieces[i]);
    return;
  }
  for (std::size_t i = n; i-- > 0;) {
    const PathEdge& e = pieces[i];
    if (e.kind == PathEdge::Kind::LineTo) {
      push(PathEdge::line(e.points[1], e.points[0]));
    } else {
      // push_cubic reverses the points itself, so they are passed in their stored order.
      push_cubic(std::span<const Point, 4>(e.points.data(), 4), true);
    }
  }
}

bool misses_rows(const PathEdge& e, const std::pair<float, float>& rows) noexcept {
  bool above = true, below = true;
  for (std::size_t i = 0; i < e.point_count(); ++i) {
    const float y = e.points[i].y;
    // A segment not finite is refused by the builder, wherever it lies.
    if (!std::isfinite(y)) return false;
    // The comparisons are strict and leave a pixel of margin: with rows 10 to 20 a segment is
    // above only if all its y values are under 9. One reaching from 5 to 30 is neither above nor
    // below, so it is kept.
    above = above && y < rows.first - 1.0f;
    below = below && y > rows.second + 1.0f;
  }
  return above || below;
}

std::optional<std::span<const PathEdge>> EdgeClipperIter::next() noexcept {
  while (const std::optional<PathEdge> e = edges_.next()) {
    if (rows_ && misses_rows(*e, *rows_)) continue;
    // The clip methods append, so pieces of the previous segment would otherwise be returned
    // again.
    clipper_.clear();
    switch (e->kind) {
      case PathEdge::Kind::LineTo:
        clipper_.clip_line(e->points[0], e->points[1]);
        break;
      case PathEdge::Kind::QuadTo:
        clipper_.clip_quad(std::span<const Point, 3>(e->points.data(), 3));
        break;
      case PathEdge::Kind::CubicTo:
        clipper_.clip_cubic(std::span<const Point, 4>(e->points.data(), 4));
        break;
    }
    // The span points into the clipper's own array. An empty list moves on to the next segment, so
    // a caller sees an empty result only at the end of the path.
    if (!clipper_.edges().empty()) return clipper_.edges();
  }
  return std::nullopt;
}

namespace line_clipper {

std::optional<std::array<Point, 2>> intersect(std::span<const Point, 2> src, const Rect& clip) noexcept {
  const float left = std::min(src[0].x, src[1].x);
  const float right = std::max(src[0].x, src[1].x);
  const float top = std::min(src[0].y, src[1].y);
  const float bottom = std::max(src[0].y, src[1].y);
  if (clip.left() <= left && right <= clip.right() && clip.top() <= top && bottom <= clip.bottom()) {
    return std::array<Point, 2>{src[0], src[1]};
  }
  // Outside on one axis; a segment without extent on that axis may touch
  // the border.
  auto outside = [](float lo, float hi, float clip_lo, float clip_hi) {
    // A horizontal or vertical segment has lo == hi on one axis and is outside only when strictly
    // past the border.
    if (lo == hi) return hi < clip_lo || lo > clip_hi;
    return hi <= clip_lo || lo >= clip_hi;
  };
  if (outside(left, right, clip.left(), clip.right()) || outside(top, bottom, clip.top(), clip.bottom())) {
    return std::nullopt;
  }

  std::array<Point, 2> tmp{src[0], src[1]};
  // Only the indices are sorted, not the points, so tmp keeps the point order of src.
  std::size_t i0 = src[0].y > src[1].y ? 1 : 0;
  std::size_t i1 = 1 - i0;
  if (tmp[i0].y < clip.top()) tmp[i0] = Point{sect_with_horizontal(src, clip.top()), clip.top()};
  if (tmp[i1].y > clip.bottom()) tmp[i1] = Point{sect_with_horizontal(src, clip.bottom()), clip.bottom()};

  // The row cuts may have moved the ends, so left and right are determined again.
  i0 = tmp[0].x > tmp[1].x ? 1 : 0;
  i1 = 1 - i0;
  // The boxes can overlap although the segment passes a corner: with a clip of 0 to 10, (-4, 2) to
  // (2, -4) is cut at the top to x = -2, so both ends are left of the clip.
  if (tmp[i1].x <= clip.left() || tmp[i0].x >= clip.right()) {
    // Only a vertical segment on a border survives.
    if (!(tmp[0].x == tmp[1].x && tmp[0].x >= clip.left() && tmp[0].x <= clip.right())) return std::nullopt;
  } else {
    if (tmp[i0].x < clip.left()) tmp[i0] = Point{clip.left(), sect_with_vertical(src, clip.left())};
    if (tmp[i1].x > clip.right()) tmp[i1] = Point{clip.right(), sect_with_vertical(src, clip.right())};
  }
  return tmp;
}

}  // namespace line_clipper
}  // namespace vorn_pixmill
