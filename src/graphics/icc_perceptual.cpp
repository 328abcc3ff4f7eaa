/*
 * Evaluates 16-bit ICC lookup tables in float, without the engine's transforms, for two jobs. One
 * is a stage from RGB to CMYK: a source sampler gives Lab, which goes straight into the CMYK
 * profile's Lab table. The other turns a CMYK profile's A2B1 table into an RGB byte grid, baked
 * plane by plane on the worker pool or answered point by point. Tables pass through parse_mft2,
 * whose size checks let the samplers index without their own. The stage keeps Lab in the legacy
 * encoding, while the bake converts it to the full one.
 */
#include "graphics/icc_perceptual.h"

#include <algorithm>
#include <cmath>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "common/numeric.h"
#include "graphics/icc_bpc.h"
#include "graphics/icc_engine.h"
#include "common/to_byte.h"

namespace vorn_graphics {

namespace {

constexpr std::uint32_t kMft2Signature = 0x6D667432;  // 'mft2'
constexpr std::size_t kMft2Header = 52;
// Scale from the legacy Lab encoding (L 100 at 65280) to the one in which
// 1.0 means L 100, and back.
constexpr float kLegacyToFull = 257.0f / 256.0f;
constexpr float kFullToLegacy = 0.99610895f;  // 65280 / 65535

// The bytes are widened before the shift: a plain int shifted by 24 would run into the sign bit
// for a first byte of 128 or more.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

float clamp01f(float v) {
  // Written as a negated test so that NaN also becomes 0; the lookups cast the result to an index,
  // which is undefined for NaN.
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

std::vector<float> to_floats(std::span<const std::uint8_t> be, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = be16(be.data() + 2 * i) / 65535.0f;
  return out;
}

std::vector<std::uint16_t> to_u16(std::span<const std::uint8_t> be, std::size_t count) {
  std::vector<std::uint16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = be16(be.data() + 2 * i);
  return out;
}

// Linear interpolation between the two entries around x. With 3 entries, x = 0.75 gives t = 1.5,
// halfway from entry 1 to entry 2; x = 1 lands on the last entry, where j is held at i so that
// nothing past the end is read.
float curve_lookup_u16(const std::uint16_t* curve, std::size_t entries, float x) {
  const float t = clamp01f(x) * static_cast<float>(entries - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(t), entries - 1);
  const std::size_t j = std::min(i + 1, entries - 1);
  const float a = curve[i] / 65535.0f, b = curve[j] / 65535.0f;
  return a + (b - a) * (t - static_cast<float>(i));
}

// Position of a clamped input on a grid axis: the lower index (at most
// grid - 2) and the fraction towards the next one (1 at the top end).
struct Axis {
  std::size_t i;
  float f;
};
Axis grid_axis(float x, std::size_t grid) {
  const float p = clamp01f(x) * static_cast<float>(grid - 1);
  std::size_t i = static_cast<std::size_t>(p);
  // With grid 9, x = 1 gives p = 8, lowered to index 7 with fraction 1, so index + 1 is a valid
  // neighbour. The grid must be at least 2, or grid - 2 wraps.
  if (i > grid - 2) i = grid - 2;
  return {i, p - static_cast<float>(i)};
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Multilinear interpolation of `outputs` values over a grid of `n_in` axes
// (first axis slowest, outputs interleaved); n_in is 3 or 4. The corners'
// offsets are found once for every output; each output folds the last axis
// first, then the earlier ones.
template <std::uint32_t n_in>
void multilinear(const std::vector<float>& clut, std::size_t grid, std::uint32_t outputs, const float* in,
                 float* out) {
  constexpr std::uint32_t corners = 1u << n_in;
  Axis ax[n_in];
  std::size_t stride[n_in];
  std::size_t s = outputs;
  // Strides grow from the last axis: three axes, grid 9 and 3 outputs give 3, 27 and 243 floats.
  for (int a = static_cast<int>(n_in) - 1; a >= 0; --a) {
    stride[a] = s;
    s *= grid;
  }
  std::size_t base = 0;
  for (std::uint32_t a = 0; a < n_in; ++a) {
    ax[a] = grid_axis(in[a], grid);
    base += ax[a].i * stride[a];
  }
  // Bit (n_in - 1 - a) of a corner's number selects the upper neighbour on
  // axis a: each axis in turn doubles the corners, its bit the lowest.
  std::size_t offset[corners];
  offset[0] = base;
  std::uint32_t made = 1;
#pragma GCC unroll 4
  for (std::uint32_t a = 0; a < n_in; ++a, made *= 2) {
    // Counts down because the doubling is done in place: going up, corner 0 would overwrite
    // offset[1] before corner 1 had been read from it.
    for (std::uint32_t c = made; c-- > 0;) {
      offset[2 * c + 1] = offset[c] + stride[a];
      offset[2 * c] = offset[c];
    }
  }
  const float* values = clut.data();
  for (std::uint32_t o = 0; o < outputs; ++o) {
    float v[corners];
#pragma GCC unroll 16
    for (std::uint32_t c = 0; c < corners; ++c) v[c] = values[offset[c] + o];
    std::uint32_t count = corners;
#pragma GCC unroll 4
    for (int a = static_cast<int>(n_in) - 1; a >= 0; --a) {
      count /= 2;
#pragma GCC unroll 8
      // Values 2c and 2c + 1 differ in the last unfolded axis alone, so a pass removes that axis
      // and leaves the one before it as the lowest bit.
      for (std::uint32_t c = 0; c < count; ++c) v[c] = lerp(v[2 * c], v[2 * c + 1], ax[a].f);
    }
    out[o] = v[0];
  }
}

// SampledLut::sample over one (Y, K) plane of a baked grid, to the same
// bits: the table's last two axes are folded once for every (C, M) node of
// the profile's grid (as the full fold folds them first), and each point
// folds the M and C axes of that plane.
class PlaneSampler {
 public:
  // Keeps a reference to `lut`, which must outlive the sampler. y and k are raw ink values and go
  // through their input curves here, whereas sample() takes c and m already curved.
  PlaneSampler(const SampledLut& lut, float y, float k)
      : lut_(lut), grid_(lut.grid), plane_(std::size_t{lut.grid} * lut.grid * 3) {
    const std::size_t g = grid_;
    const Axis ay = grid_axis(curve_lookup_u16(lut.input_curves.data() + 2 * lut.input_entries, lut.input_entries, y), g);
    const Axis ak = grid_axis(curve_lookup_u16(lut.input_curves.data() + 3 * lut.input_entries, lut.input_entries, k), g);
    const std::size_t stride_k = 3, stride_y = 3 * g, stride_m = 3 * g * g, stride_c = 3 * g * g * g;
    const float* values = lut.clut.data();
    for (std::size_t c = 0; c < g; ++c)
      for (std::size_t m = 0; m < g; ++m) {
        const std::size_t base = c * stride_c + m * stride_m + ay.i * stride_y + ak.i * stride_k;
        for (std::size_t o = 0; o < 3; ++o) {
          // K is folded before Y, as in multilinear; in the other order, float rounding could part
          // the result from SampledLut::sample in the last bits.
          const float y0 = lerp(values[base + o], values[base + stride_k + o], ak.f);
          const float y1 = lerp(values[base + stride_y + o], values[base + stride_y + stride_k + o], ak.f);
          plane_[(c * g + m) * 3 + o] = lerp(y0, y1, ay.f);
        }
      }
  }

  // The encoded Lab of (c, m) on the plane, given already through their
  // input curves.
  std::array<float, 3> sample(float curved_c, float curved_m) const {
    const std::size_t g = grid_;
    const Axis ac = grid_axis(curved_c, g), am = grid_axis(curved_m, g);
    // `low` is the row of the lower C node and `high` the next row; three floats further on is the
    // next M node. grid_axis keeps both indexes at most g - 2, so these neighbours lie inside the
    // plane.
    const float* low = plane_.data() + (ac.i * g + am.i) * 3;
    const float* high = low + g * 3;
    std::array<float, 3> out{};
    for (int o = 0; o < 3; ++o) {
      const float c0 = lerp(low[o], low[3 + o], am.f);
      const float c1 = lerp(high[o], high[3 + o], am.f);
      const float v = curve_lookup_u16(lut_.output_curves.data() + o * lut_.output_entries, lut_.output_entries,
                                       lerp(c0, c1, ac.f));
      // The curve yields legacy Lab, where 65280 means L 100; 65280 * 257 / 256 = 65535 makes that
      // 1.0, and codes above it are clamped.
      out[o] = clamp01f(v * kLegacyToFull);
    }
    return out;
  }

 private:
  const SampledLut& lut_;
  std::size_t grid_;
  std::vector<float> plane_;  // 3 values for every (C, M) node
};

cmsTagSignature a2b_tag(int n) {
  return n == 0 ? cmsSigAToB0Tag : n == 1 ? cmsSigAToB1Tag : cmsSigAToB2Tag;
}
cmsTagSignature b2a_tag(int n) {
  return n == 0 ? cmsSigBToA0Tag : n == 1 ? cmsSigBToA1Tag : cmsSigBToA2Tag;
}
// Table number of an intent: absolute colorimetric uses the relative table.
int intent_table(IccIntent intent) {
  switch (intent) {
    case IccIntent::Perceptual: return 0;
    case IccIntent::RelativeColorimetric: return 1;
    case IccIntent::Saturation: return 2;
    case IccIntent::AbsoluteColorimetric: return 1;
  }
  return 0;
}

// The intent's table, else the first present of tables 0, 1, 2.
std::optional<Bytes> first_present(EngineProfile& profile, IccIntent intent,
                                   cmsTagSignature (*tag)(int)) {
  const int order[4] = {intent_table(intent), 0, 1, 2};
  for (int n : order) {
    if (profile.has_tag(tag(n))) return icc::engine::read_raw_tag(profile, tag(n));
  }
  return std::nullopt;
}

std::optional<SourceA2BSampler::MatrixCurves> matrix_curves(EngineProfile& profile) {
  SourceA2BSampler::MatrixCurves mc;
  const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  const cmsTagSignature col[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                  cmsSigBlueColorantTag};
  for (int i = 0; i < 3; ++i) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.handle, trc[i]));
    if (!curve) return std::nullopt;
    // The curve from cmsReadTag belongs to the profile and goes when that is closed, so the
    // sampler takes a duplicate that can outlive it.
    cmsToneCurve* copy = cmsDupToneCurve(curve);
    if (!copy) return std::nullopt;
    mc.curves[i] = std::make_shared<const EngineToneCurve>(copy);
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.handle, col[i]));
    if (!xyz) return std::nullopt;
    // A colorant fills a column, so that a matrix row times linear RGB gives X, Y or Z.
    mc.matrix[0 * 3 + i] = xyz->X;
    mc.matrix[1 * 3 + i] = xyz->Y;
    mc.matrix[2 * 3 + i] = xyz->Z;
  }
  return mc;
}

