#pragma once
// What the show engines, charpath, stringwidth and glyphshow share inside
// the text module: the pen, the kind of font program a FontType names, and
// the glyph sources of each kind (charstrings by name, TrueType glyphs, CID
// glyphs).
// Not for use outside src/ops/text.

#include <functional>

#include "core/glyph_cache.h"
#include "fonts/truetype.h"
#include "fonts/type1_charstring.h"
#include "graphics/paint_records.h"
#include "ops/op_helpers.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops::glyph_sources {

using vorn_core::CachedGlyph;
using vorn_core::NameId;
using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;

// The kind of font program a font's glyphs come from, by its FontType.
enum class FontProgramKind : std::uint8_t { Type1, Type2, Type42, Type3, Composite };

inline Matrix to_matrix(const Matrix6& m) { return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}; }

std::optional<std::int32_t> font_type_of(const Context& ctx, EntityId font);
FontProgramKind font_program_kind(std::optional<std::int32_t> font_type);

struct Pen {
  double x = 0, y = 0;
};

// The current point in user space; nocurrentpoint, or undefinedresult for
// a CTM that cannot be inverted.
std::expected<Pen, PsError> start_pen(const Context& ctx);

inline std::array<double, 2> device_origin(const Matrix& m, const Pen& p) {
  using vorn_common::round10;
  return {round10(m.a * p.x + m.c * p.y + m.tx), round10(m.b * p.x + m.d * p.y + m.ty)};
}

// (wx, wy) through the linear part of m, each component rounded.
inline std::array<double, 2> advance_through(const Matrix& m, double wx, double wy) {
  using vorn_common::round10;
  return {round10(wx * m.a + wy * m.c), round10(wx * m.b + wy * m.d)};
}

// The name the Encoding gives a code, when it gives one.
std::optional<NameId> encoded_name(const Context& ctx, const PsObject& encoding, std::int64_t code);

CachedGlyph shared_glyph(vorn_geometry::PsPath&& path, double wx, double wy);

// Runs one charstring of a name-keyed font; built once per string, the
// subroutines copied out only when a glyph has to be interpreted. Type 1
// accents are always drawn from their components: every walk shares the
// by-name cache, so a glyph cached without its accent would lose it in
// show too.
using Interpreter =
    std::function<std::expected<vorn_fonts::CharstringResult, std::string>(std::span<const std::uint8_t>)>;
Interpreter type1_interpreter(Context& ctx, const FontInfo& info);
Interpreter type2_interpreter(Context& ctx, const Type2Info& info);

// A glyph of a name-keyed font by name, from the cache or interpreted and
// cached: the cache's entry, good until the next outline is cached.
// nullptr when CharStrings holds no string under the name; invalidfont
// when the charstring fails.
std::expected<const CachedGlyph*, PsError> name_glyph(Context& ctx, EntityId owner, EntityId char_strings, NameId name,
                                                      const Interpreter& interpret);

// The glyph matrix of a composite font's descendant: its FontMatrix, then
// the root's.
Matrix descendant_matrix(const Context& ctx, EntityId root, EntityId descendant);

// The joined sfnts of a font and its unitsPerEm for scaling (1000 with no
// data).
struct TrueTypeData {
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::span<const std::uint8_t> sfnt() const {
    return data ? std::span<const std::uint8_t>(*data) : std::span<const std::uint8_t>{};
  }
  double upem = 1000;
};
TrueTypeData truetype_data(Context& ctx, EntityId font);
inline Matrix scaled_by_upem(const Matrix& m, double upem) {
  return m.multiply(Matrix{1 / upem, 0, 0, 1 / upem, 0, 0});
}
// A GlyphDirectory dictionary, when the font has one.
std::optional<EntityId> glyph_directory(Context& ctx, EntityId font);
std::optional<std::vector<std::uint8_t>> string_bytes(const Context& ctx, const std::optional<PsObject>& v);
// Component glyphs: GlyphDirectory first (when given), then the font data.
vorn_fonts::GlyphLookup component_lookup(const Context& ctx, std::optional<EntityId> directory,
                                         std::span<const std::uint8_t> sfnt);

// The hmtx advance of a glyph, or 500.
double truetype_advance(std::span<const std::uint8_t> sfnt, std::uint16_t gid);

// Where the glyphs of a TrueType font (Type 42, or a CIDFont with sfnts)
// come from, read once per string.
struct TrueTypeGlyphs {
  TrueTypeGlyphs(Context& ctx, EntityId font);
  TrueTypeData tt;
  std::optional<EntityId> directory;  // GlyphDirectory
  vorn_fonts::GlyphLookup components;

