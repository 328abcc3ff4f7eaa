// The stroke outline: from the graphics state's path and line state to
// closed outline subpaths, through the choice of stroking space, stroke
// adjustment, cleaning of each subpath, and the assembly of closed and open
// outlines with their joins and caps.

#include "ops/stroke/strokepath_algorithm.h"

#include <algorithm>
#include <cmath>

#include "core/graphics_state.h"
#include "ops/graphics/path_ops.h"
#include "ops/stroke/strokepath_math.h"

namespace vorn_ops::strokepath_algorithm {

using namespace stroke_math;

namespace {
namespace outline_building {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kThreeHalfPi = 4.71238898038469;
// A half turn plus 0.01: how far round a cap the search for a crossing goes.
constexpr double kCapSearchLimit = 3.151592653589793;

Point record_end(const SegmentRecord& r) { return *r.element.end_point(); }
Point record_start_tangent(const SegmentRecord& r) { return start_tangent(r.element, r.start); }
Point record_end_tangent(const SegmentRecord& r) { return tangent_at_end(r.element, r.start); }

void append(StrokeSubpath& out, const std::vector<PathElement>& elements) {
  out.insert(out.end(), elements.begin(), elements.end());
}

// An angle brought into [0, 2π] by whole turns (values from atan2
// differences need one at most).
double into_turn(double delta) {
  if (!std::isfinite(delta)) return delta;
  while (delta < 0.0) delta += kTwoPi;
  while (delta > kTwoPi) delta -= kTwoPi;
  return delta;
}

// Whether the corner from direction c into direction f is an outer corner
// of the left side or a reversal (x = cross(c, f)).
bool outer_or_reversal(double x, Point c, Point f) { return x < 0.0 || (std::fabs(x) < 1e-6 && dot(c, f) < 0.0); }

// Moves the outline's last drawing element to end at x. A curve
// keeps its control points when x is close to its end, else it becomes a
// line to x.
void retarget(StrokeSubpath& out, Point x) {
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->kind() == PathElement::kLineTo) {
      std::get<PathElement::LineTo>(it->v).p = x;
      return;
    }
    if (it->kind() == PathElement::kCurveTo) {
      auto& c = std::get<PathElement::CurveTo>(it->v);
      const auto l1 = [](Point v) { return std::fabs(v.x) + std::fabs(v.y); };
      const double reach = 0.5 * std::max({l1(sub(c.c2, c.p)), l1(sub(c.c1, c.p)), 1e-6});
      if (dist(x, c.p) < reach) c.p = x;
      else *it = PathElement::line(x);
      return;
    }
  }
}

// The drawing elements from `start` through `elements` walked backwards:
// each LineTo or CurveTo is replaced by the one that runs back to the point
// before it.
std::vector<PathElement> reversed_elements(Point start, std::span<const PathElement> elements) {
  std::vector<Point> points{start};
  std::vector<const PathElement*> drawing;
  for (const PathElement& e : elements) {
    if (e.kind() == PathElement::kLineTo || e.kind() == PathElement::kCurveTo) {
      points.push_back(*e.end_point());
      drawing.push_back(&e);
    }
  }
  std::vector<PathElement> out;
  out.reserve(drawing.size());
  for (std::size_t i = drawing.size(); i-- > 0;) {
    const Point before = points[i];
    if (drawing[i]->kind() == PathElement::kLineTo) {
      out.push_back(PathElement::line(before));
    } else {
      const auto& c = std::get<PathElement::CurveTo>(drawing[i]->v);
      out.push_back(PathElement::curve(c.c2, c.c1, before));
    }
  }
  return out;
}

// The segment records of a subpath (steps of the cleaning: zero-length
// lines and curves dropped, the closing segment added).
std::vector<SegmentRecord> make_records(const StrokeSubpath& sp, bool& closed) {
  std::vector<SegmentRecord> records;
  closed = !sp.empty() && sp.back().kind() == PathElement::kClosePath;
  walk_subpath(sp, [&](const PathElement& e, Point cur, Point first) {
    switch (e.kind()) {
      case PathElement::kLineTo:
        if (dist(std::get<PathElement::LineTo>(e.v).p, cur) < 1e-4) return false;
        records.push_back({cur, e});
        return true;
      case PathElement::kCurveTo: {
        const auto& c = std::get<PathElement::CurveTo>(e.v);
        if (dist(c.p, cur) < 1e-4 && dist(c.c1, cur) < 1e-4 && dist(c.c2, cur) < 1e-4) return false;
        records.push_back({cur, e});
        return true;
      }
      default:  // ClosePath
        if (dist(cur, first) > 1e-12) records.push_back({cur, PathElement::line(first)});
        return false;
    }
  });
  return records;
}

// A subpath whose drawing elements add up to no length is a single point;
// answers that point.
std::optional<Point> point_subpath(const StrokeSubpath& sp) {
  std::optional<Point> start;
  double total = 0.0;
  walk_subpath(sp, [&](const PathElement& e, Point cur, Point first) {
    start = first;
    switch (e.kind()) {
      case PathElement::kLineTo: total += dist(std::get<PathElement::LineTo>(e.v).p, cur); return true;
      case PathElement::kCurveTo: {
        const auto& c = std::get<PathElement::CurveTo>(e.v);
        total += dist(c.c1, cur) + dist(c.c2, c.c1) + dist(c.p, c.c2);
        return true;
      }
      default: total += dist(cur, first); return false;  // ClosePath
    }
  });
  if (start && total < 1e-12) return start;
  return std::nullopt;
}

bool reversal(Point u, Point v) {
  if (!(len(u) >= 1e-10 && len(v) >= 1e-10)) return false;
  const Point uu = normalize(u), vv = normalize(v);
  return std::fabs(cross(uu, vv)) < 0.1 && dot(uu, vv) < -0.5;
}

// Short records that double back (spikes and cusps) are dropped; the record
// after a dropped run starts where the last kept one ended.
std::vector<SegmentRecord> remove_cusps(const std::vector<SegmentRecord>& recs, double hw) {
  const std::size_t n = recs.size();
  if (n < 3) return recs;
  std::vector<bool> drop(n, false);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double chord = dist(record_end(recs[i]), recs[i].start);
    if (!(chord <= hw)) continue;
    const bool a = reversal(record_end_tangent(recs[i - 1]), record_start_tangent(recs[i]));
    const bool b = reversal(record_end_tangent(recs[i]), record_start_tangent(recs[i + 1]));
    const bool s = chord < 0.25 * hw;
    drop[i] = (a ? 1 : 0) + (b ? 1 : 0) + (s ? 1 : 0) >= 2;
  }
  std::vector<SegmentRecord> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    SegmentRecord r = recs[i];
    if (i > 0 && drop[i - 1] && !kept.empty()) r.start = record_end(kept.back());
    kept.push_back(std::move(r));
  }
  return kept;
}

