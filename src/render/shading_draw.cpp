#include "render/shading_draw.h"

#include "pixmill/pixmap.h"

namespace vorn_render::pixmill_device {

// Shadings are not drawn yet: the page completes without them.
void render_axial_shading(vorn_pixmill::Pixmap&, BandState&, const vorn_graphics::AxialShadingParams&,
                          const RenderContext&) {}
void render_radial_shading(vorn_pixmill::Pixmap&, BandState&, const vorn_graphics::RadialShadingParams&,
                           const RenderContext&) {}
void render_mesh_shading(vorn_pixmill::Pixmap&, BandState&, const vorn_graphics::MeshShadingParams&,
                         const RenderContext&) {}
void render_patch_shading(vorn_pixmill::Pixmap&, BandState&, const vorn_graphics::PatchShadingParams&,
                          const RenderContext&) {}

}  // namespace vorn_render::pixmill_device
