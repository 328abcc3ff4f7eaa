#pragma once
// The operator-side stroker: turns a path into closed outline subpaths that,
// filled with the nonzero rule, cover what stroking it would cover. It serves
// `strokepath`, `ustrokepath` and `stroke` on page devices that do not stroke
// natively.
//
// Everything here is a pure function over f64 coordinates. The building
// blocks (arcs as cubics, tangents, offsets, joins, caps, the inner join
// point, circle/line intersection) are exposed because the outline assembly
// and the dasher are specified in their terms and the tests pin them down
// one by one. The handler-facing entry points are at the bottom.
//
// The constants are exact on purpose: 3.141592653689793 (a half turn plus
// 1e-10) bounds arc sweeps and 3.151592653589793 (a half turn plus 0.01)
// bounds the cap search angles. Results are specified to the last bit, so
// formulas keep the order of operations they are written in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "geometry/geometry.h"

namespace vorn_core {
struct GraphicsState;
}

namespace vorn_ops {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

// The stroker's path element; the same kinds and points as a PathSegment.
struct PathElement {
  struct MoveTo {
    Point p;
    bool operator==(const MoveTo&) const = default;
  };
  struct LineTo {
    Point p;
    bool operator==(const LineTo&) const = default;
  };
  struct CurveTo {
    Point c1, c2, p;
    bool operator==(const CurveTo&) const = default;
  };
  struct ClosePath {
    bool operator==(const ClosePath&) const = default;
  };
  enum Kind : std::uint8_t { kMoveTo = 0, kLineTo, kCurveTo, kClosePath };

  using Variant = std::variant<MoveTo, LineTo, CurveTo, ClosePath>;
  Variant v;

  static PathElement move(Point p) { return {MoveTo{p}}; }
  static PathElement line(Point p) { return {LineTo{p}}; }
  static PathElement curve(Point c1, Point c2, Point p) { return {CurveTo{c1, c2, p}}; }
  static PathElement close() { return {ClosePath{}}; }

  Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
  // The point the element ends at: a MoveTo's or LineTo's point, a
  // CurveTo's last point; none for ClosePath.
  std::optional<Point> end_point() const noexcept;

  bool operator==(const PathElement&) const = default;
};

// One subpath of the stroker: a list that begins at a MoveTo (the first
// subpath of a path that does not begin with one starts at (0, 0)).
using StrokeSubpath = std::vector<PathElement>;
// The outline subpaths made for one stroked subpath, all closed.
using OutlineGroup = std::vector<StrokeSubpath>;

// A drawing element with the current point before it. Only LineTo and
// CurveTo records occur.
struct SegmentRecord {
  Point start;
  PathElement element;
};

// A segment offset to one side: elements (never a leading MoveTo; the first
// starts at `start`), and the offset start and end points.
struct OffsetTriple {
  std::vector<PathElement> elements;
  Point start;
  Point end;
};

namespace strokepath_algorithm {

// ---- Stroke geometry ----

// The arc of the circle (cx, cy, r) from angle a0 to a1 the short way round
// (never more than a half turn plus 1e-10), as one to three cubics. No
// MoveTo: the first curve starts at the arc's start point.
std::vector<PathElement> arc_to_cubics(double cx, double cy, double r, double a0, double a1);

// Tangents of a segment starting at p0, not normalised, with the 1e-4
// fallbacks to further control points; (1, 0) for MoveTo and ClosePath.
Point start_tangent(const PathElement& element, Point p0);
Point tangent_at_end(const PathElement& element, Point p0);

// The segment offset by d along its left normal (negative d: the other
// side). Curves are cut until every piece is flat and turns little, at
// most 1024 pieces; a curve whose chord is below a tenth of |d| is offset
// as its chord.
OffsetTriple offset_segment(const PathElement& element, Point p0, double d, double tolerance);
// Appends the CurveTo pieces of the offset cubic to `out`; returns the
// offset start point. `level` is 0 for a whole curve.
Point offset_cubic_recursive_raw(int level, std::vector<PathElement>& out, Point p0, Point c1, Point c2,
                                 Point p3, double d, double tolerance);

// The join from p0 (end of the incoming offset, direction d0) to p1 (start
// of the outgoing offset, direction d1) on `side` (+1 left, -1 right). Empty
// unless the corner turns away from that side or reverses. join: 0 miter
// (also any unknown value), 1 round, 2 bevel.
std::vector<PathElement> make_join(std::uint8_t join, Point p0, Point d0, Point p1, Point d1, double hw,
                                   double miter_limit, double side);

// The cap at the end point P of a line with direction dir, from the left
// offset point to the right one; `backward` reverses dir first (a start
// cap). cap: 0 butt (also any unknown value), 1 round, 2 projecting square.
std::vector<PathElement> make_cap(std::uint8_t cap, bool backward, Point p, Point dir, double hw);

// Where the line through p0 along d0 meets the line through p1 along d1,
// when that lies ahead of p0 and behind p1 (and, for limit > 0, near them).
std::optional<Point> compute_inner_join_point(Point p0, Point d0, Point p1, Point d1, double limit);

// The points where the line p + t·dir meets the circle (c, r): none or two,
// in increasing t.
std::vector<Point> circle_line_intersection(Point c, double r, Point p, Point dir);

// ---- Dashing ----

// Arc length of a cubic by halving until the control polygon is within 0.1
// of the chord (at most 2^12 pieces). Called with level 0.
double cubic_arc_length_approx(int level, Point p0, Point c1, Point c2, Point p3);

// Cuts every subpath into the pieces that fall on the "on" entries of the
// pattern. An empty pattern returns a copy. Subpaths the pattern cannot
// reasonably cut (see kMaxDashEntries and kMaxDashMeasureWork) are kept
// whole, that is solid.
std::vector<StrokeSubpath> apply_dash_pattern(const std::vector<StrokeSubpath>& subpaths,
                                              std::span<const double> dashes, double phase);

// Pattern entries one call of apply_dash_pattern may step through, over all
// its subpaths together. A subpath whose walk would take the total past it
// is stroked solid instead, so that a tiny pattern on a long path cannot
// make unbounded work or memory.
inline constexpr double kMaxDashEntries = 262144.0;

// Polygons (steps of cubic_arc_length_approx) that the length measurements
// of one call of apply_dash_pattern may evaluate, over all its subpaths
// together: the curves' lengths, and the searches that place the ends of
// the entries on them, each of 20 measurements. A measurement of a curve
// far longer than the tolerance takes up to 8,191 polygons, so that a
// pattern well within kMaxDashEntries could keep the cutter at one curve
// for most of a minute. A subpath whose measurements would take the total
// past it is stroked solid instead.
inline constexpr std::uint64_t kMaxDashMeasureWork = std::uint64_t{1} << 24;

// apply_dash_pattern one subpath at a time, the budgets of pattern entries
// and of measurements carried from one to the next, so that a path is cut
// as it is stroked rather than copied whole first. The pattern must not be
// empty.
class DashCutter {
 public:
  DashCutter(std::span<const double> dashes, double phase);
  // Appends the dash pieces of `sp` to `out`; false, appending nothing,
  // when the subpath stays whole (solid).
  bool cut(const StrokeSubpath& sp, std::vector<StrokeSubpath>& out);

