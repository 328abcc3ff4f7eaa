#pragma once
// The document-wide record of the fonts that text uses: one resource name
// per (font name, FontType) for the whole document, every code shown with
// it and every font dictionary that stood for it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// The captures are held by pointer; a source that reads a frozen
// dictionary includes graphics/captured_font.h.
#include "graphics/font_capture_holder.h"

namespace vorn_graphics {
struct DisplayList;
struct TextParams;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class PdfWriter;
struct ProcedureFont;
struct ProcedureRun;

// Advances in thousandths of a text-space unit by code: whole numbers for
// the fonts whose programs tell them, the input's own (maybe fractional)
// for a font read from a PDF file.
using WidthTable = std::map<std::uint16_t, double>;

struct FontUsage {
  std::string resource_name;
  std::string font_name;
  // The dictionaries tracked under this font that carried a font of their
  // own, in order of first appearance (one that froze to what an earlier
  // one froze to is that one's).
  std::vector<std::uint32_t> entities;
  // What each of them carried of its font, in the same order (empty where
  // a record came without its font).
  std::vector<vorn_graphics::SharedCapturedFont> captures;
  std::set<std::uint16_t> codes;
  // Thousandths of a text-space unit, of the first dictionary's font;
  // empty until a width pass fills it.
  WidthTable widths;
  // The same for each later capture (index i for captures[i + 1]): a
  // dictionary of the same name may carry another encoding or program.
  std::vector<WidthTable> capture_widths;
  // Per capture, the codes whose widths the width pass has looked up, so
  // that each page looks up only the codes new to it.
  std::vector<std::set<std::uint16_t>> widths_looked_up;
  // The number of the font's dictionary, taken when the font was first
  // tracked in a document that numbers its fonts, so that what is written
  // before the font itself can refer to it.
  std::optional<std::uint32_t> object_number;
  std::uint32_t font_type = 1;
  std::uint32_t entity = 0;
  bool is_standard = false;
  // Whether the writer can carry the font's glyphs into the file. Fonts it
  // cannot are drawn as their outlines, their text kept invisible beside
  // them so that it still extracts.
  bool embeddable = true;
  // The font brought the input's widths, which text adjustments correct
  // to the thousandth of them rather than to whole units.
  bool exact_widths = false;
  // A Type 3 font's glyphs, written as its glyph procedures
  // (pdf_writer/procedure_fonts.h); none for other fonts.
  std::shared_ptr<ProcedureFont> procedures;

  // The first dictionary's font, which the embedder reads; none when it
  // came without one.
  const vorn_graphics::FrozenDict* font() const;
};

class FontTracker {
 public:
  // Where the fonts of the tracked records are found by their numbers; a
  // tracker without it (or a number it lacks) tracks records without
  // their fonts.
  void set_captures(const vorn_graphics::FontCaptures* captures) { captures_ = captures; }
  // Every font tracked from now on takes the number of its dictionary in
  // this writer: pages are written as they come, and the fonts, subset to
  // the glyphs of all pages, only at the end.
  void number_fonts_in(PdfWriter* writer) { numbering_ = writer; }

  // Records the run and gives its font's resource name.
  const std::string& track(const vorn_graphics::TextParams& run);
  // After track: a run of a Type 3 font, whose glyphs' procedures painted
  // the elements of `list` from `first` on, becomes glyphs of its font
  // (pdf_writer/procedure_fonts.cpp). The plans hold for the page being
  // built: a page's build forgets the previous page's first.
  void track_procedures(const vorn_graphics::TextParams& run, const vorn_graphics::DisplayList& list,
                        std::size_t first);
  const ProcedureRun* procedure_run(const vorn_graphics::TextParams& run) const;
  void begin_page();
  std::optional<double> get_glyph_width(std::uint32_t entity, std::uint16_t code) const;

  // The usage a dictionary was tracked under, if any.
  const FontUsage* usage_of_entity(std::uint32_t entity) const;
  FontUsage* usage_of_entity(std::uint32_t entity);
  // The widths of the font a dictionary carried (the widths of the capture
  // it froze to, which every page's scaled copy of a font shares); none
  // for a dictionary not tracked or tracked without its font.
  const WidthTable* widths_of_entity(std::uint32_t entity) const;
  const std::optional<std::string> name_of_entity(std::uint32_t entity) const;

  // In order of resource number, so that walks over the fonts are fixed.
  std::vector<FontUsage>& fonts() { return fonts_; }
  const std::vector<FontUsage>& fonts() const { return fonts_; }

 private:
  // The widths of codes of a font whose program tells none (Type 3), from
  // the advances its runs carry.
  void learn_widths(const vorn_graphics::TextParams& run, const std::vector<std::uint16_t>& codes);
  WidthTable* widths_table(std::uint32_t entity);

  std::vector<FontUsage> fonts_;
  const vorn_graphics::FontCaptures* captures_ = nullptr;
  PdfWriter* numbering_ = nullptr;
  // By (font name, FontType, and for a font read from a PDF file, which
  // stands for its own font object, its capture's number; else 0).
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, std::size_t> by_key_;
  // Where each dictionary was tracked: its usage and the capture in it.
  struct Place {
    std::size_t usage = 0;
    std::size_t capture = 0;
  };
  std::map<std::uint32_t, Place> by_entity_;
  // The written form of this page's Type 3 runs, by run.
  std::map<const vorn_graphics::TextParams*, std::shared_ptr<const ProcedureRun>> procedure_runs_;
};

namespace font_tracker {

bool is_standard_font_name(std::string_view name);
// The codes of a run: one byte each, or for FontType 0 two bytes read
// big-endian, a last odd byte being no code.
std::vector<std::uint16_t> run_codes(std::string_view bytes, std::uint32_t font_type);

}  // namespace font_tracker
}  // namespace vorn_pdf_writer
