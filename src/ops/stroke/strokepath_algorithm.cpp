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

// The segment records of a subpath (steps of the cleaning: zero-length
// lines and curves dropped, the closing segment added).
std::vector<SegmentRecord> make_records(const StrokeSubpath& sp, bool& closed) {
  std::vector<SegmentRecord> records;
  records.reserve(sp.size());  // at most one an element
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

// Short records that double back (spikes and cusps) are dropped, in
// place; the record after a dropped run starts where the last kept one
// ended.
void remove_cusps(std::vector<SegmentRecord>& recs, double hw) {
  const std::size_t n = recs.size();
  if (n < 3) return;
  std::vector<bool> drop(n, false);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double chord = dist(record_end(recs[i]), recs[i].start);
    if (!(chord <= hw)) continue;
    const bool a = reversal(record_end_tangent(recs[i - 1]), record_start_tangent(recs[i]));
    const bool b = reversal(record_end_tangent(recs[i]), record_start_tangent(recs[i + 1]));
    const bool s = chord < 0.25 * hw;
    drop[i] = (a ? 1 : 0) + (b ? 1 : 0) + (s ? 1 : 0) >= 2;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    SegmentRecord r = recs[i];
    if (i > 0 && drop[i - 1] && kept > 0) r.start = record_end(recs[kept - 1]);
    recs[kept++] = r;
  }
  recs.resize(kept);
}

