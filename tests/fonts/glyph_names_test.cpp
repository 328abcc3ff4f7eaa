#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "fonts/encodings.h"
#include "fonts/glyph_names.h"
#include "fonts/type1_test_util.h"

namespace {

using vorn_fonts::agl::glyph_name_to_unicode;
using vorn_fonts::system_fonts::MAC_STANDARD_GLYPH_NAMES;
using vorn_fonts::system_fonts::unicode_to_glyph_name;
namespace enc = vorn_fonts::encoding;

TEST(GlyphNames, NameToUnicode) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> value;
  };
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
      {"uniD800", 0xD800},
      {"uniXYZW", std::nullopt},
      {"uni20AC0", std::nullopt},
      {"uni", std::nullopt},
      {"uni-41A", std::nullopt},
      {"uni+-41", std::nullopt},
      {"uni 41A", std::nullopt},
      // uXXXX and uXXXXX up to U+FFFF.
      {"u20AC", 0x20AC},
      {"u020AC", 0x20AC},
      {"u1F600", std::nullopt},
      {"u41", std::nullopt},
      {"u0041", 0x41},
      {"u00041", 0x41},
      {"uFFFF", 0xFFFF},
      {"u10000", std::nullopt},
      // Names that are in no table.
      {"", std::nullopt},
      {".notdef", std::nullopt},
      {"a.sc", std::nullopt},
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

TEST(GlyphNames, LatinCodesNameTheirOwnValue) {
  for (std::uint32_t c = 32; c < 256; ++c) {
    if (c == 127 || (c >= 128 && c <= 160) || c == 173) continue;
    EXPECT_EQ(glyph_name_to_unicode(enc::WINANSI_ENCODING[c]), c) << enc::WINANSI_ENCODING[c];
  }
}

TEST(GlyphNames, UnicodeToName) {
  struct Case {
    std::uint32_t value;
    std::optional<std::string_view> name;
  };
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
  EXPECT_EQ(named, 243u);
}

TEST(GlyphNames, MacStandardOrder) {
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
  std::set<std::string_view> seen(MAC_STANDARD_GLYPH_NAMES.begin(), MAC_STANDARD_GLYPH_NAMES.end());
  EXPECT_EQ(seen.size(), 258u);
  // Every name but the control and private ones stands for a character.
  const std::set<std::string_view> no_unicode = {".notdef", ".null", "nonmarkingreturn", "nonbreakingspace",
                                                 "apple"};
  for (std::string_view n : MAC_STANDARD_GLYPH_NAMES) {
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
    from_afm.fill(".notdef");
    const auto glyphs = type1_test::read_afm(type1_test::urw_dir() + "/" + c.afm);
    ASSERT_GT(glyphs.size(), 100u);
    for (const auto& g : glyphs) {
      if (g.code >= 0 && g.code < 256) from_afm[static_cast<std::size_t>(g.code)] = g.name;
    }
    if (c.table == &enc::SYMBOL_ENCODING) {
      EXPECT_EQ(from_afm[128], "apple");
      from_afm[128] = ".notdef";
    }
    for (std::size_t code = 0; code < 256; ++code) EXPECT_EQ((*c.table)[code], from_afm[code]) << code;
  }
}

}  // namespace
