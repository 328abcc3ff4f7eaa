#include "render/png_read_test_util.h"

#include <png.h>

#include <cstdio>

namespace render_test {

std::optional<PngPicture> read_png(const std::string& path) {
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
