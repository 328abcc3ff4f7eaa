/*
 * Adapts a band's drawing state to the shading renderers. Each entry point turns the band's clip,
 * CMYK side buffer and the context's offset and scale into a ShadingTarget, then calls its
 * overload taking that target. The target only borrows the band's buffer, so it is built afresh
 * for each call.
 */
#include "render/shading_draw.h"

#include "pixmill/pixmap.h"
#include "render/element_render.h"
#include "render/shading_render.h"

namespace vorn_render {

namespace {

namespace shading_targets {

// The band's clip as the shading renderers take it; none when nothing may
// be drawn.
std::optional<ShadingTarget> draw_target(BandState& band, const RenderContext& ctx) {
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  // Stop here, since a target without a mask counts as unclipped to the renderers.
  if (clip.kind == ClipResolution::kNothing) return std::nullopt;
  ShadingTarget t;
  t.clip = clip.mask;
  // A buffer too short for four floats a pixel is left out, and then only RGBA is painted: 100 x
  // 50 pixels need 20000 floats.
  if (band.cmyk && band.cmyk->size() >= std::size_t{ctx.width} * ctx.height * 4) t.cmyk = *band.cmyk;
  t.icc = ctx.icc;
  t.offset_x = ctx.offset_x;
  t.offset_y = ctx.offset_y;
  t.scale_x = ctx.scale_x;
  t.scale_y = ctx.scale_y;
  t.reach_x0 = clip.bounds.x0;
  t.reach_y0 = clip.bounds.y0;
  t.reach_x1 = clip.bounds.x1;
  t.reach_y1 = clip.bounds.y1;
  return t;
}

}  // namespace shading_targets
}  // namespace

void render_axial_shading(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::AxialShadingParams& params,
                          const RenderContext& ctx) {
  // Only this renderer takes no_aa, for its polygon path; the others work pixel by pixel.
  if (auto t = shading_targets::draw_target(band, ctx)) render_axial_shading(target, params, *t, ctx.no_aa);
}
void render_radial_shading(vorn_pixmill::Pixmap& target, BandState& band,
                           const vorn_graphics::RadialShadingParams& params, const RenderContext& ctx) {
  if (auto t = shading_targets::draw_target(band, ctx)) render_radial_shading(target, params, *t);
}
void render_mesh_shading(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::MeshShadingParams& params,
                         const RenderContext& ctx) {
  if (auto t = shading_targets::draw_target(band, ctx)) render_mesh_shading(target, params, *t);
}
void render_patch_shading(vorn_pixmill::Pixmap& target, BandState& band,
                          const vorn_graphics::PatchShadingParams& params, const RenderContext& ctx) {
  if (auto t = shading_targets::draw_target(band, ctx)) render_patch_shading(target, params, *t);
}

}  // namespace vorn_render
