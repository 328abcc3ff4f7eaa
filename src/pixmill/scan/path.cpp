#include "pixmill/scan/path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pixmill/blitter.h"
#include "pixmill/edge_builder.h"
#include "pixmill/fixed.h"
#include "pixmill/scan/path_aa.h"

namespace vorn_pixmill::scan::path {
namespace {

using vorn_pixmill_path::IntRect;

// Bounds a little larger than the pixel centres the path can cover, so
// that fixed-point drift of the edges never leaves them.
constexpr double kBias = 0.5 + 1.5 / 64.0;
// See the anti-aliased filler: far-away bounds are taken within ±2^29
// pixels so that their integer rectangle exists.
constexpr double kBoundsLimit = 536870912.0;

std::int32_t saturate(double v) noexcept {
  if (v != v) return INT32_MIN;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

double limit(float v) noexcept { return std::clamp(static_cast<double>(v), -kBoundsLimit, kBoundsLimit); }

void fill_rows(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& clip, const PixelRect& rows,
               bool placed, std::uint32_t origin, Blitter& blitter) {
  const auto& b = path.bounds();
  const std::optional<IntRect> ir =
      IntRect::from_ltrb(saturate(std::ceil(limit(b.left()) - kBias)), saturate(std::ceil(limit(b.top()) - kBias)),
                         saturate(std::floor(limit(b.right()) + kBias)),
                         saturate(std::floor(limit(b.bottom()) + kBias)));
  if (!ir) return;

  const std::int64_t clip_left = clip.left();
  const std::int64_t clip_right = clip.right();
  const bool contained = ir->x() >= 0 && ir->y() >= 0 && clip_left <= ir->x() && std::int64_t{clip.top()} <= ir->y() &&
                         ir->right() <= clip_right && ir->bottom() <= std::int64_t{clip.bottom()};

  std::optional<ShiftedIntRect> edge_clip;
  if (!contained) edge_clip = ShiftedIntRect{clip.to_int_rect(), 0};
  // Segments that miss the rows are left out whole; the others are not cut
  // at the rows, and those begun above them go on from the first as if
  // every row above had been walked.
  std::vector<Edge> edges;
  std::optional<std::pair<float, float>> window;
  if (placed) window.emplace(static_cast<float>(rows.top()), static_cast<float>(rows.bottom()));
  if (!BasicEdgeBuilder::build_edges_into(path, edge_clip, 0, edges, window)) return;

  std::int64_t start = ir->top();
  std::int64_t stop = ir->bottom();
  if (!contained) {
    start = std::max<std::int64_t>(start, clip.top());
    stop = std::min<std::int64_t>(stop, clip.bottom());
  }
  if (placed) {
    start = std::max<std::int64_t>(start, rows.top());
    stop = std::min<std::int64_t>(stop, rows.bottom());
  }
  // Rows outside the clip are never visited.
  if (start < 0 || stop < 0 || start >= stop) return;

  if (placed) {
    const auto first = static_cast<std::int32_t>(start);
    std::erase_if(edges, [&](Edge& e) { return e.line.first_y < first && !path_aa::advance_to(e, first); });
  }
  path_aa::link_edges(edges);

  const std::int32_t mask = fill_rule == FillRule::Winding ? -1 : 1;
  // Spans are kept inside the clip whatever the edges say.
  auto span = [&](std::int32_t from, std::int32_t to, std::int32_t y) {
    const std::int64_t l = std::max<std::int64_t>(from, clip_left);
    const std::int64_t r = std::min<std::int64_t>(to, clip_right);
    if (l < r) {
      blitter.blit_h(static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(y) - origin,
                     static_cast<std::uint32_t>(r - l));
    }
  };

  auto y = static_cast<std::int32_t>(start);
  const auto stop_y = static_cast<std::int32_t>(stop);
  for (;;) {
    std::int32_t w = 0;
    std::int32_t left = 0;
    std::int32_t prev_x = edges[0].line.x;
    std::uint32_t e = edges[0].line.next;
    while (edges[e].line.first_y <= y) {
      const LineEdge& le = edges[e].line;
      const std::int32_t x = fixed::wadd(le.x, 0x8000) >> 16;
      if ((w & mask) == 0) left = x;
      w = fixed::wadd(w, le.winding);
      if ((w & mask) == 0 && x != left) span(left, x, y);
      const std::uint32_t next = le.next;
      path_aa::step_edge(edges, e, y, prev_x);
      e = next;
    }
    if ((w & mask) != 0 && clip_right != left) span(left, static_cast<std::int32_t>(clip_right), y);

    if (y + 1 >= stop_y) break;
    y += 1;
    path_aa::insert_new_edges(edges, e, y);
  }
}

}  // namespace

void fill_path(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& clip, Blitter& blitter) {
  fill_rows(path, fill_rule, clip, clip, false, 0, blitter);
}

void fill_path_in_rows(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& page,
                       const PixelRect& rows, std::uint32_t origin, Blitter& blitter) {
  fill_rows(path, fill_rule, page, rows, true, origin, blitter);
}

}  // namespace vorn_pixmill::scan::path
