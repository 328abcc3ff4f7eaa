#pragma once
// Shadings for the raster device: each renderer draws its shading into the
// target through the band's clip (and keeps the band's CMYK side buffer up
// to date where the page has one). Used by the Shading elements and by the
// device's immediate shading operations.

#include "graphics/paint_records.h"
#include "render/element_render.h"

namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render {

void render_axial_shading(vorn_pixmill::Pixmap& target, BandState& band,
                          const vorn_graphics::AxialShadingParams& params, const RenderContext& ctx);
void render_radial_shading(vorn_pixmill::Pixmap& target, BandState& band,
                           const vorn_graphics::RadialShadingParams& params, const RenderContext& ctx);
void render_mesh_shading(vorn_pixmill::Pixmap& target, BandState& band,
                         const vorn_graphics::MeshShadingParams& params, const RenderContext& ctx);
void render_patch_shading(vorn_pixmill::Pixmap& target, BandState& band,
                          const vorn_graphics::PatchShadingParams& params, const RenderContext& ctx);

}  // namespace vorn_render
