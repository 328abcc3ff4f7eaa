#pragma once
// One immutable value per font dictionary a page's text uses. A PdfFont owns
// everything it holds (program bytes, parsed programs, maps) and refers to
// nothing of the document, so it outlives the page and the document that
// made it and may be shared between threads once built.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fonts/cff_parser.h"
#include "fonts/truetype.h"
#include "fonts/type1_font.h"
#include "geometry/geometry.h"
#include "pdf_reader/content/cid_metrics.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

namespace font {

// Code to the glyph name the file gives (decoded lossily as UTF-8).
using SimpleEncoding = std::array<std::optional<std::string>, 256>;
// Widths of codes 0..255: text-space units (/Widths / 1000) for Type 1,
// TrueType and CFF fonts, glyph space for Type 3.
using SimpleWidths = std::array<double, 256>;
using FontMatrix = std::array<double, 6>;

inline constexpr FontMatrix kDefaultFontMatrix{0.001, 0, 0, 0.001, 0, 0};

struct Type1PdfFont {
  vorn_fonts::Type1Font program;
  SimpleEncoding encoding;
  // Copy of the program's WeightVector, handed to the charstring runner.
  std::optional<std::vector<double>> weight_vector;
  SimpleWidths widths{};
  // Substitution may scale the first entry.
  FontMatrix font_matrix = kDefaultFontMatrix;
  // Codes whose PDF name has no glyph may go through the program's own
  // Encoding; false for substitutes.
  bool builtin_encoding_fallback = false;
  // Outlines are stretched horizontally to the PDF widths (substitutes only).
  bool stretch_to_widths = false;
};

struct TrueTypePdfFont {
  std::vector<std::uint8_t> font_data;
  SimpleEncoding encoding;
  // Code to glyph index from the best cmap subtable.
  vorn_fonts::CharacterMap cmap;
  // Inverse of the post table; of two indices with one name the later wins.
  std::unordered_map<std::string, std::uint16_t> glyph_name_to_gid;
  ToUnicodeMap to_unicode;
  SimpleWidths widths{};
  double units_per_em = 1000;
  // The chosen subtable is (3,10), (3,1) or (0,any).
  bool has_unicode_cmap = false;
  // Symbolic, no /Encoding and a Unicode cmap: codes index the cmap directly.
  bool symbolic_direct = false;
  // Some encoding name is "g" + hex digits with at least one letter digit.
  bool gid_names_hex = false;
};

struct CffPdfFont {
  vorn_fonts::CffFont cff;
  SimpleEncoding encoding;
  SimpleWidths widths{};
  FontMatrix font_matrix = kDefaultFontMatrix;
};

struct CidTrueTypePdfFont {
  std::vector<std::uint8_t> font_data;
  std::vector<std::uint8_t> ordering;
  // GID of CID i at index i.
  std::optional<std::vector<std::uint16_t>> cid_to_gid;
  CidWidths widths;
  vorn_fonts::CharacterMap cmap;
  // From /ToUnicode, or the GID-to-Unicode table of the base name.
  std::unordered_map<std::uint32_t, std::uint32_t> to_unicode;
  std::unordered_map<std::uint32_t, std::uint32_t> code_to_cid;
  CidVerticalMetrics vertical_widths;
  double default_width = 1.0;
  double units_per_em = 1000;
  // Bytes of a code by its first byte.
  std::array<std::uint8_t, 256> code_lengths{};
  // (vy, w1y) in thousandths, in file order.
  std::array<double, 2> default_vertical{880, -1000};
  bool identity = false;
  // font_data is an installed font standing in for the PDF's program.
  bool substitute = false;
  // No program and no stand-in (font_data empty): every CID is shown, by
  // its width, and draws nothing.
  bool no_glyphs = false;
  // The Type 0 /Encoding is a name containing "UCS2".
  bool ucs2 = false;
  std::uint8_t wmode = 0;
};

struct CidCffPdfFont {
  // For Type 1 and PostScript CIDFont programs an otherwise empty font
  // synthesized by the builder. Never null; shared by every font an
  // installed program stands in for (some 65,000 glyphs of a CJK face).
  std::shared_ptr<const vorn_fonts::CffFont> cff = std::make_shared<const vorn_fonts::CffFont>();
  std::vector<std::uint8_t> ordering;
  std::optional<std::vector<std::uint16_t>> cid_to_gid;
  CidWidths widths;
  std::unordered_map<std::uint32_t, std::uint32_t> code_to_cid;
  CidVerticalMetrics vertical_widths;
  double default_width = 1.0;
  // The cmap of an OpenType program, only when not empty; shared as the
  // program is.
  std::shared_ptr<const vorn_fonts::CharacterMap> unicode_cmap;
  // CID -> Unicode value from the ToUnicode map, kept only for an installed
  // program standing in for a font whose CIDs belong to no collection: the
  // text's characters are then the one way to its glyphs.
  std::unordered_map<std::uint32_t, std::uint32_t> substitute_to_unicode;
  // Applied to outlines: the CFF font's, or the Type 1 / CIDFont matrix.
  FontMatrix font_matrix = kDefaultFontMatrix;
  std::array<std::uint8_t, 256> code_lengths{};
  std::array<double, 2> default_vertical{880, -1000};
  // Finished outlines in text-space units, from Type 1 and PostScript
  // CIDFont programs.
  std::optional<std::unordered_map<std::uint16_t, vorn_geometry::PsPath>> prepared_outlines;
  bool identity = false;
  // The program is an installed font standing in for the PDF's: its CIDs
  // are not the PDF's, whose characters (through unicode_cmap) find its
  // glyphs.
  bool substitute = false;
  std::uint8_t wmode = 0;
};

struct Type3PdfFont {
  // Empty when absent or not a dictionary; used while glyph procedures run.
  PdfDict resources;
  // Decoded glyph procedure (a content stream) by code.
  std::map<std::uint8_t, std::vector<std::uint8_t>> char_procs;
  SimpleWidths widths{};
  FontMatrix font_matrix = kDefaultFontMatrix;
};

// Variant order is part of the model: the index is the font kind's tag.
using PdfFontVariant = std::variant<Type1PdfFont, TrueTypePdfFont, CffPdfFont, CidTrueTypePdfFont,
                                    CidCffPdfFont, Type3PdfFont>;

}  // namespace font

