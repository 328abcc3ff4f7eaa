#include "fonts/glyph_names.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/number_text.h"
#include "fonts/encodings.h"

namespace vorn_fonts {

namespace {

using encoding::WINANSI_ENCODING;

// Calls f(word) for every space-separated word of `names`.
template <class F>
constexpr void glyph_names_each_word(std::string_view names, F&& f) {
  std::size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && names[i] == ' ') ++i;
    std::size_t j = i;
    while (j < names.size() && names[j] != ' ') ++j;
    if (j > i) f(names.substr(i, j - i));
    i = j;
  }
}

// Names of consecutive code points first..last.
struct UnicodeRun {
  std::uint16_t first;
  std::uint16_t last;
  std::string_view names;
};

constexpr UnicodeRun kNameRuns[] = {
    {0x0100, 0x0121,
     "Amacron amacron Abreve abreve Aogonek aogonek Cacute cacute Ccircumflex ccircumflex "
     "Cdotaccent cdotaccent Ccaron ccaron Dcaron dcaron Dcroat dcroat Emacron emacron Ebreve "
     "ebreve Edotaccent edotaccent Eogonek eogonek Ecaron ecaron Gcircumflex gcircumflex Gbreve "
     "gbreve Gdotaccent gdotaccent"},
    {0x0124, 0x0135,
     "Hcircumflex hcircumflex Hbar hbar Itilde itilde Imacron imacron Ibreve ibreve Iogonek "
     "iogonek Idotaccent dotlessi IJ ij Jcircumflex jcircumflex"},
    {0x0138, 0x013A, "kgreenlandic Lacute lacute"},
    {0x013D, 0x0144, "Lcaron lcaron Ldot ldot Lslash lslash Nacute nacute"},
    {0x0147, 0x0155,
     "Ncaron ncaron napostrophe Eng eng Omacron omacron Obreve obreve Ohungarumlaut "
     "ohungarumlaut OE oe Racute racute"},
    {0x0158, 0x0161, "Rcaron rcaron Sacute sacute Scircumflex scircumflex Scedilla scedilla Scaron scaron"},
    {0x0164, 0x017F,
     "Tcaron tcaron Tbar tbar Utilde utilde Umacron umacron Ubreve ubreve Uring uring "
     "Uhungarumlaut uhungarumlaut Uogonek uogonek Wcircumflex wcircumflex Ycircumflex "
     "ycircumflex Ydieresis Zacute zacute Zdotaccent zdotaccent Zcaron zcaron longs"},
    {0x0192, 0x0192, "florin"},
    {0x01A0, 0x01A1, "Ohorn ohorn"},
    {0x01AF, 0x01B0, "Uhorn uhorn"},
    {0x01E6, 0x01E7, "Gcaron gcaron"},
    {0x01FA, 0x01FF, "Aringacute aringacute AEacute aeacute Oslashacute oslashacute"},
    {0x02C6, 0x02C7, "circumflex caron"},
    {0x02D8, 0x02DD, "breve dotaccent ring ogonek tilde hungarumlaut"},
    {0x0300, 0x0301, "gravecomb acutecomb"},
    {0x0303, 0x0303, "tildecomb"},
    {0x0309, 0x0309, "hookabovecomb"},
    {0x0323, 0x0323, "dotbelowcomb"},
    {0x0384, 0x038A, "tonos dieresistonos Alphatonos anoteleia Epsilontonos Etatonos Iotatonos"},
    {0x038C, 0x038C, "Omicrontonos"},
    {0x038E, 0x03A1,
     "Upsilontonos Omegatonos iotadieresistonos Alpha Beta Gamma Delta Epsilon Zeta Eta Theta "
     "Iota Kappa Lambda Mu Nu Xi Omicron Pi Rho"},
    {0x03A3, 0x03BB,
     "Sigma Tau Upsilon Phi Chi Psi Omega Iotadieresis Upsilondieresis alphatonos epsilontonos "
     "etatonos iotatonos upsilondieresistonos alpha beta gamma delta epsilon zeta eta theta iota "
     "kappa lambda"},
    {0x03BD, 0x03CE,
     "nu xi omicron pi rho sigma1 sigma tau upsilon phi chi psi omega iotadieresis "
     "upsilondieresis omicrontonos upsilontonos omegatonos"},
    {0x03D1, 0x03D2, "theta1 Upsilon1"},
    {0x03D5, 0x03D6, "phi1 omega1"},
    {0x1E80, 0x1E85, "Wgrave wgrave Wacute wacute Wdieresis wdieresis"},
    {0x1EF2, 0x1EF3, "Ygrave ygrave"},
    {0x2012, 0x2014, "figuredash endash emdash"},
    {0x2017, 0x201E,
     "underscoredbl quoteleft quoteright quotesinglbase quotereversed quotedblleft quotedblright "
     "quotedblbase"},
    {0x2020, 0x2022, "dagger daggerdbl bullet"},
    {0x2024, 0x2026, "onedotenleader twodotenleader ellipsis"},
    {0x2030, 0x2030, "perthousand"},
    {0x2032, 0x2033, "minute second"},
    {0x2039, 0x203A, "guilsinglleft guilsinglright"},
    {0x203C, 0x203C, "exclamdbl"},
    {0x2044, 0x2044, "fraction"},
    {0x20A1, 0x20A1, "colonmonetary"},
    {0x20A3, 0x20A4, "franc lira"},
    {0x20A7, 0x20A7, "peseta"},
    {0x20AB, 0x20AC, "dong Euro"},
    {0x2111, 0x2111, "Ifraktur"},
    {0x2118, 0x2118, "weierstrass"},
    {0x211C, 0x211C, "Rfraktur"},
    {0x211E, 0x211E, "prescription"},
    {0x2122, 0x2122, "trademark"},
    {0x212E, 0x212E, "estimated"},
    {0x2135, 0x2135, "aleph"},
    {0x2153, 0x2154, "onethird twothirds"},
    {0x215B, 0x215E, "oneeighth threeeighths fiveeighths seveneighths"},
    {0x2190, 0x2195, "arrowleft arrowup arrowright arrowdown arrowboth arrowupdn"},
    {0x21A8, 0x21A8, "arrowupdnbse"},
    {0x21B5, 0x21B5, "carriagereturn"},
    {0x21D0, 0x21D4, "arrowdblleft arrowdblup arrowdblright arrowdbldown arrowdblboth"},
    {0x2200, 0x2200, "universal"},
    {0x2202, 0x2203, "partialdiff existential"},
    {0x2205, 0x2205, "emptyset"},
    {0x2207, 0x2209, "gradient element notelement"},
    {0x220B, 0x220B, "suchthat"},
    {0x220F, 0x220F, "product"},
    {0x2211, 0x2212, "summation minus"},
    {0x2217, 0x2217, "asteriskmath"},
    {0x221A, 0x221A, "radical"},
    {0x221D, 0x2220, "proportional infinity orthogonal angle"},
    {0x2227, 0x222B, "logicaland logicalor intersection union integral"},
    {0x2234, 0x2234, "therefore"},
    {0x223C, 0x223C, "similar"},
    {0x2245, 0x2245, "congruent"},
    {0x2248, 0x2248, "approxequal"},
    {0x2260, 0x2261, "notequal equivalence"},
    {0x2264, 0x2265, "lessequal greaterequal"},
    {0x2282, 0x2284, "propersubset propersuperset notsubset"},
    {0x2286, 0x2287, "reflexsubset reflexsuperset"},
    {0x2295, 0x2295, "circleplus"},
    {0x2297, 0x2297, "circlemultiply"},
    {0x22A5, 0x22A5, "perpendicular"},
    {0x22C5, 0x22C5, "dotmath"},
    {0x2302, 0x2302, "house"},
    {0x2310, 0x2310, "revlogicalnot"},
    {0x2320, 0x2321, "integraltp integralbt"},
    {0x2329, 0x232A, "angleleft angleright"},
    {0x2500, 0x2500, "SF100000"},
    {0x2502, 0x2502, "SF110000"},
    {0x250C, 0x250C, "SF010000"},
    {0x2510, 0x2510, "SF030000"},
    {0x2514, 0x2514, "SF020000"},
    {0x2518, 0x2518, "SF040000"},
    {0x251C, 0x251C, "SF080000"},
    {0x2524, 0x2524, "SF090000"},
    {0x252C, 0x252C, "SF060000"},
    {0x2534, 0x2534, "SF070000"},
    {0x253C, 0x253C, "SF050000"},
    {0x2550, 0x256C,
     "SF430000 SF240000 SF510000 SF520000 SF390000 SF220000 SF210000 SF250000 SF500000 SF490000 "
     "SF380000 SF280000 SF270000 SF260000 SF360000 SF370000 SF420000 SF190000 SF200000 SF230000 "
     "SF470000 SF480000 SF410000 SF450000 SF460000 SF400000 SF540000 SF530000 SF440000"},
    {0x2580, 0x2580, "upblock"},
    {0x2584, 0x2584, "dnblock"},
    {0x2588, 0x2588, "block"},
    {0x258C, 0x258C, "lfblock"},
    {0x2590, 0x2593, "rtblock ltshade shade dkshade"},
    {0x25A0, 0x25A1, "filledbox H22073"},
    {0x25AA, 0x25AC, "H18543 H18551 filledrect"},
    {0x25B2, 0x25B2, "triagup"},
    {0x25BA, 0x25BA, "triagrt"},
    {0x25BC, 0x25BC, "triagdn"},
    {0x25C4, 0x25C4, "triaglf"},
    {0x25CA, 0x25CB, "lozenge circle"},
    {0x25CF, 0x25CF, "H18533"},
    {0x25D8, 0x25D9, "invbullet invcircle"},
    {0x25E6, 0x25E6, "openbullet"},
    {0x263A, 0x263C, "smileface invsmileface sun"},
    {0x2640, 0x2640, "female"},
    {0x2642, 0x2642, "male"},
    {0x2660, 0x2660, "spade"},
    {0x2663, 0x2663, "club"},
    {0x2665, 0x2666, "heart diamond"},
    {0x266A, 0x266B, "musicalnote musicalnotedbl"},
    {0xFB00, 0xFB04, "ff fi fl ffi ffl"},
};

