/*
 * Converts CMYK to sRGB through a four-dimensional colour table and builds such tables from a
 * profile's transform. Sampling splits C, M and Y into tetrahedra and then blends two K slices
 * linearly; images go through integer arithmetic, single colours through doubles, reading either a
 * finished table or entries fetched on demand. Baking runs every grid ink through the transform
 * and then corrects the resulting bytes, so compensation is already part of the table that the
 * samplers read. Bake and samplers share one layout, C running fastest and K slowest, and have to
 * change together.
 */
#include "graphics/icc_bpc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/numeric.h"
#include "common/to_byte.h"

namespace vorn_graphics::icc {

namespace {

// Grid points per ink axis. A table then has 17^4 = 83521 entries, or 250563 bytes, and
// neighbouring points lie about 16 byte levels apart.
constexpr std::uint8_t kBakeGrid = 17;

std::size_t table_bytes(std::uint8_t grid) {
  // The product is taken in size_t, since at grid 255 the fourth power alone, 4228250625, is
  // beyond int.
  const std::size_t g = grid;
  return g * g * g * g * 3;
}

// The tetrahedral walk in (C, M, Y) steps along the axes by falling
// fraction. Ties may go either way: the sum is the same.
template <class F>
inline void order_axes(F fc, F fm, F fy, std::size_t dc, std::size_t dm, std::size_t dy,
                       F& f1, F& f2, F& f3, std::size_t& d1, std::size_t& d2,
                       std::size_t& d3) {
  // For fractions 0.2, 0.5 and 0.3 of C, M and Y the walk goes along M, then Y, then C. Each step
  // has to travel with its own fraction, or the walk would visit the wrong corners.
  if (fc >= fm) {
    if (fm >= fy) {
      f1 = fc, f2 = fm, f3 = fy, d1 = dc, d2 = dm, d3 = dy;
    } else if (fc >= fy) {
      f1 = fc, f2 = fy, f3 = fm, d1 = dc, d2 = dy, d3 = dm;
    } else {
      f1 = fy, f2 = fc, f3 = fm, d1 = dy, d2 = dc, d3 = dm;
    }
  } else {
    if (fc >= fy) {
      f1 = fm, f2 = fc, f3 = fy, d1 = dm, d2 = dc, d3 = dy;
    } else if (fm >= fy) {
      f1 = fm, f2 = fy, f3 = fc, d1 = dm, d2 = dy, d3 = dc;
    } else {
      f1 = fy, f2 = fm, f3 = fc, d1 = dy, d2 = dm, d3 = dc;
    }
  }
}

// Puts the larger fraction (with its step) first.
inline void sort_pair(int& fa, std::size_t& da, int& fb, std::size_t& db) {
  // On a tie nothing moves. All four results are picked from the old values before any is written
  // back, because the arguments are overwritten in place.
  const bool swap = fb > fa;
  const int f_hi = swap ? fb : fa, f_lo = swap ? fa : fb;
  const std::size_t d_hi = swap ? db : da, d_lo = swap ? da : db;
  fa = f_hi, fb = f_lo, da = d_hi, db = d_lo;
}

// 255 times the interpolated value of each channel inside one K slice.
inline void tetra3(const std::uint8_t* p0, std::size_t d1, std::size_t d2, std::size_t d3, int f1,
                   int f2, int f3, int out[3]) {
  // The corners accumulate: p1 is one step along the axis with the largest fraction, p3 has taken
  // all three. A step of 0 makes a corner coincide with the one before it, so that axis adds
  // nothing.
  const std::uint8_t* p1 = p0 + d1;
  const std::uint8_t* p2 = p1 + d2;
  const std::uint8_t* p3 = p2 + d3;
  for (int ch = 0; ch < 3; ++ch) {
    // With f1 >= f2 >= f3 this weights the corners by 255 - f1, f1 - f2, f2 - f3 and f3, none
    // negative, so the sum stays within 0 to 65025. Corners 10, 20, 20, 40 with fractions 200,
    // 100, 50 give 2550 + 2000 + 0 + 1000 = 5550, or 21.76 after division by 255.
    out[ch] = 255 * p0[ch] + f1 * (p1[ch] - p0[ch]) + f2 * (p2[ch] - p1[ch]) +
              f3 * (p3[ch] - p2[ch]);
  }
}

}  // namespace

void apply_clut4_into(std::span<const std::uint8_t> table, std::uint8_t grid,
                      std::span<const std::uint8_t> samples, std::size_t pixel_count,
                      std::span<std::uint8_t> dst) {
  // The count is cut to what dst can hold, then to whole four-byte samples. With 10 pixels wanted
  // and 30 sample bytes, 7 are converted and the last 3 blackened. Bytes of dst after pixel_count
  // pixels stay as they were.
  pixel_count = std::min(pixel_count, dst.size() / 3);
  const std::size_t usable = std::min(pixel_count, samples.size() / 4);
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(usable * 3),
            dst.begin() + static_cast<std::ptrdiff_t>(pixel_count * 3), std::uint8_t{0});
  // Grid 0 needs its own test: table_bytes(0) is 0, so any table would pass the size check.
  if (grid == 0 || table.size() < table_bytes(grid)) {
    std::fill(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(usable * 3),
              std::uint8_t{0});
    return;
  }
  const int h = grid - 1;
  // Strides in bytes, matching the loop order in bake_clut4_from_transform. For 17 points they are
  // 3, 51, 867 and 14739.
  const std::size_t sc = 3, sm = 3 * std::size_t{grid}, sy = sm * grid, sk = sy * grid;
  const std::uint8_t* t = table.data();
  const std::uint8_t* s = samples.data();
  std::uint8_t* out = dst.data();
  for (std::size_t p = 0; p < usable; ++p, s += 4, out += 3) {
    int idx[4], frac[4];
    std::size_t step[4];
    const std::size_t strides[4] = {sc, sm, sy, sk};
    for (int a = 0; a < 4; ++a) {
      // The grid position in units of 1/255 of a cell, exact in integers. With 17 points a sample
      // of 200 gives 3200, so index 12 and fraction 140.
      const int hv = h * s[a];
      idx[a] = hv / 255;
      frac[a] = hv - 255 * idx[a];
      // A sample of 255 lands on the last grid point with fraction 0. Its step is zeroed, since a
      // full stride from there would reach into another row or past the table.
      step[a] = idx[a] < h ? strides[a] : 0;
    }
    // Sorting network instead of branches: image pixels order their
    // fractions unpredictably.
    int f1 = frac[0], f2 = frac[1], f3 = frac[2];
    std::size_t d1 = step[0], d2 = step[1], d3 = step[2];
    // The first two comparisons bring the largest fraction to the front, the third orders the
    // other two. K takes no part, as it is blended between slices afterwards.
    sort_pair(f1, d1, f2, d2);
    sort_pair(f1, d1, f3, d3);
    sort_pair(f2, d2, f3, d3);
    const std::size_t base = idx[0] * sc + idx[1] * sm + idx[2] * sy;
    const std::uint8_t* lo = t + base + idx[3] * sk;
    const int fk = frac[3];
    int s_lo[3], s_hi[3];
    tetra3(lo, d1, d2, d3, f1, f2, f3, s_lo);
    // At the last K point there is no higher slice to read. Copying the lower one does not alter
    // the blend, because fk is 0 there.
    if (step[3]) {
      tetra3(lo + step[3], d1, d2, d3, f1, f2, f3, s_hi);
    } else {
      s_hi[0] = s_lo[0], s_hi[1] = s_lo[1], s_hi[2] = s_lo[2];
    }
    for (int ch = 0; ch < 3; ++ch) {
      // The slices carry a factor of 255 and the K weights another, so the divisor is 255 * 255 =
      // 65025, with half of it added for rounding. The largest sum, about 16.6 million, fits in
      // int.
      const int v = (s_lo[ch] * (255 - fk) + s_hi[ch] * fk + 32512) / 65025;
      out[ch] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

Bytes apply_clut4_cmyk_to_rgb(std::span<const std::uint8_t> table, std::uint8_t grid,
                              std::span<const std::uint8_t> samples, std::size_t pixel_count) {
  // The result has pixel_count pixels however few samples there are, so a short input shows as
  // black at the end and not as a shorter buffer.
  Bytes out(pixel_count * 3);
  apply_clut4_into(table, grid, samples, pixel_count, out);
  return out;
}

namespace {
namespace single_colours {

// The tetrahedral walk of one colour, each byte of the table read through
// `at` (false when it cannot be had).
template <class ByteAt>
bool sample(std::uint8_t grid, double c, double m, double y, double k, const ByteAt& at, Rgb& out) {
  // Needs a grid of at least 1, which both callers check first; 0 would make h negative.
  const int h = grid - 1;
  const std::size_t strides[4] = {3, 3 * std::size_t{grid}, 3 * std::size_t{grid} * grid,
                                  3 * std::size_t{grid} * grid * grid};
  const double in[4] = {c, m, y, k};
  int idx[4];
  double frac[4];
  std::size_t step[4];
  for (int a = 0; a < 4; ++a) {
    const double v = vorn_common::clamp01(in[a]) * h;
    // On 17 points 0.7 gives v = 11.2, so index 11 and fraction 0.2. An input of 1 gives the last
    // index with fraction 0.
    idx[a] = std::min(static_cast<int>(v), h);  // v >= 0: truncation is floor
    frac[a] = v - idx[a];
    step[a] = idx[a] < h ? strides[a] : 0;
  }
  double f1, f2, f3;
  std::size_t d1, d2, d3;
  order_axes(frac[0], frac[1], frac[2], step[0], step[1], step[2], f1, f2, f3, d1, d2, d3);
  const std::size_t lo = idx[0] * strides[0] + idx[1] * strides[1] + idx[2] * strides[2] +
                         idx[3] * strides[3];
  // The same corners are walked again for each channel, which is why a costly `at` has to remember
  // what it has made.
  for (int ch = 0; ch < 3; ++ch) {
    bool ok = true;
    auto byte = [&](std::size_t offset) -> double {
      const std::optional<std::uint8_t> b = at(offset);
      // A missing byte counts as 0 so that the sum can run on, while ok records the miss.
      ok = ok && b.has_value();
      return b ? *b : 0;
    };
    auto tetra = [&](std::size_t base) {
      const double p0 = byte(base + ch);
      const double p1 = byte(base + d1 + ch);
      const double p2 = byte(base + d1 + d2 + ch);
      const double p3 = byte(base + d1 + d2 + d3 + ch);
      return p0 + f1 * (p1 - p0) + f2 * (p2 - p1) + f3 * (p3 - p2);
    };
    const double v_lo = tetra(lo);
    const double v_hi = step[3] ? tetra(lo + step[3]) : v_lo;
    // Channels before the failing one may already be in out, so a caller has to ignore out on
    // false.
    if (!ok) return false;
    out[ch] = vorn_common::clamp01((frac[3] * v_hi + (1.0 - frac[3]) * v_lo) / 255.0);
  }
  return true;
}

}  // namespace single_colours
}  // namespace

Rgb sample_clut4_single_f64(std::span<const std::uint8_t> table, std::uint8_t grid, double c,
                            double m, double y, double k) {
  // The size check keeps each offset of the walk inside the table, so the reader below can index
  // without a test and has no failure to report.
  if (grid == 0 || table.size() < table_bytes(grid)) return {0, 0, 0};
  const std::uint8_t* t = table.data();
  Rgb out{};
  (void)single_colours::sample(grid, c, m, y, k, [t](std::size_t offset) { return std::optional<std::uint8_t>(t[offset]); },
                               out);
  return out;
}

std::optional<Rgb> sample_entries_single_f64(const TableEntryAt& entry, std::uint8_t grid, double c, double m,
                                             double y, double k) {
  if (grid == 0) return std::nullopt;
  // The walk reads at most eight entries, each three times.
  std::array<std::pair<std::size_t, std::optional<std::array<std::uint8_t, 3>>>, 8> seen;
  std::size_t seen_count = 0;
  const auto at = [&](std::size_t offset) -> std::optional<std::uint8_t> {
    // A byte offset splits into entry and channel: offset 106 is channel 1 of entry 35.
    const std::size_t e = offset / 3;
    for (std::size_t i = 0; i < seen_count; ++i)
      if (seen[i].first == e) return seen[i].second ? std::optional<std::uint8_t>((*seen[i].second)[offset % 3]) : std::nullopt;
    // A failed entry is stored below as well, so it is not asked for a second time.
    auto made = entry(e);
    if (seen_count < seen.size()) seen[seen_count++] = {e, made};
    return made ? std::optional<std::uint8_t>((*made)[offset % 3]) : std::nullopt;
  };
  Rgb out{};
  if (!single_colours::sample(grid, c, m, y, k, at, out)) return std::nullopt;
  return out;
}

namespace {
namespace transform_points {

// The ink byte of each grid index, rounded down: 15 for index 1, 127 for index 8, 255 for index
// 16. The bake uses the same formula, and both must stay equal for single entries to match baked
// ones.
std::array<std::uint8_t, kBakeGrid> levels() {
  std::array<std::uint8_t, kBakeGrid> level{};
  for (std::size_t i = 0; i < kBakeGrid; ++i) level[i] = static_cast<std::uint8_t>(255 * i / (kBakeGrid - 1));
  return level;
}

// Runs one pixel through the transform per call. The object shares ownership of the transform, and
// its correction is fixed at construction, so all its entries are compensated alike.
class Points final : public TablePoints {
 public:
  Points(SharedExecutor8 transform, std::optional<BpcParams> bpc) : transform_(std::move(transform)), bpc_(bpc) {}
  std::uint8_t grid() const override { return kBakeGrid; }
  std::optional<std::array<std::uint8_t, 3>> point(std::size_t c, std::size_t m, std::size_t y,
                                                   std::size_t k) const override {
    static const std::array<std::uint8_t, kBakeGrid> level = levels();
    if (c >= kBakeGrid || m >= kBakeGrid || y >= kBakeGrid || k >= kBakeGrid) return std::nullopt;
    const std::uint8_t ink[4] = {level[c], level[m], level[y], level[k]};
    std::array<std::uint8_t, 3> rgb{};
    if (!transform_->run_u8(ink, rgb)) return std::nullopt;
    // The correction works on the transform's rounded bytes, as in the bake. Correcting before
    // rounding could give an entry that differs from the table's.
    if (bpc_) bpc::apply_bpc_bytes(rgb, *bpc_);
    return rgb;
  }

 private:
  SharedExecutor8 transform_;
  std::optional<BpcParams> bpc_;
};

}  // namespace transform_points
}  // namespace

std::unique_ptr<const TablePoints> transform_table_points(bool compensate, SharedExecutor8 transform) {
  if (!transform) return nullptr;
  // The black point is measured before the transform is moved into the object. If the measurement
  // fails, the entries are made uncompensated.
  std::optional<BpcParams> bpc;
  if (compensate)
    if (auto bp = bpc::detect_source_black_point(*transform)) bpc = bpc::black_point_params(*bp);
  return std::make_unique<const transform_points::Points>(std::move(transform), bpc);
}

BakeFromTransform bake_clut4_from_transform(bool compensate, const Executor8& transform) {
  BakeFromTransform result;
  if (compensate) {
    if (auto bp = bpc::detect_source_black_point(transform)) {
      result.bpc = bpc::black_point_params(*bp);
    }
  }
  constexpr std::size_t g = kBakeGrid;
  constexpr std::size_t count = g * g * g * g;
  std::uint8_t level[g];
  for (std::size_t i = 0; i < g; ++i) level[i] = static_cast<std::uint8_t>(255 * i / (g - 1));
  Bytes pixels(count * 4);
  std::size_t at = 0;
  // Entry (c, m, y, k) lands at c + 17m + 289y + 4913k. So c = 1, m = 2 without Y or K is entry
  // 35, bytes 105 to 107 of the table.
  for (std::size_t k = 0; k < g; ++k)
    for (std::size_t y = 0; y < g; ++y)
      for (std::size_t m = 0; m < g; ++m)
        for (std::size_t c = 0; c < g; ++c) {
          pixels[at++] = level[c];
          pixels[at++] = level[m];
          pixels[at++] = level[y];
          pixels[at++] = level[k];
        }
  Bytes rgb(count * 3);
  if (!transform.run_u8(pixels, rgb)) return result;
  if (result.bpc) bpc::apply_bpc_bytes(rgb, *result.bpc);
  result.table = Clut4::from_baked(std::move(rgb), kBakeGrid);
  return result;
}

namespace bpc {

double srgb_decode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

namespace {
namespace encode_bytes {

// The reference that srgb_encode_byte has to agree with: its thresholds are searched with this
// function, and values close to a threshold are handed to it.
std::uint8_t encode_exactly(double v) {
  return vorn_common::unit_byte_round(vorn_common::clamp01(srgb_encode(vorn_common::clamp01(v))));
}

// The least value in [lo, hi] that encode_exactly takes to b or more,
// given that lo falls short of b and hi does not: the interval is halved
// down to neighbouring doubles (whose bit patterns order them, as they are
// not negative).
double least_reaching(int b, double lo, double hi) {
  std::uint64_t low = std::bit_cast<std::uint64_t>(lo), high = std::bit_cast<std::uint64_t>(hi);
  // low keeps falling short of b and high keeps reaching it, so once they are neighbours high is
  // the answer. The whole of [0, 1] takes up to 62 halvings, the narrow interval about 24.
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (encode_exactly(std::bit_cast<double>(mid)) >= b) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return std::bit_cast<double>(high);
}

// lower[b]: the least value in [0, 1] that encode_exactly takes to b or
// more. It lies next to where the decoding formula puts b - 1/2, so the
// search starts in a narrow interval around that, and takes the whole of
// [0, 1] when the interval does not hold it.
struct Thresholds {
  static constexpr std::size_t kBins = 4096;
  std::array<double, 256> lower{};
  // bin_start[i]: the byte of the least value of [i, i + 1) / kBins; a bin
  // spans at most a couple of bytes.
  std::array<std::uint8_t, kBins> bin_start{};
  Thresholds() {
    lower[0] = 0.0;
    for (int b = 1; b < 256; ++b) {
      const double near = srgb_decode((b - 0.5) / 255.0);
      const double lo = near * (1 - 1e-9), hi = std::min(1.0, near * (1 + 1e-9));
      const bool holds = encode_exactly(lo) < b && encode_exactly(hi) >= b;
      lower[b] = holds ? least_reaching(b, lo, hi) : least_reaching(b, 0.0, 1.0);
    }
    std::size_t b = 0;
    // The bins start in rising order, so b carries over from one to the next. Bin 1 starts at
    // 0.000244, past the threshold of byte 1 near 0.000152 but short of that of byte 2 near
    // 0.000455, so it gets 1.
    for (std::size_t i = 0; i < kBins; ++i) {
      const double start = static_cast<double>(i) / kBins;
      while (b < 255 && lower[b + 1] <= start) ++b;
      bin_start[i] = static_cast<std::uint8_t>(b);
    }
  }
};

}  // namespace encode_bytes
}  // namespace

std::uint8_t srgb_encode_byte(double v) {
  static const encode_bytes::Thresholds thresholds;
  const double x = vorn_common::clamp01(v);
  const auto& lower = thresholds.lower;
  // x = 1 would give bin 4096, one past the end, and is put in the last bin.
  const auto bin = std::min(static_cast<std::size_t>(x * encode_bytes::Thresholds::kBins),
                            encode_bytes::Thresholds::kBins - 1);
  std::size_t b = thresholds.bin_start[bin];
  while (b < 255 && lower[b + 1] <= x) ++b;
  // Close to a threshold the power function's last bit could decide: worked
  // out in full there.
  constexpr double kNear = 1e-12;
  // The margin grows with the value, as the spacing of doubles does. x = 0 passes the first test
  // as 0 <= 0 and is worked out in full too.
  if (x - lower[b] <= kNear * x || (b < 255 && lower[b + 1] - x <= kNear * lower[b + 1])) {
    return encode_bytes::encode_exactly(x);
  }
  return static_cast<std::uint8_t>(b);
}

// The CIE L*a*b* curve: a cube root above (6/29)^3 and a straight line below, both giving 6/29
// where they meet. At 0 it gives 4/29, which makes L* = 116 * 4/29 - 16 = 0.
double cie_f(double t) {
  return t > 0.008856451679035631 ? std::cbrt(t) : t / 0.12841854934601665 + 0.13793103448275862;
}

double cie_f_inv(double t) {
  return t > 0.20689655172413793 ? t * t * t
                                 : (t - 0.13793103448275862) * 0.12841854934601665;
}

std::array<double, 3> linear_srgb_to_xyz_d65(const std::array<double, 3>& c) {
  return {0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2],
          0.2126729 * c[0] + 0.7151522 * c[1] + 0.072175 * c[2],
          0.0193339 * c[0] + 0.119192 * c[1] + 0.9503041 * c[2]};
}

// Colours outside sRGB come out below 0 or above 1 and are passed on unclamped.
std::array<double, 3> xyz_d65_to_linear_srgb(const std::array<double, 3>& v) {
  return {3.2404542 * v[0] - 1.5371385 * v[1] - 0.4985314 * v[2],
          -0.969266 * v[0] + 1.8760108 * v[1] + 0.041556 * v[2],
          0.0556434 * v[0] - 0.2040259 * v[1] + 1.0572252 * v[2]};
}

// Takes the D65 white (0.95047, 1, 1.08883) to kD50White within rounding.
// detect_source_black_point repeats the middle row, so the two must be changed together.
std::array<double, 3> d65_to_d50(const std::array<double, 3>& v) {
  return {1.0478112 * v[0] + 0.0228866 * v[1] - 0.050127 * v[2],
          0.0295424 * v[0] + 0.9904844 * v[1] - 0.0170491 * v[2],
          -0.0092345 * v[0] + 0.0150436 * v[1] + 0.7521316 * v[2]};
}

std::array<double, 3> d50_to_d65(const std::array<double, 3>& v) {
  return {0.9555766 * v[0] - 0.0230393 * v[1] + 0.0631636 * v[2],
          -0.0282895 * v[0] + 1.0099416 * v[1] + 0.0210077 * v[2],
          0.0122982 * v[0] - 0.020483 * v[1] + 1.3299098 * v[2]};
}

BpcParams black_point_params(const std::array<double, 3>& bp) {
  BpcParams p;
  for (int a = 0; a < 3; ++a) {
    // One axis at the white is enough to give up on all three, since its factors would divide by
    // nearly zero.
    if (std::fabs(bp[a] - kD50White[a]) < 1e-12) return BpcParams{};
  }
  for (int a = 0; a < 3; ++a) {
    const double w = kD50White[a];
    // The line through (bp, 0) and (w, w). For Y with w = 1 and bp = 0.1 the scale is 1.111 and
    // the offset -0.111, so 0.1 goes to 0 and 1 stays 1.
    p.scale[a] = w / (w - bp[a]);
    p.offset[a] = -bp[a] * w / (w - bp[a]);
  }
  return p;
}

std::array<double, 3> neutral_black_point(double lightness) {
  // The limit bounds how strongly colours are stretched: L* 50 corresponds to a Y of about 0.184.
  const double l = std::min(lightness, 50.0);
  const double yb = cie_f_inv((l + 16.0) / 116.0);
  return {kD50White[0] * yb, yb, kD50White[2] * yb};
}

Rgb apply_bpc_f64(const Rgb& rgb, const BpcParams& params) {
  const std::array<double, 3> lin{srgb_decode(rgb[0]), srgb_decode(rgb[1]), srgb_decode(rgb[2])};
  std::array<double, 3> xyz = d65_to_d50(linear_srgb_to_xyz_d65(lin));
  for (int a = 0; a < 3; ++a) xyz[a] = params.scale[a] * xyz[a] + params.offset[a];
  const std::array<double, 3> out = xyz_d65_to_linear_srgb(d50_to_d65(xyz));
  // Colours darker than the black point come out negative here and are clamped to 0.
  return {vorn_common::clamp01(srgb_encode(out[0])), vorn_common::clamp01(srgb_encode(out[1])),
          vorn_common::clamp01(srgb_encode(out[2]))};
}

void apply_bpc_bytes(std::span<std::uint8_t> rgb, const BpcParams& params) {
  // srgb_decode of every byte value, as apply_bpc_f64 would work it out.
  static const std::array<double, 256> decoded = [] {
    std::array<double, 256> d{};
    for (std::size_t b = 0; b < 256; ++b) d[b] = srgb_decode(static_cast<double>(b) / 255.0);
    return d;
  }();
  // One or two bytes left over after the last full triple are not touched.
  for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
    // All three channels are read before one is written, because the matrices mix them and the
    // result replaces the input.
    const std::array<double, 3> lin{decoded[rgb[i]], decoded[rgb[i + 1]], decoded[rgb[i + 2]]};
    std::array<double, 3> xyz = d65_to_d50(linear_srgb_to_xyz_d65(lin));
    for (int a = 0; a < 3; ++a) xyz[a] = params.scale[a] * xyz[a] + params.offset[a];
    const std::array<double, 3> out = xyz_d65_to_linear_srgb(d50_to_d65(xyz));
    for (int a = 0; a < 3; ++a) rgb[i + a] = srgb_encode_byte(out[a]);
  }
}

std::optional<std::array<double, 3>> detect_source_black_point(const Executor8& transform) {
  const std::uint8_t ink[4] = {255, 255, 255, 255};
  std::uint8_t out[3] = {0, 0, 0};
  if (!transform.run_u8(ink, out)) return std::nullopt;
  const std::array<double, 3> lin{srgb_decode(out[0] / 255.0), srgb_decode(out[1] / 255.0),
                                  srgb_decode(out[2] / 255.0)};
  const std::array<double, 3> xyz = linear_srgb_to_xyz_d65(lin);
  // Only Y is needed, as the colour cast of the ink black is dropped. An output of 51 in all
  // channels gives Y of about 0.033 and L* of about 21, hence a black point near (0.032, 0.033,
  // 0.027).
  const double y50 = 0.0295424 * xyz[0] + 0.9904844 * xyz[1] - 0.0170491 * xyz[2];
  const double lightness = 116.0 * cie_f(y50) - 16.0;
  return neutral_black_point(lightness);
}

}  // namespace bpc
}  // namespace vorn_graphics::icc
