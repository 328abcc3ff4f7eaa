/*
 * Turns a path into polylines one pixel wide and, in the aliased case, into single-pixel blits.
 * stroke_path_impl first rejects paths that miss the clip and settles whether any clipping is
 * needed, then walks the segments, moving contour ends for the caps and choosing a clip for each
 * curve. Curves are flattened by quad, or by cubic and cubic_as_polyline, into a point array on
 * the stack that goes to the LineProc in one call. aliased_lines is one such procedure: it cuts
 * each line to the fixed-point range before converting it and steps along the longer axis in
 * 16.16.
 */
#include "pixmill/scan/hairline.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/numeric.h"
#include "pixmill/blitter.h"
#include "pixmill/fixed.h"
#include "pixmill/line_clipper.h"
#include "pixmill/path_geometry.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill::scan::hairline {
namespace {

using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;

namespace hairline_curves {

// Lines are cut to this range first so that dot-6 values shifted into
// 16.16 stay within i32.
constexpr float kFixedLimit = 32767.0f;
// One more than the 2^5 segments that quad's level is capped at; raising that cap without raising
// this would write past the array.
constexpr std::size_t kMaxQuadPoints = 33;    // 32 segments
constexpr std::size_t kMaxCubicPoints = 513;  // 512 segments

// Pixels to 1/64 pixel units: 1.5 becomes 96. Out-of-range products saturate instead of
// overflowing.
std::int32_t to_fdot6(float v) noexcept { return vorn_common::sat_cast<std::int32_t>(v * 64.0f); }

// The two clips of a path that is not wholly inside the target: curves
// missing the outer one are skipped, those inside the inner one need no
// clipping.
struct CurveClips {
  // The clip grown by a pixel on each side, so that a curve running just outside the border, whose
  // width may still reach in, is kept.
  Rect outer;
  // None when the clip is one or two pixels across: no curve is wholly
  // inside it, so every one that reaches it is clipped.
  std::optional<Rect> inner;
};

// Clipped means that the curve may cross the clip's border, not that it surely does.
enum class CurveFate { Skip, Unclipped, Clipped };

// Judges by the bounding box of the control points. A Bézier curve stays within the hull of its
// control points, so a box that misses the clip proves that the curve does too, while a box that
// meets it proves nothing and leads to clipping. A box that merely touches the outer border is
// skipped.
CurveFate curve_fate(std::span<const Point> pts, const std::optional<CurveClips>& clips) noexcept {
  if (!clips) return CurveFate::Unclipped;
  float l = pts[0].x, r = pts[0].x, t = pts[0].y, b = pts[0].y;
  for (const Point& p : pts) {
    l = std::min(l, p.x);
    r = std::max(r, p.x);
    t = std::min(t, p.y);
    b = std::max(b, p.y);
  }
  const Rect& o = clips->outer;
  if (!(l < o.right() && r > o.left() && t < o.bottom() && b > o.top())) return CurveFate::Skip;
  if (const std::optional<Rect>& i = clips->inner;
      i && l >= i->left() && r <= i->right() && t >= i->top() && b <= i->bottom()) {
    return CurveFate::Unclipped;
  }
  return CurveFate::Clipped;
}

// Flattens into 2^level segments of equal parameter steps. For (0,0), (10,20), (20,0) the control
// point lies 20 from the chord's midpoint, so d is 20, level is (33 - 27) >> 1 = 3 and 8 segments
// are drawn. Four times the distance gives twice the segments, up to 32; a distance of 0 gives a
// single one.
void quad(std::span<const Point, 3> p, const std::optional<PixelRect>& clip, LineProc line_proc, Blitter& blitter) {
  // Subdivision from the control point's distance to the chord's midpoint.
  const float dx = std::ceil(std::fabs((p[0].x + p[2].x) * 0.5f - p[1].x));
  const float dy = std::ceil(std::fabs((p[0].y + p[2].y) * 0.5f - p[1].y));
  const std::uint64_t cx = vorn_common::sat_cast<std::uint32_t>(dx);
  const std::uint64_t cy = vorn_common::sat_cast<std::uint32_t>(dy);
  // Larger side plus half the smaller approximates the length without a square root. The sum is
  // taken in 64 bits because two saturated 32-bit values would overflow.
  const std::uint64_t d64 = std::max(cx, cy) + std::min(cx, cy) / 2;
  const auto d = static_cast<std::uint32_t>(std::min<std::uint64_t>(d64, 0xffffffffu));
  const int level = std::min((33 - std::countl_zero(d)) >> 1, 5);
  const std::size_t n = std::size_t{1} << level;

  // Power form of the curve, (a·t + b)·t + c, so each point costs two multiplications per
  // coordinate.
  const Point a = p[2] - p[1] * 2.0f + p[0];
  const Point b = (p[1] - p[0]) * 2.0f;
  const Point c = p[0];
  std::array<Point, kMaxQuadPoints> pts;
  pts[0] = p[0];
  const float dt = 1.0f / static_cast<float>(n);
  float t = dt;
  for (std::size_t i = 1; i < n; ++i) {
    pts[i] = Point{(a.x * t + b.x) * t + c.x, (a.y * t + b.y) * t + c.y};
    t += dt;
  }
  // The end point is copied rather than evaluated, so rounding cannot open a gap to the segment
  // that starts there.
  pts[n] = p[2];
  line_proc(std::span<const Point>(pts.data(), n + 1), clip, blitter);
}

// Both control points project inside the chord seen from either end.
bool cubic_is_tame(std::span<const Point, 4> p) noexcept {
  // When both ends coincide the chord is zero, every product is 0 and the cubic counts as tame, so
  // a loop is flattened in one piece.
  const Point chord = p[3] - p[0];
  const Point back = p[0] - p[3];
  return (p[1] - p[0]).dot(chord) >= 0.0f && (p[2] - p[0]).dot(chord) >= 0.0f &&
         (p[1] - p[3]).dot(back) >= 0.0f && (p[2] - p[3]).dot(back) >= 0.0f;
}

// A cubic that bends back beyond its chord is cut where its curvature peaks, and each piece picks
// its own number of segments. Three cuts at most give four pieces, which share their end points: 3
// × 4 + 1 = 13 points, piece i starting at index 3·i.
void cubic(std::span<const Point, 4> p, const std::optional<PixelRect>& clip, LineProc line_proc, Blitter& blitter) {
  if (cubic_is_tame(p)) {
    cubic_as_polyline(p, clip, line_proc, blitter);
    return;
  }
  std::array<float, 3> t_values{};
  std::array<Point, 13> pieces{};
  const std::size_t count = path_geometry::chop_cubic_at_max_curvature(p, t_values, pieces);
  for (std::size_t i = 0; i < count; ++i) {
    cubic_as_polyline(std::span<const Point, 4>(pieces.data() + 3 * i, 4), clip, line_proc, blitter);
  }
}

// Moves pts[0..k) by offset, where k is the first index whose point
// differs from pts[0]; when all coincide only pts[0] moves, along
// fallback.
void extend_start(std::span<Point> pts, float outset, Point fallback) noexcept {
  // Control points lying on the start move along with it; left behind, they would make the curve
  // leave the new start in another direction. The tangent points away from the first differing
  // point: from (10,5) towards (20,5) with an outset of 0.5 the start becomes (9.5,5).
  const Point first = pts[0];
  std::size_t k = 1;
  while (k < pts.size() && pts[k] == first) ++k;
  if (k == pts.size()) {
    pts[0] += fallback * outset;
    return;
  }
  Point tangent = first - pts[k];
  tangent.normalize();
  const Point offset = tangent * outset;
  for (std::size_t i = 0; i < k; ++i) pts[i] += offset;
}

// The mirror of extend_start: the trailing points equal to the end move together, away from the
// last point that differs.
void extend_end(std::span<Point> pts, float outset, Point fallback) noexcept {
  const std::size_t last = pts.size() - 1;
  const Point end = pts[last];
  std::size_t k = last;  // the first point (from the end) that differs is pts[k - 1]
  while (k > 0 && pts[k - 1] == end) --k;
  if (k == 0) {
    pts[last] += fallback * outset;
    return;
  }
  Point tangent = end - pts[k - 1];
  tangent.normalize();
  const Point offset = tangent * outset;
  for (std::size_t i = k; i <= last; ++i) pts[i] += offset;
}

}  // namespace hairline_curves
}  // namespace