struct PdfFont {
  font::PdfFontVariant value;

  PdfFont() = default;
  // From one kind of font moved in, and the move and destroy code: made
  // once in font.cpp, as a font is built and moved into its shared value
  // once, and inline they would make the variant's code in every source
  // that resolves or holds one. A font is shared, never copied: a copy
  // would copy every program it holds.
  template <class T>
    requires(!std::is_lvalue_reference_v<T> && !std::is_same_v<std::decay_t<T>, PdfFont>)
  PdfFont(T&& font);  // NOLINT: implicit by design
  PdfFont(const PdfFont& other) = delete;
  PdfFont(PdfFont&& other) noexcept;
  PdfFont& operator=(const PdfFont& other) = delete;
  PdfFont& operator=(PdfFont&& other) noexcept;
  ~PdfFont();
};

// Fonts are handed out shared: built once on the interpreting thread, never
// changed afterwards.
using PdfFontRef = std::shared_ptr<const PdfFont>;

namespace font {

// A caller's source of font programs by name (the content interpreter's
// resource loader), asked before the installed and built-in fonts.
using ResourceLoader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

// The name without a subset tag: a name longer than 7 bytes whose seventh
// byte is "+" loses its first 7 ("ABCDEF+Arial" is "Arial").
std::string_view strip_subset_tag(std::string_view name);

// The font's /FontDescriptor: a dictionary, or a stream's dictionary, as a
// copy; any other value or no entry gives none; a resolution error is
// returned.
PdfResult<std::optional<PdfDict>> get_font_descriptor(const PdfDict& font_dict, const Resolver& resolver);

}  // namespace font
}  // namespace vorn_pdf_reader