// The CIE Lab function: a cube root with a straight line near black. Both branches give about
// 0.2069 at the threshold, which is where lab_f_inv32 changes branch.
float lab_f32(float t) { return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f; }

float lab_f_inv32(float t) {
  return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841855f;
}

}  // namespace

// ---- samplers ----

std::optional<OwnedLutSampler> OwnedLutSampler::from_warehouse(
    std::span<const std::uint8_t> raw_tag, std::uint32_t outputs) {
  // Refuses a table of another type or shape. The numbers are copied out, so raw_tag may go once
  // this returns.
  auto view = icc::perceptual::parse_mft2(raw_tag);
  if (!view || view->inputs != 3 || view->outputs != outputs) return std::nullopt;
  OwnedLutSampler s;
  s.input_entries = view->input_entries;
  s.output_entries = view->output_entries;
  s.grid = static_cast<std::uint8_t>(view->grid);
  s.outputs = outputs;
  const std::size_t g = view->grid;
  s.input_curves = to_floats(view->input_tables, 3 * s.input_entries);
  s.clut = to_floats(view->clut, outputs * g * g * g);
  s.output_curves = to_floats(view->output_tables, outputs * s.output_entries);
  return s;
}

void OwnedLutSampler::sample(const float in[3], float* out) const {
  float x[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = icc::perceptual::curve_lookup(input_curves.data() + i * input_entries, input_entries,
                                         in[i]);
  }
  // Leaves room for the 15 outputs that parse_mft2 accepts at most.
  float mid[16];
  multilinear<3>(clut, grid, outputs, x, mid);
  // There is no Lab rescaling here, unlike SampledLut::sample: values stay in the table's own
  // encoding, so an RGB profile's Lab output can feed a CMYK profile's Lab input unchanged.
  for (std::uint32_t o = 0; o < outputs; ++o) {
    out[o] = clamp01f(icc::perceptual::curve_lookup(output_curves.data() + o * output_entries,
                                                    output_entries, mid[o]));
  }
}

