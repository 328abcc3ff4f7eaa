#pragma once
// The rasterizer's 29 blend modes. These codes are the rasterizer's own and
// differ from the 16 PDF blend-mode codes of the display list (0 Normal ..
// 15 Luminosity); the raster device maps one onto the other.

#include <cstdint>
#include <optional>

#include "pixmill/pipeline/stage.h"

namespace vorn_pixmill {

// 0..14 Porter-Duff and arithmetic modes, 15..24 separable blend modes,
// 25..28 non-separable ones. Multiply sits at 24, after Exclusion.
enum class BlendMode : std::uint8_t {
  Clear = 0,
  Source = 1,
  Destination = 2,
  SourceOver = 3,
  DestinationOver = 4,
  SourceIn = 5,
  DestinationIn = 6,
  SourceOut = 7,
  DestinationOut = 8,
  SourceAtop = 9,
  DestinationAtop = 10,
  Xor = 11,
  Plus = 12,
  Modulate = 13,
  Screen = 14,
  Overlay = 15,
  Darken = 16,
  Lighten = 17,
  ColorDodge = 18,
  ColorBurn = 19,
  HardLight = 20,
  SoftLight = 21,
  Difference = 22,
  Exclusion = 23,
  Multiply = 24,
  Hue = 25,
  Saturation = 26,
  Color = 27,
  Luminosity = 28,
};

inline constexpr std::uint8_t kBlendModeCount = 29;

namespace blend_mode {

// The mode with this code; none for codes 29 and above.
std::optional<BlendMode> from_code(std::uint8_t code) noexcept;

// The pipeline stage that blends with this mode; none for Source, whose
// source is written unchanged.
std::optional<Stage> to_stage(BlendMode mode) noexcept;

// True for the seven modes (Destination, SourceOver, DestinationOver,
// DestinationOut, SourceAtop, Xor, Plus) where partial coverage may scale
// the source before blending; the others interpolate between the old
// destination and the blended result.
bool coverage_scales_source(BlendMode mode) noexcept;

}  // namespace blend_mode
}  // namespace vorn_pixmill
