/*
 * Flattens a rendered pixmap over white and saves it as a PNG through libpng, and reads single
 * pixels straight from the pixmap's bytes.
 */
#include "render/render_picture.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "pixmill/pixmap.h"

namespace vorn_render_test {

bool write_picture(const std::string& file_name, const vorn_pixmill::Pixmap& pixmap) {
  const char* env = std::getenv("VORN_TEST_OUTPUT");
  const std::filesystem::path dir = env && *env ? std::filesystem::path(env) : std::filesystem::path(VORN_TEST_OUTPUT_DIR);
  std::error_code ec;
  // The error code overload doesn't throw; a folder that could not be made shows up as a failed
  // fopen below.
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / file_name).string();
  std::vector<std::uint8_t> rows(pixmap.data().begin(), pixmap.data().end());
  for (std::size_t i = 0; i + 3 < rows.size(); i += 4) {
    const unsigned a = rows[i + 3];
    // Colours are premultiplied, so white adds 255 - a to each channel: half-alpha green {0, 128,
    // 0, 128} becomes 127, 255, 127.
    for (int k = 0; k < 3; ++k) rows[i + k] = static_cast<std::uint8_t>(std::min(255u, rows[i + k] + 255u - a));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back here. The path and rows are built earlier, so the jump
  // skips no destructor.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, pixmap.width(), pixmap.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < pixmap.height(); ++y)
    png_write_row(png, rows.data() + std::size_t{y} * pixmap.width() * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a late write failure still returns false.
  return std::fclose(f) == 0;
}

std::array<std::uint8_t, 4> pixel_at(const vorn_pixmill::Pixmap& pixmap, std::uint32_t x, std::uint32_t y) {
  const auto d = pixmap.data();
  // Rows are packed at 4 bytes a pixel; x and y must lie inside the pixmap.
  const std::size_t i = (std::size_t{y} * pixmap.width() + x) * 4;
  return {d[i], d[i + 1], d[i + 2], d[i + 3]};
}

}  // namespace vorn_render_test