std::optional<SampledLut> SampledLut::from_mft2(std::span<const std::uint8_t> raw_tag) {
  auto view = icc::perceptual::parse_mft2(raw_tag);
  if (!view || view->inputs != 4 || view->outputs != 3) return std::nullopt;
  SampledLut s;
  s.input_entries = view->input_entries;
  s.output_entries = view->output_entries;
  s.grid = static_cast<std::uint8_t>(view->grid);
  const std::size_t g = view->grid;
  s.input_curves = to_u16(view->input_tables, 4 * s.input_entries);
  s.clut = to_floats(view->clut, 3 * g * g * g * g);
  s.output_curves = to_u16(view->output_tables, 3 * s.output_entries);
  return s;
}

std::array<float, 3> SampledLut::sample(float c, float m, float y, float k) const {
  const float in[4] = {c, m, y, k};
  float x[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = curve_lookup_u16(input_curves.data() + i * input_entries, input_entries, in[i]);
  }
  float mid[3];
  multilinear<4>(clut, grid, 3, x, mid);
  std::array<float, 3> out{};
  for (int o = 0; o < 3; ++o) {
    const float v =
        curve_lookup_u16(output_curves.data() + o * output_entries, output_entries, mid[o]);
    out[o] = clamp01f(v * kLegacyToFull);
  }
  return out;
}

