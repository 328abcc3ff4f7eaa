#pragma once
// Device colour values and the parameter records of the CIE-based colour
// families. A DeviceColor keeps the display RGB and, for colours specified in
// CMYK, the native CMYK components so that CMYK-aware consumers need not
// convert back from RGB.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorn_graphics {

class IccCache;
struct CieAParams;
struct CieAbcParams;
struct CieDefParams;
struct CieDefgParams;

// 0 nonzero winding, 1 even-odd (the rasterizer uses the same numbering).
using FillRule = std::uint8_t;
inline constexpr FillRule kNonZero = 0;
inline constexpr FillRule kEvenOdd = 1;

using Cmyk = std::array<double, 4>;
using Rgb = std::array<double, 3>;

struct DeviceColor {
  std::optional<Cmyk> cmyk;
  // The process inks a Separation or DeviceN colour paints (or black for a
  // grey overprinted as black), which overprinting leaves the other inks
  // beside; none for other colours.
  std::optional<Cmyk> reserved_cmyk;
  Rgb rgb{0.0, 0.0, 0.0};

  static DeviceColor from_rgb(double r, double g, double b) {
    DeviceColor c;
    c.rgb = {r, g, b};
    return c;
  }
  static DeviceColor from_gray(double g) { return from_rgb(g, g, g); }

  // CIE-based and Lab colours, through CIE XYZ relative to D65 to sRGB; the
  // results are clamped and carry no CMYK. None of them fails.
  static DeviceColor from_cie_a(const CieAParams& params, double a);
  static DeviceColor from_cie_abc(const CieAbcParams& params, double a, double b, double c);
  // Multilinear in the grid; an unfilled or short grid gives black.
  static DeviceColor from_cie_def(const CieDefParams& params, double d, double e, double f);
  // Nearest grid point; an unfilled or short grid gives black.
  static DeviceColor from_cie_defg(const CieDefgParams& params, double d, double e, double f,
                                   double g);
  // L*a*b* relative to D65; `range` is (a_min, a_max, b_min, b_max).
  static DeviceColor from_lab(const std::array<double, 4>& range, double l, double a, double b);
  // Through the run's CMYK profile when one is set, else the plain formula;
  // `cmyk` keeps the four arguments unchanged. Fills the cache's colour cache.
  static DeviceColor from_cmyk_icc(IccCache& icc, double c, double m, double y, double k);
  // Bradford adaptation from `white` to D65; whites within 0.001 of D65 are
  // left alone.
  static std::array<double, 3> adapt_xyz_to_d65(const std::array<double, 3>& white, double x,
                                                double y, double z);

  // The native CMYK when present (unchanged, even out of range); otherwise
  // the plain undercolour formula on the RGB, clamped.
  Cmyk to_cmyk() const;

  bool operator==(const DeviceColor&) const = default;
};

struct CieAParams {
  std::optional<std::vector<double>> decode_a;
  std::optional<std::array<std::vector<double>, 3>> decode_lmn;
  std::array<double, 2> range_a{0, 1};
  std::array<double, 3> matrix_a{1, 1, 1};
  std::array<double, 6> range_lmn{0, 1, 0, 1, 0, 1};
  std::array<double, 9> matrix_lmn{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> white_point{0, 0, 0};
};

struct CieAbcParams {
  std::optional<std::array<std::vector<double>, 3>> decode_abc;
  std::optional<std::array<std::vector<double>, 3>> decode_lmn;
  std::array<double, 6> range_abc{0, 1, 0, 1, 0, 1};
  std::array<double, 9> matrix_abc{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 6> range_lmn{0, 1, 0, 1, 0, 1};
  std::array<double, 9> matrix_lmn{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> white_point{0, 0, 0};
};

// Grid vectors laid out with D slowest and F fastest. Created with empty
// vectors and zero sizes, filled later; until filled the colour is black.
struct CieDefParams {
  std::vector<double> table_a, table_b, table_c;
  CieAbcParams abc;
  std::array<double, 6> range_def{0, 1, 0, 1, 0, 1};
  std::array<std::uint32_t, 3> grid_size{0, 0, 0};
};

struct CieDefgParams {
  std::vector<double> table_a, table_b, table_c;
  CieAbcParams abc;
  std::array<double, 8> range_defg{0, 1, 0, 1, 0, 1, 0, 1};
  std::array<std::uint32_t, 4> grid_size{0, 0, 0, 0};
};

using SharedCieA = std::shared_ptr<const CieAParams>;
using SharedCieAbc = std::shared_ptr<const CieAbcParams>;
using SharedCieDef = std::shared_ptr<const CieDefParams>;
using SharedCieDefg = std::shared_ptr<const CieDefgParams>;

}  // namespace vorn_graphics
