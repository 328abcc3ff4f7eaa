#pragma once
// A non-empty pixel rectangle with a non-negative origin: the clip of the
// scan converters and blitters, usually the whole target. Every value and
// both far edges fit in i32, so it converts to an IntRect without checks.

#include <cstdint>
#include <optional>

#include "pixmill_path/rect.h"
#include "pixmill_path/size.h"

namespace vorn_pixmill {

class PixelRect {
 public:
  static std::optional<PixelRect> from_xywh(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                            std::uint32_t height) noexcept {
    constexpr std::uint64_t kMax = 0x7fffffff;
    if (width == 0 || height == 0) return std::nullopt;
    if (std::uint64_t{x} + width > kMax || std::uint64_t{y} + height > kMax) return std::nullopt;
    return PixelRect(x, y, width, height);
  }
  // The whole of a target of this size.
  static std::optional<PixelRect> from_size(vorn_pixmill_path::IntSize size) noexcept {
    return from_xywh(0, 0, size.width(), size.height());
  }
  static std::optional<PixelRect> from_int_rect(const vorn_pixmill_path::IntRect& r) noexcept {
    if (r.x() < 0 || r.y() < 0) return std::nullopt;
    return from_xywh(static_cast<std::uint32_t>(r.x()), static_cast<std::uint32_t>(r.y()),
                     r.width(), r.height());
  }

  std::uint32_t x() const noexcept { return x_; }
  std::uint32_t y() const noexcept { return y_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::uint32_t left() const noexcept { return x_; }
  std::uint32_t top() const noexcept { return y_; }
  std::uint32_t right() const noexcept { return x_ + width_; }
  std::uint32_t bottom() const noexcept { return y_ + height_; }

  vorn_pixmill_path::IntRect to_int_rect() const noexcept {
    return *vorn_pixmill_path::IntRect::from_xywh(static_cast<std::int32_t>(x_),
                                                  static_cast<std::int32_t>(y_), width_, height_);
  }
  vorn_pixmill_path::Rect to_rect() const noexcept { return to_int_rect().to_rect(); }

  bool operator==(const PixelRect&) const noexcept = default;

 private:
  PixelRect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) noexcept
      : x_(x), y_(y), width_(w), height_(h) {}
  std::uint32_t x_, y_, width_, height_;
};

}  // namespace vorn_pixmill
