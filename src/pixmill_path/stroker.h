#pragma once
// Outlines strokes: turns a path and a stroke style into a path whose
// non-zero fill is the stroked area. Every contour gets two offset sides at
// half the line width, joins between its segments, and either closing joins
// (closed contours) or caps (open ones). Curves are offset by fitting
// quadratics to the true offset curve within a quarter of a device pixel.
//
// Dashing is separate (dash.h): callers dash first, then stroke; the
// stroker ignores the dash of the style.

#include <cstdint>
#include <optional>

#include "pixmill_path/dash.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/point.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill_path {

// One byte each. The join numbering is the rasterizer's own, not
// PostScript's (which has no MiterClip).
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, MiterClip = 1, Round = 2, Bevel = 3 };

struct Stroke {
  // Must be finite and greater than 0 for the stroker.
  float width = 1.0f;
  float miter_limit = 4.0f;
  LineCap line_cap = LineCap::Butt;
  LineJoin line_join = LineJoin::Miter;
  // Used by the drawing operations, which dash before stroking.
  std::optional<StrokeDash> dash;
};

namespace stroker {

// Continues `path` from the end of one offset side (pivot + normal) round
// the end of the stroke to `stop`. `other` is given when the adjacent
// segment is a line; only its presence matters.
using CapFn = void (*)(Point pivot, Point normal, Point stop, const PathBuilder* other,
                       PathBuilder& path);
// Joins two segments at `pivot`; the normals are unit normals (u.y, -u.x)
// of the unit directions u, and the outer side lies at +normal.
using JoinFn = void (*)(Point before_unit_normal, Point pivot, Point after_unit_normal,
                        float radius, float inv_miter_limit, bool prev_is_line, bool curr_is_line,
                        PathBuilder& outer, PathBuilder& inner);

void butt_capper(Point pivot, Point normal, Point stop, const PathBuilder* other,
                 PathBuilder& path);
void round_capper(Point pivot, Point normal, Point stop, const PathBuilder* other,
                  PathBuilder& path);
void square_capper(Point pivot, Point normal, Point stop, const PathBuilder* other,
                   PathBuilder& path);

void miter_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float inv_miter_limit, bool prev_is_line, bool curr_is_line, PathBuilder& outer,
                  PathBuilder& inner);
void miter_clip_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                       float inv_miter_limit, bool prev_is_line, bool curr_is_line,
                       PathBuilder& outer, PathBuilder& inner);
void round_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float inv_miter_limit, bool prev_is_line, bool curr_is_line, PathBuilder& outer,
                  PathBuilder& inner);
void bevel_joiner(Point before_unit_normal, Point pivot, Point after_unit_normal, float radius,
                  float inv_miter_limit, bool prev_is_line, bool curr_is_line, PathBuilder& outer,
                  PathBuilder& inner);

// The functions selected by a cap or join value; values outside the enums
// select butt and miter.
CapFn cap_function(LineCap cap) noexcept;
JoinFn join_function(LineJoin join) noexcept;

// The device scale the stroker's tolerances are measured in: the larger of
// the lengths of (scale_x, skew_x) and (skew_y, scale_y), or 1 when either
// is not finite or the larger is not positive.
float compute_resolution_scale(const Transform& ts) noexcept;

}  // namespace stroker

// Reusable: every call of stroke() starts from a clean state and keeps the
// builders' capacity.
class PathStroker {
 public:
  PathStroker();

  // None for a width that is not finite and positive, and when the outline
  // has fewer than two verbs or non-finite coordinates.
  std::optional<Path> stroke(const Path& path, const Stroke& stroke, float resolution_scale);

  // The same as stroker::compute_resolution_scale, under the name the
  // raster device uses.
  static float compute_resolution_scale(const Transform& ts) noexcept {
    return stroker::compute_resolution_scale(ts);
  }

 private:
  struct OffsetQuad;
  enum class FitResult : std::uint8_t { Split = 0, Degenerate = 1, Quad = 2 };

  void move_to(Point p);
  void line_to(Point p, const PathSegmentsIter* look_ahead);
  void quad_to(Point p1, Point p2);
  void cubic_to(Point p1, Point p2, Point p3);
  bool pre_join_to(Point p, bool is_line, Point& normal, Point& unit_normal);
  void post_join_to(Point p, Point normal, Point unit_normal);
  void finish_contour(bool close, bool curr_is_line);
  bool set_normal_unit_normal(Point before, Point after, Point& normal, Point& unit_normal) const;

  PathBuilder& side_builder() noexcept { return side_ > 0 ? outer_side_ : inner_side_; }
  void init_quad(int side, float t0, float t1, OffsetQuad& q);
  void set_ray_points(Point curve_pt, Point dir, Point& offset_pt, Point* tangent_pt) const;
  void quad_perp_ray(const Point (&quad)[3], float t, Point& curve_pt, Point& offset_pt,
                     Point* tangent_pt) const;
  void cubic_perp_ray(const Point (&cubic)[4], float t, Point& curve_pt, Point& offset_pt,
                      Point* tangent_pt) const;
  FitResult intersect_ray(OffsetQuad& q, bool compute_control) const;
  FitResult stroke_close_enough(const Point (&candidate)[3], const Point (&ray)[2],
                                const OffsetQuad& q) const;
  void cubic_quad_ends(const Point (&cubic)[4], OffsetQuad& q) const;
  bool quad_stroke(const Point (&quad)[3], OffsetQuad& q);
  bool cubic_stroke(const Point (&cubic)[4], OffsetQuad& q);

  PathBuilder inner_side_, outer_side_, cusp_circles_;
  LineCap cap_ = LineCap::Butt;
  stroker::CapFn cap_fn_;
  stroker::JoinFn join_fn_;
  Point open_normal_{}, open_unit_{};
  Point tail_normal_{}, tail_unit_{};
  Point open_point_{}, tail_point_{}, open_outer_point_{};
  std::size_t open_outer_index_ = 0;
  float radius_ = 0.5f;
  float inverse_miter_ = 0.0f;
  float resolution_scale_ = 1.0f;
  float tolerance_ = 1.0f;
  float tolerance_sq_ = 1.0f;
  std::int32_t segments_done_ = -1;
  std::int32_t split_depth_ = 0;
  bool tail_is_line_ = false;
  bool tangents_found_ = false;
  bool joined_ = false;
  std::int8_t side_ = 1;
};

}  // namespace vorn_pixmill_path
