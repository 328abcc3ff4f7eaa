#pragma once
// Text on the page: the readers of font dictionaries, the glyph and Text
// element builders, the show engine and the show operators.
//
// The engine draws by the kind of font program FontType names: Type 1
// charstrings (any FontType not listed), 2 CFF charstrings, 42 TrueType outlines in sfnts, 3 glyph
// procedures and 0 composite fonts. Outlines are kept in the glyph cache in
// glyph space and transformed on every use; a font made by scalefont or
// makefont uses the cache of the font it was copied from while both still
// share their glyph programs.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_core {
struct CachedGlyph;
struct CachedType3Glyph;
struct Type3Key;
}
namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
struct CapturedFont;
struct FontCaptures;
}

namespace vorn_fonts {
struct CharstringResult;
}

namespace vorn_ops::show_ops {

using Matrix6 = std::array<double, 6>;
using ByteStrings = std::vector<std::vector<std::uint8_t>>;

// ---- Font information ----

struct FontInfo {
  bool has_metrics = false;
  vorn_core::EntityId metrics;  // meaningful only with has_metrics
  Matrix6 font_matrix{};
  std::int64_t len_iv = 4;
  vorn_core::EntityId font;
  vorn_core::PsObject encoding;   // an array
  vorn_core::EntityId char_strings;
  vorn_core::PsObject subrs;      // the Private Subrs array; null when there is none
  std::uint32_t subrs_count = 0;
};

// Subrs are held as their arrays and copied out only when a glyph has to
// be interpreted (load_subrs).
struct Type2Info {
  vorn_core::PsObject local_subrs;   // Private Subrs array, or null
  vorn_core::PsObject global_subrs;  // _cff_global_subrs array, or null
  bool has_metrics = false;
  vorn_core::EntityId metrics;
  Matrix6 font_matrix{};
  double default_width_x = 0;
  double nominal_width_x = 0;
  vorn_core::PsObject encoding;
  vorn_core::EntityId char_strings;
};

struct PaintInfo {
  int paint_type = 0;         // 0 fill, 2 stroke
  double stroke_width = 0;    // device space
};

[[nodiscard]] std::expected<FontInfo, vorn_core::PsError> get_font_info_for(const Context& ctx,
                                                                            vorn_core::EntityId font);
// [0.001 0 0 0.001 0 0] for a missing or short matrix, element defaults
// for non-numbers; never fails.
Matrix6 read_font_matrix(const Context& ctx, vorn_core::EntityId font);
PaintInfo get_paint_info(const Context& ctx, vorn_core::EntityId font, double a, double c, double ctm_a,
                         double ctm_b);
[[nodiscard]] std::expected<Type2Info, vorn_core::PsError> get_type2_info(const Context& ctx,
                                                                          vorn_core::EntityId font);
// One entry per element of the array: a string's bytes, else empty. A null
// array gives none.
ByteStrings get_subrs(const Context& ctx, const vorn_core::PsObject& subrs, std::uint32_t count);
// The font's sfnts strings joined, kept per font until a string changes.
std::shared_ptr<const std::vector<std::uint8_t>> concatenate_sfnts_array(Context& ctx, vorn_core::EntityId font);
std::optional<double> get_metrics_width(const Context& ctx, bool has_metrics, vorn_core::EntityId metrics,
                                        vorn_core::NameId glyph, std::uint8_t code);
std::optional<double> get_metrics_width_type2(const Context& ctx, vorn_core::EntityId metrics,
                                              vorn_core::NameId glyph, std::uint8_t code);

// ---- The glyph cache ----

// The dictionary whose cache a font's glyphs go to: the font it was copied
// from by makefont or scalefont while both still hold the same glyph
// programs, else the font itself. Its cache is checked first
// (check_glyph_cache), as a show or walk of the font begins.
vorn_core::EntityId glyph_cache_owner(Context& ctx, vorn_core::EntityId font);
// Empties the glyph cache of `owner` when the program its glyphs were
// drawn from (vorn_core::GlyphProgram) has changed since they were kept:
// an entry put into the font, its CharStrings, Private, Subrs or Encoding,
// a procedure replaced, a Type 3 font's procedure written in place, a
// charstring's bytes written, a restore that brings an older program back.
// The glyphs then drawn are the new ones.
void check_glyph_cache(Context& ctx, vorn_core::EntityId owner);
// Takes the program of `owner` again as it is after one of its glyph
// procedures ran: what a procedure writes into its own font as it draws
// (a scratch entry) changes none of the glyphs kept.
void glyph_procedure_ran(Context& ctx, vorn_core::EntityId owner);
// Every outline cache holds at most this many outlines together; past it
// all of them are emptied and fill again.
inline constexpr std::size_t kGlyphCacheCap = 16384;
// The cached outline of a glyph by name, or nullptr: the entry itself, not
// a copy (a show looks a glyph up at every code), good until the next
// outline is cached.
const vorn_core::CachedGlyph* cached_by_name(const Context& ctx, vorn_core::EntityId owner, vorn_core::NameId glyph);
std::optional<vorn_core::CachedGlyph> cached_by_gid(const Context& ctx, vorn_core::EntityId owner,
                                                    std::uint16_t gid);
// The entry kept, good as cached_by_name's.
const vorn_core::CachedGlyph& cache_by_name(Context& ctx, vorn_core::EntityId owner, vorn_core::NameId glyph,
                                            vorn_core::CachedGlyph g);
void cache_by_gid(Context& ctx, vorn_core::EntityId owner, std::uint16_t gid, vorn_core::CachedGlyph g);

// Type 3 glyphs (and the widths kept for stringwidth) in all caches
// together keep at most about this many bytes alive, each entry counted
// with its elements, path segments, image samples and this much more for
// the map; past it all of them are emptied and fill again.
inline constexpr std::size_t kType3CacheCap = std::size_t{32} << 20;
inline constexpr std::size_t kType3EntryOverhead = 32;
// The captured glyph for the key, or null; the pointer lasts until the
// next change of any glyph cache.
const vorn_core::CachedType3Glyph* cached_type3(const Context& ctx, vorn_core::EntityId owner,
                                                const vorn_core::Type3Key& key);
void cache_type3(Context& ctx, vorn_core::EntityId owner, const vorn_core::Type3Key& key,
                 vorn_core::CachedType3Glyph g);
// The same, the entry made here from a copy of the elements a glyph run
// added to the list (from `start` on), when every one of them can be
// replayed: elements that depend on more than their own geometry (the clip
// in force, the pattern phase, a group's backdrop) are not, nor Text
// elements, which carry the paint state of their show; those of Type 3
// text, kept only for where their characters are, are moved by the replay.
// Nothing when the list is shorter than `start`. Without `painted` (the
// glyph ran while painting reached no page) the entry keeps the width
// alone, made where one with the elements would have been.
void cache_type3(Context& ctx, vorn_core::EntityId owner, const vorn_core::Type3Key& key,
                 const vorn_graphics::DisplayList& list, std::size_t start, std::array<double, 2> origin,
                 std::array<double, 2> width, bool painted = true);
std::optional<std::array<double, 2>> cached_type3_width(const Context& ctx, vorn_core::EntityId owner,
                                                        std::uint8_t code);
void cache_type3_width(Context& ctx, vorn_core::EntityId owner, std::uint8_t code, std::array<double, 2> width);

// ---- Glyph and text elements ----

// A Fill element (a Stroke element for paint type 2) of a device-space
// glyph outline, with the glyph-outline mark when a Text element stands
// for it.
void push_glyph_element(Context& ctx, vorn_geometry::PsPath path, int paint_type, double stroke_width,
                        bool of_text = true);
// The glyph-space units of a charstring font's em (Type 1, CFF, CIDFonts
// of either): its character space, by the convention its FontMatrix
// [0.001 0 0 0.001 0 0] follows.
inline constexpr double kCharstringUnitsPerEm = 1000;
// The same for a glyph outline from the glyph cache (glyph space), placed
// by `glyph` (glyph space to user space) at the pen (px, py) under the CTM:
// a Fill element also names the glyph, by that outline, the linear part of
// its glyph-to-device matrix and the glyph-space units of its font's em,
// for a device that keeps each glyph's rendering. Nothing for an empty
// outline.
void push_glyph_element(Context& ctx, const std::shared_ptr<const std::vector<vorn_geometry::PathSegment>>& outline,
                        const vorn_geometry::Matrix& glyph, double units_per_em, double px, double py, int paint_type,
                        double stroke_width, bool of_text = true);
// The font as a device that writes text keeps it, frozen into its store
// once per dictionary (again once it has grown).
std::shared_ptr<const vorn_graphics::CapturedFont> capture_font(Context& ctx, vorn_graphics::FontCaptures& captures,
                                                                vorn_core::EntityId font);
// A Text element: the codes shown, the font, and where and how large; or,
// for a glyph shown by a name its font's Encoding gives no code, no codes
// and that name. True when the device draws those codes in the font it
// writes, so that their glyphs' outlines need not be painted.
// `painting` says whether the caller has just found painting kept
// (paint_ops::painting_discarded false) and run nothing since.
enum class PaintingCheck : std::uint8_t { Ask, KnownKept };
bool emit_text_element_with_fm(Context& ctx, std::string_view codes, vorn_core::EntityId font, int font_type,
                               std::optional<std::array<double, 2>> position, std::optional<Matrix6> fm,
                               std::string glyph_name = {}, PaintingCheck painting = PaintingCheck::Ask);
// The device-space advances of the glyphs of the run whose Text element is
// at `index` of the list, when one is there.
void set_text_advances(vorn_graphics::DisplayList& list, std::size_t index,
                       std::vector<std::array<double, 2>> advances);
vorn_geometry::PsPath ctm_transform_path(std::span<const vorn_geometry::PathSegment> segments,
                                         const vorn_geometry::Matrix& m);
vorn_geometry::PsPath transform_segments(std::span<const vorn_geometry::PathSegment> segments,
                                         const vorn_geometry::Matrix& m, double ox, double oy);
vorn_geometry::PsPath translate_path(std::span<const vorn_geometry::PathSegment> segments, double dx, double dy);
// The two transforms at once: glyph space to the pen in user space, then
// to device space, with the same roundings as the two steps.
vorn_geometry::PsPath glyph_to_device(std::span<const vorn_geometry::PathSegment> segments,
                                      const vorn_geometry::Matrix& glyph, double ox, double oy,
                                      const vorn_geometry::Matrix& ctm);
// A cached Type 3 element in place: moved by (dx, dy) and given the current
// colour (paths, text and images; clips and the rest stay as drawn).
void recolor_and_translate_element(vorn_graphics::DisplayElement& element, const Context& ctx, double dx,
                                   double dy);
// What a Type 3 glyph procedure painted (in device space), as path for
// charpath: the areas it filled, and the lines it stroked as their outlines
// (what most devices are handed for a stroke anyway), each apart. Images and
// shadings give no path.
std::vector<vorn_geometry::PsPath> painted_outlines(const vorn_graphics::DisplayList& list);
// Copies of a cached Type 3 glyph's elements onto the list, each recoloured
// and moved by recolor_and_translate_element.
void replay_type3_elements(vorn_graphics::DisplayList& list, const std::vector<vorn_graphics::DisplayElement>& elements,
                           const Context& ctx, double dx, double dy);

// ---- Composite fonts ----

// One character of a composite font's string: the CID (CMap decoding) or
// the character code, and the number of the descendant that draws it.
struct DecodedChar {
  std::int32_t code = 0;
  std::size_t font = 0;
  bool operator==(const DecodedChar&) const = default;
};

// One range of a CMap's codespace: codes of `length` bytes (1 to 4) whose
// every byte lies between the bounds' bytes at its place.
struct CodespaceRange {
  std::array<std::uint8_t, 4> low{};
  std::array<std::uint8_t, 4> high{};
  std::uint8_t length = 1;
};

struct CmapSummary {
  // The usable ranges of CodeSpaceRange, in its order; one range of all
  // one-byte codes when it holds none.
  std::vector<CodespaceRange> codespace;
  vorn_core::EntityId cmap;
  std::int64_t font_number = 0;
};

std::optional<CmapSummary> decode_cmap_characters(const Context& ctx, vorn_core::EntityId font);
std::vector<DecodedChar> decode_cmap_bytes(const Context& ctx, vorn_core::EntityId font,
                                           std::span<const std::uint8_t> bytes);
// How many characters decode_cmap_bytes gives for the bytes in the
// current font.
std::size_t get_char_count(const Context& ctx, std::span<const std::uint8_t> bytes);

// What a charstring of a CID-keyed font needs of its font dictionary: the
// Private values of its FDArray entry, and for an entry of FontType 1 (a
// CIDFontType 0 font in its PostScript form) the Type 1 kind, its lenIV
// and the entry's FontMatrix.
struct CidFdInfo {
  ByteStrings subrs;
  double default_width_x = 0;
  double nominal_width_x = 0;
  bool type1 = false;
  int len_iv = 4;
  std::optional<Matrix6> font_matrix;
};
CidFdInfo get_cid_fd_info(const Context& ctx, vorn_core::EntityId font, std::int64_t index);
CidFdInfo extract_private_info(const Context& ctx, vorn_core::EntityId priv);
// Runs one glyph's charstring by the kind its entry gives (Type 2 with the
// global Subrs, or Type 1), the outline and the width then mapped by the
// entry's FontMatrix when it has one.
std::expected<vorn_fonts::CharstringResult, std::string> run_cid_charstring(std::span<const std::uint8_t> charstring,
                                                                           const CidFdInfo& fd,
                                                                           const ByteStrings& global,
                                                                           bool metrics_only);
ByteStrings get_global_subrs(const Context& ctx, vorn_core::EntityId font);
std::optional<std::array<double, 2>> get_dw2(const Context& ctx, vorn_core::EntityId font);

std::optional<vorn_core::CachedGlyph> cached_by_cid(const Context& ctx, vorn_core::EntityId owner, std::int32_t cid);
void cache_by_cid(Context& ctx, vorn_core::EntityId owner, std::int32_t cid, vorn_core::CachedGlyph g);

// ---- The show engines ----

// Draws the codes in the current font at the current point and moves the
// current point past them. width_char -1: none.
Status render_show(Context& ctx, std::span<const std::uint8_t> codes, std::int32_t width_char, double ax, double ay,
                   double cx, double cy);

// The same glyphs placed by the given displacements instead of their
// widths: mode 0 x only, 1 y only, 2 pairs.
Status render_show_displaced(Context& ctx, std::span<const std::uint8_t> codes, std::span<const double> displacements,
                             int mode);

// The numbers of xshow, yshow and xyshow: an array of numbers or a string
// of decimal numbers separated by white space.
std::expected<std::vector<double>, vorn_core::PsError> extract_displacements(const Context& ctx,
                                                                             const vorn_core::PsObject& numbers);

// The glyph outlines of the string, as show would place them, joined to
// the current path; for a Type 3 font, what its glyph procedures paint.
Status render_charpath(Context& ctx, std::span<const std::uint8_t> codes);
// How far show would move the current point. The glyph procedures of a
// Type 3 font run, painting nothing, and their errors are returned as they
// are.
std::expected<std::array<double, 2>, vorn_core::Status> string_width(Context& ctx,
                                                                     std::span<const std::uint8_t> codes);
// Joins a device-space glyph outline to the path: a leading MoveTo takes
// the place of a bare MoveTo that ends the path.
void append_path_to_current(vorn_geometry::PsPath& path, vorn_geometry::PsPath&& glyph);

std::span<const OpDef> definitions();
// charpath, stringwidth and glyphshow.
std::span<const OpDef> glyph_walk_definitions();

}  // namespace vorn_ops::show_ops
