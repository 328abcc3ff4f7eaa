#pragma once
// Cuts path segments to a clip rectangle before they become edges. Parts
// above or below the clip are dropped; parts left or right of it become
// vertical lines on its border, which keep the winding of the rows they
// span. Curves are first split into pieces monotonic in x and y.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "pixmill/path_edge.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill {

using vorn_pixmill_path::Point;

class EdgeClipper {
 public:
  // A monotonic cubic gives at most three results, and a cubic at most
  // nine monotonic pieces.
  static constexpr std::size_t kMaxEdges = 27;

  EdgeClipper(const vorn_pixmill_path::Rect& clip, bool can_cull_to_the_right) noexcept
      : clip_(clip), can_cull_to_the_right_(can_cull_to_the_right) {}

  void clip_line(Point p0, Point p1) noexcept;
  void clip_quad(std::span<const Point, 3> src) noexcept;
  void clip_cubic(std::span<const Point, 4> src) noexcept;
  // Adds a cubic, its points reversed when reverse is set.
  void push_cubic(std::span<const Point, 4> pts, bool reverse) noexcept;

  std::span<const PathEdge> edges() const noexcept { return {edges_.data(), count_}; }
  void clear() noexcept { count_ = 0; }

 private:
  void push(const PathEdge& e) noexcept;
  void push_vline(float x, float y0, float y1, bool reverse) noexcept;
  void push_quad(std::span<const Point, 3> pts, bool reverse) noexcept;
  void clip_mono_quad(std::span<const Point, 3> src) noexcept;
  void clip_mono_cubic(std::span<const Point, 4> src) noexcept;

  vorn_pixmill_path::Rect clip_;
  bool can_cull_to_the_right_;
  std::array<PathEdge, kMaxEdges> edges_{};
  std::size_t count_ = 0;
};

// Yields, for each segment of a path (closed for filling), the non-empty
// list of its clipped pieces; segments that clip to nothing are skipped.
// A list stays valid until the next call.
class EdgeClipperIter {
 public:
  // With rows, the segments misses_rows finds are left out before clipping.
  EdgeClipperIter(const vorn_pixmill_path::Path& path, const vorn_pixmill_path::Rect& clip,
                  bool can_cull_to_the_right,
                  const std::optional<std::pair<float, float>>& rows = std::nullopt) noexcept
      : edges_(path), clipper_(clip, can_cull_to_the_right), rows_(rows) {}

  std::optional<std::span<const PathEdge>> next() noexcept;

 private:
  PathEdgeIter edges_;
  EdgeClipper clipper_;
  std::optional<std::pair<float, float>> rows_;
};

// Whether every point of e lies a pixel or more above the first of rows or
// below the second: the segment crosses none of their sub-scanlines.
bool misses_rows(const PathEdge& e, const std::pair<float, float>& rows) noexcept;

namespace edge_clipper {

// Splits a cubic monotonic in x where it crosses x; none when no crossing
// strictly inside it is found.
std::optional<std::array<Point, 7>> chop_mono_cubic_at_x(std::span<const Point, 4> src, float x) noexcept;
std::optional<std::array<Point, 7>> chop_mono_cubic_at_y(std::span<const Point, 4> src, float y) noexcept;

// Where the line through src meets the horizontal y (or the vertical x),
// in f64, pinned between the segment's ends; the average of the two ends
// for a segment (nearly) parallel to it.
float sect_with_horizontal(std::span<const Point, 2> src, float y) noexcept;
float sect_with_vertical(std::span<const Point, 2> src, float x) noexcept;

}  // namespace edge_clipper

}  // namespace vorn_pixmill
