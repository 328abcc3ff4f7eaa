#include "pixmill/stroke_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pixmill_path/path_builder.h"

namespace vorn_pixmill::stroke_clip {
namespace {

using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Transform;

namespace rectangle_cut {

struct CutPoint {
  double x = 0.0, y = 0.0;
};

struct Box {
  double l, t, r, b;
  bool contains(CutPoint p) const noexcept { return p.x >= l && p.x <= r && p.y >= t && p.y <= b; }
};

// One line or curve of a contour; pts[0] is its start.
struct Segment {
  std::array<Point, 4> pts{};
  std::size_t count = 2;  // 2 line, 3 quadratic, 4 cubic
};

struct Interval {
  double t0, t1;
};

struct Part {
  std::size_t segment;
  Interval range;
};

struct Piece {
  Point start;
  std::vector<Part> parts;
};

CutPoint map_point(const Transform& ts, Point p) noexcept {
  const double x = p.x, y = p.y;
  return CutPoint{double{ts.scale_x} * x + double{ts.skew_x} * y + double{ts.translate_x},
                  double{ts.skew_y} * x + double{ts.scale_y} * y + double{ts.translate_y}};
}

// The blossom (polar form) of a curve of count points at count - 1
// parameters: equal parameters give the point at that parameter; the
// blossoms at (a..a, b..b) are the control points of the piece from a to
// b. A parameter of 0 or 1 reproduces the end points exactly.
CutPoint blossom(const std::array<CutPoint, 4>& p, std::size_t count, const double* ts) noexcept {
  std::array<CutPoint, 4> tmp = p;
  for (std::size_t level = 0; level + 1 < count; ++level) {
    const double t = ts[level];
    for (std::size_t i = 0; i + level + 1 < count; ++i) {
      tmp[i] = CutPoint{tmp[i].x * (1.0 - t) + tmp[i + 1].x * t, tmp[i].y * (1.0 - t) + tmp[i + 1].y * t};
    }
  }
  return tmp[0];
}

CutPoint evaluate(const std::array<CutPoint, 4>& p, std::size_t count, double t) noexcept {
  const double ts[3] = {t, t, t};
  return blossom(p, count, ts);
}

double axis_value(CutPoint p, bool y_axis) noexcept { return y_axis ? p.y : p.x; }

// Parameters in (0, 1) where one coordinate of the device curve turns.
void turns(const std::array<CutPoint, 4>& d, std::size_t count, bool y_axis, std::vector<double>& out) {
  const double c0 = axis_value(d[0], y_axis), c1 = axis_value(d[1], y_axis);
  auto keep = [&](double t) {
    if (t > 0.0 && t < 1.0) out.push_back(t);
  };
  if (count == 3) {
    const double c2 = axis_value(d[2], y_axis);
    const double den = c0 - 2.0 * c1 + c2;
    if (den != 0.0) keep((c0 - c1) / den);
    return;
  }
  if (count != 4) return;
  const double c2 = axis_value(d[2], y_axis), c3 = axis_value(d[3], y_axis);
  // The derivative over 3: a·t² + b·t + c.
  const double a = c3 - 3.0 * c2 + 3.0 * c1 - c0;
  const double b = 2.0 * (c2 - 2.0 * c1 + c0);
  const double c = c1 - c0;
  if (a == 0.0) {
    if (b != 0.0) keep(-c / b);
    return;
  }
  const double disc = b * b - 4.0 * a * c;
  if (!(disc >= 0.0)) return;
  const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
  keep(q / a);
  if (q != 0.0) keep(c / q);
}

// The parameter in [lo, hi] where a coordinate that is monotonic there
// reaches target (which lies between its values at the two ends).
double solve(const std::array<CutPoint, 4>& d, std::size_t count, bool y_axis, double lo, double hi,
             double target) noexcept {
  const bool rising = axis_value(evaluate(d, count, hi), y_axis) >= axis_value(evaluate(d, count, lo), y_axis);
  for (int i = 0; i < 64 && hi - lo > 1e-16; ++i) {
    const double mid = 0.5 * (lo + hi);
    const double v = axis_value(evaluate(d, count, mid), y_axis);
    if ((v < target) == rising) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// Where, within [ta, tb] (the coordinate monotonic there), the coordinate
// lies in [lo, hi].
std::optional<Interval> axis_range(const std::array<CutPoint, 4>& d, std::size_t count, bool y_axis, double ta,
                                   double tb, double lo, double hi) noexcept {
  const double fa = axis_value(evaluate(d, count, ta), y_axis);
  const double fb = axis_value(evaluate(d, count, tb), y_axis);
  const double fmin = std::min(fa, fb), fmax = std::max(fa, fb);
  if (fmax < lo || fmin > hi) return std::nullopt;
  double s0 = ta, s1 = tb;
  if (fa <= fb) {
    if (fa < lo) s0 = solve(d, count, y_axis, ta, tb, lo);
    if (fb > hi) s1 = solve(d, count, y_axis, ta, tb, hi);
  } else {
    if (fa > hi) s0 = solve(d, count, y_axis, ta, tb, hi);
    if (fb < lo) s1 = solve(d, count, y_axis, ta, tb, lo);
  }
  if (!(s0 <= s1)) return std::nullopt;
  return Interval{s0, s1};
}

// The parameter ranges of one segment that lie inside the rectangle, in
// order, touching ranges merged.
void segment_ranges(const Segment& seg, const Transform& ts, const Box& rect, std::vector<Interval>& out) {
  out.clear();
  std::array<CutPoint, 4> d{};
  bool all_in = true, all_left = true, all_right = true, all_above = true, all_below = true;
  for (std::size_t i = 0; i < seg.count; ++i) {
    d[i] = map_point(ts, seg.pts[i]);
    all_in = all_in && rect.contains(d[i]);
    all_left = all_left && d[i].x < rect.l;
    all_right = all_right && d[i].x > rect.r;
    all_above = all_above && d[i].y < rect.t;
    all_below = all_below && d[i].y > rect.b;
  }
  if (all_in) {
    out.push_back(Interval{0.0, 1.0});
    return;
  }
  if (all_left || all_right || all_above || all_below) return;

  std::vector<double> breaks{0.0};
  turns(d, seg.count, false, breaks);
  turns(d, seg.count, true, breaks);
  breaks.push_back(1.0);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    const std::optional<Interval> x = axis_range(d, seg.count, false, breaks[i], breaks[i + 1], rect.l, rect.r);
    if (!x) continue;
    const std::optional<Interval> y = axis_range(d, seg.count, true, breaks[i], breaks[i + 1], rect.t, rect.b);
    if (!y) continue;
    const Interval r{std::max(x->t0, y->t0), std::min(x->t1, y->t1)};
    if (!(r.t0 < r.t1)) continue;
    if (!out.empty() && r.t0 <= out.back().t1) {
      out.back().t1 = std::max(out.back().t1, r.t1);
    } else {
      out.push_back(r);
    }
  }
}

Point point_at(const Segment& seg, double t) noexcept {
  std::array<CutPoint, 4> p{};
  for (std::size_t i = 0; i < seg.count; ++i) p[i] = CutPoint{seg.pts[i].x, seg.pts[i].y};
  const CutPoint r = evaluate(p, seg.count, t);
  return Point{static_cast<float>(r.x), static_cast<float>(r.y)};
}

// Appends the piece of seg between the range's parameters; the builder is
// at its start.
void push_part(const Segment& seg, const Interval& range, PathBuilder& pb) {
  const bool whole = range.t0 == 0.0 && range.t1 == 1.0;
  std::array<Point, 4> q = seg.pts;
  if (!whole) {
    std::array<CutPoint, 4> p{};
    for (std::size_t i = 0; i < seg.count; ++i) p[i] = CutPoint{seg.pts[i].x, seg.pts[i].y};
    const double a = range.t0, b = range.t1;
    for (std::size_t k = 1; k < seg.count; ++k) {
      // k parameters at b, the rest at a.
      double ts[3];
      for (std::size_t j = 0; j + 1 < seg.count; ++j) ts[j] = j + k + 1 >= seg.count ? b : a;
      const CutPoint r = blossom(p, seg.count, ts);
      q[k] = Point{static_cast<float>(r.x), static_cast<float>(r.y)};
    }
  }
  switch (seg.count) {
    case 2: pb.line_to(q[1]); break;
    case 3: pb.quad_to_pt(q[1], q[2]); break;
    default: pb.cubic_to_pt(q[1], q[2], q[3]); break;
  }
}

struct Contour {
  Point start{};
  std::vector<Segment> segments;
  bool closed = false;
  // The closed contour's last point differs from its start: the last
  // segment is the closing line, which the close verb draws when the
  // contour is kept whole.
  bool has_closing_line = false;
};

void cut_contour(const Contour& c, const Transform& ts, const Box& rect, PathBuilder& pb) {
  if (c.segments.empty()) {
    // A lone point: only a closed one (a dot with caps) is drawn.
    if (c.closed && rect.contains(map_point(ts, c.start))) {
      pb.move_to(c.start);
      pb.close();
    }
    return;
  }
  std::vector<std::vector<Interval>> ranges(c.segments.size());
  bool whole = true;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    segment_ranges(c.segments[i], ts, rect, ranges[i]);
    whole = whole && ranges[i].size() == 1 && ranges[i][0].t0 == 0.0 && ranges[i][0].t1 == 1.0;
  }
  if (whole) {
    pb.move_to(c.start);
    const std::size_t n = c.segments.size() - (c.has_closing_line ? 1 : 0);
    for (std::size_t i = 0; i < n; ++i) push_part(c.segments[i], Interval{0.0, 1.0}, pb);
    if (c.closed) pb.close();
    return;
  }

  std::vector<Piece> pieces;
  bool open_end = false;  // the last part ended at its segment's end
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    for (const Interval& r : ranges[i]) {
      if (!(open_end && r.t0 == 0.0)) pieces.push_back(Piece{point_at(c.segments[i], r.t0), {}});
      pieces.back().parts.push_back(Part{i, r});
      open_end = r.t1 == 1.0;
    }
    if (ranges[i].empty()) open_end = false;
  }
  if (pieces.empty()) return;
  const Part& first = pieces.front().parts.front();
  if (c.closed && pieces.size() > 1 && open_end && first.segment == 0 && first.range.t0 == 0.0) {
    // The pieces before and after the start are one stretch of the
    // contour: keep the join at the start.
    std::vector<Part>& tail = pieces.back().parts;
    tail.insert(tail.end(), pieces.front().parts.begin(), pieces.front().parts.end());
    pieces.erase(pieces.begin());
  }
  for (const Piece& piece : pieces) {
    pb.move_to(piece.start);
    for (const Part& part : piece.parts) push_part(c.segments[part.segment], part.range, pb);
  }
}

}  // namespace rectangle_cut
}  // namespace

