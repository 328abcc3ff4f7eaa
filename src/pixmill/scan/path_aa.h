#pragma once
// The anti-aliased path filler. Every pixel row is sampled at four
// sub-scanlines; where an edge crosses a sub-scanline its exact horizontal
// position (in 1/256 pixel) is accumulated as signed cover and area in a
// sparse list of cells, one per crossed column. The winding between cells
// follows from the running sum of covers, so interior pixels cost nothing.
// Each row becomes 8-bit alpha under the fill rule and is sent to the
// blitter once, as alpha runs.
//
// The active-edge list shared with the aliased filler lives here too.

#include <cstdint>
#include <span>
#include <vector>

#include "pixmill/edge.h"
#include "pixmill/fill_rule.h"
#include "pixmill/pixel_rect.h"
#include "pixmill_path/path.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill {
class AlphaRuns;
class Blitter;
}  // namespace vorn_pixmill

namespace vorn_pixmill::scan::path_aa {

// One pixel column of the row being accumulated. A sub-scanline covering a
// whole pixel counts 512; a fully covered pixel 2048.
struct Cell {
  std::int32_t x = 0;      // pixel column
  std::int32_t cover = 0;  // sum of the windings of the crossings
  std::int32_t area = 0;   // sum of 2 × winding × fraction (1/256 pixel)
};

// Draws nothing when the path misses the clip or the clip reaches 32768;
// paths beyond the fixed-point range (±8191 pixels after clipping) go to
// the aliased filler.
void fill_path(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& clip, Blitter& blitter);

// As fill_path, for a target whose row 0 is row `origin` of a larger page,
// of which it keeps the rows `rows`: the path is in the page's pixels, its
// edges are made whole and cut only at the page's sides, and the rows are
// scanned from the page's own steps, each sent to the blitter `origin` rows
// up. Each row comes out as the same fill of the whole page gives it,
// however the page is cut in rows. `rows` lies inside `page`, at or below
// `origin`.
void fill_path_in_rows(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& page,
                       const PixelRect& rows, std::uint32_t origin, Blitter& blitter);

// The scan conversion proper; bounds are the path's integer bounds, and
// only the rows of `rows` (inside `clip`) are scanned, and sent `origin` up,
// when `placed`.
void fill_path_impl(const vorn_pixmill_path::Path& path, FillRule fill_rule,
                    const vorn_pixmill_path::IntRect& bounds, const PixelRect& clip, const PixelRect& rows,
                    bool placed, std::uint32_t origin, Blitter& blitter);

// Converts one row of cells (sorted by x) to alpha runs and calls
// blit_anti_h at most once.
void emit_spans(std::span<const Cell> cells, std::int32_t clip_left, std::int32_t clip_right, std::uint32_t y,
                FillRule fill_rule, AlphaRuns& runs, std::uint32_t clip_width, Blitter& blitter);

// 8-bit alpha of a coverage value (2048 = one full winding).
std::uint8_t coverage_to_alpha(std::uint32_t coverage, FillRule fill_rule) noexcept;

// The active-edge list: edges linked by index, with a head sentinel at 0
// (x = i32 min) and a tail sentinel at the end (first_y = i32 max). From
// the head come the active edges in ascending x, then the edges not yet
// active in ascending (first_y, x).

// Stable sort by (first_y, x), links and sentinels.
void link_edges(std::vector<Edge>& edges);
void insert_edge_after(std::uint32_t e, std::uint32_t after, std::vector<Edge>& edges) noexcept;
void remove_edge(std::uint32_t e, std::vector<Edge>& edges) noexcept;
// Steps edge e past row y: removes it or moves to its curve's next piece
// when its piece ends at y, else advances x; an edge that falls behind
// prev_x moves backward into x order.
void step_edge(std::vector<Edge>& edges, std::uint32_t e, std::int32_t y, std::int32_t& prev_x) noexcept;
// Steps edge e, which starts above row y, down to y as a walk of the rows
// above would have: false when it ends before y.
bool advance_to(Edge& e, std::int32_t y) noexcept;
// Puts the edges that start at row y, beginning with first (where the last
// walk stopped), into x order among the active ones.
void insert_new_edges(std::vector<Edge>& edges, std::uint32_t first, std::int32_t y) noexcept;

}  // namespace vorn_pixmill::scan::path_aa