constexpr bool name_runs_fit() {
  for (const UnicodeRun& r : kNameRuns) {
    std::size_t n = 0;
    glyph_names_each_word(r.names, [&n](std::string_view) { ++n; });
    if (n != static_cast<std::size_t>(r.last - r.first) + 1) return false;
  }
  return true;
}
static_assert(name_runs_fit(), "a run of names does not match its code points");

// Codes of the Latin block that name their own value: 32 to 126 and 161 to
// 255, except the soft hyphen.
constexpr bool latin_self_named(std::size_t c) {
  return (c >= 32 && c <= 126) || (c >= 161 && c <= 255 && c != 173);
}

struct GlyphUnicodePair {
  std::string_view name;
  std::uint16_t value;
};

constexpr std::size_t kGlyphToUnicodeSize = 594;

constexpr std::array<GlyphUnicodePair, kGlyphToUnicodeSize> make_glyph_to_unicode() {
  std::array<GlyphUnicodePair, kGlyphToUnicodeSize> t{};
  std::size_t n = 0;
  auto add = [&](std::string_view name, std::uint32_t value) {
    if (n < t.size()) t[n] = {name, static_cast<std::uint16_t>(value)};
    ++n;
  };
  for (std::size_t c = 0; c < 256; ++c) {
    if (latin_self_named(c)) add(WINANSI_ENCODING[c], static_cast<std::uint32_t>(c));
  }
  for (const UnicodeRun& r : kNameRuns) {
    std::uint32_t v = r.first;
    glyph_names_each_word(r.names, [&](std::string_view w) { add(w, v++); });
  }
  if (n != t.size()) t[0] = {};  // fails the checks below
  std::sort(t.begin(), t.end(), [](const GlyphUnicodePair& a, const GlyphUnicodePair& b) { return a.name < b.name; });
  return t;
}

