// The TrueType reader on fonts built byte by byte: table lookup, header
// values, the index-to-location table, glyph outlines and character maps.

#include "fonts/truetype.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fonts/truetype_test_fonts.h"

namespace {

using namespace vorn_fonts;
using namespace vorn_fonts_test;
namespace tt = vorn_fonts::truetype;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;

ByteVec small_table(unsigned fill, std::size_t n) {
  return ByteVec(n, static_cast<std::uint8_t>(fill));
}

// --- table directory ---------------------------------------------------------

TEST(TrueTypeTables, FindTableReturnsTheFirstRecordAsStored) {
  const ByteVec font = build_sfnt(
      {{"abcd", small_table(1, 8)}, {"wxyz", small_table(2, 4)}, {"abcd", small_table(3, 12)}});
  const auto a = tt::find_table(font, "abcd");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->offset, 12u + 16 * 3);
  EXPECT_EQ(a->length, 8u);
  const auto w = tt::find_table(font, "wxyz");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->offset, 12u + 16 * 3 + 8);
  EXPECT_EQ(w->length, 4u);
  EXPECT_FALSE(tt::find_table(font, "none"));
  EXPECT_FALSE(tt::find_table(font, "abc"));
  EXPECT_FALSE(tt::find_table(font, "abcde"));
}

