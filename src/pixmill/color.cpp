/*
 * Moves colour channels between floats and integers. Bytes become floats by division, and
 * from_rgba refuses out-of-range input where normalize and the integer conversions clamp it
 * instead. Premultiplying happens on the floats, so to_color_u8 is the one step that rounds to
 * bytes.
 */
#include "pixmill/color.h"

#include "common/to_byte.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill {

namespace color {

float normalize(float v) noexcept {
  if (!vorn_pixmill_path::scalar::is_finite(v)) return 0.0f;
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

std::uint8_t to_byte(float c) noexcept { return vorn_common::unit_byte_round_half_up<float>(c); }

std::uint16_t to_lane_u16(float c) noexcept {
  const float v = c * 255.0f + 0.5f;
  // Written as a negated test so that NaN lands here too. Together the two guards keep the cast
  // inside the range of the integer type, outside which it would be undefined. Values above 1 are
  // not cut at 255: 0.5 gives 128, and 2.0 gives 510.
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(v);
}

}  // namespace color

PremultipliedColorU8 PremultipliedColor::to_color_u8() const noexcept {
  return PremultipliedColorU8{color::to_byte(r), color::to_byte(g), color::to_byte(b),
                              color::to_byte(a)};
}

std::optional<Color> Color::from_rgba(float r, float g, float b, float a) noexcept {
  const Color c{r, g, b, a};
  if (!c.is_valid()) return std::nullopt;
  return c;
}

Color Color::from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
  return Color{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
               static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f};
}

bool Color::is_valid() const noexcept {
  auto ok = [](float v) { return vorn_pixmill_path::scalar::is_finite(v) && v >= 0.0f && v <= 1.0f; };
  return ok(r) && ok(g) && ok(b) && ok(a);
}

PremultipliedColor Color::premultiply() const noexcept {
  if (a == 1.0f) return PremultipliedColor{r, g, b, a};
  return PremultipliedColor{color::normalize(r * a), color::normalize(g * a), color::normalize(b * a),
                            a};
}

}  // namespace vorn_pixmill
