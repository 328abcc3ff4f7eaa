#pragma once
// The capture of a font as a Text element names it, and the interface of a
// device that keeps captures, for the text operators that only hand fonts
// to such a device; what a capture holds is in graphics/captured_font.h.

#include <cstdint>
#include <memory>

namespace vorn_graphics {

struct FontCaptures;
struct FrozenDict;

// One font dictionary as shown: `id` tells the dictionaries of the run
// apart (two dictionaries never share an id, even when the second reuses
// the first one's place in VM after a restore). Text records carry the id
// as their font dictionary's number.
struct CapturedFont {
  std::uint32_t id = 0;
  std::shared_ptr<const FrozenDict> dict;
};
using SharedCapturedFont = std::shared_ptr<const CapturedFont>;

// A device that writes text rather than painting glyph outlines: the text
// operators capture into its store the fonts of the text they record.
class FontCaptureHolder {
 public:
  virtual FontCaptures& font_captures() = 0;

 protected:
  ~FontCaptureHolder() = default;
};

}  // namespace vorn_graphics
