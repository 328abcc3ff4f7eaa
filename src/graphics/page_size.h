#pragma once
// Page sizes in points and in pixels: the one rule by which a page's pixels
// are counted (for PostScript pages, PDF pages and the fallback page alike),
// the resolution a run renders at when none is given, and the largest page
// a device is made for.

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/numeric.h"

namespace vorn_graphics {

inline constexpr double kPointsPerInch = 72.0;

// The resolution of raster pages when the run names none.
inline constexpr double kDefaultDpi = 300.0;

// Largest page a device is made for: each side at most kMaxPageSide pixels
// and at most kMaxPagePixels pixels in all (1 GiB as 8-bit RGBA). Sizes come
// from documents (PageSize) and the command line (resolution); past these
// setpagedevice answers limitcheck instead of asking for a device.
inline constexpr std::uint32_t kMaxPageSide = 65536;
inline constexpr std::uint64_t kMaxPagePixels = std::uint64_t{1} << 28;

namespace page_size {

// A length in pixels as a whole number of pixels: rounded, halves away from
// zero, clamped to 0..4294967295 (NaN gives 0).
inline std::uint32_t round_pixels(double pixels) { return vorn_common::sat_cast<std::uint32_t>(std::round(pixels)); }

// round(side × resolution / 72) for both sides.
inline std::pair<std::uint32_t, std::uint32_t> pixel_size(double width_pt, double height_pt, double xres,
                                                          double yres) {
  return {round_pixels(width_pt * xres / kPointsPerInch), round_pixels(height_pt * yres / kPointsPerInch)};
}

// Whether a device of that size may be made (zero sides are allowed: such a
// page shows nothing).
inline bool page_size_allowed(std::uint32_t width, std::uint32_t height) {
  return width <= kMaxPageSide && height <= kMaxPageSide &&
         std::uint64_t{width} * std::uint64_t{height} <= kMaxPagePixels;
}

}  // namespace page_size
}  // namespace vorn_graphics