 private:
  std::span<const double> dashes_;
  double phase_ = 0.0;
  double pattern_ = 0.0;
  double entries_per_period_ = 0.0;
  double budget_ = kMaxDashEntries;
  std::uint64_t measure_budget_ = kMaxDashMeasureWork;
};

// ---- Stroke outline ----

// The elements the stroker may hold while it makes the groups of one
// outline: the groups made so far, and the offset pieces and the outline
// in assembly of the subpath it is at. Each curve may be offset in up to
// 1024 pieces a side, and a join or cap adds up to four elements, so that
// a path within its own budget can ask for an outline far past it; the
// stroker stops as soon as what it holds passes `room`, before it has
// taken that memory.
struct OutlineBudget {
  std::size_t room = 0;
  bool exceeded = false;
};

// The outline groups of the subpaths, one per subpath that gives any, in
// order. An empty dash list means a solid line; width is the full line
// width in the units of the subpaths. With a budget, no groups once it is
// exceeded (and `exceeded` set).
std::vector<OutlineGroup> strokepath_grouped(const std::vector<StrokeSubpath>& subpaths, std::uint8_t cap,
                                             std::uint8_t join, std::span<const double> dashes, double width,
                                             double miter_limit, double dash_phase, double tolerance,
                                             OutlineBudget* budget = nullptr);

// (x, y) -> (ia·(x − tx) + ic·(y − ty), ib·(x − tx) + id·(y − ty)); empty
// subpaths are dropped. Not rounded.
std::vector<StrokeSubpath> transform_algo_path(const std::vector<StrokeSubpath>& subpaths, double ia, double ib,
                                               double ic, double id, double tx, double ty);
// (x, y) -> (a·x + c·y + tx, b·x + d·y + ty). Not rounded.
std::vector<OutlineGroup> transform_stroke_groups(const std::vector<OutlineGroup>& groups, double a, double b,
                                                  double c, double d, double tx, double ty);

// Stroke adjustment: moves horizontal and vertical line edges so that the
// long edges of a line whose half width is `offset` land on whole device
// units. Curves and the edges touching them are left alone.
void snap_path_to_pixels(std::vector<StrokeSubpath>& subpaths, double offset);

// One side of a closed subpath's outline: the offset segments joined at
// every corner, the last back to the first, ending with ClosePath.
StrokeSubpath assemble_closed_outline(std::span<const SegmentRecord> records,
                                      std::span<const OffsetTriple> triples, std::uint8_t join, double hw,
                                      double miter_limit, double side);

// ---- Entry points for the operator handlers ----

// The path cut at every MoveTo into stroker subpaths (empty lists dropped).
std::vector<StrokeSubpath> split_subpaths(const vorn_geometry::PsPath& path);

// What the stroker reads of the line state. `dashes` is viewed, not owned.
struct StrokeStyle {
  double line_width = 1.0;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  double miter_limit = 10.0;
  std::span<const double> dashes;
  double dash_phase = 0.0;
};

// The line state of a graphics state; the dash view borrows the state's
// dash array.
StrokeStyle stroke_style(const vorn_core::GraphicsState& gs);

struct StrokeOutline {
  vorn_geometry::PsPath path;                            // device space, not rounded
  std::optional<std::array<double, 2>> current_point;  // end of the last drawing segment
  bool over_budget = false;                            // past the path's budget: path empty
};

// The stroke outline of a device-space path under `ctm`: built in user
// space under an anisotropic CTM (the pen becomes an ellipse), else in
// device space with stroke adjustment. An empty path gives an empty
// outline and no current point. An outline whose making holds more than a
// path's budget of elements (path_ops::kMaxPathSegments) is given up.
StrokeOutline stroke_outline(const vorn_geometry::PsPath& device_path, const vorn_geometry::Matrix& ctm,
                             const StrokeStyle& style);

// What `strokepath` does to the graphics state: the path becomes its stroke
// outline and the current point the outline's last drawing point. An empty
// path leaves the state untouched. False, with the state untouched, for an
// outline past the path's budget.
[[nodiscard]] bool strokepath_in_place(vorn_core::GraphicsState& gs);

}  // namespace strokepath_algorithm
}  // namespace vorn_ops