std::array<float, 4> LabToCmykSampler::sample_pcs_lab(const std::array<float, 3>& lab) const {
  std::array<float, 4> out{};
  lut.sample(lab.data(), out.data());
  return out;
}

std::array<float, 3> SourceA2BSampler::sample_pcs_lab(float r, float g, float b) const {
  if (const auto* lut = std::get_if<OwnedLutSampler>(&v)) {
    const float in[3] = {r, g, b};
    std::array<float, 3> out{};
    lut->sample(in, out.data());
    return out;
  }
  // Without a table, the curves make the samples linear, the matrix takes them to XYZ, and X and Z
  // are divided by the D50 white (its Y is 1) on the way to Lab.
  const auto& mc = std::get<MatrixCurves>(v);
  const double lin[3] = {mc.curves[0]->eval(r), mc.curves[1]->eval(g), mc.curves[2]->eval(b)};
  double xyz[3];
  for (int row = 0; row < 3; ++row) {
    xyz[row] = mc.matrix[row * 3] * lin[0] + mc.matrix[row * 3 + 1] * lin[1] +
               mc.matrix[row * 3 + 2] * lin[2];
  }
  const float fx = lab_f32(static_cast<float>(xyz[0]) / 0.96421206f);
  const float fy = lab_f32(static_cast<float>(xyz[1]));
  const float fz = lab_f32(static_cast<float>(xyz[2]) / 0.82518834f);
  const float l = 116.0f * fy - 16.0f;
  const float a = 500.0f * (fx - fy);
  const float bb = 200.0f * (fy - fz);
  // Scaled to match what a table source returns, as the CMYK table expects the legacy encoding.
  // Neutral a = 0 becomes 128 / 255 * 0.99610895, which is 32768 / 65535, and L 100 becomes 65280
  // / 65535.
  return {clamp01f(l / 100.0f * kFullToLegacy), clamp01f((a + 128.0f) / 255.0f * kFullToLegacy),
          clamp01f((bb + 128.0f) / 255.0f * kFullToLegacy)};
}

// ---- the output-intent stage ----

