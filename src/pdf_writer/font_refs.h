#pragma once
// What fonts that are not embedded are written as: a plain Type1 font
// reference, with a ToUnicode map made from the glyph names of the fonts'
// Encoding arrays or, failing that, from the printable ASCII codes, or for
// a composite font a Type0 reference over its CIDs; and the test of
// whether the writer can carry a font's glyphs at all.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_writer/pdf_objects.h"

// Only named here: fonts and encodings are held by pointer; a source that
// reads them includes graphics/captured_font.h. The alias is that
// header's own, declared again to the same type.
namespace vorn_graphics {
struct FrozenDict;
struct FrozenValue;
using FrozenArray = std::vector<FrozenValue>;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class FontTracker;
class PdfWriter;
struct FontUsage;

namespace font_embedder {

// Code to its characters (a ligature's several); a character past U+FFFF
// is written as its surrogate pair.
using UnicodeMap = std::map<std::uint16_t, std::u32string>;
// One font dictionary's Encoding: whether it is an array, and its elements.
struct EncodingRef {
  bool is_array = false;
  std::shared_ptr<const vorn_graphics::FrozenArray> items;
};
using EncodingList = std::vector<EncodingRef>;

// The text of each code's glyph name, by the list the font's name reads
// its names by.
UnicodeMap build_tounicode_map(const EncodingRef& encoding, const std::set<std::uint16_t>& codes,
                               std::string_view font_name);
UnicodeMap build_tounicode_map_multi(const EncodingList& encodings, const std::set<std::uint16_t>& codes,
                                     std::string_view font_name);
Bytes generate_tounicode_cmap(const UnicodeMap& map, std::string_view font_name);
Bytes generate_cid_tounicode_cmap(const UnicodeMap& map, std::string_view font_name);
std::optional<std::uint32_t> build_tounicode_for_fallback(PdfWriter& writer, const FontUsage& usage);

// The /Encoding dictionary of a simple font: each code from first to last
// named by the first array encoding with a name other than .notdef, in
// runs; nothing when no code is named.
std::optional<PdfObj> build_encoding_differences_multi(const EncodingList& encodings, std::uint16_t first,
                                                       std::uint16_t last);

// Whether a font program the writer can embed stands behind the usage's
// first dictionary: always for FontType 3 (its glyph procedures), a Type
// 42 font needs its sfnts, a Type 0 font a descendant with a TrueType
// program, and a Type 2 font's CFF program must not be CID-keyed. A usage
// whose records came without their font is taken as embeddable: its text
// is written visibly.
bool font_is_embeddable(const FontUsage& usage);
// The same for a program of charstrings (FontType 1 or 2) under a name.
bool charstring_program_embeddable(std::uint32_t font_type, const vorn_graphics::FrozenDict* font,
                                   std::string_view font_name);
// Whether the text of a charstring font is written visibly in a font of
// the file whatever usage its dictionary comes to share, under whatever
// name: the program is embeddable, and none of a CFF set's fonts is
// CID-keyed. No for any other font.
bool charstring_text_always_visible(std::uint32_t font_type, const vorn_graphics::FrozenDict* font);

// What a font read from a PDF file brought of its input (the keys are
// listed in graphics/captured_font.h).
// Whether the usage's font is one the input only named.
bool is_given_reference(const FontUsage& usage);
// The advance the input gave the code, in thousandths of text space; none
// for a font that brought no widths.
std::optional<double> given_width(const vorn_graphics::FrozenDict* font, std::uint16_t code);
bool has_given_widths(const vorn_graphics::FrozenDict* font);
// The entries of its input's font descriptor that the written descriptor
// repeats.
struct GivenDescriptor {
  std::optional<std::int64_t> flags;
  std::optional<double> italic_angle, ascent, descent, cap_height, stem_v;
  std::optional<std::array<double, 4>> bbox;
};
GivenDescriptor given_descriptor(const vorn_graphics::FrozenDict* font);
// The ToUnicode stream of a font: the input's own CMap when the font
// brought it, else `derived` with the characters the font brought laid
// over it (one-byte or two-byte codes); none when that is empty.
std::optional<std::uint32_t> font_tounicode(PdfWriter& writer, const FontUsage& usage, UnicodeMap derived,
                                            bool two_byte);

// The character collection a CIDFont names, Adobe-Identity-0 when it
// names none.
struct CidCollection {
  Bytes registry{'A', 'd', 'o', 'b', 'e'};
  Bytes ordering{'I', 'd', 'e', 'n', 't', 'i', 't', 'y'};
  std::int64_t supplement = 0;

  // The collections whose CIDs readers turn into Unicode by their own
  // tables.
  bool readers_know() const;
  // As a CIDSystemInfo dictionary.
  PdfObj system_info() const;
};
CidCollection cid_collection(const vorn_graphics::FrozenDict* cidfont);
// The two-byte ToUnicode stream of a composite font (font_tounicode, the
// characters of a collection's CIDs by the built-in tables where nothing
// else tells them), or when it has none and readers do not know its
// collection, one that reads each shown CID as U+FFFD: a reader left
// without a map would take the CIDs for character codes.
std::optional<std::uint32_t> cid_tounicode(PdfWriter& writer, const FontUsage& usage, const CidCollection& collection,
                                           UnicodeMap derived);

// The name an embedded subset of the font goes by: six capital letters
// made from the font's name and the codes it shows, '+', and the name, so
// that subsets of one font that differ have names that differ.
std::string subset_name(const FontUsage& usage);

// The number a font's dictionary is stored under: the one its document
// took for it when the font was first used, else a new one.
std::uint32_t font_object_number(PdfWriter& writer, const FontUsage& usage);

}  // namespace font_embedder

namespace font_refs {
// The font dictionary for a font written without its program: a composite
// font as Identity-H over a CIDFont of its descendant's collection, any
// other as a plain Type1 font.
std::uint32_t build_font_reference(PdfWriter& writer, const FontUsage& usage, std::optional<std::uint32_t> tounicode);

// Every font of the document's pages, subset to what the pages showed,
// under the numbers the pages refer to them by. Fonts whose programs can
// be carried are embedded; the rest are written as references, with the
// best ToUnicode map their encodings give.
void write_fonts(PdfWriter& writer, FontTracker& tracker);
}  // namespace font_refs

}  // namespace vorn_pdf_writer
