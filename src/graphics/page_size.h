#pragma once
// Page sizes in points and in pixels: the one rule by which a page's pixels
// are counted (for PostScript pages, PDF pages and the fallback page alike)
// and where a PostScript page lies on them, the resolution a run renders at
// when none is given, and the largest page a device is made for.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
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

// A page as a device sees it: the page of width_pt × height_pt points
// turned `quarter_turns` (0 to 3) times 90 degrees counterclockwise on its
// medium, at xres × yres dots per inch. A quarter turn swaps the sides.
struct PageFrame {
  double width_pt = 0;   // of the turned page
  double height_pt = 0;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  // Default user space (origin at the page's lower left corner, before the
  // turn) to device space (rows from the top), as a b c d tx ty. The page's
  // top edge lies on the first row's top, as on PDF pages, so a page whose
  // height is no whole number of pixels loses the fraction at its bottom.
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

inline PageFrame page_frame(double width_pt, double height_pt, double xres, double yres, int quarter_turns) {
  const int turns = ((quarter_turns % 4) + 4) % 4;
  const bool sideways = turns % 2 == 1;
  PageFrame f;
  f.width_pt = sideways ? height_pt : width_pt;
  f.height_pt = sideways ? width_pt : height_pt;
  std::tie(f.width_px, f.height_px) = pixel_size(f.width_pt, f.height_pt, xres, yres);
  // The turn in points, onto the turned page: u v -> x y.
  std::array<double, 6> r{1, 0, 0, 1, 0, 0};
  if (turns == 1) r = {0, 1, -1, 0, height_pt, 0};
  else if (turns == 2) r = {-1, 0, 0, -1, width_pt, height_pt};
  else if (turns == 3) r = {0, -1, 1, 0, 0, width_pt};
  const double sx = xres / kPointsPerInch, sy = yres / kPointsPerInch;
  // The offsets multiply before they divide, as the pixels are counted, so
  // that a whole number of pixels comes out whole. Adding 0 makes a
  // negative zero a plain one.
  f.matrix = {sx * r[0] + 0.0,
              -sy * r[1] + 0.0,
              sx * r[2] + 0.0,
              -sy * r[3] + 0.0,
              r[4] * xres / kPointsPerInch + 0.0,
              (f.height_pt - r[5]) * yres / kPointsPerInch + 0.0};
  return f;
}

// Whether a device of that size may be made (zero sides are allowed: such a
// page shows nothing).
inline bool page_size_allowed(std::uint32_t width, std::uint32_t height) {
  return width <= kMaxPageSide && height <= kMaxPageSide &&
         std::uint64_t{width} * std::uint64_t{height} <= kMaxPagePixels;
}

// The highest whole resolution, the same across and down, at which a page
// of width_pt x height_pt points still fits a device (0 when not even 1 dpi
// does). Both sides count in whole pixels, so the pixels only grow with the
// resolution and the answer is found by halving.
inline double largest_resolution(double width_pt, double height_pt) {
  const double w = std::fabs(width_pt), h = std::fabs(height_pt);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w * h)) return 0;
  // Past this bound even the pixel count alone is too large.
  const double bound = std::ceil(kPointsPerInch * std::sqrt(static_cast<double>(kMaxPagePixels) / (w * h))) + 2;
  double low = 0, high = std::min(bound, 1e9);
  while (high - low > 1) {
    const double mid = std::floor((low + high) / 2);
    const auto [pw, ph] = pixel_size(w, h, mid, mid);
    (page_size_allowed(pw, ph) ? low : high) = mid;
  }
  return low;
}

}  // namespace page_size
}  // namespace vorn_graphics
