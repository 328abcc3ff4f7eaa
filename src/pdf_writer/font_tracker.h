#pragma once
// The document-wide record of the fonts that text uses: one resource name
// per font for the whole document, every code shown with it and every font
// dictionary that stood for it. A font is its FontType and program: two
// programs under one name are two fonts, and the dictionaries of one
// program (scaled copies, re-encodings, under any name) are one, as long
// as their codes show the same glyphs; codes that show other glyphs than a
// font's go to another font over the same program. Fonts whose codes are
// not glyph names (composite fonts, Type 3 fonts, a PDF file's fonts) are
// told apart by their names too.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

// The captures are held by pointer; a source that reads a frozen
// dictionary includes graphics/captured_font.h.
#include "graphics/font_capture_holder.h"

// The alias is captured_font.h's own, declared again to the same type.
namespace vorn_graphics {
struct DisplayList;
struct TextParams;
struct FrozenValue;
using FrozenArray = std::vector<FrozenValue>;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class PdfWriter;
struct ProcedureFont;
struct ProcedureRun;

// Advances in thousandths of a text-space unit by code: whole numbers for
// the fonts whose programs tell them, the input's own (maybe fractional)
// for a font read from a PDF file.
using WidthTable = std::map<std::uint16_t, double>;

// A font's widths as the tracker learns them. Every run's codes are looked
// up here, so the one-byte codes' widths are also kept in a flat table
// beside the map; a code's width, once set, is the one both give.
class FontWidths {
 public:
  std::optional<double> find(std::uint16_t code) const {
    if (code < 256) {
      if (!byte_known_[code]) return std::nullopt;
      return byte_width_[code];
    }
    const auto it = all_.find(code);
    if (it == all_.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const { return all_.empty(); }
  const WidthTable& all() const { return all_; }
  // The width of a code, in place of any it had.
  void set(std::uint16_t code, double width) {
    all_[code] = width;
    if (code < 256) {
      byte_width_[code] = width;
      byte_known_[code] = true;
    }
  }
  // The width of a code that has none yet; the first one set is kept.
  void add(std::uint16_t code, double width) {
    if (!all_.emplace(code, width).second) return;
    if (code < 256) {
      byte_width_[code] = width;
      byte_known_[code] = true;
    }
  }

 private:
  WidthTable all_;
  // Read only where `byte_known_` says so; zeros elsewhere, so that a
  // font's usage copies no unset values.
  std::array<double, 256> byte_width_{};
  std::bitset<256> byte_known_;
};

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
  // The codes below 256 in `codes`, for a quick test before an insert.
  std::bitset<256> codes_met;
  // Thousandths of a text-space unit, of the first dictionary's font;
  // empty until a width pass fills it.
  FontWidths widths;
  // The same for each later capture (index i for captures[i + 1]): a
  // dictionary of the same name may carry another encoding or program.
  std::vector<FontWidths> capture_widths;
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
  // For a simple font of a PostScript page whose codes reach their glyphs
  // by the names of an Encoding (Type 1, CFF and Type 42 programs): the
  // glyph each of the 256 codes of the written font shows, as the runs
  // written in it showed it at the codes they decided (a name, ".notdef"
  // for a code shown without a glyph), as the first dictionary's Encoding
  // names it at the others. None for other fonts, whose runs show the
  // codes of their own dictionaries.
  std::shared_ptr<vorn_graphics::FrozenArray> written_encoding;
  std::bitset<256> decided_codes;
  // The first dictionary's Encoding (held by its capture), and the codes
  // decided as another glyph than it names: a run of that Encoding (every
  // scaled copy's) fits the font unless it shows one of those codes.
  const vorn_graphics::FrozenArray* source_encoding = nullptr;
  std::bitset<256> unlike_source;
  // The first dictionary's font with `written_encoding` as its Encoding
  // (and for a Type 1 program sent in pieces, the glyphs of them all).
  std::shared_ptr<vorn_graphics::FrozenDict> written_font;
  // The first of the fonts of this name, FontType and program (itself for
  // the first), and for that first one all of them in order: a run whose
  // codes show other glyphs than one font's is written in the next that
  // can take it.
  std::size_t family = 0;
  std::vector<std::size_t> family_fonts;
  // How many fonts of the same name were tracked before this one.
  std::uint32_t name_instance = 0;
  // The digest of the first dictionary's program, which every font of
  // the program shares (none where its capture gave none): a dictionary
  // whose program digest differs is another program, compared no further.
  std::optional<std::uint64_t> program_digest;

  // The font the embedder reads: the first dictionary's (under the
  // written encoding, where the tracker decided the codes' glyphs); none
  // when it came without one.
  const vorn_graphics::FrozenDict* font() const;
  // The fonts whose Encodings name the written font's glyphs, in order:
  // the written font alone where the tracker decided them, else each
  // dictionary's font (none where a record came without its font).
  std::vector<const vorn_graphics::FrozenDict*> encoded_fonts() const;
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
  // The font a tracked run is written in, the codes it is written with
  // there (those of its glyphs in a font of glyph procedures, a code of
  // the written font for a glyph shown by name, else its own), and the
  // widths the written font gives those codes.
  const FontUsage* usage_of_run(const vorn_graphics::TextParams& run) const;
  std::string_view codes_of_run(const vorn_graphics::TextParams& run) const;
  const FontWidths* widths_of_run(const vorn_graphics::TextParams& run) const;
  // The three at once, for a writer that needs them all of each run.
  struct WrittenRun {
    const FontUsage* usage = nullptr;
    std::string_view codes;
    const FontWidths* widths = nullptr;
    // Where `usage` and `widths` are, by number: runs tracked later may
    // add fonts, and widths looked up later tables, which moves them.
    std::uint32_t usage_number = 0;
    std::uint32_t capture = 0;
  };
  WrittenRun written_run(const vorn_graphics::TextParams& run) const;
  // Records the run as track does and gives what written_run would give
  // of it at once, for a writer that writes each run as it meets it: no
  // place is kept for the run to be found by later. Not for a Type 3 run,
  // whose written codes its glyph procedures' plan (track_procedures)
  // gives.
  WrittenRun track_written(const vorn_graphics::TextParams& run);
  // The run's font and widths where they are now.
  void refresh(WrittenRun& written) const;
  // After track: a run of a Type 3 font, whose glyphs' procedures painted
  // the elements of `list` from `first` on, becomes glyphs of its font
  // (pdf_writer/procedure_fonts.cpp). The plans hold for the page being
  // built: a page's build forgets the previous page's first.
  void track_procedures(const vorn_graphics::TextParams& run, const vorn_graphics::DisplayList& list,
                        std::size_t first);
  const ProcedureRun* procedure_run(const vorn_graphics::TextParams& run) const;
  void begin_page();
  // After a page's build: the places kept of its runs name records that
  // go with the page.
  void end_page();
  std::optional<double> get_glyph_width(std::uint32_t entity, std::uint16_t code) const;

  // The usage a dictionary was tracked under, if any.
  const FontUsage* usage_of_entity(std::uint32_t entity) const;
  FontUsage* usage_of_entity(std::uint32_t entity);
  // The widths of the font a dictionary carried (the widths of the capture
  // it froze to, which every page's scaled copy of a font shares); none
  // for a dictionary not tracked or tracked without its font.
  const FontWidths* widths_of_entity(std::uint32_t entity) const;
  const std::optional<std::string> name_of_entity(std::uint32_t entity) const;

  // In order of resource number, so that walks over the fonts are fixed.
  std::vector<FontUsage>& fonts() { return fonts_; }
  const std::vector<FontUsage>& fonts() const { return fonts_; }

 private:
  // Where each dictionary was tracked: its usage (the first of its
  // program's fonts), the capture in it, and the capture's Encoding when
  // it is an array (held by the capture).
  struct Place {
    std::size_t usage = 0;
    std::size_t capture = 0;
    const vorn_graphics::FrozenArray* encoding = nullptr;
  };
  // Where a run is written: its usage, the capture it came with, and the
  // codes it is written with (its own, or a code of the written font for
  // a glyph shown by name).
  struct RunPlace {
    std::size_t usage = 0;
    std::size_t capture = 0;
    std::string_view codes;
  };
  struct MovedRun {
    std::size_t usage = 0;
    std::string codes;
  };
  // A font of a run's program that takes the run, and for a glyph shown by
  // name the code it takes there.
  struct Spot {
    std::size_t usage = 0;
    std::optional<std::uint8_t> code;
  };

  // The dictionary's place, made on its first run.
  Place place_of_entity(const vorn_graphics::TextParams& run);
  std::size_t add_usage(const vorn_graphics::TextParams& run, const vorn_graphics::SharedCapturedFont& font,
                        std::optional<std::size_t> family);
  // The glyphs of a Type 1 font that the written fonts of its program
  // (`first` and the others of its family) lack, and the Subrs they call
  // where the font numbers them apart.
  void add_glyphs(std::size_t first, const vorn_graphics::FrozenDict& font);
  // The first of the program's fonts that shows the run's glyphs at its
  // codes (or, for a glyph shown by name, has it at a code or a code free
  // for it); none when none does.
  std::optional<Spot> find_place(const vorn_graphics::TextParams& run, const Place& home) const;
  // The codes the run is written with at the spot, kept for the page
  // when it is not the run's own font and codes.
  std::string_view keep_moved(const vorn_graphics::TextParams& run, const Place& home, const Spot& spot) const;
  // A tracked run's place; none for a run whose dictionary was never
  // tracked.
  std::optional<RunPlace> run_place(const vorn_graphics::TextParams& run) const;
  // The widths of codes of a font whose program tells none (Type 3), from
  // the advances its runs carry.
  void learn_widths(const vorn_graphics::TextParams& run, const RunPlace& place, const std::vector<std::uint16_t>& codes);
  FontWidths* widths_table(const RunPlace& place);
  const FontWidths* widths_table(const RunPlace& place) const;

  std::vector<FontUsage> fonts_;
  const vorn_graphics::FontCaptures* captures_ = nullptr;
  PdfWriter* numbering_ = nullptr;
  // By (font name, empty for a font whose codes' glyphs the tracker
  // decides; FontType; and for a font read from a PDF file, which stands
  // for its own font object, its capture's number, else 0): the first font
  // of each program, in order.
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, std::vector<std::size_t>, std::less<>> by_key_;
  std::map<std::string, std::uint32_t, std::less<>> fonts_of_name_;
  // Looked up at every run, never walked: by hash.
  std::unordered_map<std::uint32_t, Place> by_entity_;
  // The place of a dictionary, and a copy of the last one found: a page's
  // runs come mostly in long stretches of one dictionary, and the table,
  // which gains every page's scaled copies of the fonts, is never changed
  // at an entry once made.
  const Place* place_found(std::uint32_t entity) const;
  mutable std::optional<std::pair<std::uint32_t, Place>> last_place_;
  // This page's runs written in another font than their dictionary's
  // first or with other codes than their own (filled as they are tracked,
  // and as they are looked up).
  mutable std::unordered_map<const vorn_graphics::TextParams*, MovedRun> moved_runs_;
  // The places of this page's runs whose fonts and codes are their own,
  // in the order they were tracked, which is the order they are written
  // in: each is taken from here as its run is written, without finding it
  // again (and without reading the record's fonts and names once more).
  struct TrackedPlace {
    const vorn_graphics::TextParams* run = nullptr;
    std::uint32_t usage = 0;
    std::uint32_t capture = 0;
  };
  std::vector<TrackedPlace> tracked_places_;
  mutable std::size_t next_tracked_ = 0;
  std::optional<RunPlace> tracked_place(const vorn_graphics::TextParams& run) const;
  // What track does of a run but keep its place: where the run's
  // dictionary was tracked and where the run is written.
  struct TrackedRun {
    Place home;
    RunPlace place;
  };
  TrackedRun track_run(const vorn_graphics::TextParams& run);
  // A run's written form at its place (none for a run not tracked).
  WrittenRun written_at(const vorn_graphics::TextParams& run, const std::optional<RunPlace>& place) const;
  // Out of line, so that the loops of track over the codes stay as tight.
  [[gnu::noinline]] void keep_place(const vorn_graphics::TextParams& run, const Place& home, const RunPlace& place);
  // The run's glyphs as glyphs of the family's font `target`; false,
  // with the font as it was, when its codes run out (unless it is the
  // `last` to try, which takes what it can).
  bool plan_procedures(const vorn_graphics::TextParams& run, const vorn_graphics::DisplayList& list, std::size_t first,
                       std::size_t home_usage, std::size_t target, bool last);
  // The written form of this page's Type 3 runs, by run.
  std::unordered_map<const vorn_graphics::TextParams*, std::shared_ptr<const ProcedureRun>> procedure_runs_;
};

namespace font_tracker {

bool is_standard_font_name(std::string_view name);
// The codes of a run: one byte each, or for FontType 0 two bytes read
// big-endian, a last odd byte being no code.
std::vector<std::uint16_t> run_codes(std::string_view bytes, std::uint32_t font_type);

}  // namespace font_tracker
}  // namespace vorn_pdf_writer
