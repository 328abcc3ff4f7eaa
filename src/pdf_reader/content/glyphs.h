#pragma once
// The questions text showing asks a resolved font: a glyph's outline for a
// code, CID or Unicode value, its advance, its vertical metrics, whether a
// CID has a glyph and which CID a code stands for. All are pure queries on
// the immutable font and never fail: what cannot be found or drawn is no
// outline, or the kind's default width.
//
// TrueType and OpenType outlines come from FreeType first (hinted with the
// font's own instructions at ppem = unitsPerEm, so the result is in font
// units); the glyf reader, the Type 1 and the Type 2 charstring runners of
// vorn_fonts serve everything else.
//
// The free functions open the font for FreeType on every call. A page that
// shows many glyphs asks a GlyphCache instead: it keeps one face per font
// and every outline it has drawn, and gives the same outlines.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "geometry/geometry.h"
#include "pdf_reader/content/font.h"

namespace vorn_pdf_reader {

namespace font {

// What a FreeType outline is drawn through: quadratic steps become cubic
// curves, computed in double from the current point.
class PsPathPen {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();

  vorn_geometry::PsPath& path() { return path_; }

 private:
  vorn_geometry::PsPath path_;
  double x_ = 0;
  double y_ = 0;
};

// A glyf outline drawn for a CIDFontType2 is refused above this many
// segments (a simple TrueType font draws it).
inline constexpr std::size_t kMaxCidGlyfSegments = 10'000;

// Outline of the glyph in the kind's glyph space: charstring units for
// Type 1 and simple CFF (the caller applies the FontMatrix), text space for
// the TrueType and CID kinds. The code is the CID for the CID kinds; Type 3
// has none.
std::optional<vorn_geometry::PsPath> glyph_path(const PdfFont& font, std::uint8_t code);
std::optional<vorn_geometry::PsPath> glyph_path_cid(const CidTrueTypePdfFont& font, std::uint16_t cid);
std::optional<vorn_geometry::PsPath> glyph_path_cid(const CidCffPdfFont& font, std::uint16_t cid);
std::optional<vorn_geometry::PsPath> glyph_path_at_gid(const CidCffPdfFont& font, std::uint16_t gid);
// The glyph of a character asked directly of a CID font's cmap.
std::optional<vorn_geometry::PsPath> glyph_path_unicode(const PdfFont& font, std::uint16_t code_point);

// Text-space units (Type 3: glyph space).
double glyph_width(const PdfFont& font, std::uint8_t code);
// Simple kinds answer glyph_width of the CID's low byte.
double glyph_width_cid(const PdfFont& font, std::uint16_t cid);
double glyph_width_cid(const CidTrueTypePdfFont& font, std::uint16_t cid);
// CIDFontType2 only; every other kind answers 0.
double glyph_width_unicode(const PdfFont& font, std::uint16_t code_point);

bool has_cid_glyph(const PdfFont& font, std::uint16_t cid);
// Through the CMap's mappings; a code without one is its own CID.
std::uint32_t resolve_code_to_cid(const PdfFont& font, std::uint32_t code);
// (w1y, vx, vy) in thousandths of an em.
std::array<double, 3> vertical_metrics_cid(const PdfFont& font, std::uint16_t cid);

// Some name is "g" followed by hexadecimal digits, one of them a letter.
bool detect_gid_hex(const SimpleEncoding& encoding);

// The glyph index a TrueType CIDFont draws for the CID.
std::optional<std::uint16_t> cid_to_gid(const CidTrueTypePdfFont& font, std::uint16_t cid);

// The glyph index a simple TrueType font draws for the code.
std::optional<std::uint16_t> char_code_to_gid(const TrueTypePdfFont& font, std::uint8_t code);

// The glyph's advance in thousandths of an em from hhea and hmtx.
std::optional<double> hmtx_advance_width(std::span<const std::uint8_t> font_data, std::uint16_t gid,
                                         double units_per_em);

// FreeType's outline of the glyph (first font of a collection) at the size,
// hinted when an instance can be made for it; nothing when the font does
// not open, the glyph is missing, or the outline is empty.
std::optional<vorn_geometry::PsPath> outline_glyph_path(std::span<const std::uint8_t> font_data,
                                                        std::uint16_t gid, double size);

namespace detail {
class FaceSource;
}

}  // namespace font

// Outlines of one page, kept per (font, glyph), with one FreeType face per
// font. Not thread-safe: one per interpreting thread. It holds a reference
// to every font it has seen, so a font's address cannot be reused for
// another while its outlines are kept.
class GlyphCache {
 public:
  GlyphCache();
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // As the free functions of the same names; null for no glyph. Every
  // show of a glyph gets the same outline, so that what is kept under its
  // address (the raster device's coverage masks) finds it again.
  using Outline = std::shared_ptr<const vorn_geometry::PsPath>;
  const Outline& glyph_path(const PdfFontRef& font, std::uint8_t code);
  // The two CID kinds; null for the others.
  const Outline& glyph_path_cid(const PdfFontRef& font, std::uint16_t cid);
  const Outline& glyph_path_unicode(const PdfFontRef& font, std::uint16_t code_point);

  // Outlines kept, for tests and benchmarks, their segments' bytes and
  // the fonts they are of.
  std::size_t size() const;
  std::size_t bytes() const { return bytes_; }
  std::size_t fonts() const { return fonts_.size(); }

 private:
  struct FontEntry;
  FontEntry& entry(const PdfFontRef& font);
  template <typename Draw>
  const Outline& lookup(const PdfFontRef& font, std::uint32_t key, Draw&& draw);

  std::unique_ptr<font::detail::FaceSource> faces_;
  std::unordered_map<const PdfFont*, std::unique_ptr<FontEntry>> fonts_;
  std::size_t bytes_ = 0;
};

}  // namespace vorn_pdf_reader
