#pragma once
// Reads a PNG file back as 8-bit RGBA for pixel checks (libpng's simple
// reading interface), built once in the render tests' support library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render_test {

struct PngPicture {
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_type = 0, bit_depth = 0;  // as stored in the file
  std::vector<std::uint8_t> rgba;
};

std::optional<PngPicture> read_png(const std::string& path);

// The physical pixel size a PNG file states (its pHYs chunk): pixels per
// unit across and down, and the unit (1: the metre).
struct PngPixelSize {
  std::uint32_t x = 0, y = 0;
  int unit = 0;
  bool operator==(const PngPixelSize&) const = default;
};
// Nothing when the file cannot be read or states none.
std::optional<PngPixelSize> read_png_pixel_size(const std::string& path);

}  // namespace render_test
