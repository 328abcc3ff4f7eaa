/*
 * Builds the outline of a stroked path as a new path. PathStroker::stroke walks the segments and
 * grows two builders side by side, the outer one at plus the normal and the inner one at minus the
 * normal. A segment first passes pre_join_to, which opens the contour or joins it to the previous
 * segment, then emits its offsets, and post_join_to records its end as the tail for the next.
 * Curves are offset one side at a time by fitting quadratics, halving the parameter range where a
 * fit is too far off. finish_contour appends the inner side reversed to the outer one, with caps
 * or a closing join, so the outer builder gathers the finished result.
 */
#include "pixmill_path/stroker.h"

#include <cmath>
#include <span>
#include <utility>

#include "pixmill_path/path_geometry.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill_path {

namespace {

// Half the square root of two. It is the conic weight of an exact quarter circle in round_capper,
// and the sine of 45°, against which miter_joiner_inner checks the miter limit of a right angle.
constexpr float kRoot2Over2 = 0.70710677f;

// Subdivision limits of curve offsetting: quadratics; cubics before and
// after the end tangents of a range were found to meet.
constexpr std::int32_t kQuadSplitLimit = 33;
constexpr std::int32_t kCubicSplitLimitNoTangents = 15;
constexpr std::int32_t kCubicSplitLimitTangents = 78;

// Zero or not finite: the vector has no direction.
bool degenerate_vector(Point v) noexcept { return !v.is_finite() || v.is_zero(); }

// Maximum that ignores a NaN operand.
float max_ignoring_nan(float a, float b) noexcept {
  // Both operands need their own test: a comparison with NaN is false, so the last line alone
  // would hand back a NaN b. Two NaNs still give NaN, which fails the tolerance test in
  // intersect_ray and leads to a split.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// Squared distance from pt to the segment start..end when the perpendicular
// foot lies within it, else to start.
float pt_to_line(Point pt, Point line_start, Point line_end) noexcept {
  const Point dxy = line_end - line_start;
  const Point ab0 = pt - line_start;
  const float numer = dxy.dot(ab0);
  const float denom = dxy.dot(dxy);
  // Coincident ends make this 0/0, and the NaN fails both range tests, so the distance to the
  // start is returned. For the segment (0,0)..(4,0), the point (1,2) gives t = 4/16 and a result
  // of 4; the point (6,2) gives t = 1.5 and is measured from the start, 36 + 4 = 40.
  const float t = numer / denom;
  if (t >= 0.0f && t <= 1.0f) {
    const Point hit{line_start.x * (1.0f - t) + line_end.x * t,
                    line_start.y * (1.0f - t) + line_end.y * t};
    return hit.distance_to_sqd(pt);
  }
  return ab0.length_sqd();
}

// Compares squares, which saves the root; pt_to_line likewise returns a squared distance, so its
// callers compare it with squared tolerances.
bool points_within_dist(Point a, Point b, float dist) noexcept {
  return a.distance_to_sqd(b) <= dist * dist;
}

// Takes the two points farthest apart, by the larger coordinate difference, as a baseline and
// tests how far the third lies from it. Choosing the widest pair matters when the curve doubles
// back: the start and end may then be close together or equal.
bool quad_in_line(const Point (&quad)[3]) noexcept {
  // Starts below zero so that even coincident points, with a difference of 0, select a pair of
  // distinct indices.
  float pt_max = -1.0f;
  int outer1 = 0, outer2 = 0;
  for (int i = 0; i < 2; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const Point d = quad[j] - quad[i];
      const float m = std::fmax(std::fabs(d.x), std::fabs(d.y));
      if (pt_max < m) {
        outer1 = i;
        outer2 = j;
        pt_max = m;
      }
    }
  }
  // The index that is left over, since 0 ^ 1 ^ 2 is 3: the outer pair 0 and 2 gives 1, the pair 1
  // and 2 gives 0.
  const int mid = outer1 ^ outer2 ^ 3;
  constexpr float kCurvatureSlop = 0.000005f;
  // Scales with the square of the extent because it is compared with a squared distance. The test
  // thus does not depend on the size of the curve: the allowed deviation is about 0.0022 of the
  // extent.
  const float line_slop = pt_max * pt_max * kCurvatureSlop;
  return pt_to_line(quad[mid], quad[outer1], quad[outer2]) <= line_slop;
}

// The same test as quad_in_line for four points: both points outside the widest pair must lie near
// the line between them.
bool cubic_in_line(const Point (&cubic)[4]) noexcept {
  float pt_max = -1.0f;
  int outer1 = 0, outer2 = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const Point d = cubic[j] - cubic[i];
      const float m = std::fmax(std::fabs(d.x), std::fabs(d.y));
      if (pt_max < m) {
        outer1 = i;
        outer2 = j;
        pt_max = m;
      }
    }
  }
  // Picks one of the two remaining indices without a table. The outer pair 0,1 gives (1 + 1) >> 0
  // = 2, the pairs 0,2 and 0,3 give 1, and a pair starting at 1 or 2 gives 0. As 0 ^ 1 ^ 2 ^ 3 is
  // 0, combining three indices by exclusive or then yields the fourth.
  const int mid1 = (1 + (2 >> outer2)) >> outer1;
  const int mid2 = outer1 ^ outer2 ^ mid1;
  constexpr float kCurvatureSlop = 0.00001f;
  const float line_slop = pt_max * pt_max * kCurvatureSlop;
  return pt_to_line(cubic[mid1], cubic[outer1], cubic[outer2]) <= line_slop &&
         pt_to_line(cubic[mid2], cubic[outer1], cubic[outer2]) <= line_slop;
}

// The control angle of a candidate quadratic is too sharp for one piece.
bool sharp_angle(const Point (&quad)[3]) noexcept {
  // Both vectors run from an end to the control point, so a positive dot product means an angle
  // below 90° there. With the ends (0,0) and (0,1) and the control (10,0) it is 100, which is
  // sharp; with the ends (0,0) and (10,0) and the control (5,5) it is 0, which is not.
  Point smaller = quad[1] - quad[0];
  Point larger = quad[1] - quad[2];
  const float smaller_len = smaller.length_sqd();
  float larger_len = larger.length_sqd();
  if (smaller_len > larger_len) {
    std::swap(smaller, larger);
    larger_len = smaller_len;
  }
  // The length given is a squared one, which does no harm because just the sign of the dot product
  // is used. A shorter vector without a direction counts as not sharp.
  if (!smaller.set_length(larger_len)) return false;
  return smaller.dot(larger) > 0.0f;
}

