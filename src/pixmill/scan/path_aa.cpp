#include "pixmill/scan/path_aa.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "pixmill/alpha_runs.h"
#include "pixmill/blitter.h"
#include "pixmill/edge_builder.h"
#include "pixmill/fixed.h"
#include "pixmill/pipeline/solid_spans.h"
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
// Columns kept beside the path's own in the row sums, for the crossings
// that fixed-point drift puts just outside its bounds.
constexpr std::int64_t kColumnSlack = 2;

float limit(float v) noexcept { return std::clamp(v, -kBoundsLimit, kBoundsLimit); }

// The cover and area sums of one column of the row being accumulated.
struct CellSums {
  std::int32_t cover = 0;
  std::int32_t area = 0;
};

// Every fill of a thread reuses these buffers: paths are many and small,
// and allocating them for each would cost more than most fills.
struct FillScratch {
  std::vector<Edge> edges;
  std::vector<std::uint64_t> order;    // (first_y, edge index) keys
  std::vector<std::uint32_t> active;   // edges in no particular order
  std::vector<CellSums> sums;          // by column − base; zero between rows
  std::vector<std::uint64_t> touched;  // a bit per column of sums; zero between rows
  std::vector<std::uint64_t> summary;  // a bit per word of touched; zero between rows
  std::vector<Cell> stray;             // cells of columns outside sums
  std::vector<Cell> merged;            // a row's cells with stray ones, sorted
  std::vector<Cell> sorted;            // a row's cells in column order
  std::optional<AlphaRuns> runs;
  bool clean = true;  // sums and touched are all zero
};

FillScratch& fill_scratch() {
  thread_local FillScratch scratch;
  return scratch;
}

// Gives back, when a fill ends, the edge storage of a path far larger than
// the usual ones, so that one huge path does not keep its memory for the
// rest of the thread's life.
class ScratchTrim {
 public:
  explicit ScratchTrim(FillScratch& scratch) noexcept : scratch_(scratch) {}
  ~ScratchTrim() {
    constexpr std::size_t kKeptEdges = 16384;
    if (scratch_.edges.capacity() > kKeptEdges) std::vector<Edge>().swap(scratch_.edges);
    if (scratch_.order.capacity() > kKeptEdges) std::vector<std::uint64_t>().swap(scratch_.order);
    if (scratch_.active.capacity() > kKeptEdges) std::vector<std::uint32_t>().swap(scratch_.active);
  }
  ScratchTrim(const ScratchTrim&) = delete;
  ScratchTrim& operator=(const ScratchTrim&) = delete;

 private:
  FillScratch& scratch_;
};

// 8-bit alpha of a coverage value (2048 = one full winding) under rule R.
template <FillRule R>
constexpr std::uint8_t alpha_of(std::uint32_t coverage) noexcept {
  std::uint32_t c;
  if constexpr (R == FillRule::Winding) {
    c = std::min(coverage, 2048u);
  } else {
    const std::uint32_t m = coverage & 4095u;
    c = m <= 2048u ? m : 4096u - m;
  }
  return static_cast<std::uint8_t>((c * 255u + 1024u) >> 11);
}

// The walk over one row's cells in column order: the coverage of each gap
// between cells follows from the running sum of covers, that of a cell's
// own column from the sum less its area. put (column, count, alpha) gets
// every span of non-zero alpha inside the clip, left to right.
template <FillRule R>
class RowCoverage {
 public:
  RowCoverage(std::int32_t clip_left, std::int32_t clip_right) noexcept
      : clip_left_(clip_left), clip_right_(clip_right), next_(clip_left) {}

  template <class Put>
  void cell(std::int32_t x, std::int32_t cover, std::int32_t area, Put&& put) {
    if (x > next_) gap(next_, x, put);
    sum_ = wadd(sum_, wmul(512, cover));
    const std::uint8_t a = alpha_of<R>(uabs(wsub(sum_, area)));
    if (x >= clip_left_ && x < clip_right_ && a > 0) put(x, 1, a);
    next_ = std::int64_t{x} + 1;
  }

  template <class Put>
  void finish(Put&& put) {
    if (next_ < clip_right_) gap(next_, clip_right_, put);
  }