TEST(TrueTypeTables, RecordsAreReturnedUncheckedAgainstTheData) {
  ByteVec font = build_sfnt({{"big ", small_table(0, 4)}});
  set32(font, 12 + 8, 0xFFFFFF00);
  set32(font, 12 + 12, 0xFFFFFFFF);
  const auto t = tt::find_table(font, "big ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->offset, 0xFFFFFF00u);
  EXPECT_EQ(t->length, 0xFFFFFFFFu);
}

TEST(TrueTypeTables, ShortDataAndCutDirectories) {
  const ByteVec font = build_sfnt(
      {{"aaaa", small_table(1, 4)}, {"bbbb", small_table(2, 4)}, {"cccc", small_table(3, 4)}});
  // Exactly sized copies, so that a read past the end is a sanitizer fault.
  for (std::size_t n = 0; n <= 12 + 16 * 3; ++n) {
    const ByteVec cut(font.begin(), font.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(tt::find_table(cut, "aaaa").has_value(), n >= 28) << n;
    EXPECT_EQ(tt::find_table(cut, "bbbb").has_value(), n >= 44) << n;
    EXPECT_EQ(tt::find_table(cut, "cccc").has_value(), n >= 60) << n;
  }
  // numTables promising more records than the data holds.
  ByteVec many = font;
  set16(many, 4, 0xFFFF);
  EXPECT_TRUE(tt::find_table(many, "cccc"));
  EXPECT_FALSE(tt::find_table(many, "dddd"));
}

TEST(TrueTypeTables, CollectionsUseTheirFirstFont) {
  const ByteVec inner = build_sfnt({{"head", head_table(512, false)}});
  // Header, then padding, then the font with offsets counted from the start
  // of the whole collection.
  ByteVec ttc = bytes_of("ttcf");
  put32(ttc, 0x00010000);
  put32(ttc, 1);
  put32(ttc, 20);
  put32(ttc, 0);
  ByteVec font = inner;
  set32(font, 12 + 8, 20 + 28);
  append(ttc, font);
  const auto head = tt::find_table(ttc, "head");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->offset, 48u);
  EXPECT_EQ(tt::get_units_per_em(ttc), 512);

  // A first-font offset outside the data: no directory.
  ByteVec bad = ttc;
  set32(bad, 12, 0xFFFFFFF0);
  EXPECT_FALSE(tt::find_table(bad, "head"));

  // Shorter than 16 bytes: a plain font whose directory is at 0.
  const ByteVec tiny = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(tt::find_table(tiny, "head"));
}

// --- header values -----------------------------------------------------------

TEST(TrueTypeTables, UnitsPerEmAndGlyphCount) {
  struct Case {
    const char* what;
    ByteVec font;
    unsigned units, scaling, glyphs;
  };
  const Case cases[] = {
      {"no head, no maxp", build_sfnt({{"xxxx", small_table(0, 8)}}), 1000, 1000, 0},
      {"head 2048, maxp 7",
       build_sfnt({{"head", head_table(2048, false)}, {"maxp", maxp_table(7)}}), 2048, 2048, 7},
      {"head 0", build_sfnt({{"head", head_table(0, false)}}), 0, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tt::get_units_per_em(c.font), c.units) << c.what;
    EXPECT_EQ(tt::units_per_em_for_scaling(c.font), c.scaling) << c.what;
    EXPECT_EQ(tt::get_num_glyphs(c.font), c.glyphs) << c.what;
  }
  // The fields are read from the table's offset whatever its recorded length:
  // a head recorded as 4 bytes long still gives its unitsPerEm.
  ByteVec recorded_short = build_sfnt({{"head", head_table(300, false)}});
  set32(recorded_short, 12 + 12, 4);
  EXPECT_EQ(tt::get_units_per_em(recorded_short), 300);
  // ... but tables cut by the end of the data do not.
  const ByteVec whole = build_sfnt({{"maxp", maxp_table(7)}, {"head", head_table(300, false)}});
  const std::size_t maxp = tt::find_table(whole, "maxp")->offset;
  const std::size_t head = tt::find_table(whole, "head")->offset;
  auto cut = [&](std::size_t n) {
    return ByteVec(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
  };
  EXPECT_EQ(tt::get_num_glyphs(cut(maxp + 5)), 0);
  EXPECT_EQ(tt::get_num_glyphs(cut(maxp + 6)), 7);
  EXPECT_EQ(tt::get_units_per_em(cut(head + 19)), 1000);
  EXPECT_EQ(tt::get_units_per_em(cut(head + 20)), 300);
}

TEST(TrueTypeTables, AdvanceWidths) {
  const ByteVec font = build_sfnt({{"hhea", hhea_table(2)}, {"hmtx", hmtx_table({600, 700})}});
  EXPECT_EQ(tt::get_advance_width(font, 0), 600);
  EXPECT_EQ(tt::get_advance_width(font, 1), 700);
  EXPECT_EQ(tt::get_advance_width(font, 2), 700);  // the last long metric
  EXPECT_EQ(tt::get_advance_width(font, 65535), 700);

  const ByteVec none = build_sfnt({{"hhea", hhea_table(0)}, {"hmtx", hmtx_table({600})}});
  EXPECT_FALSE(tt::get_advance_width(none, 0));
  EXPECT_FALSE(tt::get_advance_width(none, 5));

  const ByteVec no_hmtx = build_sfnt({{"hhea", hhea_table(2)}});
  EXPECT_FALSE(tt::get_advance_width(no_hmtx, 0));
  const ByteVec short_hhea =
      build_sfnt({{"hhea", ByteVec(35, 0)}, {"hmtx", hmtx_table({600, 700})}});
  EXPECT_FALSE(tt::get_advance_width(short_hhea, 0));

  // hmtx cut by the end of the data after its first advance.
  ByteVec cut = build_sfnt({{"hhea", hhea_table(2)}, {"hmtx", hmtx_table({600, 700})}});
  cut.resize(tt::find_table(cut, "hmtx")->offset + 2);
  EXPECT_EQ(tt::get_advance_width(cut, 0), 600);
  EXPECT_FALSE(tt::get_advance_width(cut, 1));
  EXPECT_FALSE(tt::get_advance_width(cut, 9));

  // numberOfHMetrics far beyond the table.
  ByteVec huge = font;
  set16(huge, tt::find_table(huge, "hhea")->offset + 34, 0xFFFF);
  EXPECT_EQ(tt::get_advance_width(huge, 1), 700);
  EXPECT_FALSE(tt::get_advance_width(huge, 60000));
}

// --- glyph data --------------------------------------------------------------

ByteVec square_glyph(int size) {
  return simple_glyph({{{0, 0}, {size, 0}, {size, size}, {0, size}}});
}

TEST(TrueTypeGlyphs, GlyphDataThroughShortAndLongIndexTables) {
  const ByteVec g0 = square_glyph(100), g2 = square_glyph(300);
  for (const bool long_loca : {false, true}) {
    const ByteVec font = glyph_font({g0, {}, g2}, long_loca);
    const auto d0 = tt::get_glyf_data(font, 0);
    ASSERT_TRUE(d0) << long_loca;
    ASSERT_GE(d0->size(), g0.size());
    EXPECT_TRUE(std::equal(g0.begin(), g0.end(), d0->begin()));
    EXPECT_FALSE(tt::get_glyf_data(font, 1)) << "empty glyph";
    const auto d2 = tt::get_glyf_data(font, 2);
    ASSERT_TRUE(d2);
    EXPECT_TRUE(std::equal(g2.begin(), g2.end(), d2->begin()));
    EXPECT_FALSE(tt::get_glyf_data(font, 65535));
  }
}

// A font whose index table holds the given entries (long format) over a
// glyph table of glyf_len bytes, optionally recorded with another length.
ByteVec loca_font(const std::vector<std::uint32_t>& entries, std::size_t glyf_len,
                  std::optional<std::uint32_t> recorded_len = std::nullopt) {
  ByteVec loca, glyf(glyf_len);
  for (std::size_t i = 0; i < glyf_len; ++i) glyf[i] = static_cast<std::uint8_t>(i);
  for (auto e : entries) put32(loca, e);
  ByteVec font = build_sfnt({{"head", head_table(1000, true)},
                             {"maxp", maxp_table(static_cast<unsigned>(entries.size() - 1))},
                             {"loca", loca},
                             {"glyf", glyf}});
  if (recorded_len) set32(font, 12 + 16 * 3 + 12, *recorded_len);
  return font;
}

TEST(TrueTypeGlyphs, DisorderedAndBrokenIndexTables) {
  struct Case {
    const char* what;
    ByteVec font;
    std::uint16_t glyph;
    std::optional<std::pair<std::size_t, std::size_t>> range;  // in the glyph table
  };
  const Case cases[] = {
      {"ordered", loca_font({0, 20, 40, 60}, 80), 1, {{20, 40}}},
      {"equal entries", loca_font({0, 20, 20, 60}, 80), 1, std::nullopt},
      {"end below start: next higher entry", loca_font({0, 40, 20, 60}, 80), 1, {{40, 60}}},
      {"end below start, none higher: the glyph table's length",
       loca_font({0, 60, 20}, 80),
       1,
       {{60, 80}}},
      {"the recorded length bounds the repair", loca_font({0, 40, 20, 60}, 80, 50), 1, {{40, 50}}},
      {"a recorded length at the start gives nothing", loca_font({0, 40, 20, 60}, 80, 40), 1,
       std::nullopt},
      {"entries past the glyph table", loca_font({0, 20, 4000}, 80), 1, std::nullopt},
      {"huge entries", loca_font({0, 0xFFFFFFF0u, 0xFFFFFFFFu}, 80), 1, std::nullopt},
      {"start at the end of the data", loca_font({0, 80, 90}, 80), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto d = tt::get_glyf_data(c.font, c.glyph);
    ASSERT_EQ(d.has_value(), c.range.has_value()) << c.what;
    if (!d) continue;
    ASSERT_EQ(d->size(), c.range->second - c.range->first) << c.what;
    for (std::size_t i = 0; i < d->size(); ++i)
      ASSERT_EQ((*d)[i], static_cast<std::uint8_t>(c.range->first + i)) << c.what;
  }
}

TEST(TrueTypeGlyphs, MissingTablesGiveNoGlyphData) {
  const ByteVec font = glyph_font({square_glyph(10)});
  // Renaming a table hides it.
  auto without = [&](const char* tag) {
    ByteVec f = font;
    for (std::size_t i = 0; i < 6; ++i) {
      if (std::memcmp(&f[12 + 16 * i], tag, 4) == 0) std::memcpy(&f[12 + 16 * i], "zzzz", 4);
    }
    return f;
  };
  EXPECT_TRUE(tt::get_glyf_data(font, 0));
  EXPECT_FALSE(tt::get_glyf_data(without("head"), 0));
  EXPECT_FALSE(tt::get_glyf_data(without("loca"), 0));
  EXPECT_FALSE(tt::get_glyf_data(without("glyf"), 0));
  // head needs 52 bytes within the data.
  const ByteVec g = square_glyph(10);
  ByteVec loca;
  put32(loca, 0);
  put32(loca, static_cast<std::uint32_t>(g.size()));
  const ByteVec head_last =
      build_sfnt({{"loca", loca}, {"glyf", g}, {"head", head_table(1000, true)}});
  const std::size_t head = tt::find_table(head_last, "head")->offset;
  EXPECT_FALSE(tt::get_glyf_data(ByteVec(head_last.begin(), head_last.begin() + head + 51), 0));
  EXPECT_TRUE(tt::get_glyf_data(ByteVec(head_last.begin(), head_last.begin() + head + 52), 0));
  // The index table cut by the end of the data.
  ByteVec cut = font;
  cut.resize(tt::find_table(font, "loca")->offset + 6);
  EXPECT_FALSE(tt::get_glyf_data(cut, 0));
}

TEST(TrueTypeGlyphs, LocxIsLongAndCountsFromTheStartOfTheData) {
  const ByteVec g = square_glyph(70);
  // head says short offsets; "locx" is read long, from the start of the data.
  ByteVec font = build_sfnt({{"head", head_table(1000, false)},
                             {"maxp", maxp_table(1)},
                             {"locx", ByteVec(8, 0)},
                             {"glyx", g}});
  const std::uint32_t glyx = tt::find_table(font, "glyx")->offset;
  const std::uint32_t locx = tt::find_table(font, "locx")->offset;
  set32(font, locx, glyx);
  set32(font, locx + 4, glyx + static_cast<std::uint32_t>(g.size()));
  const auto d = tt::get_glyf_data(font, 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, g);
  EXPECT_EQ(tt::parse_glyf_to_contours(*d, {}).size(), 1u);
}

// --- simple glyphs -----------------------------------------------------------

GlyfContours contours_of(const ByteVec& glyph, const GlyphLookup& lookup = {}) {
  return tt::parse_glyf_to_contours(glyph, lookup);
}

TEST(TrueTypeGlyphs, SimpleGlyphPointsAndContours) {
  const ByteVec g = simple_glyph({{{10, 20}, {30, -40, false}}, {{-5, 7}}});
  const GlyfContours c = contours_of(g);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (GlyfContour{{10, 20, true}, {30, -40, false}}));
  EXPECT_EQ(c[1], (GlyfContour{{-5, 7, true}}));

  // One contour with end point 0: a single point.
  EXPECT_EQ(contours_of(simple_glyph({{{3, 4}}})), (GlyfContours{{{3, 4, true}}}));
  // Nine bytes, or no contours.
  EXPECT_TRUE(contours_of(ByteVec(9, 0)).empty());
  ByteVec zero(10, 0);
  EXPECT_TRUE(contours_of(zero).empty());
}

// A one-contour glyph of the points described by the raw flag and
// coordinate bytes, with end point `last`.
ByteVec raw_glyph(unsigned last, const ByteVec& instructions, const ByteVec& body) {
  ByteVec g;
  put16(g, 1);
  for (int i = 0; i < 4; ++i) put16(g, 0);
  put16(g, last);
  put16(g, static_cast<unsigned>(instructions.size()));
  append(g, instructions);
  append(g, body);
  return g;
}

TEST(TrueTypeGlyphs, FlagRepeatAndCoordinateForms) {
  // Flag 0x09 (on-curve, repeat) with count 3: four points; the x deltas
  // are 16-bit, the y values all "same".
  const ByteVec repeat =
      raw_glyph(3, {0xAA, 0xBB}, {0x09 | 0x20, 3, 0, 1, 0, 2, 0xFF, 0xFF, 0x80, 0x00});
  const GlyfContours c = contours_of(repeat);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (GlyfContour{{1, 0, true}, {3, 0, true}, {2, 0, true}, {-32766, 0, true}}));

  // Short forms: bit 1 with bit 4 adds, without subtracts; bit 4 alone
  // repeats; y likewise with bits 2 and 5.
  const ByteVec forms = raw_glyph(2, {},
                                  {0x02 | 0x10 | 0x04 | 0x20, 0x02 | 0x24, 0x10 | 0x01 | 0x04,
                                   /* x */ 5, 2, /* y */ 9, 9, 4});
  EXPECT_EQ(contours_of(forms)[0], (GlyfContour{{5, 9, false}, {3, 18, false}, {3, 14, true}}));
}

TEST(TrueTypeGlyphs, TruncatedSimpleGlyphsHaveNoContours) {
  const ByteVec g = simple_glyph({{{10, 20}, {30, -40, false}, {50, 60}}});
  for (std::size_t n = 0; n < g.size(); ++n) {
    const ByteVec cut(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(contours_of(cut).empty()) << n;
  }
  EXPECT_EQ(contours_of(g).size(), 1u);
  // A repeat flag whose count byte is missing.
  EXPECT_TRUE(contours_of(raw_glyph(3, {}, {0x09})).empty());
  // No flags at all, and an instruction length past the end.
  EXPECT_TRUE(contours_of(raw_glyph(0, {}, {})).empty());
  ByteVec long_instructions = raw_glyph(0, {}, {0x31});
  set16(long_instructions, 12, 0xFFFF);
  EXPECT_TRUE(contours_of(long_instructions).empty());
}

TEST(TrueTypeGlyphs, EndPointsThatDoNotAscend) {
  // End points 1 and 0: two points; the second contour is empty.
  ByteVec g;
  put16(g, 2);
  for (int i = 0; i < 4; ++i) put16(g, 0);
  put16(g, 1);
  put16(g, 0);
  put16(g, 0);
  append(g, {0x31, 0x31});  // on-curve, x and y "same"
  const GlyfContours c = contours_of(g);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].size(), 1u);  // point 1 is past the point count of 1
  EXPECT_TRUE(c[1].empty());

  // End points 3 then 1: the count is 2, so the first contour keeps points
  // 0 and 1 and the second (from point 4) is empty.
  ByteVec h;
  put16(h, 2);
  for (int i = 0; i < 4; ++i) put16(h, 0);
  put16(h, 3);
  put16(h, 1);
  put16(h, 0);
  append(h, {0x31, 0x31});
  const GlyfContours d = contours_of(h);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].size(), 2u);
  EXPECT_TRUE(d[1].empty());

  // End points 2, 0, 2: a contour never starts before the end of the one
  // before it, so no point is taken twice (end points that fall back and
  // rise again, over thousands of contours, would otherwise copy the
  // glyph's points thousands of times).
  ByteVec k;
  put16(k, 3);
  for (int i = 0; i < 4; ++i) put16(k, 0);
  put16(k, 2);
  put16(k, 0);
  put16(k, 2);
  put16(k, 0);
  append(k, {0x31, 0x31, 0x31});
  const GlyfContours e = contours_of(k);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].size(), 3u);
  EXPECT_TRUE(e[1].empty());
  EXPECT_TRUE(e[2].empty());
}

