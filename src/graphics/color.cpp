/*
 * Converts colours of the CIE-based families, Lab and CMYK into the RGB of a `DeviceColor`, and
 * RGB back into CMYK. The table-based DEF and DEFG colours are looked up in a grid to give ABC
 * values, which continue through `from_cie_abc`. A and ABC colours are clamped, decoded and
 * multiplied into L, M, N, then share `finish_lmn`, which goes to XYZ, adapts the white to D65 and
 * encodes sRGB. Lab joins at the last of these steps. Grids that are empty or too small for their
 * tables give black instead of an error.
 */
#include "graphics/color.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/numeric.h"
#include "graphics/icc.h"

namespace vorn_graphics {

namespace {
// Minimum that ignores a NaN operand in favour of the other.
double min_ignoring_nan(double x, double y) {
  // `std::min` returns its first argument when a comparison with NaN fails, so its result would
  // depend on the order of the operands.
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return std::min(x, y);
}
}  // namespace

// A colour that carries its own CMYK returns it untouched. Otherwise the grey shared by the three
// complements becomes black: RGB (0.5, 0.25, 0) has complements 0.5, 0.75 and 1, so k is 0.5 and
// the result is (0, 0.25, 0.5, 0.5).
Cmyk DeviceColor::to_cmyk() const {
  if (cmyk) return *cmyk;
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double k = min_ignoring_nan(min_ignoring_nan(1.0 - r, 1.0 - g), 1.0 - b);
  using vorn_common::clamp01;
  return {clamp01(1.0 - r - k), clamp01(1.0 - g - k), clamp01(1.0 - b - k), clamp01(k)};
}

}  // namespace vorn_graphics

// ---- conversions from non-device colours ----

