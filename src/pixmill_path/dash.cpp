/*
 * Cuts a path into dashes by arc length. StrokeDash::make checks the pattern and reduces the
 * offset to a starting interval; ContourMeasureIter then flattens one contour at a time into a
 * table of cumulative distances, and dash_impl walks that table, alternating dashes and gaps.
 * ContourMeasure::push_segment turns each pair of distances back into curve parameters and emits
 * pieces of the original lines and curves, not of the flattened ones. The distance table must stay
 * strictly increasing, because the lookup searches it and divides by the differences between its
 * entries.
 */
#include "pixmill_path/dash.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pixmill_path/path_geometry.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill_path {

namespace {

// Dashing gives up beyond this many dashes over a whole path: the output
// would otherwise grow with the ratio of path length to pattern length,
// which the input controls.
constexpr float kMaxDashCount = 1000000.0f;

// Parameters strictly inside (0, 1) are kept this far from the ends before
// a curve is split.
constexpr float kMinT = 1.1920928955078125e-7f;
constexpr float kMaxT = 0.9999998807907104f;

float bounded_t(float t) noexcept {
  if (!(t >= kMinT)) return kMinT;  // NaN included
  return t > kMaxT ? kMaxT : t;
}

float interp(float a, float b, float t) noexcept { return a + (b - a) * t; }

// Parameters are stored as integers with 30 fractional bits, so halving a range is exact integer
// work: 1 << 29 converts to 0.5.
float fixed_to_t(std::uint32_t t) noexcept {
  return static_cast<float>(t) * (1.0f / static_cast<float>(1u << 30));
}

// Span of a 30-bit parameter range large enough to halve further.
bool t_span_big_enough(std::uint32_t span) noexcept { return (span >> 10) != 0; }

// Measures how far the curve's midpoint lies from the chord's midpoint, on the larger axis. For
// (0,0), (1,2), (2,0) dx is 0 and dy is 1, so a tolerance of 0.5 asks for a split.
bool quad_too_curvy(Point p0, Point p1, Point p2, float tolerance) noexcept {
  const float dx = p1.x * 0.5f - (p0.x + p2.x) * 0.5f * 0.5f;
  const float dy = p1.y * 0.5f - (p0.y + p2.y) * 0.5f * 0.5f;
  return std::fmax(std::fabs(dx), std::fabs(dy)) > tolerance;
}

// Takes the larger axis difference instead of a true distance, which saves a square root. If both
// differences are NaN the comparison is false, so such input does not cause further splitting.
bool cheap_dist_exceeds_limit(Point pt, float x, float y, float tolerance) noexcept {
  return std::fmax(std::fabs(x - pt.x), std::fabs(y - pt.y)) > tolerance;
}

// A straight cubic with even speed has its control points at one third and two thirds of the
// chord; the curve counts as flat when both are within tolerance of those places.
bool cubic_too_curvy(Point p0, Point p1, Point p2, Point p3, float tolerance) noexcept {
  constexpr float kThird = 0.33333334f;
  constexpr float kTwoThirds = 0.6666667f;
  return cheap_dist_exceeds_limit(p1, interp(p0.x, p3.x, kThird), interp(p0.y, p3.y, kThird),
                                  tolerance) ||
         cheap_dist_exceeds_limit(p2, interp(p0.x, p3.x, kTwoThirds),
                                  interp(p0.y, p3.y, kTwoThirds), tolerance);
}

// The count includes the start point, which a segment shares with the end of the one before it.
std::size_t points_of(SegmentKind kind) noexcept {
  switch (kind) {
    case SegmentKind::Line: return 2;
    case SegmentKind::Quad: return 3;
    case SegmentKind::Cubic: return 4;
  }
  return 2;
}

// The caller must make sure that pts holds at least points_of(kind) points, because first<3>() and
// first<4>() require it.
Point position_at(std::span<const Point> pts, SegmentKind kind, float t) noexcept {
  switch (kind) {
    case SegmentKind::Line:
      return Point{interp(pts[0].x, pts[1].x, t), interp(pts[0].y, pts[1].y, t)};
    case SegmentKind::Quad:
      return path_geometry::eval_quad_at(pts.first<3>(), t);
    case SegmentKind::Cubic:
      return path_geometry::eval_cubic_pos_at(pts.first<4>(), t);
  }
  return pts[0];
}

}  // namespace

