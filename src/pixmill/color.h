#pragma once
// Colour values of the rasterizer.
//
// Color is straight alpha, four f32 channels in 0..1. Pixels are stored
// premultiplied (PremultipliedColorU8, in the byte order r, g, b, a).

#include <cstdint>
#include <optional>

namespace vorn_pixmill {

struct PremultipliedColorU8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const PremultipliedColorU8&) const noexcept = default;
};

struct PremultipliedColor {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  // Each channel through the byte conversion (color::to_byte).
  PremultipliedColorU8 to_color_u8() const noexcept;
  bool operator==(const PremultipliedColor&) const noexcept = default;
};

struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;

  static constexpr Color black() noexcept { return Color{0.0f, 0.0f, 0.0f, 1.0f}; }
  static constexpr Color white() noexcept { return Color{1.0f, 1.0f, 1.0f, 1.0f}; }
  static constexpr Color transparent() noexcept { return Color{0.0f, 0.0f, 0.0f, 0.0f}; }

  // None unless every channel is finite and within 0..1.
  static std::optional<Color> from_rgba(float r, float g, float b, float a) noexcept;
  // Each byte divided by 255 (an exact f32 division).
  static Color from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept;

  bool is_valid() const noexcept;
  bool is_opaque() const noexcept { return a == 1.0f; }

  // (r·a, g·a, b·a, a), each product through the normalising clamp; with
  // alpha exactly 1 the colour channels are taken unchanged. Alpha itself
  // is not clamped.
  PremultipliedColor premultiply() const noexcept;

  bool operator==(const Color&) const noexcept = default;
};

namespace color {

// The normalising clamp: a non-finite value becomes 0, any other is clamped
// to 0..1.
float normalize(float v) noexcept;

// trunc(clamp(c·255 + 0.5, 0, 255)): round half up, saturating (NaN 0).
std::uint8_t to_byte(float c) noexcept;

// The 16-bit pipeline's lane value: trunc(clamp(c·255 + 0.5, 0, 65535)).
std::uint16_t to_lane_u16(float c) noexcept;

}  // namespace color
}  // namespace vorn_pixmill
