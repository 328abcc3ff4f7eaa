/*
 * Runs pixel pipelines in 32-bit float, eight pixels at a time. start cuts a rectangle into chunks
 * row by row and runs a list of stage functions on each, with a separate list for the short chunk
 * at the right end. Stages pass data through the Pipeline registers: r, g, b, a hold coordinates
 * first and the source colour later, and dr, dg, db, da hold the destination. Per-draw parameters
 * come from the shared StageContext. A stage returns true to go on and false to end the chunk, so
 * the destination must be loaded before blending and stored last.
 */
#include "pixmill/pipeline/highp.h"

#include <cstring>

#include "pixmill/pipeline/gradient_lookup.h"
#include "pixmill/pixel_rect.h"

namespace vorn_pixmill::pipeline::highp {

using lanes::f32x8;
using lanes::i32x8;
using lanes::u32x8;
using lanes::u8x8;

namespace {

constexpr std::uint32_t W = kStageWidth;
using F = f32x8;

// The f32 nearest to 1/255; byte conversions multiply by it.
constexpr float kInv255 = 1.0f / 255.0f;

inline F sp(float v) noexcept { return lanes::splat<F>(v); }
inline F inv(F v) noexcept { return 1.0f - v; }
inline F vmin(F a, F b) noexcept { return lanes::min(a, b); }
inline F vmax(F a, F b) noexcept { return lanes::max(a, b); }

// The reciprocal of the dodge and burn blends. An approximation within
// 1.5·2^-12 would do; the exact quotient is within it and gives the same
// result on every processor.
inline F rcp(F v) noexcept { return 1.0f / v; }

// Strides count pixels, so the result is scaled by 4 at the end: stride 100, dy 2, dx 5 gives
// pixel 205 and byte 820. The sum is formed in 64 bits so that a large stride times dy cannot wrap
// and pass the bounds check.
[[gnu::always_inline]] inline std::size_t dst_offset(const Pipeline& p, std::uint32_t count) noexcept {
  const std::uint64_t first = std::uint64_t{p.dst.stride} * p.dy + p.dx;
  if ((first + count) * 4 > p.dst.data.size()) internal_error("pipeline access outside the destination");
  return static_cast<std::size_t>(first * 4);
}

// Clip-mask bytes of the tail lanes, 0 for the others.
[[gnu::always_inline]] inline u8x8 clip_bytes(const Pipeline& p) noexcept {
  // p.tail is W in a full chunk, so the same code reads eight bytes there and fewer at the right
  // end of a row.
  const std::uint64_t first = std::uint64_t{p.clip.stride} * p.dy + p.dx;
  if (first + p.tail > p.clip.data.size()) internal_error("pipeline access outside the clip mask");
  u8x8 bytes{};
  std::memcpy(&bytes, p.clip.data.data() + first, p.tail);
  return bytes;
}

// Coverage of at most two pixels, found from the distance to the pair's first pixel. With stride 1
// and shift x + y, for instance, rows y and y + 1 at column x give offsets 0 and 1, each with a
// tail of 1. Two pixels side by side arrive as offset 0 with a tail of 2. Every other combination,
// a full chunk included, leaves all lanes at zero coverage.
u8x8 pair_bytes(const Pipeline& p) noexcept {
  // Wrapping 32-bit arithmetic, as the blitter forms the shift.
  const std::uint32_t offset = p.pair.stride * p.dy + p.dx - p.pair.shift;
  u8x8 c{};
  if (offset == 0 && p.tail == 1) {
    c[0] = p.pair.pixels[0];
  } else if (offset == 0 && p.tail == 2) {
    c[0] = p.pair.pixels[0];
    c[1] = p.pair.pixels[1];
  } else if (offset == 1 && p.tail == 1) {
    c[0] = p.pair.pixels[1];
  }
  return c;
}

// byte / 255, a division.
inline F coverage_of(u8x8 bytes) noexcept { return __builtin_convertvector(bytes, F) / 255.0f; }

inline F unpack_channel(u32x8 px, int shift) noexcept {
  return lanes::to_float<F>((px >> shift) & 0xffu) * kInv255;
}

// Unpacks count pixels into floats, red in the lowest byte of each 32-bit pixel and alpha in the
// highest. Lanes past count stay zero because px starts cleared.
[[gnu::always_inline]] inline void load_pixels(const Pipeline& p, std::uint32_t count, F& r, F& g, F& b, F& a) noexcept {
  const std::size_t at = dst_offset(p, count);
  u32x8 px{};
  std::memcpy(&px, p.dst.data.data() + at, std::size_t{count} * 4);
  r = unpack_channel(px, 0);
  g = unpack_channel(px, 8);
  b = unpack_channel(px, 16);
  a = unpack_channel(px, 24);
}

// round-half-to-even(clamp01(v)·255), NaN giving 0. For values in 0..255
// adding and taking away 2^23 rounds half to even under the default
// rounding mode.
inline u32x8 to_byte(F v) noexcept {
  const F big = sp(8388608.0f);
  // The addition and subtraction must be evaluated as written: a build that lets the compiler
  // simplify float arithmetic would cancel them and leave plain truncation. As an example, 0.5
  // becomes 127.5 and then 128.
  const F x = (lanes::clamp01(v) * 255.0f + big) - big;
  return __builtin_convertvector(__builtin_convertvector(x, i32x8), u32x8);
}

[[gnu::always_inline]] inline void store_pixels(const Pipeline& p, std::uint32_t count, F r, F g, F b, F a) noexcept {
  const std::size_t at = dst_offset(p, count);
  const u32x8 px = to_byte(r) | (to_byte(g) << 8) | (to_byte(b) << 16) | (to_byte(a) << 24);
  // Copies count pixels only, so the pixels to the right of a tail chunk keep their values.
  std::memcpy(p.dst.data.data() + at, &px, std::size_t{count} * 4);
}

// Applies one formula to all four channels. For alpha, the two alphas also stand in for the
// colours: source_over with sa = da = 0.5 gives 0.5 + 0.5·0.5 = 0.75.
template <class Fn>
inline bool blend_all(Pipeline& p, Fn f) noexcept {
  const F sa = p.a;
  const F da = p.da;
  p.r = f(p.r, p.dr, sa, da);
  p.g = f(p.g, p.dg, sa, da);
  p.b = f(p.b, p.db, sa, da);
  p.a = f(sa, da, sa, da);
  return true;
}

// For blends whose formula suits colour only. Alpha is the source-over union whatever f does.
template <class Fn>
inline bool blend_rgb(Pipeline& p, Fn f) noexcept {
  const F sa = p.a;
  const F da = p.da;
  p.r = f(p.r, p.dr, sa, da);
  p.g = f(p.g, p.dg, sa, da);
  p.b = f(p.b, p.db, sa, da);
  p.a = sa + da * inv(sa);
  return true;
}

// Applies coverage to the source before a blend, whereas lerp_by applies it to the result after
// one. For source_over the two agree, both giving s·c + d·(1 − sa·c). They differ for blends such
// as source_in, where a weakened source would still erase the destination outside the coverage.
inline void scale_by(Pipeline& p, F c) noexcept {
  p.r = p.r * c;
  p.g = p.g * c;
  p.b = p.b * c;
  p.a = p.a * c;
}

// Needs the unblended destination still in dr, dg, db and da. Coverage 0 gives back the
// destination and coverage 1 the blended colour, up to rounding.
inline void lerp_by(Pipeline& p, F c) noexcept {
  p.r = (p.r - p.dr) * c + p.dr;
  p.g = (p.g - p.dg) * c + p.dg;
  p.b = (p.b - p.db) * c + p.db;
  p.a = (p.a - p.da) * c + p.da;
}

// Non-separable blend helpers on colour triples.
struct Rgb {
  F r, g, b;
};

inline F lum(const Rgb& c) noexcept { return c.b * 0.11f + (c.g * 0.59f + c.r * 0.3f); }
inline F max3(const Rgb& c) noexcept { return vmax(vmax(c.r, c.g), c.b); }
inline F min3(const Rgb& c) noexcept { return vmin(vmin(c.r, c.g), c.b); }
inline F sat(const Rgb& c) noexcept { return max3(c) - min3(c); }
inline Rgb scaled(const Rgb& c, F k) noexcept { return {c.r * k, c.g * k, c.b * k}; }

// Stretches the channels so that the smallest becomes 0 and the largest k: (0.2, 0.4, 0.6) with k
// = 0.8 becomes (0, 0.4, 0.8). For a grey the division is 0/0, so those lanes take 0 instead.
inline Rgb set_sat(const Rgb& c, F k) noexcept {
  const F mn = min3(c);
  const F mx = max3(c);
  const F range = mx - mn;
  const auto flat = lanes::eq(mx, mn);
  auto one = [&](F ch) { return lanes::select(flat, sp(0.0f), (ch - mn) * k / range); };
  return {one(c.r), one(c.g), one(c.b)};
}

// The weights in lum add up to 1, so adding the same difference to each channel moves the
// luminosity to l. Channels may leave the valid range here, which clip_color then repairs.
inline Rgb set_lum(const Rgb& c, F l) noexcept {
  const F diff = l - lum(c);
  return {c.r + diff, c.g + diff, c.b + diff};
}

// Pulls channels towards the luminosity until they fit 0..alpha. With l = 0.3 and a minimum of
// −0.1, that minimum becomes 0.3 − 0.4·0.3/0.4 = 0. Both quotients are computed in every lane and
// select drops the ones that do not apply, including divisions by zero. The last vmax removes
// negatives left by rounding.
inline Rgb clip_color(const Rgb& c, F alpha) noexcept {
  const F l = lum(c);
  const F mn = min3(c);
  const F mx = max3(c);
  auto one = [&](F ch) {
    ch = lanes::select(lanes::lt(mn, sp(0.0f)), l + (ch - l) * l / (l - mn), ch);
    ch = lanes::select(lanes::lt(alpha, mx), l + (ch - l) * (alpha - l) / (mx - l), ch);
    return vmax(ch, sp(0.0f));
  };
  return {one(c.r), one(c.g), one(c.b)};
}

// Colour := s·inv(da) + d·inv(sa) + R, alpha := sa + da − sa·da.
inline bool finish_non_separable(Pipeline& p, const Rgb& blended) noexcept {
  const F sa = p.a;
  const F da = p.da;
  // The callers build the blended triple from values multiplied by both alphas, so its upper limit
  // is sa·da rather than 1.
  const Rgb res = clip_color(blended, sa * da);
  p.r = p.r * inv(da) + p.dr * inv(sa) + res.r;
  p.g = p.g * inv(da) + p.dg * inv(sa) + res.g;
  p.b = p.b * inv(da) + p.db * inv(sa) + res.b;
  p.a = sa + da - sa * da;
  return true;
}

inline Rgb src(const Pipeline& p) noexcept { return {p.r, p.g, p.b}; }
inline Rgb dst(const Pipeline& p) noexcept { return {p.dr, p.dg, p.db}; }

// Sampling: a coordinate tiled for the spread mode over length len with
// inv_len = 1/len.
inline F tile(F v, float len, float inv_len, SpreadMode mode) noexcept {
  switch (mode) {
    case SpreadMode::Pad:
      // Needs no work here, since gather_at clamps the coordinate to the image edge.
      return v;
    case SpreadMode::Repeat:
      // With len 10, 23 becomes 23 − 2·10 = 3. Rounding can leave a result just outside the range,
      // which the clamp in gather_at absorbs.
      return v - lanes::floor_trunc(v * inv_len) * len;
    // Mirrors with a period of 2·len: with len 10, 12 gives u = 2 and then |2 − 0 − 10| = 8.
    case SpreadMode::Reflect: {
      const F u = v - len;
      return lanes::abs(u - lanes::floor_trunc(u * (inv_len * 0.5f)) * (2.0f * len) - len);
    }
  }
  return v;
}

// The largest f32 below v (its bit pattern minus one), for v ≥ 1.
inline float just_below(float v) noexcept {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) - 1u);
}

