#pragma once
// Simple fonts (Type1, MMType1, TrueType) whose program is embedded in the
// font descriptor: /FontFile (Type 1), /FontFile2 (TrueType) or /FontFile3
// (CFF, bare or in an OpenType wrapper), each made into a PdfFont; and the
// sfnt helpers that composite fonts and glyph metrics share.
//
// The resolvers never substitute: the caller decides what a failure leads
// to. The whole decoded stream is the program (/Length1 to /Length3 are
// not read). The hmtx advance of a glyph, which glyph metrics share, is
// glyphs.h's hmtx_advance_width.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_reader/content/font.h"

namespace vorn_pdf_reader {

class PdfDict;
class Resolver;

namespace font {

// The /Differences pairs of an encoding that applies to the program's own.
using EncodingDifferences = std::vector<std::pair<std::uint8_t, std::string>>;

// A Type 1 program from /FontFile (or /FontFile3): PdfFont::Type1, or
// PdfFont::Cff when /FontFile3 is CFF.
[[nodiscard]] PdfResult<PdfFont> resolve_type1(const Resolver& resolver, const std::optional<PdfDict>& descriptor,
                                               SimpleEncoding names, SimpleWidths widths, bool has_encoding,
                                               bool has_widths, const EncodingDifferences& differences,
                                               bool builtin_base);

// /FontFile3 through build_cff_font.
[[nodiscard]] PdfResult<PdfFont> resolve_cff(const Resolver& resolver, const std::optional<PdfDict>& descriptor,
                                             SimpleEncoding names, SimpleWidths widths, bool has_encoding,
                                             bool has_widths, const EncodingDifferences& differences,
                                             bool builtin_base);

// A bare CFF FontSet or an OpenType font with a "CFF " table.
[[nodiscard]] PdfResult<PdfFont> build_cff_font(std::span<const std::uint8_t> program, SimpleEncoding names,
                                                SimpleWidths widths, bool has_encoding, bool has_widths,
                                                const EncodingDifferences& differences, bool builtin_base);

// /FontFile2: PdfFont::TrueType, or PdfFont::Cff when the program holds CFF
// outlines.
[[nodiscard]] PdfResult<PdfFont> resolve_truetype(const Resolver& resolver,
                                                  const std::optional<PdfDict>& descriptor, SimpleEncoding names,
                                                  SimpleWidths widths, const PdfDict& font_dict);

// The 256 glyph names a CFF font's own encoding gives (none where it gives
// no glyph), with small-capitals codes filled from the Expert Encoding.
SimpleEncoding cff_builtin_encoding(const vorn_fonts::CffFont& cff);

// PFB segments (0x80, type, 32-bit little-endian length) joined into the
// plain program; data that does not begin with 0x80 comes back unchanged.
std::vector<std::uint8_t> join_pfb_segments(std::span<const std::uint8_t> data);

// FontFile2 data whose table directory reaches past its end, replaced by
// the stream's raw bytes inflated as bare deflate data when those hold the
// whole font; otherwise the data unchanged. The inflation stops at 256 MiB
// or twice the directory's extent, whichever is smaller.
std::vector<std::uint8_t> repair_truncated_sfnt(std::vector<std::uint8_t> data,
                                                std::optional<std::span<const std::uint8_t>> raw_stream);

// The bytes of the "CFF " table of an sfnt, when it lies inside the data.
std::optional<std::span<const std::uint8_t>> sfnt_cff_table(std::span<const std::uint8_t> sfnt);

// An sfnt whose "CFF " table reads as a CID-keyed font.
bool is_cff_cid_keyed(std::span<const std::uint8_t> sfnt);

// A head indexToLocFormat other than 0 or 1 rewritten from the loca
// table's size.
void sanitize_index_to_loc_format(std::span<std::uint8_t> sfnt);

}  // namespace font
}  // namespace vorn_pdf_reader
