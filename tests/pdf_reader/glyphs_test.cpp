// Glyph outlines, widths and metrics of every PdfFont kind, on fonts the
// tests build.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>
#include <string>

#include "fonts/cff_test_builder.h"
#include "fonts/encodings.h"
#include "fonts/truetype_test_fonts.h"
#include "fonts/type1_test_util.h"
#include "fonts/cid_unicode.h"
#include "pdf_reader/content/glyphs.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::font;
using namespace vorn_fonts_test;
using vorn_geometry::PsPath;

// ---- fonts ----

constexpr unsigned kUpem = 1000;

// Glyph i is a right triangle 100 × (i + 1) units wide, so an outline's
// width tells which glyph was drawn.
ByteVec triangle(unsigned i) { return simple_glyph({{{0, 0}, {static_cast<int>(100 * (i + 1)), 0}, {0, 100}}}); }

// The implicit constructor lets a test pass a braced list, or a bare glyph vector, straight to the
// font builders. A glyph's place in the vector is its glyph index.
struct FontParts {
  FontParts(std::vector<ByteVec> g, std::optional<ByteVec> c = std::nullopt)
      : glyphs(std::move(g)), cmap(std::move(c)) {}
  std::vector<ByteVec> glyphs;
  std::optional<ByteVec> cmap;
  // May be shorter than the glyph list; sfnt gives the remaining glyphs the default.
  std::vector<unsigned> advances;  // default 500 each
  unsigned upem = kUpem;
  bool metrics = true;  // hhea, hmtx and maxp
};

// Builds the font from the bottom up: glyf and loca together, then hmtx, then the table list.
// Leaving out the cmap or the metrics tables is how tests force the fallback paths of the code
// they exercise.
ByteVec sfnt(const FontParts& p) {
  ByteVec loca, glyf;
  for (const ByteVec& g : p.glyphs) {
    // The offset is taken before the glyph is appended, and the padding after it keeps the next
    // offset a multiple of 4. Offsets are written as 32-bit byte values, so head must declare the
    // long loca format.
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    append(glyf, g);
    while (glyf.size() % 4) glyf.push_back(0);
  }
  // loca needs one entry more than there are glyphs, because a glyph's length is the difference
  // between its offset and the next one.
  put32(loca, static_cast<std::uint32_t>(glyf.size()));
  ByteVec hmtx;
  for (std::size_t i = 0; i < p.glyphs.size(); ++i) {
    put16(hmtx, i < p.advances.size() ? p.advances[i] : 500);
    // The left side bearing, which follows the advance in an hmtx record.
    put16(hmtx, 0);
  }
  // Tables are added in ascending tag order, the order an sfnt directory uses; keep it when adding
  // one.
  std::vector<Table> tables;
  if (p.cmap) tables.push_back({"cmap", *p.cmap});
  tables.push_back({"glyf", glyf});
  tables.push_back({"head", head_table(p.upem, true)});
  if (p.metrics) {
    tables.push_back({"hhea", hhea_table(static_cast<unsigned>(p.glyphs.size()))});
    tables.push_back({"hmtx", hmtx});
  }
  tables.push_back({"loca", loca});
  if (p.metrics) tables.push_back({"maxp", maxp_table(static_cast<unsigned>(p.glyphs.size()))});
  return build_sfnt(tables);
}

std::vector<ByteVec> triangles(unsigned n) {
  std::vector<ByteVec> g;
  for (unsigned i = 0; i < n; ++i) g.push_back(triangle(i));
  return g;
}

// One segment per code in a format 4 subtable, with the 0xFFFF end.
ByteVec format4_map(const std::vector<std::pair<unsigned, unsigned>>& code_gid) {
  std::vector<Segment> segs;
  // The delta is added to the code modulo 65536. For code 0x41 and glyph 3 it is 0xFFC2, and 0x41
  // + 0xFFC2 = 0x10003, which wraps to 3. The pairs are not sorted here, so callers must list
  // codes in ascending order, as format 4 requires.
  for (auto [code, gid] : code_gid) segs.push_back({code, code, (gid - code) & 0xFFFF});
  // With a delta of 1 the closing code 0xFFFF wraps to glyph 0.
  segs.push_back({0xFFFF, 0xFFFF, 1});
  return format4(segs);
}

// Writes format, length and language, then one glyph byte per code. Codes must be below 256, since
// they index the array unchecked, and glyph indices are cut to 8 bits. Unlisted codes map to glyph
// 0.
ByteVec format0_map(const std::vector<std::pair<unsigned, unsigned>>& code_gid) {
  ByteVec s;
  put16(s, 0);
  // The subtable length: 6 bytes of header and 256 glyph bytes.
  put16(s, 262);
  put16(s, 0);
  std::array<std::uint8_t, 256> ids{};
  for (auto [code, gid] : code_gid) ids[code] = static_cast<std::uint8_t>(gid);
  s.insert(s.end(), ids.begin(), ids.end());
  return s;
}

