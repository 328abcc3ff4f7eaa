#pragma once
// The interface through which every scan converter draws. Coordinates are
// pixels of the destination; alpha 255 is full coverage. Callers keep every
// request inside the destination (they clip to a PixelRect first).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>

#include "pixmill/pixel_rect.h"

namespace vorn_pixmill {

class SolidSpans;

// Coverage of at most two pixels for blit_mask: the bytes of image cover
// bounds, row_bytes apart.
struct CoverageMask {
  PixelRect bounds;
  std::uint32_t row_bytes = 0;
  std::array<std::uint8_t, 2> image{};
};

class Blitter {
 public:
  virtual ~Blitter() = default;

  // One fully covered span of width pixels.
  virtual void blit_h(std::uint32_t x, std::uint32_t y, std::uint32_t width);

  // One row from x on, as runs of equal coverage: the run at index i has
  // length runs[i] and alpha alpha[i]; the next starts at i + runs[i]; a
  // length of 0 ends the row. A run of alpha 0 leaves its pixels unchanged.
  // Both slices are writable so that wrapping blitters can cut runs in
  // place.
  virtual void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                           std::span<std::uint16_t> runs) = 0;

  // A column of height pixels of equal coverage.
  virtual void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t height, std::uint8_t alpha) = 0;

  // Two horizontally adjacent pixels (x, y) and (x + 1, y).
  virtual void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) = 0;

  // Two vertically adjacent pixels (x, y) and (x, y + 1).
  virtual void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t alpha0, std::uint8_t alpha1) = 0;

  // A fully covered rectangle.
  virtual void blit_rect(const PixelRect& rect);

  // The part of mask inside clip.
  virtual void blit_mask(const CoverageMask& mask, const PixelRect& clip);

  // Where a scan converter may write runs of a solid colour itself, with
  // the result blit_anti_h would give; none when every run must come
  // through the operations above.
  virtual const SolidSpans* solid_spans() const noexcept { return nullptr; }

  // For a blitter that passes on only the rows [first, second) of what it
  // is sent (a band showing a page's rows): the drawers may leave out what
  // lies wholly outside them. None: every row counts.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> rows_passed() const noexcept { return std::nullopt; }
};

}  // namespace vorn_pixmill
