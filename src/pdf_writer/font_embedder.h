#pragma once
// Font dictionaries written with their programs: the frame that Type 1 and
// CFF fonts share (widths, descriptor, bounding box), the rebuilt subset
// Type 1 program and the CFF program cut down to the one font it stands for.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_objects.h"


namespace vorn_pdf_writer {

class PdfWriter;
struct FontUsage;

namespace font_embedder {

using Widths = WidthTable;
using ByteVec = std::vector<std::uint8_t>;

// Operators the used-subroutine scan of one font may execute; past it,
// every subroutine is kept.
inline constexpr std::uint64_t kSubrScanBudget = 1'000'000;

using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;

// A font dictionary's value under a key; none without the key or the
// dictionary.
const FrozenValue* font_entry(const FrozenDict* dict, std::string_view key);
EncodingRef font_encoding(const FrozenDict* dict);
// FirstChar and LastChar: the smallest and largest used code below 256,
// 0 and 0 when there is none.
std::pair<std::uint16_t, std::uint16_t> code_range(const FontUsage& usage);
// A width as the file writes it: a whole one as an integer, another (a
// width a font read from a PDF file brought) as a real.
PdfObj width_number(double width);
// The Widths array of a simple font, 0 for codes without a width.
PdfObj widths_array(const Widths& widths, std::uint16_t first, std::uint16_t last);
// The one-byte ToUnicode stream of a simple font; none for an empty map.
std::optional<std::uint32_t> tounicode_stream(PdfWriter& writer, const UnicodeMap& map, const FontUsage& usage);
// The glyph name an encoding gives a code, when its element is a name.
std::optional<std::string> encoded_glyph_name(const EncodingRef& encoding, std::uint16_t code);
// The bytes of the first of the dictionaries' charstrings for the glyph.
std::optional<ByteVec> raw_charstring(std::span<const FrozenDict* const> dicts, std::string_view name);

std::optional<std::uint32_t> build_font_resource(PdfWriter& writer, const FontUsage& usage);
// The Type0 font object over one CIDFont descendant, Identity-H encoded,
// the same whether the descendant is embedded or only referred to.
// It is stored under `number`.
std::uint32_t type0_font_object(PdfWriter& writer, std::uint32_t number, const Bytes& base_font,
                                std::uint32_t descendant, std::optional<std::uint32_t> tounicode);
// A font read from a PDF file (`given`) brings the flags, box and metrics
// of its input's descriptor, which are written in place of the defaults.
std::uint32_t build_font_descriptor(PdfWriter& writer, std::string_view font_name, const std::array<double, 4>& bbox,
                                    std::optional<std::uint32_t> font_file, std::optional<std::uint32_t> cff_font_file,
                                    const vorn_graphics::FrozenDict* given = nullptr);
std::array<double, 4> get_font_bbox(const FrozenDict* font);
// Numbers in font programs, by the object rule (not-finite values are
// written as 0).
std::string format_float(double value);
// The widths of the codes in one of a usage's fonts (a font of its
// FontType); codes without a width are left out.
Widths extract_widths(std::uint32_t font_type, const FrozenDict* font, const std::set<std::uint16_t>& codes);

ByteVec decrypt_charstring(std::span<const std::uint8_t> bytes, std::int64_t len_iv);
ByteVec charstring_encrypt(std::span<const std::uint8_t> plain, std::int64_t len_iv);
ByteVec eexec_encrypt(std::span<const std::uint8_t> plain);
std::optional<double> extract_charstring_width(std::span<const std::uint8_t> plain, std::span<const ByteVec> subrs);
// Where a number stands in the charstrings a subset walks: in the glyph of
// that place in the list walked, or in that subroutine, at that byte.
struct CharstringNumber {
  bool in_subr = false;
  std::size_t charstring = 0;
  std::size_t at = 0;
  auto operator<=>(const CharstringNumber&) const = default;
};

// What the glyphs of a subset reach of their font's subroutines.
struct SubrClosure {
  std::set<std::size_t> reached;
  // A call whose index is computed (by div, or handed back by an
  // othersubr other than hint replacement), or a walk cut short by the
  // depth or work it may take: any subroutine may be needed.
  bool unbounded = false;
  // The numbers that become subroutine indexes, and those that become
  // anything else (an operand, an othersubr's argument or number).
  std::set<CharstringNumber> index_numbers, other_numbers;
  // Whether the subroutines may be numbered anew: every index is one of
  // the charstrings' own numbers, and none of those is of use to
  // anything but a call.
  bool renumberable() const;
};

// The subroutines that the plain charstrings of the glyphs reach, through
// callsubr in them and in the subroutines, directly or through the hint
// replacement othersubr (the index pushed before "1 3 callothersubr pop
// callsubr", and Subr 3, which readers without hint replacement run).
// The walk stops at kSubrScanBudget operators.
SubrClosure subr_closure(std::span<const ByteVec> glyphs, std::span<const ByteVec> subrs);

// The plain glyphs and Subrs of a piece of a font whose Subrs follow the
// `offset` ones of the font it joins, with the numbers that give their
// indexes moved on by `offset` (those that travel through hint replacement
// as well); a number that is also an operand stays.
struct MovedCalls {
  std::vector<ByteVec> glyphs, subrs;
};
MovedCalls offset_subr_calls(std::span<const ByteVec> glyphs, std::span<const ByteVec> subrs, std::size_t offset);

// The plain charstring with the numbers that start at the given bytes
// (sorted, each the start of a number) replaced by `renumbered` of their
// values, each in its shortest form.
ByteVec renumber(std::span<const std::uint8_t> plain, std::span<const std::size_t> at,
                 const std::map<std::size_t, std::size_t>& renumbered);

// A Type 1 program as a PDF font file holds it: the clear text, the
// encrypted part and the trailer of zeros and cleartomark, back to back;
// the lengths count each part.
struct Type1Program {
  ByteVec bytes;
  std::size_t length1 = 0;
  std::size_t length2 = 0;
  std::size_t length3 = 0;
};

struct Type1Inputs {
  std::vector<const FrozenDict*> charstring_dicts;
  EncodingList encodings;  // one per entity; not an array: no entry's names
  const FrozenDict* private_dict = nullptr;
  std::int64_t len_iv = 4;
  std::vector<ByteVec> subrs;
};

Type1Program build_type1_font_file(const FontUsage& usage, const Type1Inputs& in);

// The CFF data to embed for a font named `font_name`: a set of several fonts
// is cut to the one of that name. `cid_keyed` tells whether that font is.
ByteVec cff_single_font(std::span<const std::uint8_t> cff, std::string_view font_name, bool& cid_keyed);
// The one-font CFF with the charstrings of glyphs other than .notdef and
// those whose charstrings are among `keep` replaced by a bare endchar
// (glyph ids, charset and encoding stay); nothing when the data cannot be
// cut (a CID-keyed font, parts it cannot read).
std::optional<ByteVec> cff_keep_glyphs(std::span<const std::uint8_t> cff, std::span<const ByteVec> keep);
// Whether the font of that name in the CFF (the first when none bears it)
// is CID-keyed; false for data that cannot be read.
bool cff_font_is_cid_keyed(std::span<const std::uint8_t> cff, std::string_view font_name);

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
