#pragma once
// The segments the edge builder works on: every contour of a path as
// lines, quadratics and cubics, closed for filling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pixmill_path/path.h"
#include "pixmill_path/point.h"

namespace vorn_pixmill {

struct PathEdge {
  enum class Kind : std::uint8_t { LineTo = 0, QuadTo = 1, CubicTo = 2 };
  Kind kind = Kind::LineTo;
  // Two, three or four points by kind, the segment's start first.
  std::array<vorn_pixmill_path::Point, 4> points{};

  static PathEdge line(vorn_pixmill_path::Point p0, vorn_pixmill_path::Point p1) noexcept {
    return PathEdge{Kind::LineTo, {p0, p1, {}, {}}};
  }
  static PathEdge quad(vorn_pixmill_path::Point p0, vorn_pixmill_path::Point p1,
                       vorn_pixmill_path::Point p2) noexcept {
    return PathEdge{Kind::QuadTo, {p0, p1, p2, {}}};
  }
  static PathEdge cubic(vorn_pixmill_path::Point p0, vorn_pixmill_path::Point p1, vorn_pixmill_path::Point p2,
                        vorn_pixmill_path::Point p3) noexcept {
    return PathEdge{Kind::CubicTo, {p0, p1, p2, p3}};
  }
  std::size_t point_count() const noexcept { return static_cast<std::size_t>(kind) + 2; }
};

// Walks a path's segments. Every contour that has a segment is closed by a
// line back to its first point when it ends (at a Close, at the next Move
// or at the end of the path), whether or not the path closed it; contours
// of moves alone yield nothing.
class PathEdgeIter {
 public:
  explicit PathEdgeIter(const vorn_pixmill_path::Path& path) noexcept : path_(&path) {}

  std::optional<PathEdge> next() noexcept;

 private:
  PathEdge close_line() noexcept;

  const vorn_pixmill_path::Path* path_;
  std::size_t verb_pos_ = 0;
  std::size_t point_pos_ = 0;
  vorn_pixmill_path::Point move_to_{};
  vorn_pixmill_path::Point last_{};
  bool needs_close_line_ = false;
};

}  // namespace vorn_pixmill