// Loads the source pixels at (x, y), clamped into the image (NaN gives 0).
void gather_at(const Pipeline& p, F x, F y, F& r, F& g, F& b, F& a) noexcept {
  // just_below needs a value of at least 1; for 0 its subtraction would wrap to the bit pattern of
  // a NaN.
  if (p.source_width == 0 || p.source_height == 0) internal_error("sampling without a source image");
  // The upper limit lies just below the width so that truncation gives a valid column: in an image
  // 4 wide, x = 4.0 reads column 3.
  x = vmin(vmax(x, sp(0.0f)), sp(just_below(static_cast<float>(p.source_width))));
  y = vmin(vmax(y, sp(0.0f)), sp(just_below(static_cast<float>(p.source_height))));
  const i32x8 ix = __builtin_convertvector(x, i32x8);
  const i32x8 iy = __builtin_convertvector(y, i32x8);
  u32x8 px;
  // All eight lanes are read even in a tail chunk. The clamp above keeps the unused lanes inside
  // the image too.
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t at = (std::uint64_t(std::uint32_t(iy[i])) * p.source_stride + std::uint32_t(ix[i])) * 4;
    if (at + 4 > p.source.size()) internal_error("pipeline access outside the source image");
    std::uint32_t v;
    std::memcpy(&v, p.source.data() + at, 4);
    px[i] = v;
  }
  r = unpack_channel(px, 0);
  g = unpack_channel(px, 8);
  b = unpack_channel(px, 16);
  a = unpack_channel(px, 24);
}