// Uses the point mapper only as a visitor and drops the mapped path it returns. A path without
// points gives -1e300.
double max_x(const PsPath& p) {
  double m = -1e300;
  vorn_geometry::map_path_points(p, [&](double x, double, double& ox, double& oy) {
    m = std::max(m, x);
    // The mapper builds a new path from these outputs, so they are set even though that path is
    // unused.
    ox = oy = 0;
  });
  return m;
}

// Which triangle (by glyph index) a text-space outline is.
int drawn_gid(const std::optional<PsPath>& p, double upem = kUpem) {
  if (!p) return -1;
  // Glyph 3 is 400 units wide, so at 1000 units per em its right edge is 0.4; 0.4 * 1000 / 100 - 1
  // = 3. Rounding absorbs small shifts in the outline. A font with another em size needs it passed
  // in.
  return static_cast<int>(std::lround(max_x(*p) * upem / 100)) - 1;
}

// Fills only what the font program itself decides. The encoding, widths and lookup flags stay at
// their defaults for the test to set before wrapping.
TrueTypePdfFont truetype_font(const FontParts& parts) {
  TrueTypePdfFont f;
  f.font_data = sfnt(parts);
  const auto info = vorn_fonts::truetype::parse_cmap_with_info(f.font_data);
  f.cmap = info.map;
  f.has_unicode_cmap = info.is_unicode;
  f.units_per_em = parts.upem;
  return f;
}

// Takes the font by value, so a wrapped font is a snapshot: a test can go on changing its own copy
// and wrap it again.
PdfFont wrap(auto f) { return PdfFont{std::move(f)}; }

// ---- the pen and the outline reader ----

TEST(PdfGlyphs, PenTurnsQuadraticsIntoCubics) {
  PsPathPen pen;
  pen.move_to(0, 0);
  // The cubic's control points lie two thirds of the way from each end to the quadratic's control
  // point: from (0,0) to (3,3) gives (2,2), and from (6,0) to (3,3) gives (4,2).
  pen.quad_to(3, 3, 6, 0);
  pen.line_to(1, 1);
  pen.curve_to(1, 2, 3, 4, 5, 6);
  pen.close();
  EXPECT_EQ(cff_test::path_text(pen.path()), "M 0,0 C 2,2 4,2 6,0 L 1,1 C 1,2 3,4 5,6 Z");
}

TEST(PdfGlyphs, OutlineReaderDrawsInFontUnitsAndClosesEachContour) {
  // The first contour has an off-curve point, to exercise the quadratic conversion; the second
  // proves that a new contour starts with its own move.
  const ByteVec font = sfnt(FontParts({simple_glyph({{{0, 0}, {3, 3, false}, {6, 0}}, {{10, 10}, {20, 10}, {10, 20}}})}));
  const auto p = outline_glyph_path(font, 0, kUpem);
  ASSERT_TRUE(p.has_value());
  // A line back to the start is written before the close even where the close alone would draw it,
  // so segment counts include it.
  EXPECT_EQ(cff_test::path_text(*p), "M 0,0 C 2,2 4,2 6,0 L 0,0 Z M 10,10 L 20,10 L 10,20 L 10,10 Z");
  EXPECT_FALSE(outline_glyph_path(font, 1, kUpem).has_value()) << "no such glyph";
  EXPECT_FALSE(outline_glyph_path(bytes_of("not a font"), 0, kUpem).has_value());
  // An impossible size still draws, unhinted and scaled.
  const auto half = outline_glyph_path(font, 0, 0.5);
  ASSERT_TRUE(half.has_value());
  EXPECT_NEAR(max_x(*half), 20 * 0.5 / kUpem, 1e-9);
}

// ---- simple TrueType lookup ----

