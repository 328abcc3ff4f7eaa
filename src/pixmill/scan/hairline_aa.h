#pragma once
// Anti-aliased rectangles at 1/256-pixel precision (24.8 fixed point):
// full rows and columns as blit_rect and blit_v, partial rows through
// do_scanline.

#include <cstdint>

#include "pixmill/pixel_rect.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill {
class Blitter;
}

namespace vorn_pixmill::scan::hairline_aa {

void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter);

// One partial row y from left to right (24.8) at alpha.
void do_scanline(std::int32_t left, std::int32_t y, std::int32_t right, std::uint8_t alpha, Blitter& blitter);

}  // namespace vorn_pixmill::scan::hairline_aa
