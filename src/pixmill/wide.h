#pragma once
// Fixed-width lanes for the raster pipeline, on GCC vector extensions.
// Built for baseline x86-64; the code keeps to lane-wise operations so a
// wider target can be switched on without changing results.

#include <bit>
#include <cstdint>

namespace vorn_pixmill::wide {

using f32x4v = float __attribute__((vector_size(16)));
using i32x4v = std::int32_t __attribute__((vector_size(16)));
using u32x4v = std::uint32_t __attribute__((vector_size(16)));

struct f32x4 {
  f32x4v v;

  static f32x4 splat(float x) noexcept { return f32x4{f32x4v{x, x, x, x}}; }
  static f32x4 from_array(const float (&a)[4]) noexcept { return f32x4{f32x4v{a[0], a[1], a[2], a[3]}}; }
  float operator[](int i) const noexcept { return v[i]; }

  // Round half to even, lane by lane: |x| >= 2^23 (also infinities and NaN)
  // passes unchanged, |x| < 0.5 becomes a zero of x's sign, and other
  // values go through the 2^23 trick, which rounds to even under the
  // default rounding mode.
  f32x4 round() const noexcept {
    const u32x4v bits = std::bit_cast<u32x4v>(v);
    const u32x4v sign = bits & 0x80000000u;
    const u32x4v exponent = (bits >> 23) & 0xffu;
    const f32x4v m = std::bit_cast<f32x4v>(bits & 0x7fffffffu);
    const f32x4v big = f32x4v{8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f};
    const f32x4v y = (m + big) - big - m;
    const u32x4v rounded = std::bit_cast<u32x4v>(m + y) | sign;
    const u32x4v tiny = std::bit_cast<u32x4v>(v * 0.0f);
    const i32x4v keep = std::bit_cast<i32x4v>(exponent >= 150u);
    const i32x4v zero = std::bit_cast<i32x4v>(exponent <= 125u);
    const u32x4v r = (bits & std::bit_cast<u32x4v>(keep)) |
                     (tiny & std::bit_cast<u32x4v>(zero & ~keep)) |
                     (rounded & ~std::bit_cast<u32x4v>(keep | zero));
    return f32x4{std::bit_cast<f32x4v>(r)};
  }
};

}  // namespace vorn_pixmill::wide
