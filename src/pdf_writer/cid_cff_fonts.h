#pragma once
// Composite fonts over a CIDFont whose glyphs are CFF charstrings, written
// as Type0 fonts over a CIDFontType0 descendant: the CFF program cut down
// to the CIDs the pages show (FontFile3, CIDFontType0C), their widths in
// W, the character collection, and a ToUnicode map. A program that is not
// CID-keyed (a CIDFont of a PDF file whose CFF program is name-keyed, its
// CIDs the glyph indices) is written as a CID-keyed one whose CIDs are
// those glyph indices. A CIDFont of Type 1 charstrings (a PostScript
// CIDFontType 0 resource) is written as a CFF program made from its glyphs'
// outlines.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace vorn_graphics {
struct FrozenDict;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class PdfWriter;
struct FontUsage;

namespace font_embedder {

// The font of that name of a CFF set (the first when none bears it) cut
// down to the glyphs of the CIDs and CID 0, in CID order, with the charset
// and FDSelect that give each its CID and font dictionary, and the font
// dictionaries, Private DICTs and subroutines as the set has them; a
// name-keyed font becomes CID-keyed (Adobe-Identity-0), each glyph's index
// its CID. Nothing when the data cannot be read.
std::optional<std::vector<std::uint8_t>> subset_cid_cff(std::span<const std::uint8_t> cff, std::string_view font_name,
                                                        const std::set<std::uint16_t>& cids);

// The advances of the CIDs in a composite font over a CFF CIDFont, in
// thousandths of text space, as build_cid_cff_font writes them (without
// the widths a font of a PDF file brought).
std::map<std::uint16_t, double> cid_cff_code_widths(const vorn_graphics::FrozenDict* font,
                                                    const std::set<std::uint16_t>& codes);

// Whether the usage is a composite font over a CIDFont of CFF or Type 1
// charstrings that build_cid_cff_font can write with its program.
bool has_cid_cff_program(const FontUsage& usage);
std::optional<std::uint32_t> build_cid_cff_font(PdfWriter& writer, const FontUsage& usage);

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
