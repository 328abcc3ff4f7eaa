#pragma once
// Samplers that evaluate the 16-bit lookup tables of ICC profiles (tag type
// 'mft2') with our own interpolation, and the first stage of the
// output-intent chain of an RGB profile built from them: RGB through the RGB
// profile's device-to-Lab side, then the CMYK profile's Lab-to-device side.
//
// Lab travels between samplers in the legacy 16-bit encoding of that table
// type, normalised to [0,1]: L 100 and a, b +127 are 65280/65535; a, b 0 is
// 32768/65535. The table's 3x3 matrix is ignored.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "graphics/icc.h"
#include "graphics/icc_bpc.h"

namespace vorn_graphics {

// The parsed layout of an 'mft2' tag; the spans point into the raw tag and
// hold big-endian 16-bit values, each at least as long as the counts need.
struct Mft2View {
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 0;
  std::uint32_t grid = 0;
  std::uint32_t input_entries = 0;
  std::uint32_t output_entries = 0;
  std::span<const std::uint8_t> input_tables;
  std::span<const std::uint8_t> clut;
  std::span<const std::uint8_t> output_tables;
};

// A 16-bit table with 3 inputs copied into 32-bit floats (value / 65535).
struct OwnedLutSampler {
  std::vector<float> input_curves;   // 3 x input_entries
  std::vector<float> output_curves;  // outputs x output_entries
  std::vector<float> clut;           // outputs x grid^3, first input slowest
  std::size_t input_entries = 0;
  std::size_t output_entries = 0;
  std::uint8_t grid = 0;
  std::uint32_t outputs = 0;

  // Needs an 'mft2' tag with exactly 3 inputs and `outputs` outputs, at least
  // 2 entries per curve and 2 grid points; anything else gives none.
  static std::optional<OwnedLutSampler> from_warehouse(std::span<const std::uint8_t> raw_tag,
                                                       std::uint32_t outputs);
  // Input curves, trilinear grid, output curves, clamped to [0,1]; writes
  // `outputs` values.
  void sample(const float in[3], float* out) const;
};

// A 16-bit table with 4 inputs and 3 outputs: the device-to-Lab table of a
// CMYK profile, evaluated while its table is baked.
struct SampledLut {
  std::vector<std::uint16_t> input_curves;   // 4 x input_entries
  std::vector<std::uint16_t> output_curves;  // 3 x output_entries
  std::vector<float> clut;                   // 3 x grid^4
  std::size_t input_entries = 0;
  std::size_t output_entries = 0;
  std::uint8_t grid = 0;

  static std::optional<SampledLut> from_mft2(std::span<const std::uint8_t> raw_tag);
  // Encoded Lab in which 1.0 means L 100, clamped to [0,1].
  std::array<float, 3> sample(float c, float m, float y, float k) const;
};

// Lab -> CMYK from a CMYK profile's B2A table.
struct LabToCmykSampler {
  OwnedLutSampler lut;  // 4 outputs
  std::array<float, 4> sample_pcs_lab(const std::array<float, 3>& lab) const;
};

struct EngineToneCurve;

// RGB -> encoded Lab from an RGB profile: its A2B table, or its colorants and
// tone curves.
struct SourceA2BSampler {
  struct MatrixCurves {
    std::array<std::shared_ptr<const EngineToneCurve>, 3> curves;
    // Red, green and blue colorant XYZ as columns, row-major.
    std::array<double, 9> matrix{};
  };
  std::variant<OwnedLutSampler, MatrixCurves> v;

  std::array<float, 3> sample_pcs_lab(float r, float g, float b) const;
};

// RGB -> output-intent CMYK without the colour engine's transforms.
class HandRolledChainStage1Rgb final : public Executor8, public ExecutorF64 {
 public:
  HandRolledChainStage1Rgb(LabToCmykSampler dest, SourceA2BSampler source)
      : dest(std::move(dest)), source(std::move(source)) {}

  // None unless the first profile is RGB (with a suitable A2B table, or
  // colorants and curves) and the second a Lab-connected CMYK profile with a
  // suitable B2A table for the intent.
  static SharedChainStage1 make(EngineProfile& rgb, EngineProfile& cmyk, IccIntent intent);

  // Three values in, four out, per pixel; pixel count from the destination.
  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override;
  EngineResult run_f64(std::span<const double> src, std::span<double> dst) const override;

  std::array<float, 4> convert(float r, float g, float b) const;

  LabToCmykSampler dest;
  SourceA2BSampler source;
};

namespace icc::perceptual {

std::optional<Mft2View> parse_mft2(std::span<const std::uint8_t> raw_tag);
// Linear interpolation in a curve of at least two entries; x clamped to [0,1].
float curve_lookup(const float* curve, std::size_t entries, float x);

// The B2A table of a CMYK profile for a sampler slot (0 perceptual, 1
// relative, 2 saturation, 3 absolute), first present of the slot's order;
// none unless the profile is CMYK with a Lab connection space.
std::optional<LabToCmykSampler> lab_to_cmyk_sampler(EngineProfile& cmyk, IccIntent intent);

// Bakes a CMYK profile's colorimetric device-to-Lab table (A2B1, 'mft2') into
// a table of `grid` points; none when the profile has no such table.
std::optional<Clut4> bake_clut4_perceptual(EngineProfile& profile, std::uint32_t grid,
                                           bool compensate);
// The entries of that table one by one; none when it would not bake.
std::unique_ptr<const TablePoints> perceptual_table_points(EngineProfile& profile, std::uint32_t grid,
                                                           bool compensate);

}  // namespace icc::perceptual
}  // namespace vorn_graphics
