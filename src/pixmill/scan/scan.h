#pragma once
// The aliased rectangle filler: the rectangle rounded to whole pixels and
// drawn with one blit_rect.

#include "pixmill/pixel_rect.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill {
class Blitter;
}

namespace vorn_pixmill::scan {

void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter);

}  // namespace vorn_pixmill::scan