// Sorted by name for binary search; no initialisation at run time, so no
// thread ever waits for it.
constexpr auto kGlyphToUnicode = make_glyph_to_unicode();

constexpr bool glyph_to_unicode_distinct() {
  std::array<std::uint16_t, kGlyphToUnicodeSize> values{};
  for (std::size_t i = 0; i < kGlyphToUnicode.size(); ++i) {
    if (kGlyphToUnicode[i].name.empty()) return false;
    if (i > 0 && !(kGlyphToUnicode[i - 1].name < kGlyphToUnicode[i].name)) return false;
    values[i] = kGlyphToUnicode[i].value;
  }
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}
static_assert(glyph_to_unicode_distinct(), "every name and every value appears once");

struct UnicodeGlyphPair {
  std::uint32_t value;
  std::string_view name;
};

constexpr UnicodeGlyphPair kReverseExtras[] = {
    {0x00A0, "nonbreakingspace"}, {0x00AD, "softhyphen"},
    {0x0131, "dotlessi"},         {0x0141, "Lslash"},         {0x0142, "lslash"},
    {0x0152, "OE"},               {0x0153, "oe"},             {0x0160, "Scaron"},
    {0x0161, "scaron"},           {0x0178, "Ydieresis"},      {0x017D, "Zcaron"},
    {0x017E, "zcaron"},           {0x0192, "florin"},         {0x02C6, "circumflex"},
    {0x02C7, "caron"},            {0x02D8, "breve"},          {0x02D9, "dotaccent"},
    {0x02DA, "ring"},             {0x02DB, "ogonek"},         {0x02DC, "tilde"},
    {0x02DD, "hungarumlaut"},     {0x2013, "endash"},         {0x2014, "emdash"},
    {0x2018, "quoteleft"},        {0x2019, "quoteright"},     {0x201A, "quotesinglbase"},
    {0x201C, "quotedblleft"},     {0x201D, "quotedblright"},  {0x201E, "quotedblbase"},
    {0x2020, "dagger"},           {0x2021, "daggerdbl"},      {0x2022, "bullet"},
    {0x2026, "ellipsis"},         {0x2030, "perthousand"},    {0x2039, "guilsinglleft"},
    {0x203A, "guilsinglright"},   {0x2044, "fraction"},       {0x20AC, "Euro"},
    {0x2122, "trademark"},        {0x2202, "partialdiff"},    {0x2206, "Delta"},
    {0x220F, "product"},          {0x2211, "summation"},      {0x221A, "radical"},
    {0x221E, "infinity"},         {0x222B, "integral"},       {0x2248, "approxequal"},
    {0x2260, "notequal"},         {0x2264, "lessequal"},      {0x2265, "greaterequal"},
    {0x25CA, "lozenge"},          {0xF001, "fi"},             {0xFB01, "fi"},
    {0xFB02, "fl"},
};

