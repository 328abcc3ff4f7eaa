/*
 * Turns a path's verbs and points into one segment per next() call, with all progress held in the
 * iterator between calls. Lines and curves start at last_, then move it to their own end point and
 * mark the contour as needing a closing line. close_line() emits that line from last_ to move_to_
 * and clears the mark, so a contour is closed once even when a Close is followed by a Move.
 */
#include "pixmill/path_edge.h"

namespace vorn_pixmill {

using vorn_pixmill_path::PathVerb;

PathEdge PathEdgeIter::close_line() noexcept {
  needs_close_line_ = false;
  const PathEdge e = PathEdge::line(last_, move_to_);
  last_ = move_to_;
  return e;
}

std::optional<PathEdge> PathEdgeIter::next() noexcept {
  const auto verbs = path_->verbs();
  const auto pts = path_->points();
  while (verb_pos_ < verbs.size()) {
    const PathVerb verb = verbs[verb_pos_];
    // A finished path always holds the points its verbs consume; stopping
    // keeps the walk safe regardless.
    if (point_pos_ + vorn_pixmill_path::points_of(verb) > pts.size()) break;
    switch (verb) {
      case PathVerb::Move:
        // The previous contour is closed before the move is taken.
        if (needs_close_line_) return close_line();
        move_to_ = last_ = pts[point_pos_++];
        ++verb_pos_;
        break;
      case PathVerb::Close:
        ++verb_pos_;
        if (needs_close_line_) return close_line();
        break;
      case PathVerb::Line: {
        ++verb_pos_;
        needs_close_line_ = true;
        const PathEdge e = PathEdge::line(last_, pts[point_pos_]);
        last_ = pts[point_pos_++];
        return e;
      }
      case PathVerb::Quad: {
        ++verb_pos_;
        needs_close_line_ = true;
        const PathEdge e = PathEdge::quad(last_, pts[point_pos_], pts[point_pos_ + 1]);
        last_ = pts[point_pos_ + 1];
        point_pos_ += 2;
        return e;
      }
      case PathVerb::Cubic: {
        ++verb_pos_;
        needs_close_line_ = true;
        const PathEdge e =
            PathEdge::cubic(last_, pts[point_pos_], pts[point_pos_ + 1], pts[point_pos_ + 2]);
        last_ = pts[point_pos_ + 2];
        point_pos_ += 3;
        return e;
      }
    }
  }
  // Also reached when the points run out early; jumping to the end makes later calls return
  // nothing once the closing line is out.
  verb_pos_ = verbs.size();
  if (needs_close_line_) return close_line();
  return std::nullopt;
}

}  // namespace vorn_pixmill