 private:
  template <class Put>
  void gap(std::int64_t from, std::int64_t to, Put& put) {
    const std::uint8_t a = alpha_of<R>(uabs(sum_));
    if (a == 0) return;
    const std::int64_t s = std::max<std::int64_t>(from, clip_left_);
    const std::int64_t e = std::min<std::int64_t>(to, clip_right_);
    if (s >= e) return;
    put(static_cast<std::int32_t>(s), static_cast<std::uint32_t>(e - s), a);
  }

  std::int32_t clip_left_, clip_right_;
  std::int32_t sum_ = 0;
  std::int64_t next_;  // the first column not yet covered
};

// Runs f with rule as a template argument.
template <class F>
void with_rule(FillRule rule, F&& f) {
  if (rule == FillRule::Winding) {
    f.template operator()<FillRule::Winding>();
  } else {
    f.template operator()<FillRule::EvenOdd>();
  }
}

// The cells of the row being accumulated: sums by column over the columns
// the path can cross (found by index, the touched ones marked in a bitmap
// with a bit per word of it above, so that they come out in column order
// without a sort or a look at untouched words), and a short list for any
// other column, which only fixed-point drift produces.
class RowCells {
 public:
  RowCells(FillScratch& scratch, std::int64_t base, std::size_t columns)
      : stray_(scratch.stray), merged_(scratch.merged), base_(base), columns_(columns),
        summary_words_((columns + 4095) / 4096) {
    if (scratch.sums.size() < columns) scratch.sums.resize(columns);
    const std::size_t words = (columns + 63) / 64;
    if (scratch.touched.size() < words) scratch.touched.resize(words);
    if (scratch.summary.size() < summary_words_) scratch.summary.resize(summary_words_);
    // The buffers keep their size for the whole fill: the row loop indexes
    // them directly, every index checked against columns once.
    sums_ = scratch.sums.data();
    touched_ = scratch.touched.data();
    summary_ = scratch.summary.data();
    stray_.clear();
  }

  // One crossing at the 16.16 quarter-pixel x of winding w.
  [[gnu::always_inline]] void add(std::int32_t x, std::int32_t w) noexcept {
    const std::int32_t column = x >> 18;
    const std::int32_t fraction = wsub(x >> 10, fixed::shl(column, 8));
    accumulate(column, w, wmul(2 * w, fraction));
  }

  // Four crossings of winding w, one a sub-scanline: those that follow
  // one another in one column make one update of its cell, the sums being
  // the same (steep edges put all four in one column, most others two).
  [[gnu::always_inline]] void add_four(const std::int32_t (&x)[4], std::int32_t w) noexcept {
    std::int32_t column = x[0] >> 18;
    std::int32_t count = 1;
    std::int32_t fractions = wsub(x[0] >> 10, fixed::shl(column, 8));
    for (int i = 1; i < 4; ++i) {
      const std::int32_t c = x[i] >> 18;
      if (c != column) {
        accumulate(column, count * w, wmul(2 * w, fractions));
        column = c;
        count = 0;
        fractions = 0;
      }
      ++count;
      fractions = wadd(fractions, wsub(x[i] >> 10, fixed::shl(c, 8)));
    }
    accumulate(column, count * w, wmul(2 * w, fractions));
  }

  bool empty() const noexcept { return !any_ && stray_.empty(); }

  // Hands every cell to fn (column, cover, area) in column order and
  // empties the row.
  template <class Fn>
  void drain(Fn&& fn) {
    if (stray_.empty()) {
      for_each_touched([&](std::size_t at, const CellSums& c) {
        fn(static_cast<std::int32_t>(base_ + static_cast<std::int64_t>(at)), c.cover, c.area);
      });
      return;
    }
    merged_.clear();
    for_each_touched([&](std::size_t at, const CellSums& c) {
      merged_.push_back(Cell{static_cast<std::int32_t>(base_ + static_cast<std::int64_t>(at)), c.cover, c.area});
    });
    merged_.insert(merged_.end(), stray_.begin(), stray_.end());
    stray_.clear();
    std::sort(merged_.begin(), merged_.end(), [](const Cell& a, const Cell& b) { return a.x < b.x; });
    for (const Cell& c : merged_) fn(c.x, c.cover, c.area);
  }

