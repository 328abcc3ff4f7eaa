/*
 * Turns character codes, CIDs and Unicode values of PDF fonts into outlines and advance widths. A
 * query branches on the font kind held in the variant, resolves its input to a glyph index or a
 * charstring, and draws that through FreeType, the glyf reader or a charstring interpreter. The
 * free functions share one FreeType source per thread, which opens a face anew for each query.
 * GlyphCache owns a source that keeps its faces, and stores results by font and key, failed ones
 * included, so both routes run the same drawing code.
 */
#include "pdf_reader/content/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "fonts/encodings.h"
#include "fonts/glyph_names.h"
#include "fonts/type1_charstring.h"
#include "fonts/type2_charstring.h"
#include "fonts/cid_unicode.h"

namespace vorn_pdf_reader {

using vorn_geometry::Matrix;
using vorn_geometry::PsPath;

namespace font {

// The point is remembered as well as stored, because quad_to needs the place where the previous
// segment ended.
void PsPathPen::move_to(float x, float y) {
  x_ = x;
  y_ = y;
  path_.emplace_back(vorn_geometry::MoveTo{x_, y_});
}

void PsPathPen::line_to(float x, float y) {
  x_ = x;
  y_ = y;
  path_.emplace_back(vorn_geometry::LineTo{x_, y_});
}

// Raises a quadratic curve to a cubic one, whose control points lie two thirds of the way from
// each end to the quadratic control point. From (0,0) with control (3,3) to (6,0), they become
// (2,2) and (4,2). The current point must be updated after the segment is built, since the first
// control point is computed from the old one.
void PsPathPen::quad_to(float cx, float cy, float x, float y) {
  const double c_x = cx, c_y = cy, px = x, py = y;
  path_.emplace_back(vorn_geometry::CurveTo{x_ + 2.0 / 3.0 * (c_x - x_), y_ + 2.0 / 3.0 * (c_y - y_),
                                            px + 2.0 / 3.0 * (c_x - px), py + 2.0 / 3.0 * (c_y - py), px, py});
  x_ = px;
  y_ = py;
}

void PsPathPen::curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  x_ = x;
  y_ = y;
  path_.emplace_back(vorn_geometry::CurveTo{c1x, c1y, c2x, c2y, x_, y_});
}

// Leaves the current point at the last drawn position, not at the contour's start; the next
// contour has to begin with move_to.
void PsPathPen::close() { path_.emplace_back(vorn_geometry::ClosePath{}); }

namespace detail {

// One FreeType face over bytes the caller keeps alive, with the size it
// was last set to.
struct Face {
  FT_Face face = nullptr;
  // The initial -1 differs from every size that can be set, so the first draw at a usable size
  // sets it. The flag records whether FreeType accepted the size, which lets a refused one go
  // straight to unscaled loading next time.
  float size = -1;
  bool sized = false;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// Faces for the glyph queries. FreeType's library and faces are not
// thread-safe, so a source belongs to one thread. A keeping source holds
// one face per font; otherwise every open starts afresh.
class FaceSource {
 public:
  // When the library cannot start, the null handle makes each open return nothing, and callers
  // treat that like a font FreeType cannot read.
  explicit FaceSource(bool keep) : keep_(keep) {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  // Faces must go before the library: FT_Done_FreeType destroys the faces still open, and a later
  // FT_Done_Face would then work on freed memory.
  ~FaceSource() {
    faces_.clear();
    last_.reset();
    if (library_) FT_Done_FreeType(library_);
  }
  // A copy would release the same library a second time.
  FaceSource(const FaceSource&) = delete;
  FaceSource& operator=(const FaceSource&) = delete;

  // Nothing when FreeType cannot open the bytes. Valid until the next open
  // of a non-keeping source, or while the keeping source lives.
  Face* open(std::span<const std::uint8_t> bytes) {
    if (!library_ || bytes.empty()) return nullptr;
    if (!keep_) {
      // The new face is opened before the old one is released. A failed open also drops the old
      // face, so an earlier pointer is dead either way.
      last_ = open_new(bytes);
      return last_.get();
    }
    // The key is the address and length of the bytes, not their content. The buffers must
    // therefore stay in place while a keeping source lives; a reused address would find the face
    // of the former font.
    const auto key = std::make_pair(bytes.data(), bytes.size());
    auto it = faces_.find(key);
    // A failed open is stored as a null face, so a broken font is not parsed again for each glyph.
    if (it == faces_.end()) it = faces_.emplace(key, open_new(bytes)).first;
    return it->second.get();
  }

 private:
  std::unique_ptr<Face> open_new(std::span<const std::uint8_t> bytes) {
    // FT_Long has 32 bits on some platforms, where the cast below would cut off a larger size.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) return nullptr;
    auto face = std::make_unique<Face>();
    // Face index 0 selects the first font of a collection. On failure the handle is reset so that
    // the destructor has nothing to release.
    if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face->face) != 0) {
      face->face = nullptr;
      return nullptr;
    }
    return face;
  }