// --- composite glyphs --------------------------------------------------------

// Lookup over a vector of glyphs.
GlyphLookup table_lookup(const std::vector<ByteVec>& glyphs) {
  return [glyphs](std::uint16_t g) -> std::optional<ByteVec> {
    if (g >= glyphs.size() || glyphs[g].empty()) return std::nullopt;
    return glyphs[g];
  };
}

ByteVec one_point(int x, int y) { return simple_glyph({{{x, y}}}); }

GlyfPoint only_point(const GlyfContours& c) {
  EXPECT_EQ(c.size(), 1u);
  if (c.empty() || c[0].empty()) return {};
  return c[0][0];
}

TEST(TrueTypeGlyphs, CompositeArgumentsAndTransforms) {
  const std::vector<ByteVec> glyphs = {one_point(100, 50)};
  const GlyphLookup lookup = table_lookup(glyphs);
  struct Case {
    const char* what;
    unsigned flags;
    ByteVec rest;
    double x, y;
  };
  const Case cases[] = {
      {"signed words", 0x0003, {0xFF, 0xF6, 0x00, 0x14}, 90, 70},
      {"unsigned words (bit 1 clear)", 0x0001, {0xFF, 0xF0, 0x00, 0x01}, 100 + 65520, 51},
      {"signed bytes", 0x0002, {0xF6, 0x05}, 90, 55},
      {"unsigned bytes (bit 1 clear)", 0x0000, {200, 100}, 300, 150},
      {"uniform scale 0.5", 0x000A, {0, 0, 0x20, 0x00}, 50, 25},
      {"x and y scale", 0x0042, {1, 2, 0x40, 0x00, 0xC0, 0x00}, 101, -48},
      {"two by two: a quarter turn",
       0x0082,
       {0, 0, 0x00, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x00, 0x00},
       -50,
       100},
      {"high flag bits are not used", 0xFF02, {3, 4}, 103, 54},
  };
  for (const Case& c : cases) {
    const ByteVec g = composite_glyph({{c.flags, 0, c.rest}});
    const GlyfPoint p = only_point(contours_of(g, lookup));
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.what;
    EXPECT_TRUE(p.on_curve) << c.what;
  }
}