TEST(PdfGlyphs, TrueTypeCodeToGid) {
  // One row sets up a font and a code. A missing gid means that the lookup finds nothing and that
  // nothing is drawn.
  struct Case {
    const char* what;
    std::optional<ByteVec> cmap;
    const char* name;  // encoding name of code 0x41, or null
    bool symbolic_direct, hex;
    std::uint8_t code;
    std::optional<std::uint16_t> gid;
  };
  // Two keys for two routes: 0x41 is found through a Unicode value or the bare code, 0xF042 only
  // after 0xF000 is added to code 0x42.
  const ByteVec u31 = cmap_table({{3, 1, format4_map({{0x41, 3}, {0xF042, 4}})}});
  const ByteVec u30 = cmap_table({{3, 0, format4_map({{0xF041, 5}})}});
  const ByteVec mac = cmap_table({{1, 0, format0_map({{0x41, 6}})}});
  // The rows for names such as g1A depend on the number base: g12 is 0x12 = 18 with the hex flag
  // and 12 without it, while g1A is 26 in hex and no number in decimal, so that lookup falls
  // through to the cmap.
  const Case cases[] = {
      {"(3,1) through the name's Unicode value", u31, "A", false, false, 0x41, 3},
      {"(3,1) without a name: the code", u31, nullptr, false, false, 0x41, 3},
      {"(3,1) and a name with no value: 0xF000 + code", u31, "zzz", false, false, 0x42, 4},
      {"(3,0) keys are 0xF000 + code", u30, "A", false, false, 0x41, 5},
      {"(1,0) keys are the codes", mac, "A", false, false, 0x41, 6},
      {"symbolic direct, second key", cmap_table({{3, 1, format4_map({{0xF041, 7}})}}), nullptr, true, false, 0x41, 7},
      {"symbolic direct, neither key: the code", u31, nullptr, true, false, 0x15, 0x15},
      {"g1A with the hex flag", mac, "g1A", false, true, 0x30, 26},
      {"g12 with the hex flag", mac, "g12", false, true, 0x30, 18},
      {"g12 without it", mac, "g12", false, false, 0x30, 12},
      {"g1A without it goes on to the cmap", mac, "g1A", false, false, 0x41, 6},
      {"empty cmap: the code", std::nullopt, nullptr, false, false, 0x13, 0x13},
      {"nothing found", mac, nullptr, false, false, 0x50, std::nullopt},
  };
  for (const Case& c : cases) {
    // Thirty glyphs, so that the highest index expected, 26, exists and can be drawn.
    FontParts parts{triangles(30), c.cmap};
    TrueTypePdfFont f = truetype_font(parts);
    if (c.name) f.encoding[c.code] = c.name;
    f.symbolic_direct = c.symbolic_direct;
    f.gid_names_hex = c.hex;
    EXPECT_EQ(char_code_to_gid(f, c.code), c.gid) << c.what;
    const auto path = glyph_path(wrap(f), c.code);
    // Drawing repeats the lookup inside glyph_path, so this catches a path that disagrees with
    // char_code_to_gid.
    EXPECT_EQ(drawn_gid(path), c.gid ? *c.gid : -1) << c.what;
  }
}

TEST(PdfGlyphs, TrueTypePostNamesAndToUnicode) {
  // The cmap holds only the space, so the codes looked up below miss it and must be resolved by
  // later steps.
  TrueTypePdfFont f = truetype_font({triangles(8), cmap_table({{1, 0, format0_map({{0x20, 1}})}})});
  f.encoding[0x41] = "foo";
  // Euro is the glyph name for U+20AC, which links the ToUnicode entry below to glyph 5.
  f.glyph_name_to_gid = {{"foo", 2}, {"Euro", 5}};
  EXPECT_EQ(char_code_to_gid(f, 0x41), 2) << "post name";
  // A code known only by its Unicode value: the post name of that value.
  f.to_unicode = {{0x42, 0x20AC}};
  EXPECT_EQ(char_code_to_gid(f, 0x42), 5);
  // The last guess: the first composite glyph no cmap entry reaches.
  ByteVec font_glyphs;
  // Glyphs 1 and 3 are both composite. The cmap reaches glyph 1 through code 0x20, so the guess
  // must skip it and settle on 3.
  auto glyphs = triangles(4);
  glyphs[1] = composite_glyph({offset_component(0, 0, 0)});  // reached by the cmap
  glyphs[3] = composite_glyph({offset_component(2, 0, 0)});
  TrueTypePdfFont g = truetype_font({glyphs, cmap_table({{1, 0, format0_map({{0x20, 1}})}})});
  // No post names are set and the cmap lacks this value, which leaves only the guess. Code 0x44
  // has no ToUnicode entry and does not get that far.
  g.to_unicode = {{0x43, 0x1234}};
  EXPECT_EQ(char_code_to_gid(g, 0x43), 3);
  EXPECT_EQ(char_code_to_gid(g, 0x44), std::nullopt) << "no ToUnicode entry";
}

// A single name decides: g followed by hex digits with at least one letter among them. g12 reads
// equally well as decimal, gx is not a number, and a bare g has no digits.
TEST(PdfGlyphs, DetectGidHex) {
  SimpleEncoding e;
  e[1] = "g12";
  e[2] = "gx";
  EXPECT_FALSE(detect_gid_hex(e));
  e[3] = "g0a";
  EXPECT_TRUE(detect_gid_hex(e));
  e[3] = "g";
  EXPECT_FALSE(detect_gid_hex(e));
}

// ---- CIDFontType2 ----

CidTrueTypePdfFont cid_truetype(const FontParts& parts) {
  CidTrueTypePdfFont f;
  f.font_data = sfnt(parts);
  f.cmap = vorn_fonts::truetype::parse_cmap(f.font_data);
  f.units_per_em = parts.upem;
  return f;
}

TEST(PdfGlyphs, CidTrueTypeCidToGidMap) {
  CidTrueTypePdfFont f = cid_truetype({triangles(10)});
  // A hundred CIDs all lead to glyph 7, so the result shows that the map, not the CID, chose the
  // glyph.
  f.cid_to_gid = std::vector<std::uint16_t>(100, 7);
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 5)), 7);
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 150)), 0) << "beyond the map: GID 0";
  EXPECT_TRUE(has_cid_glyph(wrap(f), 5));
  // 70 is a valid map entry but the font has ten glyphs; having an entry is not enough to have the
  // glyph.
  f.cid_to_gid = std::vector<std::uint16_t>(100, 70);
  EXPECT_FALSE(has_cid_glyph(wrap(f), 5)) << "GID beyond the glyph count";
}