  FT_Library library_ = nullptr;
  bool keep_;
  std::map<std::pair<const std::uint8_t*, std::size_t>, std::unique_ptr<Face>> faces_;
  std::unique_ptr<Face> last_;
};

}  // namespace detail

using detail::Face;
using detail::FaceSource;

namespace {

// The uncached queries: one library per thread, faces opened per call.
FaceSource& thread_faces() {
  // Does not keep faces, because a caller's buffer may be gone by the next query and a match by
  // address could then pick the wrong face.
  thread_local FaceSource faces(false);
  return faces;
}

// Pen state while FreeType decomposes an outline: coordinates arrive in
// 26.6 units (or font units when no size could be set) and are scaled.
struct Decompose {
  PsPathPen pen;
  double scale = 1.0 / 64.0;
  bool open = false;
  // At the default scale, 640 units of 26.6 become 10.0.
  float coord(FT_Pos v) const { return static_cast<float>(static_cast<double>(v) * scale); }
};

// FreeType announces the start of a contour but not its end, so each move closes the contour
// before it; the last one is closed after decomposition. Returning 0 lets FreeType go on, while
// any other value would stop it with an error.
int ft_move(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  if (d->open) d->pen.close();
  d->pen.move_to(d->coord(to->x), d->coord(to->y));
  d->open = true;
  return 0;
}

int ft_line(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->pen.line_to(d->coord(to->x), d->coord(to->y));
  return 0;
}

// Passes one control point and relies on the pen's current point, which the preceding callback has
// set, as the start of the curve.
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->pen.quad_to(d->coord(c->x), d->coord(c->y), d->coord(to->x), d->coord(to->y));
  return 0;
}

int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->pen.curve_to(d->coord(c1->x), d->coord(c1->y), d->coord(c2->x), d->coord(c2->y), d->coord(to->x), d->coord(to->y));
  return 0;
}

// Sizes FreeType takes for a char size in 26.6 at 72 dpi.
constexpr float kMaxFaceSize = 16384;

// Draws one glyph at the given size, with coordinates in units of that size. An index out of
// range, a failed load, a glyph that is not an outline and a blank glyph such as a space all give
// nothing, so callers cannot tell blank from missing.
std::optional<PsPath> draw_face_glyph(Face& f, std::uint16_t gid, double size) {
  FT_Face face = f.face;
  if (gid >= face->num_glyphs) return std::nullopt;
  const float fsize = static_cast<float>(size);
  // The face keeps its size between glyphs, so setting it again is needed just when the size
  // changes.
  if (fsize != f.size) {
    f.size = fsize;
    // The range test comes first so that lround sees no infinite or oversized value. At 72 dpi a
    // point equals a pixel: size 12 is passed as 768 and gives 12 pixels per em.
    f.sized = std::isfinite(fsize) && fsize >= 1 && fsize <= kMaxFaceSize &&
              FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(fsize * 64.0)), 72, 72) == 0;
  }
  Decompose d;
  FT_Error err;
  if (f.sized) {
    // The font's own instructions for a monochrome target, never the
    // automatic hinter; a glyph whose instructions fail is drawn unhinted.
    err = FT_Load_Glyph(face, gid, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT);
    // The second load replaces whatever the failed one left in the glyph slot.
    if (err != 0) err = FT_Load_Glyph(face, gid, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
  } else {
    // No instance for this size: unhinted font units, scaled to it.
    err = FT_Load_Glyph(face, gid, FT_LOAD_NO_BITMAP | FT_LOAD_NO_SCALE);
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 1000.0;
    // With 2048 units per em and size 1000, the coordinate 1024 becomes 500. A size that is not
    // finite leaves the coordinates in font units.
    d.scale = std::isfinite(size) ? size / upem : 1.0;
  }
  if (err != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  // The two zeros are FreeType's shift and delta: points reach the callbacks unchanged, and all
  // scaling is left to coord.
  static const FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d) != 0) return std::nullopt;
  // No further move arrives to close the last contour.
  if (d.open) d.pen.close();
  if (d.pen.path().empty()) return std::nullopt;
  return std::move(d.pen.path());
}

std::optional<PsPath> outline_path(FaceSource& faces, std::span<const std::uint8_t> bytes, std::uint16_t gid,
                                   double size) {
  Face* f = faces.open(bytes);
  if (!f) return std::nullopt;
  return draw_face_glyph(*f, gid, size);
}

// FreeType's preferred Unicode character map.
std::optional<std::uint16_t> face_unicode_gid(FaceSource& faces, std::span<const std::uint8_t> bytes,
                                              std::uint32_t u) {
  Face* f = faces.open(bytes);
  if (!f) return std::nullopt;
  FT_Face face = f->face;
  // FreeType selects a Unicode map on opening if it finds one, so a selection is needed just when
  // another map or none is active.
  if (!face->charmap || face->charmap->encoding != FT_ENCODING_UNICODE) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return std::nullopt;
  }
  const FT_UInt gid = FT_Get_Char_Index(face, u);
  // Index 0 is FreeType's answer for a character without a glyph. Reporting nothing instead lets
  // truetype_gid go on to its next guess.
  if (gid == 0 || gid > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(gid);
}

// Keeps the later divisions defined: zero, negative, infinite and NaN values all become 1000.
double safe_units_per_em(double upem) { return std::isfinite(upem) && upem > 0 ? upem : 1000.0; }

Matrix scale_matrix(double sx, double sy) { return Matrix{sx, 0, 0, sy, 0, 0}; }

Matrix to_matrix(const FontMatrix& m) { return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}; }