TEST(TrueTypeGlyphs, CompositeRecordsAndMissingComponents) {
  const std::vector<ByteVec> glyphs = {one_point(1, 1), {}, ByteVec{0}, one_point(2, 2)};
  const GlyphLookup lookup = table_lookup(glyphs);
  // Components without data (none, or one byte) add nothing; the others
  // follow in order.
  const ByteVec g = composite_glyph({offset_component(0, 0, 0), offset_component(1, 0, 0),
                                     offset_component(2, 0, 0), offset_component(3, 10, 0)});
  const GlyfContours c = contours_of(g, lookup);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (GlyfContour{{1, 1, true}}));
  EXPECT_EQ(c[1], (GlyfContour{{12, 2, true}}));
  EXPECT_TRUE(contours_of(g, {}).empty()) << "no lookup";

  // The last record lacks its transform: the earlier components stay.
  ByteVec cut = composite_glyph({offset_component(0, 0, 0), {0x000B, 3, {0, 0, 0, 0, 0x40}}});
  EXPECT_EQ(contours_of(cut, lookup).size(), 1u);
  // Arguments cut short.
  ByteVec cut2 = composite_glyph({offset_component(0, 0, 0), {0x0001, 3, {0, 0}}});
  EXPECT_EQ(contours_of(cut2, lookup).size(), 1u);
  // Fewer than 14 bytes: nothing.
  ByteVec tiny = composite_glyph({{0x0000, 0, {}}});
  ASSERT_EQ(tiny.size(), 14u);
  tiny.pop_back();
  EXPECT_TRUE(contours_of(tiny, lookup).empty());
  // More-components set, but fewer than 4 bytes follow.
  ByteVec trailing = composite_glyph({offset_component(0, 0, 0)});
  set16(trailing, 10, 0x0023);
  append(trailing, {0, 0, 0});
  EXPECT_EQ(contours_of(trailing, lookup).size(), 1u);
}

