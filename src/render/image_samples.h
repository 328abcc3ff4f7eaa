#pragma once
// Image samples of every colour space turned into straight 8-bit RGBA (four
// bytes a pixel, rows top to bottom), and colour-key masking of the result.

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/paint_records.h"

namespace vorn_graphics {
class IccCache;
}

namespace vorn_render {

// Images of more pixels than this are not converted (nothing is drawn).
using vorn_graphics::kMaxImagePixels;
using vorn_graphics::image_component_count;

// width × height × 4 bytes (an Rgba image: a copy of its samples, whatever
// their length; an image above kMaxImagePixels: nothing). Missing sample
// bytes read as 0. overprint_mode_1: CMYK pixels without ink become
// transparent.
std::vector<std::uint8_t> samples_to_rgba(std::span<const std::uint8_t> samples,
                                          const vorn_graphics::ImageParams& params,
                                          const vorn_graphics::IccCache* icc, bool overprint_mode_1);

// Tint-transform outputs in the alternate space as packed RGB (red in bits
// 0-7, green 8-15, blue 16-23); alternates other than the device spaces
// give black.
std::uint32_t alt_comps_to_rgb(std::span<const float> components, const vorn_graphics::ImageColorSpace& alternate);

// Clears (to 0, 0, 0, 0) the pixels whose raw samples match the colour key:
// 2 × nc bytes are (min, max) ranges, any other length exact values
// (missing ones compare with 0).
void apply_mask_color_rgba(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples,
                           const vorn_graphics::ImageParams& params);
// Whether the params' colour key masks out the pixel (row × width +
// column) by the rule above; false without a key.
bool masked_by_color_key(std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params,
                         std::uint64_t pixel);

}  // namespace vorn_render
