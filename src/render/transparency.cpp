#include "render/transparency.h"


namespace vorn_render::pixmill_device {

void render_pattern_fill(vorn_pixmill::Pixmap& /*target*/, BandState& /*band*/,
                         const vorn_graphics::PatternFillParams& /*params*/, const RenderContext& /*ctx*/) {}

}  // namespace vorn_render::pixmill_device