// Tiles each sample point by itself, so a filter reaching over an edge picks up the wrapped or
// mirrored pixel. The inverse sizes in the sampler context must match the source image.
inline void sample(const Pipeline& p, F x, F y, F& r, F& g, F& b, F& a) noexcept {
  const ImageSampleCtx& s = p.ctx->sampler;
  x = tile(x, static_cast<float>(p.source_width), s.inv_width, s.spread_mode);
  y = tile(y, static_cast<float>(p.source_height), s.inv_height, s.spread_mode);
  gather_at(p, x, y, r, g, b, a);
}

inline F fract(F v) noexcept { return v - lanes::floor_trunc(v); }

// Weight of the two middle taps of the bicubic filter, from 1/18 at t = 0 to 16/18 at t = 1.
inline F bicubic_near(F t) noexcept {
  return ((t * (-21.0f / 18.0f) + 27.0f / 18.0f) * t + 9.0f / 18.0f) * t + 1.0f / 18.0f;
}
// Weight of the two outer taps, from 0 at t = 0 to 1/18 at t = 1 and negative for t between 0 and
// 6/7. Because of the negative part, a filtered colour can fall outside 0..1.
inline F bicubic_far(F t) noexcept { return (t * t) * (t * (7.0f / 18.0f) - 6.0f / 18.0f); }

}  // namespace

