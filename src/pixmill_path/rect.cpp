/*
 * Builds and combines float and integer rectangles, funnelling every result through a checking
 * factory. Float operations end in Rect::from_ltrb, integer ones in IntRect::from_xywh, either
 * directly or by way of IntRect::from_ltrb. The edge arithmetic can therefore be careless about
 * crossed or overflowing sides, as the factory turns these into an empty optional. Going from
 * float to pixels passes through saturate_i32, so that no cast is out of range.
 */
#include "pixmill_path/rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn_pixmill_path {
namespace {

// Float to i32 for pixel rounding: clamped to the largest floats that fit
// in i32, NaN taken as the upper end, then truncated toward zero.
std::int32_t saturate_i32(float v) noexcept {
  constexpr float kLimit = 2147483520.0f;
  // NaN must leave before the clamps: it fails both comparisons, and casting it to an integer is
  // undefined.
  if (v != v) return 2147483520;
  if (v > kLimit) v = kLimit;
  if (v < -kLimit) v = -kLimit;
  return static_cast<std::int32_t>(v);
}

std::int32_t sat_sub(std::int32_t a, std::int32_t b) noexcept {
  std::int32_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // On overflow the sign of b tells the direction: subtracting a positive value can only pass the
  // lower end.
  return b > 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
}

std::int32_t sat_add(std::int32_t a, std::int32_t b) noexcept {
  std::int32_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  // Unsigned addition wraps by definition, while overflow in signed addition would be undefined.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

// ---- Rect ----

std::optional<Rect> Rect::from_ltrb(float left, float top, float right, float bottom) noexcept {
  if (!scalar::is_finite(left) || !scalar::is_finite(top) || !scalar::is_finite(right) ||
      !scalar::is_finite(bottom)) {
    return std::nullopt;
  }
  if (!(left <= right) || !(top <= bottom)) return std::nullopt;
  // The extent must itself be a finite f32, or width() and height() would
  // overflow; the test is made exactly, in f64.
  if (!(static_cast<double>(right) - static_cast<double>(left) < scalar::kFloatMax)) return std::nullopt;
  // For example, top -2e38 and bottom 2e38 are both finite, but their distance of 4e38 exceeds the
  // f32 maximum of about 3.4e38.
  if (!(static_cast<double>(bottom) - static_cast<double>(top) < scalar::kFloatMax)) return std::nullopt;
  return Rect(left, top, right, bottom);
}

std::optional<Rect> Rect::from_points(std::span<const Point> points) noexcept {
  if (points.empty()) return std::nullopt;
  float min_x = points[0].x, max_x = points[0].x;
  float min_y = points[0].y, max_y = points[0].y;
  for (const Point& p : points) {
    // Needed for each point, because std::min and std::max would silently skip a NaN coming
    // second. Finite points can still yield none if they lie too far apart for from_ltrb.
    if (!p.is_finite()) return std::nullopt;
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return from_ltrb(min_x, min_y, max_x, max_y);
}

std::optional<Rect> Rect::outset(float dx, float dy) const noexcept {
  // Negative amounts shrink the rectangle; none results once the sides cross or a side overflows
  // to infinity.
  return from_ltrb(left_ - dx, top_ - dy, right_ + dx, bottom_ + dy);
}

std::optional<Rect> Rect::intersect(const Rect& other) const noexcept {
  return from_ltrb(std::fmax(left_, other.left_), std::fmax(top_, other.top_),
                   std::fmin(right_, other.right_), std::fmin(bottom_, other.bottom_));
}

// floor, then + 0.5, then truncation: 2.7 gives 2, -1.3 and -2.0 give -1.
// Pixel-exact output depends on this exact rule, so it is kept as it is.
std::optional<IntRect> Rect::round() const noexcept {
  const std::int32_t x = saturate_i32(std::floor(left_) + 0.5f);
  const std::int32_t y = saturate_i32(std::floor(top_) + 0.5f);
  std::int32_t w = saturate_i32(std::floor(width()) + 0.5f);
  std::int32_t h = saturate_i32(std::floor(height()) + 0.5f);
  // IntRect has no empty form, so a width below one pixel becomes 1. None is still possible when x
  // + w leaves the i32 range.
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  return IntRect::from_xywh(x, y, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// The extent is ceil(width), not ceil(right) - floor(left).
std::optional<IntRect> Rect::round_out() const noexcept {
  // Position and size are rounded separately: left 0.5 and right 2.5 give x = 0 and w = 2, so the
  // pixel right edge is 2, not 3.
  const std::int32_t x = saturate_i32(std::floor(left_));
  const std::int32_t y = saturate_i32(std::floor(top_));
  std::int32_t w = saturate_i32(std::ceil(width()));
  std::int32_t h = saturate_i32(std::ceil(height()));
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  return IntRect::from_xywh(x, y, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// ---- IntRect ----

std::optional<IntRect> IntRect::from_xywh(std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height) noexcept {
  // Widths above 2^31 - 1 turn negative in the cast, so one test refuses both these and zero.
  const auto w = static_cast<std::int32_t>(width);
  const auto h = static_cast<std::int32_t>(height);
  if (w <= 0 || h <= 0) return std::nullopt;
  std::int32_t far;
  // The sums are discarded; the check is what lets right() and bottom() add without overflow.
  if (__builtin_add_overflow(x, w, &far) || __builtin_add_overflow(y, h, &far)) return std::nullopt;
  return IntRect(x, y, width, height);
}

std::optional<IntRect> IntRect::from_ltrb(std::int32_t left, std::int32_t top, std::int32_t right,
                                          std::int32_t bottom) noexcept {
  std::int32_t w, h;
  // Zero passes here but is refused by from_xywh, so equal sides give none.
  if (__builtin_sub_overflow(right, left, &w) || w < 0) return std::nullopt;
  if (__builtin_sub_overflow(bottom, top, &h) || h < 0) return std::nullopt;
  return from_xywh(left, top, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

std::optional<IntRect> IntRect::intersect(const IntRect& other) const noexcept {
  // Disjoint rectangles produce crossed sides: 0..4 and 6..9 give left 6 and right 4, a width of
  // -2, hence none.
  return from_ltrb(std::max(left(), other.left()), std::max(top(), other.top()),
                   std::min(right(), other.right()), std::min(bottom(), other.bottom()));
}

std::optional<IntRect> IntRect::make_outset(std::int32_t dx, std::int32_t dy) const noexcept {
  // Saturated edges can still be too far apart: 0..10 outset by 2^31 - 1 spans more than i32 holds
  // and gives none.
  return from_ltrb(sat_sub(left(), dx), sat_sub(top(), dy), sat_add(right(), dx),
                   sat_add(bottom(), dy));
}

std::optional<IntRect> IntRect::inset(std::int32_t dx, std::int32_t dy) const noexcept {
  return from_ltrb(wrap_add(left(), dx), wrap_add(top(), dy), wrap_sub(right(), dx),
                   wrap_sub(bottom(), dy));
}

Rect IntRect::to_rect() const noexcept {
  const auto x = static_cast<float>(x_);
  const auto y = static_cast<float>(y_);
  // The dereference relies on the class invariants: i32 values are finite as floats and the width
  // is at least 1, so from_ltrb cannot refuse. Beyond 2^24 the conversion may round.
  return *Rect::from_ltrb(x, y, x + static_cast<float>(width_), y + static_cast<float>(height_));
}

}  // namespace vorn_pixmill_path
