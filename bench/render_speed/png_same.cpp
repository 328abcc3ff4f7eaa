// Compares the pixels of two PNG files: prints "same" or the first
// difference, and exits 0 only when both decode to identical RGBA.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// On success, pixels holds tightly packed rows (a row stride of 0) and image keeps the width and
// height main compares.
bool read_rgba(const char* path, png_image& image, std::vector<png_byte>& pixels) {
  // libpng expects a zeroed struct with its version set before reading starts.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Set before sizing the buffer, since PNG_IMAGE_SIZE depends on the format.
  image.format = PNG_FORMAT_RGBA;
  pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: png_same A.png B.png\n");
    return 2;
  }
  png_image a, b;
  std::vector<png_byte> pa, pb;
  if (!read_rgba(argv[1], a, pa) || !read_rgba(argv[2], b, pb)) {
    std::printf("unreadable\n");
    return 2;
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("sizes differ: %ux%u against %ux%u\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  std::size_t diffs = 0, first = 0;
  // Equal dimensions give equal buffer lengths, so pb[i] stays in range.
  for (std::size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] != pb[i] && diffs++ == 0) first = i;
  }
  if (diffs == 0) {
    std::printf("same\n");
    return 0;
  }
  // Four bytes a pixel: at width 100, byte 1234 is pixel 308, x=8 y=3.
  const std::size_t px = first / 4;
  std::printf("%zu bytes differ, first at x=%zu y=%zu\n", diffs, px % a.width, px / a.width);
  return 1;
}