TEST(TrueTypeGlyphs, CompositeNestingStopsAtSixteenLevels) {
  // Glyph 0 is a point; glyph k (1..17) is a composite of glyph k - 1
  // moved by (1, 0).
  std::vector<ByteVec> glyphs = {one_point(0, 0)};
  for (unsigned k = 1; k <= 17; ++k)
    glyphs.push_back(composite_glyph({offset_component(k - 1, 1, 0)}));
  const GlyphLookup lookup = table_lookup(glyphs);
  EXPECT_DOUBLE_EQ(only_point(contours_of(glyphs[16], lookup)).x, 16);
  EXPECT_TRUE(contours_of(glyphs[17], lookup).empty());

  // A glyph that names itself: one point per level, then nothing.
  const std::vector<ByteVec> self = {
      one_point(5, 5), composite_glyph({offset_component(0, 0, 0), offset_component(1, 0, 0)})};
  EXPECT_EQ(contours_of(self[1], table_lookup(self)).size(),
            static_cast<std::size_t>(tt::kMaxComponentDepth));
}

TEST(TrueTypeGlyphs, CompositeFanOutIsBounded) {
  // Every level names itself 2000 times: without a bound this is 2000^16
  // components.
  std::vector<Component> parts = {offset_component(0, 0, 0)};
  for (int i = 0; i < 2000; ++i) parts.push_back(offset_component(1, 0, 0));
  const std::vector<ByteVec> glyphs = {one_point(5, 5), composite_glyph(parts)};
  std::size_t lookups = 0;
  const GlyphLookup base = table_lookup(glyphs);
  const GlyphLookup counting = [&](std::uint16_t g) {
    ++lookups;
    return base(g);
  };
  const GlyfContours c = contours_of(glyphs[1], counting);
  EXPECT_FALSE(c.empty());
  EXPECT_LE(lookups, tt::kMaxGlyphComponents);
  EXPECT_LE(c.size(), tt::kMaxGlyphComponents);
}

TEST(TrueTypeGlyphs, PointsPerGlyphAreBounded) {
  // 65536 points in 520 bytes: all on-curve and "same", in repeats of 256.
  ByteVec big;
  put16(big, 1);
  for (int i = 0; i < 4; ++i) put16(big, 0);
  put16(big, 65535);
  put16(big, 0);
  for (int i = 0; i < 256; ++i) append(big, {0x39, 255});
  ASSERT_EQ(contours_of(big)[0].size(), 65536u);

  std::vector<Component> parts;
  for (int i = 0; i < 10; ++i) parts.push_back(offset_component(0, i, 0));
  const std::vector<ByteVec> glyphs = {big, composite_glyph(parts)};
  const GlyfContours c = contours_of(glyphs[1], table_lookup(glyphs));
  std::size_t points = 0;
  for (const auto& k : c) points += k.size();
  EXPECT_EQ(points, tt::kMaxGlyphPoints);
  EXPECT_EQ(c.size(), tt::kMaxGlyphPoints / 65536);
}