// Refuses patterns that cannot be walked, then finds the interval in which the offset falls and
// how much of it is left, so that dash_impl can start there directly.
std::optional<StrokeDash> StrokeDash::make(std::vector<float> intervals, float offset) {
  if (!scalar::is_finite(offset)) return std::nullopt;
  // Even indexes are dashes and odd ones gaps, so the intervals must come in pairs.
  if (intervals.size() < 2 || intervals.size() % 2 != 0) return std::nullopt;
  for (const float v : intervals) {
    // Zero is allowed and gives a dot or an empty gap. A NaN passes this comparison but makes the
    // sum below non-finite, which is refused there.
    if (v < 0.0f) return std::nullopt;
  }
  float length = 0.0f;
  for (const float v : intervals) length += v;
  if (!scalar::is_finite(length) || !(length > 0.0f)) return std::nullopt;

  // The phase ends up in [0, length). With a length of 10, an offset of 23 gives 3 and an offset
  // of -3 gives 7; -20 leaves p at 0, so the phase comes out as 10 and is reset to 0.
  float phase;
  if (offset < 0.0f) {
    float p = -offset;
    if (p > length) p = std::fmod(p, length);
    phase = length - p;
    // With a length far above p the subtraction can round back to length.
    if (phase == length) phase = 0.0f;
  } else if (offset >= length) {
    phase = std::fmod(offset, length);
  } else {
    phase = offset;
  }

  StrokeDash d;
  d.start_index_ = 0;
  d.first_length_ = intervals[0];
  float r = phase;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const float gap = intervals[i];
    // Intervals {4, 2} with phase 5 skip the first and start at index 1 with 1 left. A phase
    // exactly at the end of an interval moves on to the next, but a zero interval met with nothing
    // left to consume is kept as the start, so its dot is not lost.
    if (r > gap || (r == gap && gap != 0.0f)) {
      r -= gap;
    } else {
      d.start_index_ = i;
      d.first_length_ = gap - r;
      break;
    }
  }
  // Running past the last interval (rounding in the sum) leaves the start
  // at the first interval, whole.
  d.intervals_ = std::move(intervals);
  d.phase_ = phase;
  d.pattern_length_ = length;
  return d;
}

std::optional<Path> Path::dash(const StrokeDash& dash, float resolution_scale) const {
  return dash::dash_impl(*this, dash, resolution_scale);
}

// The tolerance shrinks as the scale grows, so curves that will be drawn larger are measured in
// finer pieces: scale 2 gives 0.25.
ContourMeasureIter::ContourMeasureIter(const Path& path, float resolution_scale) noexcept
    : iter_(path.segments()), tolerance_(0.5f / resolution_scale) {}

// Splits the curve at its middle until each piece is flat enough, then records the piece's chord
// length added to the running distance, which is returned. The pieces all carry the same
// point_index, by which later code knows that they belong to one curve.
float ContourMeasure::compute_quad_segs(Point p0, Point p1, Point p2, float distance,
                                        std::uint32_t min_t, std::uint32_t max_t,
                                        std::size_t point_index, float tolerance) {
  // The second half continues in the loop; only the first recurses, at most
  // 20 levels as the 30-bit span halves.
  for (;;) {
    if (t_span_big_enough(max_t - min_t) && quad_too_curvy(p0, p1, p2, tolerance)) {
      const Point src[3] = {p0, p1, p2};
      Point tmp[5];
      path_geometry::chop_quad_at(src, 0.5f, tmp);
      const std::uint32_t half_t = (min_t + max_t) >> 1;
      distance = compute_quad_segs(tmp[0], tmp[1], tmp[2], distance, min_t, half_t, point_index,
                                   tolerance);
      p0 = tmp[2];
      p1 = tmp[3];
      p2 = tmp[4];
      min_t = half_t;
      continue;
    }
    const float d = p0.distance(p2);
    const float prev = distance;
    distance += d;
    // A piece that adds no length gets no entry; otherwise two equal end distances would make
    // distance_to_segment divide by zero.
    if (distance > prev) segs_.push_back(Segment{point_index, distance, max_t, SegmentKind::Quad});
    return distance;
  }
}

