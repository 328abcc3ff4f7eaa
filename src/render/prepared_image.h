#pragma once
// The images of a page converted once for all its bands and regions: the
// records the image renderers hand to the element renderer, apart from it
// so that the image code needs none of the element renderer's state.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn_render {

// One image of a page converted and pre-scaled once for all bands.
struct PreprocessedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<float, 4> matrix{1, 0, 0, 1};  // linear part a, b, c, d
  bool smooth = false;
};

// The RGBA conversion of a list's top-level images, one entry per element.
struct ImageCache {
  std::vector<std::optional<std::vector<std::uint8_t>>> images;
};

}  // namespace vorn_render
