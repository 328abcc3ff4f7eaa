#include "pixmill/painter.h"

namespace vorn_pixmill {

void Paint::set_color(const Color& color) { shader = Shader::SolidColor{color}; }

void Paint::set_color_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  set_color(Color::from_rgba8(r, g, b, a));
}

}  // namespace vorn_pixmill