SharedChainStage1 HandRolledChainStage1Rgb::make(EngineProfile& rgb, EngineProfile& cmyk,
                                                 IccIntent intent) {
  if (rgb.color_space() != cmsSigRgbData) return nullptr;
  std::optional<SourceA2BSampler> source;
  // A Lab table is preferred; a profile without one, or with one that from_warehouse refuses,
  // falls back to its curves and colorants below.
  if (auto table = first_present(rgb, intent, a2b_tag); table && rgb.pcs() == cmsSigLabData) {
    if (auto lut = OwnedLutSampler::from_warehouse(*table, 3)) {
      source = SourceA2BSampler{std::move(*lut)};
    }
  }
  if (!source) {
    auto mc = matrix_curves(rgb);
    if (!mc) return nullptr;
    source = SourceA2BSampler{std::move(*mc)};
  }
  auto dest = icc::perceptual::lab_to_cmyk_sampler(cmyk, intent);
  if (!dest) return nullptr;
  return std::make_shared<const HandRolledChainStage1Rgb>(std::move(*dest), std::move(*source));
}

std::array<float, 4> HandRolledChainStage1Rgb::convert(float r, float g, float b) const {
  return dest.sample_pcs_lab(source.sample_pcs_lab(r, g, b));
}

EngineResult HandRolledChainStage1Rgb::run_u8(std::span<const std::uint8_t> src,
                                              std::span<std::uint8_t> dst) const {
  const std::size_t pixels = std::min(dst.size() / 4, src.size() / 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = src.data() + 3 * p;
    const auto v = convert(s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f);
    for (int c = 0; c < 4; ++c) {
      dst[4 * p + c] = vorn_common::byte_round<float>(v[c] * 255.0f);
    }
  }
  return {};
}

EngineResult HandRolledChainStage1Rgb::run_f64(std::span<const double> src,
                                               std::span<double> dst) const {
  const std::size_t pixels = std::min(dst.size() / 4, src.size() / 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    const double* s = src.data() + 3 * p;
    // Samples are narrowed to float, so the doubles written carry float precision, though they are
    // not rounded to byte steps as in run_u8.
    const auto v =
        convert(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]));
    for (int c = 0; c < 4; ++c) dst[4 * p + c] = v[c];
  }
  return {};
}

namespace icc::perceptual {

// The returned spans point into `raw`, which must outlive the view. The matrix at bytes 12 to 47
// is skipped, as the format applies it to XYZ input only.
std::optional<Mft2View> parse_mft2(std::span<const std::uint8_t> raw) {
  if (raw.size() < kMft2Header || be32(raw.data()) != kMft2Signature) return std::nullopt;
  Mft2View v;
  v.inputs = raw[8];
  v.outputs = raw[9];
  v.grid = raw[10];
  v.input_entries = be16(raw.data() + 48);
  v.output_entries = be16(raw.data() + 50);
  // Only the table shapes we evaluate; also keeps the size products small.
  if (v.inputs < 1 || v.inputs > 4 || v.outputs < 1 || v.outputs > 15) return std::nullopt;
  // Two is the least that interpolation works with: grid_axis subtracts 2 from the grid size, and
  // a curve needs an interval between entries.
  if (v.grid < 2 || v.input_entries < 2 || v.output_entries < 2) return std::nullopt;
  std::size_t grid_points = 1;
  for (std::uint32_t i = 0; i < v.inputs; ++i) grid_points *= v.grid;
  const std::size_t in_len = 2 * std::size_t{v.inputs} * v.input_entries;
  const std::size_t clut_len = 2 * grid_points * v.outputs;
  const std::size_t out_len = 2 * std::size_t{v.outputs} * v.output_entries;
  // Example: 4 inputs, 3 outputs, grid 9 and 256-entry curves need 2048 + 39366 + 1536 bytes after
  // the header. The subtraction cannot wrap because the first check ensured the header's 52 bytes;
  // extra bytes after the tables are accepted.
  if (raw.size() - kMft2Header < in_len + clut_len + out_len) return std::nullopt;
  v.input_tables = raw.subspan(kMft2Header, in_len);
  v.clut = raw.subspan(kMft2Header + in_len, clut_len);
  v.output_tables = raw.subspan(kMft2Header + in_len + clut_len, out_len);
  return v;
}

float curve_lookup(const float* curve, std::size_t entries, float x) {
  const float t = clamp01f(x) * static_cast<float>(entries - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(t), entries - 1);
  const std::size_t j = std::min(i + 1, entries - 1);
  return curve[i] + (curve[j] - curve[i]) * (t - static_cast<float>(i));
}

std::optional<LabToCmykSampler> lab_to_cmyk_sampler(EngineProfile& cmyk, IccIntent intent) {
  // The colour spaces are checked here because from_warehouse sees the table's shape alone, and
  // three inputs could just as well be XYZ.
  if (cmyk.color_space() != cmsSigCmykData || cmyk.pcs() != cmsSigLabData) return std::nullopt;
  auto table = first_present(cmyk, intent, b2a_tag);
  if (!table) return std::nullopt;
  auto lut = OwnedLutSampler::from_warehouse(*table, 4);
  if (!lut) return std::nullopt;
  return LabToCmykSampler{std::move(*lut)};
}

namespace {
namespace perceptual_bake {

// What the bake of a profile's A2B1 table works from, and its entries.
class Points final : public TablePoints {
 public:
  // Takes the table by value, so the points no longer depend on the profile. `grid` is the size of
  // the baked table, separate from lut.grid, and must be at least 2 because step_ is a divisor.
  Points(SampledLut lut, std::optional<BpcParams> params, std::size_t grid)
      : lut_(std::move(lut)), params_(params), grid_(grid), step_(static_cast<float>(grid - 1)) {
    // The grid's C and M values through their input curves, the same for
    // every plane.
    curved_c_.resize(grid);
    curved_m_.resize(grid);
    for (std::size_t i = 0; i < grid; ++i) {
      curved_c_[i] = curve_lookup_u16(lut_.input_curves.data(), lut_.input_entries, static_cast<float>(i) / step_);
      curved_m_[i] = curve_lookup_u16(lut_.input_curves.data() + lut_.input_entries, lut_.input_entries,
                                      static_cast<float>(i) / step_);
    }
  }

