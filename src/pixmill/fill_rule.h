#pragma once
// The rasterizer's fill rule. The raster device passes the display list's
// fill-rule byte through unchanged, so the numbering is fixed.

#include <cstdint>

namespace vorn_pixmill {

enum class FillRule : std::uint8_t { Winding = 0, EvenOdd = 1 };

}  // namespace vorn_pixmill
