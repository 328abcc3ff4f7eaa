/*
 * Runs a list of stage functions over a pixel rectangle, 16 pixels at a time, with each colour
 * channel held as 16-bit lanes on a 0..255 scale. start walks the rows, sets the position and
 * pixel count in one Pipeline, and run_chunk calls the listed stages in order until one returns
 * false. Stages hand data on through the registers: r, g, b, a for the source or result, and dr,
 * dg, db, da for the destination. In gradient runs the four source registers first carry float x
 * and y, so seeding and coordinate stages must come before the gradient stage that replaces them
 * with colour. Stages that mix with the destination need it loaded first, and a store stage writes
 * the source registers back.
 */
#include "pixmill/pipeline/lowp.h"

#include <cstring>

#include "pixmill/color.h"
#include "pixmill/pipeline/gradient_lookup.h"
#include "pixmill/pixel_rect.h"

namespace vorn_pixmill::pipeline::lowp {

using lanes::f32x16;
using lanes::i32x16;
using lanes::u16x16;
using lanes::u32x16;
using lanes::u8x16;

namespace {

// Must match the 16 lanes of the vectors: load_dst_u8, for one, leaves its buffer uninitialised
// and relies on W bytes filling it.
constexpr std::uint32_t W = kStageWidth;

inline u16x16 splat16(std::uint16_t v) noexcept { return lanes::splat<u16x16>(v); }

// (v + 255) >> 8 in wrapping 16-bit lanes.
inline u16x16 div255(u16x16 v) noexcept { return (v + 255) >> 8; }
// Lanes must be at most 255, since a larger one wraps: 256 would give 65535.
inline u16x16 inv(u16x16 v) noexcept { return 255 - v; }

inline u16x16 vmin(u16x16 a, u16x16 b) noexcept { return lanes::min(a, b); }
inline u16x16 vmax(u16x16 a, u16x16 b) noexcept { return lanes::max(a, b); }

// Views the 32 bytes as four 64-bit words, so a single scalar test covers all 16 lanes.
inline bool all_zero(u16x16 v) noexcept {
  const auto words = std::bit_cast<std::array<std::uint64_t, 4>>(v);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// Pixel index of the chunk's first lane in the destination, checked for
// count pixels of size bytes each.
[[gnu::always_inline]] inline std::size_t dst_offset(const Pipeline& p, std::uint32_t count, std::size_t size) noexcept {
  // Widened to 64 bits before multiplying, so a large stride times dy cannot wrap and slip past
  // the bounds check. The stride counts pixels; with stride 100, dy 2, dx 16 and 4-byte pixels,
  // first is 216 and the byte offset 864.
  const std::uint64_t first = std::uint64_t{p.dst.stride} * p.dy + p.dx;
  if ((first + count) * size > p.dst.data.size()) internal_error("pipeline access outside the destination");
  return static_cast<std::size_t>(first * size);
}

// The clip-mask bytes under the chunk's tail lanes; 0 in the other lanes.
[[gnu::always_inline]] inline u16x16 clip_coverage(const Pipeline& p) noexcept {
  // Reads p.tail bytes even in full chunks, which is why start sets tail to W there. The same
  // function therefore serves full and tail runs.
  const std::uint64_t first = std::uint64_t{p.clip.stride} * p.dy + p.dx;
  if (first + p.tail > p.clip.data.size()) internal_error("pipeline access outside the clip mask");
  u8x16 bytes{};
  std::memcpy(&bytes, p.clip.data.data() + first, p.tail);
  return __builtin_convertvector(bytes, u16x16);
}

// The two-pixel coverage of the chunk.
u16x16 pair_coverage(const Pipeline& p) noexcept {
  // Wrapping 32-bit arithmetic, as the blitter forms the shift.
  const std::uint32_t offset = p.pair.stride * p.dy + p.dx - p.pair.shift;
  // Combinations not listed below keep zero coverage, including a full chunk and a chunk left of
  // the pair, whose offset wraps to a huge value. Under lerp_u8 such lanes keep the destination.
  u16x16 c{};
  if (offset == 0 && p.tail == 1) {
    c[0] = p.pair.pixels[0];
  } else if (offset == 0 && p.tail == 2) {
    c[0] = p.pair.pixels[0];
    c[1] = p.pair.pixels[1];
  } else if (offset == 1 && p.tail == 1) {
    // The chunk starts on the second pixel of the pair, so its first lane takes the second
    // coverage value.
    c[0] = p.pair.pixels[1];
  }
  return c;
}

// Unpacks RGBA8 pixels into the four channel registers.
inline void unpack(const u32x16& px, u16x16& r, u16x16& g, u16x16& b, u16x16& a) noexcept {
  // Red is the lowest byte because pixels are loaded as little-endian words. Alpha needs no mask,
  // as the unsigned shift brings in zeros.
  r = __builtin_convertvector(px & 0xffu, u16x16);
  g = __builtin_convertvector((px >> 8) & 0xffu, u16x16);
  b = __builtin_convertvector((px >> 16) & 0xffu, u16x16);
  a = __builtin_convertvector(px >> 24, u16x16);
}

// Packs the low byte of each lane.
inline u32x16 pack(u16x16 r, u16x16 g, u16x16 b, u16x16 a) noexcept {
  // Lanes are widened to 32 bits before shifting, so no bits are lost. The mask keeps a lane above
  // 255 from spilling into the next channel; 256 would be stored as 0.
  const u32x16 r32 = __builtin_convertvector(r & 0xff, u32x16);
  const u32x16 g32 = __builtin_convertvector(g & 0xff, u32x16);
  const u32x16 b32 = __builtin_convertvector(b & 0xff, u32x16);
  const u32x16 a32 = __builtin_convertvector(a & 0xff, u32x16);
  return r32 | (g32 << 8) | (b32 << 16) | (a32 << 24);
}

[[gnu::always_inline]] inline void load_pixels(const Pipeline& p, std::uint32_t count, u16x16& r, u16x16& g, u16x16& b, u16x16& a) noexcept {
  const std::size_t at = dst_offset(p, count, 4);
  // Zeroed first, so in a tail load the lanes beyond count hold transparent black rather than
  // leftover data.
  u32x16 px{};
  std::memcpy(&px, p.dst.data.data() + at, std::size_t{count} * 4);
  unpack(px, r, g, b, a);
}

[[gnu::always_inline]] inline void store_pixels(const Pipeline& p, std::uint32_t count, u16x16 r, u16x16 g, u16x16 b, u16x16 a) noexcept {
  const std::size_t at = dst_offset(p, count, 4);
  const u32x16 px = pack(r, g, b, a);
  // Copies only count pixels, so bytes to the right of a tail chunk are left untouched.
  std::memcpy(p.dst.data.data() + at, &px, std::size_t{count} * 4);
}

// One Porter-Duff or arithmetic formula applied to all four channels.
template <class F>
inline bool blend_all(Pipeline& p, F f) noexcept {
  // Formulas get s, d, sa and da in that order. They count on premultiplied input (s <= sa, d <=
  // da), which keeps sums of products within 16 bits.
  const u16x16 sa = p.a;
  const u16x16 da = p.da;
  p.r = f(p.r, p.dr, sa, da);
  p.g = f(p.g, p.dg, sa, da);
  p.b = f(p.b, p.db, sa, da);
  // Alpha goes through the same formula with itself as the channel value, so a lambda must also be
  // right for s = sa and d = da.
  p.a = f(sa, da, sa, da);
  return true;
}

// A separable blend: f for the colour channels, source-over for alpha.
template <class F>
inline bool blend_rgb(Pipeline& p, F f) noexcept {
  const u16x16 sa = p.a;
  const u16x16 da = p.da;
  p.r = f(p.r, p.dr, sa, da);
  p.g = f(p.g, p.dg, sa, da);
  p.b = f(p.b, p.db, sa, da);
  // Cannot pass 255: div255(da * (255 - sa)) is at most 255 - sa.
  p.a = sa + div255(da * inv(sa));
  return true;
}

// Coverage 255 leaves a channel unchanged and 0 clears it: 128 * 255 + 255 = 32895, and 32895 >> 8
// is 128 again.
inline void scale_by(Pipeline& p, u16x16 c) noexcept {
  p.r = div255(p.r * c);
  p.g = div255(p.g * c);
  p.b = div255(p.b * c);
  p.a = div255(p.a * c);
}

// The two weights add up to 255, so with channels up to 255 the sum is at most 65025, and adding
// 255 in div255 still fits in 16 bits. The destination must already be loaded.
inline void lerp_by(Pipeline& p, u16x16 c) noexcept {
  const u16x16 ic = 255 - c;
  p.r = div255(p.r * c + p.dr * ic);
  p.g = div255(p.g * c + p.dg * ic);
  p.b = div255(p.b * c + p.db * ic);
  p.a = div255(p.a * c + p.da * ic);
}

// Spreads the context's one coverage value over all lanes. It must not exceed 255, or the inverse
// weight in lerp_by wraps.
inline u16x16 coverage_lanes(const Pipeline& p) noexcept {
  return splat16(color::to_lane_u16(p.ctx->coverage));
}

// trunc(clamp(v·255 + 0.5, 0, 65535)), NaN giving 0.
inline u16x16 to_lane(f32x16 v) noexcept {
  // Adding 0.5 makes the later truncation round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
  f32x16 x = v * 255.0f + 0.5f;
  // x is the first argument of max, so a NaN lane takes the 0. The bounds also keep the
  // conversions below in range.
  x = lanes::min(lanes::max(x, lanes::splat<f32x16>(0.0f)), lanes::splat<f32x16>(65535.0f));
  return __builtin_convertvector(__builtin_convertvector(x, i32x16), u16x16);
}

// Gradient colours: colour channels are clamped to 0..1 first, alpha is
// not.
inline void gradient_to_lanes(Pipeline& p, f32x16 r, f32x16 g, f32x16 b, f32x16 a) noexcept {
  p.r = to_lane(lanes::clamp01(r));
  p.g = to_lane(lanes::clamp01(g));
  p.b = to_lane(lanes::clamp01(b));
  p.a = to_lane(a);
}

// The 16 floats need 64 bytes, so x occupies the raw bits of r and g, and y those of b and a.
// While coordinates are held there, a colour stage would corrupt them.
inline f32x16 get_x(const Pipeline& p) noexcept { return lanes::join(p.r, p.g); }
inline f32x16 get_y(const Pipeline& p) noexcept { return lanes::join(p.b, p.a); }
inline void set_x(Pipeline& p, f32x16 v) noexcept { lanes::split(v, p.r, p.g); }
inline void set_y(Pipeline& p, f32x16 v) noexcept { lanes::split(v, p.b, p.a); }

}  // namespace

// Fills table slots that have no 16-bit stage; returning false ends the chunk there.
bool null_fn(Pipeline&) { return false; }
bool just_return(Pipeline&) { return false; }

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

// Alpha is only read, so colours end up at or below alpha, as the blend formulas expect.
bool premultiply(Pipeline& p) {
  p.r = div255(p.r * p.a);
  p.g = div255(p.g * p.a);
  p.b = div255(p.b * p.a);
  return true;
}

bool uniform_color(Pipeline& p) {
  const auto& c = p.ctx->solid.rgba;
  p.r = splat16(c[0]);
  p.g = splat16(c[1]);
  p.b = splat16(c[2]);
  p.a = splat16(c[3]);
  return true;
}

bool seed_shader(Pipeline& p) {
  // Offsets of the pixel centres: a chunk at dx 16 gets x from 16.5 to 31.5.
  const f32x16 iota = {0.5f, 1.5f, 2.5f,  3.5f,  4.5f,  5.5f,  6.5f,  7.5f,
                       8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, 14.5f, 15.5f};
  set_x(p, lanes::splat<f32x16>(static_cast<float>(p.dx)) + iota);
  // One row per chunk, so y is the same in all lanes. seed_row is added as an integer, before the
  // conversion to float.
  set_y(p, lanes::splat<f32x16>(static_cast<float>(p.dy + p.ctx->seed_row) + 0.5f));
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

// For one-byte-per-pixel destinations: the byte goes to da, and the colour registers are left
// alone.
bool load_dst_u8(Pipeline& p) {
  const std::size_t at = dst_offset(p, W, 1);
  u8x16 bytes;
  std::memcpy(&bytes, p.dst.data.data() + at, W);
  p.da = __builtin_convertvector(bytes, u16x16);
  return true;
}

// Reads only tail bytes, so it stays inside the row; the remaining lanes of da become 0.
bool load_dst_u8_tail(Pipeline& p) {
  const std::size_t at = dst_offset(p, p.tail, 1);
  u8x16 bytes{};
  std::memcpy(&bytes, p.dst.data.data() + at, p.tail);
  p.da = __builtin_convertvector(bytes, u16x16);
  return true;
}

bool store_u8(Pipeline& p) {
  const std::size_t at = dst_offset(p, W, 1);
  // The conversion keeps the low byte of each lane, so alpha must be within 0..255 here.
  const u8x16 bytes = __builtin_convertvector(p.a, u8x16);
  std::memcpy(p.dst.data.data() + at, &bytes, W);
  return true;
}

bool store_u8_tail(Pipeline& p) {
  const std::size_t at = dst_offset(p, p.tail, 1);
  const u8x16 bytes = __builtin_convertvector(p.a, u8x16);
  std::memcpy(p.dst.data.data() + at, &bytes, p.tail);
  return true;
}

// Makes the clip mask itself the source: colour zero, alpha equal to the coverage.
bool load_mask_u8(Pipeline& p) {
  p.r = u16x16{};
  p.g = u16x16{};
  p.b = u16x16{};
  p.a = clip_coverage(p);
  return true;
}

bool mask_u8(Pipeline& p) {
  const u16x16 c = clip_coverage(p);
  // Nothing is covered: the chunk ends before anything is loaded or stored.
  if (all_zero(c)) return false;
  scale_by(p, c);
  return true;
}

// Scales the source, so it belongs before the blend, whereas lerp_u8 mixes a finished blend result
// with the loaded destination.
bool scale_u8(Pipeline& p) {
  scale_by(p, pair_coverage(p));
  return true;
}

bool lerp_u8(Pipeline& p) {
  lerp_by(p, pair_coverage(p));
  return true;
}

bool scale_1_float(Pipeline& p) {
  scale_by(p, coverage_lanes(p));
  return true;
}

bool lerp_1_float(Pipeline& p) {
  lerp_by(p, coverage_lanes(p));
  return true;
}

bool destination_atop(Pipeline& p) {
  // Fits in 16 bits for premultiplied input: d * sa + s * (255 - da) is at most 255 * sa.
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) { return div255(d * sa + s * inv(da)); });
}
bool destination_in(Pipeline& p) {
  return blend_all(p, [](u16x16, u16x16 d, u16x16 sa, u16x16) { return div255(d * sa); });
}
bool destination_out(Pipeline& p) {
  return blend_all(p, [](u16x16, u16x16 d, u16x16 sa, u16x16) { return div255(d * inv(sa)); });
}
bool destination_over(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16, u16x16 da) { return d + div255(s * inv(da)); });
}
bool source_atop(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) { return div255(s * da + d * inv(sa)); });
}
bool source_in(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16, u16x16, u16x16 da) { return div255(s * da); });
}
bool source_out(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16, u16x16, u16x16 da) { return div255(s * inv(da)); });
}
bool source_over(Pipeline& p) {
  // With premultiplied input the second term is at most 255 - sa, so the sum stays within 255
  // without a clamp.
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16) { return s + div255(d * inv(sa)); });
}
bool clear(Pipeline& p) {
  return blend_all(p, [](u16x16, u16x16, u16x16, u16x16) { return u16x16{}; });
}
bool modulate(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16, u16x16) { return div255(s * d); });
}
bool multiply(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    // The three products peak at 255 * (sa + da) - sa * da, which never exceeds 65025 while s <=
    // sa and d <= da.
    return div255(s * inv(da) + d * inv(sa) + s * d);
  });
}
bool plus(Pipeline& p) {
  // The sum reaches at most 510, far from wrapping, so capping afterwards is enough.
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16, u16x16) { return vmin(s + d, splat16(255)); });
}
bool screen(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16, u16x16) { return s + d - div255(s * d); });
}
bool xor_(Pipeline& p) {
  return blend_all(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) { return div255(s * inv(da) + d * inv(sa)); });
}

