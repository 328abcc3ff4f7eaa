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

}  // namespace render_test
