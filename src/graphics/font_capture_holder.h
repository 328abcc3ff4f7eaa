#pragma once
// The capture of a font as a Text element names it, and the interface of a
// device that keeps captures, for the text operators that only hand fonts
// to such a device; what a capture holds is in graphics/captured_font.h.

#include <cstdint>
#include <memory>
#include <optional>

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
  // The digest of the dictionary's program (frozen_values::FrozenDigests::
  // of_program), made once with the capture, by which a writer tells two
  // programs apart before it compares their values; none where the maker
  // of the capture gave none.
  std::optional<std::uint64_t> program_digest;
};
using SharedCapturedFont = std::shared_ptr<const CapturedFont>;

// A device that writes text rather than painting glyph outlines: the text
// operators capture into its store the fonts of the text they record.
class FontCaptureHolder {
 public:
  // Held, not asked of a virtual: the text operators reach it at every show.
  FontCaptures& font_captures() { return *captures_; }
  // Whether the device draws the text of a show in this font (of the text
  // record's FontType) with the font it writes, so that the show need not
  // paint the glyphs' outlines as well; a device that cannot tell says
  // no, and gets the outlines.
  virtual bool draws_text_in(std::uint32_t font_type, const CapturedFont& font) {
    (void)font_type;
    (void)font;
    return false;
  }

 protected:
  explicit FontCaptureHolder(FontCaptures& captures) : captures_(&captures) {}
  ~FontCaptureHolder() = default;

 private:
  FontCaptures* captures_;
};

// The device as a writer of text, if it is one.
template <class Device>
FontCaptureHolder* font_capture_holder_of(Device* device) {
  return device ? device->font_capture_holder() : nullptr;
}

}  // namespace vorn_graphics
