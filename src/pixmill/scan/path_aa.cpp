#include "pixmill/scan/path_aa.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "pixmill/alpha_runs.h"
#include "pixmill/blitter.h"
#include "pixmill/edge_builder.h"
#include "pixmill/fixed.h"
#include "pixmill/scan/path.h"

namespace vorn_pixmill::scan::path_aa {
namespace {

using fixed::uabs;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;
using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::Rect;

constexpr std::int32_t kShift = 2;            // four sub-scanlines a pixel row
constexpr std::int32_t kMinCoordinate = -8192;  // the range that fits 16 bits
constexpr std::int32_t kMaxCoordinate = 8191;   // after a shift left by 2
constexpr std::uint32_t kMaxClipEdge = 32768;
// Path bounds are taken within ±2^29 pixels before rounding: every target
// lies well inside that, and wider bounds would overflow the i32 integer
// rectangle and make a huge path vanish.
constexpr float kBoundsLimit = 536870912.0f;

// The cells of one pixel row, at most one per column. The columns the path
// can cross within the clip (its right border included, where clipped
// edges lie) are found through a table; any other column, which only
// fixed-point drift can produce, by a search of the list.
class CellList {
 public:
  CellList(std::int32_t left, std::uint32_t width) : left_(left), slots_(std::size_t{width} + 1, 0) {
    cells_.reserve(64);
  }

  void add(std::int32_t x, std::int32_t cover, std::int32_t area) {
    const std::int64_t at = std::int64_t{x} - left_;
    if (at >= 0 && at < static_cast<std::int64_t>(slots_.size())) {
      std::uint32_t& slot = slots_[static_cast<std::size_t>(at)];
      if (slot != 0) {
        accumulate(cells_[slot - 1], cover, area);
        return;
      }
      cells_.push_back(Cell{x, cover, area});
      slot = static_cast<std::uint32_t>(cells_.size());
      return;
    }
    for (Cell& c : cells_) {
      if (c.x == x) {
        accumulate(c, cover, area);
        return;
      }
    }
    cells_.push_back(Cell{x, cover, area});
  }
  bool empty() const noexcept { return cells_.empty(); }
  void sort() { std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return a.x < b.x; }); }
  void clear() noexcept {
    for (const Cell& c : cells_) {
      const std::int64_t at = std::int64_t{c.x} - left_;
      if (at >= 0 && at < static_cast<std::int64_t>(slots_.size())) slots_[static_cast<std::size_t>(at)] = 0;
    }
    cells_.clear();
  }
  std::span<const Cell> cells() const noexcept { return cells_; }

 private:
  static void accumulate(Cell& c, std::int32_t cover, std::int32_t area) noexcept {
    c.cover = wadd(c.cover, cover);
    c.area = wadd(c.area, area);
  }

  std::int32_t left_;
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> slots_;  // cell index + 1 by column, 0 for none
};

float limit(float v) noexcept { return std::clamp(v, -kBoundsLimit, kBoundsLimit); }

}  // namespace

std::uint8_t coverage_to_alpha(std::uint32_t coverage, FillRule fill_rule) noexcept {
  std::uint32_t c;
  if (fill_rule == FillRule::Winding) {
    c = std::min(coverage, 2048u);
  } else {
    const std::uint32_t m = coverage & 4095u;
    c = m <= 2048u ? m : 4096u - m;
  }
  return static_cast<std::uint8_t>((c * 255u + 1024u) >> 11);
}

void fill_path(const Path& path, FillRule fill_rule, const PixelRect& clip, Blitter& blitter) {
  const Rect& b = path.bounds();
  const auto rounded = Rect::from_ltrb(std::floor(limit(b.left())), std::floor(limit(b.top())),
                                       std::ceil(limit(b.right())), std::ceil(limit(b.bottom())));
  if (!rounded) return;
  const std::optional<IntRect> bounds = rounded->round_out();
  if (!bounds) return;
  const std::optional<IntRect> part = bounds->intersect(clip.to_int_rect());
  if (!part) return;

  auto out_of_range = [](std::int32_t v) { return v < kMinCoordinate || v > kMaxCoordinate; };
  if (out_of_range(part->left()) || out_of_range(part->top()) || out_of_range(part->right()) ||
      out_of_range(part->bottom())) {
    scan::path::fill_path(path, fill_rule, clip, blitter);
    return;
  }
  if (clip.right() >= kMaxClipEdge || clip.bottom() >= kMaxClipEdge) return;
  fill_path_impl(path, fill_rule, *bounds, clip, blitter);
}

