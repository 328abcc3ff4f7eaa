// The font file probes on crafted tables: FontName lines, name tables, CFF
// Name INDEXes, the Windows character map and post table glyph names.

#include "fonts/font_probe.h"

#include <gtest/gtest.h>

#include "fonts/truetype_test_fonts.h"

namespace {

using namespace vorn_fonts;
using namespace vorn_fonts_test;
namespace sf = vorn_fonts::system_fonts;

using OptText = std::optional<std::string>;

// The value has to be a literal name: the key and the name each need their slash, and white space
// around them is optional. A name ends at white space or a delimiter, so "/A/B" gives "A" and
// "/Foo(x)" gives "Foo"; when nothing is left before the delimiter, as in "/{" or "//Foo", there
// is no name at all rather than an empty one.
TEST(FontProbeFontName, Lines) {
  const std::pair<const char*, OptText> cases[] = {
      {"/FontName /Foo-Bold def", "Foo-Bold"},
      {"/FontName/Foo", "Foo"},
      {"/FontName/Foo{", "Foo"},
      {"/FontName /Foo(x)", "Foo"},
      {"/FontName /A/B", "A"},
      {"   /FontName    /Times-Roman     def   ", "Times-Roman"},
      {"\t/FontName\t/Tab\tdef\r", "Tab"},
      // U+00A0 and U+3000 are white space too.
      {"\xC2\xA0/FontName\xE3\x80\x80/Wide\xC2\xA0"
       "def",
       "Wide"},
      {"/FontName (Foo)", std::nullopt},
      {"/FontNameX /Foo", std::nullopt},
      {"/FontName", std::nullopt},
      {"/FontName /", std::nullopt},
      {"/FontName //Foo", std::nullopt},
      {"/FontName /{", std::nullopt},
      {"FontName /Foo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(sf::parse_fontname_line(line), want) << line;
}

// Wraps the records in a font whose only table is 'name', so that the same records can go to the
// reader of whole files and to the reader of bare tables.
ByteVec name_font(const std::vector<NameRecord>& records) {
  return build_sfnt({{"name", name_table(records)}});
}

TEST(FontProbeNames, WholeFilePrefersWindowsNames) {
  const struct {
    const char* what;
    std::vector<NameRecord> records;
    OptText whole, table;
  } cases[] = {
      {"Mac before Windows", {{1, 0, 6, bytes_of("Foo")}, {3, 1, 6, utf16(u"Bar")}}, "Bar", "Foo"},
      {"other name IDs are ignored",
       {{3, 1, 4, utf16(u"Full")}, {3, 1, 6, utf16(u"Ps")}},
       "Ps",
       "Ps"},
      {"Mac Roman bytes as Latin-1", {{1, 0, 6, ByteVec{'A', 0xE9}}}, "A\xC3\xA9", "A\xEF\xBF\xBD"},
      {"odd-length Windows record",
       {{3, 1, 6, ByteVec{0, 'X', 0}}, {1, 0, 6, bytes_of("Mac")}},
       "Mac",
       "X"},
      {"a surrogate pair", {{3, 1, 6, utf16(u"a\U0001F600")}}, "a\xF0\x9F\x98\x80", "a"},
      {"an unpaired surrogate skips the record",
       {{3, 1, 6, utf16(u"\xD800z")}, {3, 1, 6, utf16(u"Next")}},
       "Next",
       "z"},
      {"the first Windows name stays",
       {{3, 1, 6, utf16(u"One")}, {3, 1, 6, utf16(u"Two")}},
       "One",
       "One"},
      {"other platforms only",
       {{0, 3, 6, utf16(u"Uni")}, {3, 10, 6, utf16(u"Full")}},
       std::nullopt,
       "Uni"},
      {"empty records", {{1, 0, 6, {}}, {2, 0, 6, bytes_of("Iso")}}, "", "Iso"},
      {"none", {{3, 1, 1, utf16(u"Family")}}, std::nullopt, std::nullopt},
  };
  // Both readers get the same records and often disagree by design. The whole-file reader takes a
  // (3, 1) name over a Mac one, skips records that do not decode, and can return an empty Mac
  // name. The bare-table reader takes the first record with ID 6 that yields text, whatever its
  // platform: it drops surrogates and a trailing odd byte, and passes over empty strings.
  for (const auto& c : cases) {
    EXPECT_EQ(sf::extract_ps_name_from_name_table(name_font(c.records)), c.whole) << c.what;
    EXPECT_EQ(sf::extract_ps_name_from_name_table_data(name_table(c.records)), c.table) << c.what;
  }
}

TEST(FontProbeNames, RecordsAndStringsMustLieInsideTheTable) {
  // Records of 12 bytes follow the 6-byte header, with the string offset at byte 10 of each, hence
  // 6 + 10 for the first one. One bad record must be skipped without ending the search.
  ByteVec t = name_table({{3, 1, 6, utf16(u"Gone")}, {1, 0, 6, bytes_of("Kept")}});
  // The first record's string offset points past the table.
  set16(t, 6 + 10, 0x7000);
  EXPECT_EQ(sf::extract_ps_name_from_name_table(build_sfnt({{"name", t}})), "Kept");
  EXPECT_EQ(sf::extract_ps_name_from_name_table_data(t), "Kept");

  // count beyond the records the table holds.
  ByteVec many = name_table({{1, 0, 6, bytes_of("Only")}});
  // The count is at byte 2. It claims 65535 records here, and the one that is really present must
  // still be found.
  set16(many, 2, 0xFFFF);
  EXPECT_EQ(sf::extract_ps_name_from_name_table_data(many), "Only");

  ByteVec zero = name_table({{1, 0, 6, bytes_of("Zero")}});
  set16(zero, 2, 0);
  EXPECT_FALSE(sf::extract_ps_name_from_name_table_data(zero));
  EXPECT_FALSE(sf::extract_ps_name_from_name_table(build_sfnt({{"name", zero}})));
  // Five bytes are less than the 6-byte header of a name table.
  EXPECT_FALSE(sf::extract_ps_name_from_name_table_data(ByteVec(5, 0)));

  // A name table that runs past the end of the data.
  ByteVec font = name_font({{1, 0, 6, bytes_of("Cut")}});
  // Four bytes are more than padding to a four-byte boundary can add (three at most), so the cut
  // is sure to reach the table itself.
  font.resize(font.size() - 4);
  EXPECT_FALSE(sf::extract_ps_name_from_name_table(font));
  // One byte short of the 12-byte sfnt header.
  EXPECT_FALSE(sf::extract_ps_name_from_name_table(ByteVec(11, 0)));
}

// A CFF table: header of hdr_size bytes, then a Name INDEX of the names.
ByteVec cff_table(const std::vector<std::string>& names, unsigned off_size = 1,
                  unsigned hdr_size = 4) {
  // With the default 4-byte header, the count is at bytes 4 and 5, offSize at 6, and the offsets
  // start at 7. The tests below patch these positions directly, so a change of layout here has to
  // be carried over to them.
  ByteVec t = {1, 0, static_cast<std::uint8_t>(hdr_size), static_cast<std::uint8_t>(off_size)};
  t.resize(hdr_size, 0);
  put16(t, static_cast<unsigned>(names.size()));
  put8(t, off_size);
  // CFF counts offsets from the byte before the data, so the first is 1, and n names take n + 1
  // offsets. For "First" and "Second" they are 1, 6 and 12.
  std::uint32_t off = 1;
  auto put_off = [&](std::uint32_t v) {
    // Big-endian, off_size bytes wide. Higher bits are dropped, so the names have to be short
    // enough for the chosen width.
    for (unsigned k = off_size; k-- > 0;) put8(t, (v >> (8 * k)) & 0xFF);
  };
  put_off(off);
  // The offset is advanced before it is written, so each entry is the end of its name and the
  // start of the next.
  for (const std::string& n : names) put_off(off += static_cast<std::uint32_t>(n.size()));
  for (const std::string& n : names) append(t, bytes_of(n));
  return t;
}

TEST(FontProbeCff, FirstNameOfTheNameIndex) {
  EXPECT_EQ(sf::extract_ps_name_from_cff_table(cff_table({"Test-Font", "Second"})), "Test-Font");
  // The 7-byte header shows that the INDEX is looked for at the stated header size, not at a fixed
  // 4.
  EXPECT_EQ(sf::extract_ps_name_from_cff_table(cff_table({"Wide"}, 4, 7)), "Wide");
  EXPECT_EQ(sf::extract_ps_name_from_cff_table(cff_table({"Pair"}, 2)), "Pair");

  // Damage after the first entry does not hide the first name.
  ByteVec later_damaged = cff_table({"First", "Second"});
  // Only offsets 1 and 6, at bytes 7 and 8, bound "First"; the 12 at byte 9 becomes 240.
  later_damaged[9] = 0xF0;  // the third offset points far past the end
  EXPECT_EQ(sf::extract_ps_name_from_cff_table(later_damaged), "First");

  const ByteVec bad_utf8 = cff_table({"Ab\xFF"});
  // By default, a name that is not valid UTF-8 is refused; replacement has to be asked for.
  EXPECT_FALSE(sf::extract_ps_name_from_cff_table(bad_utf8));
  EXPECT_EQ(sf::extract_ps_name_from_cff_table(bad_utf8, CffNameUtf8::ReplaceInvalid),
            "Ab\xEF\xBF\xBD");

  struct Broken {
    const char* what;
    ByteVec table;
  };
  ByteVec zero_count = cff_table({"A"});
  set16(zero_count, 4, 0);
  ByteVec off_size0 = cff_table({"A"});
  off_size0[6] = 0;
  ByteVec off_size5 = cff_table({"A"});
  off_size5[6] = 5;
  ByteVec descending = cff_table({"AB"});
  descending[8] = 1;  // second offset equal to the first
  ByteVec past_end = cff_table({"Name"});
  // The end offset still says 5, one byte more than is left of "Name".
  past_end.pop_back();
  ByteVec header_past_end = cff_table({"A"});
  header_past_end[2] = 200;
  const Broken broken[] = {
      {"short", ByteVec{1, 0, 4}},
      {"count 0", zero_count},
      {"offSize 0", off_size0},
      {"offSize 5", off_size5},
      {"empty name", descending},
      {"name past the end", past_end},
      {"header size past the end", header_past_end},
  };
  for (const Broken& b : broken)
    EXPECT_FALSE(sf::extract_ps_name_from_cff_table(b.table)) << b.what;
}

TEST(FontProbeCmap, WindowsSubtablesOnly) {
  // Format 4 segments are start, end and idDelta, so 'A' maps to 'A' + 10. Format 12 groups are
  // start, end and first glyph, so 'a' maps to 20 and 'b' to 21. The different letters show which
  // subtable a result came from.
  const ByteVec f4 = format4({{'A', 'B', 10}, {0xFFFF, 0xFFFF, 1}});
  const ByteVec f12 = format12({{'a', 'b', 20}});
  auto probe = [](const std::vector<CmapRecord>& r) {
    return sf::parse_cmap_table(build_sfnt({{"cmap", cmap_table(r)}}));
  };
  // Format 12 alone when both are present.
  EXPECT_EQ(probe({{3, 1, f4}, {3, 10, f12}}), (CharacterMap{{'a', 20}, {'b', 21}}));
  EXPECT_EQ(probe({{3, 1, f4}}), (CharacterMap{{'A', 'A' + 10}, {'B', 'B' + 10}}));
  // Symbol and Unicode-platform subtables, and formats that do not match
  // their encoding, are not used.
  EXPECT_FALSE(probe({{3, 0, f4}, {0, 3, f4}, {0, 4, f12}}));
  EXPECT_FALSE(probe({{3, 1, f12}, {3, 10, f4}}));
  // The last format 12 and the first format 4 candidate win.
  EXPECT_EQ(probe({{3, 10, f12}, {3, 10, format12({{'x', 'x', 5}})}}), (CharacterMap{{'x', 5}}));
  EXPECT_EQ(probe({{3, 1, f4}, {3, 1, format4({{'Z', 'Z', 1}})}}),
            (CharacterMap{{'A', 'A' + 10}, {'B', 'B' + 10}}));
  // idDelta 0xFFFF at start 1 gives glyph 0: not entered.
  EXPECT_EQ(probe({{3, 1, format4({{1, 2, 0xFFFF}})}}), (CharacterMap{{2, 1}}));
  // Format 12 glyphs wrap modulo 65536.
  EXPECT_EQ(probe({{3, 10, format12({{100, 102, 65535}})}}),
            (CharacterMap{{100, 65535}, {102, 1}}));
  // A format 12 subtable that does not fit falls back to format 4.
  ByteVec long12 = f12;
  // Byte 12 holds the group count; 1000 groups of 12 bytes cannot fit in a subtable built with
  // one.
  set32(long12, 12, 1000);
  EXPECT_EQ(probe({{3, 10, long12}, {3, 1, f4}}), (CharacterMap{{'A', 'A' + 10}, {'B', 'B' + 10}}));
  EXPECT_FALSE(probe({{3, 10, long12}}));
  // Format 4 arrays that do not fit.
  ByteVec long4 = f4;
  // Byte 6 holds twice the segment count, so this claims 32767 segments.
  set16(long4, 6, 0xFFFE);
  EXPECT_FALSE(probe({{3, 1, long4}}));
}

TEST(FontProbeCmap, FormatTwelveGroupsAreBounded) {
  // Code c maps to (c + 1) modulo 65536, which is 0 at 65535, 131071 and so on: once in every
  // 65536 codes, or 16 times in 2^20.
  const auto map = sf::parse_cmap_table(
      build_sfnt({{"cmap", cmap_table({{3, 10, format12({{0, 0xFFFFFFFFu, 1}})}})}}));
  ASSERT_TRUE(map);
  // 2^20 codes are visited; the 16 among them that wrap to glyph 0 are
  // not entered.
  EXPECT_EQ(map->size(), vorn_fonts::truetype::kMaxCmapCodes - 16);
  EXPECT_LE(std::prev(map->end())->first, vorn_fonts::truetype::kMaxCharCode);
}

// A post table of the given version with name indices and Pascal strings.
ByteVec post_table(std::uint32_t version, const std::vector<unsigned>& indices,
                   const std::vector<std::string>& strings) {
  ByteVec t;
  put32(t, version);
  // Only the version matters in the 32-byte header; the rest stays zero. The glyph count then sits
  // at byte 32 and the indices start at 34.
  t.resize(32, 0);
  put16(t, static_cast<unsigned>(indices.size()));
  for (unsigned k : indices) put16(t, k);
  for (const std::string& s : strings) {
    put8(t, static_cast<unsigned>(s.size()));
    append(t, bytes_of(s));
  }
  return t;
}

TEST(FontProbePost, GlyphNames) {
  // Indices below 258 pick standard Macintosh names, and 258 + n picks the n-th string of the
  // table. Glyph 0 (.notdef) and glyph 4, whose index 300 would need a 43rd string, get no entry.
  const ByteVec font = build_sfnt(
      {{"post", post_table(0x00020000, {0, 36, 258, 259, 300, 3, 257}, {"my.glyph", "\xFFx"})}});
  const auto names = sf::parse_post_table(font);
  ASSERT_TRUE(names);
  const PostGlyphNames want = {
      {1, "A"}, {2, "my.glyph"}, {3, "\xEF\xBF\xBDx"}, {5, "space"}, {6, "dcroat"}};
  EXPECT_EQ(*names, want);

  // A Pascal string running past the table ends the strings.
  ByteVec cut = post_table(0x00020000, {258, 259}, {"one", "two"});
  // The length byte of "two" still says 3 with two bytes left, so glyph 1 loses its name while
  // glyph 0 keeps "one".
  cut.pop_back();
  const auto partial = sf::parse_post_table(build_sfnt({{"post", cut}}));
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (PostGlyphNames{{0, "one"}}));

  // Every name ".notdef": an empty map.
  const auto empty =
      sf::parse_post_table(build_sfnt({{"post", post_table(0x00020000, {0, 0}, {})}}));
  // A readable table without useful names gives an empty map, which callers can tell from the
  // missing result of an unreadable one.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(FontProbePost, UnreadableTables) {
  EXPECT_FALSE(sf::parse_post_table(build_sfnt({{"post", post_table(0x00030000, {36}, {})}})));
  EXPECT_FALSE(sf::parse_post_table(build_sfnt({{"post", post_table(0x00025000, {36}, {})}})));
  EXPECT_FALSE(sf::parse_post_table(build_sfnt({{"xxxx", post_table(0x00020000, {36}, {})}})));
  ByteVec many = post_table(0x00020000, {36}, {});
  set16(many, 32, 2);  // two indices promised, one present
  EXPECT_FALSE(sf::parse_post_table(build_sfnt({{"post", many}})));
  // Byte 32 is there but not byte 33, so the two-byte glyph count is incomplete.
  ByteVec short_table(33, 0);
  set32(short_table, 0, 0x00020000);
  EXPECT_FALSE(sf::parse_post_table(build_sfnt({{"post", short_table}})));
  ByteVec font = build_sfnt({{"post", post_table(0x00020000, {36}, {})}});
  // The table is 32 + 2 + 2 = 36 bytes, a multiple of four, so the cut takes table bytes and not
  // padding.
  font.resize(font.size() - 3);  // the table runs past the data
  EXPECT_FALSE(sf::parse_post_table(font));
}

TEST(FontProbe, CollectionsAreProbedThroughTheirFirstFont) {
  // Table offsets in a collection count from the start of the file, while build_sfnt writes them
  // from the start of the font. This adds the font's position to each one.
  auto font_with_offsets = [](std::uint32_t base, const std::vector<Table>& tables) {
    ByteVec f = build_sfnt(tables);
    for (std::size_t i = 0; i < tables.size(); ++i) {
      // Directory records are 16 bytes each after the 12-byte header, with the table offset at
      // byte 8.
      const std::size_t rec = 12 + 16 * i + 8;
      set32(f, rec,
            base + (static_cast<std::uint32_t>(f[rec] << 24 | f[rec + 1] << 16 | f[rec + 2] << 8 |
                                               f[rec + 3])));
    }
    return f;
  };
  const std::vector<Table> tables = {{"name", name_table({{3, 1, 6, utf16(u"First")}})},
                                     {"cmap", cmap_table({{3, 1, format4({{'A', 'A', 1}})}})},
                                     {"post", post_table(0x00020000, {0, 36}, {})}};
  ByteVec ttc = bytes_of("ttcf");
  put32(ttc, 0x00010000);
  put32(ttc, 1);
  // The tag, version, font count and this single offset take 4 bytes each, so the font starts at
  // 16; the base passed below must be the same number.
  put32(ttc, 16);
  append(ttc, font_with_offsets(16, tables));
  EXPECT_EQ(sf::extract_ps_name_from_name_table(ttc), "First");
  EXPECT_EQ(sf::parse_cmap_table(ttc), (CharacterMap{{'A', 'A' + 1}}));
  EXPECT_EQ(sf::parse_post_table(ttc), (PostGlyphNames{{1, "A"}}));
}

}  // namespace
