#pragma once
// The aliased path filler: one sample per pixel, at its centre, delivered
// as whole spans through blit_h. Serves fills with anti-aliasing off and
// the anti-aliased filler's fallback for very large coordinates.

#include "pixmill/fill_rule.h"
#include "pixmill/pixel_rect.h"
#include "pixmill_path/path.h"

namespace vorn_pixmill {
class Blitter;
}

namespace vorn_pixmill::scan::path {

void fill_path(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& clip, Blitter& blitter);

// As fill_path, for a target whose row 0 is row `origin` of a larger page,
// keeping its rows `rows` (inside `page`), as path_aa::fill_path_in_rows:
// each row as the same fill of the whole page gives it, sent `origin` rows
// up.
void fill_path_in_rows(const vorn_pixmill_path::Path& path, FillRule fill_rule, const PixelRect& page,
                       const PixelRect& rows, std::uint32_t origin, Blitter& blitter);

}  // namespace vorn_pixmill::scan::path
