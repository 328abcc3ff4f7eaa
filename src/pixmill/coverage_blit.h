#pragma once
// A solid colour painted through a coverage mask (a cached glyph) straight
// into an RGBA8 target, with the arithmetic of the 16-bit pipeline that the
// pipeline blitter would run for the same paint, clip mask and coverage:
// the same bytes without building a blitter, compiling a pipeline or
// calling anything per run. Made once for a paint, a clip and a target, it
// paints any number of coverages.

#include <array>
#include <cstdint>
#include <optional>

#include "pixmill/color.h"
#include "pixmill/mask.h"
#include "pixmill/pixmap.h"

namespace vorn_pixmill {

struct Paint;

class CoverageBlit {
 public:
  // How the pipeline composes the colour with the destination: opaque and
  // unclipped it interpolates (Source, full coverage writing the colour's
  // bytes); otherwise the coverage, and the clip's value, scale the colour,
  // which is composited over.
  enum class Formula : std::uint8_t { Lerp, SourceOver };

  // None when the pipeline would not run the 16-bit lanes of one of these
  // formulas: a shader other than a solid colour, forced f32, a blend mode
  // other than SourceOver (or Source unclipped), a clip mask of another
  // size than the target, or a target too large for one tile.
  static std::optional<CoverageBlit> make(const Paint& paint, std::optional<MaskRef> clip,
                                          PixmapMut target) noexcept;

  // Paints through coverage placed with its top-left value at (x, y),
  // as PixmapMut::draw_coverage does; the part outside the target is left
  // out.
  void draw(std::int32_t x, std::int32_t y, MaskRef coverage) const noexcept;

  Formula formula() const noexcept { return formula_; }

 private:
  CoverageBlit(PixmapMut target, std::optional<MaskRef> clip) noexcept : target_(target), clip_(clip) {}

  PixmapMut target_;
  std::optional<MaskRef> clip_;
  Formula formula_ = Formula::SourceOver;
  // The colour's premultiplied lanes, and the bytes full coverage writes
  // under Lerp.
  std::array<std::uint16_t, 4> lanes_{};
  PremultipliedColorU8 fill_{};
  // Whether the colour's bytes are its lanes: full coverage then needs no
  // case of its own.
  bool fill_is_lanes_ = false;
};

}  // namespace vorn_pixmill