void fill_path_impl(const Path& path, FillRule fill_rule, const IntRect& bounds, const PixelRect& clip,
                    Blitter& blitter) {
  const std::int64_t clip_left = clip.left();
  const std::int64_t clip_top = clip.top();
  const std::int64_t clip_right = clip.right();
  const std::int64_t clip_bottom = clip.bottom();
  const bool contained = bounds.x() >= 0 && bounds.y() >= 0 && clip_left <= bounds.x() &&
                         clip_top <= bounds.y() && bounds.right() <= clip_right && bounds.bottom() <= clip_bottom;

  // The clip in sub-scanline units; the products wrap as 32-bit values.
  const std::uint32_t sx = clip.x() * 4u;
  const std::uint32_t sy = clip.y() * 4u;
  const std::uint32_t sw = clip.width() * 4u;
  const std::uint32_t sh = clip.height() * 4u;
  constexpr std::uint32_t kLimit = 0x80000000u;
  if (sw == 0 || sh == 0 || sx >= kLimit || sy >= kLimit || sw >= kLimit || sh >= kLimit) return;
  const auto scaled = IntRect::from_xywh(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), sw, sh);
  if (!scaled) return;

  std::optional<ShiftedIntRect> edge_clip;
  if (!contained) edge_clip = ShiftedIntRect{*scaled, static_cast<std::uint32_t>(kShift)};
  std::optional<std::vector<Edge>> built = BasicEdgeBuilder::build_edges(path, edge_clip, kShift);
  if (!built) return;
  std::vector<Edge>& edges = *built;
  link_edges(edges);

  // Sub-scanline range, in 64 bits so that far-away bounds cannot wrap.
  std::int64_t start = std::int64_t{bounds.top()} * 4;
  std::int64_t stop = std::int64_t{bounds.bottom()} * 4;
  if (!contained) {
    start = std::max(start, clip_top * 4);
    stop = std::min(stop, clip_bottom * 4);
  }
  if (start < 0 || stop < 0 || start >= stop) return;

  const std::int64_t first_column = std::max<std::int64_t>(bounds.left(), clip_left);
  const std::int64_t last_column = std::min<std::int64_t>(bounds.right(), clip_right);
  CellList cells(static_cast<std::int32_t>(first_column),
                 static_cast<std::uint32_t>(std::max<std::int64_t>(last_column - first_column, 0)));
  AlphaRuns runs(clip.width());
  const auto cl = static_cast<std::int32_t>(clip_left);
  const auto cr = static_cast<std::int32_t>(clip_right);

  auto y = static_cast<std::int32_t>(start);
  const auto stop_y = static_cast<std::int32_t>(stop);
  for (;;) {
    // Accumulate the crossings of this sub-scanline.
    std::uint32_t e = edges[0].line.next;
    while (edges[e].line.first_y <= y) {
      const LineEdge& le = edges[e].line;
      const std::int32_t column = le.x >> 18;
      const std::int32_t fraction = wsub(le.x >> 10, fixed::shl(column, 8));
      const std::int32_t w = le.winding;
      cells.add(column, w, wmul(2 * w, fraction));
      e = le.next;
    }
    if ((y & 3) == 3 && !cells.empty()) {
      cells.sort();
      emit_spans(cells.cells(), cl, cr, static_cast<std::uint32_t>(y >> 2), fill_rule, runs, clip.width(), blitter);
      cells.clear();
    }

    std::int32_t prev_x = edges[0].line.x;
    e = edges[0].line.next;
    while (edges[e].line.first_y <= y) {
      const std::uint32_t next = edges[e].line.next;
      step_edge(edges, e, y, prev_x);
      e = next;
    }

    if (y + 1 >= stop_y) break;
    y += 1;
    insert_new_edges(edges, e, y);
  }
  if (!cells.empty()) {
    cells.sort();
    emit_spans(cells.cells(), cl, cr, static_cast<std::uint32_t>(y >> 2), fill_rule, runs, clip.width(), blitter);
  }
}