// The start is moved before the end, which matters for a dot. With square caps two points at
// (10,5) become (10.5,5) and (10,5); extend_end then finds them different and pushes the end away
// from the start to (9.5,5), so the dot is one pixel long.
void extend_pts(LineCap cap, PathVerb prev, std::optional<PathVerb> next, std::span<Point> points) {
  if (points.size() < 2) return;
  // A half disc of radius 0.5 has the area π/8, so a round cap lengthens the one-pixel line by a
  // rectangle of the same area.
  const float outset = cap == LineCap::Square ? 0.5f : 0.39269909f;  // π/8 for round caps
  if (prev == PathVerb::Move) hairline_curves::extend_start(points, outset, Point{1.0f, 0.0f});
  if (!next || *next == PathVerb::Move || *next == PathVerb::Close) {
    hairline_curves::extend_end(points, outset, Point{-1.0f, 0.0f});
  }
}

// Compares the control points with the points one and two thirds along the chord, where they would
// lie on an evenly parametrised straight line. For (0,0), (0,30), (90,30), (90,0) both are off by
// 30 on each axis, so d is 30 and 16 segments are used. Each fourfold step of d doubles the count,
// since halving the parameter step cuts the flattening error to about a quarter.
void cubic_as_polyline(std::span<const Point, 4> p, const std::optional<PixelRect>& clip, LineProc line_proc,
                       Blitter& blitter) {
  const Point e1 = p[1] - (p[0] * (2.0f / 3.0f) + p[3] * (1.0f / 3.0f));
  const Point e2 = p[2] - (p[0] * (1.0f / 3.0f) + p[3] * (2.0f / 3.0f));
  const float d = std::max({std::fabs(e1.x), std::fabs(e1.y), std::fabs(e2.x), std::fabs(e2.y)});
  if (d < 1.0f / 8.0f) {
    const std::array<Point, 2> line{p[0], p[3]};
    line_proc(line, clip, blitter);
    return;
  }
  std::size_t n = 512;
  if (d < 0.5f) {
    n = 2;
  } else if (d < 2.0f) {
    n = 4;
  } else if (d < 8.0f) {
    n = 8;
  } else if (d < 32.0f) {
    n = 16;
  } else if (d < 128.0f) {
    n = 32;
  } else if (d < 512.0f) {
    n = 64;
  } else if (d < 2048.0f) {
    n = 128;
  } else if (d < 8192.0f) {
    n = 256;
  }

  // Power form with p[0] as the constant term: ((a·t + b)·t + c)·t + p[0].
  const Point a = p[3] + (p[1] - p[2]) * 3.0f - p[0];
  const Point b = (p[2] - p[1] * 2.0f + p[0]) * 3.0f;
  const Point c = (p[1] - p[0]) * 3.0f;
  std::array<Point, hairline_curves::kMaxCubicPoints> pts;
  pts[0] = p[0];
  const float dt = 1.0f / static_cast<float>(n);
  float t = dt;
  for (std::size_t i = 1; i < n; ++i) {
    pts[i] = Point{((a.x * t + b.x) * t + c.x) * t + p[0].x, ((a.y * t + b.y) * t + c.y) * t + p[0].y};
    t += dt;
  }
  pts[n] = p[3];
  // Checked over the whole polyline before anything is drawn, so a bad curve leaves no partial
  // line behind.
  for (std::size_t i = 0; i <= n; ++i) {
    if (!pts[i].product_is_finite()) return;
  }
  line_proc(std::span<const Point>(pts.data(), n + 1), clip, blitter);
}

