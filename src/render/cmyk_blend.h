#pragma once
// Blend modes on ink values, for groups composited back in CMYK. Inks run
// from 0 (none) to 1 (full); the formulas work on their complements, as
// the additive blend formulas expect.

#include <array>
#include <cstdint>

namespace vorn_render {

using CmykInks = std::array<double, 4>;

// One component blended by a separable mode (every code but 12 .. 15; codes
// without a separable formula act as Normal). The result is within 0 .. 1.
double blend_cmyk_separable_channel(std::uint8_t mode, double backdrop, double source);

// Hue (12), Saturation (13), Color (14) or Luminosity (15) on the whole
// value; K is the backdrop's except for Luminosity, which takes the
// source's.
CmykInks blend_cmyk_nonseparable(const CmykInks& backdrop, const CmykInks& source, std::uint8_t mode);

}  // namespace vorn_render
