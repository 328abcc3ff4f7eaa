/*
 * Collects the edges of a path into one vector. build either takes its pieces from EdgeClipperIter
 * or, without a clip, walks the path itself and cuts curves at their y extrema. Both routes end in
 * the push functions, which make the fixed-point edge and drop it when it covers no row. A
 * vertical line may be merged into the edge before it or cancel it, so the vector can hold fewer
 * edges than the path has segments. The two entry points add the warning and require at least two
 * edges.
 */
#include "pixmill/edge_builder.h"

#include "pixmill/edge_clipper.h"
#include "pixmill/fixed.h"
#include "pixmill/log.h"
#include "pixmill/path_edge.h"
#include "pixmill/path_geometry.h"

namespace vorn_pixmill {
namespace {

using fixed::wadd;
using fixed::wsub;

// Tells push_line what became of the new edge: No means it must still be appended, Partial that
// last now stands for both, Total that last has to be removed as well.
enum class Combine { No, Partial, Total };

// Folds the vertical edge e into last (a vertical edge at the same x) where
// they meet or overlap; Total when they cancel out.
Combine combine_vertical(const LineEdge& e, LineEdge& last) noexcept {
  if (last.dx != 0 || e.x != last.x) return Combine::No;
  // Edges of the same direction join only when their rows touch exactly. With last on rows 5..9,
  // an edge on 2..4 extends it upward and one on 10..12 downward; overlapping ones stay separate,
  // since their windings add up.
  if (e.winding == last.winding) {
    if (wadd(e.last_y, 1) == last.first_y) {
      last.first_y = e.first_y;
      return Combine::Partial;
    }
    if (e.first_y == wadd(last.last_y, 1)) {
      last.last_y = e.last_y;
      return Combine::Partial;
    }
    return Combine::No;
  }
  // Opposite directions cancel on the rows they share, and the longer edge keeps the remainder
  // with its own winding. With last on 2..9, an edge on 2..5 leaves 6..9; with the lengths
  // exchanged the same rows remain, but under the winding of e.
  if (e.first_y == last.first_y) {
    if (e.last_y == last.last_y) return Combine::Total;
    if (e.last_y < last.last_y) {
      last.first_y = wadd(e.last_y, 1);
      return Combine::Partial;
    }
    last.first_y = wadd(last.last_y, 1);
    last.last_y = e.last_y;
    last.winding = e.winding;
    return Combine::Partial;
  }
  // The same with a common last row, where the upper part remains: last on 2..9 and e on 6..9
  // leave 2..5.
  if (e.last_y == last.last_y) {
    if (e.first_y > last.first_y) {
      last.last_y = wsub(e.first_y, 1);
      return Combine::Partial;
    }
    last.last_y = wsub(last.first_y, 1);
    last.first_y = e.first_y;
    last.winding = e.winding;
    return Combine::Partial;
  }
  return Combine::No;
}

bool all_finite(const PathEdge& e) noexcept {
  for (std::size_t i = 0; i < e.point_count(); ++i) {
    if (!e.points[i].product_is_finite()) return false;
  }
  return true;
}

}  // namespace

vorn_pixmill_path::Rect ShiftedIntRect::recover() const noexcept {
  // Undoes the scaling by 2^shift, as the path is clipped in pixels and scaled only when its edges
  // are made. At shift 2 an x of 40 becomes 10.
  const std::int32_t x = shifted.x() >> shift;
  const std::int32_t y = shifted.y() >> shift;
  const std::uint32_t w = shifted.width() >> shift;
  const std::uint32_t h = shifted.height() >> shift;
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  // The values come from a valid rectangle, so the sides are finite and
  // ordered.
  return *vorn_pixmill_path::Rect::from_ltrb(fx, fy, fx + static_cast<float>(w), fy + static_cast<float>(h));
}

std::optional<std::vector<Edge>> BasicEdgeBuilder::build_edges(const vorn_pixmill_path::Path& path,
                                                               const std::optional<ShiftedIntRect>& clip,
                                                               int shift) {
  BasicEdgeBuilder builder(shift);
  if (!builder.build(path, clip)) {
    log::warn("vorn_pixmill::edge_builder", "infinite or NaN segments detected during edges building");
    return std::nullopt;
  }
  // A single edge has no partner to close a span, so fewer than two count as nothing to fill.
  if (builder.edges_.size() < 2) return std::nullopt;
  return std::move(builder.edges_);
}

bool BasicEdgeBuilder::build_edges_into(const vorn_pixmill_path::Path& path,
                                        const std::optional<ShiftedIntRect>& clip, int shift,
                                        std::vector<Edge>& out, const std::optional<std::pair<float, float>>& rows) {
  // The vector is moved into the builder and moved back before the result is examined, so out owns
  // its storage again on failure too. After false it may hold edges, and they should not be used.
  BasicEdgeBuilder builder(shift, std::move(out));
  const bool finite = builder.build(path, clip, rows);
  out = std::move(builder.edges_);
  if (!finite) {
    log::warn("vorn_pixmill::edge_builder", "infinite or NaN segments detected during edges building");
    return false;
  }
  return out.size() >= 2;
}

bool BasicEdgeBuilder::build(const vorn_pixmill_path::Path& path, const std::optional<ShiftedIntRect>& clip,
                             const std::optional<std::pair<float, float>>& rows) {
  if (clip) {
    EdgeClipperIter iter(path, clip->recover(), false, rows);
    while (const auto pieces = iter.next()) {
      for (const PathEdge& e : *pieces) {
        // Stops at the first bad piece; edges pushed before it stay in the vector, and the callers
        // deal with them.
        if (!all_finite(e)) return false;
        switch (e.kind) {
          case PathEdge::Kind::LineTo:
            push_line(std::span<const Point, 2>(e.points.data(), 2));
            break;
          // Curves are pushed here without being cut, so the clipper has to deliver pieces that
          // are already monotonic in y, as QuadraticEdge::make requires.
          case PathEdge::Kind::QuadTo:
            push_quad(std::span<const Point, 3>(e.points.data(), 3));
            break;
          case PathEdge::Kind::CubicTo:
            push_cubic(std::span<const Point, 4>(e.points.data(), 4));
            break;
        }
      }
    }
    return true;
  }

  PathEdgeIter iter(path);
  while (const auto e = iter.next()) {
    if (rows && misses_rows(*e, *rows)) continue;
    switch (e->kind) {
      case PathEdge::Kind::LineTo:
        push_line(std::span<const Point, 2>(e->points.data(), 2));
        break;
      case PathEdge::Kind::QuadTo: {
        Point mono[5];
        const std::size_t n =
            path_geometry::chop_quad_at_y_extrema(std::span<const Point, 3>(e->points.data(), 3), mono);
        // n cuts give n + 1 pieces, and neighbours share an end point, hence the stride of 2. Five
        // points have room for two pieces, so n can be at most 1.
        for (std::size_t i = 0; i <= n; ++i) push_quad(std::span<const Point, 3>(mono + 2 * i, 3));
        break;
      }
      case PathEdge::Kind::CubicTo: {
        Point mono[10];
        const std::size_t n =
            path_geometry::chop_cubic_at_y_extrema(std::span<const Point, 4>(e->points.data(), 4), mono);
        // Here the stride is 3, and ten points hold up to three cubic pieces.
        for (std::size_t i = 0; i <= n; ++i) push_cubic(std::span<const Point, 4>(mono + 3 * i, 4));
        break;
      }
    }
  }
  return true;
}

void BasicEdgeBuilder::push_line(std::span<const Point, 2> points) {
  const std::optional<LineEdge> e = LineEdge::make(points[0], points[1], clip_shift_);
  if (!e) return;
  // Only the edge added last is considered, and only if it is a line: the line part of a curve
  // edge describes just its current piece, so changing its rows would break the curve's stepping.
  if (e->dx == 0 && !edges_.empty() && edges_.back().kind == Edge::Kind::Line) {
    switch (combine_vertical(*e, edges_.back().line)) {
      case Combine::Total:
        edges_.pop_back();
        return;
      case Combine::Partial:
        return;
      case Combine::No:
        break;
    }
  }
  edges_.emplace_back(*e);
}

void BasicEdgeBuilder::push_quad(std::span<const Point, 3> points) {
  if (const auto e = QuadraticEdge::make(points, clip_shift_)) edges_.emplace_back(*e);
}

void BasicEdgeBuilder::push_cubic(std::span<const Point, 4> points) {
  if (const auto e = CubicEdge::make(points, clip_shift_)) edges_.emplace_back(*e);
}

}  // namespace vorn_pixmill
