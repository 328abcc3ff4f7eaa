/*
 * Checks the lookups between glyph names and Unicode, and the encoding tables that turn a one-byte
 * code into a glyph name. Two forward lookups are held apart: one takes a whole name to at most
 * one code point, the other breaks a name into parts and may give several characters or none. The
 * reverse lookup is run over the whole code range and fed back into the forward one, so a slip in
 * either table shows up. The encoding tables are pinned at chosen codes, and three of them are
 * also compared in full with metrics files read from disk. The tests keep no shared state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "fonts/encodings.h"
#include "fonts/glyph_names.h"
#include "fonts/type1_test_util.h"

namespace {

using vorn_fonts::agl::glyph_list_for_font;
using vorn_fonts::agl::glyph_name_to_text;
using vorn_fonts::agl::glyph_name_to_unicode;
using vorn_fonts::agl::GlyphList;
using vorn_fonts::system_fonts::MAC_STANDARD_GLYPH_NAMES;
using vorn_fonts::system_fonts::unicode_to_glyph_name;
namespace enc = vorn_fonts::encoding;

// This lookup takes the name as it stands: it neither drops a suffix nor splits at "_", so "a.sc"
// and "f_f_i" give nothing here although NameToText expects text for both. Matching is
// case-sensitive, which is why "space" has a value and "Space" has none.
TEST(GlyphNames, NameToUnicode) {
  struct Case {
    const char* name;
    // An empty optional means the lookup must report no value at all, which is different from
    // returning code point 0.
    std::optional<std::uint32_t> value;
  };
  // The near misses fix the digit rules. After "uni" exactly four characters count, so "uni20AC0"
  // fails, and a "+" may take the place of the first digit but a "-" or a space may not. After "u"
  // there must be four to six digits and no sign: "u41" is too short, "u1000000" too long, and
  // "u110000" has a valid length but lies above U+10FFFF.
  const Case cases[] = {
      {"A", 0x41},
      {"z", 0x7A},
      {"quotesingle", 0x27},
      {"grave", 0x60},
      {"quoteright", 0x2019},
      {"quoteleft", 0x2018},
      {"Delta", 0x394},
      {"Omega", 0x3A9},
      {"mu", 0xB5},
      {"space", 0x20},
      {"hyphen", 0x2D},
      {"macron", 0xAF},
      {"periodcentered", 0xB7},
      {"fraction", 0x2044},
      {"Scedilla", 0x15E},
      {"scedilla", 0x15F},
      {"Amacron", 0x100},
      {"Gdotaccent", 0x120},
      {"gdotaccent", 0x121},
      {"longs", 0x17F},
      {"SF440000", 0x256C},
      {"ffl", 0xFB04},
      {"Euro", 0x20AC},
      {"minus", 0x2212},
      {"dcroat", 0x111},
      // uniXXXX: four hexadecimal digits of either case, or "+" and three.
      {"uni20AC", 0x20AC},
      {"uni20ac", 0x20AC},
      {"uni+41A", 0x41A},
      // Names of the full list, beyond the Latin and symbol ones.
      {"minute", 0x2032},
      {"second", 0x2033},
      // TeX's fonts' name for the prime, which the list calls "minute".
      {"prime", std::nullopt},
      {"afii10017", 0x410},
      {"afii57636", 0x20AA},
      {"Tcommaaccent", 0x162},
      {"nbspace", std::nullopt},
      {"sfthyphen", std::nullopt},
      // Private-use values of the list are no text.
      {"Asmall", std::nullopt},
      {"dotlessj", std::nullopt},
      // Names of several characters select no single glyph.
      {"dalethatafpatah", std::nullopt},
      {"uniD800", std::nullopt},
      {"uniDFFF", std::nullopt},
      {"uniXYZW", std::nullopt},
      {"uni20AC0", std::nullopt},
      {"uni", std::nullopt},
      {"uni-41A", std::nullopt},
      {"uni+-41", std::nullopt},
      {"uni 41A", std::nullopt},
      // uXXXX to uXXXXXX up to U+10FFFF, surrogates aside.
      {"u20AC", 0x20AC},
      {"u020AC", 0x20AC},
      {"u1F600", 0x1F600},
      {"u1D400", 0x1D400},
      {"u10FFFF", 0x10FFFF},
      {"u110000", std::nullopt},
      {"uD800", std::nullopt},
      {"u0041g", std::nullopt},
      {"u+20AC", std::nullopt},
      {"u41", std::nullopt},
      {"u0041", 0x41},
      {"u00041", 0x41},
      {"uFFFF", 0xFFFF},
      {"u10000", 0x10000},
      {"u1000000", std::nullopt},
      // Names that are in no table.
      {"", std::nullopt},
      {".notdef", std::nullopt},
      {"a.sc", std::nullopt},
      {"f_f_i", std::nullopt},
      {"uni00410042", std::nullopt},
      {"nonbreakingspace", std::nullopt},
      {"softhyphen", std::nullopt},
      {"apple", std::nullopt},
      {"parenlefttp", std::nullopt},
      {"braceex", std::nullopt},
      {"arrowvertex", std::nullopt},
      {"radicalex", std::nullopt},
      {"registerserif", std::nullopt},
      {"Space", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.value) << c.name;
}

// The text of whole names: suffixes dropped, ligatures by their parts,
// uni names of several characters, and parts that give nothing.
TEST(GlyphNames, NameToText) {
  struct Case {
    const char* name;
    std::u32string text;
    // Rows that leave this out read the standard list; "a1" appears both ways, giving U+2701 with
    // the dingbats list and nothing without it.
    GlyphList list = GlyphList::Standard;
  };
  // Failure works at two levels. Parts between underscores fail one by one, so "f_nosuchglyph_i"
  // still gives "fi", but a "uni" part fails as a whole: "uni0041D800" gives nothing rather than
  // "A", because its second group is a surrogate. The suffix starts at the first dot, so
  // "a.sc.alt" is read as "a" and ".sc" as an empty name. Text that would pass sixteen characters
  // comes back empty, not cut short.
  const Case cases[] = {
      {"A", U"A"},
      {"minus", U"\u2212"},
      {"minute", U"\u2032"},
      {"afii10017", U"\u0410"},
      {"dalethatafpatah", U"\u05D3\u05B2"},
      {"a.sc", U"a"},
      {"one.oldstyle", U"1"},
      {"a.sc.alt", U"a"},
      {"f_f_i", U"ffi"},
      {"f_f_i.liga", U"ffi"},
      {"T_h", U"Th"},
      {"uni2032", U"\u2032"},
      {"uni00410042", U"AB"},
      {"uni004100420043", U"ABC"},
      {"uni0041_uni0042", U"AB"},
      {"uni20ac", U"\u20AC"},
      {"u1D400", U"\U0001D400"},
      {"u1D400_a", U"\U0001D400a"},
      {"Delta", U"\u0394"},
      {"Omega", U"\u03A9"},
      // A part that stands for nothing adds nothing.
      {"f_nosuchglyph_i", U"fi"},
      {"Asmall_a", U"a"},
      // Names of nothing.
      {"", U""},
      {".notdef", U""},
      {".sc", U""},
      {"_", U""},
      {"nosuchglyph", U""},
      {"uniD800", U""},
      {"uni0041D800", U""},
      {"uni004", U""},
      {"uni0041004", U""},
      {"uni00410G42", U""},
      {"u110000", U""},
      {"uD800", U""},
      {"nbspace", U""},
      {"apple", U""},
      {"parenlefttp", U""},
      // The dingbats font's list comes first for it, and only for it.
      {"a1", U"\u2701", GlyphList::Dingbats},
      {"a191", U"\u27BE", GlyphList::Dingbats},
      {"a1.alt", U"\u2701", GlyphList::Dingbats},
      {"space", U" ", GlyphList::Dingbats},
      {"a1", U""},
      // As many characters as a name's text holds, and no fewer.
      {"uni0041004100410041004100410041004100410041004100410041004100410041", std::u32string(16, U'A')},
      {"uni004100410041004100410041004100410041004100410041004100410041004100410041", U""},
      {"A_A_A_A_A_A_A_A_A_A_A_A_A_A_A_A_A", U""},
  };
  // The view is copied into a string within the same expression, while the object returned by the
  // lookup still exists.
  for (const Case& c : cases)
    EXPECT_EQ(std::u32string(glyph_name_to_text(c.name, c.list).view()), c.text) << c.name;
}

// The Latin ligatures' letters, for the ligature names of the list (a
// ligature of "f" and "i" is U+FB01 by its name) and only for them.
TEST(GlyphNames, LigaturesAndTheirLetters) {
  const struct {
    const char* name;
    std::u32string letters;
  } cases[] = {{"ff", U"ff"}, {"fi", U"fi"}, {"fl", U"fl"}, {"ffi", U"ffi"}, {"ffl", U"ffl"}, {"uniFB05", U"\u017Ft"},
               {"uniFB06", U"st"}};
  // Each name goes through two steps: first to its single ligature character, then from that
  // character to its letters. "ffi" must therefore come out as one code point here before it is
  // split into three.
  for (const auto& c : cases) {
    const auto text = glyph_name_to_text(c.name);
    // This has to stop the test on failure, since text[0] is read just below.
    ASSERT_EQ(text.size(), 1u) << c.name;
    const auto letters = vorn_fonts::agl::ligature_letters(text[0]);
    ASSERT_TRUE(letters.has_value()) << c.name;
    EXPECT_EQ(std::u32string(*letters), c.letters) << c.name;
  }
  // Ties the table's size to the rows above, so a ligature added to the table without a row here
  // fails the test.
  EXPECT_EQ(vorn_fonts::agl::latin_ligatures().size(), std::size(cases));
  // U+FAFF and U+FB07 sit just outside the range U+FB00 to U+FB06 and catch a bounds check that is
  // off by one. U+00E6 is a letter of its own, and U+FB13 is a ligature of another script.
  for (const char32_t c : {U'f', U'\u00E6', U'\uFB07', U'\uFB13', U'\uFAFF'})
    EXPECT_FALSE(vorn_fonts::agl::ligature_letters(c).has_value()) << static_cast<std::uint32_t>(c);
}

TEST(GlyphNames, FontsThatReadTheDingbatsList) {
  // The last name carries a subset tag, six capital letters and a "+", which must be dropped
  // before the name is compared.
  for (const char* name : {"ZapfDingbats", "D050000L", "Dingbats", "ABCDEF+ZapfDingbats"})
    EXPECT_EQ(glyph_list_for_font(name), GlyphList::Dingbats) << name;
  // The name must match as a whole, so neither a longer name nor one that merely ends in
  // "Dingbats" counts. "ABCDE+" has five letters and is no subset tag, so it stays part of the
  // name.
  for (const char* name : {"", "Times-Roman", "ZapfDingbats-Bold", "ABCDE+ZapfDingbats", "MyDingbats"})
    EXPECT_EQ(glyph_list_for_font(name), GlyphList::Standard) << name;
}

TEST(GlyphNames, LatinCodesNameTheirOwnValue) {
  for (std::uint32_t c = 32; c < 256; ++c) {
    // The skipped codes do not name their own value: 160 is "space" (U+0020), 173 is "hyphen"
    // (U+002D), 127 is ".notdef", and 128 to 159 hold characters from elsewhere in Unicode, such
    // as "Euro" at 128.
    if (c == 127 || (c >= 128 && c <= 160) || c == 173) continue;
    EXPECT_EQ(glyph_name_to_unicode(enc::WINANSI_ENCODING[c]), c) << enc::WINANSI_ENCODING[c];
  }
}

TEST(GlyphNames, UnicodeToName) {
  struct Case {
    std::uint32_t value;
    std::optional<std::string_view> name;
  };
  // The reverse direction is not a plain inverse. "Delta" belongs to U+2206 and not to U+0394, and
  // "fi" is given for both U+F001 and U+FB01. U+10041 guards against a lookup that keeps only the
  // low 16 bits and would answer "A".
  const Case cases[] = {
      {0x41, "A"},
      {0x20, "space"},
      {0x27, "quotesingle"},
      {0xA0, "nonbreakingspace"},
      {0xAD, "softhyphen"},
      {0xFF, "ydieresis"},
      {0x2206, "Delta"},
      {0x394, std::nullopt},
      {0xF001, "fi"},
      {0xFB01, "fi"},
      {0xF002, std::nullopt},
      {0x1F, std::nullopt},
      {0x7F, std::nullopt},
      {0x80, std::nullopt},
      {0x10041, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_to_glyph_name(c.value), c.name) << std::hex << c.value;
}

// Every named code point reads back through the forward table, except the
// four the reverse table names on purpose: this catches a misspelt name in
// either table.
TEST(GlyphNames, ReverseTableAgreesWithForwardTable) {
  std::size_t named = 0;
  for (std::uint32_t v = 0; v <= 0x10FFFF; ++v) {
    const auto name = unicode_to_glyph_name(v);
    if (!name) continue;
    ++named;
    const auto back = glyph_name_to_unicode(*name);
    // The special cases state what the forward table gives instead: nothing for the names of
    // U+00A0 and U+00AD, the Greek letter for U+2206, and the standard ligature for the
    // private-use U+F001.
    switch (v) {
      case 0xA0:
      case 0xAD:
        EXPECT_EQ(back, std::nullopt) << *name;
        break;
      case 0x2206:
        EXPECT_EQ(back, 0x394);
        break;
      case 0xF001:
        EXPECT_EQ(back, 0xFB01);
        break;
      default:
        EXPECT_EQ(back, v) << *name;
    }
  }
  // The loop passes over code points without a name, so only this count notices an entry that has
  // gone missing. It counts code points, not names: "fi" is counted twice.
  EXPECT_EQ(named, 243u);
}

TEST(GlyphNames, MacStandardOrder) {
  // From index 3 to 97 the order follows ASCII at a distance of 29: index 36 is code 65, "A", and
  // index 97 is code 126, "asciitilde". One entry lost or added in that run shifts all later ones.
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[0], ".notdef");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[1], ".null");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[2], "nonmarkingreturn");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[3], "space");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[36], "A");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[68], "a");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[97], "asciitilde");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[98], "Adieresis");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[172], "nonbreakingspace");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[210], "apple");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[232], "brokenbar");
  EXPECT_EQ(MAC_STANDARD_GLYPH_NAMES[257], "dcroat");
  // A set keeps one copy of each name, so a repeated entry would bring the size below 258.
  std::set<std::string_view> seen(MAC_STANDARD_GLYPH_NAMES.begin(), MAC_STANDARD_GLYPH_NAMES.end());
  EXPECT_EQ(seen.size(), 258u);
  // Every name but the control and private ones stands for a character.
  const std::set<std::string_view> no_unicode = {".notdef", ".null", "nonmarkingreturn", "nonbreakingspace",
                                                 "apple"};
  for (std::string_view n : MAC_STANDARD_GLYPH_NAMES) {
    // Checks both directions at once: the five listed names must give no value, and the others
    // must give one.
    EXPECT_EQ(glyph_name_to_unicode(n).has_value(), !no_unicode.contains(n)) << n;
  }
}

TEST(Encodings, CodesThePartsPin) {
  EXPECT_EQ(enc::STANDARD_ENCODING[39], "quoteright");
  EXPECT_EQ(enc::STANDARD_ENCODING[96], "quoteleft");
  EXPECT_EQ(enc::WINANSI_ENCODING[39], "quotesingle");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[39], "quotesingle");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[45], "hyphen");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[96], "grave");
  EXPECT_EQ(enc::WINANSI_ENCODING[127], ".notdef");
  EXPECT_EQ(enc::WINANSI_ENCODING[128], "Euro");
  EXPECT_EQ(enc::WINANSI_ENCODING[129], ".notdef");
  EXPECT_EQ(enc::WINANSI_ENCODING[159], "Ydieresis");
  EXPECT_EQ(enc::WINANSI_ENCODING[160], "space");
  EXPECT_EQ(enc::WINANSI_ENCODING[173], "hyphen");
  EXPECT_EQ(enc::WINANSI_ENCODING[255], "ydieresis");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[143], ".notdef");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[144], "dotlessi");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[153], ".notdef");
  EXPECT_EQ(enc::ISO_LATIN1_ENCODING[159], "caron");
  EXPECT_EQ(enc::MACROMAN_ENCODING[240], "apple");
  EXPECT_EQ(enc::MACROMAN_ENCODING[202], "space");
  EXPECT_EQ(enc::MACROMAN_ENCODING[173], "notequal");
  EXPECT_EQ(enc::MACROMAN_ENCODING[215], "lozenge");
  EXPECT_EQ(enc::MACROMAN_ENCODING[255], "caron");
  EXPECT_EQ(enc::SYMBOL_ENCODING[160], "Euro");
  EXPECT_EQ(enc::SYMBOL_ENCODING[240], ".notdef");
  EXPECT_EQ(enc::SYMBOL_ENCODING[255], ".notdef");
  EXPECT_EQ(enc::ZAPFDINGBATS_ENCODING[32], "space");
  EXPECT_EQ(enc::ZAPFDINGBATS_ENCODING[33], "a1");
  EXPECT_EQ(enc::ZAPFDINGBATS_ENCODING[141], "a96");
  EXPECT_EQ(enc::ZAPFDINGBATS_ENCODING[254], "a191");
  for (const auto* table : {&enc::STANDARD_ENCODING, &enc::WINANSI_ENCODING, &enc::MACROMAN_ENCODING,
                            &enc::ISO_LATIN1_ENCODING, &enc::SYMBOL_ENCODING, &enc::ZAPFDINGBATS_ENCODING}) {
    for (std::size_t c = 0; c < 32; ++c) EXPECT_EQ((*table)[c], ".notdef");
    // A string_view array with too few initialisers is filled up with empty views, so an unused
    // code has to be spelled ".notdef" to pass.
    for (auto name : *table) EXPECT_FALSE(name.empty());
  }
}

// The built-in encodings of the standard fonts are what their metrics files
// list by code (the Symbol file adds "apple" at 128, which the published
// encoding leaves out).
TEST(Encodings, MatchTheMetricsOfTheStandardFonts) {
  struct Case {
    const char* afm;
    const std::array<std::string_view, 256>* table;
  };
  const Case cases[] = {
      {"NimbusRoman-Regular.afm", &enc::STANDARD_ENCODING},
      {"StandardSymbolsPS.afm", &enc::SYMBOL_ENCODING},
      {"D050000L.afm", &enc::ZAPFDINGBATS_ENCODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afm);
    std::array<std::string, 256> from_afm;
    // Codes the metrics file does not mention keep this name, so the comparison below also catches
    // a table that names a glyph where the font has none.
    from_afm.fill(".notdef");
    const auto glyphs = type1_test::read_afm(type1_test::urw_dir() + "/" + c.afm);
    // Guards against a file that was not read or is cut short; on failure it ends the whole test,
    // including the remaining fonts.
    ASSERT_GT(glyphs.size(), 100u);
    for (const auto& g : glyphs) {
      // Metrics files give unencoded glyphs the code -1, which the cast would otherwise turn into
      // a huge index.
      if (g.code >= 0 && g.code < 256) from_afm[static_cast<std::size_t>(g.code)] = g.name;
    }
    if (c.table == &enc::SYMBOL_ENCODING) {
      // The exception is confirmed before it is blanked out, so it cannot hide a different name at
      // this code.
      EXPECT_EQ(from_afm[128], "apple");
      from_afm[128] = ".notdef";
    }
    for (std::size_t code = 0; code < 256; ++code) EXPECT_EQ((*c.table)[code], from_afm[code]) << code;
  }
}

}  // namespace
