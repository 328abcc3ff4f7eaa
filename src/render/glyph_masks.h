#pragma once
// The coverage of shown glyphs, kept for the run: a glyph drawn under the
// same linear map into target pixels at the same phase (its origin's
// quarter pixels; none across a baseline that runs along a row or column,
// which lies on a whole pixel) is scanned once and its coverage painted
// wherever it shows again, by every band, page and renderer of the
// process. The cache is bounded in bytes,
// and so is what each drawing thread keeps of the glyphs it drew last (at
// most 8 MiB beyond the cache, of entries the cache has dropped since);
// large glyphs are scanned as the fills they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "geometry/geometry.h"
#include "pixmill/mask.h"

namespace vorn_graphics {
struct GlyphPlacement;
}

namespace vorn_pixmill {
class CoverageBlit;
class Pixmap;
struct Paint;
}  // namespace vorn_pixmill

namespace vorn_pixmill_path {
struct Transform;
}

namespace vorn_render {

// The bytes of coverage the cache keeps at most; past them it starts again.
inline constexpr std::size_t kGlyphMaskBudget = std::size_t{32} << 20;
// Glyphs whose coverage is wider or taller than this many target pixels are
// filled as paths each time.
inline constexpr std::uint32_t kMaxCachedGlyphSide = 128;

// The device-space origin at which a glyph fill places its named glyph's
// outline: the fill's path `path`, or the outline placed by the glyph's own
// map where the fill holds no path; none when it is not that outline placed
// whole (a path moved since still is, one mapped otherwise is not).
std::optional<std::array<double, 2>> placed_glyph_origin(const vorn_geometry::PsPath& path,
                                                         const vorn_graphics::GlyphPlacement& glyph);

// The box of the points of a fill that places its glyph's outline (one
// that holds no path), as a walk over the placed outline would find it:
// the points that are not a number left out, none without points. False
// when it is not known without that walk (the caller walks).
struct PlacedGlyphBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
};
bool placed_glyph_box(const vorn_graphics::GlyphPlacement& glyph, PlacedGlyphBox& box);

// A glyph fill taken to target pixels: the linear part of its glyph's map
// there, its origin there, and where the cache puts that origin (a whole
// pixel and the quarters of a pixel past it).
struct GlyphOnGrid {
  std::array<float, 4> linear{};  // scale_x, skew_x, skew_y, scale_y of the map into target pixels
  double x = 0, y = 0;
  double grid_x = 0, grid_y = 0;
  std::uint8_t phase_x = 0, phase_y = 0;
  // How far, in target pixels, the fill moves to where the cache paints
  // its glyph. A glyph filled as its path instead is moved as far, so
  // that it keeps the baseline of its cached neighbours.
  std::array<double, 2> shift() const;
};

// Where the glyph fill of `path` and `glyph` (drawn with `transform`) lands
// on the cache's grid; none when it is not the named outline placed whole.
// `origin`, when given, is placed_glyph_origin of the fill.
std::optional<GlyphOnGrid> glyph_on_grid(const vorn_geometry::PsPath& path, const vorn_graphics::GlyphPlacement& glyph,
                                         const vorn_pixmill_path::Transform& transform,
                                         const std::optional<std::array<double, 2>>* origin = nullptr);

// Which glyph fill a path is, as far as a stroke drawn after it needs to
// tell: its count of segments and two of them. A stroke of the very
// outline that a glyph fill has just filled (text both filled and stroked)
// moves as far as the fill did.
struct GlyphFillMark {
  std::size_t segments = 0;
  vorn_geometry::PathSegment first, middle;
  static GlyphFillMark of(const vorn_geometry::PsPath& path) {
    if (path.empty()) return {};
    return {path.size(), path.front(), path[path.size() / 2]};
  }
  // Of a glyph fill's path: `path`, or the glyph's placed outline where the
  // fill holds none (made of those two segments alone).
  static GlyphFillMark of(const vorn_geometry::PsPath& path, const vorn_graphics::GlyphPlacement& glyph);
  bool operator==(const GlyphFillMark&) const = default;
};

// Paints the glyph fill placed at `placed` from its cached coverage,
// scanning that coverage first when it is not there, with `writer` when
// given (made for this paint, clip and target), else through
// draw_coverage. False when the fill takes the ordinary road instead: the
// glyph is too large or degenerate.
bool draw_cached_glyph(vorn_pixmill::Pixmap& target, const GlyphOnGrid& placed,
                       const vorn_graphics::GlyphPlacement& glyph, const vorn_pixmill::Paint& paint,
                       std::optional<vorn_pixmill::MaskRef> clip, const vorn_pixmill::CoverageBlit* writer = nullptr);

struct GlyphMaskStats {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::uint64_t hits = 0;
  std::uint64_t scans = 0;
};
GlyphMaskStats glyph_mask_stats();
// Empties the cache and its counts.
void clear_glyph_masks();

}  // namespace vorn_render