namespace vorn_graphics {

namespace {

// Clamps into [lo, hi]. A reversed range yields its minimum; a NaN bound
// lets NaN through, which the final sRGB stage turns into 0.
double clamp_range(double v, double lo, double hi) {
  double r = v;
  if (r > hi) r = hi;
  // The negated test also catches a NaN value, which becomes `lo`. Testing the lower bound last is
  // what makes a reversed range give its minimum.
  if (!(r >= lo)) r = lo;
  return r;
}

// Looks a value that already lies in [lo, hi] up in a sampled decode
// procedure; an absent or empty table passes it unchanged.
double decode_lookup(const std::vector<double>* table, double v, double lo, double hi) {
  if (!table || table->empty()) return v;
  const std::vector<double>& t = *table;
  if (t.size() == 1) return t[0];
  const double span = hi - lo;
  // A range without width would divide by zero; it takes the first sample instead.
  const double pos = span > 0 ? (v - lo) / span : 0.0;
  const double p = pos * static_cast<double>(t.size() - 1);
  std::size_t i = p > 0 ? vorn_common::sat_cast<std::size_t>(p) : 0;
  // At the top of the range `p` is the last index, so `i` steps back one and the fraction becomes
  // 1, keeping `t[i + 1]` inside the table. With five samples over 0 to 1, 0.6 gives p = 2.4 and
  // lies 0.4 of the way from t[2] to t[3]. The one-sample return above keeps `size() - 2` from
  // wrapping.
  i = std::min(i, t.size() - 2);
  return t[i] + (t[i + 1] - t[i]) * (p - static_cast<double>(i));
}

// The sRGB transfer curve: linear near black, a power of 1/2.4 above it, so 0.5 becomes about
// 0.735. Results above 1 are clamped.
double srgb_gamma(double v) {
  if (!(v > 0)) v = 0;  // NaN too
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
  return vorn_common::clamp01(v);
}

// Takes XYZ relative to the D65 white, so (0.95047, 1, 1.08883) gives about 1 in each channel.
// Colours outside sRGB give channels below 0 or above 1, which `srgb_gamma` clips.
DeviceColor xyz_d65_to_srgb(double x, double y, double z) {
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return DeviceColor::from_rgb(srgb_gamma(r), srgb_gamma(g), srgb_gamma(b));
}

// Steps shared by the A and ABC families once L, M, N are known and clamped.
DeviceColor finish_lmn(double l, double m, double n,
                       const std::optional<std::array<std::vector<double>, 3>>& decode_lmn,
                       const std::array<double, 6>& range_lmn,
                       const std::array<double, 9>& t, const std::array<double, 3>& white) {
  // The tables are sampled over `range_lmn`, so callers must clamp L, M and N to it first.
  if (decode_lmn) {
    l = decode_lookup(&(*decode_lmn)[0], l, range_lmn[0], range_lmn[1]);
    m = decode_lookup(&(*decode_lmn)[1], m, range_lmn[2], range_lmn[3]);
    n = decode_lookup(&(*decode_lmn)[2], n, range_lmn[4], range_lmn[5]);
  }
  // The matrix is stored by input component: t[0] to t[2] are what L adds to X, Y and Z, then come
  // those of M and N.
  const double x = l * t[0] + m * t[3] + n * t[6];
  const double y = l * t[1] + m * t[4] + n * t[7];
  const double z = l * t[2] + m * t[5] + n * t[8];
  const auto d65 = DeviceColor::adapt_xyz_to_d65(white, x, y, z);
  return xyz_d65_to_srgb(d65[0], d65[1], d65[2]);
}

// Product of grid sizes, or none when it overflows.
std::optional<std::size_t> grid_product(std::span<const std::uint32_t> sizes) {
  std::size_t p = 1;
  for (std::uint32_t s : sizes) {
    // A wrapped product could be small enough for short tables to pass the caller's size check and
    // then be read past their end.
    if (__builtin_mul_overflow(p, std::size_t{s}, &p)) return std::nullopt;
  }
  return p;
}

DeviceColor black() { return DeviceColor::from_rgb(0, 0, 0); }

}  // namespace

// Bradford adaptation: XYZ goes to cone responses, each is scaled by the ratio of the D65 white's
// response to the source white's, and the result goes back to XYZ. The source white itself
// therefore lands on D65. A white already within 0.001 of D65 skips the work.
std::array<double, 3> DeviceColor::adapt_xyz_to_d65(const std::array<double, 3>& w, double x,
                                                    double y, double z) {
  if (std::fabs(w[0] - 0.95047) < 0.001 && std::fabs(w[1] - 1.0) < 0.001 &&
      std::fabs(w[2] - 1.08883) < 0.001) {
    return {x, y, z};
  }
  auto cone = [](double X, double Y, double Z) {
    return std::array<double, 3>{0.8951 * X + 0.2664 * Y - 0.1614 * Z,
                                 -0.7502 * X + 1.7135 * Y + 0.0367 * Z,
                                 0.0389 * X - 0.0685 * Y + 1.0296 * Z};
  };
  const auto cw = cone(w[0], w[1], w[2]);
  auto c = cone(x, y, z);
  const double d65[3] = {0.941428535, 1.040417467, 1.089532651};
  for (int i = 0; i < 3; ++i) {
    // A white with almost no response in a cone leaves that response unscaled, avoiding a division
    // by nearly zero.
    if (std::fabs(cw[i]) > 1e-10) c[i] *= d65[i] / cw[i];
  }
  return {0.9869929 * c[0] - 0.1470543 * c[1] + 0.1599627 * c[2],
          0.4323053 * c[0] + 0.5183603 * c[1] + 0.0492912 * c[2],
          -0.0085287 * c[0] + 0.0400428 * c[1] + 0.9684867 * c[2]};
}

DeviceColor DeviceColor::from_cie_a(const CieAParams& p, double a) {
  // The value is clamped before decoding because the decode table covers only `range_a`.
  double v = clamp_range(a, p.range_a[0], p.range_a[1]);
  if (p.decode_a) v = decode_lookup(&*p.decode_a, v, p.range_a[0], p.range_a[1]);
  const auto& r = p.range_lmn;
  const double l = clamp_range(v * p.matrix_a[0], r[0], r[1]);
  const double m = clamp_range(v * p.matrix_a[1], r[2], r[3]);
  const double n = clamp_range(v * p.matrix_a[2], r[4], r[5]);
  return finish_lmn(l, m, n, p.decode_lmn, p.range_lmn, p.matrix_lmn, p.white_point);
}

DeviceColor DeviceColor::from_cie_abc(const CieAbcParams& p, double a, double b, double c) {
  double in[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // Ranges are stored as pairs, the minimum then the maximum of each component.
    const double lo = p.range_abc[2 * i], hi = p.range_abc[2 * i + 1];
    in[i] = clamp_range(in[i], lo, hi);
    if (p.decode_abc) in[i] = decode_lookup(&(*p.decode_abc)[i], in[i], lo, hi);
  }
  const auto& s = p.matrix_abc;
  const auto& r = p.range_lmn;
  // Clamping to `range_lmn` after the matrix is what `finish_lmn` needs for its lookups.
  const double l = clamp_range(in[0] * s[0] + in[1] * s[3] + in[2] * s[6], r[0], r[1]);
  const double m = clamp_range(in[0] * s[1] + in[1] * s[4] + in[2] * s[7], r[2], r[3]);
  const double n = clamp_range(in[0] * s[2] + in[1] * s[5] + in[2] * s[8], r[4], r[5]);
  return finish_lmn(l, m, n, p.decode_lmn, p.range_lmn, p.matrix_lmn, p.white_point);
}

// Interpolates linearly along three axes between the eight grid points around the colour. Each
// axis needs two points or more, since a cell reads its upper neighbour, and all three tables must
// cover the whole grid.
DeviceColor DeviceColor::from_cie_def(const CieDefParams& p, double d, double e, double f) {
  const auto& n = p.grid_size;
  if (n[0] < 2 || n[1] < 2 || n[2] < 2) return black();
  const auto total = grid_product(n);
  if (!total || p.table_a.size() < *total || p.table_b.size() < *total ||
      p.table_c.size() < *total) {
    return black();
  }
  const double in[3] = {d, e, f};
  std::size_t idx[3];
  double frac[3];
  for (int a = 0; a < 3; ++a) {
    const double lo = p.range_def[2 * a], hi = p.range_def[2 * a + 1];
    const double top = static_cast<double>(n[a] - 1);
    double pos = hi - lo > 0 ? (in[a] - lo) / (hi - lo) * top : 0.0;
    // Written as a negation so that NaN goes to 0 before the cast to an index.
    if (!(pos > 0)) pos = 0;
    if (pos > top) pos = top;
    // The cell stops one short of the last point: on an axis of 3 points, a position of 2 becomes
    // index 1 with fraction 1.
    idx[a] = std::min(vorn_common::sat_cast<std::size_t>(pos), std::size_t{n[a]} - 2);
    frac[a] = pos - static_cast<double>(idx[a]);
  }
  // The last axis varies fastest. In a 3 by 4 by 5 grid the strides are 20 and 5, so point (1, 2,
  // 3) is entry 33.
  const std::size_t se = n[2], sd = std::size_t{n[1]} * n[2];
  auto interpolate = [&](const std::vector<double>& t) {
    auto at = [&](std::size_t i, std::size_t j, std::size_t k) {
      return t[(idx[0] + i) * sd + (idx[1] + j) * se + idx[2] + k];
    };
    auto mix = [](double v0, double v1, double fr) { return v0 * (1 - fr) + v1 * fr; };
    double de[2][2];
    // The eight corners shrink to four along the last axis, then to two along the middle one, then
    // to one along the first.
    for (std::size_t i = 0; i < 2; ++i)
      for (std::size_t j = 0; j < 2; ++j) de[i][j] = mix(at(i, j, 0), at(i, j, 1), frac[2]);
    const double d0 = mix(de[0][0], de[0][1], frac[1]);
    const double d1 = mix(de[1][0], de[1][1], frac[1]);
    return mix(d0, d1, frac[0]);
  };
  return from_cie_abc(p.abc, interpolate(p.table_a), interpolate(p.table_b),
                      interpolate(p.table_c));
}

// Takes the nearest grid point without interpolating, so an axis of a single point is enough.
DeviceColor DeviceColor::from_cie_defg(const CieDefgParams& p, double d, double e, double f,
                                       double g) {
  const auto& n = p.grid_size;
  if (n[0] == 0 || n[1] == 0 || n[2] == 0 || n[3] == 0) return black();
  const double in[4] = {d, e, f, g};
  std::size_t idx[4];
  for (int a = 0; a < 4; ++a) {
    const double lo = p.range_defg[2 * a], hi = p.range_defg[2 * a + 1];
    std::size_t i = 0;
    if (hi - lo > 0) {
      // Adding 0.5 before truncation rounds to the nearest point: with five points over 0 to 1,
      // 0.6 gives 2.9 and so index 2.
      const double pos = (in[a] - lo) / (hi - lo) * static_cast<double>(n[a] - 1) + 0.5;
      i = pos > 0 ? vorn_common::sat_cast<std::size_t>(pos) : 0;
    }
    idx[a] = std::min(i, std::size_t{n[a]} - 1);
  }
  // Builds the flat index axis by axis: point (1, 2, 3, 4) of a 2 by 3 by 4 by 5 grid gives 1, 5,
  // 23 and then 119, the last of its 120 entries.
  std::size_t index = idx[0];
  for (int a = 1; a < 4; ++a) {
    if (__builtin_mul_overflow(index, std::size_t{n[a]}, &index) ||
        __builtin_add_overflow(index, idx[a], &index)) {
      return black();
    }
  }
  // Only the entry needed is checked, so a table shorter than the grid still serves the points it
  // holds.
  if (index >= p.table_a.size() || index >= p.table_b.size() || index >= p.table_c.size()) {
    return black();
  }
  return from_cie_abc(p.abc, p.table_a[index], p.table_b[index], p.table_c[index]);
}

// `range` holds the bounds of a, then those of b. L = 100 with a = b = 0 makes all three terms 1,
// which is the D65 white.
DeviceColor DeviceColor::from_lab(const std::array<double, 4>& range, double l, double a,
                                  double b) {
  const double L = clamp_range(l, 0.0, 100.0);
  const double A = clamp_range(a, range[0], range[1]);
  const double B = clamp_range(b, range[2], range[3]);
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + A / 500.0;
  const double fz = fy - B / 200.0;
  auto finv = [](double t) {
    // Below 6/29 the cube gives way to a straight line that meets it there, so L = 0 comes out as
    // exactly black.
    return t > 0.20689655172413793 ? t * t * t
                                   : (t - 0.13793103448275862) * 0.12841854934601665;
  };
  return xyz_d65_to_srgb(0.95047 * finv(fx), finv(fy), 1.08883 * finv(fz));
}

// The inks are stored beside the RGB, so `to_cmyk` later returns them unchanged instead of
// deriving them again.
DeviceColor DeviceColor::from_cmyk_icc(IccCache& icc, double c, double m, double y, double k) {
  DeviceColor out;
  out.cmyk = Cmyk{c, m, y, k};
  if (auto rgb = icc.convert_system_cmyk({c, m, y, k})) {
    out.rgb = *rgb;
    return out;
  }
  // Without a profile conversion, black is added to each ink and the sum capped at 1: c = 0.2 with
  // k = 0.3 gives red 0.5, and c = 0.8 with k = 0.5 gives red 0.
  out.rgb = {1.0 - std::min(c + k, 1.0), 1.0 - std::min(m + k, 1.0), 1.0 - std::min(y + k, 1.0)};
  return out;
}

}  // namespace vorn_graphics