constexpr std::size_t kUnicodeGlyphNamesSize = 243;

constexpr std::array<UnicodeGlyphPair, kUnicodeGlyphNamesSize> make_unicode_glyph_names() {
  std::array<UnicodeGlyphPair, kUnicodeGlyphNamesSize> t{};
  std::size_t n = 0;
  auto add = [&](std::uint32_t value, std::string_view name) {
    if (n < t.size()) t[n] = {value, name};
    ++n;
  };
  for (std::size_t c = 0; c < 256; ++c) {
    if (latin_self_named(c)) add(static_cast<std::uint32_t>(c), WINANSI_ENCODING[c]);
  }
  for (const UnicodeGlyphPair& e : kReverseExtras) add(e.value, e.name);
  if (n != t.size()) t[0] = {};
  std::sort(t.begin(), t.end(), [](const UnicodeGlyphPair& a, const UnicodeGlyphPair& b) { return a.value < b.value; });
  return t;
}

constexpr auto UNICODE_GLYPH_NAMES = make_unicode_glyph_names();

constexpr bool unicode_glyph_names_sorted() {
  for (std::size_t i = 0; i < UNICODE_GLYPH_NAMES.size(); ++i) {
    if (UNICODE_GLYPH_NAMES[i].name.empty()) return false;
    if (i > 0 && UNICODE_GLYPH_NAMES[i - 1].value >= UNICODE_GLYPH_NAMES[i].value) return false;
  }
  return true;
}
static_assert(unicode_glyph_names_sorted(), "one name per value, in value order");