// Curves that end (almost) where they start are halved, in place, so that
// each half has a usable chord and end tangents.
void split_near_closed(std::vector<SegmentRecord>& recs) {
  const auto near_closed = [](const SegmentRecord& r) {
    if (r.element.kind() != PathElement::kCurveTo) return false;
    return dist(std::get<PathElement::CurveTo>(r.element.v).p, r.start) < 0.01;
  };
  const std::size_t n = recs.size();
  const auto halved = static_cast<std::size_t>(std::count_if(recs.begin(), recs.end(), near_closed));
  if (halved == 0) return;
  recs.reserve(n + halved);  // exactly, where resize alone may double
  recs.resize(n + halved);
  // From the back, so that every record is read before its place is
  // written over.
  std::size_t to = n + halved;
  for (std::size_t i = n; i-- > 0;) {
    const SegmentRecord r = recs[i];
    if (!near_closed(r)) {
      recs[--to] = r;
      continue;
    }
    const auto& c = std::get<PathElement::CurveTo>(r.element.v);
    Cubic first, second;
    split_half({r.start, c.c1, c.c2, c.p}, first, second);
    recs[--to] = {second.p0, PathElement::curve(second.c1, second.c2, second.p3)};
    recs[--to] = {first.p0, PathElement::curve(first.c1, first.c2, first.p3)};
  }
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

// The drawing elements from `start` through `elements` walked backwards,
// appended to `out`: each LineTo or CurveTo is replaced by the one that
// runs back to the point before it.
void append_reversed(StrokeSubpath& out, Point start, std::span<const PathElement> elements) {
  const auto drawing = [](const PathElement& e) {
    return e.kind() == PathElement::kLineTo || e.kind() == PathElement::kCurveTo;
  };
  std::size_t i = elements.size();
  while (i > 0 && !drawing(elements[i - 1])) --i;
  while (i > 0) {
    const PathElement& e = elements[i - 1];
    std::size_t j = i - 1;
    while (j > 0 && !drawing(elements[j - 1])) --j;
    const Point before = j > 0 ? *elements[j - 1].end_point() : start;
    if (e.kind() == PathElement::kLineTo) {
      out.push_back(PathElement::line(before));
    } else {
      const auto& c = std::get<PathElement::CurveTo>(e.v);
      out.push_back(PathElement::curve(c.c2, c.c1, before));
    }
    i = j;
  }
}

// One side's offsets of a subpath's records as the assembly reads them:
// the offset start and end of record i, and its offset elements appended
// forward or backward. TripleSide reads them from offset triples.
struct TripleSide {
  std::span<const OffsetTriple> triples;
  Point start(std::size_t i) const { return triples[i].start; }
  Point end(std::size_t i) const { return triples[i].end; }
  void append_to(StrokeSubpath& out, std::size_t i) const { append(out, triples[i].elements); }
  void append_reversed_to(StrokeSubpath& out, std::size_t i) const {
    append_reversed(out, triples[i].start, triples[i].elements);
  }
};

// How the stroker keeps the offset of one record. Most records are offset
// as one LineTo (every line, and a curve whose chord is short against the
// pen), which it makes again from the record and the unit normal whenever
// it is read, with the arithmetic of offset_segment; a curve offset in
// pieces keeps its triples, both sides at `pieces`. A subpath of lines
// thus holds 24 bytes a record beside the record, not two triples each
// with an allocation of its own.
constexpr std::size_t kOffsetAsLine = static_cast<std::size_t>(-1);
struct RecordOffset {
  Point normal;
  std::size_t pieces = kOffsetAsLine;
};

struct KeptSide {
  std::span<const SegmentRecord> records;
  std::span<const RecordOffset> offsets;
  std::span<const OffsetTriple> pieces;
  double d = 0.0;

  bool as_line(std::size_t i) const { return offsets[i].pieces == kOffsetAsLine; }
  Point start(std::size_t i) const {
    if (as_line(i)) return add_scaled(records[i].start, d, offsets[i].normal);
    return pieces[offsets[i].pieces].start;
  }
  Point end(std::size_t i) const {
    if (as_line(i)) return add_scaled(record_end(records[i]), d, offsets[i].normal);
    return pieces[offsets[i].pieces].end;
  }
  void append_to(StrokeSubpath& out, std::size_t i) const {
    if (as_line(i)) out.push_back(PathElement::line(end(i)));
    else append(out, pieces[offsets[i].pieces].elements);
  }
  void append_reversed_to(StrokeSubpath& out, std::size_t i) const {
    if (as_line(i)) {
      out.push_back(PathElement::line(start(i)));
      return;
    }
    const OffsetTriple& t = pieces[offsets[i].pieces];
    append_reversed(out, t.start, t.elements);
  }
};

// No limit on the elements an outline may reach.
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

// The outline of an open subpath, appended to `out`: left side forward,
// end cap, right side backward, start cap. False, with the outline left
// unfinished, once it holds more than `limit` elements (checked at every
// record, so that it never passes the limit by more than one record's
// offset, a join and the caps).
template <class Side>
bool open_outline(StrokeSubpath& out, std::span<const SegmentRecord> recs, const Side& left, const Side& right,
                  std::uint8_t cap, std::uint8_t join, double hw, double miter_limit, std::size_t limit) {
  const std::size_t n = recs.size();
  const bool round = cap == 1;

  // 1. Start; with round caps the first record's left side may be
  // swallowed by the round cap and the join after it.
  bool swallowed_first = false;
  Point start_point{};
  if (round && n >= 2) {
    const Point c = record_end_tangent(recs[0]);
    const Point f = record_start_tangent(recs[1]);
    const double x = cross(c, f);
    if (x >= 0.0 && !(std::fabs(x) < 1e-6 && dot(c, f) < 0.0)) {
      const auto xp = compute_inner_join_point(left.end(0), c, left.start(1), f, hw);
      if (xp && dot(sub(*xp, left.start(0)), sub(left.end(0), left.start(0))) < 0.0) {
        swallowed_first = true;
        start_point = *xp;
      }
    }
  }
  out.push_back(PathElement::move(swallowed_first ? start_point : left.start(0)));

  // 2. Left side.
  std::vector<bool> skip(n, false);
  bool last_swallowed_left = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (out.size() > limit) return false;
    if ((i == 0 && swallowed_first) || skip[i]) continue;
    left.append_to(out, i);
    if (i + 1 >= n) continue;
    const Point c = record_end_tangent(recs[i]);
    const Point f = record_start_tangent(recs[i + 1]);
    const double x = cross(c, f);
    if (outer_or_reversal(x, c, f)) {
      append(out, make_join(join, left.end(i), c, left.start(i + 1), f, hw, miter_limit, 1.0));
      continue;
    }
    const auto xp = compute_inner_join_point(left.end(i), c, left.start(i + 1), f, hw);
    if (!xp) {
      out.push_back(PathElement::line(left.start(i + 1)));
      continue;
    }
    retarget(out, *xp);
    if (round) {
      const Point s1 = left.start(i + 1), e1 = left.end(i + 1);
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
    const auto xp = compute_inner_join_point(right.start(k), neg(g), right.end(k - 1), neg(d), hw);
    if (!xp) return std::nullopt;
    const Point s = right.start(k), e = right.end(k);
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
    const std::vector<Point> q = circle_line_intersection(p, hw, left.end(n - 2), u);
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
    const std::vector<Point> q = circle_line_intersection(p, hw, right.end(n - 2), u);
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
    if (out.size() > limit) return false;
    bool skipped = false;
    if (k == n - 1 && last_swallowed_right) skipped = true;
    else if (round && k >= 1 && right_swallow_point(k)) skipped = true;
    if (skipped) continue;
    right.append_reversed_to(out, k);
    if (k == 0) continue;
    const Point g = record_start_tangent(recs[k]);
    const Point d = record_end_tangent(recs[k - 1]);
    const double x = cross(g, d);
    if (outer_or_reversal(x, g, d)) {
      append(out, make_join(join, right.start(k), neg(g), right.end(k - 1), neg(d), hw, miter_limit, 1.0));
      continue;
    }
    const auto xp = compute_inner_join_point(right.start(k), neg(g), right.end(k - 1), neg(d), hw);
    if (xp) retarget(out, *xp);
    else out.push_back(PathElement::line(right.end(k - 1)));
  }

  // 5. Start cap.
  const Point p0 = recs[0].start;
  const Point t0 = record_start_tangent(recs[0]);
  bool start_done = false;
  if (swallowed_first) {
    const Point u = normalize(record_start_tangent(recs[1]));
    const std::vector<Point> q = circle_line_intersection(p0, hw, left.start(1), u);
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
  return out.size() <= limit;
}

// A closed outline reversed: MoveTo its last point, every drawing element
// run backwards, ClosePath.
StrokeSubpath reversed_outline(const StrokeSubpath& sp) {
  const Point start = std::get<PathElement::MoveTo>(sp.front().v).p;
  Point last = start;
  for (const PathElement& e : sp)
    if (e.kind() == PathElement::kLineTo || e.kind() == PathElement::kCurveTo) last = *e.end_point();
  StrokeSubpath out{PathElement::move(last)};
  append_reversed(out, start, std::span<const PathElement>(sp).subspan(1));
  out.push_back(PathElement::close());
  return out;
}

// reversed_outline in place, for the outline assembly's own form (a
// MoveTo, drawing elements, a ClosePath), so that the right side of a ring
// is not held twice; any other form is copied.
void reverse_outline(StrokeSubpath& sp) {
  const bool assembly_form = sp.size() >= 2 && sp.front().kind() == PathElement::kMoveTo &&
                             sp.back().kind() == PathElement::kClosePath &&
                             std::all_of(sp.begin() + 1, sp.end() - 1, [](const PathElement& e) {
                               return e.kind() == PathElement::kLineTo || e.kind() == PathElement::kCurveTo;
                             });
  if (!assembly_form) {
    sp = reversed_outline(sp);
    return;
  }
  const std::size_t k = sp.size() - 2;  // the drawing elements
  const Point start = std::get<PathElement::MoveTo>(sp.front().v).p;
  const Point last = k > 0 ? *sp[k].end_point() : start;
  // From the last element down, so that the point before each is read
  // before its element is turned round.
  for (std::size_t m = k; m >= 1; --m) {
    const Point before = m > 1 ? *sp[m - 1].end_point() : start;
    if (sp[m].kind() == PathElement::kLineTo) {
      sp[m] = PathElement::line(before);
    } else {
      const auto c = std::get<PathElement::CurveTo>(sp[m].v);
      sp[m] = PathElement::curve(c.c2, c.c1, before);
    }
  }
  std::reverse(sp.begin() + 1, sp.begin() + 1 + static_cast<std::ptrdiff_t>(k));
  sp.front() = PathElement::move(last);
}

// One side of a closed subpath's outline, appended to `out`
// (assemble_closed_outline); false once it holds more than `limit`
// elements, checked at every record as open_outline does.
template <class Side>
bool closed_outline(StrokeSubpath& out, std::span<const SegmentRecord> records, const Side& offsets,
                    std::size_t n, std::uint8_t join, double hw, double miter_limit, double side,
                    std::size_t limit) {
  if (n == 0) return true;
  out.push_back(PathElement::move(offsets.start(0)));
  for (std::size_t i = 0; i < n; ++i) {
    if (out.size() > limit) return false;
    offsets.append_to(out, i);
    const std::size_t j = i + 1 < n ? i + 1 : 0;
    const Point c = record_end_tangent(records[i]);
    const Point f = record_start_tangent(records[j]);
    const double x = cross(c, f);
    if (side * x < 0.0 || (std::fabs(x) < 1e-6 && dot(c, f) < 0.0)) {
      append(out, make_join(join, offsets.end(i), c, offsets.start(j), f, hw, miter_limit, side));
      continue;
    }
    const auto xp = compute_inner_join_point(offsets.end(i), c, offsets.start(j), f, hw);
    if (xp) retarget(out, *xp);
    else out.push_back(PathElement::line(offsets.start(j)));
  }
  out.push_back(PathElement::close());
  return out.size() <= limit;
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

// Marks the budget exceeded by an outline given up as it was assembled.
std::optional<OutlineGroup> over(OutlineBudget* budget) {
  if (budget != nullptr) budget->exceeded = true;
  return std::nullopt;
}

// The most elements a join (a round one: three cubics) and a cap (two
// quarter arcs of up to two cubics each, or a LineTo and an arc) append.
constexpr std::size_t kMostJoinElements = 3;
constexpr std::size_t kMostCapElements = 4;

// Room for an outline of at most `most` elements whose assembly stops
// once it holds more than `limit`: the whole of `most` when that fits,
// else the limit and what one record's step may add past it, so that the
// outline neither grows by doubling nor asks for more than its budget.
void reserve_outline(StrokeSubpath& out, std::size_t most, std::size_t limit, std::size_t step) {
  const std::size_t past = limit > kUnlimited - step ? kUnlimited : limit + step;
  out.reserve(std::min(most, past));
}

// The offsets of a subpath's records to both sides (step 7), kept as
// RecordOffset says.
struct SubpathOffsets {
  std::vector<RecordOffset> offsets;
  std::vector<OffsetTriple> left_pieces, right_pieces;
  std::size_t left_elements = 0, right_elements = 0;  // over all records
  std::size_t most_elements = 0;                      // of one record's offset, either side

  KeptSide left(std::span<const SegmentRecord> recs, double hw) const { return {recs, offsets, left_pieces, hw}; }
  KeptSide right(std::span<const SegmentRecord> recs, double hw) const {
    return {recs, offsets, right_pieces, -hw};
  }
};

// A record offset as one LineTo to either side (offset_segment's own test):
// its unit normal; none for a curve offset in pieces.
std::optional<Point> line_offset_normal(const SegmentRecord& r, double hw) {
  switch (r.element.kind()) {
    case PathElement::kLineTo: return left_normal(sub(std::get<PathElement::LineTo>(r.element.v).p, r.start));
    case PathElement::kCurveTo: {
      const Point p = std::get<PathElement::CurveTo>(r.element.v).p;
      if (dist(p, r.start) < 0.1 * std::fabs(hw)) return left_normal(sub(p, r.start));
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The outline group of one subpath, or nothing; nothing too once the
// budget is exceeded, what the group holds taken from it otherwise. The
// subpath is let go once its records are made.
std::optional<OutlineGroup> subpath_group(StrokeSubpath sp, std::uint8_t cap, std::uint8_t join, double hw,
                                          double miter_limit, double tolerance, OutlineBudget* budget) {
  if (const auto pt = point_subpath(sp)) {
    if (cap != 1) return std::nullopt;
    OutlineGroup group{circle(*pt, hw)};
    if (!take(budget, group)) return std::nullopt;
    return group;
  }
  bool closed = false;
  std::vector<SegmentRecord> recs = make_records(sp, closed);
  sp = StrokeSubpath();  // not `= {}`, which would keep the buffer
  if (recs.empty()) return std::nullopt;
  remove_cusps(recs, hw);
  split_near_closed(recs);

  const std::size_t n = recs.size();
  SubpathOffsets held;
  held.offsets.resize(n);
  std::size_t pieces = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const SegmentRecord& r = recs[i];
    if (const auto normal = line_offset_normal(r, hw)) {
      held.offsets[i].normal = *normal;
      held.left_elements += 1;
      held.right_elements += 1;
      held.most_elements = std::max<std::size_t>(held.most_elements, 1);
      pieces += 2;
    } else {
      held.offsets[i].pieces = held.left_pieces.size();
      OffsetTriple l = offset_segment(r.element, r.start, hw, tolerance);
      OffsetTriple rt = offset_segment(r.element, r.start, -hw, tolerance);
      l.elements.shrink_to_fit();
      rt.elements.shrink_to_fit();
      held.left_elements += l.elements.size();
      held.right_elements += rt.elements.size();
      held.most_elements = std::max({held.most_elements, l.elements.size(), rt.elements.size()});
      pieces += l.elements.size() + rt.elements.size();
      held.left_pieces.push_back(std::move(l));
      held.right_pieces.push_back(std::move(rt));
    }
    if (!holds(budget, pieces)) return std::nullopt;
  }

  // The outline is given up as soon as it passes what is left of the
  // budget, which the finished group would not fit either (the assembly
  // only appends, and retargeting and reversing keep the length).
  const std::size_t limit = budget != nullptr ? budget->room : kUnlimited;
  const std::size_t step = held.most_elements + 2 * kMostJoinElements + 2 * kMostCapElements + 2;
  const KeptSide left = held.left(recs, hw);
  const KeptSide right = held.right(recs, hw);
  OutlineGroup group;
  if (closed) {
    StrokeSubpath l, r;
    reserve_outline(l, held.left_elements + n * kMostJoinElements + 2, limit, step);
    if (!closed_outline(l, recs, left, n, join, hw, miter_limit, 1.0, limit)) return over(budget);
    const std::size_t rest = limit == kUnlimited ? kUnlimited : limit - l.size();
    reserve_outline(r, held.right_elements + n * kMostJoinElements + 2, rest, step);
    if (!closed_outline(r, recs, right, n, join, hw, miter_limit, -1.0, rest)) return over(budget);
    if (!l.empty()) group.push_back(std::move(l));
    if (!r.empty()) {
      if (r.size() > 2 && r.front().kind() == PathElement::kMoveTo) reverse_outline(r);
      group.push_back(std::move(r));
    }
  } else {
    StrokeSubpath out;
    reserve_outline(out,
                    held.left_elements + held.right_elements + 2 * (n - 1) * kMostJoinElements +
                        2 * kMostCapElements + 2,
                    limit, step);
    if (!open_outline(out, recs, left, right, cap, join, hw, miter_limit, limit)) return over(budget);
    group.push_back(std::move(out));
  }
  if (!take(budget, group)) return std::nullopt;
  return group;
}

// The groups of one subpath, its dash pieces' when a pattern cuts it,
// appended to `groups`; false once the budget is exceeded.
bool stroke_subpath(StrokeSubpath sp, DashCutter* dasher, std::uint8_t cap, std::uint8_t join, double hw,
                    double miter_limit, double tolerance, OutlineBudget* budget,
                    std::vector<OutlineGroup>& groups) {
  const auto add = [&](StrokeSubpath piece) {
    auto g = subpath_group(std::move(piece), cap, join, hw, miter_limit, tolerance, budget);
    if (budget != nullptr && budget->exceeded) return false;
    if (g) groups.push_back(std::move(*g));
    return true;
  };
  if (dasher == nullptr) return add(std::move(sp));
  std::vector<StrokeSubpath> pieces;
  if (!dasher->cut(sp, pieces)) return add(std::move(sp));
  sp = StrokeSubpath();
  for (StrokeSubpath& piece : pieces)
    if (!add(std::move(piece))) return false;
  return true;
}

}  // namespace outline_building
}  // namespace

StrokeSubpath assemble_closed_outline(std::span<const SegmentRecord> records,
                                      std::span<const OffsetTriple> triples, std::uint8_t join, double hw,
                                      double miter_limit, double side) {
  StrokeSubpath out;
  const std::size_t n = std::min(records.size(), triples.size());
  (void)outline_building::closed_outline(out, records, outline_building::TripleSide{triples}, n, join, hw,
                                         miter_limit, side, outline_building::kUnlimited);
  return out;
}

std::vector<OutlineGroup> strokepath_grouped(const std::vector<StrokeSubpath>& subpaths, std::uint8_t cap,
                                             std::uint8_t join, std::span<const double> dashes, double width,
                                             double miter_limit, double dash_phase, double tolerance,
                                             OutlineBudget* budget) {
  std::vector<OutlineGroup> groups;
  const double hw = width / 2.0;
  if (hw < 1e-12) return groups;
  std::optional<DashCutter> dasher;
  if (!dashes.empty()) dasher.emplace(dashes, dash_phase);
  groups.reserve(subpaths.size());
  for (const StrokeSubpath& sp : subpaths) {
    if (!outline_building::stroke_subpath(sp, dasher ? &*dasher : nullptr, cap, join, hw, miter_limit, tolerance,
                                          budget, groups))
      return {};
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

// The maps of transform_algo_path and transform_stroke_groups.
auto to_user_space(double ia, double ib, double ic, double id, double tx, double ty) {
  return [=](Point p) {
    const double x = p.x - tx, y = p.y - ty;
    return Point{ia * x + ic * y, ib * x + id * y};
  };
}
auto to_device_space(double a, double b, double c, double d, double tx, double ty) {
  return [=](Point p) { return Point{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; };
}

template <class Map>
void map_in_place(StrokeSubpath& sp, const Map& map) {
  for (PathElement& e : sp) e = map_element(e, map);
}

// snap_path_to_pixels for one subpath: a subpath's edges are snapped
// without regard to the others.
void snap_subpath(StrokeSubpath& sp, double offset) {
  const auto point_of = [](PathElement& e) -> Point& {
    if (e.kind() == PathElement::kMoveTo) return std::get<PathElement::MoveTo>(e.v).p;
    return std::get<PathElement::LineTo>(e.v).p;
  };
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

// The stroker subpath of the path's segments from `pos` up to the next
// MoveTo after it (split_subpaths one at a time); `pos` moves past it.
StrokeSubpath next_subpath(const vorn_geometry::PsPath& path, std::size_t& pos) {
  std::size_t end = pos + 1;
  while (end < path.size() && path[end].index() != 0) ++end;
  StrokeSubpath sp;
  sp.reserve(end - pos);
  for (; pos < end; ++pos) {
    const vorn_geometry::PathSegment& s = path[pos];
    switch (s.index()) {
      case 0: {
        const auto& m = std::get<vorn_geometry::MoveTo>(s);
        sp.push_back(PathElement::move({m.x, m.y}));
        break;
      }
      case 1: {
        const auto& l = std::get<vorn_geometry::LineTo>(s);
        sp.push_back(PathElement::line({l.x, l.y}));
        break;
      }
      case 2: {
        const auto& c = std::get<vorn_geometry::CurveTo>(s);
        sp.push_back(PathElement::curve({c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}));
        break;
      }
      default:
        sp.push_back(PathElement::close());
        break;
    }
  }
  return sp;
}

}  // namespace outline_building
}  // namespace

std::vector<StrokeSubpath> transform_algo_path(const std::vector<StrokeSubpath>& subpaths, double ia, double ib,
                                               double ic, double id, double tx, double ty) {
  const auto map = outline_building::to_user_space(ia, ib, ic, id, tx, ty);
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
  const auto map = outline_building::to_device_space(a, b, c, d, tx, ty);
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
  for (StrokeSubpath& sp : subpaths) outline_building::snap_subpath(sp, offset);
}

std::vector<StrokeSubpath> split_subpaths(const vorn_geometry::PsPath& path) {
  std::vector<StrokeSubpath> out;
  for (std::size_t pos = 0; pos < path.size();) out.push_back(outline_building::next_subpath(path, pos));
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

  // The path is stroked a subpath at a time, each copied, mapped or
  // snapped, cut into dashes and let go as it is stroked, so that what
  // the stroker holds beside the outline is the work of one subpath.
  const bool anisotropic = sigma2 > 1e-10 && sigma1 / sigma2 > 1.01 && std::fabs(det) > 1e-10;
  double width = 0.0;
  std::vector<double> dashes(style.dashes.begin(), style.dashes.end());
  double dash_phase = style.dash_phase;
  if (anisotropic) {
    // The pen is round in user space and an ellipse on the page.
    width = std::max(style.line_width, 1.0 / sigma1);
  } else {
    const double s = std::max(std::sqrt(std::fabs(det)), 1e-12);
    width = style.line_width * s;
    if (width < 1e-12) width = 1.0;
    for (double& v : dashes) v *= s;
    dash_phase = style.dash_phase * s;
  }
  const double tolerance = std::min(0.05 * width, 0.1);
  const double hw = width / 2.0;
  // The inverse is only formed, and used, for a CTM far from singular.
  const auto inverse = [&](double v) { return anisotropic ? v / det : 0.0; };
  const auto to_user =
      outline_building::to_user_space(inverse(d), inverse(-b), inverse(-c), inverse(a), ctm.tx, ctm.ty);
  const auto to_device = outline_building::to_device_space(a, b, c, d, ctm.tx, ctm.ty);

  std::vector<OutlineGroup> groups;
  OutlineBudget budget{path_ops::kMaxPathSegments};
  std::optional<DashCutter> dasher;
  if (!dashes.empty()) dasher.emplace(dashes, dash_phase);
  for (std::size_t pos = 0; hw >= 1e-12 && pos < device_path.size();) {
    StrokeSubpath sp = outline_building::next_subpath(device_path, pos);
    if (anisotropic) outline_building::map_in_place(sp, to_user);
    else outline_building::snap_subpath(sp, width / 2.0);
    const std::size_t first = groups.size();
    if (!outline_building::stroke_subpath(std::move(sp), dasher ? &*dasher : nullptr, style.line_cap,
                                          style.line_join, hw, style.miter_limit, tolerance, &budget, groups)) {
      result.over_budget = true;
      return result;
    }
    if (!anisotropic) continue;
    for (std::size_t g = first; g < groups.size(); ++g)
      for (StrokeSubpath& outline : groups[g]) outline_building::map_in_place(outline, to_device);
  }

  // Each group goes as soon as it is laid out in the path.
  std::size_t count = 0;
  for (const OutlineGroup& g : groups) count += outline_building::group_elements(g);
  result.path.reserve(count);
  for (OutlineGroup& g : groups) {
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
    g = OutlineGroup();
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