// Curves that end (almost) where they start are halved, so that each half
// has a usable chord and end tangents.
std::vector<SegmentRecord> split_near_closed(const std::vector<SegmentRecord>& recs) {
  std::vector<SegmentRecord> out;
  out.reserve(recs.size());
  for (const SegmentRecord& r : recs) {
    if (r.element.kind() == PathElement::kCurveTo) {
      const auto& c = std::get<PathElement::CurveTo>(r.element.v);
      if (dist(c.p, r.start) < 0.01) {
        Cubic first, second;
        split_half({r.start, c.c1, c.c2, c.p}, first, second);
        out.push_back({first.p0, PathElement::curve(first.c1, first.c2, first.p3)});
        out.push_back({second.p0, PathElement::curve(second.c1, second.c2, second.p3)});
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

StrokeSubpath circle(Point p, double hw) {
  StrokeSubpath out{PathElement::move({p.x + hw, p.y})};
  append(out, arc_to_cubics(p.x, p.y, hw, 0.0, kHalfPi));
  append(out, arc_to_cubics(p.x, p.y, hw, kHalfPi, kPi));
  append(out, arc_to_cubics(p.x, p.y, hw, kPi, kThreeHalfPi));
  append(out, arc_to_cubics(p.x, p.y, hw, kThreeHalfPi, kTwoPi));
  out.push_back(PathElement::close());
  return out;
}

// The choice among two crossing points of a cap's circle: the first q with
// the smallest (or largest) δ = alpha − angle(q − centre), within the
// bounds. None when no point qualifies.
std::optional<Point> pick_crossing(const std::vector<Point>& q, Point centre, double alpha, bool largest,
                                   double lower) {
  std::optional<Point> best;
  double best_delta = 0.0;
  for (const Point& pt : q) {
    const double delta = into_turn(alpha - angle_of(sub(pt, centre)));
    if (!(delta > lower && delta < kCapSearchLimit)) continue;
    if (!best || (largest ? delta > best_delta : delta < best_delta)) {
      best = pt;
      best_delta = delta;
    }
  }
  return best;
}

// The outline of an open subpath: left side forward, end cap, right side
// backward, start cap.
StrokeSubpath open_outline(const std::vector<SegmentRecord>& recs, const std::vector<OffsetTriple>& left,
                           const std::vector<OffsetTriple>& right, std::uint8_t cap, std::uint8_t join, double hw,
                           double miter_limit) {
  const std::size_t n = recs.size();
  const bool round = cap == 1;
  StrokeSubpath out;

  // 1. Start; with round caps the first record's left side may be
  // swallowed by the round cap and the join after it.
  bool swallowed_first = false;
  Point start_point{};
  if (round && n >= 2) {
    const Point c = record_end_tangent(recs[0]);
    const Point f = record_start_tangent(recs[1]);
    const double x = cross(c, f);
    if (x >= 0.0 && !(std::fabs(x) < 1e-6 && dot(c, f) < 0.0)) {
      const auto xp = compute_inner_join_point(left[0].end, c, left[1].start, f, hw);
      if (xp && dot(sub(*xp, left[0].start), sub(left[0].end, left[0].start)) < 0.0) {
        swallowed_first = true;
        start_point = *xp;
      }
    }
  }
  out.push_back(PathElement::move(swallowed_first ? start_point : left[0].start));

  // 2. Left side.
  std::vector<bool> skip(n, false);
  bool last_swallowed_left = false;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i == 0 && swallowed_first) || skip[i]) continue;
    append(out, left[i].elements);
    if (i + 1 >= n) continue;
    const Point c = record_end_tangent(recs[i]);
    const Point f = record_start_tangent(recs[i + 1]);
    const double x = cross(c, f);
    if (outer_or_reversal(x, c, f)) {
      append(out, make_join(join, left[i].end, c, left[i + 1].start, f, hw, miter_limit, 1.0));
      continue;
    }
    const auto xp = compute_inner_join_point(left[i].end, c, left[i + 1].start, f, hw);
    if (!xp) {
      out.push_back(PathElement::line(left[i + 1].start));
      continue;
    }
    retarget(out, *xp);
    if (round) {
      const Point s1 = left[i + 1].start, e1 = left[i + 1].end;
      const Point se = sub(e1, s1);
      const double l2 = dot(se, se);
      if (l2 > 0.0 && dot(sub(*xp, s1), se) / l2 > 1.0) {
        skip[i + 1] = true;
        if (i + 1 == n - 1) last_swallowed_left = true;
      }
    }
  }

  // Whether record k's right side disappears inside the corner with record
  // k − 1 (round caps only); gives the crossing point.
  const auto right_swallow_point = [&](std::size_t k) -> std::optional<Point> {
    const Point g = record_start_tangent(recs[k]);
    const Point d = record_end_tangent(recs[k - 1]);
    const double x = cross(g, d);
    if (!(x >= 0.0 && !(std::fabs(x) < 1e-6 && dot(g, d) < 0.0))) return std::nullopt;
    const auto xp = compute_inner_join_point(right[k].start, neg(g), right[k - 1].end, neg(d), hw);
    if (!xp) return std::nullopt;
    const Point s = right[k].start, e = right[k].end;
    if (dot(sub(*xp, e), sub(s, e)) < 0.0) return xp;
    return std::nullopt;
  };

  // 3. End cap.
  const SegmentRecord& last = recs[n - 1];
  const Point p = record_end(last);
  const Point t = record_end_tangent(last);
  std::optional<Point> xr;
  if (round && n >= 2) xr = right_swallow_point(n - 1);
  const bool last_swallowed_right = xr.has_value();
  const Point tn = normalize(t);
  const double alpha = std::atan2(tn.x, -tn.y);  // the left normal of T
  bool cap_done = false;
  if (last_swallowed_left) {
    const Point u = normalize(record_end_tangent(recs[n - 2]));
    const std::vector<Point> q = circle_line_intersection(p, hw, left[n - 2].end, u);
    if (q.size() >= 2) {
      const double gamma = std::atan2(-tn.x, tn.y);  // the opposite normal
      if (const auto pick = pick_crossing(q, p, alpha, false, -1.0)) {
        out.push_back(PathElement::line(*pick));
        const double beta = angle_of(sub(*pick, p));
        if (std::fabs(beta - gamma) > 1e-10) append(out, arc_to_cubics(p.x, p.y, hw, beta, gamma));
        cap_done = true;
      }
    }
    if (!cap_done) {
      append(out, make_cap(1, false, p, t, hw));
      cap_done = true;
    }
  } else if (last_swallowed_right) {
    const Point u = normalize(tangent_at_end(recs[n - 2].element, recs[n - 2].start));
    const std::vector<Point> q = circle_line_intersection(p, hw, right[n - 2].end, u);
    if (q.size() >= 2) {
      if (const auto pick = pick_crossing(q, p, alpha, true, 1e-6)) {
        const double beta = angle_of(sub(*pick, p));
        if (std::fabs(alpha - beta) > 1e-10) append(out, arc_to_cubics(p.x, p.y, hw, alpha, beta));
        out.push_back(PathElement::line(*xr));
        cap_done = true;
      }
    }
    if (!cap_done) {
      append(out, make_cap(1, false, p, t, hw));
      cap_done = true;
    }
  } else {
    append(out, make_cap(cap, false, p, t, hw));
  }

  // 4. Right side, backward.
  for (std::size_t k = n; k-- > 0;) {
    bool skipped = false;
    if (k == n - 1 && last_swallowed_right) skipped = true;
    else if (round && k >= 1 && right_swallow_point(k)) skipped = true;
    if (skipped) continue;
    append(out, reversed_elements(right[k].start, right[k].elements));
    if (k == 0) continue;
    const Point g = record_start_tangent(recs[k]);
    const Point d = record_end_tangent(recs[k - 1]);
    const double x = cross(g, d);
    if (outer_or_reversal(x, g, d)) {
      append(out, make_join(join, right[k].start, neg(g), right[k - 1].end, neg(d), hw, miter_limit, 1.0));
      continue;
    }
    const auto xp = compute_inner_join_point(right[k].start, neg(g), right[k - 1].end, neg(d), hw);
    if (xp) retarget(out, *xp);
    else out.push_back(PathElement::line(right[k - 1].end));
  }

  // 5. Start cap.
  const Point p0 = recs[0].start;
  const Point t0 = record_start_tangent(recs[0]);
  bool start_done = false;
  if (swallowed_first) {
    const Point u = normalize(record_start_tangent(recs[1]));
    const std::vector<Point> q = circle_line_intersection(p0, hw, left[1].start, u);
    if (q.size() >= 2) {
      const Point t0n = normalize(t0);
      const double alpha_s = std::atan2(-t0n.x, t0n.y);  // the right normal of T0
      if (const auto pick = pick_crossing(q, p0, alpha_s, true, 1e-6)) {
        const double beta = angle_of(sub(*pick, p0));
        if (std::fabs(alpha_s - beta) > 1e-10) append(out, arc_to_cubics(p0.x, p0.y, hw, alpha_s, beta));
        out.push_back(PathElement::line(start_point));
        start_done = true;
      }
    }
    if (!start_done) append(out, make_cap(1, true, p0, t0, hw));
  } else {
    append(out, make_cap(cap, true, p0, t0, hw));
  }

  out.push_back(PathElement::close());
  return out;
}

// A closed outline reversed: MoveTo its last point, every drawing element
// run backwards, ClosePath.
StrokeSubpath reversed_outline(const StrokeSubpath& sp) {
  const Point start = std::get<PathElement::MoveTo>(sp.front().v).p;
  Point last = start;
  for (const PathElement& e : sp)
    if (e.kind() == PathElement::kLineTo || e.kind() == PathElement::kCurveTo) last = *e.end_point();
  StrokeSubpath out{PathElement::move(last)};
  append(out, reversed_elements(start, std::span<const PathElement>(sp).subspan(1)));
  out.push_back(PathElement::close());
  return out;
}

// Whether the elements held fit the budget; marks it exceeded when not.
bool holds(OutlineBudget* budget, std::size_t elements) {
  if (budget == nullptr || elements <= budget->room) return true;
  budget->exceeded = true;
  return false;
}

std::size_t group_elements(const OutlineGroup& group) {
  std::size_t n = 0;
  for (const StrokeSubpath& sp : group) n += sp.size();
  return n;
}

// Takes what a finished group holds from the budget, if it fits.
bool take(OutlineBudget* budget, const OutlineGroup& group) {
  const std::size_t held = group_elements(group);
  if (!holds(budget, held)) return false;
  if (budget != nullptr) budget->room -= held;
  return true;
}

// The outline group of one subpath, or nothing; nothing too once the
// budget is exceeded, what the group holds taken from it otherwise.
std::optional<OutlineGroup> subpath_group(const StrokeSubpath& sp, std::uint8_t cap, std::uint8_t join, double hw,
                                          double miter_limit, double tolerance, OutlineBudget* budget) {
  if (const auto pt = point_subpath(sp)) {
    if (cap != 1) return std::nullopt;
    OutlineGroup group{circle(*pt, hw)};
    if (!take(budget, group)) return std::nullopt;
    return group;
  }
  bool closed = false;
  std::vector<SegmentRecord> recs = make_records(sp, closed);
  if (recs.empty()) return std::nullopt;
  recs = split_near_closed(remove_cusps(recs, hw));

  const std::size_t n = recs.size();
  std::vector<OffsetTriple> left, right;
  left.reserve(n);
  right.reserve(n);
  std::size_t pieces = 0;
  for (const SegmentRecord& r : recs) {
    left.push_back(offset_segment(r.element, r.start, hw, tolerance));
    right.push_back(offset_segment(r.element, r.start, -hw, tolerance));
    pieces += left.back().elements.size() + right.back().elements.size();
    if (!holds(budget, pieces)) return std::nullopt;
  }

  OutlineGroup group;
  if (closed) {
    StrokeSubpath l = assemble_closed_outline(recs, left, join, hw, miter_limit, 1.0);
    StrokeSubpath r = assemble_closed_outline(recs, right, join, hw, miter_limit, -1.0);
    if (!l.empty()) group.push_back(std::move(l));
    if (!r.empty()) {
      if (r.size() > 2 && r.front().kind() == PathElement::kMoveTo) group.push_back(reversed_outline(r));
      else group.push_back(std::move(r));
    }
  } else {
    group.push_back(open_outline(recs, left, right, cap, join, hw, miter_limit));
  }
  if (!take(budget, group)) return std::nullopt;
  return group;
}

}  // namespace outline_building
}  // namespace

