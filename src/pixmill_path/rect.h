#pragma once
// Float and integer rectangles. Both are validated on construction: a value
// that exists always satisfies its invariants, so users need not re-check.

#include <cstdint>
#include <optional>
#include <span>

#include "pixmill_path/point.h"

namespace vorn_pixmill_path {

class IntRect;

// All four sides finite, left <= right, top <= bottom, and width and height
// (taken in f64) below the largest finite f32. Zero width or height is valid.
class Rect {
 public:
  static std::optional<Rect> from_ltrb(float left, float top, float right, float bottom) noexcept;
  static std::optional<Rect> from_xywh(float x, float y, float w, float h) noexcept {
    return from_ltrb(x, y, x + w, y + h);
  }
  // Smallest rectangle holding every point; none for an empty list or any
  // non-finite coordinate.
  static std::optional<Rect> from_points(std::span<const Point> points) noexcept;

  float left() const noexcept { return left_; }
  float top() const noexcept { return top_; }
  float right() const noexcept { return right_; }
  float bottom() const noexcept { return bottom_; }
  float x() const noexcept { return left_; }
  float y() const noexcept { return top_; }
  float width() const noexcept { return right_ - left_; }
  float height() const noexcept { return bottom_ - top_; }

  std::optional<Rect> outset(float dx, float dy) const noexcept;
  // Touching rectangles give a rectangle of zero width or height.
  std::optional<Rect> intersect(const Rect& other) const noexcept;

  // Pixel rectangles; see the .cpp for the exact (and deliberately
  // floor-based) rounding.
  std::optional<IntRect> round() const noexcept;
  std::optional<IntRect> round_out() const noexcept;

  bool operator==(const Rect&) const noexcept = default;

 private:
  Rect(float l, float t, float r, float b) noexcept : left_(l), top_(t), right_(r), bottom_(b) {}
  float left_, top_, right_, bottom_;
};

// width and height in 1 .. 2^31 - 1; x + width and y + height fit in i32.
class IntRect {
 public:
  static std::optional<IntRect> from_xywh(std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) noexcept;
  static std::optional<IntRect> from_ltrb(std::int32_t left, std::int32_t top, std::int32_t right,
                                          std::int32_t bottom) noexcept;

  std::int32_t x() const noexcept { return x_; }
  std::int32_t y() const noexcept { return y_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::int32_t left() const noexcept { return x_; }
  std::int32_t top() const noexcept { return y_; }
  std::int32_t right() const noexcept { return x_ + static_cast<std::int32_t>(width_); }
  std::int32_t bottom() const noexcept { return y_ + static_cast<std::int32_t>(height_); }

  // None for an empty intersection, including rectangles that only touch.
  std::optional<IntRect> intersect(const IntRect& other) const noexcept;
  // Edges move with saturating arithmetic.
  std::optional<IntRect> make_outset(std::int32_t dx, std::int32_t dy) const noexcept;
  // Edges move with wrapping arithmetic; the differences are checked.
  std::optional<IntRect> inset(std::int32_t dx, std::int32_t dy) const noexcept;
  Rect to_rect() const noexcept;

  bool operator==(const IntRect&) const noexcept = default;

 private:
  friend class IntSize;
  IntRect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) noexcept
      : x_(x), y_(y), width_(w), height_(h) {}
  std::int32_t x_, y_;
  std::uint32_t width_, height_;
};

}  // namespace vorn_pixmill_path
