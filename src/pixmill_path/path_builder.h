#pragma once
// Builds Paths from move, line, quadratic, cubic, conic and close
// operations. Drawing operations never fail; finish() validates.
//
// A drawing verb with no current contour (on an empty builder, or after a
// close) first moves to the start of the last contour, or to the origin.
// Consecutive moves collapse into one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixmill_path/path.h"
#include "pixmill_path/point.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill_path {

class PathBuilder {
 public:
  PathBuilder() = default;
  PathBuilder(std::size_t verb_capacity, std::size_t point_capacity) {
    reserve(verb_capacity, point_capacity);
  }

  void reserve(std::size_t verb_capacity, std::size_t point_capacity) {
    verbs_.reserve(verb_capacity);
    points_.reserve(point_capacity);
  }

  std::span<const PathVerb> verbs() const noexcept { return verbs_; }
  std::span<const Point> points() const noexcept { return points_; }
  std::size_t len() const noexcept { return verbs_.size(); }
  bool is_empty() const noexcept { return verbs_.empty(); }
  std::optional<Point> last_point() const noexcept {
    if (points_.empty()) return std::nullopt;
    return points_.back();
  }

  void move_to(float x, float y);
  void move_to(Point p) { move_to(p.x, p.y); }
  void inject_move_to_if_needed();
  void line_to(float x, float y);
  void line_to(Point p) { line_to(p.x, p.y); }
  void quad_to(float x1, float y1, float x, float y);
  void quad_to_pt(Point p1, Point p) { quad_to(p1.x, p1.y, p.x, p.y); }
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void cubic_to_pt(Point p1, Point p2, Point p) { cubic_to(p1.x, p1.y, p2.x, p2.y, p.x, p.y); }
  // A rational quadratic from the current point through pt1 to pt2,
  // appended as quadratics (or lines for degenerate weights).
  void conic_points_to(Point pt1, Point pt2, float weight);
  void close();

  // Replaces the last point; on a builder without points it is move_to.
  void replace_last_point(Point p);

  // An ellipse inscribed in the rectangle: starts at the middle of the right
  // side and runs through the bottom (increasing y) first; closed.
  void push_oval(const Rect& oval);
  // Nothing when the circle's bounding rectangle is not valid.
  void push_circle(float x, float y, float r);

  // Appends the last contour of other in reverse, without its start point
  // (the caller is already there).
  void reverse_path_to(const PathBuilder& other);
  void push_path_builder(const PathBuilder& other);

  // Fewer than two points at or after start, or all of them equal.
  bool is_degenerate_from(std::size_t start) const noexcept;

  // Empties the builder and keeps its capacity.
  void reset() noexcept;

  static Path from_rect(const Rect& rect);

  // None with fewer than two verbs or a non-finite coordinate. Consumes the
  // builder's storage.
  std::optional<Path> finish() &&;

 private:
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  std::size_t contour_start_index_ = 0;
  bool needs_move_ = true;
};

}  // namespace vorn_pixmill_path