bool darken(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    // For opaque pixels div255(v * 255) is exactly v, so this is s + d - max(s, d), the smaller
    // value. lighten subtracts the minimum and so keeps the larger.
    return s + d - div255(vmax(s * da, d * sa));
  });
}
bool lighten(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    return s + d - div255(vmin(s * da, d * sa));
  });
}
bool difference(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    // Opaque example: s 200 and d 50 give 250 - 2 * 50 = 150. The rounded product never exceeds
    // the smaller of s and d, so the result cannot go below zero.
    return s + d - 2 * div255(vmin(s * da, d * sa));
  });
}
bool exclusion(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16, u16x16) { return s + d - 2 * div255(s * d); });
}
bool overlay(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    const u16x16 low = 2 * s * d;
    // Both branches are computed for every lane, and the one not selected may wrap harmlessly.
    // With all inputs 255, low is 130050 and wraps to 64514, but 2 * d > da selects high, which is
    // 65025.
    const u16x16 high = sa * da - 2 * (da - d) * (sa - s);
    return div255(s * inv(da) + d * inv(sa) + lanes::select(lanes::le(2 * d, da), low, high));
  });
}
bool hard_light(Pipeline& p) {
  return blend_rgb(p, [](u16x16 s, u16x16 d, u16x16 sa, u16x16 da) {
    const u16x16 low = 2 * s * d;
    const u16x16 high = sa * da - 2 * (da - d) * (sa - s);
    // Same formula as overlay, but the source rather than the destination picks the branch.
    return div255(s * inv(da) + d * inv(sa) + lanes::select(lanes::le(2 * s, sa), low, high));
  });
}

