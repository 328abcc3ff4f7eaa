#pragma once
// Lane types of the raster pipeline on GCC vector extensions, with the few
// lane-wise helpers the stages share. Only the pipeline's own sources
// include this header.
//
// Everything here is written with portable vector operations, so the code
// builds for baseline x86-64 and gets wider registers when a wider target is
// switched on, with the same results. Integer lanes wrap (u16 lanes do not
// promote to int as scalar uint16_t arithmetic would). Comparisons yield
// lane masks of all ones or all zeros, which select() uses to pick lanes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorn_pixmill::pipeline::lanes {

static_assert(std::endian::native == std::endian::little,
              "pixel loads and stores assume little-endian byte order");

using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using i16x16 = std::int16_t __attribute__((vector_size(32)));
using u32x16 = std::uint32_t __attribute__((vector_size(64)));
using i32x16 = std::int32_t __attribute__((vector_size(64)));
using f32x16 = float __attribute__((vector_size(64)));

using u8x8 = std::uint8_t __attribute__((vector_size(8)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using f32x8 = float __attribute__((vector_size(32)));

// Element count of a vector type.
template <class V>
inline constexpr int kLanes = sizeof(V) / sizeof(V{}[0]);

// GCC lowers comparisons and lane selects of vectors wider than the
// target's registers one lane at a time, so they are done here register by
// register. The register width follows the target: 16 bytes on baseline
// x86-64, more when a wider target is switched on.
#if defined(__AVX512F__) && defined(__AVX512BW__)
inline constexpr std::size_t kRegisterBytes = 64;
#elif defined(__AVX2__)
inline constexpr std::size_t kRegisterBytes = 32;
#else
inline constexpr std::size_t kRegisterBytes = 16;
#endif

// Register-sized pieces of N bytes.
template <std::size_t N>
struct Pieces {
  typedef float f32 __attribute__((vector_size(N)));
  typedef std::int32_t i32 __attribute__((vector_size(N)));
  typedef std::uint32_t u32 __attribute__((vector_size(N)));
  typedef std::uint16_t u16 __attribute__((vector_size(N)));
  typedef std::int16_t i16 __attribute__((vector_size(N)));
};

// For each lane type: the register-sized piece, the lane mask type (all
// ones or all zeros per lane) and its piece, and the unsigned lane type
// for bit operations.
template <class V, std::size_t N = (sizeof(V) < kRegisterBytes ? sizeof(V) : kRegisterBytes)>
struct Traits;
template <std::size_t N> struct Traits<f32x8, N> { using Piece = typename Pieces<N>::f32; using Mask = i32x8; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x8; };
template <std::size_t N> struct Traits<f32x16, N> { using Piece = typename Pieces<N>::f32; using Mask = i32x16; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x16; };
template <std::size_t N> struct Traits<i32x8, N> { using Piece = typename Pieces<N>::i32; using Mask = i32x8; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x8; };
template <std::size_t N> struct Traits<i32x16, N> { using Piece = typename Pieces<N>::i32; using Mask = i32x16; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x16; };
template <std::size_t N> struct Traits<u32x8, N> { using Piece = typename Pieces<N>::u32; using Mask = i32x8; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x8; };
template <std::size_t N> struct Traits<u32x16, N> { using Piece = typename Pieces<N>::u32; using Mask = i32x16; using MaskPiece = typename Pieces<N>::i32; using Bits = u32x16; };
template <std::size_t N> struct Traits<u16x16, N> { using Piece = typename Pieces<N>::u16; using Mask = i16x16; using MaskPiece = typename Pieces<N>::i16; using Bits = u16x16; };
template <std::size_t N> struct Traits<i16x16, N> { using Piece = typename Pieces<N>::i16; using Mask = i16x16; using MaskPiece = typename Pieces<N>::i16; using Bits = u16x16; };

template <class V>
using MaskOf = typename Traits<V>::Mask;

// The integer vector of the same shape as a float vector.
template <class F> struct IntOf;
template <> struct IntOf<f32x8> { using I = i32x8; using U = u32x8; };
template <> struct IntOf<f32x16> { using I = i32x16; using U = u32x16; };

// Every lane x. (Adding x to a zero vector would broadcast too, but turns
// -0 into +0 and is not recognised as a broadcast for wide vectors.)
template <class V, class T>
inline V splat(T x) noexcept {
  using E = std::remove_cvref_t<decltype(V{}[0])>;
  V v;
  for (int i = 0; i < kLanes<V>; ++i) v[i] = static_cast<E>(x);
  return v;
}

template <class V, class Op>
inline MaskOf<V> compare(V a, V b, Op op) noexcept {
  using P = typename Traits<V>::Piece;
  using PM = typename Traits<V>::MaskPiece;
  constexpr std::size_t K = sizeof(V) / sizeof(P);
  static_assert(K >= 1 && sizeof(V) % sizeof(P) == 0);
  const auto x = std::bit_cast<std::array<P, K>>(a);
  const auto y = std::bit_cast<std::array<P, K>>(b);
  std::array<PM, K> r;
  for (std::size_t i = 0; i < K; ++i) r[i] = op(x[i], y[i]);
  return std::bit_cast<MaskOf<V>>(r);
}

// Lane comparisons: all ones where true, zero where false (and for
// unordered float lanes, except ne).
template <class V> inline MaskOf<V> lt(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x < y; }); }
template <class V> inline MaskOf<V> le(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x <= y; }); }
template <class V> inline MaskOf<V> gt(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x > y; }); }
template <class V> inline MaskOf<V> ge(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x >= y; }); }
template <class V> inline MaskOf<V> eq(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x == y; }); }
template <class V> inline MaskOf<V> ne(V a, V b) noexcept { return compare(a, b, [](auto x, auto y) { return x != y; }); }

