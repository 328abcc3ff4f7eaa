#pragma once
// The page's decoded images, kept by object number so that an image shown
// many times on a page is decoded once.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "graphics/paint_records.h"

namespace vorn_pdf_reader {

// A soft mask as an image's element carries it.
struct ImageSoftMask {
  vorn_graphics::SharedBytes samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<double>> matte;
  // Set when the mask was brought down to what the page showed of it: its
  // size in the file. A later draw that shows more makes it again.
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

// A decoded colour image of the page, as put into its element.
struct CachedImage {
  vorn_graphics::ImageColorSpace color_space;
  std::optional<std::vector<std::uint8_t>> mask_color;
  std::optional<ImageSoftMask> soft_mask;
  vorn_graphics::SharedBytes samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;
  std::uint8_t bits_per_component = 8;
  std::uint8_t painted_channels = 0;
  // The image's own /Intent (PDF numbering) when it names one; without it
  // every painting takes the intent in force, as the samples do not depend
  // on it.
  std::optional<std::uint8_t> rendering_intent;
};

// By object number; the generation is not part of the key. A class of its
// own, so that the headers that only pass the cache along declare it.
struct ImageCache : std::unordered_map<std::uint32_t, CachedImage> {};

}  // namespace vorn_pdf_reader
