#pragma once
// An integer size of at least one pixel on each side.

#include <cstdint>
#include <optional>

#include "pixmill_path/rect.h"

namespace vorn_pixmill_path {

class IntSize {
 public:
  static std::optional<IntSize> from_wh(std::uint32_t width, std::uint32_t height) noexcept {
    if (width == 0 || height == 0) return std::nullopt;
    return IntSize(width, height);
  }

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }

  // The caller keeps the size within i32 and the far edges within range
  // (every pixmap size is), so the result is not optional.
  IntRect to_int_rect(std::int32_t x, std::int32_t y) const noexcept {
    return IntRect(x, y, width_, height_);
  }

  bool operator==(const IntSize&) const noexcept = default;

 private:
  IntSize(std::uint32_t w, std::uint32_t h) noexcept : width_(w), height_(h) {}
  std::uint32_t width_, height_;
};

}  // namespace vorn_pixmill_path
