/*
 * Collects verbs and points in two parallel lists and turns them into a Path once finish() has
 * checked them. Drawing calls first pass through inject_move_to_if_needed(), which opens a contour
 * when none is current, so a verb has a point to start from. Conics are reduced to quads or lines
 * here, and ovals and circles are built from conics, so the finished path holds only the five
 * plain verbs.
 */
#include "pixmill_path/path_builder.h"

#include <limits>

#include "pixmill_path/path_geometry.h"

namespace vorn_pixmill_path {

void PathBuilder::move_to(float x, float y) {
  if (!verbs_.empty() && verbs_.back() == PathVerb::Move) {
    points_.back() = Point{x, y};
    return;
  }
  // Taken before the push, so it is the index of this move's own point. A collapsed move returns
  // earlier and keeps the index, which already names the overwritten point.
  contour_start_index_ = points_.size();
  needs_move_ = false;
  verbs_.push_back(PathVerb::Move);
  points_.push_back(Point{x, y});
}

void PathBuilder::inject_move_to_if_needed() {
  if (!needs_move_) return;
  if (contour_start_index_ < points_.size()) {
    // After a close the new contour starts where the last one did, with that point stored again
    // for the new Move verb. Without any points the origin serves instead.
    const Point p = points_[contour_start_index_];
    move_to(p.x, p.y);
  } else {
    move_to(0.0f, 0.0f);
  }
}

void PathBuilder::line_to(float x, float y) {
  inject_move_to_if_needed();
  verbs_.push_back(PathVerb::Line);
  points_.push_back(Point{x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  inject_move_to_if_needed();
  verbs_.push_back(PathVerb::Quad);
  points_.push_back(Point{x1, y1});
  points_.push_back(Point{x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  inject_move_to_if_needed();
  verbs_.push_back(PathVerb::Cubic);
  points_.push_back(Point{x1, y1});
  points_.push_back(Point{x2, y2});
  points_.push_back(Point{x, y});
}

void PathBuilder::conic_points_to(Point pt1, Point pt2, float weight) {
  // Written as a negation so that a NaN weight also ends up as a straight line, along with zero
  // and negative ones.
  if (!(weight > 0.0f)) {
    line_to(pt2);
    return;
  }
  // At infinite weight the curve is pulled fully onto its control point, leaving the two legs of
  // the corner.
  if (weight == std::numeric_limits<float>::infinity()) {
    line_to(pt1);
    line_to(pt2);
    return;
  }
  // With weight 1 the rational form reduces to an ordinary quadratic, so no approximation is
  // needed.
  if (weight == 1.0f) {
    quad_to_pt(pt1, pt2);
    return;
  }
  // Must come before reading the last point: an empty builder has none, and after a close the
  // curve has to start from the contour start.
  inject_move_to_if_needed();
  const Point last = points_.back();
  const std::optional<AutoConicToQuads> quads = AutoConicToQuads::compute(last, pt1, pt2, weight);
  if (!quads) return;
  for (std::size_t i = 0; i < quads->len; ++i) {
    // Neighbouring quads share an end point, so quad i takes its control point from 2i+1 and its
    // end from 2i+2. Two quads use indices 1 to 4.
    quad_to_pt(quads->points[2 * i + 1], quads->points[2 * i + 2]);
  }
}

void PathBuilder::close() {
  // A repeated close adds no second verb, and closing an empty builder adds none at all.
  if (!verbs_.empty() && verbs_.back() != PathVerb::Close) verbs_.push_back(PathVerb::Close);
  needs_move_ = true;
}

void PathBuilder::replace_last_point(Point p) {
  if (points_.empty()) {
    move_to(p);
    return;
  }
  points_.back() = p;
}

void PathBuilder::push_oval(const Rect& oval) {
  constexpr float kWeight = 0.70710677f;  // √2/2: a quarter circle
  // Halving before adding keeps the sum from overflowing for very large coordinates.
  const float cx = 0.5f * oval.right() + 0.5f * oval.left();
  const float cy = 0.5f * oval.bottom() + 0.5f * oval.top();
  const float l = oval.left(), t = oval.top(), r = oval.right(), b = oval.bottom();
  move_to(r, cy);
  // Each conic covers a quarter, with a corner of the rectangle as its control point and the
  // middle of a side as its end.
  conic_points_to(Point{r, b}, Point{cx, b}, kWeight);
  conic_points_to(Point{l, b}, Point{l, cy}, kWeight);
  conic_points_to(Point{l, t}, Point{cx, t}, kWeight);
  conic_points_to(Point{r, t}, Point{r, cy}, kWeight);
  close();
}

void PathBuilder::push_circle(float x, float y, float r) {
  const std::optional<Rect> rect = Rect::from_xywh(x - r, y - r, r + r, r + r);
  if (rect) push_oval(*rect);
}

void PathBuilder::reverse_path_to(const PathBuilder& other) {
  if (&other == this) {
    // Appending to the lists being read could reallocate them and invalidate the iterators, so the
    // source is copied first.
    const PathBuilder copy = other;
    reverse_path_to(copy);
    return;
  }
  if (other.verbs_.empty() || other.points_.empty()) return;
  const auto& pts = other.points_;
  // The cursor sits on the end point of the verb being reversed, and stepping back by its point
  // count lands on its start. For points p0, p1, c, p2 from Move, Line, Quad, it starts at 3,
  // emits a quad through c to p1, drops to 1 and emits a line to p0.
  std::size_t cursor = pts.size() - 1;
  for (auto it = other.verbs_.rbegin(); it != other.verbs_.rend(); ++it) {
    const std::size_t need = points_of(*it);
    // Stops at the last contour's Move, so earlier contours are not appended.
    if (*it == PathVerb::Move) break;
    // A builder always starts its contours with a move, so the cursor has
    // room; stop rather than read before the first point if it does not.
    if (cursor < need) break;
    switch (*it) {
      case PathVerb::Line: line_to(pts[cursor - 1]); break;
      case PathVerb::Quad: quad_to_pt(pts[cursor - 1], pts[cursor - 2]); break;
      case PathVerb::Cubic: cubic_to_pt(pts[cursor - 1], pts[cursor - 2], pts[cursor - 3]); break;
      case PathVerb::Move:
      case PathVerb::Close: break;
    }
    cursor -= need;
  }
}

void PathBuilder::push_path_builder(const PathBuilder& other) {
  if (other.verbs_.empty()) return;
  if (&other == this) {
    // A vector may not insert a range of its own elements, hence the copy.
    const PathBuilder copy = other;
    push_path_builder(copy);
    return;
  }
  verbs_.insert(verbs_.end(), other.verbs_.begin(), other.verbs_.end());
  points_.insert(points_.end(), other.points_.begin(), other.points_.end());
}

bool PathBuilder::is_degenerate_from(std::size_t start) const noexcept {
  if (start >= points_.size() || points_.size() - start < 2) return true;
  const Point first = points_[start];
  for (std::size_t i = start + 1; i < points_.size(); ++i) {
    if (!(points_[i] == first)) return false;
  }
  return true;
}

void PathBuilder::reset() noexcept {
  verbs_.clear();
  points_.clear();
  contour_start_index_ = 0;
  // With no points left, the next drawing verb starts from the origin unless a move comes first.
  needs_move_ = true;
}

Path PathBuilder::from_rect(const Rect& rect) {
  std::vector<PathVerb> verbs{PathVerb::Move, PathVerb::Line, PathVerb::Line, PathVerb::Line,
                              PathVerb::Close};
  std::vector<Point> points{Point{rect.left(), rect.top()}, Point{rect.right(), rect.top()},
                            Point{rect.right(), rect.bottom()}, Point{rect.left(), rect.bottom()}};
  // The corners span exactly this rectangle, so it serves as the bounds without a scan.
  return Path(std::move(verbs), std::move(points), rect);
}

std::optional<Path> PathBuilder::finish() && {
  // A lone move draws nothing and gives no path.
  if (verbs_.size() < 2) return std::nullopt;
  const std::optional<Rect> bounds = Rect::from_points(points_);
  if (!bounds) return std::nullopt;
  return Path(std::move(verbs_), std::move(points_), *bounds);
}

}  // namespace vorn_pixmill_path
