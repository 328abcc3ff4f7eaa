#pragma once
// Fonts whose glyphs are TrueType outlines, embedded with their own sfnt
// data cut down to the glyphs the pages use: a Type 42 font as a simple
// TrueType font, a composite font over a TrueType CIDFont as a Type0 font
// with a CIDFontType2 descendant. The sfnt work (joining the sfnts strings,
// rebuilding glyf and loca from a GlyphDirectory, closing a glyph set over
// composite glyphs, cutting and reassembling the font) is here too.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_objects.h"


namespace vorn_pdf_writer {

class PdfWriter;
struct FontUsage;

namespace font_embedder {

using GlyphSet = std::set<std::uint16_t>;
using SfntTag = std::array<std::uint8_t, 4>;
// The tables of a font being written, in the order they are written.
using TableList = std::vector<std::pair<SfntTag, std::vector<std::uint8_t>>>;
// (CID, width) pairs of a CIDFont's W array.
using CidWidths = std::vector<std::pair<std::uint16_t, double>>;

SfntTag sfnt_tag(std::string_view four);

// The font's sfnts strings joined into one font; nothing when it has no
// string there.
std::optional<std::vector<std::uint8_t>> concatenate_sfnts(const vorn_graphics::FrozenDict* font);
// glyf and loca made from a CIDFont's GlyphDirectory, over the other tables
// of `font`; nothing when the rebuild cannot be done.
std::optional<std::vector<std::uint8_t>> reconstruct_truetype(const vorn_graphics::FrozenDict* cidfont,
                                                              std::span<const std::uint8_t> font);
// The set with glyph 0 and every component its composite glyphs name, to
// any depth.
GlyphSet compute_used_gids(std::span<const std::uint8_t> font, const GlyphSet& glyphs);
// The font with only the glyphs of the set left in glyf (the others empty,
// glyph ids unchanged) and a long loca; nothing without maxp, glyf or loca.
std::optional<std::vector<std::uint8_t>> subset_truetype(std::span<const std::uint8_t> font, const GlyphSet& glyphs);
// An sfnt file of the tables in list order, with their checksums.
std::vector<std::uint8_t> assemble_truetype(const TableList& tables);
std::array<double, 4> get_truetype_bbox(std::span<const std::uint8_t> font, double scale);
std::pair<double, double> get_truetype_ascent_descent(std::span<const std::uint8_t> font, double scale);

// 1000 / unitsPerEm, a stored 0 taken as 1000 units.
double truetype_scale(std::span<const std::uint8_t> font);
// A glyph's advance in thousandths of text space: the hmtx advance times
// `scale`, halves away from zero; nothing without hmtx.
std::optional<std::int64_t> truetype_width(std::span<const std::uint8_t> font, std::uint16_t glyph, double scale);

// Runs of consecutive CIDs, sorted: [first [w ...] first [w ...] ...].
PdfObj build_w_array(CidWidths widths);
// The characters of the CIDs of a composite TrueType font, whose CIDs are
// glyph indices: each glyph's smallest code point in the font's Unicode
// cmap, U+FFFD for a glyph that no character reaches.
UnicodeMap build_cid_unicode_map(std::span<const std::uint8_t> font, const std::set<std::uint16_t>& cids);

// The first element of the font's FDepVector, when it is a dictionary.
const vorn_graphics::FrozenDict* get_cidfont_descendant(const vorn_graphics::FrozenDict* font);
// Whether build_cid_font can embed the usage's font: whether the
// dictionary it reads has a string in its sfnts.
bool has_truetype_program(const FontUsage& usage);
// The font dictionary of a FontType 42 or FontType 0 usage with its
// program, or nothing when the font has no sfnt data.
std::optional<std::uint32_t> build_cid_font(PdfWriter& writer, const FontUsage& usage);
// The widths the font dictionaries of build_cid_font declare for the
// codes, read from a FontType 42 or FontType 0 font.
WidthTable truetype_code_widths(const vorn_graphics::FrozenDict* font,
                                                           const std::set<std::uint16_t>& codes);

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
