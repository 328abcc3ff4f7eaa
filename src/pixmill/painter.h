#pragma once
// The paint every drawing operation receives. The drawing operations
// themselves (fill_path, stroke_path, fill_rect, draw_pixmap) are methods
// of Pixmap, PixmapMut and Mask.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "pixmill/blend_mode.h"
#include "pixmill/color.h"
#include "pixmill/mask.h"
#include "pixmill/pixel_rect.h"
#include "pixmill/shaders.h"
#include "pixmill_path/path.h"

namespace vorn_pixmill {

class PixmapMut;
struct RowPlacement;

// How draw_pixmap draws a source image: opacity (clamped to 0..1, a
// non-finite value counts as 0), blend mode and sampling quality.
struct PixmapPaint {
  float opacity = 1.0f;
  BlendMode blend_mode = BlendMode::SourceOver;
  FilterQuality quality = FilterQuality::Nearest;
};

struct Paint {
  Shader shader;  // opaque black by default
  BlendMode blend_mode = BlendMode::SourceOver;
  bool anti_alias = true;
  // Always compile the f32 pipeline, even when every stage has a 16-bit form.
  bool force_high_precision = false;

  // Replaces the shader (releasing the previous one) by a solid colour.
  void set_color(const Color& color);
  // The same with (r/255, g/255, b/255, a/255), each an exact f32 division.
  void set_color_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

  bool is_solid_color() const noexcept { return shader.kind() == Shader::kSolidColor; }
};

// The outline of one stroke, made by the first target that draws the stroke
// whole and used as it is by the others: the bands of a page draw each
// element with the same path, stroke and linear part of the transform, and
// the outline depends on nothing else. Safe to share between threads.
class SharedStrokeOutline {
 public:
  // The outline of path under stroke at res_scale, made at the first call;
  // later calls must pass the same arguments. None when it cannot be made.
  const std::optional<vorn_pixmill_path::Path>& get(const vorn_pixmill_path::Path& path,
                                                    const vorn_pixmill_path::Stroke& stroke, float res_scale);

  // How many targets will draw the stroke; each calls release once it is
  // done, and the last one frees the outline.
  void set_users(std::uint32_t users) noexcept { users_.store(users, std::memory_order_relaxed); }
  void release() noexcept;

 private:
  // Whether the outline is made: a once flag wakes its waiters through the
  // kernel every time, even when none waits (a page's thousands of shared
  // strokes made as many system calls).
  enum Making : std::uint32_t { kNotMade, kBeingMade, kMade };
  std::atomic<std::uint32_t> made_{kNotMade};
  std::optional<vorn_pixmill_path::Path> outline_;
  std::atomic<std::uint32_t> users_{0};
};

namespace painter {

// Targets above this on either side are drawn in tiles of at most this
// size, so that every scan conversion works within the anti-aliased
// filler's fixed-point range.
inline constexpr std::uint32_t kMaxTileSize = 8191;

// The tiles of a target, in drawing order: left to right within a band of
// tiles, bands top to bottom. One tile when the target fits.
std::vector<PixelRect> tiles(std::uint32_t width, std::uint32_t height);

// Strokes whose path runs more than this many pixels beyond the target
// (past the stroke's own reach) are cut to the target, outset by that
// reach, before they are outlined.
inline constexpr float kStrokeCutDistance = 4096.0f;

// PixmapMut::stroke_path, with the outline of the whole undashed path taken
// from shared.
void stroke_path_shared(PixmapMut target, const vorn_pixmill_path::Path& path, const Paint& paint,
                        const vorn_pixmill_path::Stroke& stroke, const vorn_pixmill_path::Transform& transform,
                        std::optional<MaskRef> mask, SharedStrokeOutline& shared,
                        const RowPlacement* placement = nullptr);

// PixmapMut::draw_coverage through the pipeline blitter, whatever the
// paint: the road of the paints a CoverageBlit does not draw (target at
// most kMaxTileSize on a side).
void draw_coverage_by_pipeline(PixmapMut target, std::int32_t x, std::int32_t y, MaskRef coverage,
                               const Paint& paint, std::optional<MaskRef> mask);

}  // namespace painter
}  // namespace vorn_pixmill