// Does load, source-over and store in one stage, so it needs no separate load_dst or store. The
// tail form differs only in touching p.tail pixels.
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
  // Both coordinates are copied out first, because the new y still needs the old x after set_x has
  // overwritten it.
  const f32x16 x = get_x(p);
  const f32x16 y = get_y(p);
  set_x(p, x * ts.scale_x + (y * ts.skew_x + ts.translate_x));
  set_y(p, x * ts.skew_y + (y * ts.scale_y + ts.translate_y));
  return true;
}

bool pad_x1(Pipeline& p) {
  // Positions outside 0..1 take the nearest end; NaN becomes 0.
  set_x(p, lanes::clamp01(get_x(p)));
  return true;
}

bool reflect_x1(Pipeline& p) {
  // Folds x into a mirrored wave of period 2. For 1.25, v is 0.25, twice is 0 and the result 0.75;
  // for 2.25, v is 1.25, twice is still 0 and the result 0.25.
  const f32x16 v = get_x(p) - 1.0f;
  const f32x16 twice = lanes::floor_round(v * 0.5f) * 2.0f;
  set_x(p, lanes::clamp01(lanes::abs(v - twice - 1.0f)));
  return true;
}

bool repeat_x1(Pipeline& p) {
  const f32x16 t = get_x(p);
  // Keeps the fraction: 2.25 gives 0.25, and -0.25 gives 0.75 because the floor is -1. An infinite
  // input turns into NaN in the subtraction, and the clamp makes that 0.
  set_x(p, lanes::clamp01(t - lanes::floor_round(t)));
  return true;
}

