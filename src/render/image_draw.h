#pragma once
// Image drawing for the raster device: the Image element (also the device's
// immediate draw_image), and the conversions done once per page or per list
// so that bands and regions do not repeat them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/prepared_image.h"

namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
class IccCache;
struct ImageParams;
}  // namespace vorn_graphics

namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render {
struct BandState;
struct RenderContext;

// Draws the image through the band's clip. Never fails: an image that
// cannot be placed or converted draws nothing. `owner`, when given, holds
// the samples: their drawn pixels are then kept for later draws.
void render_image(vorn_pixmill::Pixmap& target, BandState& band, const vorn_graphics::ImageParams& params,
                  std::span<const std::uint8_t> samples, const RenderContext& ctx,
                  const std::shared_ptr<const std::vector<std::uint8_t>>* owner = nullptr);

// One entry per top-level element up to the last image: the converted and
// pre-scaled image of each Image element that bands may share, none for
// the others. Elements that show the same samples at the same size share
// one entry.
std::vector<std::shared_ptr<const PreprocessedImage>> preprocess_images_for_bands(
    std::span<const vorn_graphics::DisplayElement> elements, const vorn_graphics::IccCache& cache);

// The RGBA conversion of every top-level Image element of the list.
ImageCache build_image_cache(const vorn_graphics::DisplayList& list, const vorn_graphics::IccCache& cache);

}  // namespace vorn_render
