/*
 * Renders display elements into a small pixmap and reads the result back per pixel, with inline
 * builders for CMYK fills and groups. A test builds elements, passes them to the draw overloads,
 * then checks colours or ink values. Successive draws share one pixmap and band state, so results
 * accumulate in call order.
 */
#pragma once
// A small target raster with its band state and context, for drawing
// display lists element by element in the transparency tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render/element_render.h"
#include "render_test_util.h"

namespace transparency_test {

// The context points at this object's own layers, so a copied or moved Target would still refer to
// the source's layer set.
struct Target {
  vorn_pixmill::Pixmap pixmap;
  vorn_render::BandState band;
  vorn_render::RenderContext ctx;
  vorn_graphics::LayerSet layers;

  explicit Target(std::uint32_t w, std::uint32_t h, bool side_buffer = false)
      : pixmap(*vorn_pixmill::Pixmap::make(w, h)) {
    ctx.width = w;
    ctx.height = h;
    ctx.layers = &layers;
    // Four floats per pixel, starting at zero; widening w first keeps the product out of 32-bit
    // arithmetic.
    if (side_buffer) band.cmyk.emplace(std::size_t{w} * h * 4, 0.0f);
  }
  void draw(const vorn_graphics::DisplayElement& e) {
    vorn_render::render_element(pixmap, band, e, ctx);
  }
  void draw(const vorn_graphics::DisplayList& list) {
    for (const auto& e : list.elements) draw(e);
  }
  render_test::Rgba8 at(std::uint32_t x, std::uint32_t y) const {
    const auto p = pixmap.pixel(x, y);
    return {p.r, p.g, p.b, p.a};
  }
  // Needs a Target built with side_buffer, as the optional is dereferenced unchecked. At width 10,
  // pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92.
  std::array<float, 4> inks(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * ctx.width + x) * 4;
    return {(*band.cmyk)[i], (*band.cmyk)[i + 1], (*band.cmyk)[i + 2], (*band.cmyk)[i + 3]};
  }
};

inline vorn_graphics::DisplayElement cmyk_fill(vorn_graphics::PsPath path, double c, double m, double y, double k) {
  vorn_graphics::DisplayElement::Fill f;
  f.path = std::move(path);
  f.params.color.cmyk = vorn_graphics::Cmyk{c, m, y, k};
  // The cap keeps RGB from going negative: c 0.7 with k 0.5 sums to 1.2, giving red 0.
  f.params.color.rgb = {1 - std::min(1.0, c + k), 1 - std::min(1.0, m + k), 1 - std::min(1.0, y + k)};
  f.params.cmyk_source = true;
  f.params.painted_channels = 15;
  return f;
}

inline vorn_graphics::DisplayElement group(vorn_graphics::DisplayList content, vorn_graphics::Rect4 bbox,
                                           bool isolated, bool knockout, std::uint8_t blend, double alpha) {
  vorn_graphics::DisplayElement::Group g;
  g.content = std::move(content);
  g.params.bbox = bbox;
  g.params.isolated = isolated;
  g.params.knockout = knockout;
  g.params.blend_mode = blend;
  g.params.alpha = alpha;
  return g;
}

}  // namespace transparency_test