// Draws the polyline's lines independently. Pixel ranges are half open after rounding, so
// consecutive lines running the same way do not both draw the pixel at their joint, and a line
// that passes no pixel centre on its main axis draws nothing.
void aliased_lines(std::span<const Point> points, const std::optional<PixelRect>& clip, Blitter& blitter) {
  if (points.size() < 2) return;
  const Rect fixed_bounds = *Rect::from_ltrb(-hairline_curves::kFixedLimit, -hairline_curves::kFixedLimit,
                                             hairline_curves::kFixedLimit, hairline_curves::kFixedLimit);
  std::optional<Rect> clip_bounds;
  if (clip) clip_bounds = clip->to_rect();

  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const std::array<Point, 2> pair{points[i], points[i + 1]};
    std::optional<std::array<Point, 2>> seg = line_clipper::intersect(pair, fixed_bounds);
    if (!seg) continue;
    if (clip_bounds) {
      seg = line_clipper::intersect(*seg, *clip_bounds);
      if (!seg) continue;
    }
    std::int32_t x0 = hairline_curves::to_fdot6((*seg)[0].x);
    std::int32_t y0 = hairline_curves::to_fdot6((*seg)[0].y);
    std::int32_t x1 = hairline_curves::to_fdot6((*seg)[1].x);
    std::int32_t y1 = hairline_curves::to_fdot6((*seg)[1].y);
    const std::int32_t dx = x1 - x0;
    const std::int32_t dy = y1 - y0;

    // Lines at exactly 45 degrees and lines without length take the vertical branch. Here dx
    // exceeds dy in size, so the division below cannot be by zero.
    if (std::abs(dy) < std::abs(dx)) {
      // Mostly horizontal: one pixel a column.
      if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
      }
      const std::int32_t ix0 = fixed::fdot6_round(x0);
      const std::int32_t ix1 = fixed::fdot6_round(x1);
      if (ix0 == ix1) continue;
      const std::int32_t slope = fixed::fdot6_div(y1 - y0, x1 - x0);
      // Moves y from x0 to the first pixel centre. From (1,2) to (5,4) the slope is 0.5 and the
      // centre lies 32/64 further on, so fy starts at 2.25 and columns 1 to 4 get rows 2, 2, 3, 3.
      // 64 bits keep the sums from overflowing.
      std::int64_t fy = (std::int64_t{y0} << 10) + ((std::int64_t{slope} * ((32 - x0) & 63)) >> 6);
      // Clipped lines stay on the clip's columns and rows; the upper
      // bounds also keep the pixel centres of a line lying on the clip's
      // far border inside it.
      const std::int64_t top = clip ? std::int64_t{clip->top()} << 16 : 0;
      const std::int64_t bottom = clip ? std::int64_t{clip->bottom()} << 16 : INT64_MAX;
      const std::int32_t left = clip ? static_cast<std::int32_t>(clip->left()) : 0;
      const std::int32_t right = clip ? static_cast<std::int32_t>(clip->right()) : INT32_MAX;
      for (std::int32_t x = ix0; x < ix1; ++x) {
        if (x >= left && x < right && fy >= top && fy < bottom) {
          blitter.blit_h(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(fy >> 16), 1);
        }
        fy += slope;
      }
    } else {
      // Mostly vertical: one pixel a row.
      if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
      }
      const std::int32_t iy0 = fixed::fdot6_round(y0);
      const std::int32_t iy1 = fixed::fdot6_round(y1);
      // Also catches lines without length, which would otherwise divide by zero below.
      if (iy0 == iy1) continue;
      const std::int32_t slope = fixed::fdot6_div(x1 - x0, y1 - y0);
      std::int64_t fx = (std::int64_t{x0} << 10) + ((std::int64_t{slope} * ((32 - y0) & 63)) >> 6);
      const std::int64_t left = clip ? std::int64_t{clip->left()} << 16 : 0;
      const std::int64_t right = clip ? std::int64_t{clip->right()} << 16 : INT64_MAX;
      const std::int32_t top = clip ? static_cast<std::int32_t>(clip->top()) : 0;
      const std::int32_t bottom = clip ? static_cast<std::int32_t>(clip->bottom()) : INT32_MAX;
      for (std::int32_t y = iy0; y < iy1; ++y) {
        if (y >= top && y < bottom && fx >= left && fx < right) {
          blitter.blit_h(static_cast<std::uint32_t>(fx >> 16), static_cast<std::uint32_t>(y), 1);
        }
        fx += slope;
      }
    }
  }
}