// Borrows the vector's memory, so the view must not outlive the vector or a change to its size.
std::string_view bytes_view(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

template <typename Map, typename Key>
auto find_value(const Map& map, Key key) -> std::optional<typename Map::mapped_type> {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// ---- Type 1 ----

std::optional<PsPath> type1_path(const Type1PdfFont& f, std::uint8_t code) {
  // The glyph name from the PDF's encoding is tried first. If it is absent or has no charstring,
  // the program's own encoding may supply another name, provided the font allows that fallback.
  const auto& cs = f.program.charstrings;
  const std::optional<std::string>& name = f.encoding[code];
  auto it = cs.end();
  if (name) it = cs.find(*name);
  if (it == cs.end()) {
    if (!f.builtin_encoding_fallback) return std::nullopt;
    const std::string& own = f.program.encoding[code];
    // A name equal to the one that has just failed would fail again, and .notdef stands for no
    // character.
    if (own == ".notdef" || (name && own == *name)) return std::nullopt;
    it = cs.find(own);
    if (it == cs.end()) return std::nullopt;
  }
  // Gives the interpreter the charstrings of the parts when a glyph is composed of a base and an
  // accent. The lambda refers to this font's table and is used only during the call below.
  const vorn_fonts::SeacLookup seac = [&cs](std::string_view component) -> std::optional<std::vector<std::uint8_t>> {
    const auto c = cs.find(component);
    if (c == cs.end()) return std::nullopt;
    return c->second;
  };
  auto run = vorn_fonts::charstring::execute_charstring_mm(it->second, f.program.subrs, f.program.len_iv, false,
                                                            &seac, f.weight_vector);
  if (!run) return std::nullopt;
  // Fits the glyph horizontally to the width the PDF declares. A program width of 500 with a
  // matrix entry of 0.001 gives 0.5; a declared 0.6 then stretches x by 1.2 and leaves y alone.
  // Differences of up to one percent are ignored, and widths near zero are skipped because their
  // ratio would be useless.
  if (f.stretch_to_widths) {
    const double w = f.widths[code];
    const double a = run->width.x * f.font_matrix[0];
    if (w > 0.001 && std::fabs(a) > 0.001) {
      const double r = w / a;
      if (std::fabs(r - 1) > 0.01) return run->path.transform(scale_matrix(r, 1));
    }
  }
  return std::move(run->path);
}

// ---- CFF ----

std::optional<std::uint16_t> cff_gid_by_name(const vorn_fonts::CffFont& cff, std::string_view name) {
  // The position in the name list is the glyph index. On duplicate names the first one wins.
  for (std::size_t i = 0; i < cff.glyph_names.size(); ++i) {
    if (cff.glyph_names[i] == name) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

// Does no range check, so the caller must have compared the index with the number of charstrings.
// An accent composition requested by this charstring is not followed, which limits composition to
// one level.
std::optional<PsPath> run_type2(const vorn_fonts::CffFont& cff, std::uint16_t gid) {
  auto run = vorn_fonts::type2_charstring::execute_type2_charstring(
      cff.charstrings[gid], cff.local_subrs, cff.global_subrs, cff.default_width_x, cff.nominal_width_x, false);
  if (!run) return std::nullopt;
  return std::move(run->path);
}

std::optional<PsPath> cff_path(const CffPdfFont& f, std::uint8_t code) {
  const vorn_fonts::CffFont& cff = f.cff;
  const std::optional<std::string>& name = f.encoding[code];
  // A code without a name draws nothing, even where the program's own encoding has an entry for
  // it.
  if (!name) return std::nullopt;
  std::optional<std::uint16_t> gid = cff_gid_by_name(cff, *name);
  if (!gid) {
    // The name is not in the program, so its own encoding decides by code. Index 0 is .notdef and
    // counts as no match.
    const std::uint16_t own = cff.encoding[code];
    if (own == 0 || own >= cff.charstrings.size()) return std::nullopt;
    gid = own;
  }
  // An index found by name comes from the name list, whose length need not match the charstrings.
  if (*gid >= cff.charstrings.size()) return std::nullopt;
  auto run = vorn_fonts::type2_charstring::execute_type2_charstring(
      cff.charstrings[*gid], cff.local_subrs, cff.global_subrs, cff.default_width_x, cff.nominal_width_x, false);
  if (!run) return std::nullopt;
  if (!run->seac) return std::move(run->path);
  // An accented character: the base and the accent, each by its standard
  // name, replace what the charstring drew.
  const vorn_fonts::CharstringSeac s = *run->seac;
  // Both codes are read in Adobe's standard encoding, whatever encoding the font uses: 65 and 193
  // name A and grave, which together make Agrave. If either part is missing or fails, the result
  // is nothing rather than half a character.
  const auto base = cff_gid_by_name(cff, vorn_fonts::encoding::STANDARD_ENCODING[s.bchar]);
  const auto accent = cff_gid_by_name(cff, vorn_fonts::encoding::STANDARD_ENCODING[s.achar]);
  if (!base || !accent || *base >= cff.charstrings.size() || *accent >= cff.charstrings.size()) return std::nullopt;
  auto out = run_type2(cff, *base);
  const auto acc = run_type2(cff, *accent);
  if (!out || !acc) return std::nullopt;
  // The offsets move the accent alone; the base stays where it is and comes first in the joined
  // path.
  const PsPath moved = acc->transform(Matrix{1, 0, 0, 1, s.adx, s.ady});
  out->insert(out->end(), moved.begin(), moved.end());
  return out;
}

// ---- simple TrueType ----

std::optional<std::uint16_t> parse_gid_name(std::string_view name, bool hex) {
  // Reads glyph names that are an index behind a g. "g12" is 12 in decimal and 18 in hexadecimal,
  // while "g1F" is 31 in hexadecimal and rejected in decimal. The limit is tested after each
  // digit, so the 32-bit value cannot overflow however long the name is.
  if (name.size() < 2 || name[0] != 'g') return std::nullopt;
  std::uint32_t v = 0;
  for (char ch : name.substr(1)) {
    int digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    else return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The first GID that no cmap entry reaches and whose glyph is composite:
// the last guess for a code known only through its Unicode value.
std::optional<std::uint16_t> first_unmapped_composite(const TrueTypePdfFont& f) {
  std::unordered_set<std::uint16_t> mapped;
  for (const auto& [code, gid] : f.cmap) mapped.insert(gid);
  const std::uint32_t n = vorn_fonts::truetype::get_num_glyphs(f.font_data);
  for (std::uint32_t gid = 0; gid < n; ++gid) {
    if (mapped.contains(static_cast<std::uint16_t>(gid))) continue;
    const auto data = vorn_fonts::truetype::get_glyf_data(f.font_data, static_cast<std::uint16_t>(gid));
    // A glyf record begins with its contour count, and a negative count marks a composite glyph.
    if (data && data->size() >= 2 && vorn_fonts::truetype::read_i16(*data, 0) < 0)
      return static_cast<std::uint16_t>(gid);
  }
  return std::nullopt;
}

// Tries sources from the most specific to the weakest and returns at the first hit, so the order
// decides which glyph a code gets when several sources know it. The PDF's names and Unicode values
// come before the raw code, and guesses come last.
std::optional<std::uint16_t> truetype_gid(const TrueTypePdfFont& f, std::uint8_t code, FaceSource& faces) {
  // Symbol fonts often list their characters at 0xF000 plus the code, so 0x41 is also looked up as
  // 0xF041. If both fail, the code itself serves as index, and this branch therefore gives a
  // result for each code.
  if (f.symbolic_direct) {
    if (auto g = f.cmap.lookup(code)) return g;
    if (auto g = f.cmap.lookup(0xF000u + code)) return g;
    return code;
  }
  const std::optional<std::string>& name = f.encoding[code];
  const auto uni = find_value(f.to_unicode, std::uint16_t{code});
  // Unicode lookups make sense just for a cmap with Unicode keys. The glyph name is asked before
  // the ToUnicode value.
  if (f.has_unicode_cmap) {
    if (name) {
      if (const auto u = vorn_fonts::agl::glyph_name_to_unicode(*name))
        if (auto g = f.cmap.lookup(*u)) return g;
    }
    if (uni)
      if (auto g = f.cmap.lookup(*uni)) return g;
  }
  if (name)
    if (auto g = parse_gid_name(*name, f.gid_names_hex)) return g;
  if (auto g = f.cmap.lookup(code)) return g;
  if (name)
    if (auto g = find_value(f.glyph_name_to_gid, *name)) return g;
  if (auto g = f.cmap.lookup(0xF000u + code)) return g;
  if (uni) {
    // Goes back from the character to a glyph name, which may be in the font's name table even if
    // the encoding gave none or a different one.
    if (const auto gname = vorn_fonts::system_fonts::unicode_to_glyph_name(*uni))
      if (auto g = find_value(f.glyph_name_to_gid, std::string(*gname))) return g;
    if (auto g = face_unicode_gid(faces, f.font_data, *uni)) return g;
  }
  // Without a cmap nothing relates codes to glyphs, so the code is taken as the index.
  if (f.cmap.empty()) return code;
  // This guess does not depend on the code: each code that gets here receives the same glyph.
  // Placed earlier, it would hide the better matches above.
  if (uni) return first_unmapped_composite(f);
  return std::nullopt;
}

// FreeType first, then the glyf reader; in font units.
std::optional<PsPath> truetype_outline(FaceSource& faces, std::span<const std::uint8_t> data, std::uint16_t gid,
                                       double upem, std::size_t max_glyf_segments) {
  // Passing the em as the size makes one unit of the result one font unit, which is also what the
  // glyf reader returns. The segment limit applies to the glyf reader's path and not to
  // FreeType's.
  if (auto p = outline_path(faces, data, gid, upem)) return p;
  const auto glyf = vorn_fonts::truetype::get_glyf_data(data, gid);
  if (!glyf) return std::nullopt;
  PsPath p = vorn_fonts::truetype::parse_glyf_to_path(*glyf, vorn_fonts::truetype::glyf_lookup(data));
  if (p.empty() || p.size() > max_glyf_segments) return std::nullopt;
  return p;
}

// Dividing by the em brings the outline to a one-unit em: in a font with 2048 units, x 1024
// becomes 0.5.
std::optional<PsPath> simple_truetype_path(const TrueTypePdfFont& f, std::uint8_t code, FaceSource& faces) {
  const auto gid = truetype_gid(f, code, faces);
  if (!gid) return std::nullopt;
  const double upem = safe_units_per_em(f.units_per_em);
  auto p = truetype_outline(faces, f.font_data, *gid, upem, SIZE_MAX);
  if (!p) return std::nullopt;
  return p->transform(scale_matrix(1 / upem, 1 / upem));
}

// ---- CIDFontType2 ----

void debug_cid_truetype(const CidTrueTypePdfFont& f, std::uint16_t cid) {
  // The environment is read at each call, and any value that is valid UTF-8 turns the trace on.
  const char* env = std::getenv("VORN_DEBUG_TEXT");
  if (!env || !vorn_common::is_valid_utf8(std::string_view(env))) return;
  const auto b = [](bool v) { return v ? "true" : "false"; };
  const std::string ordering = vorn_common::lossy_utf8(std::span<const std::uint8_t>(f.ordering));
  std::fprintf(stderr, "[cid_tt] cid=%u sub=%s ordering=%s identity=%s to_unicode=%s cmap=%s cid_to_gid_map=%s\n",
               static_cast<unsigned>(cid), b(f.substitute), ordering.c_str(), b(f.identity), b(!f.to_unicode.empty()),
               b(!f.cmap.empty()), b(f.cid_to_gid.has_value()));
}

std::uint16_t map_gid(const std::vector<std::uint16_t>& cid_to_gid, std::uint32_t cid) {
  // A CID past the end of the table gets glyph 0, the missing-glyph shape, rather than no glyph.
  return cid < cid_to_gid.size() ? cid_to_gid[cid] : 0;
}

std::optional<std::uint16_t> ordering_gid(const vorn_fonts::CharacterMap& cmap, const std::vector<std::uint8_t>& ordering,
                                          std::uint16_t cid) {
  // Goes from the CID to Unicode through the character collection, then from Unicode to the glyph
  // through the cmap; a gap in either step gives nothing.
  const auto u = vorn_fonts::cid_unicode::cid_to_unicode(bytes_view(ordering), cid);
  if (!u) return std::nullopt;
  return cmap.lookup(*u);
}

std::optional<std::uint16_t> cid_truetype_gid(const CidTrueTypePdfFont& f, std::uint16_t cid) {
  if (f.ucs2) {
    // The CID of a UCS-2 encoded font without CMap mappings is a Unicode
    // value.
    if (!f.cmap.empty() && f.code_to_cid.empty()) return f.cmap.lookup(cid);
    if (f.substitute && !f.ordering.empty()) return ordering_gid(f.cmap, f.ordering, cid);
  }
  // An explicit map overrides ToUnicode, ordering and identity, but not the UCS-2 rules above.
  if (f.cid_to_gid) return map_gid(*f.cid_to_gid, cid);
  if (f.substitute) {
    if (!f.to_unicode.empty()) {
      const auto u = find_value(f.to_unicode, std::uint32_t{cid});
      // A CID missing from ToUnicode is used as the index, whereas a known character that the cmap
      // lacks gives no glyph.
      if (!u) return cid;
      return f.cmap.lookup(*u);
    }
    // Identity names no character collection, so it offers no way from a CID to a character.
    if (!f.ordering.empty() && bytes_view(f.ordering) != "Identity") return ordering_gid(f.cmap, f.ordering, cid);
    if (f.identity || f.cmap.empty()) return cid;
    if (auto g = f.cmap.lookup(cid)) return g;
    return cid;
  }
  if (f.identity || f.cmap.empty()) return cid;
  return f.cmap.lookup(cid);
}

std::optional<PsPath> cid_truetype_path(const CidTrueTypePdfFont& f, std::uint16_t cid, FaceSource& faces) {
  const auto gid = cid_truetype_gid(f, cid);
  if (!gid) return std::nullopt;
  const double upem = safe_units_per_em(f.units_per_em);
  auto p = truetype_outline(faces, f.font_data, *gid, upem, kMaxCidGlyfSegments);
  if (!p) return std::nullopt;
  const double s = 1 / upem;
  double sx = s;
  if (f.substitute) {
    // A stand-in program is squeezed or stretched to the PDF's advance.
    const auto w = find_value(f.widths, cid);
    const auto adv = hmtx_advance_width(f.font_data, *gid, upem);
    // The advance is in thousandths of the em, the declared width in whole ems. A width of 0.6
    // against an advance of 500 gives 0.6 / 0.5, so x is scaled 1.2 times as much as y. A missing
    // or near-zero value on either side keeps the plain scale.
    if (w && *w > 0.001 && adv && *adv / 1000 > 0.001) sx = *w * s / (*adv / 1000);
  }
  return p->transform(scale_matrix(sx, s));
}

// ---- CIDFontType0 ----

std::optional<std::uint16_t> cid_cff_gid(const CidCffPdfFont& f, std::uint16_t cid) {
  if (f.cid_to_gid) return map_gid(*f.cid_to_gid, cid);
  if (f.unicode_cmap && !f.substitute_to_unicode.empty()) {
    const auto u = find_value(f.substitute_to_unicode, std::uint32_t{cid});
    // A CID without a Unicode value gives no glyph here, while the TrueType route uses the CID as
    // index in that case.
    if (!u) return std::nullopt;
    return f.unicode_cmap->lookup(*u);
  }
  if (f.identity) return cid;
  // An embedded program's CIDs are its own, which its charset maps; only
  // a stand-in's glyphs are reached through the characters.
  if (f.unicode_cmap && f.substitute) {
    const vorn_fonts::CharacterMap& cmap = *f.unicode_cmap;
    if (cmap.empty()) return std::nullopt;
    const std::string_view ordering = bytes_view(f.ordering);
    // With no collection to translate through, the CID itself is looked up as a Unicode value.
    if (ordering.empty() || ordering == "Identity") return cmap.lookup(cid);
    const auto u = vorn_fonts::cid_unicode::cid_to_unicode(ordering, cid);
    if (!u) return std::nullopt;
    // The Japanese collections give the Latin middle dot where fonts draw
    // the katakana one.
    if (*u == 0x00B7)
      if (auto g = cmap.lookup(0x30FB)) return g;
    return cmap.lookup(*u);
  }
  const auto& table = f.cff->cid_to_gid;
  if (!table.empty()) {
    // The entry 0xFFFF marks a CID that has no glyph in the program.
    if (cid >= table.size() || table[cid] == 0xFFFF) return std::nullopt;
    return table[cid];
  }
  // Without a charset table the CID is the glyph index; glyph_path_at_gid rejects it if it is out
  // of range.
  return cid;
}

std::optional<PsPath> cid_cff_path(const CidCffPdfFont& f, std::uint16_t cid) {
  // Prepared outlines replace the font program entirely: a CID missing there draws nothing, and
  // the stored path is returned without applying the font matrix.
  if (f.prepared_outlines) {
    const auto it = f.prepared_outlines->find(cid);
    if (it == f.prepared_outlines->end()) return std::nullopt;
    return it->second;
  }
  const auto gid = cid_cff_gid(f, cid);
  if (!gid) return std::nullopt;
  return glyph_path_at_gid(f, *gid);
}

// Looks the character up in the cmap directly, past the encoding and CID rules. The TrueType
// branch uses FreeType alone and does not fit the glyph to the PDF's width; simple fonts give
// nothing.
std::optional<PsPath> unicode_path(const PdfFont& font, std::uint16_t u, FaceSource& faces) {
  if (const auto* tt = std::get_if<CidTrueTypePdfFont>(&font.value)) {
    const auto gid = tt->cmap.lookup(u);
    if (!gid) return std::nullopt;
    const double upem = safe_units_per_em(tt->units_per_em);
    auto p = outline_path(faces, tt->font_data, *gid, upem);
    if (!p) return std::nullopt;
    return p->transform(scale_matrix(1 / upem, 1 / upem));
  }
  if (const auto* cff = std::get_if<CidCffPdfFont>(&font.value)) {
    if (!cff->unicode_cmap) return std::nullopt;
    const auto gid = cff->unicode_cmap->lookup(u);
    if (!gid) return std::nullopt;
    return glyph_path_at_gid(*cff, *gid);
  }
  return std::nullopt;
}

std::optional<PsPath> code_path(const PdfFont& font, std::uint8_t code, FaceSource& faces) {
  // The case numbers are positions in the variant behind font.value and must follow its order:
  // after a reordering, std::get would throw std::bad_variant_access. glyph_width depends on the
  // same numbers. For a CID font the byte is taken as the CID.
  switch (font.value.index()) {
    case 0: return type1_path(std::get<Type1PdfFont>(font.value), code);
    case 1: return simple_truetype_path(std::get<TrueTypePdfFont>(font.value), code, faces);
    case 2: return cff_path(std::get<CffPdfFont>(font.value), code);
    case 3: return cid_truetype_path(std::get<CidTrueTypePdfFont>(font.value), code, faces);
    case 4: return cid_cff_path(std::get<CidCffPdfFont>(font.value), code);
    default: return std::nullopt;
  }
}

double cid_width_or_default(const CidWidths& widths, double default_width, std::uint16_t cid) {
  const auto it = widths.find(cid);
  return it == widths.end() ? default_width : it->second;
}

std::array<double, 3> cid_vertical(const CidVerticalMetrics& w2, const CidWidths& widths, double default_width,
                                   const std::array<double, 2>& dw2, std::uint16_t cid) {
  // An explicit entry wins; otherwise the triple holds the vertical advance, then the x and y of
  // the origin, in thousandths of the em. The x is half the horizontal width: a width of 1.0 with
  // defaults {880, -1000} gives {-1000, 500, 880}, the same triple that vertical_metrics_cid
  // returns for other font kinds.
  if (const auto it = w2.find(cid); it != w2.end()) return it->second;
  const double w = cid_width_or_default(widths, default_width, cid);
  return {dw2[1], w * 1000 * 0.5, dw2[0]};
}

}  // namespace

std::optional<PsPath> outline_glyph_path(std::span<const std::uint8_t> font_data, std::uint16_t gid, double size) {
  return outline_path(thread_faces(), font_data, gid, size);
}

// Converts the advance to thousandths of the em: 1024 in a 2048-unit font gives 500. The divisor
// is not checked, so the callers here pass it through safe_units_per_em first.
std::optional<double> hmtx_advance_width(std::span<const std::uint8_t> font_data, std::uint16_t gid,
                                         double units_per_em) {
  const auto adv = vorn_fonts::truetype::get_advance_width(font_data, gid);
  if (!adv) return std::nullopt;
  return *adv / units_per_em * 1000;
}

// Decides which of the two readings in parse_gid_name fits an encoding. One name such as "g1F" is
// enough for hexadecimal, while "g12" alone fits both readings and leaves the answer false.
// Ordinary names such as "germandbls" drop out at their first character that is no hexadecimal
// digit.
bool detect_gid_hex(const SimpleEncoding& encoding) {
  for (const auto& name : encoding) {
    if (!name || name->size() < 2 || (*name)[0] != 'g') continue;
    bool all_hex = true, letter = false;
    for (char ch : std::string_view(*name).substr(1)) {
      if (!is_hex_digit(ch)) {
        all_hex = false;
        break;
      }
      // In ASCII the letters follow the digits, so a hexadecimal digit above '9' is a letter.
      letter = letter || ch > '9';
    }
    if (all_hex && letter) return true;
  }
  return false;
}

std::optional<std::uint16_t> cid_to_gid(const CidTrueTypePdfFont& font, std::uint16_t cid) {
  return cid_truetype_gid(font, cid);
}

std::optional<std::uint16_t> char_code_to_gid(const TrueTypePdfFont& font, std::uint8_t code) {
  return truetype_gid(font, code, thread_faces());
}

std::optional<PsPath> glyph_path(const PdfFont& font, std::uint8_t code) {
  if (const auto* tt = std::get_if<CidTrueTypePdfFont>(&font.value)) debug_cid_truetype(*tt, code);
  return code_path(font, code, thread_faces());
}

std::optional<PsPath> glyph_path_cid(const CidTrueTypePdfFont& font, std::uint16_t cid) {
  debug_cid_truetype(font, cid);
  return cid_truetype_path(font, cid, thread_faces());
}

std::optional<PsPath> glyph_path_cid(const CidCffPdfFont& font, std::uint16_t cid) { return cid_cff_path(font, cid); }

// Runs the charstring and applies the font matrix, so the index must already be resolved. It needs
// font.cff to be set and gives nothing for an index past the charstrings.
std::optional<PsPath> glyph_path_at_gid(const CidCffPdfFont& font, std::uint16_t gid) {
  const vorn_fonts::CffFont& cff = *font.cff;
  if (gid >= cff.charstrings.size()) return std::nullopt;
  const std::vector<vorn_fonts::CffBytes>* subrs = &cff.local_subrs;
  double dwx = cff.default_width_x, nwx = cff.nominal_width_x;
  const std::optional<std::array<double, 6>>* fd_matrix = nullptr;
  // In a CID-keyed program each glyph belongs to one font dictionary, which has its own local
  // subroutines and width defaults. Running the charstring with the top-level subroutines would
  // call the wrong ones. Glyphs past the end of the selection table use dictionary 0.
  if (cff.is_cid && !cff.fd_select.empty() && !cff.fd_array.empty()) {
    const std::size_t fd = gid < cff.fd_select.size() ? cff.fd_select[gid] : 0;
    if (fd < cff.fd_array.size()) {
      const vorn_fonts::FdEntry& e = cff.fd_array[fd];
      subrs = &e.local_subrs;
      dwx = e.default_width_x;
      nwx = e.nominal_width_x;
      fd_matrix = &e.font_matrix;
    }
  }
  auto run = vorn_fonts::type2_charstring::execute_type2_charstring(cff.charstrings[gid], *subrs, cff.global_subrs,
                                                                     dwx, nwx, false);
  if (!run) return std::nullopt;
  const Matrix top = to_matrix(font.font_matrix);
  Matrix m = top;
  if (fd_matrix && fd_matrix->has_value()) {
    const Matrix fdm = to_matrix(**fd_matrix);
    // The dictionary's matrix, then the top one. When both carry the em
    // scale (the top one most often the default it takes unwritten), the
    // em is the dictionary's and the top one adds only its shape.
    Matrix outer = top;
    const auto scale = [](const Matrix& x) { return std::fabs(x.d) > 0 ? std::fabs(x.d) : std::fabs(x.a); };
    // If both matrices scale by 0.001, their plain product would shrink the glyph to 0.000001.
    // Dividing the top one by its own scale leaves 1, and the product stays at 0.001. A dictionary
    // matrix with scale 1 skips this step, since the plain product is then right.
    if (scale(fdm) < 0.01 && scale(top) < 0.01 && scale(top) > 0) {
      const double s = scale(top);
      outer = Matrix{top.a / s, top.b / s, top.c / s, top.d / s, top.tx / s, top.ty / s};
    }
    m = outer.multiply(fdm);
  }
  return run->path.transform(m);
}

std::optional<PsPath> glyph_path_unicode(const PdfFont& font, std::uint16_t code_point) {
  return unicode_path(font, code_point, thread_faces());
}

double glyph_width(const PdfFont& font, std::uint8_t code) {
  switch (font.value.index()) {
    case 0: return std::get<Type1PdfFont>(font.value).widths[code];
    case 1: return std::get<TrueTypePdfFont>(font.value).widths[code];
    case 2: return std::get<CffPdfFont>(font.value).widths[code];
    case 3: return glyph_width_cid(std::get<CidTrueTypePdfFont>(font.value), code);
    case 4: {
      const auto& f = std::get<CidCffPdfFont>(font.value);
      return cid_width_or_default(f.widths, f.default_width, code);
    }
    default: return std::get<Type3PdfFont>(font.value).widths[code];
  }
}

double glyph_width_cid(const PdfFont& font, std::uint16_t cid) {
  if (const auto* tt = std::get_if<CidTrueTypePdfFont>(&font.value)) return glyph_width_cid(*tt, cid);
  if (const auto* cff = std::get_if<CidCffPdfFont>(&font.value))
    return cid_width_or_default(cff->widths, cff->default_width, cid);
  // Simple fonts have 256 widths, so only the low byte counts: 0x0141 reads the width of 0x41.
  return glyph_width(font, static_cast<std::uint8_t>(cid & 0xFF));
}

double glyph_width_cid(const CidTrueTypePdfFont& f, std::uint16_t cid) {
  std::uint16_t key = cid;
  // In such a font the incoming value is a Unicode value, while the width table is keyed by CID,
  // so it is translated first. If the collection does not know the character, the value itself
  // stays the key.
  if (f.ucs2 && !f.ordering.empty() && f.code_to_cid.empty()) {
    if (const auto c = vorn_fonts::cid_unicode::unicode_to_cid(bytes_view(f.ordering), cid)) key = *c;
  }
  if (const auto w = find_value(f.widths, key)) return *w;
  if (f.substitute && !f.to_unicode.empty()) {
    if (const auto u = find_value(f.to_unicode, std::uint32_t{cid}))
      if (const auto gid = f.cmap.lookup(*u))
        if (const auto adv = hmtx_advance_width(f.font_data, *gid, safe_units_per_em(f.units_per_em)))
          return *adv / 1000;
  }
  return f.default_width;
}

// Takes the advance from the font program rather than from the PDF's width table, and falls back
// to the default width when the cmap or the advance has no entry. Other font kinds give 0.
double glyph_width_unicode(const PdfFont& font, std::uint16_t code_point) {
  const auto* f = std::get_if<CidTrueTypePdfFont>(&font.value);
  if (!f) return 0;
  if (const auto gid = f->cmap.lookup(code_point))
    if (const auto adv = hmtx_advance_width(f->font_data, *gid, safe_units_per_em(f->units_per_em)))
      return *adv / 1000;
  return f->default_width;
}

bool has_cid_glyph(const PdfFont& font, std::uint16_t cid) {
  if (std::holds_alternative<CidCffPdfFont>(font.value)) return true;
  const auto* f = std::get_if<CidTrueTypePdfFont>(&font.value);
  if (!f) return false;
  // A width listed in the PDF counts as proof of the glyph, without a look into the program.
  if (f->no_glyphs || f->widths.contains(cid)) return true;
  // Wrapped in a lambda so that the font data is read just in the branches that need the count.
  const auto glyphs = [f] { return vorn_fonts::truetype::get_num_glyphs(f->font_data); };
  if (f->cid_to_gid) return map_gid(*f->cid_to_gid, cid) < glyphs();
  if (f->substitute && !f->to_unicode.empty()) {
    const auto u = find_value(f->to_unicode, std::uint32_t{cid});
    if (!u) return false;
    const auto gid = f->cmap.lookup(*u);
    return gid && *gid < glyphs();
  }
  if (f->identity) return cid < glyphs();
  // No rule above could test the CID, so it is assumed to be present.
  return true;
}

std::uint32_t resolve_code_to_cid(const PdfFont& font, std::uint32_t code) {
  const std::unordered_map<std::uint32_t, std::uint32_t>* map = nullptr;
  if (const auto* tt = std::get_if<CidTrueTypePdfFont>(&font.value)) map = &tt->code_to_cid;
  if (const auto* cff = std::get_if<CidCffPdfFont>(&font.value)) map = &cff->code_to_cid;
  // A code without an entry is its own CID, and so is each code of a simple font or of a font with
  // an empty map.
  if (!map || map->empty()) return code;
  const auto it = map->find(code);
  return it == map->end() ? code : it->second;
}

std::array<double, 3> vertical_metrics_cid(const PdfFont& font, std::uint16_t cid) {
  if (const auto* tt = std::get_if<CidTrueTypePdfFont>(&font.value))
    return cid_vertical(tt->vertical_widths, tt->widths, tt->default_width, tt->default_vertical, cid);
  if (const auto* cff = std::get_if<CidCffPdfFont>(&font.value))
    return cid_vertical(cff->vertical_widths, cff->widths, cff->default_width, cff->default_vertical, cid);
  return {-1000, 500, 880};
}

}  // namespace font

// ---- the page's cache ----

struct GlyphCache::FontEntry {
  // The cache finds entries by the font's address. Holding the reference keeps that address from
  // being reused by another font, and keeps the bytes alive that the kept faces read.
  PdfFontRef font;
  std::unordered_map<std::uint32_t, GlyphCache::Outline> outlines;
};

namespace {
// Cache keys: the query kind above the 16-bit code, CID or code point.
enum : std::uint32_t { kByCode = 0, kByCid = 1u << 16, kByUnicode = 2u << 16 };

// The cache hands out references, so the empty result needs an object that outlives the call.
const GlyphCache::Outline& no_outline() {
  static const GlyphCache::Outline none;
  return none;
}
}  // namespace

GlyphCache::GlyphCache() : faces_(std::make_unique<font::detail::FaceSource>(true)) {}

GlyphCache::~GlyphCache() {
  // Faces read the fonts' bytes: they go first.
  faces_.reset();
  fonts_.clear();
}

GlyphCache::FontEntry& GlyphCache::entry(const PdfFontRef& font) {
  // Creates the entry on first use. It sits behind a pointer, so it stays in place when the map of
  // fonts grows.
  auto& slot = fonts_[font.get()];
  if (!slot) {
    slot = std::make_unique<FontEntry>();
    slot->font = font;
  }
  return *slot;
}

// Draws at most once per font and key while the result is stored. The kind bits keep equal numbers
// apart: 0x41 is stored as 0x41 by code, 0x10041 by CID and 0x20041 by Unicode. The returned
// reference survives later insertions, because an unordered_map does not move its elements when it
// grows.
template <typename Draw>
const GlyphCache::Outline& GlyphCache::lookup(const PdfFontRef& font, std::uint32_t key, Draw&& draw) {
  FontEntry& e = entry(font);
  auto it = e.outlines.find(key);
  if (it == e.outlines.end()) {
    std::optional<PsPath> drawn = draw();
    // Counts the segments' storage alone, not the overhead of maps and pointers.
    if (drawn) bytes_ += drawn->size() * sizeof(vorn_geometry::PathSegment);
    // A failed draw is stored as a null outline, so the search for a missing glyph is not
    // repeated.
    it = e.outlines.emplace(key, drawn ? std::make_shared<const PsPath>(std::move(*drawn)) : nullptr).first;
  }
  return it->second;
}

const GlyphCache::Outline& GlyphCache::glyph_path(const PdfFontRef& font, std::uint8_t code) {
  if (!font) return no_outline();
  // Placed before the lookup so that the trace also shows requests answered from the cache.
  if (const auto* tt = std::get_if<font::CidTrueTypePdfFont>(&font->value)) font::debug_cid_truetype(*tt, code);
  return lookup(font, kByCode | code, [&] { return font::code_path(*font, code, *faces_); });
}

const GlyphCache::Outline& GlyphCache::glyph_path_cid(const PdfFontRef& font, std::uint16_t cid) {
  if (!font) return no_outline();
  if (const auto* tt = std::get_if<font::CidTrueTypePdfFont>(&font->value)) {
    font::debug_cid_truetype(*tt, cid);
    return lookup(font, kByCid | cid, [&] { return font::cid_truetype_path(*tt, cid, *faces_); });
  }
  if (const auto* cff = std::get_if<font::CidCffPdfFont>(&font->value))
    return lookup(font, kByCid | cid, [&] { return font::cid_cff_path(*cff, cid); });
  // Simple fonts have no CIDs; nothing is stored for them here.
  return no_outline();
}

const GlyphCache::Outline& GlyphCache::glyph_path_unicode(const PdfFontRef& font, std::uint16_t code_point) {
  if (!font) return no_outline();
  return lookup(font, kByUnicode | code_point, [&] { return font::unicode_path(*font, code_point, *faces_); });
}

// Counts stored results over all fonts, including the null ones of failed draws.
std::size_t GlyphCache::size() const {
  std::size_t n = 0;
  for (const auto& [key, e] : fonts_) n += e->outlines.size();
  return n;
}

}  // namespace vorn_pdf_reader