// Roots in (0, 1) of the candidate quadratic crossing the ray's line.
std::size_t intersect_quad_ray(const Point (&ray)[2], const Point (&quad)[3],
                               std::span<float, 3> roots) noexcept {
  // The cross product with the ray direction is a point's signed distance from the ray's line,
  // times a constant. Being linear, it can be taken on the control points, which turns the
  // crossing into a quadratic in t. Values of -1, 0 and 1 give a = 0 and b = 1, so 2t - 1 = 0 and
  // the crossing is at 0.5.
  const Point v = ray[1] - ray[0];
  float r[3];
  for (int n = 0; n < 3; ++n) {
    r[n] = (quad[n].y - ray[0].y) * v.x - (quad[n].x - ray[0].x) * v.y;
  }
  const float a = r[0] - 2.0f * r[1] + r[2];
  const float b = r[1] - r[0];
  return path_geometry::find_unit_quad_roots(a, 2.0f * b, r[0], roots);
}

// The derivative vanishes at an end whose control point coincides with it, so the chord stands in
// as the direction there. The length of the result carries no meaning for quad_perp_ray, since
// set_ray_points rescales it.
Point eval_quad_tangent_at(const Point (&quad)[3], float t) noexcept {
  if ((t == 0.0f && quad[0] == quad[1]) || (t == 1.0f && quad[1] == quad[2])) {
    return quad[2] - quad[0];
  }
  const Point b = quad[1] - quad[0];
  const Point a = quad[2] - quad[1] - b;
  const Point d = a * t + b;
  return d + d;
}

// Classes of the turn between two segments, taken from the dot product of their unit normals,
// which is the cosine of the turn.
enum class AngleType : std::uint8_t { NearlyLine, Shallow, Sharp, NearlyReversed };

// The tolerance of 1/4096 on the cosine corresponds to about 1.3°: smaller turns are NearlyLine,
// and turns within that of 180° are NearlyReversed. In between, the right angle itself belongs to
// Shallow.
AngleType dot_to_angle_type(float dot) noexcept {
  if (dot >= 0.0f) {
    return scalar::is_nearly_zero(1.0f - dot) ? AngleType::NearlyLine : AngleType::Shallow;
  }
  return scalar::is_nearly_zero(1.0f + dot) ? AngleType::NearlyReversed : AngleType::Sharp;
}

// The sign of the cross product, with y pointing down: (1,0) followed by (0,1) is clockwise.
// Parallel and exactly opposite vectors have a cross product of zero and are reported as not
// clockwise.
bool is_clockwise(Point before, Point after) noexcept {
  return before.x * after.y > before.y * after.x;
}

// Goes through the pivot so that a radius wider than the segments does not
// show a diagonal between the two inner offsets.
void handle_inner_join(Point pivot, Point after, PathBuilder& inner) {
  // Expects `after` already scaled to the radius and pointing to the outer side, hence the minus
  // for the inner offset.
  inner.line_to(pivot.x, pivot.y);
  inner.line_to(pivot.x - after.x, pivot.y - after.y);
}

// `reversed`: the segments turn back on each other. The clip then lies the
// miter length beyond the pivot, as for an exact reversal: the mid vector
// of that case points along a normal rather than between the sides, and
// the general formula would put the clip line up to thousands of widths
// away for a turn just short of 180°.
void do_blunt_or_clipped(PathBuilder& outer, PathBuilder& inner, Point pivot, float radius,
                         bool prev_is_line, Point before, Point mid, Point after,
                         float inv_miter_limit, bool miter_clip, bool reversed) {
  // Expects unit normals. `after` can be scaled at once, but `before` has to stay a unit vector
  // until the cosine and sine below are taken from it.
  after = after * radius;
  if (miter_clip) {
    mid.normalize();  // (0, 0) when it cannot be
    const float cos_beta = before.x * mid.x + before.y * mid.y;
    const float sin_beta = before.cross(mid);
    // How far, in radii, the clip corner lies along the offset line from the foot of the normal.
    // The clip line is perpendicular to mid at 1 / inv_miter_limit radii from the pivot, so
    // cos_beta + x * sin_beta must equal that. With a half turn of 60° and a limit of 1.5, x =
    // (1.5 - 0.5) / 0.866, about 1.155.
    const float x = reversed || std::fabs(sin_beta) <= scalar::kNearlyZero
                        ? 1.0f / inv_miter_limit
                        : (1.0f / inv_miter_limit - cos_beta) / sin_beta;
    before = before * radius;
    // One tangent runs on from the incoming side and the other back from the outgoing side. When
    // the caller has negated the normals for a counter-clockwise turn, both tangents flip, but
    // sin_beta and with it x turn negative too, so the corners still land beyond the pivot.
    const Point before_tangent{-before.y, before.x};
    const Point after_tangent{after.y, -after.x};
    const Point c1 = pivot + before + before_tangent * x;
    const Point c2 = pivot + after + after_tangent * x;
    // The corner c1 lies on the extension of the previous offset line, so that line's end is moved
    // instead of adding a collinear point. The end point of a curve has to stay, or the curve
    // itself would be changed.
    if (prev_is_line) {
      outer.replace_last_point(c1);
    } else {
      outer.line_to(c1);
    }
    outer.line_to(c2);
  }
  // The next segment's offset starts here, so the outer side must arrive at this point even
  // without a clip.
  outer.line_to(pivot.x + after.x, pivot.y + after.y);
  handle_inner_join(pivot, after, inner);
}

// Expects mid as the full vector from the pivot to the miter tip, and `after` as a unit normal.
void do_miter(PathBuilder& outer, PathBuilder& inner, Point pivot, float radius, bool prev_is_line,
              bool curr_is_line, Point mid, Point after) {
  after = after * radius;
  const Point miter{pivot.x + mid.x, pivot.y + mid.y};
  if (prev_is_line) {
    outer.replace_last_point(miter);
  } else {
    outer.line_to(miter);
  }
  // A following line runs from the tip through this point anyway, so it is left out there; a curve
  // needs it as its exact start.
  if (!curr_is_line) outer.line_to(pivot.x + after.x, pivot.y + after.y);
  handle_inner_join(pivot, after, inner);
}

