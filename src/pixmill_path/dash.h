#pragma once
// Dashing: cuts the "on" intervals of a dash pattern out of a path before
// it is stroked. Contours are measured by arc length (lines exactly, curves
// by adaptive flattening); every dash becomes its own sub-path made of
// pieces of the source lines and curves, so curves stay curves.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/point.h"

namespace vorn_pixmill_path {

// An immutable, validated dash pattern.
class StrokeDash {
 public:
  // None when the offset is not finite, the interval count is below 2 or
  // odd, an interval is negative, or the intervals do not sum to a finite
  // positive length. Zero-length intervals are allowed.
  static std::optional<StrokeDash> make(std::vector<float> intervals, float offset);

  const std::vector<float>& intervals() const noexcept { return intervals_; }
  // The offset brought into [0, pattern_length).
  float phase() const noexcept { return phase_; }
  float pattern_length() const noexcept { return pattern_length_; }
  // What remains of the interval the phase falls in, and its index.
  float first_length() const noexcept { return first_length_; }
  std::size_t start_index() const noexcept { return start_index_; }

  bool operator==(const StrokeDash&) const = default;

 private:
  StrokeDash() = default;
  std::vector<float> intervals_;
  float phase_ = 0.0f;
  float pattern_length_ = 0.0f;
  float first_length_ = 0.0f;
  std::size_t start_index_ = 0;
};

enum class SegmentKind : std::uint8_t { Line = 0, Quad = 1, Cubic = 2 };

// One contour measured by arc length.
class ContourMeasure {
 public:
  // 0x3fffffff stands for the parameter 1.
  static constexpr std::uint32_t kMaxT = 0x3fffffff;

  struct Segment {
    std::size_t point_index;  // first point of the line or curve in pts
    float end_distance;       // arc length from the contour start to here
    std::uint32_t t_end;      // curve parameter here, 30-bit fixed point
    SegmentKind kind;
  };

  const std::vector<Segment>& segments() const noexcept { return segs_; }
  const std::vector<Point>& points() const noexcept { return pts_; }
  float total_length() const noexcept { return total_length_; }
  bool closed() const noexcept { return closed_; }

  // Appends the piece between two distances along the contour to the
  // builder, first moving to its start when asked.
  void push_segment(float start_d, float stop_d, bool start_with_move, PathBuilder& pb) const;

  // The segment holding a distance and the curve parameter there.
  std::optional<std::pair<std::size_t, float>> distance_to_segment(float distance) const;

 private:
  friend class ContourMeasureIter;
  float compute_quad_segs(Point p0, Point p1, Point p2, float distance, std::uint32_t min_t,
                          std::uint32_t max_t, std::size_t point_index, float tolerance);
  float compute_cubic_segs(Point p0, Point p1, Point p2, Point p3, float distance,
                           std::uint32_t min_t, std::uint32_t max_t, std::size_t point_index,
                           float tolerance);

  std::vector<Segment> segs_;
  std::vector<Point> pts_;
  float total_length_ = 0.0f;
  bool closed_ = false;
};

// Measures a path one contour at a time. The path must outlive the
// iterator.
class ContourMeasureIter {
 public:
  ContourMeasureIter(const Path& path, float resolution_scale) noexcept;
  // None at the end, and when a contour's length is not finite.
  std::optional<ContourMeasure> next();

 private:
  PathSegmentsIter iter_;
  float tolerance_;
};

namespace dash {

// Appends the part of one line or curve between two parameters (start <=
// stop), given its points from the first on. Equal parameters give a zero-length line, so that caps can be
// drawn on zero-length dashes.
void segment_to(std::span<const Point> points, SegmentKind kind, float start_t, float stop_t,
                PathBuilder& pb);

// The dashed path; None when nothing is left or the path would need more
// than a million dashes.
std::optional<Path> dash_impl(const Path& path, const StrokeDash& dash, float resolution_scale);

}  // namespace dash
}  // namespace vorn_pixmill_path