void emit_spans(std::span<const Cell> cells, std::int32_t clip_left, std::int32_t clip_right, std::uint32_t y,
                FillRule fill_rule, AlphaRuns& runs, std::uint32_t clip_width, Blitter& blitter) {
  // Spans come left to right and never overlap, so the runs are written in
  // one pass: a run of alpha 0 fills each hole before a span, and one the
  // rest of the row.
  runs.reset(clip_width);
  const std::span<std::uint16_t> r = runs.runs();
  const std::span<std::uint8_t> al = runs.alpha();
  std::int32_t sum = 0;
  std::int64_t next = clip_left;  // the first column not yet covered
  std::uint32_t written = 0;      // the pixels of the row the runs describe
  bool drew = false;

  auto put = [&](std::uint32_t at, std::uint32_t count, std::uint8_t a) {
    if (at > written) {
      r[written] = static_cast<std::uint16_t>(at - written);
      al[written] = 0;
    }
    r[at] = static_cast<std::uint16_t>(count);
    al[at] = a;
    written = at + count;
    drew = true;
  };
  auto gap = [&](std::int64_t from, std::int64_t to) {
    const std::uint8_t a = coverage_to_alpha(uabs(sum), fill_rule);
    if (a == 0) return;
    const std::int64_t s = std::max<std::int64_t>(from, clip_left);
    const std::int64_t e = std::min<std::int64_t>(to, clip_right);
    if (s >= e) return;
    put(static_cast<std::uint32_t>(s - clip_left), static_cast<std::uint32_t>(e - s), a);
  };

  for (const Cell& cell : cells) {
    if (cell.x > next) gap(next, cell.x);
    sum = wadd(sum, wmul(512, cell.cover));
    const std::uint8_t a = coverage_to_alpha(uabs(wsub(sum, cell.area)), fill_rule);
    if (cell.x >= clip_left && cell.x < clip_right && a > 0) {
      put(static_cast<std::uint32_t>(cell.x - clip_left), 1, a);
    }
    next = std::int64_t{cell.x} + 1;
  }
  if (next < clip_right) gap(next, clip_right);
  if (!drew) return;
  if (written < clip_width) {
    r[written] = static_cast<std::uint16_t>(clip_width - written);
    al[written] = 0;
  }
  r[clip_width] = 0;
  blitter.blit_anti_h(static_cast<std::uint32_t>(clip_left), y, al, r);
}

void link_edges(std::vector<Edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    if (a.line.first_y != b.line.first_y) return a.line.first_y < b.line.first_y;
    return a.line.x < b.line.x;
  });
  Edge head;
  head.line.x = INT32_MIN;
  head.line.first_y = INT32_MIN;
  edges.insert(edges.begin(), head);
  Edge tail;
  tail.line.first_y = INT32_MAX;
  edges.push_back(tail);
  const auto n = static_cast<std::uint32_t>(edges.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    edges[i].line.prev = i == 0 ? LineEdge::kNone : i - 1;
    edges[i].line.next = i + 1 == n ? LineEdge::kNone : i + 1;
  }
}

void insert_edge_after(std::uint32_t e, std::uint32_t after, std::vector<Edge>& edges) noexcept {
  const std::uint32_t next = edges[after].line.next;
  edges[e].line.prev = after;
  edges[e].line.next = next;
  edges[next].line.prev = e;
  edges[after].line.next = e;
}

void remove_edge(std::uint32_t e, std::vector<Edge>& edges) noexcept {
  const std::uint32_t prev = edges[e].line.prev;
  const std::uint32_t next = edges[e].line.next;
  edges[prev].line.next = next;
  edges[next].line.prev = prev;
}

void step_edge(std::vector<Edge>& edges, std::uint32_t e, std::int32_t y, std::int32_t& prev_x) noexcept {
  Edge& edge = edges[e];
  if (edge.line.last_y == y) {
    // The current piece ends here: a curve moves on to its next piece.
    if (!(edge.has_more_pieces() && edge.update())) {
      remove_edge(e, edges);
      return;
    }
  } else {
    edge.line.x = wadd(edge.line.x, edge.line.dx);
  }
  const std::int32_t x = edge.line.x;
  if (x >= prev_x) {
    prev_x = x;
    return;
  }
  // Fell behind: move back after the last edge whose x is not greater.
  std::uint32_t prev = edge.line.prev;
  while (prev != 0 && edges[prev].line.x > x) prev = edges[prev].line.prev;
  if (edges[prev].line.next != e) {
    remove_edge(e, edges);
    insert_edge_after(e, prev, edges);
  }
}

void insert_new_edges(std::vector<Edge>& edges, std::uint32_t first, std::int32_t y) noexcept {
  std::uint32_t new_edge = first;
  if (edges[new_edge].line.first_y != y) return;
  const std::uint32_t prev = edges[new_edge].line.prev;
  // Sorted by (first_y, x) and after the largest active x: already in place.
  if (edges[prev].line.x <= edges[new_edge].line.x) return;

  std::uint32_t start = prev;
  while (start != 0 && edges[start].line.x > edges[new_edge].line.x) start = edges[start].line.prev;
  for (;;) {
    const std::uint32_t next = edges[new_edge].line.next;
    const std::int32_t x = edges[new_edge].line.x;
    std::uint32_t at = start;
    bool in_place = false;
    for (;;) {
      const std::uint32_t after = edges[at].line.next;
      if (after == new_edge) {
        in_place = true;
        break;
      }
      if (edges[after].line.x >= x) break;
      at = after;
    }
    if (!in_place) {
      remove_edge(new_edge, edges);
      insert_edge_after(new_edge, at, edges);
    }
    start = new_edge;
    new_edge = next;
    if (edges[new_edge].line.first_y != y) break;
  }
}

}  // namespace vorn_pixmill::scan::path_aa