void miter_joiner_inner(Point before_unit_normal, Point pivot, Point after_unit_normal,
                        float radius, float inv_miter_limit, bool miter_clip, bool prev_is_line,
                        bool curr_is_line, PathBuilder* outer, PathBuilder* inner) {
  const float dot = before_unit_normal.dot(after_unit_normal);
  const AngleType angle = dot_to_angle_type(dot);
  Point before = before_unit_normal;
  Point after = after_unit_normal;

  // The two offset ends are then at most about 0.022 radii apart, and the next offset segment
  // bridges that gap itself.
  if (angle == AngleType::NearlyLine) return;
  if (angle == AngleType::NearlyReversed) {
    const Point mid = (after - before) * (radius * 0.5f);
    do_blunt_or_clipped(*outer, *inner, pivot, radius, prev_is_line, before, mid, after,
                        inv_miter_limit, miter_clip, true);
    return;
  }

  const bool ccw = !is_clockwise(before, after);
  // On a clockwise turn the plus-normal side is the outside of the corner. For the other turn the
  // two builders trade roles and the normals are negated, so the code below can treat `outer` and
  // the normals as the outside in both cases. The swap affects the local pointers, not the
  // stroker's members.
  if (ccw) {
    std::swap(outer, inner);
    before = -before;
    after = -after;
  }

  // The upright right angle of every rectangle: exact, without roots.
  if (dot == 0.0f && inv_miter_limit <= kRoot2Over2) {
    // The sum of two perpendicular unit normals has length root two, which is exactly the miter
    // length in radii, so the limit must be at least that. With the normals (0,-1) and (1,0) and a
    // radius of 5 the tip is at (5,-5) from the pivot.
    const Point mid = (before + after) * radius;
    do_miter(*outer, *inner, pivot, radius, prev_is_line, curr_is_line, mid, after);
    return;
  }

  // The more accurate form of the mid vector for each angle class.
  Point mid;
  // The normals of a sharp turn nearly cancel when added, which would lose precision. Their
  // difference is long there, and turned by a quarter it has the same direction as the sum, up to
  // the sign that the counter-clockwise case has to restore.
  if (angle == AngleType::Sharp) {
    mid = Point{after.y - before.y, before.x - after.x};
    if (ccw) mid = -mid;
  } else {
    mid = Point{before.x + after.x, before.y + after.y};
  }

  // The normals' dot product has the opposite sign of the tangents', hence
  // 1 + dot in the half-angle sine.
  const float sin_half_angle = std::sqrt((1.0f + dot) * 0.5f);
  if (sin_half_angle < inv_miter_limit) {
    do_blunt_or_clipped(*outer, *inner, pivot, radius, prev_is_line, before, mid, after,
                        inv_miter_limit, miter_clip, false);
    return;
  }
  mid.set_length(radius / sin_half_angle);
  do_miter(*outer, *inner, pivot, radius, prev_is_line, curr_is_line, mid, after);
}

}  // namespace

namespace stroker {

// The path already stands at one corner of the stroke's end, and `stop` is the opposite one, so a
// single line across is the whole cap.
void butt_capper(Point, Point, Point stop, const PathBuilder*, PathBuilder& path) {
  path.line_to(stop);
}

void round_capper(Point pivot, Point normal, Point stop, const PathBuilder*, PathBuilder& path) {
  // The normal turned by a quarter points out of the stroke. That holds at the start cap too,
  // because finish_contour passes the open normal negated.
  const Point parallel{-normal.y, normal.x};
  const Point projected_center = pivot + parallel;
  // Two quarter circles meeting at the outermost point. From pivot (0,0) with normal (0,-1), the
  // first bends through (1,-1) to (1,0) and the second through (1,1) to `stop`, at (0,1).
  path.conic_points_to(projected_center + normal, projected_center, kRoot2Over2);
  path.conic_points_to(projected_center - normal, stop, kRoot2Over2);
}

void square_capper(Point pivot, Point normal, Point stop, const PathBuilder* other,
                   PathBuilder& path) {
  const Point parallel{-normal.y, normal.x};
  // `other` serves as a flag that the neighbouring segment is a line; its contents are not read.
  // The corner then continues that line, so the last point is moved out, and `stop` is omitted
  // because the outline's next line passes through it.
  if (other != nullptr) {
    path.replace_last_point(Point{pivot.x + normal.x + parallel.x, pivot.y + normal.y + parallel.y});
    path.line_to(pivot.x - normal.x + parallel.x, pivot.y - normal.y + parallel.y);
  } else {
    path.line_to(pivot.x + normal.x + parallel.x, pivot.y + normal.y + parallel.y);
    path.line_to(pivot.x - normal.x + parallel.x, pivot.y - normal.y + parallel.y);
    path.line_to(stop);
  }
}

void miter_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float inv_miter_limit, bool prev_is_line, bool curr_is_line, PathBuilder& outer,
                  PathBuilder& inner) {
  miter_joiner_inner(before_unit_normal, pivot, after_unit_normal, radius, inv_miter_limit, false,
                     prev_is_line, curr_is_line, &outer, &inner);
}

void miter_clip_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                       float inv_miter_limit, bool prev_is_line, bool curr_is_line,
                       PathBuilder& outer, PathBuilder& inner) {
  miter_joiner_inner(before_unit_normal, pivot, after_unit_normal, radius, inv_miter_limit, true,
                     prev_is_line, curr_is_line, &outer, &inner);
}

// Ignores the miter limit and the line flags: the arc begins exactly where the previous offset
// ended, so no earlier point has to be moved.
void round_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float, bool, bool, PathBuilder& outer_in, PathBuilder& inner_in) {
  const float dot = before_unit_normal.dot(after_unit_normal);
  if (dot_to_angle_type(dot) == AngleType::NearlyLine) return;

  PathBuilder* outer = &outer_in;
  PathBuilder* inner = &inner_in;
  Point before = before_unit_normal;
  Point after = after_unit_normal;
  PathDirection dir = PathDirection::Clockwise;
  if (!is_clockwise(before, after)) {
    std::swap(outer, inner);
    before = -before;
    after = -after;
    // The negated normals sweep the other way, and the arc must follow them to bulge outwards.
    dir = PathDirection::CounterClockwise;
  }

  // Maps the unit circle to the stroke's circle, scaled by the radius and centred on the pivot.
  const Transform ts{radius, 0.0f, 0.0f, radius, pivot.x, pivot.y};
  Conic conics[5];
  const std::optional<std::size_t> n = Conic::build_unit_arc(before, after, dir, ts, conics);
  if (!n) return;
  // The first point of a conic is skipped because the builder already stands there, at the
  // previous offset's end or at the end of the conic before.
  for (std::size_t i = 0; i < *n; ++i) {
    outer->conic_points_to(conics[i].points[1], conics[i].points[2], conics[i].weight);
  }
  handle_inner_join(pivot, after * radius, *inner);
}

// A straight line between the two outer offset ends. The swap for the turn direction is the same
// as in the other joiners, but `before` is needed just for its orientation.
void bevel_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float, bool, bool, PathBuilder& outer_in, PathBuilder& inner_in) {
  PathBuilder* outer = &outer_in;
  PathBuilder* inner = &inner_in;
  Point after = after_unit_normal * radius;
  if (!is_clockwise(before_unit_normal, after_unit_normal)) {
    std::swap(outer, inner);
    after = -after;
  }
  outer->line_to(pivot.x + after.x, pivot.y + after.y);
  handle_inner_join(pivot, after, *inner);
}

CapFn cap_function(LineCap cap) noexcept {
  switch (cap) {
    case LineCap::Butt: return butt_capper;
    case LineCap::Round: return round_capper;
    case LineCap::Square: return square_capper;
  }
  // Reached when the value matches none of the enumerators.
  return butt_capper;
}

