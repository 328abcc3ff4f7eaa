/*
 * Reads PNG files back through libpng for the tests, with failures returned as an empty optional.
 * Pixels come from the simplified interface, while the pixel size needs the classic one, with its
 * setjmp error handling.
 */
#include "render/png_read_test_util.h"

#include <png.h>

#include <cstdio>

namespace render_test {

std::optional<PngPicture> read_png(const std::string& path) {
  PngPicture pic;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    // The signature takes 8 bytes, the IHDR length and type 8, width and height 8, so bit depth is
    // byte 24 and colour type byte 25. They are taken from the raw file because the conversion to
    // RGBA below hides them.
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
  // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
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

std::optional<PngPixelSize> read_png_pixel_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::optional<PngPixelSize> size;
  // A libpng error jumps back here with a nonzero value, which skips the block and goes on to the
  // cleanup.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) & PNG_INFO_pHYs) size = PngPixelSize{x, y, unit};
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  std::fclose(f);
  return size;
}

}  // namespace render_test
