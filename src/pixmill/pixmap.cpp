/*
 * Checks dimensions against buffer sizes before handing out RGBA8 views or owned images, so a
 * refused size comes back as an empty optional. Views carry a stride counted in pixels, which
 * from_bytes sets to the width because its rows are packed. Owned images keep their bytes in a
 * vector, either zero-filled or taken over from the caller.
 */
#include "pixmill/pixmap.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vorn_pixmill {
std::optional<PixmapRef> PixmapRef::from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                               std::uint32_t height) noexcept {
  if (width >= kMaxPixmapWidth || !holds(data.size(), width, height)) return std::nullopt;
  return PixmapRef(data, width, height, width);
}

PremultipliedColorU8 PixmapRef::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  if (x >= width_ || y >= height_) return PremultipliedColorU8{};
  // Widening y first keeps the product out of 32-bit arithmetic. With stride 10, pixel (3, 2)
  // starts at byte (2 · 10 + 3) · 4 = 92.
  const std::size_t i = (static_cast<std::size_t>(y) * stride_ + x) * 4;
  return PremultipliedColorU8{data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
}

std::optional<PixmapRef> PixmapRef::subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept {
  if (const auto view = part(rect)) return PixmapRef(*view);
  return std::nullopt;
}

std::optional<PixmapMut> PixmapMut::from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                               std::uint32_t height) noexcept {
  if (width >= kMaxPixmapWidth || !holds(data.size(), width, height)) return std::nullopt;
  return PixmapMut(data, width, height, width);
}

std::optional<PixmapMut> PixmapMut::subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept {
  if (const auto view = part(rect)) return PixmapMut(*view);
  return std::nullopt;
}

std::optional<Pixmap> Pixmap::make(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width >= kMaxPixmapWidth) return std::nullopt;
  // Computed in 64 bits because 32 could wrap: 65536 × 65536 pixels of 4 bytes make 2^34, which
  // would come out as 0.
  const std::uint64_t bytes = std::uint64_t{height} * (std::uint64_t{width} * 4);
  // An impossible allocation is refused rather than ending the program:
  // sizes can come from input files, and callers skip what they cannot make.
  try {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes), 0);
    return Pixmap(std::move(data), width, height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::optional<Pixmap> Pixmap::from_vec(std::vector<std::uint8_t> data, vorn_pixmill_path::IntSize size) {
  const std::uint32_t w = size.width();
  const std::uint32_t h = size.height();
  if (w >= kMaxPixmapWidth) return std::nullopt;
  // The length must match exactly: 3 × 2 pixels take 24 bytes, and 23 or 25 are refused.
  if (std::uint64_t{h} * (std::uint64_t{w} * 4) != data.size()) return std::nullopt;
  return Pixmap(std::move(data), w, h);
}

void Pixmap::fill(const Color& color) noexcept {
  const PremultipliedColorU8 c = color.premultiply().to_color_u8();
  const std::uint8_t px[4] = {c.r, c.g, c.b, c.a};
  // Four equal bytes, as in opaque white or full transparency, need no pixel pattern, so a plain
  // byte fill does.
  if (c.r == c.g && c.g == c.b && c.b == c.a) {
    std::fill(data_.begin(), data_.end(), c.r);
    return;
  }
  for (std::size_t i = 0; i + 4 <= data_.size(); i += 4) {
    data_[i] = px[0];
    data_[i + 1] = px[1];
    data_[i + 2] = px[2];
    data_[i + 3] = px[3];
  }
}

}  // namespace vorn_pixmill