bool gradient(Pipeline& p) {
  f32x16 r, g, b, a;
  // Only x is used as the gradient position. Any pad, reflect or repeat stage must run earlier,
  // because the next call overwrites x and y with colour.
  gradient_lookup(p.ctx->gradient, get_x(p), r, g, b, a);
  gradient_to_lanes(p, r, g, b, a);
  return true;
}

bool evenly_spaced_2_stop_gradient(Pipeline& p) {
  const TwoStopCtx& c = p.ctx->two_stop;
  const f32x16 t = get_x(p);
  // Each channel is a straight line in x: factor 0.5 and bias 0.25 at x 0.5 give 0.5, stored as
  // 128.
  gradient_to_lanes(p, t * c.factor.r + c.bias.r, t * c.factor.g + c.bias.g, t * c.factor.b + c.bias.b,
                    t * c.factor.a + c.bias.a);
  return true;
}

bool xy_to_radius(Pipeline& p) {
  const f32x16 x = get_x(p);
  const f32x16 y = get_y(p);
  // Replaces x with the distance from the origin, so (3, 4) gives 5. y is left as it was.
  set_x(p, lanes::sqrt(y * y + x * x));
  return true;
}

namespace {
constexpr std::array<StageFn, kStageCount> make_table() {
  std::array<StageFn, kStageCount> t{};
  // Every slot starts as null_fn, so a stage not set below ends the chunk instead of calling a
  // null pointer.
  for (auto& f : t) f = null_fn;
  // Slots are indexed by the enum value, so the order of these calls does not matter. The _tail
  // functions have no slot here; they reach start through its separate tail list.
  auto set = [&t](Stage s, StageFn f) { t[static_cast<std::size_t>(s)] = f; };
  set(Stage::move_source_to_destination, move_source_to_destination);
  set(Stage::move_destination_to_source, move_destination_to_source);
  set(Stage::premultiply, premultiply);
  set(Stage::uniform_color, uniform_color);
  set(Stage::seed_shader, seed_shader);
  set(Stage::load_dst, load_dst);
  set(Stage::store, store);
  set(Stage::load_dst_u8, load_dst_u8);
  set(Stage::store_u8, store_u8);
  set(Stage::load_mask_u8, load_mask_u8);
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
  set(Stage::darken, darken);
  set(Stage::difference, difference);
  set(Stage::exclusion, exclusion);
  set(Stage::hard_light, hard_light);
  set(Stage::lighten, lighten);
  set(Stage::overlay, overlay);
  set(Stage::source_over_rgba, source_over_rgba);
  set(Stage::transform, transform);
  set(Stage::pad_x1, pad_x1);
  set(Stage::reflect_x1, reflect_x1);
  set(Stage::repeat_x1, repeat_x1);
  set(Stage::gradient, gradient);
  set(Stage::evenly_spaced_2_stop_gradient, evenly_spaced_2_stop_gradient);
  set(Stage::xy_to_radius, xy_to_radius);
  return t;
}
}  // namespace

