#include "render/image_draw.h"

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pixmill/pixmap.h"
#include "render/element_render.h"
#include "render/image_resample.h"
#include "render/image_samples.h"
#include "render/overprint_image.h"

namespace vorn_render {

namespace {

namespace image_targets {

ImageTarget target(const RenderContext& ctx, const vorn_pixmill::Pixmap& raster) {
  ImageTarget t;
  t.rows = ctx.rows_for(raster.width(), raster.height());
  t.icc = ctx.icc;
  t.offset_x = ctx.offset_x;
  t.offset_y = ctx.offset_y;
  t.scale_x = ctx.scale_x;
  t.scale_y = ctx.scale_y;
  t.overprint_mode_1 = ctx.overprint_mode_1;
  return t;
}

std::span<const std::uint8_t> samples(const vorn_graphics::SharedBytes& s) {
  return s ? std::span<const std::uint8_t>(*s) : std::span<const std::uint8_t>();
}

}  // namespace image_targets
}  // namespace

void render_image(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::ImageParams& params,
                  std::span<const std::uint8_t> samples, const RenderContext& ctx,
                  const vorn_graphics::SharedBytes* owner) {
  if (params.width == 0 || params.height == 0) return;
  if (params.overprint && band.cmyk && image_supports_overprint(params.color_space)) {
    render_overprint_image(target.data_mut(), band, samples, params, ctx);
    return;
  }
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  if (clip.kind == ClipResolution::kNothing) return;
  const vorn_pixmill::BlendMode blend = u8_to_blend_mode(params.blend_mode);
  const ImageTarget where = image_targets::target(ctx, target);
  const std::size_t k = ctx.element_index;
  if (ctx.preprocessed && k < ctx.preprocessed->size() && (*ctx.preprocessed)[k]) {
    draw_prepared_image(target, params, *(*ctx.preprocessed)[k], where, blend, clip.mask);
    if (band.cmyk) update_cmyk_buffer_for_image(target.data_mut(), band, samples, params, ctx);
    return;
  }
  const std::vector<std::uint8_t>* cached = nullptr;
  if (ctx.image_cache && k < ctx.image_cache->images.size() && ctx.image_cache->images[k]) {
    cached = &*ctx.image_cache->images[k];
  }
  draw_image(target, params, samples, cached, where, blend, clip.mask, owner);
  if (band.cmyk) update_cmyk_buffer_for_image(target.data_mut(), band, samples, params, ctx);
}

std::vector<std::shared_ptr<const PreprocessedImage>> preprocess_images_for_bands(
    std::span<const vorn_graphics::DisplayElement> elements, const vorn_graphics::IccCache& cache) {
  // Entries up to the last image only: a page of many paths and no images
  // needs none.
  std::size_t count = elements.size();
  while (count > 0 && elements[count - 1].kind() != vorn_graphics::DisplayElement::kImage) --count;
  std::vector<std::shared_ptr<const PreprocessedImage>> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto* im = elements[i].get_if<vorn_graphics::DisplayElement::Image>()) {
      out[i] = prepare_shared_image_pixels(im->params, im->samples, &cache);
    }
  }
  return out;
}

ImageCache build_image_cache(const vorn_graphics::DisplayList& list, const vorn_graphics::IccCache& cache) {
  ImageCache out;
  out.images.resize(list.elements.size());
  for (std::size_t i = 0; i < list.elements.size(); ++i) {
    const auto* im = list.elements[i].get_if<vorn_graphics::DisplayElement::Image>();
    if (!im || im->params.width == 0 || im->params.height == 0) continue;
    const auto samples = image_targets::samples(im->samples);
    std::vector<std::uint8_t> rgba = samples_to_rgba(samples, im->params, &cache, false);
    if (im->params.mask_color) apply_mask_color_rgba(rgba, samples, im->params);
    out.images[i] = std::move(rgba);
  }
  return out;
}

}  // namespace vorn_render