bool just_return(Pipeline&) { return false; }
// Also entered in the table for store_u8 and load_mask_u8. The 8-bit mask stages have no float
// form, so a float program ends on reaching one.
bool load_dst_u8(Pipeline&) { return false; }

bool move_source_to_destination(Pipeline& p) {
  p.dr = p.r;
  p.dg = p.g;
  p.db = p.b;
  p.da = p.a;
  return true;
}

bool move_destination_to_source(Pipeline& p) {
  p.r = p.dr;
  p.g = p.dg;
  p.b = p.db;
  p.a = p.da;
  return true;
}

bool clamp_0(Pipeline& p) {
  p.r = vmax(p.r, sp(0.0f));
  p.g = vmax(p.g, sp(0.0f));
  p.b = vmax(p.b, sp(0.0f));
  p.a = vmax(p.a, sp(0.0f));
  return true;
}

// The upper bound is 1 for every channel, not the pixel's own alpha.
bool clamp_a(Pipeline& p) {
  p.r = vmin(p.r, sp(1.0f));
  p.g = vmin(p.g, sp(1.0f));
  p.b = vmin(p.b, sp(1.0f));
  p.a = vmin(p.a, sp(1.0f));
  return true;
}

bool premultiply(Pipeline& p) {
  p.r = p.r * p.a;
  p.g = p.g * p.a;
  p.b = p.b * p.a;
  return true;
}

bool uniform_color(Pipeline& p) {
  const SolidColorCtx& c = p.ctx->solid;
  p.r = sp(c.r);
  p.g = sp(c.g);
  p.b = sp(c.b);
  p.a = sp(c.a);
  return true;
}

// Starts a shader with the pixel centres in r and g: dx = 16 gives x from 16.5 to 23.5. seed_row
// shifts only the row that the shader sees, not the one written. The destination registers are
// cleared, so load_dst has to come after this stage.
bool seed_shader(Pipeline& p) {
  const F iota = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
  p.r = sp(static_cast<float>(p.dx)) + iota;
  p.g = sp(static_cast<float>(p.dy + p.ctx->seed_row) + 0.5f);
  p.b = sp(1.0f);
  p.a = F{};
  p.dr = F{};
  p.dg = F{};
  p.db = F{};
  p.da = F{};
  return true;
}

bool load_dst(Pipeline& p) {
  load_pixels(p, W, p.dr, p.dg, p.db, p.da);
  return true;
}

bool load_dst_tail(Pipeline& p) {
  load_pixels(p, p.tail, p.dr, p.dg, p.db, p.da);
  return true;
}

bool store(Pipeline& p) {
  store_pixels(p, W, p.r, p.g, p.b, p.a);
  return true;
}

bool store_tail(Pipeline& p) {
  store_pixels(p, p.tail, p.r, p.g, p.b, p.a);
  return true;
}

bool gather(Pipeline& p) {
  // The coordinates go in by value, so writing the colour into the same registers does not disturb
  // them.
  gather_at(p, p.r, p.g, p.r, p.g, p.b, p.a);
  return true;
}

bool mask_u8(Pipeline& p) {
  const u8x8 bytes = clip_bytes(p);
  // With all eight clip bytes at zero the chunk ends here, before any store, and the destination
  // stays untouched.
  if (std::bit_cast<std::uint64_t>(bytes) == 0) return false;
  scale_by(p, coverage_of(bytes));
  return true;
}

// Belongs before the blend, while lerp_u8 belongs after it with the destination loaded.
bool scale_u8(Pipeline& p) {
  scale_by(p, coverage_of(pair_bytes(p)));
  return true;
}

bool lerp_u8(Pipeline& p) {
  lerp_by(p, coverage_of(pair_bytes(p)));
  return true;
}

bool scale_1_float(Pipeline& p) {
  scale_by(p, sp(p.ctx->coverage));
  return true;
}

bool lerp_1_float(Pipeline& p) {
  lerp_by(p, sp(p.ctx->coverage));
  return true;
}

