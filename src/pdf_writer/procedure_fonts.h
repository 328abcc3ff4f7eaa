#pragma once
// Type 3 fonts written as fonts of glyph procedures. A run of a Type 3
// font comes with what each glyph's procedure painted; every different
// drawing of a glyph becomes a glyph of the written font, under a code of
// its own (the run's code where it is free), its procedure the drawing in
// glyph space. The runs are written with those codes, and the page leaves
// out what the procedures painted there. A glyph that no procedure can
// stand for (it painted a group, a form, a pattern or a soft mask, or the
// font's 256 codes are taken) is drawn on the page as painted, its text
// written invisibly under a glyph of its name. A run whose glyphs the
// font has no codes left for goes to a further font of glyph procedures
// over the same source.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/element_list.h"
#include "pdf_writer/pdf_objects.h"

namespace vorn_pdf_writer {

class FontTracker;
class PdfWriter;
struct FontUsage;

struct ProcedureFont {
  struct Glyph {
    // The name in the written font (unique in it), and the glyph name of
    // the source.
    std::string name;
    std::string source_name;
    std::uint32_t unicode = 0;
    // In the written font's glyph space, which is the source's scaled by
    // `scale`; empty for a glyph written only for invisible text.
    vorn_graphics::DisplayList drawing;
    std::array<double, 2> width{0, 0};
    std::array<double, 4> bbox{0, 0, 0, 0};
    // A build of the drawing alone, what tells two drawings apart.
    Bytes content;
    Bytes resources;
    std::uint8_t code = 0;
    // Painted in the text's colour (the procedure set none of its own).
    bool uncoloured = true;
    // Fills, clips and masks only: declared with d1 and its box.
    bool mask_only = true;
    // A drawing whose resources cannot be compared: never the same as
    // another.
    bool unique = false;
    bool blank = false;
  };

  std::vector<Glyph> glyphs;
  // The glyph of each code of the written font, -1 for a free code.
  std::array<std::int16_t, 256> by_code;
  // Glyphs drawn from one entry of the interpreter's cache draw alike:
  // (font dictionary, code, glyph-to-device matrix) to the glyph.
  std::map<std::pair<std::uint32_t, std::array<std::int64_t, 5>>, std::size_t> by_cache;
  std::set<std::string> names;
  // Glyph space of the written font over the source's: chosen once, so
  // that a thousandth of text space (the unit of widths and of TJ) is
  // small beside the glyphs.
  double scale = 1.0;
  bool scale_chosen = false;
  // Glyphs that could not be placed: no code was free.
  bool out_of_codes = false;

  ProcedureFont() { by_code.fill(-1); }
};

// How a tracked run of a Type 3 font is written: its codes in the written
// font, and whether the page leaves out what its procedures painted (the
// `skip` elements after its Text element) or draws it, the text then
// written invisibly.
struct ProcedureRun {
  // The font of the family the run is written in, by resource number:
  // its first, or a font more when the first's codes ran out.
  std::size_t usage = 0;
  std::string codes;
  std::uint32_t skip = 0;
  bool visible = false;
};

namespace procedure_fonts {

// The Type 3 font of a usage with its glyph procedures, stored under the
// number the pages refer to it by.
std::uint32_t write_procedure_font(PdfWriter& writer, const FontUsage& usage, FontTracker& tracker);

}  // namespace procedure_fonts
}  // namespace vorn_pdf_writer
