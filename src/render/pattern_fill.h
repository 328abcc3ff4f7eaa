#pragma once
// Tiling pattern fills: the cell repeated on its lattice into a layer, then
// composited through the area's coverage and the target's clip.
// render_pattern_fill is declared in transparency.h.

#include <cstdint>
#include <optional>

namespace vorn_graphics {
struct DisplayList;
struct PatternFillParams;
}  // namespace vorn_graphics

namespace vorn_render {
struct RenderContext;


// Pattern fills that would need this many tiles or more are not drawn tile
// by tile: they are painted by the lattice's period.
inline constexpr std::int64_t kMaxPatternTiles = 10001;
// Tile rasters are cut at this many pixels a side.
inline constexpr std::uint32_t kMaxPatternTileSide = 8192;

// The lattice indices a pattern fill visits (both ends included); none when
// it visits none (short or degenerate steps, an area outside the target,
// too many tiles).
struct PatternLattice {
  std::int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  double ux = 0, uy = 0, vx = 0, vy = 0;  // the steps in device space
};
std::optional<PatternLattice> pattern_lattice(const vorn_graphics::PatternFillParams& params,
                                              const RenderContext& ctx);

// Cells made only of fills, strokes, clips and images are drawn as vectors,
// once for each sub-pixel phase of their tiles (or, under a rotation or a
// skew, for every tile); others are rendered once and stamped.
bool pattern_cell_is_vector(const vorn_graphics::DisplayList& cell);

}  // namespace vorn_render
