/*
 * Narrows a rectangle in steps, any of which may leave nothing and end the call undrawn, so the
 * blitter only gets pixels inside the clip.
 */
#include "pixmill/scan/scan.h"

#include <optional>

#include "pixmill/blitter.h"

namespace vorn_pixmill::scan {

void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter) {
  const std::optional<vorn_pixmill_path::IntRect> r = rect.round();
  if (!r) return;
  const std::optional<vorn_pixmill_path::IntRect> part = r->intersect(clip.to_int_rect());
  if (!part) return;
  const std::optional<PixelRect> pr = PixelRect::from_int_rect(*part);
  if (!pr) return;
  blitter.blit_rect(*pr);
}

}  // namespace vorn_pixmill::scan