// Works like compute_quad_segs, with the flatness test and split for cubics; again only the first
// half recurses.
float ContourMeasure::compute_cubic_segs(Point p0, Point p1, Point p2, Point p3, float distance,
                                         std::uint32_t min_t, std::uint32_t max_t,
                                         std::size_t point_index, float tolerance) {
  for (;;) {
    if (t_span_big_enough(max_t - min_t) && cubic_too_curvy(p0, p1, p2, p3, tolerance)) {
      const Point src[4] = {p0, p1, p2, p3};
      Point tmp[7];
      path_geometry::chop_cubic_at2(src, 0.5f, tmp);
      const std::uint32_t half_t = (min_t + max_t) >> 1;
      distance = compute_cubic_segs(tmp[0], tmp[1], tmp[2], tmp[3], distance, min_t, half_t,
                                    point_index, tolerance);
      p0 = tmp[3];
      p1 = tmp[4];
      p2 = tmp[5];
      p3 = tmp[6];
      min_t = half_t;
      continue;
    }
    const float d = p0.distance(p3);
    const float prev = distance;
    distance += d;
    if (distance > prev) segs_.push_back(Segment{point_index, distance, max_t, SegmentKind::Cubic});
    return distance;
  }
}

// Measures one contour per call. It returns nothing when the path is used up, and also when the
// measured length is not finite, so a caller's loop ends in either case.
std::optional<ContourMeasure> ContourMeasureIter::next() {
  ContourMeasure contour;
  std::size_t point_index = 0;
  float distance = 0.0f;
  Point current{};
  bool first = true;
  while (const std::optional<PathVerb> verb = iter_.peek_verb()) {
    // The next contour's move is only peeked at, which leaves it in the iterator for the following
    // call.
    if (*verb == PathVerb::Move && !first) break;
    first = false;
    const std::optional<RasterSegment> seg = iter_.next();
    if (!seg) break;
    switch (seg->kind()) {
      case RasterSegment::kMoveTo: {
        const Point p = seg->get_if<RasterSegment::MoveTo>()->p;
        contour.pts_.push_back(p);
        current = p;
        break;
      }
      case RasterSegment::kLineTo: {
        const Point p = seg->get_if<RasterSegment::LineTo>()->p;
        const float prev = distance;
        distance += (p - current).length();
        // Points are stored only when the segment added length, so point_index stays the index of
        // the last stored point, where the next segment starts. After a move, a line and a quad of
        // positive length it is 3.
        if (distance > prev) {
          contour.segs_.push_back(
              ContourMeasure::Segment{point_index, distance, ContourMeasure::kMaxT, SegmentKind::Line});
          contour.pts_.push_back(p);
          point_index += 1;
        }
        current = p;
        break;
      }
      case RasterSegment::kQuadTo: {
        const auto* q = seg->get_if<RasterSegment::QuadTo>();
        const float prev = distance;
        distance = contour.compute_quad_segs(current, q->p1, q->p, distance, 0,
                                             ContourMeasure::kMaxT, point_index, tolerance_);
        if (distance > prev) {
          contour.pts_.push_back(q->p1);
          contour.pts_.push_back(q->p);
          point_index += 2;
        }
        current = q->p;
        break;
      }
      case RasterSegment::kCubicTo: {
        const auto* c = seg->get_if<RasterSegment::CubicTo>();
        const float prev = distance;
        distance = contour.compute_cubic_segs(current, c->p1, c->p2, c->p, distance, 0,
                                              ContourMeasure::kMaxT, point_index, tolerance_);
        if (distance > prev) {
          contour.pts_.push_back(c->p1);
          contour.pts_.push_back(c->p2);
          contour.pts_.push_back(c->p);
          point_index += 3;
        }
        current = c->p;
        break;
      }
      case RasterSegment::kClose:
        contour.closed_ = true;
        break;
    }
  }

  if (!scalar::is_finite(distance)) return std::nullopt;
  if (contour.pts_.empty()) return std::nullopt;

  // Closing adds a real line back to the first point, but only if that has length. The first point
  // is stored again because a line segment reads its end from the entry after its start.
  if (contour.closed_ && point_index < contour.pts_.size()) {
    const Point first_pt = contour.pts_[0];
    const float prev = distance;
    distance += contour.pts_[point_index].distance(first_pt);
    if (distance > prev) {
      contour.segs_.push_back(
          ContourMeasure::Segment{point_index, distance, ContourMeasure::kMaxT, SegmentKind::Line});
      contour.pts_.push_back(first_pt);
    }
  }
  contour.total_length_ = distance;
  return contour;
}