JoinFn join_function(LineJoin join) noexcept {
  switch (join) {
    case LineJoin::Miter: return miter_joiner;
    case LineJoin::MiterClip: return miter_clip_joiner;
    case LineJoin::Round: return round_joiner;
    case LineJoin::Bevel: return bevel_joiner;
  }
  return miter_joiner;
}

// Takes the larger stretch of the two axes so that curves are fine enough in the direction that is
// enlarged most: scales of 2 and 3 give 3. A zero or non-finite result becomes 1, since stroke
// divides by this value to get its tolerance.
float compute_resolution_scale(const Transform& ts) noexcept {
  const float sx = Point{ts.scale_x, ts.skew_x}.length();
  const float sy = Point{ts.skew_y, ts.scale_y}.length();
  if (scalar::is_finite(sx) && scalar::is_finite(sy)) {
    const float scale = sx > sy ? sx : sy;
    if (scale > 0.0f) return scale;
  }
  return 1.0f;
}

}  // namespace stroker

// The quadratic being fitted to one offset side over a parameter range.
struct PathStroker::OffsetQuad {
  // The ends, 0 and 2, lie on the offset at t0 and t1; the control point is filled in by
  // intersect_ray when it is asked to compute it.
  Point pts[3]{};
  // Points one radius along the curve's tangent from the matching end. Together with pts[0] and
  // pts[2] they define the two lines that intersect_ray crosses.
  Point start_tangent_pt{};
  Point end_tangent_pt{};
  float t0 = 0.0f, tm = 0.0f, t1 = 0.0f;
  // Mark which end rays are already known, so that a half made from its parent evaluates just its
  // new end.
  bool has_start = false;
  bool has_end = false;
  // Set by intersect_ray when the end tangents are parallel but point in opposite directions.
  // cubic_stroke then splits instead of accepting a line, which would cut off the turn.
  bool tangents_opposed = false;

  // Whether the range can be halved further.
  bool init(float start, float end) noexcept {
    t0 = start;
    tm = path_geometry::clamp_unit((start + end) * 0.5f);
    t1 = end;
    has_start = false;
    has_end = false;
    // False once rounding makes the midpoint equal to an end, as happens with neighbouring floats;
    // another split would then reproduce the same range.
    return t0 < tm && tm < t1;
  }
  bool init_with_start(const OffsetQuad& parent) noexcept {
    // Covers the first half. The start ray is inherited unchanged, which also makes consecutive
    // pieces meet exactly.
    if (!init(parent.t0, parent.tm)) return false;
    pts[0] = parent.pts[0];
    start_tangent_pt = parent.start_tangent_pt;
    has_start = true;
    return true;
  }
  bool init_with_end(const OffsetQuad& parent) noexcept {
    if (!init(parent.tm, parent.t1)) return false;
    pts[2] = parent.pts[2];
    end_tangent_pt = parent.end_tangent_pt;
    has_end = true;
    return true;
  }
};

PathStroker::PathStroker()
    : cap_fn_(stroker::butt_capper), join_fn_(stroker::miter_joiner) {}

std::optional<Path> Path::stroke(const Stroke& stroke, float resolution_scale) const {
  PathStroker stroker;
  return stroker.stroke(*this, stroke, resolution_scale);
}

std::optional<Path> PathStroker::stroke(const Path& path, const Stroke& stroke,
                                        float resolution_scale) {
  const float width = stroke.width;
  // Negated as a whole so that zero, negative, infinite and NaN widths are refused together.
  if (!(scalar::is_finite(width) && width > 0.0f)) return std::nullopt;

  LineJoin join = stroke.line_join;
  float inv_miter = 0.0f;
  if (join == LineJoin::Miter) {
    // A miter tip is at least one radius from the pivot, so a limit of 1 or less leaves no corner
    // a visible tip, and a bevel gives that shape directly.
    if (stroke.miter_limit <= 1.0f) {
      join = LineJoin::Bevel;
    } else {
      inv_miter = 1.0f / stroke.miter_limit;
    }
  }
  if (join == LineJoin::MiterClip) inv_miter = 1.0f / stroke.miter_limit;

  radius_ = width * 0.5f;
  inverse_miter_ = inv_miter;
  resolution_scale_ = resolution_scale;
  // A quarter of a unit at the output scale, expressed in path units: a scale of 1 gives 0.25, a
  // scale of 4 gives 0.0625.
  tolerance_ = 1.0f / (resolution_scale * 4.0f);
  tolerance_sq_ = tolerance_ * tolerance_;
  open_normal_ = open_unit_ = tail_normal_ = tail_unit_ = Point{};
  open_point_ = tail_point_ = open_outer_point_ = Point{};
  open_outer_index_ = 0;
  // -1 means no contour is open, 0 that a move was seen but nothing drawn, and a positive value
  // counts the segments of the open contour. pre_join_to and finish_contour depend on these
  // states.
  segments_done_ = -1;
  split_depth_ = 0;
  tail_is_line_ = false;
  tangents_found_ = false;
  joined_ = false;
  side_ = 1;
  cap_ = stroke.line_cap;
  cap_fn_ = stroker::cap_function(cap_);
  join_fn_ = stroker::join_function(join);

  // The builders are members and may hold data from an earlier call, so they are emptied before
  // the walk starts.
  inner_side_.reset();
  outer_side_.reset();
  cusp_circles_.reset();
  inner_side_.reserve(path.verbs().size(), path.points().size());
  // The outer builder gets room for more than its own offsets because finish_contour also copies
  // the inner side into it.
  outer_side_.reserve(path.verbs().size() * 3, path.points().size() * 3);

  PathSegmentsIter iter = path.segments();
  iter.set_auto_close(true);
  bool last_was_line = false;
  while (const std::optional<RasterSegment> seg = iter.next()) {
    switch (seg->kind()) {
      case RasterSegment::kMoveTo:
        move_to(seg->get_if<RasterSegment::MoveTo>()->p);
        break;
      case RasterSegment::kLineTo:
        line_to(seg->get_if<RasterSegment::LineTo>()->p, &iter);
        last_was_line = true;
        break;
      case RasterSegment::kQuadTo: {
        const auto* q = seg->get_if<RasterSegment::QuadTo>();
        quad_to(q->p1, q->p);
        last_was_line = false;
        break;
      }
      case RasterSegment::kCubicTo: {
        const auto* c = seg->get_if<RasterSegment::CubicTo>();
        cubic_to(c->p1, c->p2, c->p);
        last_was_line = false;
        break;
      }
      case RasterSegment::kClose:
        if (cap_ != LineCap::Butt) {
          // A lone move is stroked as a zero-length line, which has caps:
          // round and square dots.
          if (segments_done_ == 0) {
            // Without a look-ahead the zero-length line is not skipped, as nothing has been joined
            // yet and the cap is not butt. Leaving the switch here keeps the contour open, so the
            // next move or the end of the walk finishes it with caps.
            line_to(open_point_, nullptr);
            last_was_line = true;
            break;
          }
          // A contour of zero length keeps its caps instead of a closing
          // join, so it shows as a dot too.
          if (inner_side_.is_degenerate_from(0) &&
              outer_side_.is_degenerate_from(open_outer_index_)) {
            last_was_line = true;
            break;
          }
        }
        finish_contour(true, last_was_line);
        break;
    }
  }
  // Finishes a last contour that was not closed. After a close the segment count is -1 and this
  // call adds nothing.
  finish_contour(false, last_was_line);

  // Hands the outline over and leaves a fresh builder behind, so the stroker can be used again.
  PathBuilder result = std::move(outer_side_);
  outer_side_ = PathBuilder();
  return std::move(result).finish();
}