constexpr std::array<std::string_view, 258> make_mac_standard_names() {
  std::array<std::string_view, 258> t{};
  std::size_t n = 0;
  glyph_names_each_word(
      ".notdef .null nonmarkingreturn space exclam quotedbl numbersign dollar percent ampersand "
      "quotesingle parenleft parenright asterisk plus comma hyphen period slash zero one two three "
      "four five six seven eight nine colon semicolon less equal greater question at A B C D E F "
      "G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash bracketright asciicircum "
      "underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar "
      "braceright asciitilde Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute "
      "agrave acircumflex adieresis atilde aring ccedilla eacute egrave ecircumflex edieresis "
      "iacute igrave icircumflex idieresis ntilde oacute ograve ocircumflex odieresis otilde "
      "uacute ugrave ucircumflex udieresis dagger degree cent sterling section bullet paragraph "
      "germandbls registered copyright trademark acute dieresis notequal AE Oslash infinity "
      "plusminus lessequal greaterequal yen mu partialdiff summation product pi integral "
      "ordfeminine ordmasculine Omega ae oslash questiondown exclamdown logicalnot radical florin "
      "approxequal Delta guillemotleft guillemotright ellipsis nonbreakingspace Agrave Atilde "
      "Otilde OE oe endash emdash quotedblleft quotedblright quoteleft quoteright divide lozenge "
      "ydieresis Ydieresis fraction currency guilsinglleft guilsinglright fi fl daggerdbl "
      "periodcentered quotesinglbase quotedblbase perthousand Acircumflex Ecircumflex Aacute "
      "Edieresis Egrave Iacute Icircumflex Idieresis Igrave Oacute Ocircumflex apple Ograve "
      "Uacute Ucircumflex Ugrave dotlessi circumflex tilde macron breve dotaccent ring cedilla "
      "hungarumlaut ogonek caron Lslash lslash Scaron scaron Zcaron zcaron brokenbar Eth eth "
      "Yacute yacute Thorn thorn minus multiply onesuperior twosuperior threesuperior onehalf "
      "onequarter threequarters franc Gbreve gbreve Idotaccent Scedilla scedilla Cacute cacute "
      "Ccaron ccaron dcroat",
      [&](std::string_view w) {
        if (n < t.size()) t[n] = w;
        ++n;
      });
  if (n != t.size()) t[0] = {};
  return t;
}

constexpr auto kMacStandardNames = make_mac_standard_names();
static_assert(kMacStandardNames[0] == ".notdef" && kMacStandardNames[3] == "space" &&
                  kMacStandardNames[257] == "dcroat",
              "258 names from .notdef to dcroat");

}  // namespace

namespace agl {

std::optional<std::uint16_t> glyph_name_to_unicode(std::string_view name) {
  const auto it = std::lower_bound(kGlyphToUnicode.begin(), kGlyphToUnicode.end(), name,
                                   [](const GlyphUnicodePair& e, std::string_view n) { return e.name < n; });
  if (it != kGlyphToUnicode.end() && it->name == name) return it->value;
  if (name.size() == 7 && name.starts_with("uni")) {
    return vorn_common::parse_hex<std::uint16_t>(name.substr(3));
  }
  if ((name.size() == 5 || name.size() == 6) && name.starts_with('u')) {
    return vorn_common::parse_hex<std::uint16_t>(name.substr(1));
  }
  return std::nullopt;
}

}  // namespace agl

namespace system_fonts {

const std::array<std::string_view, 258> MAC_STANDARD_GLYPH_NAMES = kMacStandardNames;

std::optional<std::string_view> unicode_to_glyph_name(std::uint32_t code_point) {
  const auto it = std::lower_bound(UNICODE_GLYPH_NAMES.begin(), UNICODE_GLYPH_NAMES.end(), code_point,
                                   [](const UnicodeGlyphPair& e, std::uint32_t v) { return e.value < v; });
  if (it != UNICODE_GLYPH_NAMES.end() && it->value == code_point) return it->name;
  return std::nullopt;
}

}  // namespace system_fonts

}  // namespace vorn_fonts