TEST(PdfGlyphs, CidTrueTypeSubstituteXScale) {
  FontParts parts{triangles(3)};
  parts.upem = 2048;
  // 1024 of 2048 units is an advance of 0.5, which equals the PDF width of CID 1 and differs from
  // the 0.6 of CID 2.
  parts.advances = {1024, 1024, 1024};
  CidTrueTypePdfFont f = cid_truetype(parts);
  f.substitute = true;
  f.identity = true;
  f.widths = {{1, 0.5}, {2, 0.6}};
  const double base = 200.0 / 2048;  // glyph 1's width in text space
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 1)), base, 1e-9);
  // The outline is stretched by PDF width over font advance, 0.6 / 0.5 = 1.2, so the right edge
  // moves from about 0.146 to 0.176. Without the substitute flag the width is ignored.
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 300.0 / 2048 * 0.6 / 0.5, 1e-9);
  f.substitute = false;
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 300.0 / 2048, 1e-9);
}

// The glyf reader's outline, drawn only when the outline reader cannot
// open the font (it has no hhea): a contour of n points.
ByteVec polygon_font(unsigned points) {
  std::vector<Pt> c;
  // Odd points lie at x = i and even ones at x = 0, with y rising by one, so neighbouring points
  // differ and none can be merged away.
  for (unsigned i = 0; i < points; ++i) c.push_back({static_cast<int>(i % 2 ? i : 0), static_cast<int>(i)});
  FontParts parts({simple_glyph({c})});
  parts.metrics = false;
  return sfnt(parts);
}

TEST(PdfGlyphs, CidGlyfOutlineSegmentLimit) {
  // Tests both sides of the limit: exactly the maximum is drawn, one segment more is refused.
  for (auto [segments, drawn] : {std::pair{kMaxCidGlyfSegments, true}, std::pair{kMaxCidGlyfSegments + 1, false}}) {
    // A polygon of n points has n + 2 segments: a move, n - 1 lines, the
    // line back to the start and the close.
    const ByteVec data = polygon_font(static_cast<unsigned>(segments - 2));
    ASSERT_FALSE(outline_glyph_path(data, 0, kUpem).has_value()) << "the fixture must reach the glyf reader";
    // Confirms the segment count on the parsed path itself, so the limit is known to be hit
    // exactly.
    ASSERT_EQ(vorn_fonts::truetype::parse_glyf_to_path(*vorn_fonts::truetype::get_glyf_data(data, 0), {}).size(),
              segments);
    CidTrueTypePdfFont cid;
    cid.font_data = data;
    cid.identity = true;
    EXPECT_EQ(glyph_path_cid(cid, 0).has_value(), drawn) << segments;
    // With no cmap, code 0 falls back to glyph 0, the same polygon the CID font was given.
    TrueTypePdfFont simple;
    simple.font_data = data;
    EXPECT_TRUE(glyph_path(wrap(simple), 0).has_value()) << "simple fonts have no limit";
  }
}

TEST(PdfGlyphs, CidTrueTypeLookups) {
  // cmap: U+4E00 -> 3, and the CID 9 -> 4 for non-identity fonts.
  const ByteVec cmap = cmap_table({{3, 1, format4_map({{9, 4}, {0x4E00, 3}})}});
  // Twelve glyphs make index 10 valid, so CID 10 fails at first because the cmap lacks it and
  // succeeds once identity is set.
  CidTrueTypePdfFont f = cid_truetype({triangles(12), cmap});
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 9)), 4) << "through the cmap";
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 10)), -1);
  f.identity = true;
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 10)), 10);
  // UCS-2 without CMap mappings: the CID is a Unicode value.
  f.identity = false;
  f.ucs2 = true;
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 0x4E00)), 3);
  f.ucs2 = false;
  // A substitute with ToUnicode.
  f.substitute = true;
  f.to_unicode = {{5, 0x4E00}};
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 5)), 3);
  EXPECT_EQ(drawn_gid(glyph_path_cid(f, 6)), 6) << "no ToUnicode entry: the CID";
  EXPECT_TRUE(has_cid_glyph(wrap(f), 5));
  // Glyph 6 is drawn above by falling back to the CID, yet it does not count as present: only a
  // CID whose ToUnicode value reaches a glyph does here.
  EXPECT_FALSE(has_cid_glyph(wrap(f), 6));
  // Unicode queries.
  EXPECT_EQ(drawn_gid(glyph_path_unicode(wrap(f), 0x4E00)), 3);
  EXPECT_EQ(glyph_path_unicode(wrap(f), 0x4E01), std::nullopt);
  EXPECT_DOUBLE_EQ(glyph_width_unicode(wrap(f), 0x4E00), 0.5);
  // Differs from the 0.5 advance the fixture gives its glyphs, so a default width can be told from
  // one read out of hmtx.
  f.default_width = 0.75;
  EXPECT_DOUBLE_EQ(glyph_width_unicode(wrap(f), 0x4E01), 0.75);
  EXPECT_DOUBLE_EQ(glyph_width_cid(f, 5), 0.5) << "substitute: the hmtx advance of the ToUnicode glyph";
  EXPECT_DOUBLE_EQ(glyph_width_cid(f, 6), 0.75);
}