void PathStroker::move_to(Point p) {
  // A contour still open at a new move ends with caps. With curr_is_line false, the end cap adds
  // its own points instead of moving an existing one.
  if (segments_done_ > 0) finish_contour(false, false);
  segments_done_ = 0;
  open_point_ = p;
  tail_point_ = p;
  joined_ = false;
}

void PathStroker::line_to(Point p, const PathSegmentsIter* look_ahead) {
  // A fraction of the tolerance: at scale 1 it is 0.25 / 4096, about 0.00006.
  const float tiny = tolerance_ * scalar::kNearlyZero;
  const bool teeny_line = std::fabs(tail_point_.x - p.x) <= tiny &&
                          std::fabs(tail_point_.y - p.y) <= tiny;
  // Such a short line has no dependable direction and is dropped, unless it may have to appear as
  // a dot: the cap is round or square, nothing is joined yet, and the look-ahead, if given,
  // reports no valid tangent.
  if (teeny_line &&
      (cap_ == LineCap::Butt || joined_ || (look_ahead && look_ahead->has_valid_tangent()))) {
    return;
  }
  Point normal, unit_normal;
  if (!pre_join_to(p, true, normal, unit_normal)) return;
  outer_side_.line_to(p.x + normal.x, p.y + normal.y);
  inner_side_.line_to(p.x - normal.x, p.y - normal.y);
  post_join_to(p, normal, unit_normal);
}

bool PathStroker::set_normal_unit_normal(Point before, Point after, Point& normal,
                                         Point& unit_normal) const {
  // Scaling both components equally leaves the direction as it is, so the resolution affects just
  // the magnitude handed to normalize.
  Point u{(after.x - before.x) * resolution_scale_, (after.y - before.y) * resolution_scale_};
  if (!u.normalize()) return false;
  // The direction turned by a quarter: travel along (1,0) gives (0,-1), and a width of 10 gives
  // the normal (0,-5). Caps and set_ray_points rely on this same orientation.
  unit_normal = Point{u.y, -u.x};
  normal = unit_normal * radius_;
  return true;
}

bool PathStroker::pre_join_to(Point p, bool is_line, Point& normal, Point& unit_normal) {
  if (!set_normal_unit_normal(tail_point_, p, normal, unit_normal)) {
    // Nothing has been written or changed in the stroker at this point, so the caller can fall
    // back to a line or skip the segment.
    if (cap_ == LineCap::Butt) return false;
    // Round and square caps still draw a dot for a segment without a
    // direction: stand it upright.
    normal = Point{radius_, 0.0f};
    unit_normal = Point{1.0f, 0.0f};
  }
  // The first segment has no predecessor to join. Its normal and outer start are kept for
  // finish_contour, which needs them for the closing join or the start cap.
  if (segments_done_ == 0) {
    open_normal_ = normal;
    open_unit_ = unit_normal;
    open_outer_point_ = tail_point_ + normal;
    outer_side_.move_to(open_outer_point_);
    inner_side_.move_to(tail_point_.x - normal.x, tail_point_.y - normal.y);
  } else {
    join_fn_(tail_unit_, tail_point_, unit_normal, radius_, inverse_miter_, tail_is_line_, is_line,
             outer_side_, inner_side_);
  }
  // Set after the join, which still needs to know the kind of the previous segment.
  tail_is_line_ = is_line;
  return true;
}

void PathStroker::post_join_to(Point p, Point normal, Point unit_normal) {
  // Must follow the emission of the offsets: until here the tail members describe the previous
  // segment, and the joiner and the curve code start from them.
  joined_ = true;
  tail_point_ = p;
  tail_unit_ = unit_normal;
  tail_normal_ = normal;
  segments_done_ += 1;
}

void PathStroker::finish_contour(bool close, bool curr_is_line) {
  // A bare move without segments leaves no outline, just a reset of the state.
  if (segments_done_ > 0) {
    if (close) {
      // The first segment plays the part of the next one, so the seam gets the same join as the
      // other corners.
      join_fn_(tail_unit_, tail_point_, open_unit_, radius_, inverse_miter_, tail_is_line_,
               curr_is_line, outer_side_, inner_side_);
      outer_side_.close();
      // The inner side becomes a contour of its own, reversed.
      const Point pt = inner_side_.last_point().value_or(Point{});
      outer_side_.move_to(pt);
      outer_side_.reverse_path_to(inner_side_);
      outer_side_.close();
    } else {
      // The inner side's last point is where the end cap has to arrive, and the reversed inner
      // side goes on from there.
      const Point pt = inner_side_.last_point().value_or(Point{});
      cap_fn_(tail_point_, tail_normal_, pt, curr_is_line ? &inner_side_ : nullptr, outer_side_);
      outer_side_.reverse_path_to(inner_side_);
      // The outline has now come back along the inner side to the start. The normal is negated
      // because the cap runs from the inner side to the outer one, ending at the contour's first
      // point.
      cap_fn_(open_point_, -open_normal_, open_outer_point_, tail_is_line_ ? &inner_side_ : nullptr,
              outer_side_);
      outer_side_.close();
    }
    // Added after the contour is closed, since circles are contours of their own and would break
    // into an unfinished one.
    if (!cusp_circles_.is_empty()) {
      outer_side_.push_path_builder(cusp_circles_);
      cusp_circles_.reset();
    }
  }
  inner_side_.reset();
  segments_done_ = -1;
  // Marks where the next contour begins in the shared outer builder, so the zero-length test in
  // stroke does not look at earlier contours.
  open_outer_index_ = outer_side_.points().size();
}

