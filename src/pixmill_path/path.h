#pragma once
// The immutable outline the rasterizer fills, strokes and dashes, and the
// segment iterator over it. Paths are made by PathBuilder (path_builder.h).

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pixmill_path/point.h"
#include "pixmill_path/rect.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill_path {

// One byte a verb; the values are fixed.
enum class PathVerb : std::uint8_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };

// Number of points a verb consumes.
constexpr std::size_t points_of(PathVerb v) noexcept {
  switch (v) {
    case PathVerb::Move: return 1;
    case PathVerb::Line: return 1;
    case PathVerb::Quad: return 2;
    case PathVerb::Cubic: return 3;
    case PathVerb::Close: return 0;
  }
  return 0;
}

// Alternative index = segment kind (0 MoveTo .. 4 Close).
struct RasterSegment {
  struct MoveTo { Point p; };
  struct LineTo { Point p; };
  struct QuadTo { Point p1; Point p; };
  struct CubicTo { Point p1; Point p2; Point p; };
  struct Close {};

  enum Kind : std::uint8_t { kMoveTo = 0, kLineTo, kQuadTo, kCubicTo, kClose };

  using Variant = std::variant<MoveTo, LineTo, QuadTo, CubicTo, Close>;
  Variant v;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, RasterSegment>)
  RasterSegment(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const noexcept { return v.index(); }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v); }
};

class PathSegmentsIter;
struct Stroke;
class StrokeDash;

// Invariants: at least two verbs; the points are exactly those the verbs
// consume; bounds hold every point (so every coordinate is finite).
class Path {
 public:
  std::span<const PathVerb> verbs() const noexcept { return verbs_; }
  std::span<const Point> points() const noexcept { return points_; }
  const Rect& bounds() const noexcept { return bounds_; }
  std::size_t len() const noexcept { return verbs_.size(); }

  // Maps every point; the identity returns the path unchanged. None when a
  // mapped coordinate is not finite.
  std::optional<Path> transform(const Transform& ts) && ;
  std::optional<Path> transform(const Transform& ts) const& { return Path(*this).transform(ts); }

  PathSegmentsIter segments() const noexcept;

  // The outline of the stroke (stroker.h); the stroke's dash is ignored.
  // The resolution scale is that of the device transform
  // (stroker::compute_resolution_scale).
  std::optional<Path> stroke(const Stroke& stroke, float resolution_scale) const;
  // The "on" pieces of the dash pattern (dash.h).
  std::optional<Path> dash(const StrokeDash& dash, float resolution_scale) const;

  bool operator==(const Path&) const = default;

 private:
  friend class PathBuilder;
  Path(std::vector<PathVerb> verbs, std::vector<Point> points, Rect bounds)
      : verbs_(std::move(verbs)), points_(std::move(points)), bounds_(bounds) {}

  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  Rect bounds_;
};

// Walks a path segment by segment. With auto_close, a Close whose contour
// does not end at its start is preceded by a LineTo back to the start.
class PathSegmentsIter {
 public:
  explicit PathSegmentsIter(const Path& path) noexcept : path_(&path) {}

  void set_auto_close(bool on) noexcept { auto_close_ = on; }

  std::optional<RasterSegment> next() noexcept;

  // Whether the rest of the current contour holds a segment with a
  // direction (looks ahead on a copy; the iterator itself does not move).
  bool has_valid_tangent() const noexcept;

  // The verb the next call will read, none at the end.
  std::optional<PathVerb> peek_verb() const noexcept;

  Point current_point() const noexcept { return current_point_; }
  Point contour_start() const noexcept { return contour_start_; }

 private:
  const Path* path_;
  std::size_t verb_pos_ = 0;
  std::size_t point_pos_ = 0;
  Point contour_start_{};
  Point current_point_{};
  bool auto_close_ = false;
  // Set after an automatic closing line: the Close itself comes next.
  bool close_line_done_ = false;
};

inline PathSegmentsIter Path::segments() const noexcept { return PathSegmentsIter(*this); }

}  // namespace vorn_pixmill_path
