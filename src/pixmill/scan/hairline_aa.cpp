#include "pixmill/scan/hairline_aa.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/numeric.h"
#include "pixmill/blitter.h"
#include "pixmill/fixed.h"

namespace vorn_pixmill::scan::hairline_aa {
namespace {

// A side in 24.8: truncated × 65536 (saturating), then rounded to 1/256.
std::int32_t to_fdot8(float v) noexcept {
  return fixed::wadd(vorn_common::sat_cast<std::int32_t>(v * 65536.0f), 128) >> 8;
}

std::uint8_t scale(std::uint32_t alpha, std::uint32_t coverage) noexcept {
  return static_cast<std::uint8_t>((alpha * coverage) >> 8);
}

// A run of constant alpha, in pieces of at most 100 pixels.
void blit_run(std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t alpha, Blitter& blitter) {
  constexpr std::int32_t kChunk = 100;
  std::array<std::uint8_t, kChunk + 1> alphas{};
  std::array<std::uint16_t, kChunk + 1> runs{};
  while (count > 0) {
    const std::int32_t n = std::min(count, kChunk);
    alphas.fill(0);
    runs.fill(0);
    alphas[0] = alpha;
    runs[0] = static_cast<std::uint16_t>(n);
    runs[static_cast<std::size_t>(n)] = 0;
    blitter.blit_anti_h(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), alphas, runs);
    x += n;
    count -= n;
  }
}

}  // namespace

void do_scanline(std::int32_t left, std::int32_t y, std::int32_t right, std::uint8_t alpha, Blitter& blitter) {
  if (y < 0) return;
  const auto uy = static_cast<std::uint32_t>(y);
  if ((left >> 8) == ((right - 1) >> 8)) {
    // One pixel.
    if (left >= 0) {
      blitter.blit_v(static_cast<std::uint32_t>(left >> 8), uy, 1,
                     scale(alpha, static_cast<std::uint32_t>(right - left)));
    }
    return;
  }
  std::int32_t x = left >> 8;
  if ((left & 255) != 0) {
    if (left >= 0) {
      blitter.blit_v(static_cast<std::uint32_t>(x), uy, 1, scale(alpha, 256u - static_cast<std::uint32_t>(left & 255)));
    }
    x += 1;
  }
  const std::int32_t rite = right >> 8;
  if (rite - x > 0) blit_run(x, y, rite - x, alpha, blitter);
  if ((right & 255) != 0) {
    blitter.blit_v(static_cast<std::uint32_t>(rite), uy, 1, scale(alpha, static_cast<std::uint32_t>(right & 255)));
  }
}

void fill_rect(const vorn_pixmill_path::Rect& rect, const PixelRect& clip, Blitter& blitter) {
  const std::optional<vorn_pixmill_path::Rect> r = rect.intersect(clip.to_rect());
  if (!r) return;
  const std::int32_t l = to_fdot8(r->left());
  const std::int32_t t = to_fdot8(r->top());
  const std::int32_t rr = to_fdot8(r->right());
  const std::int32_t b = to_fdot8(r->bottom());
  if (l >= rr || t >= b) return;

  std::int32_t top = t >> 8;
  if (top == ((b - 1) >> 8)) {
    // Within one pixel row.
    do_scanline(l, top, rr, static_cast<std::uint8_t>(b - t - 1), blitter);
    return;
  }
  if ((t & 255) != 0) {
    do_scanline(l, top, rr, static_cast<std::uint8_t>(256 - (t & 255)), blitter);
    top += 1;
  }
  const std::int32_t bot = b >> 8;
  const std::int32_t height = bot - top;
  if (height > 0) {
    const auto uh = static_cast<std::uint32_t>(height);
    const auto ut = static_cast<std::uint32_t>(top);
    std::int32_t left = l >> 8;
    if (left == ((rr - 1) >> 8)) {
      // Within one pixel column.
      blitter.blit_v(static_cast<std::uint32_t>(left), ut, uh, static_cast<std::uint8_t>(rr - l - 1));
    } else {
      if ((l & 255) != 0) {
        blitter.blit_v(static_cast<std::uint32_t>(left), ut, uh, static_cast<std::uint8_t>(256 - (l & 255)));
        left += 1;
      }
      const std::int32_t rite = rr >> 8;
      if (rite - left > 0) {
        if (const auto pr = PixelRect::from_xywh(static_cast<std::uint32_t>(left), ut,
                                                 static_cast<std::uint32_t>(rite - left), uh)) {
          blitter.blit_rect(*pr);
        }
      }
      if ((rr & 255) != 0) {
        blitter.blit_v(static_cast<std::uint32_t>(rite), ut, uh, static_cast<std::uint8_t>(rr & 255));
      }
    }
  }
  if ((b & 255) != 0) do_scanline(l, bot, rr, static_cast<std::uint8_t>(b & 255), blitter);
}

}  // namespace vorn_pixmill::scan::hairline_aa
