#pragma once
// What the borrowed views of pixmaps and masks have in common: a slice of
// bytes, a size, and a row stride counted in pixels, each pixel being
// kPixelBytes bytes. The byte type makes the view read-only (const
// std::uint8_t) or writable (std::uint8_t). PixmapRef and PixmapMut (four
// bytes a pixel) and MaskRef and MaskMut (one) are this view with what their
// kind adds, so the size checks and the arithmetic of a view's part are
// written once for all four.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pixmill_path/rect.h"
#include "pixmill_path/size.h"

namespace vorn_pixmill {

template <class Byte, std::uint32_t kPixelBytes>
class RasterView {
 public:
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::uint32_t stride() const noexcept { return stride_; }
  vorn_pixmill_path::IntSize size() const noexcept { return *vorn_pixmill_path::IntSize::from_wh(width_, height_); }
  std::span<Byte> data() const noexcept { return data_; }

 protected:
  RasterView(std::span<Byte> data, std::uint32_t width, std::uint32_t height, std::uint32_t stride) noexcept
      : data_(data), width_(width), height_(height), stride_(stride) {}

  // Whether len bytes hold a whole view of width × height with rows one
  // after another; both sides must be at least 1.
  static bool holds(std::size_t len, std::uint32_t width, std::uint32_t height) noexcept {
    return width != 0 && height != 0 && std::uint64_t{width} * kPixelBytes * height <= len;
  }

  // The part of the view inside rect, starting at its first pixel and keeping
  // this view's stride; none when rect does not meet the view.
  std::optional<RasterView> part(const vorn_pixmill_path::IntRect& rect) const noexcept {
    const auto whole = vorn_pixmill_path::IntRect::from_xywh(0, 0, width_, height_);
    if (!whole) return std::nullopt;
    const auto inside = rect.intersect(*whole);
    if (!inside) return std::nullopt;
    const std::size_t offset =
        (static_cast<std::size_t>(inside->y()) * stride_ + static_cast<std::size_t>(inside->x())) * kPixelBytes;
    const std::span<Byte> d = data_.subspan(offset);
    if (view_bytes(inside->width(), inside->height(), stride_) > d.size()) return std::nullopt;
    return RasterView(d, inside->width(), inside->height(), stride_);
  }

  std::span<Byte> data_;
  std::uint32_t width_, height_, stride_;

 private:
  // Bytes a view of this size and stride needs: every row but the last at
  // the full stride.
  static std::uint64_t view_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t stride) noexcept {
    return (std::uint64_t{height} - 1) * stride * kPixelBytes + std::uint64_t{width} * kPixelBytes;
  }
};

}  // namespace vorn_pixmill