TEST(PdfGlyphs, DebugTextLine) {
  CidTrueTypePdfFont f = cid_truetype({triangles(2)});
  // The trailing 0xFF is not valid UTF-8; the expected line shows it replaced by U+FFFD, encoded
  // as EF BF BD.
  f.ordering = {'J', 'a', 'p', 'a', 'n', '1', 0xFF};
  f.identity = true;
  ::setenv("VORN_DEBUG_TEXT", "1", 1);
  testing::internal::CaptureStderr();
  (void)glyph_path_cid(f, 1);
  GlyphCache cache;
  // Looked up twice through the cache, so the second call is a hit and must still print its line.
  const PdfFontRef ref = std::make_shared<const PdfFont>(wrap(f));
  (void)cache.glyph_path_cid(ref, 1);
  (void)cache.glyph_path_cid(ref, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("VORN_DEBUG_TEXT");
  const std::string line =
      "[cid_tt] cid=1 sub=false ordering=Japan1\xEF\xBF\xBD identity=true to_unicode=false cmap=false "
      "cid_to_gid_map=false\n";
  EXPECT_EQ(err, line + line + line) << "one line per call, cached or not";
  // Silence after the variable is removed shows that the setting is read again at run time, not
  // fixed at first use.
  testing::internal::CaptureStderr();
  (void)glyph_path_cid(f, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- CIDFontType0 ----

vorn_fonts::CffFont boxes(int n) {
  vorn_fonts::CffFont cff;
  // Glyph i starts at x = 100 * (i + 1) on the baseline and runs to (0,100). Its right edge is
  // therefore 0.1 * (i + 1) in text space under a 0.001 matrix, so 0.3 means glyph 2.
  for (int i = 0; i < n; ++i) cff.charstrings.push_back(cff_test::t2(std::to_string(100 * (i + 1)) + " 0 rmoveto -" +
                                                                      std::to_string(100 * (i + 1)) + " 100 rlineto endchar"));
  return cff;
}

// The font holds a pointer to a const copy, so changing the local CffFont has no effect until it
// is shared again and assigned.
std::shared_ptr<const vorn_fonts::CffFont> shared(vorn_fonts::CffFont cff) {
  return std::make_shared<const vorn_fonts::CffFont>(std::move(cff));
}

std::shared_ptr<const vorn_fonts::CharacterMap> shared(vorn_fonts::CharacterMap cmap) {
  return std::make_shared<const vorn_fonts::CharacterMap>(std::move(cmap));
}

TEST(PdfGlyphs, CidCffFontDictionaryMatrices) {
  CidCffPdfFont f;
  vorn_fonts::CffFont cff = boxes(2);
  cff.is_cid = true;
  // Glyph 0 uses dictionary 0 and glyph 1 uses dictionary 1.
  cff.fd_select = {0, 1};
  cff.fd_array.resize(2);
  cff.fd_array[0].font_matrix = std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0};
  cff.fd_array[1].font_matrix = std::array<double, 6>{1, 0, 0, 1, 0, 0};
  f.cff = shared(cff);
  // Twice the usual scale, to show when the top matrix takes part. Glyph 0 gives 100 * 0.001 = 0.1
  // without it; glyph 1 gives 200 * 1 * 0.002 = 0.4 with it.
  f.font_matrix = {0.002, 0, 0, 0.002, 0, 0};
  f.identity = true;
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 0)), 0.1, 1e-12) << "a matrix of em scale alone";
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 1)), 0.4, 1e-12) << "[1 0 0 1 0 0] x the top matrix";
  cff.fd_select = {5, 5};
  f.cff = shared(cff);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 1)), 0.4, 1e-12) << "an index beyond the FDArray: top values";
  EXPECT_FALSE(glyph_path_cid(f, 2).has_value()) << "GID beyond the charstrings";
}

TEST(PdfGlyphs, CidCffMiddleDotPrefersKatakana) {
  // The CID is taken from the table instead of being written out, and the assertion below checks
  // that it maps back to U+00B7, which the lookup relies on.
  const auto cid = vorn_fonts::cid_unicode::unicode_to_cid("Japan1", 0x00B7);
  ASSERT_TRUE(cid.has_value());
  CidCffPdfFont f;
  f.cff = shared(boxes(3));
  f.ordering = {'J', 'a', 'p', 'a', 'n', '1'};
  f.substitute = true;
  // The two characters lead to different glyphs, so the right edge, 0.3 or 0.2, tells which one
  // was chosen.
  f.unicode_cmap = shared(vorn_fonts::CharacterMap{{0x00B7, 1}, {0x30FB, 2}});
  ASSERT_EQ(vorn_fonts::cid_unicode::cid_to_unicode("Japan1", *cid), 0x00B7u);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, *cid)), 0.3, 1e-12) << "U+30FB";
  f.unicode_cmap = shared(vorn_fonts::CharacterMap{{0x00B7, 1}});
  EXPECT_NEAR(max_x(*glyph_path_cid(f, *cid)), 0.2, 1e-12) << "U+00B7";
}