  std::uint8_t grid() const override { return static_cast<std::uint8_t>(grid_); }

  // Builds a whole plane sampler for one entry, which suits a few scattered points; bake_plane
  // shares one among g * g entries. An index outside the grid gives no value.
  std::optional<std::array<std::uint8_t, 3>> point(std::size_t c, std::size_t m, std::size_t y,
                                                   std::size_t k) const override {
    if (c >= grid_ || m >= grid_ || y >= grid_ || k >= grid_) return std::nullopt;
    std::array<std::uint8_t, 3> out{};
    entry(sampler(y, k), c, m, out.data());
    if (params_) bpc::apply_bpc_bytes(out, *params_);
    return out;
  }

  // One (K, Y) plane of the grid into its place in `table`: every point
  // depends on its coordinates alone, so the table is the same however the
  // planes are shared out, and each entry is the one point() gives.
  void bake_plane(std::size_t plane, std::span<std::uint8_t> table) const {
    const std::size_t g = grid_;
    // Planes count Y fastest: with g = 17, plane 20 is y = 3, k = 1 and starts at byte 20 * 289 *
    // 3 = 17340. Inside it C runs faster than M, so the table's axes go K, Y, M, C from slowest to
    // fastest.
    const PlaneSampler s = sampler(plane % g, plane / g);
    const std::size_t first = plane * g * g * 3;
    std::size_t at = first;
    for (std::size_t m = 0; m < g; ++m)
      for (std::size_t c = 0; c < g; ++c, at += 3) entry(s, c, m, table.data() + at);
    if (params_) bpc::apply_bpc_bytes(table.subspan(first, at - first), *params_);
  }

 private:
  PlaneSampler sampler(std::size_t y, std::size_t k) const {
    return PlaneSampler(lut_, static_cast<float>(y) / step_, static_cast<float>(k) / step_);
  }

