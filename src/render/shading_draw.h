#pragma once
// Shadings for the raster device: each renderer draws its shading into the
// target through the band's clip (and keeps the band's CMYK side buffer up
// to date where the page has one). Used by the Shading elements and by the
// device's immediate shading operations.

namespace vorn_graphics {
struct AxialShadingParams;
struct MeshShadingParams;
struct PatchShadingParams;
struct RadialShadingParams;
}  // namespace vorn_graphics

namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render {
struct BandState;
struct RenderContext;

void render_axial_shading(vorn_pixmill::Pixmap& target, BandState& band,
                          const vorn_graphics::AxialShadingParams& params, const RenderContext& ctx);
void render_radial_shading(vorn_pixmill::Pixmap& target, BandState& band,
                           const vorn_graphics::RadialShadingParams& params, const RenderContext& ctx);
void render_mesh_shading(vorn_pixmill::Pixmap& target, BandState& band,
                         const vorn_graphics::MeshShadingParams& params, const RenderContext& ctx);
void render_patch_shading(vorn_pixmill::Pixmap& target, BandState& band,
                          const vorn_graphics::PatchShadingParams& params, const RenderContext& ctx);

}  // namespace vorn_render
