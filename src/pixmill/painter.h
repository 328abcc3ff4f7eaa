#pragma once
// The paint every drawing operation receives. The drawing operations
// themselves (fill_path, stroke_path, fill_rect, draw_pixmap) are methods
// of Pixmap, PixmapMut and Mask.

#include <cstdint>

#include "pixmill/blend_mode.h"
#include "pixmill/color.h"
#include "pixmill/shaders.h"

namespace vorn_pixmill {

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

}  // namespace vorn_pixmill