TEST(TrueTypeGlyphs, ComponentsFromTheSameFont) {
  const ByteVec font =
      glyph_font({square_glyph(10),
                  composite_glyph({offset_component(0, 0, 0), offset_component(0, 100, 0)})});
  const auto g = tt::get_glyf_data(font, 1);
  ASSERT_TRUE(g);
  const GlyfContours c = tt::parse_glyf_to_contours(*g, tt::glyf_lookup(font));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1][2], (GlyfPoint{110, 10, true}));
}

// --- paths -------------------------------------------------------------------

PsPath path_of(const std::vector<std::vector<Pt>>& contours) {
  return tt::parse_glyf_to_path(simple_glyph(contours), {});
}

TEST(TrueTypePaths, OnCurveContours) {
  EXPECT_EQ(path_of({{{3, 4}}}), (PsPath{MoveTo{3, 4}, LineTo{3, 4}, ClosePath{}}));
  // The walk returns to the start, and the contour is still closed.
  EXPECT_EQ(path_of({{{0, 0}, {10, 0}, {10, 10}}}),
            (PsPath{MoveTo{0, 0}, LineTo{10, 0}, LineTo{10, 10}, LineTo{0, 0}, ClosePath{}}));
  // A glyph without contours, and an empty contour, add nothing.
  EXPECT_TRUE(tt::parse_glyf_to_path(ByteVec(9, 0), {}).empty());
}

void expect_curve(const PathSegment& s, double x1, double y1, double x2, double y2, double x3,
                  double y3) {
  ASSERT_EQ(s.index(), 2u);
  const auto& c = std::get<CurveTo>(s);
  EXPECT_NEAR(c.x1, x1, 1e-9);
  EXPECT_NEAR(c.y1, y1, 1e-9);
  EXPECT_NEAR(c.x2, x2, 1e-9);
  EXPECT_NEAR(c.y2, y2, 1e-9);
  EXPECT_DOUBLE_EQ(c.x3, x3);
  EXPECT_DOUBLE_EQ(c.y3, y3);
}

TEST(TrueTypePaths, QuadraticSegmentsBecomeCubics) {
  // on (0,0), off (30,60), on (90,0): one quadratic, then the line home.
  const PsPath p = path_of({{{0, 0}, {30, 60, false}, {90, 0}}});
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], PathSegment(MoveTo{0, 0}));
  expect_curve(p[1], 20, 40, 50, 40, 90, 0);
  EXPECT_EQ(p[2], PathSegment(LineTo{0, 0}));
  EXPECT_EQ(p[3], PathSegment(ClosePath{}));
}

TEST(TrueTypePaths, OffCurveStarts) {
  // Only off-curve points: start and end at the midpoint of the last and
  // the first, with a curve to each midpoint between.
  const PsPath p = path_of({{{0, 0, false}, {60, 0, false}, {60, 60, false}, {0, 60, false}}});
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0], PathSegment(MoveTo{0, 30}));
  expect_curve(p[1], 0, 10, 10, 0, 30, 0);
  expect_curve(p[2], 50, 0, 60, 10, 60, 30);
  expect_curve(p[3], 60, 50, 50, 60, 30, 60);
  expect_curve(p[4], 10, 60, 0, 50, 0, 30);
  EXPECT_EQ(p[5], PathSegment(ClosePath{}));

  // First point off-curve, last on-curve: the walk starts at the last point.
  const PsPath q = path_of({{{30, 60, false}, {90, 0}, {0, 0}}});
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0], PathSegment(MoveTo{0, 0}));
  expect_curve(q[1], 20, 40, 50, 40, 90, 0);
  EXPECT_EQ(q[2], PathSegment(LineTo{0, 0}));
}

TEST(TrueTypePaths, EveryContourIsClosed) {
  const PsPath p = path_of(
      {{{0, 0}, {10, 0}, {10, 10}}, {{20, 20, false}, {30, 20}, {30, 30, false}}, {{50, 50}}});
  const PathShape shape = path_shape(p);
  EXPECT_EQ(shape.moves, 3u);
  EXPECT_EQ(shape.closes, 3u);
  EXPECT_TRUE(shape.closed);
}

// --- character maps ----------------------------------------------------------

ByteVec format0(std::initializer_list<std::pair<unsigned, unsigned>> entries) {
  ByteVec s;
  put16(s, 0);
  put16(s, 262);
  put16(s, 0);
  ByteVec glyphs(256, 0);
  for (auto [c, g] : entries) glyphs[c] = static_cast<std::uint8_t>(g);
  append(s, glyphs);
  return s;
}

ByteVec cmap_font(const std::vector<CmapRecord>& records) {
  return build_sfnt({{"cmap", cmap_table(records)}});
}