// make_table is constexpr, so the table is filled before any dynamic initialisation could read it.
const std::array<StageFn, kStageCount> kStages = make_table();

void start(const StageFn* functions, const StageFn* tail_functions, const PixelRect& rect,
           const PairMaskCtx& pair, const ClipMaskCtx& clip, StageContext& ctx, DestinationView dst) {
  // One Pipeline serves the whole rectangle, so registers keep their values from chunk to chunk.
  // Each stage list must set the registers it reads.
  Pipeline p;
  p.dst = dst;
  p.clip = clip;
  p.pair = pair;
  p.ctx = &ctx;
  const std::uint32_t right = rect.right();
  for (std::uint32_t y = rect.top(); y < rect.bottom(); ++y) {
    std::uint32_t x = rect.left();
    p.dy = y;
    // With left 3 and right 40, full chunks start at 3 and 19, and the tail starts at 35 with 5
    // pixels.
    while (x + W <= right) {
      p.functions = functions;
      // run_chunk advances index, so it must be reset before each chunk.
      p.index = 0;
      p.dx = x;
      p.tail = W;
      run_chunk(p);
      x += W;
    }
    // Skipped when the width is a multiple of W, so tail stages see a count from 1 to W - 1.
    if (x != right) {
      p.functions = tail_functions;
      p.index = 0;
      p.dx = x;
      p.tail = right - x;
      run_chunk(p);
    }
  }
}

}  // namespace vorn_pixmill::pipeline::lowp