TEST(PdfGlyphs, CidCffGidRules) {
  CidCffPdfFont f;
  vorn_fonts::CffFont cff = boxes(4);
  f.cff = shared(cff);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 0.3, 1e-12) << "GID = CID";
  // 0xFFFF marks a CID without a glyph. CID 1 leads to glyph 3, hence 0.4.
  cff.cid_to_gid = {0xFFFF, 3};
  f.cff = shared(cff);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 1)), 0.4, 1e-12) << "the charset's CID table";
  EXPECT_FALSE(glyph_path_cid(f, 0).has_value());
  EXPECT_FALSE(glyph_path_cid(f, 2).has_value()) << "beyond the table";
  // Identity bypasses the charset table, so CID 2, which lies beyond that table, is glyph 2 again.
  f.identity = true;
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 0.3, 1e-12);
  // An explicit map wins even over identity: CID 0 now gives glyph 1.
  f.cid_to_gid = std::vector<std::uint16_t>{1};
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 0)), 0.2, 1e-12);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 9)), 0.1, 1e-12) << "beyond the CIDToGIDMap: GID 0";
  // The prepared set is present but empty, so nothing is drawn although the map and the
  // charstrings could still supply a glyph.
  f.prepared_outlines.emplace();
  EXPECT_FALSE(glyph_path_cid(f, 0).has_value()) << "prepared outlines decide alone";
}

// The CIDs of an embedded OpenType program are its own: its charset maps
// them, whatever its Unicode cmap holds. A stand-in for the PDF's program
// reaches its glyphs through the characters instead.
TEST(PdfGlyphs, CidCffCmapServesOnlyAStandIn) {
  CidCffPdfFont f;
  vorn_fonts::CffFont cff = boxes(4);
  // The charset sends CIDs 2 and 3 to glyphs 3 and 1, while the cmap below sends both to glyph 2.
  // Right edges of 0.4 and 0.2 therefore mean the charset, and 0.3 twice means the cmap.
  cff.cid_to_gid = {0xFFFF, 0xFFFF, 3, 1};
  f.cff = shared(cff);
  f.unicode_cmap = shared(vorn_fonts::CharacterMap{{2, 2}, {3, 2}});
  for (const char* ordering : {"Identity", "Japan1"}) {
    f.ordering.assign(ordering, ordering + std::string_view(ordering).size());
    f.substitute = false;
    EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 0.4, 1e-12) << ordering;
    EXPECT_NEAR(max_x(*glyph_path_cid(f, 3)), 0.2, 1e-12) << ordering;
    EXPECT_FALSE(glyph_path_cid(f, 1).has_value()) << ordering;
  }
  f.ordering.assign({'I', 'd', 'e', 'n', 't', 'i', 't', 'y'});
  // With the Identity ordering the CID itself serves as the character looked up in the cmap. CID 1
  // is not there, so it draws nothing.
  f.substitute = true;
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 2)), 0.3, 1e-12);
  EXPECT_NEAR(max_x(*glyph_path_cid(f, 3)), 0.3, 1e-12);
  EXPECT_FALSE(glyph_path_cid(f, 1).has_value());
}

// ---- simple kinds ----

TEST(PdfGlyphs, Type1BuiltinFallbackAndStretch) {
  using namespace type1_test;
  // The program has a single glyph, A, with an advance of 500 and an outline that runs from x = 0
  // to 500. Paths of this kind come back in glyph units, so the expected values are not divided by
  // 1000.
  auto program = vorn_fonts::type1_parser::parse_type1(font_program(
      clear_part("T", "/Encoding StandardEncoding def\n"),
      "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/Subrs 0 array\nND\n"
      "2 index /CharStrings 4 dict dup begin\n" +
          charstring_entry("A", encrypt_charstring(Cs().nums({0, 500}).op(kHsbw).nums({0, 0}).op(kRmoveto)
                                                       .nums({500, 0}).op(kRlineto).op(kClosepath).op(kEndchar))) +
          "end\nend\nreadonly put\nnoaccess put\n"));
  ASSERT_TRUE(program.has_value()) << program.error();
  Type1PdfFont f;
  f.program = *program;
  f.encoding[0x41] = "Aacute";  // not in the font
  EXPECT_FALSE(glyph_path(wrap(f), 0x41).has_value());
  // The PDF's name is still tried first; only after it fails does code 0x41 go through the
  // program's StandardEncoding, which names it A.
  f.builtin_encoding_fallback = true;
  EXPECT_NEAR(max_x(*glyph_path(wrap(f), 0x41)), 500, 1e-9) << "the program's own name A";
  f.program.encoding[0x41] = ".notdef";
  EXPECT_FALSE(glyph_path(wrap(f), 0x41).has_value());
  // Substitutes are stretched to the PDF width.
  f.program.encoding[0x41] = "A";
  f.encoding[0x41] = "A";
  f.builtin_encoding_fallback = false;
  f.stretch_to_widths = true;
  // 0.6 is 600 units against an advance of 500, a stretch of 1.2. The later 0.503 differs by only
  // 0.6%, which is under the tolerance.
  f.widths[0x41] = 0.6;
  EXPECT_NEAR(max_x(*glyph_path(wrap(f), 0x41)), 600, 1e-9);
  f.widths[0x41] = 0.503;
  EXPECT_NEAR(max_x(*glyph_path(wrap(f), 0x41)), 500, 1e-9) << "within 1%: unchanged";
}

