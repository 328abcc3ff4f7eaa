#pragma once
// The font program of a CIDFont turned into a CidCffPdfFont. The two CFF
// builders keep the parsed font and leave glyph lookup to the queries; the
// two Type 1 builders run their charstrings at once and keep finished
// outlines by CID, so only the CIDs met while building have a glyph. They
// run the CIDs in ascending order within one operator budget for the whole
// font; the glyphs after it is spent have none, and one warning says so.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pdf_reader/content/font.h"
#include "pdf_reader/content/installed_program.h"

namespace vorn_pdf_reader::font {

// What the composite-font resolver has gathered from the dictionaries,
// moved into the font.
struct CidFontCommon {
  // DW / 1000.
  double default_width = 1.0;
  // W, values / 1000.
  CidWidths widths;
  // The CMap's code lengths by first byte, its mappings and writing mode.
  std::array<std::uint8_t, 256> code_lengths{};
  std::unordered_map<std::uint32_t, std::uint32_t> code_to_cid;
  std::uint8_t wmode = 0;
  // DW2 (vy, w1y) and W2, in thousandths.
  std::array<double, 2> default_vertical{880, -1000};
  CidVerticalMetrics vertical_widths;
};

// The Ordering, CIDToGIDMap and identity flag the CFF builders also keep.
struct CidCffMapping {
  std::vector<std::uint8_t> ordering;
  std::optional<std::vector<std::uint16_t>> cid_to_gid;
  bool identity = false;
  // The program is an installed font standing in for the PDF's.
  bool substitute = false;
};

PdfResult<PdfFont> create_cid_cff_from_otf(std::span<const std::uint8_t> otf, CidCffMapping mapping,
                                           CidFontCommon common);
// create_cid_cff_from_otf for an installed program: its CFF font and cmap
// are parsed once for the process and shared by every font it serves.
PdfResult<PdfFont> create_cid_cff_from_installed(const SharedProgram& otf, CidCffMapping mapping,
                                                 CidFontCommon common);
PdfResult<PdfFont> create_cid_cff_from_raw(std::span<const std::uint8_t> cff, CidCffMapping mapping,
                                           CidFontCommon common);
PdfResult<PdfFont> create_cid_from_type1(std::span<const std::uint8_t> type1, CidFontCommon common);
PdfResult<PdfFont> create_cid_from_ps_cidfont(std::span<const std::uint8_t> cidfont, CidFontCommon common);
// A CidCffPdfFont holding what was gathered, its program and mapping still
// to be set.
CidCffPdfFont cid_cff_with_common(CidFontCommon&& common);

namespace cid_programs {
// The unsigned decimal after the first "/" + key, past white space; nothing
// for no such token, a sign alone, a "-", another character or overflow.
std::optional<std::uint32_t> read_setting(std::string_view text, std::string_view key);
}  // namespace cid_programs

}  // namespace vorn_pdf_reader::font
