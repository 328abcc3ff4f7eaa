// Dashing for the operator-side stroker: every subpath is cut, by arc
// length, into the pieces that fall on the pattern's "on" entries.

#include <cmath>
#include <cstdint>
#include <optional>

#include "ops/stroke/strokepath_algorithm.h"
#include "ops/stroke/strokepath_math.h"

namespace vorn_ops::strokepath_algorithm {

using namespace stroke_math;

namespace {
namespace dash_pieces {

// One drawing segment of a subpath: a line (p0 -> p3) or a cubic.
struct DashSegment {
  bool curve = false;
  Cubic c;  // a line uses p0 and p3 only
  double length = 0.0;
};

// cubic_arc_length_approx, adding the polygons it evaluates to `work`.
double arc_length(int level, Point p0, Point c1, Point c2, Point p3, std::uint64_t& work) {
  ++work;
  const double chord = dist(p3, p0);
  const double polygon = dist(c1, p0) + dist(c2, c1) + dist(p3, c2);
  // A curve that is not finite never gets within the tolerance; the level
  // bound stops it after 2^12 pieces.
  if (level > 11 || polygon - chord < 0.1) return (chord + polygon) / 2.0;
  Cubic first, second;
  split_half({p0, c1, c2, p3}, first, second);
  return arc_length(level + 1, first.p0, first.c1, first.c2, first.p3, work) +
         arc_length(level + 1, second.p0, second.c1, second.c2, second.p3, work);
}

double cubic_length(const Cubic& c, std::uint64_t& work) { return arc_length(0, c.p0, c.c1, c.c2, c.p3, work); }

// The parameter at which the arc length from the curve's start reaches
// `target`: 20 halvings, each measuring the part from 0 to the midpoint.
double param_at_length(const Cubic& c, double target, std::uint64_t& work) {
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 20; ++i) {
    const double mid = (lo + hi) / 2.0;
    Cubic first, second;
    split_at(c, mid, first, second);
    if (target > cubic_length(first, work)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2.0;
}

Point point_on_line(const DashSegment& s, double x) {
  if (s.length <= 1e-12) return s.c.p0;
  return lerp(s.c.p0, s.c.p3, x / s.length);
}

PathElement curve_of(const Cubic& c) { return PathElement::curve(c.c1, c.c2, c.p3); }

// The drawing segments of a subpath, with the closing segment of a
// ClosePath that does not already end at the start. The curves' lengths
// add their polygons to `work`; none once a curve is left to measure with
// `work` at `allowed` or past it.
std::optional<std::vector<DashSegment>> collect_segments(const StrokeSubpath& sp, std::uint64_t& work,
                                                         std::uint64_t allowed) {
  std::vector<DashSegment> segs;
  bool unmeasured = false;
  walk_subpath(sp, [&](const PathElement& e, Point cur, Point first) {
    if (unmeasured) return false;
    DashSegment s;
    switch (e.kind()) {
      case PathElement::kLineTo: {
        const Point p = std::get<PathElement::LineTo>(e.v).p;
        s.c = {cur, cur, p, p};
        s.length = dist(p, cur);
        break;
      }
      case PathElement::kCurveTo: {
        if (work >= allowed) {
          unmeasured = true;
          return false;
        }
        const auto& c = std::get<PathElement::CurveTo>(e.v);
        s.curve = true;
        s.c = {cur, c.c1, c.c2, c.p};
        s.length = cubic_length(s.c, work);
        break;
      }
      default: {  // ClosePath
        const Point d = sub(cur, first);
        if (!(dot(d, d) > 1e-12)) return false;
        s.c = {cur, cur, first, first};
        s.length = dist(first, cur);
        break;
      }
    }
    segs.push_back(s);
    return true;
  });
  if (unmeasured) return std::nullopt;
  return segs;
}

}  // namespace dash_pieces
}  // namespace

double cubic_arc_length_approx(int level, Point p0, Point c1, Point c2, Point p3) {
  std::uint64_t work = 0;
  return dash_pieces::arc_length(level, p0, c1, c2, p3, work);
}

DashCutter::DashCutter(std::span<const double> dashes, double phase) : dashes_(dashes), phase_(phase) {
  const std::size_t m = dashes.size();
  for (double d : dashes) pattern_ += d;
  if (m % 2 == 1) pattern_ *= 2.0;  // an odd pattern repeats with on and off swapped
  entries_per_period_ = static_cast<double>(m % 2 == 1 ? 2 * m : m);
}

bool DashCutter::cut(const StrokeSubpath& sp, std::vector<StrokeSubpath>& out) {
  const std::size_t m = dashes_.size();
  const auto entry = [&](std::uint64_t k) { return dashes_[k % m]; };
  // The length measurements of this subpath, the curves' totals and the
  // searches for the entries' ends on them; past what is left of their
  // budget the subpath stays solid, and the budget is spent.
  std::uint64_t work = 0;
  const auto over_measured = [&] {
    if (work <= measure_budget_) return false;
    measure_budget_ = 0;
    return true;
  };
  const std::optional<std::vector<dash_pieces::DashSegment>> measured =
      dash_pieces::collect_segments(sp, work, measure_budget_);
  if (!measured) {
    measure_budget_ = 0;
    return false;
  }
  if (over_measured()) return false;
  const std::vector<dash_pieces::DashSegment>& segs = *measured;
  if (segs.empty()) return true;
  double total = 0.0;
  for (const dash_pieces::DashSegment& s : segs) total += s.length;
  if (total < 1e-12) return true;
  if (pattern_ < 1e-12) return false;  // all zero: solid
  // Entries the walk can step through: every period of the pattern over
  // the length, plus the partial periods at both ends. Past the budget
  // (also for lengths or patterns that are not finite) the subpath stays
  // solid.
  const double estimate = (total / pattern_ + 2.0) * entries_per_period_;
  if (!(estimate <= budget_)) return false;
  budget_ -= estimate;
  // A hard stop for the walk as well, should rounding ever keep it from
  // advancing.
  const double step_limit = estimate + 64.0;
  double steps = 0.0;

  const bool closed = sp.back().kind() == PathElement::kClosePath;
  double p = std::fmod(phase_, pattern_);
  if (!std::isfinite(p)) p = 0.0;  // a phase too large to place
  if (p < 0.0) p = std::fabs(pattern_) + p;
  std::uint64_t k = 0;
  for (std::size_t guard = 0; guard < 4 * m + 4 && p >= entry(k); ++guard) {
    p -= entry(k);
    ++k;
  }
  const bool started_on = k % 2 == 0;
  double r = entry(k) - p;

  std::vector<StrokeSubpath> pieces;
  StrokeSubpath piece;
  bool stopped = false;
  for (const dash_pieces::DashSegment& s : segs) {
    if (stopped) break;
    double u = 0.0;
    for (;;) {
      if (over_measured()) return false;
      const double f = s.length - u;
      if (f <= 1e-12) break;
      const bool on = k % 2 == 0;
      if (f - 1e-12 <= r) {
        // The rest of the segment lies inside the current entry.
        if (on) {
          if (!s.curve) {
            if (piece.empty()) piece.push_back(PathElement::move(dash_pieces::point_on_line(s, u)));
            piece.push_back(PathElement::line(s.c.p3));
          } else if (u <= 1e-12) {
            if (piece.empty()) piece.push_back(PathElement::move(s.c.p0));
            piece.push_back(dash_pieces::curve_of(s.c));
          } else {
            Cubic before, rest;
            split_at(s.c, dash_pieces::param_at_length(s.c, u, work), before, rest);
            if (piece.empty()) piece.push_back(PathElement::move(rest.p0));
            piece.push_back(dash_pieces::curve_of(rest));
          }
        }
        r -= f;
        break;
      }
      // The current entry ends inside the segment.
      const double b = u + r;
      if (on) {
        if (!s.curve) {
          if (piece.empty()) piece.push_back(PathElement::move(dash_pieces::point_on_line(s, u)));
          piece.push_back(PathElement::line(dash_pieces::point_on_line(s, b)));
        } else if (u <= 1e-12) {
          Cubic part, rest;
          split_at(s.c, dash_pieces::param_at_length(s.c, b, work), part, rest);
          if (piece.empty()) piece.push_back(PathElement::move(s.c.p0));
          piece.push_back(dash_pieces::curve_of(part));
        } else {
          Cubic before, rest;
          split_at(s.c, dash_pieces::param_at_length(s.c, u, work), before, rest);
          Cubic part, after;
          split_at(rest, dash_pieces::param_at_length(rest, r, work), part, after);
          if (piece.empty()) piece.push_back(PathElement::move(rest.p0));
          piece.push_back(dash_pieces::curve_of(part));
        }
        pieces.push_back(std::move(piece));
        piece.clear();
      }
      ++k;
      r = entry(k);
      u = b;
      steps += 1.0;
      if (steps > step_limit) {
        stopped = true;
        break;
      }
    }
    if (over_measured()) return false;
  }
  measure_budget_ -= work;

  bool ended_on = false;
  if (k % 2 == 0 && !piece.empty()) {
    pieces.push_back(std::move(piece));
    ended_on = true;
  }
  if (closed && started_on && ended_on) {
    if (pieces.size() >= 2) {
      // The dash through the closing point is one piece.
      StrokeSubpath& last = pieces.back();
      last.insert(last.end(), pieces.front().begin() + 1, pieces.front().end());
      pieces.erase(pieces.begin());
    } else if (pieces.size() == 1) {
      pieces.back().push_back(PathElement::close());
    }
  }
  for (StrokeSubpath& pc : pieces) out.push_back(std::move(pc));
  return true;
}

std::vector<StrokeSubpath> apply_dash_pattern(const std::vector<StrokeSubpath>& subpaths,
                                              std::span<const double> dashes, double phase) {
  if (dashes.empty()) return subpaths;
  DashCutter cutter(dashes, phase);
  std::vector<StrokeSubpath> out;
  for (const StrokeSubpath& sp : subpaths)
    if (!cutter.cut(sp, out)) out.push_back(sp);
  return out;
}

}  // namespace vorn_ops::strokepath_algorithm