  void entry(const PlaneSampler& s, std::size_t c, std::size_t m, std::uint8_t* out) const {
    const auto lab = s.sample(curved_c_[c], curved_m_[m]);
    const float l = 100.0f * lab[0];
    const float a = 255.0f * lab[1] - 128.0f;
    const float b = 255.0f * lab[2] - 128.0f;
    // Lab goes back to D50 XYZ and on to linear sRGB. For white (L 100, a = b = 0) fx, fy and fz
    // are 1, XYZ is the white point itself, and the matrix gives about 1 for all three components.
    const float fy = (l + 16.0f) / 116.0f;
    const float fx = fy + 0.002f * a;
    const float fz = fy - 0.005f * b;
    const double x = lab_f_inv32(fx) * 0.96421206f;
    const double yy = lab_f_inv32(fy);
    const double z = lab_f_inv32(fz) * 0.82518834f;
    const double lin[3] = {3.1338561 * x - 1.6168667 * yy - 0.4906146 * z,
                           -0.9787684 * x + 1.9161415 * yy + 0.033454 * z,
                           0.0719453 * x - 0.2289914 * yy + 1.4052427 * z};
    for (int i = 0; i < 3; ++i) out[i] = bpc::srgb_encode_byte(lin[i]);
  }

  SampledLut lut_;
  std::optional<BpcParams> params_;
  std::size_t grid_;
  // Counts grid intervals, not points: for grid 17 it is 16, so index 8 stands for ink 0.5 and
  // index 16 for full ink.
  float step_;
  std::vector<float> curved_c_, curved_m_;
};

std::unique_ptr<const Points> make_points(EngineProfile& profile, std::uint32_t grid, bool compensate) {
  // Below 2 there is no interval to divide by; the upper limit keeps the largest table at 33^4 * 3
  // = 3557763 bytes.
  if (grid < 2 || grid > 33) return nullptr;
  if (profile.color_space() != cmsSigCmykData || profile.pcs() != cmsSigLabData) return nullptr;
  // A2B1 or nothing: unlike first_present, this does not fall back to the tables of other intents.
  if (!profile.has_tag(cmsSigAToB1Tag)) return nullptr;
  auto raw = icc::engine::read_raw_tag(profile, cmsSigAToB1Tag);
  if (!raw) return nullptr;
  auto lut = SampledLut::from_mft2(*raw);
  if (!lut) return nullptr;
  std::optional<BpcParams> params;
  if (compensate) {
    // Full ink on all four channels stands for the profile's black. L alone is kept, so an encoded
    // 0.08 becomes lightness 8. The sample has to be taken before the table is moved into Points
    // below.
    const auto black = lut->sample(1, 1, 1, 1);
    const double lightness = std::clamp(static_cast<double>(black[0]) * 100.0, 0.0, 100.0);
    params = bpc::black_point_params(bpc::neutral_black_point(lightness));
  }
  return std::make_unique<const Points>(std::move(*lut), params, grid);
}

}  // namespace perceptual_bake
}  // namespace

// This and the bake both go through make_points, so they refuse the same profiles and grid sizes.
std::unique_ptr<const TablePoints> perceptual_table_points(EngineProfile& profile, std::uint32_t grid,
                                                           bool compensate) {
  return perceptual_bake::make_points(profile, grid, compensate);
}

std::optional<Clut4> bake_clut4_perceptual(EngineProfile& profile, std::uint32_t grid,
                                           bool compensate) {
  const std::unique_ptr<const perceptual_bake::Points> points = perceptual_bake::make_points(profile, grid, compensate);
  if (!points) return std::nullopt;
  const std::size_t g = grid;
  // Sized in full before the planes start, since they write at fixed offsets: grid 17 takes 17^4 *
  // 3 = 250563 bytes.
  Bytes table(g * g * g * g * 3);
  // The first CMYK colour of a run waits for this table, so the planes are
  // baked on the worker pool. Isolated: a thread waiting for its planes
  // takes no other task of the pool, which might ask for this very table.
  oneapi::tbb::this_task_arena::isolate([&] {
    // Planes cover separate byte ranges and `points` is const, so they need no lock and may finish
    // in any order. parallel_for returns after the last one, so the table is complete when it is
    // moved out.
    oneapi::tbb::parallel_for(std::size_t{0}, g * g, [&](std::size_t plane) { points->bake_plane(plane, table); });
  });
  return Clut4::from_baked(std::move(table), static_cast<std::uint8_t>(grid));
}

}  // namespace icc::perceptual
}  // namespace vorn_graphics