bool destination_atop(Pipeline& p) {
  return blend_all(p, [](F s, F d, F sa, F da) { return d * sa + s * inv(da); });
}
bool destination_in(Pipeline& p) {
  return blend_all(p, [](F, F d, F sa, F) { return d * sa; });
}
bool destination_out(Pipeline& p) {
  return blend_all(p, [](F, F d, F sa, F) { return d * inv(sa); });
}
bool destination_over(Pipeline& p) {
  return blend_all(p, [](F s, F d, F, F da) { return d + s * inv(da); });
}
bool source_atop(Pipeline& p) {
  return blend_all(p, [](F s, F d, F sa, F da) { return s * da + d * inv(sa); });
}
bool source_in(Pipeline& p) {
  return blend_all(p, [](F s, F, F, F da) { return s * da; });
}
bool source_out(Pipeline& p) {
  return blend_all(p, [](F s, F, F, F da) { return s * inv(da); });
}
bool source_over(Pipeline& p) {
  return blend_all(p, [](F s, F d, F sa, F) { return s + d * inv(sa); });
}
bool clear(Pipeline& p) {
  return blend_all(p, [](F, F, F, F) { return F{}; });
}
bool modulate(Pipeline& p) {
  return blend_all(p, [](F s, F d, F, F) { return s * d; });
}
bool multiply(Pipeline& p) {
  return blend_all(p, [](F s, F d, F sa, F da) { return s * inv(da) + d * inv(sa) + s * d; });
}
bool plus(Pipeline& p) {
  return blend_all(p, [](F s, F d, F, F) { return vmin(s + d, sp(1.0f)); });
}
bool screen(Pipeline& p) {
  return blend_all(p, [](F s, F d, F, F) { return s + d - s * d; });
}
bool xor_(Pipeline& p) {
  return blend_all(p, [](F s, F d, F sa, F da) { return s * inv(da) + d * inv(sa); });
}

// Opaque example: s = 0.8 and d = 0.5 give 1 − 0.5/0.8 = 0.375. The general formula divides by s
// in every lane, so lanes with s = 0 are replaced afterwards. The test d = da is outermost and
// wins when both hold.
bool color_burn(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) {
    const F general = sa * (da - vmin(da, (da - d) * sa * rcp(s))) + s * inv(da) + d * inv(sa);
    const F no_source = d * inv(sa);
    const F full_dst = d + s * inv(da);
    return lanes::select(lanes::eq(d, da), full_dst, lanes::select(lanes::eq(s, sp(0.0f)), no_source, general));
  });
}

// Opaque example: s = 0.5 and d = 0.25 give 0.25/0.5 = 0.5. Lanes with s = sa would divide by zero
// and are replaced. An empty destination channel takes precedence over that case, so it stays
// unlit even under a full source.
bool color_dodge(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) {
    const F general = sa * vmin(da, d * sa * rcp(sa - s)) + s * inv(da) + d * inv(sa);
    const F full_src = s + d * inv(sa);
    const F no_dst = s * inv(da);
    return lanes::select(lanes::eq(d, sp(0.0f)), no_dst, lanes::select(lanes::eq(s, sa), full_src, general));
  });
}

// For opaque colours this is the smaller channel: 0.3 and 0.6 give 0.9 − 0.6 = 0.3. The cross
// products with the alphas make the comparison fair between premultiplied values.
bool darken(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) { return s + d - vmax(s * da, d * sa); });
}
bool lighten(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) { return s + d - vmin(s * da, d * sa); });
}
bool difference(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) { return s + d - 2.0f * vmin(s * da, d * sa); });
}
bool exclusion(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F, F) { return s + d - 2.0f * s * d; });
}
// Uses the same two formulas as hard_light but lets the destination choose between them, where
// hard_light lets the source choose.
bool overlay(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) {
    const F low = 2.0f * s * d;
    const F high = sa * da - 2.0f * (da - d) * (sa - s);
    return s * inv(da) + d * inv(sa) + lanes::select(lanes::le(2.0f * d, da), low, high);
  });
}
bool hard_light(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) {
    const F low = 2.0f * s * d;
    const F high = sa * da - 2.0f * (da - d) * (sa - s);
    return s * inv(da) + d * inv(sa) + lanes::select(lanes::le(2.0f * s, sa), low, high);
  });
}

bool soft_light(Pipeline& p) {
  return blend_rgb(p, [](F s, F d, F sa, F da) {
    // m is the destination without its alpha, set to 0 where da is 0 so that 0/0 does not spread
    // as NaN.
    const F m = lanes::select(lanes::gt(da, sp(0.0f)), d / da, sp(0.0f));
    const F s2 = 2.0f * s;
    const F m4 = 4.0f * m;
    const F dark_src = d * (sa + (s2 - sa) * (1.0f - m));
    // Both destination curves already have m subtracted. They meet at the switch point: for m =
    // 0.25 each gives 0.25, so there is no visible step.
    const F dark_dst = (m4 * m4 + m4) * (m - 1.0f) + 7.0f * m;
    const F lite_dst = lanes::sqrt(m) - m;
    const F lite_src = d * sa + da * (s2 - sa) * lanes::select(lanes::le(4.0f * d, da), dark_dst, lite_dst);
    return s * inv(da) + d * inv(sa) + lanes::select(lanes::le(s2, sa), dark_src, lite_src);
  });
}