StrokeSubpath assemble_closed_outline(std::span<const SegmentRecord> records,
                                      std::span<const OffsetTriple> triples, std::uint8_t join, double hw,
                                      double miter_limit, double side) {
  StrokeSubpath out;
  const std::size_t n = std::min(records.size(), triples.size());
  if (n == 0) return out;
  out.push_back(PathElement::move(triples[0].start));
  for (std::size_t i = 0; i < n; ++i) {
    outline_building::append(out, triples[i].elements);
    const std::size_t j = i + 1 < n ? i + 1 : 0;
    const Point c = outline_building::record_end_tangent(records[i]);
    const Point f = outline_building::record_start_tangent(records[j]);
    const double x = cross(c, f);
    if (side * x < 0.0 || (std::fabs(x) < 1e-6 && dot(c, f) < 0.0)) {
      outline_building::append(out, make_join(join, triples[i].end, c, triples[j].start, f, hw, miter_limit, side));
      continue;
    }
    const auto xp = compute_inner_join_point(triples[i].end, c, triples[j].start, f, hw);
    if (xp) outline_building::retarget(out, *xp);
    else out.push_back(PathElement::line(triples[j].start));
  }
  out.push_back(PathElement::close());
  return out;
}

std::vector<OutlineGroup> strokepath_grouped(const std::vector<StrokeSubpath>& subpaths, std::uint8_t cap,
                                             std::uint8_t join, std::span<const double> dashes, double width,
                                             double miter_limit, double dash_phase, double tolerance,
                                             OutlineBudget* budget) {
  std::vector<OutlineGroup> groups;
  const double hw = width / 2.0;
  if (hw < 1e-12) return groups;
  std::vector<StrokeSubpath> dashed;
  const std::vector<StrokeSubpath>* work = &subpaths;
  if (!dashes.empty()) {
    dashed = apply_dash_pattern(subpaths, dashes, dash_phase);
    work = &dashed;
  }
  groups.reserve(work->size());
  for (const StrokeSubpath& sp : *work) {
    auto g = outline_building::subpath_group(sp, cap, join, hw, miter_limit, tolerance, budget);
    if (budget != nullptr && budget->exceeded) return {};
    if (g) groups.push_back(std::move(*g));
  }
  return groups;
}