void PathStroker::quad_to(Point p1, Point p2) {
  const Point quad[3] = {tail_point_, p1, p2};
  // With the control point on either end, the curve covers just the straight segment between its
  // ends, so a line gives the same stroke. Non-finite differences take this way as well.
  const bool degenerate_ab = degenerate_vector(p1 - quad[0]);
  const bool degenerate_bc = degenerate_vector(p2 - p1);
  if (degenerate_ab || degenerate_bc) {
    line_to(p2, nullptr);
    return;
  }

  if (quad_in_line(quad)) {
    // Where the curvature peaks the quadratic turns back on its line (or
    // it is plainly a line): stroke it as lines, round at the turn.
    const Point b = p1 - quad[0];
    const Point a2{quad[0].x - 2.0f * p1.x + p2.x, quad[0].y - 2.0f * p1.y + p2.y};
    // The curve is slowest, and turns back if it does so, where the derivative b + a2 * t is
    // perpendicular to a2. For x values of 0, 10, 0, b is 10 and a2 is -20, so t = 200 / 400 = 0.5
    // and the turn is at x = 5.
    const float numer = -b.dot(a2);
    const float denom = a2.dot(a2);
    // The parameter would lie outside the open range from 0 to 1, so there is no turn inside. This
    // also catches a zero a2 before the division.
    if (numer <= 0.0f || numer >= denom) {
      line_to(p2, nullptr);
      return;
    }
    const float t = numer / denom;
    const Point turn = path_geometry::eval_quad_at(quad, t);
    line_to(turn, nullptr);
    // The first line has already been joined with the stroke's own joiner; just the turn itself is
    // rounded. The joiner has to be put back, as later segments use the same member.
    const stroker::JoinFn saved = join_fn_;
    join_fn_ = stroker::round_joiner;
    line_to(p2, nullptr);
    join_fn_ = saved;
    return;
  }

  Point normal_ab, unit_ab;
  // The tangent at the start of the curve points to p1, so the join is made as if towards that
  // point.
  if (!pre_join_to(p1, false, normal_ab, unit_ab)) {
    line_to(p2, nullptr);
    return;
  }
  OffsetQuad q;
  // The sides are fitted independently, so they may be split at different parameters. Reusing q is
  // fine because init_quad clears the flags of both ends.
  init_quad(1, 0.0f, 1.0f, q);
  quad_stroke(quad, q);
  init_quad(-1, 0.0f, 1.0f, q);
  quad_stroke(quad, q);

  Point normal_bc, unit_bc;
  // The curve ends along p1 to p2, and the next join needs that normal. The start normal stands in
  // if it cannot be computed.
  if (!set_normal_unit_normal(p1, p2, normal_bc, unit_bc)) {
    normal_bc = normal_ab;
    unit_bc = unit_ab;
  }
  post_join_to(p2, normal_bc, unit_bc);
}

void PathStroker::cubic_to(Point p1, Point p2, Point p3) {
  const Point cubic[4] = {tail_point_, p1, p2, p3};
  const bool degenerate_ab = degenerate_vector(p1 - cubic[0]);
  const bool degenerate_bc = degenerate_vector(p2 - p1);
  const bool degenerate_cd = degenerate_vector(p3 - p2);
  const int degenerate_count = int{degenerate_ab} + int{degenerate_bc} + int{degenerate_cd};
  // With two legs of no length a single direction remains, so the cubic is a straight line.
  if (degenerate_count >= 2) {
    line_to(p3, nullptr);
    return;
  }

  if (cubic_in_line(cubic)) {
    // Stroked as lines through the points of maximum curvature, where a
    // nearly straight cubic may turn back.
    float t_values[3];
    const std::size_t n = path_geometry::find_cubic_max_curvature(cubic, t_values);
    Point kept[3];
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float t = t_values[i];
      // Keeps interior parameters; written in the positive form so that a NaN is skipped too.
      if (!(t > 0.0f && t < 1.0f)) continue;
      const Point pt = path_geometry::eval_cubic_pos_at(cubic, t);
      if (!(pt == cubic[0]) && !(pt == cubic[3]) && count < 3) kept[count++] = pt;
    }
    if (count == 0) {
      line_to(p3, nullptr);
      return;
    }
    // The line to the first kept point uses the stroke's own joiner, because it joins the previous
    // segment; from there on the corners are turns of the curve and are rounded.
    line_to(kept[0], nullptr);
    const stroker::JoinFn saved = join_fn_;
    join_fn_ = stroker::round_joiner;
    for (std::size_t i = 1; i < count; ++i) line_to(kept[i], nullptr);
    line_to(p3, nullptr);
    join_fn_ = saved;
    return;
  }

  // A first control point lying on the start gives no direction, and the curve then leaves towards
  // the second one.
  const Point tangent_pt = degenerate_ab ? p2 : p1;
  Point normal_ab, unit_ab;
  if (!pre_join_to(tangent_pt, false, normal_ab, unit_ab)) {
    line_to(p3, nullptr);
    return;
  }

  // The offset is fitted between inflections, where each piece bends one
  // way only.
  float inflections[3];
  std::size_t n_inflections;
  {
    // Up to constant factors the first derivative is a + 2bt + ct² and the second is b + ct. Their
    // cross product is zero at an inflection, which gives the three coefficients below. For (0,0),
    // (1,1), (2,-1), (3,0) they are 0, 6 and -3, hence one inflection at t = 0.5.
    const Point a = p1 - cubic[0];
    const Point b{p2.x - 2.0f * p1.x + cubic[0].x, p2.y - 2.0f * p1.y + cubic[0].y};
    const Point c{p3.x + 3.0f * (p1.x - p2.x) - cubic[0].x,
                  p3.y + 3.0f * (p1.y - p2.y) - cubic[0].y};
    n_inflections = path_geometry::find_unit_quad_roots(b.x * c.y - b.y * c.x, a.x * c.y - a.y * c.x,
                                                        a.x * b.y - a.y * b.x, inflections);
  }
  float last_t = 0.0f;
  for (std::size_t i = 0; i <= n_inflections; ++i) {
    // The ranges join up end to end, with the last one closing at 1, so the loop depends on the
    // inflections being in ascending order.
    const float next_t = i < n_inflections ? inflections[i] : 1.0f;
    OffsetQuad q;
    init_quad(1, last_t, next_t, q);
    cubic_stroke(cubic, q);
    init_quad(-1, last_t, next_t, q);
    cubic_stroke(cubic, q);
    last_t = next_t;
  }

  // At a cusp the direction flips and the two offsets leave the outside of the point uncovered, so
  // a full circle is drawn there. It waits in its own builder because both sides are still open.
  if (const std::optional<float> cusp = path_geometry::find_cubic_cusp(cubic)) {
    const Point at = path_geometry::eval_cubic_pos_at(cubic, *cusp);
    cusp_circles_.push_circle(at.x, at.y, radius_);
  }

  // The end normal, even when a side failed: joining keeps the inner side
  // one contour.
  Point normal_cd = normal_ab, unit_cd = unit_ab;
  Point ab = p1 - cubic[0];
  Point cd = p3 - p2;
  bool deg_ab = degenerate_vector(ab);
  bool deg_cd = degenerate_vector(cd);
  if (!(deg_ab && deg_cd)) {
    if (deg_ab) {
      ab = p2 - cubic[0];
      deg_ab = degenerate_vector(ab);
    }
    // A second control point on the end gives no direction, so the end tangent is taken from the
    // first one instead.
    if (deg_cd) {
      cd = p3 - p1;
      deg_cd = degenerate_vector(cd);
    }
    if (!deg_ab && !deg_cd) {
      cd.normalize();
      unit_cd = Point{cd.y, -cd.x};
      normal_cd = unit_cd * radius_;
    }
  }
  post_join_to(p3, normal_cd, unit_cd);
}