// Finds the first entry ending at or beyond the distance and interpolates the parameter inside it.
// If pieces of one curve end at distance 4 with t 0.5 and at distance 10 with t 1, distance 7
// gives 0.5 + 0.5 * 3 / 6 = 0.75.
std::optional<std::pair<std::size_t, float>> ContourMeasure::distance_to_segment(
    float distance) const {
  if (segs_.empty()) return std::nullopt;
  const auto it = std::lower_bound(
      segs_.begin(), segs_.end(), distance,
      [](const Segment& s, float d) { return s.end_distance < d; });
  const std::size_t index =
      it == segs_.end() ? segs_.size() - 1 : static_cast<std::size_t>(it - segs_.begin());
  const Segment& seg = segs_[index];

  float start_t = 0.0f;
  float start_d = 0.0f;
  if (index > 0) {
    const Segment& prev = segs_[index - 1];
    start_d = prev.end_distance;
    // The previous entry's parameter counts only if it belongs to the same curve; a new curve
    // starts again from 0.
    if (prev.point_index == seg.point_index) start_t = fixed_to_t(prev.t_end);
  }
  const float t = start_t + (fixed_to_t(seg.t_end) - start_t) * (distance - start_d) /
                                (seg.end_distance - start_d);
  // A negative zero is refused along with everything outside [0, 1].
  if (!(t >= 0.0f && t <= 1.0f) || std::signbit(t)) return std::nullopt;
  return std::pair{index, t};
}

// Appends the stretch between two distances, clamped to the contour. Without start_with_move the
// builder must already stand at the start of the stretch, since only what follows that point is
// written.
void ContourMeasure::push_segment(float start_d, float stop_d, bool start_with_move,
                                  PathBuilder& pb) const {
  if (start_d < 0.0f) start_d = 0.0f;
  if (stop_d > total_length_) stop_d = total_length_;
  // Written as a negation so that a NaN distance is refused too.
  if (!(start_d <= stop_d)) return;
  if (segs_.empty()) return;

  const auto start = distance_to_segment(start_d);
  if (!start) return;
  const auto stop = distance_to_segment(stop_d);
  if (!stop) return;
  std::size_t seg_index = start->first;
  float start_t = start->second;
  const float stop_t = stop->second;
  const Segment stop_seg = segs_[stop->first];

  auto seg_points = [this](const Segment& s) {
    return std::span<const Point>(pts_).subspan(std::min(s.point_index, pts_.size()));
  };

  Segment seg = segs_[seg_index];
  if (start_with_move) {
    const std::span<const Point> pts = seg_points(seg);
    if (pts.size() < points_of(seg.kind)) return;
    pb.move_to(position_at(pts, seg.kind, start_t));
  }
  // Compares curves, not table entries: both ends may lie in different flat pieces of one curve,
  // which is then cut once.
  if (seg.point_index == stop_seg.point_index) {
    dash::segment_to(seg_points(seg), seg.kind, start_t, stop_t, pb);
    return;
  }
  // Finishes the current curve, steps over its remaining flat pieces, and repeats with whole
  // curves until the one holding the stop is reached.
  for (;;) {
    dash::segment_to(seg_points(seg), seg.kind, start_t, 1.0f, pb);
    const std::size_t old_point_index = seg.point_index;
    do {
      seg_index += 1;
    } while (seg_index < segs_.size() && segs_[seg_index].point_index == old_point_index);
    if (seg_index >= segs_.size()) return;
    seg = segs_[seg_index];
    start_t = 0.0f;
    if (seg.point_index >= stop_seg.point_index) break;
  }
  dash::segment_to(seg_points(seg), seg.kind, 0.0f, stop_t, pb);
}