 private:
  [[gnu::always_inline]] void accumulate(std::int32_t column, std::int32_t cover, std::int32_t area) noexcept {
    const auto at = static_cast<std::uint64_t>(std::int64_t{column} - base_);
    if (at < columns_) {
      CellSums& c = sums_[at];
      c.cover = wadd(c.cover, cover);
      c.area = wadd(c.area, area);
      touched_[at >> 6] |= std::uint64_t{1} << (at & 63);
      summary_[at >> 12] |= std::uint64_t{1} << ((at >> 6) & 63);
      any_ = true;
      return;
    }
    add_stray(column, cover, area);
  }

  [[gnu::noinline]] void add_stray(std::int32_t column, std::int32_t cover, std::int32_t area) {
    for (Cell& c : stray_) {
      if (c.x == column) {
        c.cover = wadd(c.cover, cover);
        c.area = wadd(c.area, area);
        return;
      }
    }
    stray_.push_back(Cell{column, cover, area});
  }

  // Visits and clears the touched columns, lowest first.
  template <class Fn>
  void for_each_touched(Fn&& fn) {
    if (!any_) return;
    for (std::size_t top = 0; top < summary_words_; ++top) {
      std::uint64_t words = summary_[top];
      summary_[top] = 0;
      while (words != 0) {
        const std::size_t word = top * 64 + static_cast<std::size_t>(std::countr_zero(words));
        words &= words - 1;
        std::uint64_t bits = touched_[word];
        touched_[word] = 0;
        while (bits != 0) {
          const std::size_t at = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          bits &= bits - 1;
          CellSums& c = sums_[at];
          const CellSums value = c;
          c = CellSums{};
          fn(at, value);
        }
      }
    }
    any_ = false;
  }

  CellSums* sums_;
  std::uint64_t* touched_;
  std::uint64_t* summary_;
  std::vector<Cell>& stray_;
  std::vector<Cell>& merged_;
  std::int64_t base_;
  std::uint64_t columns_;
  std::size_t summary_words_;
  bool any_ = false;
};

// Adds the crossings of edge e with the sub-scanlines from y to last (at
// most one pixel row) and steps it past each, as the active-edge walk
// does; false when the edge is used up. The crossings of one edge do not
// depend on the other edges, so the edges of a row are taken one by one.
// A piece that goes on past the row crosses it four times at x, x + dx,
// x + 2dx and x + 3dx.
bool cross_row(Edge& e, std::int32_t y, std::int32_t last, RowCells& cells) noexcept {
  LineEdge& line = e.line;
  if (last - y == 3 && line.last_y > last) {
    const std::int32_t dx = line.dx;
    std::int32_t x[4];
    x[0] = line.x;
    x[1] = wadd(x[0], dx);
    x[2] = wadd(x[1], dx);
    x[3] = wadd(x[2], dx);
    line.x = wadd(x[3], dx);
    cells.add_four(x, line.winding);
    return true;
  }
  // A curve's next piece starts on the sub-scanline after the one its
  // last piece ended on, so every step below finds the edge active.
  for (; y <= last; ++y) {
    cells.add(line.x, line.winding);
    if (line.last_y == y) {
      // The current piece ends here: a curve moves on to its next piece.
      if (!(e.has_more_pieces() && e.update())) return false;
    } else {
      line.x = wadd(line.x, line.dx);
    }
  }
  return true;
}

}  // namespace

std::uint8_t coverage_to_alpha(std::uint32_t coverage, FillRule fill_rule) noexcept {
  return fill_rule == FillRule::Winding ? alpha_of<FillRule::Winding>(coverage) : alpha_of<FillRule::EvenOdd>(coverage);
}