namespace {
namespace outline_building {

template <class Map>
PathElement map_element(const PathElement& e, const Map& map) {
  switch (e.kind()) {
    case PathElement::kMoveTo: return PathElement::move(map(std::get<PathElement::MoveTo>(e.v).p));
    case PathElement::kLineTo: return PathElement::line(map(std::get<PathElement::LineTo>(e.v).p));
    case PathElement::kCurveTo: {
      const auto& c = std::get<PathElement::CurveTo>(e.v);
      return PathElement::curve(map(c.c1), map(c.c2), map(c.p));
    }
    default: return e;
  }
}

}  // namespace outline_building
}  // namespace

std::vector<StrokeSubpath> transform_algo_path(const std::vector<StrokeSubpath>& subpaths, double ia, double ib,
                                               double ic, double id, double tx, double ty) {
  const auto map = [&](Point p) {
    const double x = p.x - tx, y = p.y - ty;
    return Point{ia * x + ic * y, ib * x + id * y};
  };
  std::vector<StrokeSubpath> out;
  out.reserve(subpaths.size());
  for (const StrokeSubpath& sp : subpaths) {
    if (sp.empty()) continue;
    StrokeSubpath m;
    m.reserve(sp.size());
    for (const PathElement& e : sp) m.push_back(outline_building::map_element(e, map));
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<OutlineGroup> transform_stroke_groups(const std::vector<OutlineGroup>& groups, double a, double b,
                                                  double c, double d, double tx, double ty) {
  const auto map = [&](Point p) { return Point{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; };
  std::vector<OutlineGroup> out;
  out.reserve(groups.size());
  for (const OutlineGroup& g : groups) {
    OutlineGroup mg;
    mg.reserve(g.size());
    for (const StrokeSubpath& sp : g) {
      StrokeSubpath m;
      m.reserve(sp.size());
      for (const PathElement& e : sp) m.push_back(outline_building::map_element(e, map));
      mg.push_back(std::move(m));
    }
    out.push_back(std::move(mg));
  }
  return out;
}

void snap_path_to_pixels(std::vector<StrokeSubpath>& subpaths, double offset) {
  const auto point_of = [](PathElement& e) -> Point& {
    if (e.kind() == PathElement::kMoveTo) return std::get<PathElement::MoveTo>(e.v).p;
    return std::get<PathElement::LineTo>(e.v).p;
  };
  for (StrokeSubpath& sp : subpaths) {
    for (std::size_t i = 1; i < sp.size(); ++i) {
      if (sp[i].kind() != PathElement::kLineTo) continue;
      const auto prev_kind = sp[i - 1].kind();
      if (prev_kind != PathElement::kMoveTo && prev_kind != PathElement::kLineTo) continue;
      Point& p0 = point_of(sp[i - 1]);
      Point& p1 = point_of(sp[i]);
      const double dx = std::fabs(p1.x - p0.x), dy = std::fabs(p1.y - p0.y);
      if (dx > 0.01 && dy < 0.01) {
        const double y = std::round(p0.y - offset) + offset;
        p0.y = y;
        p1 = {p1.x, y};
      } else if (dx < 0.01 && dy > 0.01) {
        const double x = std::round(p0.x - offset) + offset;
        p0.x = x;
        p1 = {x, p1.y};
      }
    }
  }
}

std::vector<StrokeSubpath> split_subpaths(const vorn_geometry::PsPath& path) {
  std::vector<StrokeSubpath> out;
  StrokeSubpath cur;
  for (const vorn_geometry::PathSegment& s : path) {
    switch (s.index()) {
      case 0: {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
        const auto& m = std::get<vorn_geometry::MoveTo>(s);
        cur.push_back(PathElement::move({m.x, m.y}));
        break;
      }
      case 1: {
        const auto& l = std::get<vorn_geometry::LineTo>(s);
        cur.push_back(PathElement::line({l.x, l.y}));
        break;
      }
      case 2: {
        const auto& c = std::get<vorn_geometry::CurveTo>(s);
        cur.push_back(PathElement::curve({c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}));
        break;
      }
      default:
        cur.push_back(PathElement::close());
        break;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

StrokeStyle stroke_style(const vorn_core::GraphicsState& gs) {
  StrokeStyle s;
  s.line_width = gs.line_width;
  s.line_cap = gs.line_cap;
  s.line_join = gs.line_join;
  s.miter_limit = gs.miter_limit;
  s.dashes = gs.dash_array;
  s.dash_phase = gs.dash_offset;
  return s;
}

StrokeOutline stroke_outline(const vorn_geometry::PsPath& device_path, const vorn_geometry::Matrix& ctm,
                             const StrokeStyle& style) {
  StrokeOutline result;
  if (device_path.empty()) return result;
  const double a = ctm.a, b = ctm.b, c = ctm.c, d = ctm.d;
  const double det = a * d - b * c;
  // The largest and smallest stretch of the CTM (its singular values).
  const double big_b = a * a + b * b + c * c + d * d;
  const double q = a * c + b * d;
  const double e = a * a + b * b - c * c - d * d;
  const double big_c = std::sqrt(4.0 * (q * q) + e * e);
  const double sigma1 = std::sqrt(std::max((big_b + big_c) / 2.0, 0.0));
  const double sigma2 = std::sqrt(std::max((big_b - big_c) / 2.0, 0.0));

  std::vector<StrokeSubpath> subpaths = split_subpaths(device_path);
  std::vector<OutlineGroup> groups;
  OutlineBudget budget{path_ops::kMaxPathSegments};
  if (sigma2 > 1e-10 && sigma1 / sigma2 > 1.01 && std::fabs(det) > 1e-10) {
    // Anisotropic: the pen is round in user space and an ellipse on the page.
    const std::vector<StrokeSubpath> user =
        transform_algo_path(subpaths, d / det, -b / det, -c / det, a / det, ctm.tx, ctm.ty);
    const double width = std::max(style.line_width, 1.0 / sigma1);
    const double tolerance = std::min(0.05 * width, 0.1);
    groups = strokepath_grouped(user, style.line_cap, style.line_join, style.dashes, width, style.miter_limit,
                                style.dash_phase, tolerance, &budget);
    groups = transform_stroke_groups(groups, a, b, c, d, ctm.tx, ctm.ty);
  } else {
    const double s = std::max(std::sqrt(std::fabs(det)), 1e-12);
    double width = style.line_width * s;
    if (width < 1e-12) width = 1.0;
    std::vector<double> dashes(style.dashes.begin(), style.dashes.end());
    for (double& v : dashes) v *= s;
    snap_path_to_pixels(subpaths, width / 2.0);
    const double tolerance = std::min(0.05 * width, 0.1);
    groups = strokepath_grouped(subpaths, style.line_cap, style.line_join, dashes, width, style.miter_limit,
                                style.dash_phase * s, tolerance, &budget);
  }
  if (budget.exceeded) {
    result.over_budget = true;
    return result;
  }
  // The path's copy goes before the outline is laid out beside its groups.
  subpaths = {};

  std::size_t count = 0;
  for (const OutlineGroup& g : groups) count += outline_building::group_elements(g);
  result.path.reserve(count);
  for (const OutlineGroup& g : groups) {
    for (const StrokeSubpath& sp : g) {
      for (const PathElement& el : sp) {
        switch (el.kind()) {
          case PathElement::kMoveTo: {
            const Point p = std::get<PathElement::MoveTo>(el.v).p;
            result.path.emplace_back(vorn_geometry::MoveTo{p.x, p.y});
            result.current_point = std::array<double, 2>{p.x, p.y};
            break;
          }
          case PathElement::kLineTo: {
            const Point p = std::get<PathElement::LineTo>(el.v).p;
            result.path.emplace_back(vorn_geometry::LineTo{p.x, p.y});
            result.current_point = std::array<double, 2>{p.x, p.y};
            break;
          }
          case PathElement::kCurveTo: {
            const auto& cv = std::get<PathElement::CurveTo>(el.v);
            result.path.emplace_back(vorn_geometry::CurveTo{cv.c1.x, cv.c1.y, cv.c2.x, cv.c2.y, cv.p.x, cv.p.y});
            result.current_point = std::array<double, 2>{cv.p.x, cv.p.y};
            break;
          }
          default:
            result.path.emplace_back(vorn_geometry::ClosePath{});
            break;
        }
      }
    }
  }
  return result;
}

bool strokepath_in_place(vorn_core::GraphicsState& gs) {
  if (gs.path.empty()) return true;
  StrokeOutline out = stroke_outline(gs.path.get(), gs.ctm, stroke_style(gs));
  if (out.over_budget || out.path.size() > path_ops::kMaxPathSegments) return false;
  gs.path = vorn_core::CowPath(std::move(out.path));
  gs.current_point = out.current_point;
  return true;
}

}  // namespace vorn_ops::strokepath_algorithm
