#pragma once
// Reads a PNG file back as 8-bit RGBA for pixel checks (libpng's simple
// reading interface).

#include <png.h>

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

inline std::optional<PngPicture> read_png(const std::string& path) {
  PngPicture pic;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    unsigned char head[26] = {0};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n < 26) return std::nullopt;
    pic.bit_depth = head[24];
    pic.color_type = head[25];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  pic.width = image.width;
  pic.height = image.height;
  pic.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return pic;
}

}  // namespace render_test
