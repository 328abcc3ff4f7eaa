#pragma once
// Turns a path into the edge vector of the scan converters, clipping the
// segments to a rectangle first when the path is not known to lie inside
// it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pixmill/edge.h"
#include "pixmill_path/path.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill {

// A clip rectangle scaled by 2^shift (the anti-aliased filler works in
// quarter pixels), with the shift.
struct ShiftedIntRect {
  vorn_pixmill_path::IntRect shifted;
  std::uint32_t shift = 0;

  // The pixel rectangle: each of the four scaled values shifted back.
  vorn_pixmill_path::Rect recover() const noexcept;
};

class BasicEdgeBuilder {
 public:
  explicit BasicEdgeBuilder(int clip_shift) : clip_shift_(clip_shift) { edges_.reserve(64); }
  // A builder appending to storage (emptied first), whose memory it reuses.
  BasicEdgeBuilder(int clip_shift, std::vector<Edge>&& storage) noexcept
      : clip_shift_(clip_shift), edges_(std::move(storage)) {
    edges_.clear();
  }

  // The edges of path converted with shift; none means nothing to draw
  // (fewer than two edges, or a non-finite clipped segment, which is
  // reported as a warning).
  static std::optional<std::vector<Edge>> build_edges(const vorn_pixmill_path::Path& path,
                                                      const std::optional<ShiftedIntRect>& clip, int shift);

  // The same into out, reusing its memory: false means nothing to draw.
  // With rows (top, bottom, in pixels), the segments whose points all lie
  // a pixel or more above or below them are left out, whole.
  static bool build_edges_into(const vorn_pixmill_path::Path& path, const std::optional<ShiftedIntRect>& clip,
                               int shift, std::vector<Edge>& out,
                               const std::optional<std::pair<float, float>>& rows = std::nullopt);

  // False when a non-finite segment was met.
  bool build(const vorn_pixmill_path::Path& path, const std::optional<ShiftedIntRect>& clip,
             const std::optional<std::pair<float, float>>& rows = std::nullopt);
  // Adds a line edge, merging a vertical one into the previous vertical
  // edge at the same x where the two can be combined.
  void push_line(std::span<const Point, 2> points);
  void push_quad(std::span<const Point, 3> points);
  void push_cubic(std::span<const Point, 4> points);

  std::vector<Edge>& edges() noexcept { return edges_; }

 private:
  int clip_shift_;
  std::vector<Edge> edges_;
};

}  // namespace vorn_pixmill