// Takes the hue from the source, and the saturation and luminosity from the destination. set_sat
// must come before set_lum, because changing the saturation also moves the luminosity. The
// destination terms are multiplied by sa so that everything carries both alphas, as
// finish_non_separable expects.
bool hue(Pipeline& p) {
  const F sa = p.a;
  const Rgb r = set_lum(set_sat(scaled(src(p), sa), sat(dst(p)) * sa), lum(dst(p)) * sa);
  return finish_non_separable(p, r);
}

// Keeps the destination's hue and luminosity and takes only the saturation from the source.
bool saturation(Pipeline& p) {
  const F sa = p.a;
  const F da = p.da;
  const Rgb r = set_lum(set_sat(scaled(dst(p), sa), sat(src(p)) * da), lum(dst(p)) * sa);
  return finish_non_separable(p, r);
}

// Keeps the source's hue and saturation under the destination's luminosity; luminosity swaps the
// two roles.
bool color(Pipeline& p) {
  const F sa = p.a;
  const F da = p.da;
  const Rgb r = set_lum(scaled(src(p), da), lum(dst(p)) * sa);
  return finish_non_separable(p, r);
}

bool luminosity(Pipeline& p) {
  const F sa = p.a;
  const F da = p.da;
  const Rgb r = set_lum(scaled(dst(p), sa), lum(src(p)) * da);
  return finish_non_separable(p, r);
}

// Load, blend and store in a single stage. Nothing can run between the blend and the store, so
// coverage has to be scaled into the source beforehand.
bool source_over_rgba(Pipeline& p) {
  load_pixels(p, W, p.dr, p.dg, p.db, p.da);
  source_over(p);
  store_pixels(p, W, p.r, p.g, p.b, p.a);
  return true;
}

bool source_over_rgba_tail(Pipeline& p) {
  load_pixels(p, p.tail, p.dr, p.dg, p.db, p.da);
  source_over(p);
  store_pixels(p, p.tail, p.r, p.g, p.b, p.a);
  return true;
}

bool transform(Pipeline& p) {
  const auto& ts = p.ctx->transform;
  // x and y are copied first because p.r is overwritten before the second row of the matrix uses
  // x.
  const F x = p.r;
  const F y = p.g;
  p.r = x * ts.scale_x + (y * ts.skew_x + ts.translate_x);
  p.g = x * ts.skew_y + (y * ts.scale_y + ts.translate_y);
  return true;
}

// The mirroring of tile applied to both axes, with the sizes taken from the context instead of the
// source image.
bool reflect(Pipeline& p) {
  const TileLimitCtx& lx = p.ctx->limit_x;
  const TileLimitCtx& ly = p.ctx->limit_y;
  const F x = p.r - lx.scale;
  const F y = p.g - ly.scale;
  p.r = lanes::abs(x - lanes::floor_trunc(x * (lx.inv_scale * 0.5f)) * (2.0f * lx.scale) - lx.scale);
  p.g = lanes::abs(y - lanes::floor_trunc(y * (ly.inv_scale * 0.5f)) * (2.0f * ly.scale) - ly.scale);
  return true;
}

bool repeat(Pipeline& p) {
  const TileLimitCtx& lx = p.ctx->limit_x;
  const TileLimitCtx& ly = p.ctx->limit_y;
  p.r = p.r - lanes::floor_trunc(p.r * lx.inv_scale) * lx.scale;
  p.g = p.g - lanes::floor_trunc(p.g * ly.inv_scale) * ly.scale;
  return true;
}

bool bilinear(Pipeline& p) {
  const F x = p.r;
  const F y = p.g;
  const F fx = fract(x + 0.5f);
  const F fy = fract(y + 0.5f);
  const F wx[2] = {1.0f - fx, fx};
  const F wy[2] = {1.0f - fy, fy};
  F r{}, g{}, b{}, a{};
  for (int j = 0; j < 2; ++j) {
    const F sy = j == 0 ? y - 0.5f : (y - 0.5f) + 1.0f;
    for (int i = 0; i < 2; ++i) {
      const F sx = i == 0 ? x - 0.5f : (x - 0.5f) + 1.0f;
      F sr, sg, sb, sa;
      sample(p, sx, sy, sr, sg, sb, sa);
      const F w = wx[i] * wy[j];
      r = r + w * sr;
      g = g + w * sg;
      b = b + w * sb;
      a = a + w * sa;
    }
  }
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
  return true;
}