TEST(PdfGlyphs, SimpleCffLookup) {
  CffPdfFont f;
  f.cff = boxes(3);
  // A name's position is its glyph index, so b is glyph 2 with a right edge of 300.
  f.cff.glyph_names = {".notdef", "a", "b"};
  f.cff.encoding[0x62] = 2;
  f.encoding[0x61] = "b";
  EXPECT_NEAR(max_x(*glyph_path(wrap(f), 0x61)), 300, 1e-9) << "by name in charset order";
  EXPECT_FALSE(glyph_path(wrap(f), 0x62).has_value()) << "no PDF name, though the font's encoding has one";
  f.encoding[0x62] = "zz";
  EXPECT_NEAR(max_x(*glyph_path(wrap(f), 0x62)), 300, 1e-9) << "an unknown name: the font's own encoding";
  // An accented character from its two components.
  f.cff.glyph_names = {".notdef", "A", "acute", "Aacute"};
  // Five operands make endchar compose a glyph: width 0, accent offset (10,20), then the
  // StandardEncoding codes of A (65) and acute (194). The second contour is thus glyph 2 moved
  // from (300,0) to (310,20). This charstring becomes glyph 3, matching Aacute in the names.
  f.cff.charstrings.push_back(cff_test::t2("0 10 20 65 194 endchar"));
  f.encoding[0x63] = "Aacute";
  const auto accented = glyph_path(wrap(f), 0x63);
  ASSERT_TRUE(accented.has_value());
  EXPECT_EQ(cff_test::path_text(*accented), "M 200,0 L 0,100 Z M 310,20 L 10,120 Z");
}

TEST(PdfGlyphs, WidthsAndMetricsOfEveryKind) {
  Type3PdfFont t3;
  // Type 3 widths come back exactly as stored, with no scaling to text space.
  t3.widths[7] = 250;
  EXPECT_FALSE(glyph_path(wrap(t3), 7).has_value());
  EXPECT_DOUBLE_EQ(glyph_width(wrap(t3), 7), 250);
  EXPECT_DOUBLE_EQ(glyph_width_unicode(wrap(t3), 7), 0);
  TrueTypePdfFont tt;
  tt.widths[0x41] = 0.6;
  EXPECT_DOUBLE_EQ(glyph_width_cid(wrap(tt), 0x141), 0.6) << "the low byte";
  // The order is vertical advance, then the x and y of the vertical origin. A simple font gets
  // these fixed values.
  EXPECT_EQ(vertical_metrics_cid(wrap(tt), 3), (std::array<double, 3>{-1000, 500, 880}));
  EXPECT_FALSE(has_cid_glyph(wrap(tt), 3));
  EXPECT_EQ(resolve_code_to_cid(wrap(tt), 0x1234), 0x1234u);

  CidCffPdfFont cff;
  cff.widths = {{5, 0.5}};
  cff.default_width = 0.9;
  cff.vertical_widths = {{6, {-900, 400, 800}}};
  cff.code_to_cid = {{0x8140, 633}};
  const PdfFont f = wrap(cff);
  EXPECT_DOUBLE_EQ(glyph_width(f, 5), 0.5);
  EXPECT_DOUBLE_EQ(glyph_width_cid(f, 6), 0.9);
  // The origin's x is half the horizontal width in thousandths: 0.5 gives 250. An explicit entry,
  // as for CID 6, replaces all three values.
  EXPECT_EQ(vertical_metrics_cid(f, 5), (std::array<double, 3>{-1000, 250, 880}));
  EXPECT_EQ(vertical_metrics_cid(f, 6), (std::array<double, 3>{-900, 400, 800}));
  // This font has no program at all, so the answer for this kind does not depend on a glyph being
  // found.
  EXPECT_TRUE(has_cid_glyph(f, 60000));
  EXPECT_EQ(resolve_code_to_cid(f, 0x8140), 633u);
  EXPECT_EQ(resolve_code_to_cid(f, 0x8141), 0x8141u);

  CidTrueTypePdfFont ctt;
  ctt.widths = {{2, 0.25}};
  // Stored as origin y, then advance, which is the reverse of their order in the returned metrics.
  ctt.default_vertical = {900, -1100};
  EXPECT_EQ(vertical_metrics_cid(wrap(ctt), 3), (std::array<double, 3>{-1100, 500, 900}));
  EXPECT_DOUBLE_EQ(glyph_width(wrap(ctt), 2), 0.25);
  EXPECT_TRUE(has_cid_glyph(wrap(ctt), 2));
  EXPECT_TRUE(has_cid_glyph(wrap(ctt), 3)) << "no map, not identity";
  ctt.identity = true;
  EXPECT_FALSE(has_cid_glyph(wrap(ctt), 3)) << "no glyphs at all";
}