TEST(TrueTypeCmap, SubtablePreference) {
  const ByteVec a_to_1 = format4({{'A', 'A', static_cast<unsigned>(1 - 'A') & 0xFFFF}});
  const ByteVec a_to_2 = format12({{'A', 'A', 2}});
  const ByteVec a_to_3 = format0({{'A', 3}});
  const ByteVec a_to_4 = format4({{'A', 'A', static_cast<unsigned>(4 - 'A') & 0xFFFF}});
  ByteVec format8(16, 0);
  set16(format8, 0, 8);
  struct Case {
    const char* what;
    std::vector<CmapRecord> records;
    std::optional<unsigned> glyph_of_a;
    bool is_unicode;
  };
  const Case cases[] = {
      {"(3,10) over (3,1)", {{3, 1, a_to_1}, {3, 10, a_to_2}}, 2, true},
      {"(3,1) over (0,3)", {{0, 3, a_to_4}, {3, 1, a_to_1}}, 1, true},
      {"(1,0) over (3,0), not Unicode", {{3, 0, a_to_4}, {1, 0, a_to_3}}, 3, false},
      {"(0,x) first of equals wins", {{0, 3, a_to_4}, {0, 4, a_to_1}}, 4, true},
      {"(3,1) in format 8: empty, still Unicode", {{3, 1, format8}}, std::nullopt, true},
      {"priority 0 is never chosen", {{2, 0, a_to_1}, {3, 7, a_to_1}}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const CmapWithInfo info = tt::parse_cmap_with_info(cmap_font(c.records));
    EXPECT_EQ(info.is_unicode, c.is_unicode) << c.what;
    const auto it = info.map.find('A');
    ASSERT_EQ(it != info.map.end(), c.glyph_of_a.has_value()) << c.what;
    if (c.glyph_of_a) {
      EXPECT_EQ(it->second, *c.glyph_of_a) << c.what;
    }
    EXPECT_EQ(tt::parse_cmap(cmap_font(c.records)), info.map) << c.what;
  }
}

TEST(TrueTypeCmap, Format4) {
  // Segments: 10..12 +5; 30..31 via the glyph array (0 there is skipped);
  // start above end; code 1 + 0xFFFF gives glyph 0; the 0xFFFF segment
  // ends the table before 40..41.
  const std::vector<Segment> segs = {{1, 2, 0xFFFF}, {10, 12, 5},         {30, 32, 0, 0},
                                     {50, 49, 1},    {0xFFFF, 0xFFFF, 1}, {40, 41, 1}};
  ByteVec sub = format4(segs, {7, 0, 9});
  // idRangeOffset of segment 2: from its own field to the glyph array.
  const std::size_t n = segs.size();
  const std::size_t ro_field = 16 + 6 * n + 2 * 2;
  set16(sub, ro_field, static_cast<unsigned>(16 + 8 * n - ro_field));
  const CharacterMap map = tt::parse_cmap(cmap_font({{3, 1, sub}}));
  const CharacterMap want = {{2, 1}, {10, 15}, {11, 16}, {12, 17}, {30, 7}, {32, 9}};
  EXPECT_EQ(map, want);
}

TEST(TrueTypeCmap, Format4GlyphArrayPastTheData) {
  // The array entry of code 21 lies past the end of the data: skipped.
  ByteVec font = cmap_font({{3, 1, format4({{20, 21, 0, 2}}, {33})}});
  const auto cmap = tt::find_table(font, "cmap");
  font.resize(cmap->offset + cmap->length);  // no alignment padding
  EXPECT_EQ(tt::parse_cmap(font), (CharacterMap{{20, 33}}));
}

TEST(TrueTypeCmap, Formats0And6) {
  EXPECT_EQ(tt::parse_cmap(cmap_font({{1, 0, format0({{'a', 3}, {'b', 0}, {255, 9}})}})),
            (CharacterMap{{'a', 3}, {255, 9}}));
  ByteVec f6;
  put16(f6, 6);
  put16(f6, 0);
  put16(f6, 0);
  put16(f6, 0xFFFE);
  put16(f6, 3);
  put16(f6, 4);
  put16(f6, 0);
  put16(f6, 6);
  EXPECT_EQ(tt::parse_cmap(cmap_font({{3, 1, f6}})), (CharacterMap{{0xFFFE, 4}, {0x10000, 6}}));
  ByteVec f6_short = f6;
  set16(f6_short, 8, 0xFFFF);  // entryCount beyond the data
  EXPECT_TRUE(tt::parse_cmap(cmap_font({{3, 1, f6_short}})).empty());
}

TEST(TrueTypeCmap, Format2) {
  ByteVec s;
  put16(s, 2);
  put16(s, 0);
  put16(s, 0);
  // subHeaderKeys: high byte 0x81 uses subHeader 1 (key 8); the rest 0.
  for (unsigned h = 0; h < 256; ++h) put16(s, h == 0x81 ? 8 : 0);
  // subHeader 0: one-byte codes 0x20..0x21; subHeader 1: 0x40..0x42 with
  // delta 100.
  const std::size_t sh0 = s.size();
  put16(s, 0x20);
  put16(s, 2);
  put16(s, 0);
  put16(s, 0);
  const std::size_t sh1 = s.size();
  put16(s, 0x40);
  put16(s, 3);
  put16(s, 100);
  put16(s, 0);
  const std::size_t arr0 = s.size();
  put16(s, 5);
  put16(s, 6);
  const std::size_t arr1 = s.size();
  put16(s, 1);
  put16(s, 0);      // skipped
  put16(s, 65436);  // + 100 = 65536: glyph 0, not entered
  set16(s, sh0 + 6, static_cast<unsigned>(arr0 - (sh0 + 6)));
  set16(s, sh1 + 6, static_cast<unsigned>(arr1 - (sh1 + 6)));
  EXPECT_EQ(tt::parse_cmap(cmap_font({{3, 0, s}})),
            (CharacterMap{{0x20, 5}, {0x21, 6}, {0x8140, 101}}));
}

TEST(TrueTypeCmap, Format12) {
  const CharacterMap map = tt::parse_cmap(
      cmap_font({{3, 10,
                  format12({{100, 102, 0},  // glyph 0 is not entered
                            {200, 199, 5},  // start above end
                            {300, 301, 7},
                            {301, 301, 9},            // later entry wins
                            {400, 404, 0xFFFFFFFEu},  // wraps: 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2
                            {500, 501, 65535},        // 65536 is no glyph
                            {0x10FFFE, 0x110005, 3},  // past Unicode
                            {0x200000, 0x200001, 3}})}}));
  const CharacterMap want = {{101, 1}, {102, 2},     {300, 7},      {301, 9},     {403, 1},
                             {404, 2}, {500, 65535}, {0x10FFFE, 3}, {0x10FFFF, 4}};
  EXPECT_EQ(map, want);
}

TEST(TrueTypeCmap, HugeSubtablesAreBounded) {
  // A group spanning every 32-bit code enters at most one code per glyph.
  const CharacterMap all = tt::parse_cmap(cmap_font({{3, 10, format12({{0, 0xFFFFFFFFu, 1}})}}));
  EXPECT_EQ(all.size(), 65535u);
  EXPECT_EQ(std::prev(all.end())->first, 65534u);

  // Groups of distinct codes: at most 2^20 entries.
  std::vector<Group> groups;
  for (std::uint32_t i = 0; i < 17; ++i) groups.push_back({i * 0x10000, i * 0x10000 + 0xFFFE, 1});
  const CharacterMap capped = tt::parse_cmap(cmap_font({{3, 10, format12(groups)}}));
  EXPECT_EQ(capped.size(), tt::kMaxCmapCodes);

  // Overlapping format 4 segments, each over the whole code range.
  std::vector<Segment> segs(4000, Segment{0, 0xFFFE, 1});
  const CharacterMap overlapping = tt::parse_cmap(cmap_font({{3, 1, format4(segs)}}));
  EXPECT_EQ(overlapping.size(), 0xFFFFu);

  // Counts past the data give nothing.
  ByteVec f12 = format12({{1, 2, 3}});
  set32(f12, 12, 0xFFFFFFFFu);
  EXPECT_TRUE(tt::parse_cmap(cmap_font({{3, 10, f12}})).empty());
  ByteVec f4 = format4({{1, 2, 3}});
  set16(f4, 6, 0xFFFE);
  EXPECT_TRUE(tt::parse_cmap(cmap_font({{3, 1, f4}})).empty());
}

TEST(TrueTypeCmap, RecordWalk) {
  const ByteVec sub = format0({{'A', 3}});
  // numTables beyond the records the table holds: the bytes after the one
  // record are read as records too, but none of them outranks (3,1).
  ByteVec t = cmap_table({{3, 1, sub}});
  set16(t, 2, 0xFFFF);
  EXPECT_EQ(tt::parse_cmap(build_sfnt({{"cmap", t}})).size(), 1u);
  // A subtable offset past the table's recorded length.
  ByteVec far = cmap_table({{1, 0, sub}});
  set32(far, 8, 0xFFFFFFF0u);
  EXPECT_TRUE(tt::parse_cmap(build_sfnt({{"cmap", far}})).empty());
  // No cmap, or a table shorter than its header.
  EXPECT_TRUE(tt::parse_cmap(build_sfnt({{"xxxx", sub}})).empty());
  ByteVec cut = build_sfnt({{"cmap", cmap_table({{1, 0, sub}})}});
  cut.resize(12 + 16 + 3);
  EXPECT_TRUE(tt::parse_cmap(cut).empty());
}

TEST(TrueTypeCmap, TableRecordedOneBytePastItsStart) {
  const ByteVec table = cmap_table({{3, 1, format4({{'A', 'B', 1}, {0xFFFF, 0xFFFF, 1}})}});
  ByteVec font = build_sfnt({{"pad ", ByteVec(4, 0)}, {"cmap", table}});
  const std::size_t rec = 12 + 16;
  set32(font, rec + 8, tt::find_table(font, "cmap")->offset + 1);
  const CmapWithInfo info = tt::parse_cmap_with_info(font);
  EXPECT_TRUE(info.is_unicode);
  EXPECT_EQ(info.map, (CharacterMap{{'A', 'A' + 1}, {'B', 'B' + 1}}));
}

// --- sfnts -------------------------------------------------------------------

TEST(TrueTypeSfnts, OddStringsLoseTheirLastByte) {
  const ByteVec a = {1, 2, 3, 4, 5}, b = {6, 7, 8, 9}, c = {10};
  const std::span<const std::uint8_t> parts[] = {a, b, c};
  EXPECT_EQ(tt::concatenate_sfnts(parts), (ByteVec{1, 2, 3, 4, 6, 7, 8, 9}));
  EXPECT_TRUE(tt::concatenate_sfnts({}).empty());
}

TEST(TrueTypeSfnts, BigEndianReads) {
  const ByteVec d = {0x80, 0x01, 0xFF, 0xFE, 0x12};
  EXPECT_EQ(tt::read_i16(d, 0), -32767);
  EXPECT_EQ(tt::read_i16(d, 2), -2);
  EXPECT_EQ(tt::read_u32(d, 1), 0x01FFFE12u);
}

}  // namespace
