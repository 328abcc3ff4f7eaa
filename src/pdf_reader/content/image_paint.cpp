// The elements of decoded images: an image with the paint state it is
// shown with, under its soft mask when it has one, and stencil masks
// painted with the fill colour, a shading or a tiling pattern. An image
// XObject is read in image_xobject.cpp and made in image_making.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "graphics/display_list.h"
#include "pdf_reader/content/graphics_state.h"
#include "pdf_reader/content/image_cache.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/content/image_xobject.h"

namespace vorn_pdf_reader::image_xobject {

using vorn_graphics::Bytes;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::ImageColorSpace;
using vorn_graphics::ImageParams;
using vorn_graphics::SharedBytes;

namespace {
namespace image_painting {

// Maps the unit square to sample coordinates with the first row on top, hence the negative height
// and the offset. For 200 by 100 samples, (0, 1) goes to (0, 0) and (0.5, 0.75) goes to (100, 25).
vorn_graphics::Matrix6 unit_image_matrix(std::uint32_t w, std::uint32_t h) {
  return {double(w), 0, 0, -double(h), 0, double(h)};
}

// Sets what images and stencils share and leaves colour space, bit depth, mask colour and painted
// channels to the caller. The intent is its own argument because an image may name one that
// overrides the state's.
ImageParams base_params(const ImagePaintState& st, std::uint32_t w, std::uint32_t h, bool interpolate,
                        std::uint8_t pdf_intent) {
  ImageParams p;
  p.ctm = st.ctm;
  p.image_matrix = unit_image_matrix(w, h);
  p.alpha = st.fill_alpha;
  p.width = w;
  p.height = h;
  p.overprint_mode = st.overprint_mode;
  p.interpolate = interpolate;
  p.overprint = st.fill_overprint;
  p.overprint_mode_explicit = st.overprint_zero_skip;
  p.alpha_is_shape = st.alpha_is_shape;
  p.blend_mode = st.blend_mode;
  p.rendering_intent = graphics_state::paint_intent_of(pdf_intent);
  return p;
}

// The gray image of a luminosity mask: no paint state of its own.
DisplayElement::Image mask_image(const vorn_graphics::Matrix6& ctm, SharedBytes samples, std::uint32_t w,
                                 std::uint32_t h, std::uint32_t matrix_w, std::uint32_t matrix_h, bool interpolate) {
  // Fill alpha and blend mode are not copied here. For a cached image they travel with the content
  // image, so copying them would bring the alpha in a second time.
  ImageParams p;
  p.color_space = ImageColorSpace::DeviceGray{};
  p.ctm = ctm;
  p.image_matrix = unit_image_matrix(matrix_w, matrix_h);
  p.width = w;
  p.height = h;
  p.interpolate = interpolate;
  p.bits_per_component = 8;
  p.rendering_intent = graphics_state::paint_intent_of(0);
  return DisplayElement::Image{std::move(p), std::move(samples)};
}

// The content shows according to the lightness of the mask. Both are moved in, and the box is that
// of the image under the current matrix, whatever the content covers.
DisplayElement::SoftMasked soft_masked(const ImagePaintState& st, DisplayElement::Image mask, DisplayList content) {
  DisplayElement::SoftMasked sm;
  sm.params.clip_bounds = st.clip_bbox;
  sm.params.bbox = image_device_box(st.ctm);
  sm.params.luminosity = true;
  sm.mask.push(std::move(mask));
  sm.content = std::move(content);
  return sm;
}

}  // namespace image_painting
}  // namespace

// Combines what belongs to the image (size, colours, samples, its own intent) with what belongs to
// this draw (matrix, alpha, blending, clip). One cache entry can thus be painted many times under
// different states.
void paint_cached(const ImagePaintState& st, const CachedImage& c, DisplayList& out) {
  ImageParams p = image_painting::base_params(st, c.width, c.height, c.interpolate,
                                              c.rendering_intent.value_or(st.rendering_intent));
  p.color_space = c.color_space;
  p.mask_color = c.mask_color;
  p.bits_per_component = c.bits_per_component;
  p.painted_channels = c.painted_channels;
  DisplayElement::Image image{std::move(p), c.samples};
  if (!c.soft_mask) return out.push(std::move(image));
  DisplayList content;
  content.push(std::move(image));
  // The mask may have other dimensions than the image. Each gets a matrix from its own size and
  // both use the same page matrix, so they cover the same square.
  out.push(image_painting::soft_masked(st,
                                           image_painting::mask_image(st.ctm, c.soft_mask->samples, c.soft_mask->width,
                                                      c.soft_mask->height, c.soft_mask->width, c.soft_mask->height,
                                                      c.interpolate),
                                           std::move(content)));
}

// Expects one byte a component, and paints with the state's intent, without interpolation or a
// mask.
void paint_image(const ImagePaintState& st, ImageColorSpace color_space, SharedBytes samples, std::uint32_t w,
                 std::uint32_t h, std::uint8_t painted_channels, DisplayList& out) {
  ImageParams p = image_painting::base_params(st, w, h, false, st.rendering_intent);
  p.color_space = std::move(color_space);
  p.bits_per_component = 8;
  p.painted_channels = painted_channels;
  out.push(DisplayElement::Image{std::move(p), std::move(samples)});
}

// An image fills the unit square, so its box is that square transformed. Under (0, 50, -100, 0,
// 300, 20) the corners span x 200 to 300 and y 20 to 70. For a slanted image the box is larger
// than the image itself.
vorn_graphics::Rect4 image_device_box(const vorn_graphics::Matrix6& m) {
  return graphics_state::transform_box({0.0, 0.0, 1.0, 1.0}, m);
}

// Chooses between three ways to paint: a shading first, then a tiling pattern, then the plain fill
// colour. The first two turn the stencil into a soft mask over other content, while the last hands
// the samples on still packed.
void paint_stencil(const ImagePaintState& st, SharedBytes samples, std::uint32_t w, std::uint32_t h,
                   bool ones_paint, std::uint8_t bits_per_component, std::optional<Bytes> mask_color,
                   bool interpolate, std::uint8_t pdf_intent, bool honour_zero_overprint, DisplayList& out) {
  // Runs only on the shading and pattern paths, so a plain colour stencil is not unpacked. A 0
  // sample paints when ones do not, which is why the missing value is 255 in that case and 0
  // otherwise.
  auto mask8 = [&] {
    // Samples beyond the data count as 0 samples.
    return image_painting::mask_image(st.ctm,
                      std::make_shared<const Bytes>(
                          image_samples::unpack_stencil(*samples, w, h, ones_paint, ones_paint ? 0 : 255)),
                      w, h, w, h, false);
  };
  if (st.fill_shading) {
    DisplayList content;
    // The state only points at the shading's elements, which other draws may use as well, so this
    // draw takes a copy.
    content.elements = vorn_graphics::copy_elements(*st.fill_shading);
    out.push(image_painting::soft_masked(st, mask8(), std::move(content)));
    return;
  }
  // In overprint mode 1 a zero CMYK component leaves its ink untouched, so a colour of four zeros
  // would change nothing and the stencil is dropped. A pattern is exempt, as its colour does not
  // come from these four values.
  if (honour_zero_overprint && st.overprint_mode == 1 && st.fill_overprint && !st.fill_pattern &&
      st.fill_color.cmyk) {
    const auto& k = *st.fill_color.cmyk;
    if (k[0] == 0 && k[1] == 0 && k[2] == 0 && k[3] == 0) return;
  }
  if (st.fill_pattern) {
    // One pattern fill over the image's box, tiled by the device, seen
    // through the stencil.
    vorn_graphics::PatternFillParams pf = *st.fill_pattern;
    const auto b = image_device_box(st.ctm);
    // The copied pattern record gets the image's device box as its path. Where the image is
    // turned, the box reaches past it and the mask cuts the surplus away.
    pf.path = {vorn_geometry::MoveTo{b[0], b[1]}, vorn_geometry::LineTo{b[2], b[1]},
               vorn_geometry::LineTo{b[2], b[3]}, vorn_geometry::LineTo{b[0], b[3]}, vorn_geometry::ClosePath{}};
    DisplayList content;
    content.push(DisplayElement::PatternFill{std::move(pf)});
    out.push(image_painting::soft_masked(st, mask8(), std::move(content)));
    return;
  }
  ImageParams p = image_painting::base_params(st, w, h, interpolate, pdf_intent);
  p.color_space = ImageColorSpace::StencilMask{st.fill_color, ones_paint};
  p.mask_color = std::move(mask_color);
  p.bits_per_component = bits_per_component;
  p.painted_channels = st.fill_channels;
  out.push(DisplayElement::Image{std::move(p), std::move(samples)});
}

}  // namespace vorn_pdf_reader::image_xobject
