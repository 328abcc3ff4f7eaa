/*
 * Maps a path's points in place and replays its verbs and flat point list as typed segments. The
 * iterator keeps one cursor for verbs and one for points, plus the current point and the contour
 * start that closing and tangent checks compare against. Lookahead runs on a copy, so it shares
 * the path but not the cursors.
 */
#include "pixmill_path/path.h"

namespace vorn_pixmill_path {

std::optional<Path> Path::transform(const Transform& ts) && {
  if (ts.is_identity()) return std::move(*this);
  // The verbs stay as they are, since mapping points changes neither their number nor order.
  // Bounds must be rebuilt afterwards, because the class promises they hold every point.
  ts.map_points(points_);
  const std::optional<Rect> b = Rect::from_points(points_);
  if (!b) return std::nullopt;
  bounds_ = *b;
  return std::move(*this);
}

std::optional<RasterSegment> PathSegmentsIter::next() noexcept {
  const auto verbs = path_->verbs();
  const auto pts = path_->points();
  if (verb_pos_ >= verbs.size()) return std::nullopt;
  const PathVerb verb = verbs[verb_pos_];
  // A verb whose points are missing cannot occur in a finished path; ending
  // the walk keeps the iterator safe regardless.
  if (point_pos_ + points_of(verb) > pts.size()) {
    verb_pos_ = verbs.size();
    return std::nullopt;
  }
  switch (verb) {
    case PathVerb::Move: {
      ++verb_pos_;
      const Point p = pts[point_pos_++];
      contour_start_ = p;
      current_point_ = p;
      return RasterSegment::MoveTo{p};
    }
    case PathVerb::Line: {
      ++verb_pos_;
      const Point p = pts[point_pos_++];
      current_point_ = p;
      return RasterSegment::LineTo{p};
    }
    case PathVerb::Quad: {
      ++verb_pos_;
      const Point p1 = pts[point_pos_];
      const Point p = pts[point_pos_ + 1];
      point_pos_ += 2;
      current_point_ = p;
      return RasterSegment::QuadTo{p1, p};
    }
    case PathVerb::Cubic: {
      ++verb_pos_;
      const Point p1 = pts[point_pos_];
      const Point p2 = pts[point_pos_ + 1];
      const Point p = pts[point_pos_ + 2];
      point_pos_ += 3;
      current_point_ = p;
      return RasterSegment::CubicTo{p1, p2, p};
    }
    case PathVerb::Close: {
      // With auto-close, a contour (0,0), (4,0), (4,3), Close first yields a LineTo back to (0,0)
      // without advancing verb_pos_, then the Close itself on the next call.
      if (auto_close_ && !close_line_done_ && !(current_point_ == contour_start_)) {
        // Stay on the Close: the next call yields it.
        close_line_done_ = true;
        current_point_ = contour_start_;
        return RasterSegment::LineTo{contour_start_};
      }
      // Cleared so that the next contour can get its own closing line.
      close_line_done_ = false;
      ++verb_pos_;
      current_point_ = contour_start_;
      return RasterSegment::Close{};
    }
  }
  return std::nullopt;
}

bool PathSegmentsIter::has_valid_tangent() const noexcept {
  PathSegmentsIter it = *this;
  for (;;) {
    // Read before next() moves it, as the segment must be compared with the point it leaves from.
    // Segments whose points all equal that start have no direction and are skipped. The copy keeps
    // auto_close_, so an added closing line also counts.
    const Point start = it.current_point_;
    const std::optional<RasterSegment> seg = it.next();
    if (!seg) return false;
    switch (seg->kind()) {
      case RasterSegment::kMoveTo:
      case RasterSegment::kClose:
        return false;
      case RasterSegment::kLineTo:
        if (!(seg->get_if<RasterSegment::LineTo>()->p == start)) return true;
        break;
      case RasterSegment::kQuadTo: {
        const auto* q = seg->get_if<RasterSegment::QuadTo>();
        if (!(q->p1 == start && q->p == start)) return true;
        break;
      }
      case RasterSegment::kCubicTo: {
        const auto* c = seg->get_if<RasterSegment::CubicTo>();
        if (!(c->p1 == start && c->p2 == start && c->p == start)) return true;
        break;
      }
    }
  }
}

// Does not foresee an automatic closing line: it reports Close while next() may still return a
// LineTo first.
std::optional<PathVerb> PathSegmentsIter::peek_verb() const noexcept {
  const auto verbs = path_->verbs();
  if (verb_pos_ >= verbs.size()) return std::nullopt;
  return verbs[verb_pos_];
}

}  // namespace vorn_pixmill_path