void PathStroker::init_quad(int side, float t0, float t1, OffsetQuad& q) {
  side_ = static_cast<std::int8_t>(side);
  // Whether the end tangents meet is a finding about one side and one range, so it must not carry
  // over to the next.
  tangents_found_ = false;
  q.init(t0, t1);
}

void PathStroker::set_ray_points(Point curve_pt, Point dir, Point& offset_pt,
                                 Point* tangent_pt) const {
  // The offset and the tangent point both need a vector of exactly one radius; without a
  // direction, a horizontal one is used.
  if (!dir.set_length(radius_)) dir = Point{radius_, 0.0f};
  const float flip = static_cast<float>(side_);
  // For side 1 this is the same normal as in set_normal_unit_normal, so curve offsets meet those
  // of lines: a direction of (5,0) moves the point by (0,-5). Side -1 gives the mirrored point.
  offset_pt.x = curve_pt.x + flip * dir.y;
  offset_pt.y = curve_pt.y - flip * dir.x;
  if (tangent_pt) {
    tangent_pt->x = offset_pt.x + dir.x;
    tangent_pt->y = offset_pt.y + dir.y;
  }
}

void PathStroker::quad_perp_ray(const Point (&quad)[3], float t, Point& curve_pt,
                                Point& offset_pt, Point* tangent_pt) const {
  curve_pt = path_geometry::eval_quad_at(quad, t);
  Point dir = eval_quad_tangent_at(quad, t);
  // A tangent of zero would be replaced by an arbitrary horizontal direction in set_ray_points;
  // the chord is the better guess.
  if (dir.is_zero()) dir = quad[2] - quad[0];
  set_ray_points(curve_pt, dir, offset_pt, tangent_pt);
}

void PathStroker::cubic_perp_ray(const Point (&cubic)[4], float t, Point& curve_pt,
                                 Point& offset_pt, Point* tangent_pt) const {
  curve_pt = path_geometry::eval_cubic_pos_at(cubic, t);
  Point dir = path_geometry::eval_cubic_tangent_at(cubic, t);
  if (dir.x == 0.0f && dir.y == 0.0f) {
    const Point* points = cubic;
    Point chopped[7];
    // Near an end the derivative vanishes when the neighbouring control point coincides with it;
    // the next control point then gives the direction.
    if (scalar::is_nearly_zero(t)) {
      dir = cubic[2] - cubic[0];
    } else if (scalar::is_nearly_zero(1.0f - t)) {
      dir = cubic[3] - cubic[1];
    } else {
      // A cusp at an inflection: the split pieces give the tangent there.
      path_geometry::chop_cubic_at2(cubic, t, chopped);
      // Index 3 is the split point and index 2 the control point before it, so this is the
      // direction in which the first piece arrives. If they coincide, the control point before
      // that is tried.
      dir = chopped[3] - chopped[2];
      if (dir.x == 0.0f && dir.y == 0.0f) {
        dir = chopped[3] - chopped[1];
        points = chopped;
      }
    }
    // The last resort is a chord: that of the first piece if the curve was split, otherwise that
    // of the whole cubic.
    if (dir.x == 0.0f && dir.y == 0.0f) dir = points[3] - points[0];
  }
  set_ray_points(curve_pt, dir, offset_pt, tangent_pt);
}

// Crosses the tangent lines of the two ends to find the control point of a quadratic. Quad means
// they meet usefully, Degenerate that a line may do, and Split that the range is too long.
PathStroker::FitResult PathStroker::intersect_ray(OffsetQuad& q, bool compute_control) const {
  const Point start = q.pts[0];
  const Point end = q.pts[2];
  const Point a_len = q.start_tangent_pt - start;
  const Point b_len = q.end_tangent_pt - end;
  const float denom = a_len.cross(b_len);
  if (denom == 0.0f || !scalar::is_finite(denom)) {
    q.tangents_opposed = a_len.dot(b_len) < 0.0f;
    return FitResult::Degenerate;
  }
  q.tangents_opposed = false;
  const Point ab0 = start - end;
  float numer_a = b_len.cross(ab0);
  const float numer_b = a_len.cross(ab0);
  // Both tangents point along the curve, so a usable crossing is ahead of the start and behind the
  // end, which shows as opposite signs. With the start (0,0) heading (1,0) and the end (2,2)
  // heading (0,1), the numerators are 2 and -2.
  if ((numer_a >= 0.0f) == (numer_b >= 0.0f)) {
    // The tangents meet behind an end: a line serves when each end lies
    // close to the other end's tangent.
    const float dist1 = pt_to_line(start, end, q.end_tangent_pt);
    const float dist2 = pt_to_line(end, start, q.start_tangent_pt);
    if (max_ignoring_nan(dist1, dist2) <= tolerance_sq_) return FitResult::Degenerate;
    return FitResult::Split;
  }
  // A denominator so small against the numerator that adding one is lost
  // means the tangents are parallel for all purposes.
  numer_a /= denom;
  if (numer_a > numer_a - 1.0f) {
    // numer_a is now the distance along the start tangent in tangent lengths; in the example above
    // it is 2 / 1, which puts the control point at (2,0). cubic_stroke's first pass asks just
    // whether the lines meet and leaves the control point alone.
    if (compute_control) {
      q.pts[1].x = start.x * (1.0f - numer_a) + q.start_tangent_pt.x * numer_a;
      q.pts[1].y = start.y * (1.0f - numer_a) + q.start_tangent_pt.y * numer_a;
    }
    return FitResult::Quad;
  }
  q.tangents_opposed = a_len.dot(b_len) < 0.0f;
  return FitResult::Degenerate;
}

