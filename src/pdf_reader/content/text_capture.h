#pragma once
// A page's text for a device that writes text (the pdf device): each
// glyph shown in a font whose program can cross into the written file
// goes to the display list as a Text record beside its outline, the font
// captured once per document as the frozen dictionary the PostScript text
// operators would have made of it (a Type 1 program's charstrings, a CFF
// program, a TrueType font's sfnt data, a composite font over an Identity
// TrueType CIDFont). The device then drops the outlines the text stands
// for. A font that cannot cross (Type 3, a CID-keyed CFF program, a
// multiple-master instance) keeps its outlines, with a warning.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "graphics/font_capture_holder.h"
#include "graphics/shared_types.h"

namespace vorn_pdf_reader {

class ContentInterpreter;
class PdfObj;
class Resolver;
struct PdfFont;

// How one font's text is handed over.
struct TextFont {
  // The font's name in the written file: its BaseFont without a subset tag.
  std::string name;
  // Its capture in the device's store; none for a font written as a
  // reference by name (not embedded in the input).
  vorn_graphics::SharedCapturedFont capture;
  // The number Text records carry for it.
  std::uint32_t id = 0;
  // The FontType the records name (1, 2, 42, or 0 for a composite font,
  // whose codes are then the glyph indices, two bytes each).
  std::uint32_t font_type = 1;
  // For a font written as a reference: the code of each code's glyph in
  // the encoding the reference is read with, -1 for a glyph it lacks
  // (whose outline is drawn instead).
  std::optional<std::array<std::int16_t, 256>> recode;
};

// The fonts of one document handed to a device that writes text: the
// device's store of captures, and the text font of each font object, so
// that every page's copy of a font shares one capture.
struct TextFontStore {
  vorn_graphics::FontCaptures* captures = nullptr;
  // By font object number; none where the font's text stays outlines.
  std::map<std::uint32_t, std::optional<TextFont>> by_object;
  // Names given so far, so that two fonts of one name stay apart.
  std::set<std::string> names;
  std::uint32_t next_id = 1;
};

namespace text_capture {

// The text font of the font object `number` (its dictionary `font_dict`,
// resolved as `font`), captured on first use. None, with `why` set, when
// its glyphs cannot cross.
const TextFont* text_font(TextFontStore& store, std::uint32_t number, const PdfObj& font_dict, const PdfFont& font,
                          const Resolver& resolver, std::string& why);

// A Text record of one glyph: `codes` in the text font's coding, placed by
// `glyph` (text space of one em, the font size, horizontal scaling, rise,
// text matrix and CTM applied) in the fill colour of the state.
void push_glyph_text(ContentInterpreter& in, const TextFont& font, std::string codes,
                     const vorn_graphics::Matrix6& glyph);

}  // namespace text_capture
}  // namespace vorn_pdf_reader