namespace {

void fill_path_placed(const Path& path, FillRule fill_rule, const PixelRect& clip, const PixelRect& rows, bool placed,
                      std::uint32_t origin, Blitter& blitter) {
  const Rect& b = path.bounds();
  const auto rounded = Rect::from_ltrb(std::floor(limit(b.left())), std::floor(limit(b.top())),
                                       std::ceil(limit(b.right())), std::ceil(limit(b.bottom())));
  if (!rounded) return;
  const std::optional<IntRect> bounds = rounded->round_out();
  if (!bounds) return;
  // What the whole fill would do is decided on the whole clip.
  const std::optional<IntRect> part = bounds->intersect(clip.to_int_rect());
  if (!part) return;

  auto out_of_range = [](std::int32_t v) { return v < kMinCoordinate || v > kMaxCoordinate; };
  if (out_of_range(part->left()) || out_of_range(part->top()) || out_of_range(part->right()) ||
      out_of_range(part->bottom())) {
    // Pages this large are not drawn in rows (painter).
    if (!placed) scan::path::fill_path(path, fill_rule, clip, blitter);
    return;
  }
  if (clip.right() >= kMaxClipEdge || clip.bottom() >= kMaxClipEdge) return;
  if (placed && !bounds->intersect(rows.to_int_rect())) return;
  fill_path_impl(path, fill_rule, *bounds, clip, rows, placed, origin, blitter);
}

}  // namespace

void fill_path(const Path& path, FillRule fill_rule, const PixelRect& clip, Blitter& blitter) {
  fill_path_placed(path, fill_rule, clip, clip, false, 0, blitter);
}

void fill_path_in_rows(const Path& path, FillRule fill_rule, const PixelRect& page, const PixelRect& rows,
                       std::uint32_t origin, Blitter& blitter) {
  fill_path_placed(path, fill_rule, page, rows, true, origin, blitter);
}

void fill_path_impl(const Path& path, FillRule fill_rule, const IntRect& bounds, const PixelRect& clip,
                    const PixelRect& rows, bool placed, std::uint32_t origin, Blitter& blitter) {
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

  FillScratch& scratch = fill_scratch();
  const ScratchTrim trim(scratch);
  if (!scratch.clean) {
    // A fill ended by an exception left sums behind.
    std::fill(scratch.sums.begin(), scratch.sums.end(), CellSums{});
    std::fill(scratch.touched.begin(), scratch.touched.end(), 0);
    std::fill(scratch.summary.begin(), scratch.summary.end(), 0);
  }
  std::optional<ShiftedIntRect> edge_clip;
  if (!contained) edge_clip = ShiftedIntRect{*scaled, static_cast<std::uint32_t>(kShift)};
  // Segments that miss the rows scanned are left out whole; those kept are
  // not cut at the rows.
  std::optional<std::pair<float, float>> window;
  if (placed) window.emplace(static_cast<float>(rows.top()), static_cast<float>(rows.bottom()));
  std::vector<Edge>& edges = scratch.edges;
  if (!BasicEdgeBuilder::build_edges_into(path, edge_clip, kShift, edges, window)) return;

  // Sub-scanline range, in 64 bits so that far-away bounds cannot wrap.
  std::int64_t start = std::int64_t{bounds.top()} * 4;
  std::int64_t stop = std::int64_t{bounds.bottom()} * 4;
  if (!contained) {
    start = std::max(start, clip_top * 4);
    stop = std::min(stop, clip_bottom * 4);
  }
  if (placed) {
    start = std::max(start, std::int64_t{rows.top()} * 4);
    stop = std::min(stop, std::int64_t{rows.bottom()} * 4);
  }
  if (start < 0 || stop < 0 || start >= stop) return;

  // Edges in the order they become active; the active ones in any order,
  // since a row's cells are the same whatever order its crossings come in.
  std::vector<std::uint64_t>& order = scratch.order;
  order.clear();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto key = static_cast<std::uint32_t>(edges[i].line.first_y) ^ 0x80000000u;
    order.push_back((std::uint64_t{key} << 32) | i);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::uint32_t>& active = scratch.active;
  active.clear();

  const std::int64_t first_column = std::max<std::int64_t>(bounds.left(), clip_left);
  const std::int64_t last_column = std::min<std::int64_t>(bounds.right(), clip_right);
  const std::int64_t base = first_column - kColumnSlack;
  const auto columns = static_cast<std::size_t>(std::max<std::int64_t>(last_column - first_column, 0) + 1 +
                                                2 * kColumnSlack);
  scratch.clean = false;
  RowCells cells(scratch, base, columns);

  const auto cl = static_cast<std::int32_t>(clip_left);
  const auto cr = static_cast<std::int32_t>(clip_right);
  const SolidSpans* solid = blitter.solid_spans();
  if (!solid && (!scratch.runs || scratch.runs->runs().size() <= clip.width())) scratch.runs.emplace(clip.width());

  const auto first_row = static_cast<std::int32_t>(start >> 2);
  const auto stop_row = static_cast<std::int32_t>(stop >> 2);
  std::size_t pending = 0;
  for (std::int32_t row = first_row; row < stop_row; ++row) {
    const std::int32_t y0 = row * 4;
    const std::int32_t y3 = y0 + 3;
    while (pending < order.size() && edges[order[pending] & 0xffffffffu].line.first_y <= y3) {
      const auto index = static_cast<std::uint32_t>(order[pending] & 0xffffffffu);
      ++pending;
      // Only an edge begun above the first row scanned: it goes on from
      // there as if every row above had been scanned.
      if (placed && edges[index].line.first_y < y0 && !advance_to(edges[index], y0)) continue;
      active.push_back(index);
    }
    if (active.empty()) {
      if (pending == order.size()) break;
      // Nothing crosses the rows up to the next edge's first.
      const std::int32_t next_first = edges[order[pending] & 0xffffffffu].line.first_y;
      row = std::max(row, (next_first >> 2) - 1);
      continue;
    }
    for (std::size_t k = 0; k < active.size();) {
      Edge& e = edges[active[k]];
      if (cross_row(e, std::max(y0, e.line.first_y), y3, cells)) {
        ++k;
      } else {
        active[k] = active.back();
        active.pop_back();
      }
    }
    if (cells.empty()) continue;
    const auto y = static_cast<std::uint32_t>(row) - origin;
    if (solid) {
      // Every span lies inside the clip, which lies inside the target.
      const SolidSpans::Row pixels = solid->row(y, clip.left(), clip.right());
      auto put = [&](std::int32_t x, std::uint32_t count, std::uint8_t a) {
        pixels.run(static_cast<std::uint32_t>(x), count, a);
      };
      with_rule(fill_rule, [&]<FillRule R>() {
        RowCoverage<R> coverage(cl, cr);
        cells.drain([&](std::int32_t x, std::int32_t cover, std::int32_t area) { coverage.cell(x, cover, area, put); });
        coverage.finish(put);
      });
    } else {
      std::vector<Cell>& sorted = scratch.sorted;
      sorted.clear();
      cells.drain([&](std::int32_t x, std::int32_t cover, std::int32_t area) { sorted.push_back(Cell{x, cover, area}); });
      emit_spans(sorted, cl, cr, y, fill_rule, *scratch.runs, clip.width(), blitter);
    }
  }
  scratch.clean = cells.empty();
}