std::optional<Path> cut_to_rect(const Path& path, const Transform& transform, const Rect& rect) {
  const rectangle_cut::Box r{rect.left(), rect.top(), rect.right(), rect.bottom()};
  PathBuilder pb;
  rectangle_cut::Contour contour;
  bool in_contour = false;
  Point last{};
  auto flush = [&]() {
    if (in_contour) rectangle_cut::cut_contour(contour, transform, r, pb);
    contour = rectangle_cut::Contour{};
    in_contour = false;
  };
  auto segment = [&](std::initializer_list<Point> pts) {
    if (!in_contour) {
      contour.start = last;
      in_contour = true;
    }
    rectangle_cut::Segment s;
    s.pts[0] = last;
    std::size_t i = 1;
    for (const Point& p : pts) s.pts[i++] = p;
    s.count = i;
    contour.segments.push_back(s);
    last = s.pts[i - 1];
  };

  vorn_pixmill_path::PathSegmentsIter iter = path.segments();
  while (const std::optional<vorn_pixmill_path::RasterSegment> seg = iter.next()) {
    using RS = vorn_pixmill_path::RasterSegment;
    switch (seg->kind()) {
      case RS::kMoveTo:
        flush();
        last = seg->get_if<RS::MoveTo>()->p;
        contour.start = last;
        in_contour = true;
        break;
      case RS::kLineTo: segment({seg->get_if<RS::LineTo>()->p}); break;
      case RS::kQuadTo: {
        const auto* q = seg->get_if<RS::QuadTo>();
        segment({q->p1, q->p});
        break;
      }
      case RS::kCubicTo: {
        const auto* q = seg->get_if<RS::CubicTo>();
        segment({q->p1, q->p2, q->p});
        break;
      }
      case RS::kClose: {
        if (!in_contour) break;
        const Point start = contour.start;
        if (!(last == start)) {
          segment({start});
          contour.has_closing_line = true;
        }
        contour.closed = true;
        last = start;
        flush();
        break;
      }
      default: break;
    }
  }
  flush();
  return std::move(pb).finish();
}

