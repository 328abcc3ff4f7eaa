#include "render/transparency.h"

#include "pixmill/pixmap.h"

namespace vorn_render::pixmill_device {

namespace {

// Draws a nested list into the target. The content starts under the
// target's clip and keeps its own clip changes to itself.
void transparency_draw_nested(vorn_pixmill::Pixmap& target, const BandState& band,
                              const vorn_graphics::DisplayList& content, const RenderContext& ctx) {
  if (ctx.depth + 1 > kMaxRenderDepth) return;
  BandState inner;
  inner.clip = band.clip;
  for (std::size_t k = 0; k < content.elements.size(); ++k) {
    render_element(target, inner, content.elements[k], ctx.nested(k));
  }
}

}  // namespace

void render_group(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::DisplayList& content,
                  const vorn_graphics::GroupParams& /*params*/, const RenderContext& ctx) {
  transparency_draw_nested(target, band, content, ctx);
}

void render_soft_masked(vorn_pixmill::Pixmap& target, BandState& band,
                        const vorn_graphics::DisplayElement::SoftMasked& element, const RenderContext& ctx) {
  transparency_draw_nested(target, band, element.content, ctx);
}

void render_pattern_fill(vorn_pixmill::Pixmap& /*target*/, BandState& /*band*/,
                         const vorn_graphics::PatternFillParams& /*params*/, const RenderContext& /*ctx*/) {}

}  // namespace vorn_render::pixmill_device