void emit_spans(std::span<const Cell> cells, std::int32_t clip_left, std::int32_t clip_right, std::uint32_t y,
                FillRule fill_rule, AlphaRuns& runs, std::uint32_t clip_width, Blitter& blitter) {
  // Spans come left to right and never overlap, so the runs are written in
  // one pass: a run of alpha 0 fills each hole before a span, and one the
  // rest of the row.
  runs.reset(clip_width);
  const std::span<std::uint16_t> r = runs.runs().first(std::size_t{clip_width} + 1);
  const std::span<std::uint8_t> al = runs.alpha().first(std::size_t{clip_width} + 1);
  std::uint32_t written = 0;  // the pixels of the row the runs describe
  bool drew = false;
  auto put = [&](std::int32_t x, std::uint32_t count, std::uint8_t a) {
    const auto at = static_cast<std::uint32_t>(x - clip_left);
    if (at > written) {
      r[written] = static_cast<std::uint16_t>(at - written);
      al[written] = 0;
    }
    r[at] = static_cast<std::uint16_t>(count);
    al[at] = a;
    written = at + count;
    drew = true;
  };
  with_rule(fill_rule, [&]<FillRule R>() {
    RowCoverage<R> coverage(clip_left, clip_right);
    for (const Cell& cell : cells) coverage.cell(cell.x, cell.cover, cell.area, put);
    coverage.finish(put);
  });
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

bool advance_to(Edge& e, std::int32_t y) noexcept {
  LineEdge& line = e.line;
  while (line.last_y < y) {
    if (!(e.has_more_pieces() && e.update())) return false;
  }
  if (line.first_y < y) {
    line.x = wadd(line.x, wmul(line.dx, wsub(y, line.first_y)));
    line.first_y = y;
  }
  return true;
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
