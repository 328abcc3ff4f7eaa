#pragma once
// An image XObject's samples as image_xobject.cpp reads them from its data,
// made into the image the page shows (image_making.cpp): its image colour
// space, one byte a component, its decode, its masks and soft mask, and its
// entry in the page's image cache. Only the two sources include this.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_reader/color_space.h"
#include "pdf_reader/content/image_xobject.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader::image_xobject {

struct ReadImage {
  std::vector<std::uint8_t> samples;
  // None for samples that carry their own alpha (RGBA from JPEG 2000).
  std::optional<ResolvedColorSpace> space;
  // The alpha channel a JPEG 2000 image carried beside its colours.
  std::optional<std::vector<std::uint8_t>> jpx_alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_component = 8;
  // The dictionary's /Intent (PDF numbering) when it names one.
  std::optional<std::uint8_t> rendering_intent;
  bool interpolate = false;
  // Decoded by the JPEG or JPEG 2000 decoder: one byte a component.
  bool from_codec = false;
};

// The device pixels the image's square covers along its own two axes, at
// least one each.
std::pair<std::uint32_t, std::uint32_t> device_resolution(const vorn_graphics::Matrix6& ctm);
// Whether the cached image's soft mask, when it was brought down to a
// page's resolution, is fine enough for a draw under `ctm`.
bool cached_mask_shows(const CachedImage& image, const vorn_graphics::Matrix6& ctm);

// Colour-key ranges of a /Mask array: its integers' low eight bits.
std::optional<std::vector<std::uint8_t>> color_key(const PdfDict& dict);

// Paints the image and keeps it in the cache under the reference's number.
[[nodiscard]] PdfResult<void> make_image(ImageContext& cx, const ImagePaintState& state, const PdfDict& dict,
                                         std::optional<PdfRef> ref, ReadImage image,
                                         vorn_graphics::DisplayList& out);

}  // namespace vorn_pdf_reader::image_xobject