namespace dash {

// Appends the part of one segment from start_t to stop_t, relying on the builder already being at
// start_t; that is why a line never needs start_t beyond the test for zero length.
void segment_to(std::span<const Point> points, SegmentKind kind, float start_t, float stop_t,
                PathBuilder& pb) {
  if (start_t == stop_t) {
    // A zero-length dash keeps a zero-length line, which the stroker caps.
    if (const std::optional<Point> last = pb.last_point()) pb.line_to(*last);
    return;
  }
  if (points.size() < points_of(kind)) return;
  switch (kind) {
    case SegmentKind::Line:
      // At the full end the stored point is used as it is, so no rounding separates this segment
      // from the next.
      if (stop_t == 1.0f) {
        pb.line_to(points[1]);
      } else {
        pb.line_to(interp(points[0].x, points[1].x, stop_t), interp(points[0].y, points[1].y, stop_t));
      }
      return;
    case SegmentKind::Quad: {
      const std::span<const Point, 3> quad = points.first<3>();
      Point tmp0[5], tmp1[5];
      // A chop yields two curves sharing the middle point: tmp0[0..2] before the cut and
      // tmp0[2..4] after it. An end at 0 or 1 needs no cut on that side.
      if (start_t == 0.0f) {
        if (stop_t == 1.0f) {
          pb.quad_to_pt(points[1], points[2]);
        } else {
          path_geometry::chop_quad_at(quad, bounded_t(stop_t), tmp0);
          pb.quad_to_pt(tmp0[1], tmp0[2]);
        }
      } else {
        path_geometry::chop_quad_at(quad, bounded_t(start_t), tmp0);
        if (stop_t == 1.0f) {
          pb.quad_to_pt(tmp0[3], tmp0[4]);
        } else {
          const Point rest[3] = {tmp0[2], tmp0[3], tmp0[4]};
          // The second cut works on what the first left, so the parameter is rescaled: from 0.25
          // to 0.75 it is 0.5 / 0.75, about 0.667.
          path_geometry::chop_quad_at(rest, bounded_t((stop_t - start_t) / (1.0f - start_t)), tmp1);
          pb.quad_to_pt(tmp1[1], tmp1[2]);
        }
      }
      return;
    }
    case SegmentKind::Cubic: {
      const std::span<const Point, 4> cubic = points.first<4>();
      Point tmp0[7], tmp1[7];
      // The same four cases as for the quad, with the shared point of the two halves at tmp0[3].
      if (start_t == 0.0f) {
        if (stop_t == 1.0f) {
          pb.cubic_to_pt(points[1], points[2], points[3]);
        } else {
          path_geometry::chop_cubic_at2(cubic, bounded_t(stop_t), tmp0);
          pb.cubic_to_pt(tmp0[1], tmp0[2], tmp0[3]);
        }
      } else {
        path_geometry::chop_cubic_at2(cubic, bounded_t(start_t), tmp0);
        if (stop_t == 1.0f) {
          pb.cubic_to_pt(tmp0[4], tmp0[5], tmp0[6]);
        } else {
          const Point rest[4] = {tmp0[3], tmp0[4], tmp0[5], tmp0[6]};
          path_geometry::chop_cubic_at2(rest, bounded_t((stop_t - start_t) / (1.0f - start_t)),
                                        tmp1);
          pb.cubic_to_pt(tmp1[1], tmp1[2], tmp1[3]);
        }
      }
      return;
    }
  }
}

std::optional<Path> dash_impl(const Path& path, const StrokeDash& dash, float resolution_scale) {
  PathBuilder pb;
  float dash_count = 0.0f;
  const std::vector<float>& intervals = dash.intervals();
  const std::size_t count = intervals.size();
  ContourMeasureIter contours(path, resolution_scale);
  while (const std::optional<ContourMeasure> contour = contours.next()) {
    const float length = contour->total_length();
    // Estimates the dashes before producing them. A length of 100 with four intervals summing to
    // 10 counts 100 * 2 / 10 = 20. The total runs over all contours, and passing the limit
    // abandons the whole path.
    dash_count += length * static_cast<float>(count >> 1) / dash.pattern_length();
    if (dash_count > kMaxDashCount) return std::nullopt;

    // On a closed contour the first interval is held back, because the last dash may run into it.
    bool skip_first = contour->closed();
    // Tells, once the loop ends, whether the last interval reached was a dash that was written.
    bool added = false;
    std::size_t index = dash.start_index();
    float distance = 0.0f;
    float interval = dash.first_length();
    while (distance < length) {
      added = false;
      if (index % 2 == 0 && !skip_first) {
        added = true;
        contour->push_segment(distance, distance + interval, true, pb);
      }
      distance += interval;
      skip_first = false;
      index += 1;
      if (index == count) index = 0;
      interval = intervals[index];
    }
    // The dash that straddles the closing point becomes one sub-path: its
    // start was skipped above and is appended to the last dash.
    if (contour->closed() && dash.start_index() % 2 == 0 && dash.first_length() >= 0.0f) {
      // If the last interval was a written dash, the builder stands at the closing point and the
      // held-back dash continues it; after a gap it needs its own move. When the first dash alone
      // covers the contour, nothing was written and this call draws all of it.
      contour->push_segment(0.0f, dash.first_length(), !added, pb);
    }
  }
  return std::move(pb).finish();
}

}  // namespace dash
}  // namespace vorn_pixmill_path
