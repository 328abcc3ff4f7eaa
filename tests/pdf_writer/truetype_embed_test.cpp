// The sfnt work behind embedded TrueType fonts on small fonts built byte by
// byte: the cut font's directory and tables, the glyph closure over
// composite glyphs, the W array and widths, and the characters of CIDs.
#include <gtest/gtest.h>

#include <string>

#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "pdf_writer/truetype_embed.h"

namespace {

using namespace vorn_fonts_test;
namespace fe = vorn_pdf_writer::font_embedder;
namespace tt = vorn_fonts::truetype;

namespace subset_font {

// Serialises the object with its own writer, so a whole PDF array can be compared with one string
// instead of element by element.
std::string text(const vorn_pdf_writer::PdfObj& o) {
  vorn_pdf_writer::Bytes out;
  o.write_to(out);
  return std::string(out.begin(), out.end());
}

// Both readers fetch big-endian numbers, the byte order of sfnt files, at an absolute offset into
// the font.
std::uint32_t u32(const ByteVec& b, std::size_t at) { return tt::read_u32(b, at); }
unsigned u16(const ByteVec& b, std::size_t at) { return tt::detail::read_u16(b, at); }

struct Record {
  std::string tag;
  std::uint32_t sum, offset, length;
};

// Walks the directory as it is stored: the table count sits at offset 4, the records start at byte
// 12 and take 16 bytes each. Nothing here checks bounds, so the font has to hold at least 12 + 16
// * count bytes. Reading the raw records lets the tests see order, checksums and offsets that a
// lookup by tag would hide.
std::vector<Record> records(const ByteVec& font) {
  std::vector<Record> r;
  for (unsigned i = 0; i < u16(font, 4); ++i) {
    const std::size_t at = 12 + 16 * i;
    r.push_back({std::string(font.begin() + at, font.begin() + at + 4), u32(font, at + 4), u32(font, at + 8),
                 u32(font, at + 12)});
  }
  return r;
}

// A square from (0,0) to (s,s).
ByteVec square(int s) { return simple_glyph({{{0, 0}, {s, 0}, {s, s}, {0, s}}}); }

// Glyphs 0 to 6 with a cmap and the other tables a font carries.
ByteVec nine_table_font(bool long_loca) {
  std::vector<ByteVec> glyphs;
  // Each square has its own side length, so a glyph stored under the wrong index differs in its
  // bytes.
  for (int i = 0; i < 7; ++i) glyphs.push_back(square(10 + i));
  ByteVec loca, glyf;
  for (const ByteVec& g : glyphs) {
    // A short loca entry holds half the offset, which is exact only because every glyph is padded
    // to four bytes first. A glyph that ends at byte 34, say, is followed by one that starts at 36
    // and is stored as 18.
    long_loca ? put32(loca, static_cast<std::uint32_t>(glyf.size())) : put16(loca, glyf.size() / 2);
    append(glyf, g);
    while (glyf.size() % 4) glyf.push_back(0);
  }
  // The closing entry marks the end of the last glyph. A glyph's length is the difference of two
  // neighbouring entries, so seven glyphs need eight.
  long_loca ? put32(loca, static_cast<std::uint32_t>(glyf.size())) : put16(loca, glyf.size() / 2);
  ByteVec hmtx;
  for (unsigned i = 0; i < 7; ++i) {
    put16(hmtx, 1000 + i);
    put16(hmtx, 0);
  }
  ByteVec head = head_table(2048, long_loca);
  // In head, offset 36 is xMin and 42 is yMax. Masking gives the 16-bit two's complement form, so
  // -100 is stored as 65436. MetricsAndTheirDefaults depends on these values and on the hhea ones
  // below.
  set16(head, 36, static_cast<unsigned>(-100) & 0xFFFF);
  set16(head, 42, 1900);
  ByteVec hhea = hhea_table(7);
  // In hhea, offset 4 is the ascender and 6 the descender.
  set16(hhea, 4, 1600);
  set16(hhea, 6, static_cast<unsigned>(-400) & 0xFFFF);
  // The cmap segment adds -64 to the codes 65 to 70, so A to F reach glyphs 1 to 6. The second
  // segment is the 0xFFFF terminator that format 4 requires.
  return build_sfnt({{"cmap", cmap_table({{3, 1, format4({{65, 70, static_cast<unsigned>(-64) & 0xFFFF}, {0xFFFF, 0xFFFF, 1}})}})},
                     {"glyf", glyf},
                     {"head", head},
                     {"hhea", hhea},
                     {"hmtx", hmtx},
                     {"loca", loca},
                     {"maxp", maxp_table(7)},
                     {"name", bytes_of("name")},
                     {"post", bytes_of("postpost")}});
}

}  // namespace subset_font

// Only glyph 5 is asked for, and the closure adds glyph 0. Glyph numbers stay as they were: the
// other five become empty entries rather than being removed, which is why hmtx, cmap and maxp can
// be copied unchanged.
TEST(TrueTypeEmbed, SubsetKeepsTheTablesAndOnlyTheSetsGlyphs) {
  for (const bool long_loca : {true, false}) {
    SCOPED_TRACE(long_loca ? "long loca" : "short loca");
    const ByteVec font = subset_font::nine_table_font(long_loca);
    const auto sub = fe::subset_truetype(font, fe::compute_used_gids(font, {5}));
    ASSERT_TRUE(sub);
    const ByteVec& s = *sub;
    EXPECT_EQ(subset_font::u32(s, 0), 0x00010000u);
    EXPECT_EQ(subset_font::u16(s, 4), 9u);
    // For nine tables the largest power of two is 8, so the search range is 8 * 16 = 128, the
    // selector is log2(8) = 3 and the shift is 9 * 16 - 128 = 16.
    EXPECT_EQ(subset_font::u16(s, 6), 128u);
    EXPECT_EQ(subset_font::u16(s, 8), 3u);
    EXPECT_EQ(subset_font::u16(s, 10), 16u);
    const auto records = subset_font::records(s);
    std::vector<std::string> tags;
    for (const subset_font::Record& r : records) tags.push_back(r.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"}));
    // The first table has to follow the directory directly, at 12 + 144 = 156, and each next one
    // starts where the padded previous one ends, so gaps and overlaps both fail.
    std::uint32_t at = 12 + 16 * 9;
    for (const subset_font::Record& r : records) {
      SCOPED_TRACE(r.tag);
      EXPECT_EQ(r.offset, at);
      at += (r.length + 3) & ~3u;
      std::uint32_t sum = 0;
      for (std::uint32_t i = 0; i < r.length; i += 4) {
        std::uint32_t w = 0;
        // Bytes past the table's end count as zero, as the checksum rule wants. The sum wraps at
        // 32 bits.
        for (std::uint32_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < r.length ? s[r.offset + i + k] : 0);
        sum += w;
      }
      EXPECT_EQ(r.sum, sum);
    }
    EXPECT_EQ(at, s.size());
    const auto head = tt::find_table(s, "head");
    // Offset 50 of head is the loca format. The subset has long offsets even when the source had
    // short ones, so loca takes 4 bytes for each of 8 entries in both rounds.
    EXPECT_EQ(subset_font::u16(s, head->offset + 50), 1u);
    EXPECT_EQ(tt::find_table(s, "loca")->length, 4u * 8);
    // Glyphs 0 and 5 as their loca entries give them, each of even
    // length, the rest empty.
    const std::size_t g0 = tt::get_glyf_data(font, 0)->size(), g5 = tt::get_glyf_data(font, 5)->size();
    EXPECT_EQ(tt::find_table(s, "glyf")->length, g0 + (g0 % 2) + g5 + (g5 % 2));
    for (std::uint16_t g = 0; g < 7; ++g) {
      EXPECT_EQ(tt::get_glyf_data(s, g).has_value(), g == 0 || g == 5) << g;
    }
    EXPECT_EQ(*tt::get_glyf_data(s, 5), *tt::get_glyf_data(font, 5));
    // Everything else byte for byte.
    for (const char* tag : {"cmap", "hmtx", "name", "post", "maxp", "hhea"}) {
      const auto a = tt::find_table(font, tag), b = tt::find_table(s, tag);
      EXPECT_EQ(ByteVec(font.begin() + a->offset, font.begin() + a->offset + a->length),
                ByteVec(s.begin() + b->offset, s.begin() + b->offset + b->length))
          << tag;
    }
  }
}

TEST(TrueTypeEmbed, ZeroUnitsPerEmIsWrittenAs1000) {
  const ByteVec font = glyph_font({subset_font::square(10)}, true, 0);
  const auto sub = fe::subset_truetype(font, {0});
  ASSERT_TRUE(sub);
  EXPECT_EQ(tt::get_units_per_em(*sub), 1000u);
  // A nonzero value passes through unchanged.
  EXPECT_EQ(tt::get_units_per_em(*fe::subset_truetype(glyph_font({subset_font::square(10)}, true, 2048), {0})), 2048u);
}

// Glyph 7 uses 8, and 8 uses both 7 and 3. The walk must not revisit 7, yet must still go on to 3.
// Glyph 0 is in the result even for an empty request.
TEST(TrueTypeEmbed, ComponentClosureEndsOnCycles) {
  std::vector<ByteVec> glyphs(9);
  glyphs[0] = subset_font::square(5);
  glyphs[7] = composite_glyph({offset_component(8, 0, 0)});
  glyphs[8] = composite_glyph({offset_component(7, 10, 0), offset_component(3, 0, 0)});
  glyphs[3] = subset_font::square(3);
  const ByteVec font = glyph_font(glyphs);
  EXPECT_EQ(fe::compute_used_gids(font, {7}), (fe::GlyphSet{0, 3, 7, 8}));
  EXPECT_EQ(fe::compute_used_gids(font, {}), (fe::GlyphSet{0}));
}

TEST(TrueTypeEmbed, CannotCutWithoutMaxpGlyfOrLoca) {
  const ByteVec font = subset_font::nine_table_font(true);
  EXPECT_FALSE(fe::subset_truetype(build_sfnt({{"head", head_table(1000, true)}}), {0}));
  EXPECT_FALSE(fe::subset_truetype({}, {0}));
  // Forty bytes hold the header, one record and part of the second, while the header still
  // announces nine tables.
  EXPECT_FALSE(fe::subset_truetype(ByteVec(font.begin(), font.begin() + 40), {0}));
}

// Directories and loca tables that name the same bytes over and over give
// no subset (the caller embeds the font as it is) rather than as many
// copies of them.
TEST(TrueTypeEmbed, RepeatedBytesAreNotCopiedOverAndOver) {
  {
    ByteVec font = subset_font::nine_table_font(true);
    // Every record after the first names the whole font.
    const std::size_t n = subset_font::u16(font, 4);
    for (std::size_t i = 1; i < n; ++i) {
      if (std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == "glyf" ||
          std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == "loca" ||
          std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == "maxp" ||
          std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == "head")
        continue;
      // Offset 0 with the full file length makes hhea, hmtx, name and post each span the whole
      // font. The tables skipped above stay intact, so the cut cannot fail merely for lack of
      // them.
      set32(font, 12 + 16 * i + 8, 0);
      set32(font, 12 + 16 * i + 12, static_cast<std::uint32_t>(font.size()));
    }
    EXPECT_FALSE(fe::subset_truetype(font, {0}));
  }
  {
    // 200 glyphs whose loca entries span the one glyph's bytes again and
    // again.
    const ByteVec big = simple_glyph({std::vector<Pt>(60, Pt{1, 1})});
    ByteVec loca;
    // Only the length of this table matters here, 201 entries for 200 glyphs; the values are
    // overwritten below.
    for (int i = 0; i < 200; ++i) put32(loca, 0);
    put32(loca, static_cast<std::uint32_t>(big.size()));
    ByteVec font = build_sfnt({{"glyf", big}, {"head", head_table(1000, true)}, {"loca", loca}, {"maxp", maxp_table(200)}});
    // Offsets 0, S, 0, S, ...: every even glyph is the whole glyph table.
    const auto l = tt::find_table(font, "loca");
    for (std::size_t i = 0; i <= 200; ++i)
      set32(font, l->offset + 4 * i, i % 2 ? static_cast<std::uint32_t>(big.size()) : 0);
    fe::GlyphSet all;
    for (std::uint16_t g = 0; g < 200; ++g) all.insert(g);
    ASSERT_TRUE(tt::get_glyf_data(font, 0));
    // Proves the setup: glyphs 0 and 198 share the same bytes, so keeping all 200 would write the
    // one glyph 100 times.
    ASSERT_EQ(tt::get_glyf_data(font, 198), tt::get_glyf_data(font, 0));
    EXPECT_FALSE(fe::subset_truetype(font, all));
    // A few of them still fit.
    EXPECT_TRUE(fe::subset_truetype(font, {0}));
  }
}

TEST(TrueTypeEmbed, DirectoryHeaderAndPadding) {
  struct Case {
    std::size_t tables;
    unsigned search_range, entry_selector, range_shift;
  };
  // With no tables the range is still 16, so the shift is 0 - 16, which wraps to 65520 in 16 bits.
  // Seventeen tables give 17 * 16 - 256 = 16.
  for (const Case& c : std::vector<Case>{{0, 16, 0, 65520}, {1, 16, 0, 0}, {2, 32, 1, 0}, {5, 64, 2, 16},
                                         {9, 128, 3, 16}, {16, 256, 4, 0}, {17, 256, 4, 16}}) {
    SCOPED_TRACE(c.tables);
    fe::TableList list;
    // Counting from 100 keeps each tag at four characters and in ascending order. The tables are
    // empty, so the file is the directory alone.
    for (std::size_t i = 0; i < c.tables; ++i) list.emplace_back(fe::sfnt_tag("t" + std::to_string(100 + i)), ByteVec{});
    const ByteVec f = fe::assemble_truetype(list);
    EXPECT_EQ(subset_font::u16(f, 4), c.tables);
    EXPECT_EQ(subset_font::u16(f, 6), c.search_range);
    EXPECT_EQ(subset_font::u16(f, 8), c.entry_selector);
    EXPECT_EQ(subset_font::u16(f, 10), c.range_shift);
    EXPECT_EQ(f.size(), 12 + 16 * c.tables);
  }
  // Five bytes are padded with three zeros; the last word is 05 00 00 00.
  const ByteVec f = fe::assemble_truetype({{fe::sfnt_tag("abcd"), {1, 2, 3, 4, 5}}, {fe::sfnt_tag("efgh"), {9}}});
  const auto r = subset_font::records(f);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].sum, 0x01020304u + 0x05000000u);
  EXPECT_EQ(r[0].length, 5u);
  EXPECT_EQ(r[1].offset, r[0].offset + 8);
  EXPECT_EQ(ByteVec(f.begin() + r[0].offset, f.begin() + r[1].offset), (ByteVec{1, 2, 3, 4, 5, 0, 0, 0}));
  // The last table is padded too: its single byte takes four.
  EXPECT_EQ(f.size(), r[1].offset + 4);
}

