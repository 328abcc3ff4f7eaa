/*
 * Sends one image element down the drawing route that suits its band, and makes ahead of time the
 * conversions that bands share. render_image tries the overprint route, then pixels prepared
 * ahead, then a cached RGBA conversion, and last the raw samples. The two builders at the end fill
 * the tables it looks up by element index. The soft-mask shortcut either finishes its element or
 * returns false with the target untouched. Outside the overprint route, a band's CMYK buffer is
 * updated after the RGBA pixels are drawn.
 */
#include "render/image_draw.h"

#include <cstring>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pixmill/pixmap.h"
#include "render/element_render.h"
#include "render/image_resample.h"
#include "render/image_samples.h"
#include "render/overprint_image.h"
#include "render/soft_mask.h"
#include "render/transparency.h"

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

// A null handle becomes an empty span, so the conversion is still called and simply gets no bytes.
std::span<const std::uint8_t> samples(const vorn_graphics::SharedBytes& s) {
  return s ? std::span<const std::uint8_t>(*s) : std::span<const std::uint8_t>();
}

}  // namespace image_targets
}  // namespace

void render_image(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::ImageParams& params,
                  std::span<const std::uint8_t> samples, const RenderContext& ctx,
                  const vorn_graphics::SharedBytes* owner) {
  if (params.width == 0 || params.height == 0) return;
  // The overprint route does the whole job for the band, so it returns before the clip is resolved
  // and before the general CMYK update below.
  if (params.overprint && band.cmyk && image_supports_overprint(params.color_space)) {
    render_overprint_image(target.data_mut(), band, samples, params, ctx);
    return;
  }
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  if (clip.kind == ClipResolution::kNothing) return;
  const vorn_pixmill::BlendMode blend = u8_to_blend_mode(params.blend_mode);
  const ImageTarget where = image_targets::target(ctx, target);
  const std::size_t k = ctx.element_index;
  // The table can be shorter than the element list, since it ends at the last image, and an entry
  // can be null. Both the bound and the entry are tested, and a miss falls through to the samples.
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

// Returns true when the element is finished, which includes having nothing to paint, and false
// when the general route must draw it. Each test that returns false stands before the first write
// to the target, so the element is not painted twice.
bool render_soft_masked_image(vorn_pixmill::Pixmap& target, BandState& band,
                              const vorn_graphics::DisplayElement::SoftMasked& element, const RenderContext& ctx) {
  using Image = vorn_graphics::DisplayElement::Image;
  const vorn_graphics::SoftMaskParams& sp = element.params;
  // A luminosity mask of a gray image drawn at its own size, without a
  // backdrop colour, is the gray sample where the image lies and 0
  // elsewhere; the content, the image over the target, moves each pixel
  // toward itself by it. Mixed here from the image's pixels and the mask's
  // samples as the content and the mask's raster would mix them, without
  // the raster, the copy of the target and the drawing of the content.
  if (!sp.luminosity || sp.backdrop || sp.invert_transfer || sp.backdrop_fill) return false;
  // The shortcut writes RGBA only. A band that also keeps CMYK, shape or alpha data would fall out
  // of step with its target.
  if (band.cmyk || band.shape || band.alpha || ctx.overprint_mode_1) return false;
  if (element.mask.elements.size() != 1 || element.content.elements.size() != 1) return false;
  const Image* mask = element.mask.elements[0].get_if<Image>();
  const Image* image = element.content.elements[0].get_if<Image>();
  if (!mask || !image || !mask->samples || !image->samples) return false;
  const vorn_graphics::ImageParams& mp = mask->params;
  const vorn_graphics::ImageParams& ip = image->params;
  // These limits leave one mask byte for each pixel, so m[i] can be used as the mask value without
  // any conversion.
  if (mp.color_space.kind() != 0 || mp.bits_per_component != 8 || mp.mask_color || mp.alpha != 1.0 ||
      mp.blend_mode != 0 || mp.overprint)
    return false;
  const std::size_t kind = ip.color_space.kind();
  if (ip.overprint || ip.blend_mode != 0 || ip.alpha != 1.0 || kind == 10 || kind == 11) return false;
  // Equal sizes and matrices put mask sample i under image pixel i, so one index serves both.
  if (mp.width != ip.width || mp.height != ip.height || mp.ctm != ip.ctm || mp.image_matrix != ip.image_matrix ||
      ip.width == 0 || ip.height == 0)
    return false;
  const std::optional<std::array<std::int64_t, 2>> at = image_whole_pixel_place(ip, image_targets::target(ctx, target));
  if (!at) return false;
  const std::shared_ptr<const PreprocessedImage> pixels = prepare_shared_image_pixels(ip, image->samples, ctx.icc);
  // A different size means the pixels were resampled for the page, and index i would no longer
  // match the mask's samples.
  if (!pixels || pixels->width != ip.width || pixels->height != ip.height) return false;
  const ClipResolution clip = resolve_clip_mask(band.clip, band.rect_scratch, ctx.width, ctx.height);
  if (clip.kind == ClipResolution::kNothing) return true;
  const std::span<const std::uint8_t> m = *mask->samples;
  const std::span<std::uint8_t> t = target.data_mut();
  const std::int64_t W = target.width(), H = target.height(), w = ip.width, h = ip.height;
  const std::int64_t x0 = std::max<std::int64_t>(0, (*at)[0]), x1 = std::min<std::int64_t>(W, (*at)[0] + w);
  const std::int64_t y0 = std::max<std::int64_t>(0, (*at)[1]), y1 = std::min<std::int64_t>(H, (*at)[1] + h);
  // Must come before the resize: a negative width cast to size_t would ask for a huge buffer. An
  // empty row range needs no test, as the loop just does not run.
  if (x0 >= x1) return true;
  thread_local std::vector<std::uint8_t> values;
  values.resize(static_cast<std::size_t>(x1 - x0));
  for (std::int64_t py = y0; py < y1; ++py) {
    // Index of the leftmost visible pixel in this row. With the image 10 wide at (-3, -2), row 0
    // starts at 2 * 10 + 3 = 23.
    const std::size_t first = static_cast<std::size_t>(py - (*at)[1]) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(x0 - (*at)[0]);
    const std::uint8_t* clip_row =
        clip.mask ? clip.mask->data().data() + static_cast<std::size_t>(py) * clip.mask->stride() : nullptr;
    for (std::int64_t px = x0; px < x1; ++px) {
      const std::size_t i = first + static_cast<std::size_t>(px - x0);
      // A transparent pixel of the image leaves the backdrop, which the
      // mask does not change; so does a pixel the clip keeps out.
      const bool shown = pixels->rgba[i * 4 + 3] != 0 && (!clip_row || clip_row[px] != 0);
      // Mask data that ends early counts as 0 from there on, which keeps the backdrop.
      values[static_cast<std::size_t>(px - x0)] = shown && i < m.size() ? m[i] : 0;
    }
    soft_mask_mix_row(&t[(static_cast<std::size_t>(py) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x0)) * 4],
                      &pixels->rgba[first * 4], values.data(), values.size());
  }
  return true;
}

std::vector<std::shared_ptr<const PreprocessedImage>> preprocess_images_for_bands(
    std::span<const vorn_graphics::DisplayElement> elements, const vorn_graphics::IccCache& cache) {
  // Entries up to the last image only: a page of many paths and no images
  // needs none.
  std::size_t count = elements.size();
  while (count > 0 && elements[count - 1].kind() != vorn_graphics::DisplayElement::kImage) --count;
  // Slots stay null for other elements and for images that cannot be prepared, such as those with
  // overprint or a singular matrix. Indices therefore still match the element list.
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
    // The colour key is applied here because draw_image takes a cached conversion as finished and
    // does not apply it again.
    if (im->params.mask_color) apply_mask_color_rgba(rgba, samples, im->params);
    out.images[i] = std::move(rgba);
  }
  return out;
}

}  // namespace vorn_render
