#pragma once
// A page's text for a device that writes text (the pdf device): each
// glyph shown in a font that can cross into the written file goes to the
// display list as a Text record beside its outline, the font captured
// once per document as a frozen dictionary the writer embeds (a Type 1
// program's charstrings, a CFF program, a TrueType font's sfnt data, a
// composite font over a TrueType CIDFont), or names again when the input
// only names it. The device then drops the outlines the text stands for.
//
// What a record's codes are, by the text font's FontType:
// - 1, 2 and 42 (simple fonts): the codes the input showed, one byte each;
//   the capture tells the glyph each one shows and its width.
// - 0 (composite fonts): the CIDs the input's codes decoded to, two bytes
//   each, big-endian; the capture tells each CID's glyph and width.
// The characters of the codes travel with the capture (the input's
// ToUnicode map whole where its codes are the records', else code by
// code); the keys are listed in graphics/captured_font.h.
//
// A Type 3 font's glyphs go with what their procedures paint, from which
// the device makes the font's glyph procedures again.
//
// A font whose glyphs cannot cross keeps its outlines, with a warning
// naming the font and the reason, and its text still goes out, invisible
// above them, in the font named by reference. Glyphs whose paint the text cannot carry (stroked, or
// filled with a pattern or shading) keep their outlines too, the text
// invisible above them.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
  // Its capture in the device's store.
  vorn_graphics::SharedCapturedFont capture;
  // The number Text records carry for it.
  std::uint32_t id = 0;
  // The FontType the records name (1, 2, 42, or 0 for a composite font).
  std::uint32_t font_type = 1;
  // Its glyphs cannot cross: they keep their outlines, and its text goes
  // out invisible above them, in the font named by reference.
  bool outlines = false;
  // For a Type 3 font (FontType 3, whose glyphs the writer makes again from
  // what their procedures paint): the glyph name of each code, and the
  // character its ToUnicode map gives it (0 for none).
  std::vector<std::string> glyph_names;
  std::vector<std::uint32_t> unicodes;
};

// The fonts of one document handed to a device that writes text: the
// device's store of captures, and the text font of each font object, so
// that every page's copy of a font shares one capture.
struct TextFontStore {
  vorn_graphics::FontCaptures* captures = nullptr;
  // By font object number; none where the font's text stays outlines.
  std::map<std::uint32_t, std::optional<TextFont>> by_object;
  // Fonts written directly in a page's resources, one per page that
  // resolves them (a list, so that the text fonts stay where they are).
  std::list<std::optional<TextFont>> direct;
  // The text fonts by the digest of what they froze to (without the font
  // object's number): another font object that freezes to the same (one
  // font of each part of a file joined from several) is the same font, so
  // that its program crosses once.
  struct Frozen {
    std::shared_ptr<const vorn_graphics::FrozenDict> dict;
    const TextFont* text = nullptr;
  };
  std::unordered_multimap<std::uint64_t, Frozen> by_content;
  std::uint32_t next_id = 1;
};

// How the text of one glyph goes out beside its outline.
enum class GlyphText : std::uint8_t {
  // No record: the outline alone (a font that cannot cross, or no device
  // that writes text).
  None,
  // The record paints the glyph (filled or invisible text); the device
  // drops the outline.
  Painted,
  // The record is invisible text above the outline, which stays: the
  // glyph is painted in a way the text cannot carry.
  Above,
};

namespace text_capture {

// The text font of the font `font_obj` (the object `number`, or none for
// a dictionary written in the resources), resolved as `font`, captured on
// first use. When its glyphs cannot cross, `why` tells it on the first
// call, and the text font keeps them as outlines; none when not even its
// text can go out.
const TextFont* text_font(TextFontStore& store, std::optional<std::uint32_t> number, const PdfObj& font_obj,
                          const PdfFont& font, const Resolver& resolver, std::string& why);

// The Text record of one glyph of a Type 3 font, placed by `glyph` (glyph
// space to device space), `width` its advance in glyph space; the glyph's
// procedure paints after it, and finish_type3_glyph_text then notes what it
// painted; invisible when `invisible`. Nothing when the record does not
// reach the list.
std::optional<std::size_t> push_type3_glyph_text(ContentInterpreter& in, const TextFont& font, std::uint8_t code,
                                                 const vorn_graphics::Matrix6& glyph, double width, bool invisible);
void finish_type3_glyph_text(ContentInterpreter& in, std::size_t text_at);

// A Text record of one glyph: `codes` in the text font's coding, placed by
// `glyph` (text space of one em, the font size, horizontal scaling, rise,
// text matrix and CTM applied) in the fill colour of the state; invisible
// when `invisible`.
void push_glyph_text(ContentInterpreter& in, const TextFont& font, std::string codes,
                     const vorn_graphics::Matrix6& glyph, bool invisible);

}  // namespace text_capture
}  // namespace vorn_pdf_reader
