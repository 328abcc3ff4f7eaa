#pragma once
// The paint every drawing operation receives. The drawing operations
// themselves (fill_path, stroke_path, fill_rect, draw_pixmap) are methods
// of Pixmap, PixmapMut and Mask.

#include <cstdint>
#include <vector>

#include "pixmill/blend_mode.h"
#include "pixmill/color.h"
#include "pixmill/pixel_rect.h"
#include "pixmill/shaders.h"

namespace vorn_pixmill {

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

}  // namespace painter
}  // namespace vorn_pixmill
