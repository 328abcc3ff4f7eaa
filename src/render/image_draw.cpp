#include "render/image_draw.h"

#include "graphics/icc.h"
#include "pixmill/pixmap.h"

namespace vorn_render::pixmill_device {

// Images are not drawn yet: the page completes without them.
void render_image(vorn_pixmill::Pixmap& /*target*/, BandState& /*band*/, const vorn_graphics::ImageParams& /*params*/,
                  std::span<const std::uint8_t> /*samples*/, const RenderContext& /*ctx*/) {}

std::vector<std::optional<PreprocessedImage>> preprocess_images_for_bands(
    std::span<const vorn_graphics::DisplayElement> elements, const vorn_graphics::IccCache& /*cache*/) {
  return std::vector<std::optional<PreprocessedImage>>(elements.size());
}

ImageCache build_image_cache(const vorn_graphics::DisplayList& list, const vorn_graphics::IccCache& /*cache*/) {
  ImageCache out;
  out.images.resize(list.elements.size());
  return out;
}

}  // namespace vorn_render::pixmill_device
