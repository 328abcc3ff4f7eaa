#pragma once
// Soft masks: a content list painted through a mask that is itself a
// display list, rendered and reduced to one value a pixel (luminosity over
// a backdrop colour, or alpha), optionally inverted. render_soft_masked is
// declared in transparency.h; these are its pieces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "render/element_bounds.h"

namespace vorn_graphics {
struct DisplayList;
struct SoftMaskParams;
}  // namespace vorn_graphics

namespace vorn_render {

// Masks whose page raster would exceed this many pixels are rendered for
// the target's region only, each time they are met.
inline constexpr std::uint64_t kMaxCachedMaskPixels = 67108864;

// One mask value a pixel of premultiplied RGBA (out has one byte a pixel).
void extract_soft_mask_values(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> out,
                              const vorn_graphics::SoftMaskParams& params);

// The value of pixels outside the rendered mask: the backdrop's luminosity
// for a luminosity mask with a backdrop, else 0; inverted when asked.
std::uint8_t soft_mask_outside_value(const vorn_graphics::SoftMaskParams& params);

// Every pixel that is not opaque composited over the opaque backdrop colour
// (black without one).
void composite_mask_over_backdrop(std::span<std::uint8_t> rgba, const vorn_graphics::SoftMaskParams& params);

// Device box of what the mask list paints, within the clips it sets; none
// when it paints nothing.
std::optional<BBox2D> soft_mask_content_box(const vorn_graphics::DisplayList& mask);

// Only opaque Normal fills and strokes in native CMYK (directly or in
// opaque Normal groups of the same), besides clips and text.
bool content_list_is_simple_native_cmyk(const vorn_graphics::DisplayList& list);

// One byte moved from the backdrop's value towards the content's by the
// mask value m.
inline std::uint8_t soft_mask_mix_byte(std::uint8_t target, std::uint8_t content, std::uint8_t backdrop,
                                       std::uint32_t m) {
  // Without branches on the bytes, so that a pixel's four mix together; a
  // content equal to its backdrop moves nothing (128 / 255 is 0).
  const int d = int{content} - int{backdrop};
  const int q = static_cast<int>((static_cast<std::uint32_t>(d < 0 ? -d : d) * m + 128) / 255);
  const int v = int{target} + (d < 0 ? -q : q);
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// `n` pixels of a target that is the content's backdrop, each moved toward
// the content's pixel by its mask value (soft_mask_mix_byte for each of its
// four bytes; a value of 0 leaves the pixel, 255 gives the content's).
void soft_mask_mix_row(std::uint8_t* target, const std::uint8_t* content, const std::uint8_t* values, std::size_t n);

}  // namespace vorn_render