  // The outline of a glyph in font units: GlyphDirectory[key] when the
  // font has a GlyphDirectory (the font data is then not read), else the
  // glyf entry of the index in the font data. None for fewer than ten
  // bytes.
  std::optional<vorn_geometry::PsPath> outline(const Context& ctx, std::int32_t key, std::uint16_t gid) const;
};
// What a Type 42 font's Encoding and CharStrings make of a code: nothing
// when the Encoding gives it no name or CharStrings lacks the name (the
// default advance), else the glyph index, the entry's low 16 bits (0 for
// an entry that is not an integer), and whether it is painted. A code
// named .notdef is not: a TrueType font's glyph 0 is the box it shows for
// the characters it lacks, which text advances over and leaves unpainted,
// as a Type 1 font's .notdef paints nothing.
struct Type42Code {
  std::uint16_t gid = 0;
  bool painted = true;
};
std::optional<Type42Code> type42_code(const Context& ctx, const PsObject& encoding, EntityId char_strings,
                                      std::int64_t code);
// A glyph of a Type 42 font by index, from the cache or read (and cached
// when `cache`); none when it has no outline data. Its width is the hmtx
// advance.
std::optional<CachedGlyph> type42_glyph(Context& ctx, EntityId owner, const TrueTypeGlyphs& source, std::uint16_t gid,
                                        bool cache);
// The same for a TrueType CIDFont, by CID.
std::optional<CachedGlyph> cid_truetype_glyph(Context& ctx, EntityId cidfont, const TrueTypeGlyphs& source,
                                              std::int32_t cid, bool cache);

// Whether a composite font decodes its strings by a CMap into CIDs rather
// than by FMapType into its descendants' codes.
bool decodes_by_cmap(const Context& ctx, EntityId root);

// The descendant of a composite font for a font number: the Encoding
// element at the number (an integer) indexes FDepVector, else the number
// itself does, and past its end the last element; none when that is not a
// dictionary (or FDepVector is empty or no array).
std::optional<EntityId> select_descendant(const Context& ctx, EntityId composite, std::size_t font_number);

// Whether the descendant of a composite font with a CMap is a base font
// that draws each CID as a code of its own kind (Type 1, 2 or 3, without a
// CIDFontType) rather than a CIDFont. A Type 42 font takes the CIDs as its
// glyph indices, as a TrueType CIDFont does.
bool is_base_font(const Context& ctx, EntityId font);

// One character of a composite font's string, as the FMapTypes of the
// nested composite fonts cut it: the code in the base font that draws it,
// the font number at the root, the base font (none: the character draws
// nothing and does not move the pen) and the matrix of the composite fonts
// above it (their FontMatrix, the root's last). A composite font with a
// CMap among the descendants cuts its codes by its codespace and maps them
// to CIDs: its characters are CIDs of the CIDFont `font`, `cmap_font`
// being that composite font.
struct CompositeChar {
  std::int32_t code = 0;
  std::size_t root_font = 0;
  std::optional<EntityId> font;
  Matrix parents;
  std::optional<EntityId> cmap_font;
};
// The characters of a string of a composite font without a CMap.
std::vector<CompositeChar> decode_composite(const Context& ctx, EntityId root, std::span<const std::uint8_t> bytes);

// The characters of a composite font with a CMap whose descendants are
// base fonts: each CID is the code in the descendant its font number
// selects.
std::vector<CompositeChar> cmap_base_characters(const Context& ctx, EntityId root,
                                                std::span<const DecodedChar> decoded);

// invalidfont unless the root of a composite font without a CMap has an
// FDepVector array.
std::expected<void, PsError> check_fdepvector(const Context& ctx, EntityId root);

// The glyphs of the base fonts that draw the characters of a composite
// font, each as its own kind: name-keyed charstrings from the same cache
// and interpreters as Type 1 and Type 2 fonts use, TrueType glyphs as a
// Type 42 font's; Type 3 glyphs are run by the caller.
class DescendantGlyphs {
 public:
  enum class Outcome : std::uint8_t {
    NoFont,      // the descendant's font reader fails
    NotEncoded,  // its Encoding gives no name for the code
    NoGlyph,     // no charstring under the name, or one that fails
    Glyph,
    Type3,  // the caller runs the glyph procedure
  };
  struct Result {
    Outcome outcome = Outcome::NoFont;
    CachedGlyph glyph;  // with Glyph; its path may be empty
    double upem = 0;    // a TrueType glyph's units per em, else 0
  };
  Result glyph(Context& ctx, EntityId descendant, std::int32_t code);

