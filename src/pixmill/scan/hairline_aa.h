#pragma once
// Anti-aliased rectangles at 1/256-pixel precision (24.8 fixed point):
// full rows and columns as blit_rect and blit_v, partial rows through
// do_scanline. Anti-aliased hairlines: lines one pixel wide whose coverage
// is shared between the two pixels nearest the line in every column (or
// row), with partial coverage at the ends.

#include <cstdint>
#include <optional>
#include <span>

#include "pixmill/blitter.h"
#include "pixmill/pixel_rect.h"
#include "pixmill_path/point.h"
#include "pixmill_path/rect.h"

namespace vorn_pixmill::scan::hairline_aa {

void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter);

// One partial row y from left to right (24.8) at alpha.
void do_scanline(std::int32_t left, std::int32_t y, std::int32_t right, std::uint8_t alpha, Blitter& blitter);

// The anti-aliased line procedure of the hairline walker (hairline.h):
// every pair of consecutive points is cut to ±32767 pixels and to the
// clip outset by one pixel, and drawn by do_anti_hairline.
void smooth_lines(std::span<const vorn_pixmill_path::Point> points, const std::optional<PixelRect>& clip,
                  Blitter& blitter);

// One line in dot-6 (26.6) coordinates. Lines longer than 511 pixels on
// either axis are drawn in halves, so that the 16.16 positions cannot
// overflow. Without a clip every pixel must already lie inside the target.
void do_anti_hairline(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                      std::optional<PixelRect> clip, Blitter& blitter);

// Forwards the calls of the anti-aliased line drawers cut to a rectangle.
// blit_h, blit_rect and blit_mask are never sent to it.
class RectClipBlitter final : public Blitter {
 public:
  RectClipBlitter(Blitter& inner, const PixelRect& clip) noexcept : inner_(&inner), clip_(clip) {}

  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override;
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) override;
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override;
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) override;

 private:
  Blitter* inner_;
  PixelRect clip_;
};

}  // namespace vorn_pixmill::scan::hairline_aa
