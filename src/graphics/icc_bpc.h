#pragma once
// Baked CMYK -> sRGB tables (sampling and baking from an engine transform)
// and black-point compensation.
//
// Compensation maps the darkest colour of the CMYK profile onto sRGB black,
// scaling linearly in D50 XYZ between that black and the white, so that a
// CMYK black does not come out as a washed-out grey.

#include <array>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>

#include "graphics/icc.h"

namespace vorn_graphics::icc {

// Converts 8-bit CMYK pixels through a table, integer arithmetic only.
// Pixels beyond the samples or a table too small for its grid come out black.
Bytes apply_clut4_cmyk_to_rgb(std::span<const std::uint8_t> table, std::uint8_t grid,
                              std::span<const std::uint8_t> samples, std::size_t pixel_count);
// The same into `dst` (pixel_count x 3 bytes, which must fit).
void apply_clut4_into(std::span<const std::uint8_t> table, std::uint8_t grid,
                      std::span<const std::uint8_t> samples, std::size_t pixel_count,
                      std::span<std::uint8_t> dst);
// One colour; inputs are clamped to [0,1].
Rgb sample_clut4_single_f64(std::span<const std::uint8_t> table, std::uint8_t grid, double c,
                            double m, double y, double k);

// The entries of a baked table made one at a time, each exactly as the
// whole bake makes it: single colours converted while the table is baked
// beside them take the entries they need from here.
class TablePoints {
 public:
  virtual ~TablePoints() = default;
  virtual std::uint8_t grid() const = 0;
  // The entry of grid indices (c, m, y, k); none when the engine fails.
  virtual std::optional<std::array<std::uint8_t, 3>> point(std::size_t c, std::size_t m, std::size_t y,
                                                           std::size_t k) const = 0;
};
// An entry of the table by its index (entry i is bytes 3i to 3i + 2).
using TableEntryAt = std::function<std::optional<std::array<std::uint8_t, 3>>(std::size_t entry)>;
// sample_clut4_single_f64 over entries given one by one: the same result as
// over the table they belong to. None when an entry cannot be had.
std::optional<Rgb> sample_entries_single_f64(const TableEntryAt& entry, std::uint8_t grid, double c, double m,
                                             double y, double k);
// The entries of bake_clut4_from_transform.
std::unique_ptr<const TablePoints> transform_table_points(bool compensate, SharedExecutor8 transform);

struct BakeFromTransform {
  std::optional<Clut4> table;
  std::optional<BpcParams> bpc;  // kept by the cache even when the table failed
};
// Bakes a 17-point table by running the profile's 8-bit transform once over
// every grid point.
BakeFromTransform bake_clut4_from_transform(bool compensate, const Executor8& transform);

namespace bpc {

inline constexpr std::array<double, 3> kD50White{0.96422, 1.0, 0.82521};

double srgb_decode(double v);
double srgb_encode(double v);  // negative values take the linear branch
// unit_byte_round(clamp01(srgb_encode(clamp01(v)))) without a power function
// for most values.
std::uint8_t srgb_encode_byte(double v);
double cie_f(double t);
double cie_f_inv(double t);
std::array<double, 3> linear_srgb_to_xyz_d65(const std::array<double, 3>& rgb);
std::array<double, 3> xyz_d65_to_linear_srgb(const std::array<double, 3>& xyz);
std::array<double, 3> d65_to_d50(const std::array<double, 3>& xyz);
std::array<double, 3> d50_to_d65(const std::array<double, 3>& xyz);

// Parameters taking the black point (D50 XYZ) to 0 and the white to itself;
// identity when the black point is the white.
BpcParams black_point_params(const std::array<double, 3>& black_point);
// The neutral black point of lightness L* (limited to at most 50).
std::array<double, 3> neutral_black_point(double lightness);
Rgb apply_bpc_f64(const Rgb& rgb, const BpcParams& params);
// Each RGB byte triple through apply_bpc_f64, rounded back to bytes.
void apply_bpc_bytes(std::span<std::uint8_t> rgb, const BpcParams& params);
// The black point of an 8-bit CMYK -> RGB transform, from the sRGB it gives
// for full ink.
std::optional<std::array<double, 3>> detect_source_black_point(const Executor8& transform);

}  // namespace bpc
}  // namespace vorn_graphics::icc