// Per lane: a where the mask is set, b elsewhere.
template <class V>
inline V select(MaskOf<V> m, V a, V b) noexcept {
  using B = typename Traits<V>::Bits;
  const B bits = std::bit_cast<B>(m);
  return std::bit_cast<V>((std::bit_cast<B>(a) & bits) | (std::bit_cast<B>(b) & ~bits));
}

// Lane-wise minimum and maximum. When a lane of a is NaN the lane of b is
// taken, which makes max(v, 0) map NaN to 0 and min(v, 1) map NaN to 1.
template <class V>
inline V min(V a, V b) noexcept {
  return select(lt(a, b), a, b);
}
template <class V>
inline V max(V a, V b) noexcept {
  return select(gt(a, b), a, b);
}

// min(max(v, 0), 1): NaN gives 0.
template <class F>
inline F clamp01(F v) noexcept {
  return min(max(v, splat<F>(0.0f)), splat<F>(1.0f));
}

template <class F>
inline F abs(F v) noexcept {
  using U = typename IntOf<F>::U;
  return std::bit_cast<F>(std::bit_cast<U>(v) & 0x7fffffffu);
}

// Small non-negative integer lanes (below 2^31) as floats.
template <class F, class V>
inline F to_float(V v) noexcept {
  using I = typename IntOf<F>::I;
  return __builtin_convertvector(std::bit_cast<I>(v), F);
}

// Round half to even: |x| >= 2^23, infinities and NaN pass unchanged,
// |x| < 0.5 becomes a zero of x's sign, other values go through the 2^23
// trick under the default rounding mode.
template <class F>
inline F round_even(F v) noexcept {
  using U = typename IntOf<F>::U;
  using I = typename IntOf<F>::I;
  const U bits = std::bit_cast<U>(v);
  const U sign = bits & 0x80000000u;
  // 0..255, so the signed comparison the processor has serves.
  const I exponent = std::bit_cast<I>((bits >> 23) & 0xffu);
  const F m = std::bit_cast<F>(bits & 0x7fffffffu);
  const F big = splat<F>(8388608.0f);
  const F y = (m + big) - big - m;
  const U rounded = std::bit_cast<U>(m + y) | sign;
  const U tiny = std::bit_cast<U>(v * 0.0f);
  const U keep = std::bit_cast<U>(ge(exponent, splat<I>(150)));
  const U zero = std::bit_cast<U>(le(exponent, splat<I>(125)));
  return std::bit_cast<F>((bits & keep) | (tiny & zero & ~keep) | (rounded & ~(keep | zero)));
}

// Truncation toward zero into 32-bit integer lanes, as the processor's
// truncating conversion does it: NaN and values outside the i32 range give
// INT32_MIN. Conversions are only applied to lanes in range, so nothing
// here depends on undefined float-to-integer behaviour.
template <class F>
inline typename IntOf<F>::I trunc_i32(F v) noexcept {
  using I = typename IntOf<F>::I;
  const I in_range = ge(v, splat<F>(-2147483648.0f)) & lt(v, splat<F>(2147483648.0f));
  const F safe = select(in_range, v, splat<F>(0.0f));
  const I t = __builtin_convertvector(safe, I);
  return select(in_range, t, splat<I>(INT32_MIN));
}

// floor(v) = trunc(v) - 1 when v < trunc(v), else trunc(v), with trunc as
// a 32-bit integer (the f32 pipeline's rule).
template <class F>
inline F floor_trunc(F v) noexcept {
  const F t = __builtin_convertvector(trunc_i32(v), F);
  return select(lt(v, t), t - 1.0f, t);
}

// floor(v) = round(v) - 1 when v < round(v), else round(v), with round half
// to even (the 16-bit pipeline's rule).
template <class F>
inline F floor_round(F v) noexcept {
  const F r = round_even(v);
  return select(lt(v, r), r - 1.0f, r);
}

// Correctly rounded square root per lane.
template <class F>
inline F sqrt(F v) noexcept {
#if defined(__SSE__)
  using P = float __attribute__((vector_size(16)));
  constexpr std::size_t K = sizeof(F) / sizeof(P);
  auto x = std::bit_cast<std::array<P, K>>(v);
  for (auto& piece : x) piece = __builtin_ia32_sqrtps(piece);
  return std::bit_cast<F>(x);
#else
  F out;
  for (int i = 0; i < kLanes<F>; ++i) out[i] = __builtin_sqrtf(v[i]);
  return out;
#endif
}

// The f32 lanes held by two u16 registers (lanes 0..7 in the first, 8..15
// in the second), and back.
struct U16Pair {
  u16x16 lo, hi;
};
inline f32x16 join(u16x16 lo, u16x16 hi) noexcept { return std::bit_cast<f32x16>(U16Pair{lo, hi}); }
inline void split(f32x16 v, u16x16& lo, u16x16& hi) noexcept {
  const U16Pair p = std::bit_cast<U16Pair>(v);
  lo = p.lo;
  hi = p.hi;
}

}  // namespace vorn_pixmill::pipeline::lanes