std::optional<Path> keep_contours_meeting(const Path& path, const Transform& transform, const Rect& rect) {
  const rectangle_cut::Box r{rect.left(), rect.top(), rect.right(), rect.bottom()};
  const auto verbs = path.verbs();
  const auto points = path.points();
  PathBuilder pb;
  std::size_t v = 0, p = 0;
  while (v < verbs.size()) {
    // One contour: a move and everything up to the next move.
    const std::size_t v0 = v, p0 = p;
    do {
      p += vorn_pixmill_path::points_of(verbs[v]);
      ++v;
    } while (v < verbs.size() && verbs[v] != PathVerb::Move);
    if (p > points.size()) break;  // cannot happen in a finished path
    double l = INFINITY, t = INFINITY, rr = -INFINITY, b = -INFINITY;
    for (std::size_t i = p0; i < p; ++i) {
      const rectangle_cut::CutPoint d = rectangle_cut::map_point(transform, points[i]);
      l = std::min(l, d.x);
      rr = std::max(rr, d.x);
      t = std::min(t, d.y);
      b = std::max(b, d.y);
    }
    if (rr < r.l || l > r.r || b < r.t || t > r.b) continue;
    std::size_t k = p0;
    for (std::size_t i = v0; i < v; ++i) {
      switch (verbs[i]) {
        case PathVerb::Move: pb.move_to(points[k]); break;
        case PathVerb::Line: pb.line_to(points[k]); break;
        case PathVerb::Quad: pb.quad_to_pt(points[k], points[k + 1]); break;
        case PathVerb::Cubic: pb.cubic_to_pt(points[k], points[k + 1], points[k + 2]); break;
        case PathVerb::Close: pb.close(); break;
      }
      k += vorn_pixmill_path::points_of(verbs[i]);
    }
  }
  return std::move(pb).finish();
}

}  // namespace vorn_pixmill::stroke_clip