// Consecutive CIDs share one bracket and a gap opens a new one, in ascending order whatever the
// input order. CID 65535 must not wrap round to join CID 0, and 5000000000 needs more than 32
// bits.
TEST(TrueTypeEmbed, WArrays) {
  struct Case {
    const char* name;
    fe::CidWidths widths;
    const char* w;
  };
  const std::vector<Case> cases = {
      {"runs", {{1, 500}, {2, 600}, {3, 700}, {7, 250}}, "[1 [500 600 700] 7 [250]]"},
      {"unsorted", {{9, 9}, {3, 3}, {5, 5}, {4, 4}}, "[3 [3 4 5] 9 [9]]"},
      {"one", {{0, 1000}}, "[0 [1000]]"},
      {"none", {}, "[]"},
      {"no gap after the last CID", {{65534, 1}, {65535, 2}, {0, 3}}, "[0 [3] 65534 [1 2]]"},
      {"negative and wide", {{10, -5}, {11, 5000000000}}, "[10 [-5 5000000000]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(subset_font::text(fe::build_w_array(c.widths)), c.w) << c.name;
}

// A width is advance * 1000 / units per em, rounded. 1001 at 2000 units is 500.5 and gives 501;
// 65535 at 16 units is 4095937.5 and gives 4095938; 1025 at 2048 is about 500.49 and stays 500.
TEST(TrueTypeEmbed, WidthsRoundHalvesAwayFromZero) {
  struct Case {
    unsigned units_per_em, advance;
    std::int64_t width;
  };
  for (const Case& c : std::vector<Case>{{2048, 1229, 600}, {2048, 1025, 500}, {2048, 1231, 601}, {2000, 1001, 501},
                                         {1000, 0, 0}, {16, 65535, 4095938},
                                         // A stored 0 is read as 1000 units.
                                         {0, 1229, 1229}}) {
    const ByteVec font = build_sfnt({{"head", head_table(c.units_per_em, true)},
                                     {"hhea", hhea_table(1)},
                                     {"hmtx", hmtx_table({c.advance})}});
    const double scale = fe::truetype_scale(font);
    EXPECT_TRUE(std::isfinite(scale));
    EXPECT_EQ(fe::truetype_width(font, 0, scale), c.width) << c.units_per_em << " " << c.advance;
  }
  // With no hhea or hmtx there is no width to report, which is distinct from a width of 0.
  EXPECT_FALSE(fe::truetype_width(build_sfnt({{"head", head_table(1000, true)}}), 0, 1.0));
}

// Font values are scaled: -100 * 0.25 = -25 and 1900 * 0.25 = 475. The defaults for an empty font
// are already in thousandths of an em, so the 0.5 leaves them alone.
TEST(TrueTypeEmbed, MetricsAndTheirDefaults) {
  const ByteVec font = subset_font::nine_table_font(true);
  EXPECT_EQ(fe::get_truetype_bbox(font, 0.25), (std::array<double, 4>{-25, 0, 0, 475}));
  EXPECT_EQ(fe::get_truetype_ascent_descent(font, 0.25), (std::pair<double, double>{400, -100}));
  EXPECT_EQ(fe::get_truetype_bbox({}, 0.5), (std::array<double, 4>{0, -200, 1000, 800}));
  EXPECT_EQ(fe::get_truetype_ascent_descent({}, 0.5), (std::pair<double, double>{800, -200}));
}

TEST(TrueTypeEmbed, CidsReadAsTheirGlyphsCharacters) {
  // Glyph 1 is reached by A and by U+0391, glyph 2 by B; 0xFFFF is no
  // character.
  const ByteVec sub = format4({{0x41, 0x42, static_cast<unsigned>(-0x40) & 0xFFFF},
                               {0x391, 0x391, static_cast<unsigned>(-0x390) & 0xFFFF},
                               {0xFFFF, 0xFFFF, 1}});
  // Of the two characters that reach glyph 1, the lower code, A, is kept. Glyph 3 has no character
  // and reads as U+FFFD, as does glyph 0, although the terminator maps 0xFFFF to it.
  const ByteVec font = build_sfnt({{"cmap", cmap_table({{3, 1, sub}})}});
  EXPECT_EQ(fe::build_cid_unicode_map(font, {0, 1, 2, 3}),
            (fe::UnicodeMap{{0, U"\uFFFD"}, {1, U"A"}, {2, U"B"}, {3, U"\uFFFD"}}));
  // A symbol cmap tells no characters.
  const ByteVec symbol = build_sfnt({{"cmap", cmap_table({{3, 0, sub}})}});
  EXPECT_EQ(fe::build_cid_unicode_map(symbol, {1}), (fe::UnicodeMap{{1, U"\uFFFD"}}));
}

}  // namespace