// ---- the page cache ----

TEST(PdfGlyphs, CacheGivesTheSameOutlines) {
  const ByteVec cmap = cmap_table({{3, 1, format4_map({{0x41, 1}, {0x42, 2}})}});
  TrueTypePdfFont tt = truetype_font({triangles(3), cmap});
  tt.encoding[0x41] = "A";
  CidCffPdfFont cff;
  cff.cff = shared(boxes(2));
  const PdfFontRef fonts[] = {std::make_shared<const PdfFont>(wrap(tt)), std::make_shared<const PdfFont>(wrap(cff))};
  GlyphCache cache;
  // The first round fills the cache and the second is served from it; both must match an outline
  // drawn without it.
  for (int round = 0; round < 2; ++round) {
    for (const PdfFontRef& font : fonts) {
      for (unsigned code : {0x41u, 0x42u, 0x43u, 0u, 1u}) {
        // The raw pointer is used after the temporary holding it is gone, which relies on the
        // cache keeping its own reference.
        const PsPath* cached = cache.glyph_path(font, static_cast<std::uint8_t>(code)).get();
        const auto fresh = glyph_path(*font, static_cast<std::uint8_t>(code));
        ASSERT_EQ(cached != nullptr, fresh.has_value()) << code;
        if (fresh) {
          EXPECT_EQ(*cached, *fresh) << code;
        }
      }
    }
  }
  // Two fonts times five codes. Codes that draw nothing are counted too, and the second round adds
  // no entries.
  EXPECT_EQ(cache.size(), 10u);
  EXPECT_EQ(cache.glyph_path(fonts[0], 0x41).get(), cache.glyph_path(fonts[0], 0x41).get()) << "one copy per glyph";
  EXPECT_EQ(cache.glyph_path_cid(fonts[0], 1), nullptr) << "not a CID font";
  EXPECT_EQ(*cache.glyph_path_cid(fonts[1], 1), *glyph_path_cid(std::get<CidCffPdfFont>(fonts[1]->value), 1));
}

}  // namespace

namespace {

// A hinted font: every glyph drawn through one kept face, in any order,
// comes out as when its font is opened for it alone, also while other
// threads draw from the same font.
TEST(PdfGlyphs, HintedOutlinesDoNotDependOnWhatWasDrawnBefore) {
  TrueTypePdfFont tt;
  tt.font_data = read_file(VORN_TEST_DEJAVU_SANS);
  ASSERT_FALSE(tt.font_data.empty()) << "fonts-dejavu-core is installed by scripts/setup";
  const auto info = vorn_fonts::truetype::parse_cmap_with_info(tt.font_data);
  tt.cmap = info.map;
  tt.has_unicode_cmap = info.is_unicode;
  tt.units_per_em = vorn_fonts::truetype::units_per_em_for_scaling(tt.font_data);
  // Covers the 95 printable ASCII codes, named so that lookup goes through the encoding.
  for (unsigned c = 32; c < 127; ++c) tt.encoding[c] = std::string(vorn_fonts::encoding::STANDARD_ENCODING[c]);
  const PdfFontRef font = std::make_shared<const PdfFont>(wrap(tt));
  // Indexed by character code. These uncached outlines are the reference, and from here on they
  // are only read, so the threads can share them.
  std::vector<std::optional<PsPath>> fresh(256);
  for (unsigned c = 32; c < 127; ++c) fresh[c] = glyph_path(*font, static_cast<std::uint8_t>(c));
  // Guards against a run in which nothing is drawn and missing outlines agree with missing
  // outlines.
  ASSERT_TRUE(fresh['g'].has_value());
  const auto draw_all = [&](bool backwards) {
    // A new cache per call, so a pass starts without earlier outlines and no two threads share a
    // cache.
    GlyphCache cache;
    for (unsigned k = 32; k < 127; ++k) {
      // Mirrors the range: k = 32 gives 126 and k = 126 gives 32.
      const unsigned c = backwards ? 126 - (k - 32) : k;
      const PsPath* p = cache.glyph_path(font, static_cast<std::uint8_t>(c)).get();
      // A null result has to match a missing reference; otherwise both must exist and be equal.
      if (p == nullptr ? fresh[c].has_value() : !fresh[c] || *p != *fresh[c]) return false;
    }
    return true;
  };
  EXPECT_TRUE(draw_all(false));
  EXPECT_TRUE(draw_all(true));
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Odd threads draw
    // backwards, so different glyphs are in work at the same time.
    threads.emplace_back([&, t] {
      bool same = draw_all(t % 2 == 1);
      // Also draws without a cache, mixing both routes on the shared font.
      for (unsigned c = 32; c < 127; ++c) same = same && glyph_path(*font, static_cast<std::uint8_t>(c)) == fresh[c];
      agreed += same;
    });
  }
  // Joining comes before the count is read and before the locals the threads refer to go out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(agreed, 4);
}

}  // namespace