// Walks the contours while keeping two versions of their points: the path's own, from which the
// next segment starts, and the copies moved by caps, which are drawn.
void stroke_path_impl(const vorn_pixmill_path::Path& path, LineCap line_cap, const PixelRect& clip,
                      LineProc line_proc, Blitter& blitter) {
  // One pixel covers the line's own reach; capped lines get a second because their ends move
  // outward by up to half a pixel.
  const float outset = line_cap == LineCap::Butt ? 1.0f : 2.0f;
  const std::optional<Rect> outset_bounds = path.bounds().outset(outset, outset);
  if (!outset_bounds) return;
  const std::optional<IntRect> ibounds = outset_bounds->round_out();
  if (!ibounds) return;
  const IntRect iclip = clip.to_int_rect();
  if (!ibounds->intersect(iclip)) return;

  std::optional<PixelRect> line_clip;
  std::optional<hairline_curves::CurveClips> curve_clips;
  // When the outset bounds fit in the clip both clips stay empty, and every segment goes to
  // line_proc without one, which is only allowed because all its pixels are then inside the
  // target.
  const bool inside = ibounds->left() >= iclip.left() && ibounds->top() >= iclip.top() &&
                      ibounds->right() <= iclip.right() && ibounds->bottom() <= iclip.bottom();
  if (!inside) {
    const std::optional<IntRect> outer = iclip.make_outset(1, 1);
    if (!outer) return;
    const std::optional<IntRect> inner = iclip.inset(1, 1);
    line_clip = clip;
    curve_clips = hairline_curves::CurveClips{outer->to_rect(), inner ? std::optional<Rect>(inner->to_rect()) : std::nullopt};
  }
  // Curves wholly above or below the rows the blitter passes on, by more
  // than a line's reach, draw nothing there.
  const std::optional<std::pair<std::uint32_t, std::uint32_t>> rows = blitter.rows_passed();
  // Returns whether the curve is to be drawn and sets out to the clip it needs, or to none. It
  // must see the points after the caps have moved them, as the moved ends are what is drawn.
  auto curve_clip = [&](std::span<const Point> pts, std::optional<PixelRect>& out) {
    if (rows) {
      bool above = true, below = true;
      for (const Point& p : pts) {
        above = above && p.y < static_cast<float>(rows->first) - 2.0f;
        below = below && p.y > static_cast<float>(rows->second) + 2.0f;
      }
      if (above || below) return false;
    }
    switch (hairline_curves::curve_fate(pts, curve_clips)) {
      case hairline_curves::CurveFate::Skip:
        return false;
      case hairline_curves::CurveFate::Unclipped:
        out.reset();
        return true;
      case hairline_curves::CurveFate::Clipped:
        out = clip;
        return true;
    }
    return false;
  };

  const bool capped = line_cap != LineCap::Butt;
  vorn_pixmill_path::PathSegmentsIter iter = path.segments();
  PathVerb prev = PathVerb::Move;
  Point last{};
  Point first{};
  Point first_moved{};  // the contour's start as moved by its start cap
  while (const std::optional<vorn_pixmill_path::RasterSegment> seg = iter.next()) {
    using RS = vorn_pixmill_path::RasterSegment;
    switch (seg->kind()) {
      case RS::kMoveTo: {
        last = first = first_moved = seg->get_if<RS::MoveTo>()->p;
        prev = PathVerb::Move;
        break;
      }
      case RS::kLineTo: {
        const Point end = seg->get_if<RS::LineTo>()->p;
        std::array<Point, 2> pts{last, end};
        // The iterator already stands past this segment, so peek_verb gives the verb after it,
        // which decides whether the segment's end is open.
        if (capped) extend_pts(line_cap, prev, iter.peek_verb(), pts);
        if (prev == PathVerb::Move) first_moved = pts[0];
        line_proc(pts, line_clip, blitter);
        // The unmoved end is kept, so the next segment starts on the path itself and not at a
        // capped point.
        last = end;
        prev = PathVerb::Line;
        break;
      }
      case RS::kQuadTo: {
        const auto* q = seg->get_if<RS::QuadTo>();
        std::array<Point, 3> pts{last, q->p1, q->p};
        if (capped) extend_pts(line_cap, prev, iter.peek_verb(), pts);
        if (prev == PathVerb::Move) first_moved = pts[0];
        std::optional<PixelRect> c;
        if (curve_clip(pts, c)) hairline_curves::quad(pts, c, line_proc, blitter);
        last = q->p;
        prev = PathVerb::Quad;
        break;
      }
      case RS::kCubicTo: {
        const auto* q = seg->get_if<RS::CubicTo>();
        std::array<Point, 4> pts{last, q->p1, q->p2, q->p};
        if (capped) extend_pts(line_cap, prev, iter.peek_verb(), pts);
        if (prev == PathVerb::Move) first_moved = pts[0];
        std::optional<PixelRect> c;
        if (curve_clip(pts, c)) hairline_curves::cubic(pts, c, line_proc, blitter);
        last = q->p;
        prev = PathVerb::Cubic;
        break;
      }
      case RS::kClose: {
        std::array<Point, 2> pts{last, first};
        if (capped) {
          if (prev == PathVerb::Move) {
            // A lone point closed at once: the dot gets both caps.
            extend_pts(line_cap, prev, iter.peek_verb(), pts);
          } else {
            // The first segment's start was pushed outward by its cap; closing to the path's own
            // start would miss the point where that segment was drawn from.
            pts[1] = first_moved;
          }
        }
        line_proc(pts, line_clip, blitter);
        last = first;
        prev = PathVerb::Close;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace vorn_pixmill::scan::hairline
