#pragma once
// Images and the CMYK side buffer: images drawn normally leave their inks
// in the buffer, and overprinted images in spaces with process inks are
// drawn pixel by pixel from the inks they leave alone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn_graphics {
class IccCache;
struct ImageColorSpace;
struct ImageParams;
}  // namespace vorn_graphics

namespace vorn_render {
struct BandState;
struct RenderContext;


bool image_supports_overprint(const vorn_graphics::ImageColorSpace& space);

// Inks of sample (row, column); none for spaces without process inks or
// samples that are missing.
std::optional<std::array<double, 4>> sample_pixel_cmyk(std::span<const std::uint8_t> samples,
                                                       const vorn_graphics::ImageColorSpace& space,
                                                       std::uint32_t width, std::uint32_t row, std::uint32_t column);

// Inks of the process colorants among names, each value a byte.
std::array<double, 4> devicen_named_cmyk(std::span<const std::string> names, std::span<const std::uint8_t> values);

// The element routines (band.cmyk must be present for them to act).
void render_overprint_image(std::span<std::uint8_t> raster, BandState& band, std::span<const std::uint8_t> samples,
                            const vorn_graphics::ImageParams& params, const RenderContext& ctx);
void update_cmyk_buffer_for_image(std::span<std::uint8_t> raster, BandState& band,
                                  std::span<const std::uint8_t> samples, const vorn_graphics::ImageParams& params,
                                  const RenderContext& ctx);

}  // namespace vorn_render