 private:
  struct Font {
    EntityId font;
    FontProgramKind kind = FontProgramKind::Type1;
    bool usable = false;
    EntityId owner;
    PsObject encoding;
    EntityId char_strings;
    Interpreter interpret;
    std::shared_ptr<const TrueTypeGlyphs> truetype;
  };
  const Font& font(Context& ctx, EntityId descendant);

  std::vector<Font> fonts_;  // opened as they are first used
};

// The text font type of a descendant's characters: 3 and 42 as they are,
// 1 for the fonts of charstrings.
int descendant_text_type(FontProgramKind kind);

// Whether a key whose name may never have been made is in the dictionary.
bool has_named_key(const Context& ctx, EntityId d, std::string_view key);

// The first descendant of a composite font, when FDepVector is an array
// whose first element is a dictionary.
std::optional<EntityId> first_descendant(const Context& ctx, EntityId root);

// The writing mode of a composite font: its WMode when an integer, else 0.
std::int32_t writing_mode(const Context& ctx, EntityId font);

// The default advance of a CID-keyed CFF font: DW when an integer, else
// 1000.
double default_cid_width(const Context& ctx, EntityId font);

// ---- Type 3 ----

// What a Type 3 glyph run needs of its font: the font, its BuildChar
// procedure (and BuildGlyph, when it has one) and its FontMatrix.
struct Type3Font {
  PsObject font;
  PsObject build_char;  // null for a font read by glyph name only
  std::optional<PsObject> build_glyph;
  Matrix font_matrix;
};
// invalidfont unless BuildChar is an executable array or packed array and,
// with need_matrix, FontMatrix is an array whose first six elements are
// numbers (the matrix is the identity otherwise).
std::expected<Type3Font, PsError> type3_font(const Context& ctx, const PsObject& font_obj, bool need_matrix);
// The same for glyphs chosen by name: BuildGlyph or BuildChar will do.
std::expected<Type3Font, PsError> type3_font_by_name(const Context& ctx, const PsObject& font_obj);

// What one run of BuildChar declared: its width (0 0 when it declared
// none) and whether it asked for the cache (setcachedevice or
// setcachedevice2).
struct Type3Run {
  std::array<double, 2> width{0, 0};
  bool cache_device = false;
};
// Runs BuildChar for a code between gsave and grestore, the glyph origin
// moved to the pen (left where it is without one), the matrix of the
// composite fonts above the font (when it is a descendant) and then
// FontMatrix concatenated. A declaration the caller made before (a glyph
// procedure that shows Type 3 text itself) is there again afterwards. An
// error of any step ends the run with it.
std::expected<Type3Run, Status> run_build_char(Context& ctx, const Type3Font& font, std::uint8_t code,
                                               std::optional<Pen> pen, const std::optional<Matrix>& parents = {});
// The same for a glyph name: BuildGlyph with the name, else BuildChar with
// the first code the Encoding gives the name (undefined when it gives it
// none).
std::expected<Type3Run, Status> run_build_glyph(Context& ctx, const Type3Font& font, NameId name,
                                                std::optional<Pen> pen);

// For a device that writes Type 3 fonts as fonts of glyph procedures: what
// each glyph of a run appended after the run's Text element, noted glyph by
// glyph and handed to that element at the end. Does nothing for any other
// device, or when no Text element was appended.
class ProcedureNotes {
 public:
  // After the Text element was (or was not) appended to a list that held
  // `length_before` elements.
  void begin(Context& ctx, std::size_t length_before);
  // After one glyph's procedure ran (or its cached elements were replayed):
  // the glyph drawn at `origin` (device space), its name and width.
  void glyph(Context& ctx, std::string name, std::array<double, 2> origin, std::array<double, 2> width,
             bool cached);
  void finish(Context& ctx);

 private:
  bool active_ = false;
  std::size_t text_at_ = 0;
  std::size_t next_ = 0;
  std::size_t frames_ = 0;
  std::vector<vorn_graphics::ProcedureGlyph> glyphs_;
};

// The glyph name the font's Encoding gives a code ("" when none).
std::string type3_glyph_name(const Context& ctx, EntityId font, std::uint8_t code);

// How far a Type 3 glyph moves the pen: its width through the linear part
// of the glyph matrix.
inline Matrix linear_part(const Matrix& m) { return Matrix{m.a, m.b, m.c, m.d, 0, 0}; }

}  // namespace vorn_ops::show_ops::glyph_sources