PathStroker::FitResult PathStroker::stroke_close_enough(const Point (&candidate)[3],
                                                        const Point (&ray)[2],
                                                        const OffsetQuad& q) const {
  // ray[0] is the true offset at the middle of the range and ray[1] the point of the curve it
  // belongs to. The cheap test compares it with the middle of the candidate.
  const Point mid = path_geometry::eval_quad_at(candidate, 0.5f);
  if (points_within_dist(ray[0], mid, tolerance_)) {
    return sharp_angle(q.pts) ? FitResult::Split : FitResult::Quad;
  }
  // Quick reject: the ray's offset point outside the candidate's bounds.
  auto min3 = [](float a, float b, float c) { return std::fmin(a, std::fmin(b, c)); };
  auto max3 = [](float a, float b, float c) { return std::fmax(a, std::fmax(b, c)); };
  const Point* k = candidate;
  if (ray[0].x + tolerance_ < min3(k[0].x, k[1].x, k[2].x) ||
      ray[0].x - tolerance_ > max3(k[0].x, k[1].x, k[2].x) ||
      ray[0].y + tolerance_ < min3(k[0].y, k[1].y, k[2].y) ||
      ray[0].y - tolerance_ > max3(k[0].y, k[1].y, k[2].y)) {
    return FitResult::Split;
  }
  float roots[3];
  // More than one crossing leaves it open which one to compare, and none gives nothing to compare.
  if (intersect_quad_ray(ray, candidate, roots) != 1) return FitResult::Split;
  const Point hit = path_geometry::eval_quad_at(candidate, roots[0]);
  // The farther the crossing is from the candidate's middle, the stricter the test: with a
  // tolerance of 0.25, a root of 0.5 allows 0.25, a root of 0.25 allows 0.125, and towards the
  // ends the allowance goes to zero.
  const float error = tolerance_ * (1.0f - std::fabs(roots[0] - 0.5f) * 2.0f);
  if (points_within_dist(ray[0], hit, error)) {
    return sharp_angle(q.pts) ? FitResult::Split : FitResult::Quad;
  }
  return FitResult::Split;
}

// Fits one side over the range of q and appends the pieces to that side's builder. It returns
// false when the split limit is passed; pieces appended up to then remain.
bool PathStroker::quad_stroke(const Point (&quad)[3], OffsetQuad& q) {
  if (!q.has_start) {
    Point curve_pt;
    quad_perp_ray(quad, q.t0, curve_pt, q.pts[0], &q.start_tangent_pt);
    q.has_start = true;
  }
  if (!q.has_end) {
    Point curve_pt;
    quad_perp_ray(quad, q.t1, curve_pt, q.pts[2], &q.end_tangent_pt);
    q.has_end = true;
  }
  FitResult result = intersect_ray(q, true);
  if (result == FitResult::Quad) {
    Point ray[2];
    quad_perp_ray(quad, q.tm, ray[1], ray[0], nullptr);
    const Point candidate[3] = {q.pts[0], q.pts[1], q.pts[2]};
    result = stroke_close_enough(candidate, ray, q);
  }
  if (result == FitResult::Quad) {
    side_builder().quad_to_pt(q.pts[1], q.pts[2]);
    return true;
  }
  // The end tangents are parallel or nearly on one line, so a line replaces the quadratic.
  if (result == FitResult::Degenerate) {
    side_builder().line_to(q.pts[2]);
    return true;
  }
  // Not lowered again on failure: later curves of the same stroke start
  // from the depth reached.
  split_depth_ += 1;
  // Bounds the recursion for curves whose offset does not come within tolerance.
  if (split_depth_ > kQuadSplitLimit) return false;
  OffsetQuad half;
  // The first half has to be finished before the second, because the pieces are appended in order
  // along the side.
  half.init_with_start(q);
  if (!quad_stroke(quad, half)) return false;
  half.init_with_end(q);
  if (!quad_stroke(quad, half)) return false;
  split_depth_ -= 1;
  return true;
}

void PathStroker::cubic_quad_ends(const Point (&cubic)[4], OffsetQuad& q) const {
  if (!q.has_start) {
    Point curve_pt;
    cubic_perp_ray(cubic, q.t0, curve_pt, q.pts[0], &q.start_tangent_pt);
    q.has_start = true;
  }
  if (!q.has_end) {
    Point curve_pt;
    cubic_perp_ray(cubic, q.t1, curve_pt, q.pts[2], &q.end_tangent_pt);
    q.has_end = true;
  }
}

bool PathStroker::cubic_stroke(const Point (&cubic)[4], OffsetQuad& q) {
  // The first phase splits until the end tangents of a range meet properly. Once that happens the
  // flag stays set for the remaining ranges of this side, up to the next init_quad, and they go
  // straight to fitting.
  if (!tangents_found_) {
    cubic_quad_ends(cubic, q);
    const FitResult result = intersect_ray(q, false);
    if (result != FitResult::Quad) {
      const bool ends_close = points_within_dist(q.pts[0], q.pts[2], tolerance_);
      if (result == FitResult::Degenerate || ends_close) {
        Point curve_pt, mid;
        cubic_perp_ray(cubic, q.tm, curve_pt, mid, nullptr);
        // Parallel tangents or close ends do not prove the offset is flat, as it may bulge between
        // them. The offset at the middle must also lie near the chord before a line is accepted.
        if (pt_to_line(mid, q.pts[0], q.pts[2]) < tolerance_sq_) {
          side_builder().line_to(q.pts[2]);
          return true;
        }
      }
    } else {
      tangents_found_ = true;
    }
  }
  if (tangents_found_) {
    cubic_quad_ends(cubic, q);
    FitResult result = intersect_ray(q, true);
    if (result == FitResult::Quad) {
      Point ray[2];
      cubic_perp_ray(cubic, q.tm, ray[1], ray[0], nullptr);
      const Point candidate[3] = {q.pts[0], q.pts[1], q.pts[2]};
      result = stroke_close_enough(candidate, ray, q);
    }
    if (result == FitResult::Quad) {
      side_builder().quad_to_pt(q.pts[1], q.pts[2]);
      return true;
    }
    // A line is refused when the tangents are opposed, because the offset turns back within the
    // range and has to be split further.
    if (result == FitResult::Degenerate && !q.tangents_opposed) {
      side_builder().line_to(q.pts[2]);
      return true;
    }
  }
  // Splitting cannot repair an end that is not finite, so this side is given up at once.
  if (!scalar::is_finite(q.pts[2].x)) return false;
  // Not lowered again on failure, as for quadratics.
  split_depth_ += 1;
  if (split_depth_ > (tangents_found_ ? kCubicSplitLimitTangents : kCubicSplitLimitNoTangents)) {
    return false;
  }
  OffsetQuad half;
  // The range is too narrow to halve in float precision. A line to its end keeps the side
  // connected and counts as success, so the depth is lowered again.
  if (!half.init_with_start(q)) {
    side_builder().line_to(q.pts[2]);
    split_depth_ -= 1;
    return true;
  }
  if (!cubic_stroke(cubic, half)) return false;
  // The first half has already been appended here, so the line covers just the rest up to the end
  // of the range.
  if (!half.init_with_end(q)) {
    side_builder().line_to(q.pts[2]);
    split_depth_ -= 1;
    return true;
  }
  if (!cubic_stroke(cubic, half)) return false;
  split_depth_ -= 1;
  return true;
}

}  // namespace vorn_pixmill_path
