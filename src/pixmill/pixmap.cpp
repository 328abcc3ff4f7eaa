#include "pixmill/pixmap.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vorn_pixmill {
namespace {

// Bytes a view of this size and stride (in pixels) needs.
std::uint64_t pixmap_view_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t stride) noexcept {
  return (std::uint64_t{height} - 1) * stride * 4 + std::uint64_t{width} * 4;
}

bool view_size_ok(std::size_t len, std::uint32_t width, std::uint32_t height) noexcept {
  if (width == 0 || height == 0 || width >= kMaxPixmapWidth) return false;
  return std::uint64_t{width} * 4 * height <= len;
}

// The offset and size of rect's part inside a view; false when they miss.
bool pixmap_clip_sub(const vorn_pixmill_path::IntRect& rect, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride, std::size_t& offset, std::uint32_t& w, std::uint32_t& h) noexcept {
  const auto whole = vorn_pixmill_path::IntRect::from_xywh(0, 0, width, height);
  if (!whole) return false;
  const auto part = rect.intersect(*whole);
  if (!part) return false;
  offset = (static_cast<std::size_t>(part->y()) * stride + static_cast<std::size_t>(part->x())) * 4;
  w = part->width();
  h = part->height();
  return true;
}

}  // namespace

std::optional<PixmapRef> PixmapRef::from_bytes(std::span<const std::uint8_t> data, std::uint32_t width,
                                               std::uint32_t height) noexcept {
  if (!view_size_ok(data.size(), width, height)) return std::nullopt;
  return PixmapRef(data, width, height, width);
}

PremultipliedColorU8 PixmapRef::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  if (x >= width_ || y >= height_) return PremultipliedColorU8{};
  const std::size_t i = (static_cast<std::size_t>(y) * stride_ + x) * 4;
  return PremultipliedColorU8{data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
}

std::optional<PixmapRef> PixmapRef::subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept {
  std::size_t offset;
  std::uint32_t w, h;
  if (!pixmap_clip_sub(rect, width_, height_, stride_, offset, w, h)) return std::nullopt;
  const std::span<const std::uint8_t> d = data_.subspan(offset);
  if (pixmap_view_bytes(w, h, stride_) > d.size()) return std::nullopt;
  return PixmapRef(d, w, h, stride_);
}

std::optional<PixmapMut> PixmapMut::from_bytes(std::span<std::uint8_t> data, std::uint32_t width,
                                               std::uint32_t height) noexcept {
  if (!view_size_ok(data.size(), width, height)) return std::nullopt;
  return PixmapMut(data, width, height, width);
}

std::optional<PixmapMut> PixmapMut::subpixmap(const vorn_pixmill_path::IntRect& rect) const noexcept {
  std::size_t offset;
  std::uint32_t w, h;
  if (!pixmap_clip_sub(rect, width_, height_, stride_, offset, w, h)) return std::nullopt;
  const std::span<std::uint8_t> d = data_.subspan(offset);
  if (pixmap_view_bytes(w, h, stride_) > d.size()) return std::nullopt;
  return PixmapMut(d, w, h, stride_);
}

std::optional<Pixmap> Pixmap::make(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width >= kMaxPixmapWidth) return std::nullopt;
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
  if (std::uint64_t{h} * (std::uint64_t{w} * 4) != data.size()) return std::nullopt;
  return Pixmap(std::move(data), w, h);
}

void Pixmap::fill(const Color& color) noexcept {
  const PremultipliedColorU8 c = color.premultiply().to_color_u8();
  const std::uint8_t px[4] = {c.r, c.g, c.b, c.a};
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