// Sixteen samples whose weights add up to 1 on each axis. At a pixel centre such as x = 10.5, fx
// is 0 and columns 9 to 12 get 1/18, 16/18, 1/18 and 0.
bool bicubic(Pipeline& p) {
  const F x = p.r;
  const F y = p.g;
  const F fx = fract(x + 0.5f);
  const F fy = fract(y + 0.5f);
  const F one_fx = 1.0f - fx;
  const F one_fy = 1.0f - fy;
  const F wx[4] = {bicubic_far(one_fx), bicubic_near(one_fx), bicubic_near(fx), bicubic_far(fx)};
  const F wy[4] = {bicubic_far(one_fy), bicubic_near(one_fy), bicubic_near(fy), bicubic_far(fy)};
  constexpr float kOffsets[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
  F r{}, g{}, b{}, a{};
  for (int j = 0; j < 4; ++j) {
    const F sy = y + kOffsets[j];
    for (int i = 0; i < 4; ++i) {
      const F sx = x + kOffsets[i];
      F sr, sg, sb, sa;
      sample(p, sx, sy, sr, sg, sb, sa);
      const F w = wx[i] * wy[j];
      r = r + w * sr;
      g = g + w * sg;
      b = b + w * sb;
      a = a + w * sa;
    }
  }
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
  return true;
}

bool pad_x1(Pipeline& p) {
  p.r = lanes::clamp01(p.r);
  return true;
}

// Folds t into 0..1 with period 2: 1.25 becomes |0.25 − 0 − 1| = 0.75. The clamp catches rounding
// at the ends.
bool reflect_x1(Pipeline& p) {
  const F v = p.r - 1.0f;
  p.r = lanes::clamp01(lanes::abs(v - lanes::floor_trunc(v * 0.5f) * 2.0f - 1.0f));
  return true;
}

bool repeat_x1(Pipeline& p) {
  p.r = lanes::clamp01(p.r - lanes::floor_trunc(p.r));
  return true;
}

bool gradient(Pipeline& p) {
  // t is passed as a copy because the lookup writes its red result into p.r.
  gradient_lookup(p.ctx->gradient, F(p.r), p.r, p.g, p.b, p.a);
  return true;
}

bool evenly_spaced_2_stop_gradient(Pipeline& p) {
  const TwoStopCtx& c = p.ctx->two_stop;
  const F t = p.r;
  p.r = t * c.factor.r + c.bias.r;
  p.g = t * c.factor.g + c.bias.g;
  p.b = t * c.factor.b + c.bias.b;
  p.a = t * c.factor.a + c.bias.a;
  return true;
}

bool xy_to_radius(Pipeline& p) {
  p.r = lanes::sqrt(p.g * p.g + p.r * p.r);
  return true;
}

// At x = y = 0 the quotient is NaN; mask_2pt_conical_degenerates later turns such lanes
// transparent.
bool xy_to_2pt_conical_focal_on_circle(Pipeline& p) {
  const F x = p.r;
  const F y = p.g;
  p.r = x + y * y / x;
  return true;
}

bool xy_to_2pt_conical_well_behaved(Pipeline& p) {
  const F x = p.r;
  const F y = p.g;
  p.r = lanes::sqrt(y * y + x * x) - x * p.ctx->conical.p0;
  return true;
}

// Where |y| exceeds |x| the root of a negative number gives NaN, marking points the gradient does
// not reach.
bool xy_to_2pt_conical_greater(Pipeline& p) {
  const F x = p.r;
  const F y = p.g;
  p.r = lanes::sqrt(x * x - y * y) - x * p.ctx->conical.p0;
  return true;
}

// Remembers in the context which lanes have a usable t, and sets the others to 0 so that the
// colour lookup works on a number. A lane with t = 0.5 gets an all-ones mask; −0.5, 0 and NaN get
// zero. apply_vector_mask reads the mask in the same chunk, before the next one overwrites it.
bool mask_2pt_conical_degenerates(Pipeline& p) {
  const F t = p.r;
  const i32x8 degenerate = lanes::le(t, sp(0.0f)) | lanes::ne(t, t);
  p.r = lanes::select(degenerate, sp(0.0f), t);
  p.ctx->conical.mask = std::bit_cast<std::array<std::uint32_t, 8>>(~degenerate);
  return true;
}

// Must run after the colour lookup: it clears all four channels of the masked lanes, making them
// transparent black.
bool apply_vector_mask(Pipeline& p) {
  const u32x8 m = std::bit_cast<u32x8>(p.ctx->conical.mask);
  p.r = std::bit_cast<F>(std::bit_cast<u32x8>(p.r) & m);
  p.g = std::bit_cast<F>(std::bit_cast<u32x8>(p.g) & m);
  p.b = std::bit_cast<F>(std::bit_cast<u32x8>(p.b) & m);
  p.a = std::bit_cast<F>(std::bit_cast<u32x8>(p.a) & m);
  return true;
}

namespace {
// Entries start as null pointers, so a new Stage value needs a line here before a program may use
// it. The table holds the full-width forms; load_dst_tail, store_tail and source_over_rgba_tail
// are not in it and have to be put into tail programs separately.
constexpr std::array<StageFn, kStageCount> make_table() {
  std::array<StageFn, kStageCount> t{};
  auto set = [&t](Stage s, StageFn f) { t[static_cast<std::size_t>(s)] = f; };
  set(Stage::move_source_to_destination, move_source_to_destination);
  set(Stage::move_destination_to_source, move_destination_to_source);
  set(Stage::clamp_0, clamp_0);
  set(Stage::clamp_a, clamp_a);
  set(Stage::premultiply, premultiply);
  set(Stage::uniform_color, uniform_color);
  set(Stage::seed_shader, seed_shader);
  set(Stage::load_dst, load_dst);
  set(Stage::store, store);
  set(Stage::load_dst_u8, load_dst_u8);
  set(Stage::store_u8, load_dst_u8);
  set(Stage::gather, gather);
  set(Stage::load_mask_u8, load_dst_u8);
  set(Stage::mask_u8, mask_u8);
  set(Stage::scale_u8, scale_u8);
  set(Stage::lerp_u8, lerp_u8);
  set(Stage::scale_1_float, scale_1_float);
  set(Stage::lerp_1_float, lerp_1_float);
  set(Stage::destination_atop, destination_atop);
  set(Stage::destination_in, destination_in);
  set(Stage::destination_out, destination_out);
  set(Stage::destination_over, destination_over);
  set(Stage::source_atop, source_atop);
  set(Stage::source_in, source_in);
  set(Stage::source_out, source_out);
  set(Stage::source_over, source_over);
  set(Stage::clear, clear);
  set(Stage::modulate, modulate);
  set(Stage::multiply, multiply);
  set(Stage::plus, plus);
  set(Stage::screen, screen);
  set(Stage::xor_, xor_);
  set(Stage::color_burn, color_burn);
  set(Stage::color_dodge, color_dodge);
  set(Stage::darken, darken);
  set(Stage::difference, difference);
  set(Stage::exclusion, exclusion);
  set(Stage::hard_light, hard_light);
  set(Stage::lighten, lighten);
  set(Stage::overlay, overlay);
  set(Stage::soft_light, soft_light);
  set(Stage::hue, hue);
  set(Stage::saturation, saturation);
  set(Stage::color, color);
  set(Stage::luminosity, luminosity);
  set(Stage::source_over_rgba, source_over_rgba);
  set(Stage::transform, transform);
  set(Stage::reflect, reflect);
  set(Stage::repeat, repeat);
  set(Stage::bilinear, bilinear);
  set(Stage::bicubic, bicubic);
  set(Stage::pad_x1, pad_x1);
  set(Stage::reflect_x1, reflect_x1);
  set(Stage::repeat_x1, repeat_x1);
  set(Stage::gradient, gradient);
  set(Stage::evenly_spaced_2_stop_gradient, evenly_spaced_2_stop_gradient);
  set(Stage::xy_to_radius, xy_to_radius);
  set(Stage::xy_to_2pt_conical_focal_on_circle, xy_to_2pt_conical_focal_on_circle);
  set(Stage::xy_to_2pt_conical_well_behaved, xy_to_2pt_conical_well_behaved);
  set(Stage::xy_to_2pt_conical_greater, xy_to_2pt_conical_greater);
  set(Stage::mask_2pt_conical_degenerates, mask_2pt_conical_degenerates);
  set(Stage::apply_vector_mask, apply_vector_mask);
  return t;
}
}  // namespace

const std::array<StageFn, kStageCount> kStages = make_table();

// Both function lists must describe the same drawing, the tail list with the variants that touch
// only p.tail pixels. A row from 3 to 22 runs full chunks at 3 and 11 and then a tail of 3 pixels
// at 19. An empty rectangle runs nothing.
void start(const StageFn* functions, const StageFn* tail_functions, const PixelRect& rect,
           const PairMaskCtx& pair, const ClipMaskCtx& clip, StageContext& ctx, PixmapRef source,
           DestinationView dst) {
  Pipeline p;
  p.dst = dst;
  p.clip = clip;
  p.pair = pair;
  p.ctx = &ctx;
  p.source = source.data();
  p.source_width = source.width();
  p.source_height = source.height();
  p.source_stride = source.stride();
  const std::uint32_t right = rect.right();
  for (std::uint32_t y = rect.top(); y < rect.bottom(); ++y) {
    std::uint32_t x = rect.left();
    p.dy = y;
    while (x + W <= right) {
      // The program position is reset for each chunk so that every chunk begins at the first
      // stage.
      p.functions = functions;
      p.index = 0;
      p.dx = x;
      p.tail = W;
      run_chunk(p);
      x += W;
    }
    if (x != right) {
      p.functions = tail_functions;
      p.index = 0;
      p.dx = x;
      p.tail = right - x;
      run_chunk(p);
    }
  }
}

}  // namespace vorn_pixmill::pipeline::highp
