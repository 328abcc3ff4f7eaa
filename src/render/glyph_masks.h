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

// The device-space origin at which the glyph fill `path` places its named
// glyph's outline; none when it is not that outline placed whole (a path
// moved since still is, one mapped otherwise is not).
std::optional<std::array<double, 2>> placed_glyph_origin(const vorn_geometry::PsPath& path,
                                                         const vorn_graphics::GlyphPlacement& glyph);

// How far, in target pixels, the glyph fill `path` (drawn with `transform`)
// moves to where draw_cached_glyph paints its glyph; none when it is not
// the named outline placed whole. A glyph filled as its path instead is
// moved as far, so that it keeps the baseline of its cached neighbours.
// `origin`, when given, is placed_glyph_origin of the path.
std::optional<std::array<double, 2>> glyph_grid_shift(const vorn_geometry::PsPath& path,
                                                      const vorn_graphics::GlyphPlacement& glyph,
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
  bool operator==(const GlyphFillMark&) const = default;
};

// Paints the glyph fill `path` (the glyph's outline mapped to device space,
// drawn with `transform` into target pixels) from its cached coverage,
// scanning that coverage first when it is not there. `origin`, when given,
// is placed_glyph_origin of the path, worked out before. False when the
// fill takes the ordinary road instead: no glyph is named, the path is not
// the named outline placed on the page, the glyph is too large, degenerate,
// or the target too large for one tile.
bool draw_cached_glyph(vorn_pixmill::Pixmap& target, const vorn_geometry::PsPath& path,
                       const vorn_graphics::GlyphPlacement& glyph, const vorn_pixmill::Paint& paint,
                       const vorn_pixmill_path::Transform& transform, std::optional<vorn_pixmill::MaskRef> clip,
                       const std::optional<std::array<double, 2>>* origin = nullptr);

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
