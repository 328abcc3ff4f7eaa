/*
 * Translates glyph names to characters and code points back to names, using tables fixed at
 * compile time. Names to text go through component_text, which tries the glyph lists first and the
 * "uni" and "u" number forms after them; glyph_name_to_text applies it to each part of a name,
 * glyph_name_to_unicode to an undivided name only. The reverse lookup has its own table, merged
 * from the Latin block of WinAnsi and a list of extras. Both directions use binary search, so the
 * order of the tables is checked by static_assert, and a wrong entry count also breaks the build.
 */
#include "fonts/glyph_names.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "common/number_text.h"
#include "fonts/builtin_fonts.h"
#include "fonts/encodings.h"

namespace vorn_fonts {

namespace {

using encoding::WINANSI_ENCODING;

// Calls f(word) for every space-separated word of `names`.
template <class F>
constexpr void glyph_names_each_word(std::string_view names, F&& f) {
  // Runs of spaces and spaces at either end yield no empty words. The words are views into
  // `names`, so that text has to outlive whatever keeps them; the caller here passes a string
  // literal.
  std::size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && names[i] == ' ') ++i;
    std::size_t j = i;
    while (j < names.size() && names[j] != ' ') ++j;
    if (j > i) f(names.substr(i, j - i));
    i = j;
  }
}

// Codes of the Latin block that name their own value: 32 to 126 and 161 to
// 255, except the soft hyphen.
constexpr bool latin_self_named(std::size_t c) {
  // The gap from 127 to 160 is left out because WinAnsi codes there do not all equal their Unicode
  // values. The no-break space (160) and soft hyphen (173) come from kReverseExtras instead, under
  // names of their own.
  return (c >= 32 && c <= 126) || (c >= 161 && c <= 255 && c != 173);
}

namespace glyph_list {

// One name of a glyph list and the one to four characters it stands for.
struct GlyphListEntry {
  std::string_view name;
  // Only the first `count` elements of `values` are meaningful.
  std::uint8_t count;
  std::array<char32_t, 4> values;
};

// kStandardGlyphList and kDingbatsGlyphList, made at build time.
#include "fonts/glyph_list_tables.inc"

// The comparison is strict, so a name listed twice fails as well as one out of place, and an empty
// list is refused.
constexpr bool sorted_by_name(std::span<const GlyphListEntry> list) {
  for (std::size_t i = 1; i < list.size(); ++i)
    if (!(list[i - 1].name < list[i].name)) return false;
  return !list.empty();
}
static_assert(sorted_by_name(kStandardGlyphList) && sorted_by_name(kDingbatsGlyphList),
              "the glyph lists are searched by name in byte order");

// Returns a pointer into the static list, or null when the name is absent: lower_bound gives the
// first entry not below the name, which still has to be compared for equality.
const GlyphListEntry* find(std::span<const GlyphListEntry> list, std::string_view name) {
  const auto it = std::lower_bound(list.begin(), list.end(), name,
                                   [](const GlyphListEntry& e, std::string_view n) { return e.name < n; });
  return it != list.end() && it->name == name ? &*it : nullptr;
}

constexpr bool surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// The limit of six digits keeps the value at or below 0xFFFFFF, so it cannot overflow; the caller
// still has to test it against the Unicode range. Upper and lower case are both accepted, signs
// are not.
std::optional<std::uint32_t> hex_digits(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The characters of one component of a glyph name (a name with no period
// and no underscore), appended to `out`; false when it stands for none.
bool component_text(std::string_view component, agl::GlyphList list, agl::GlyphText& out) {
  if (component.empty()) return false;
  const GlyphListEntry* entry = nullptr;
  // The dingbats list has precedence, and a name missing from it falls back to the standard list.
  if (list == agl::GlyphList::Dingbats) entry = find(kDingbatsGlyphList, component);
  if (!entry) entry = find(kStandardGlyphList, component);
  if (entry) {
    // Delta and Omega are the Greek capitals, as the symbol and Greek fonts
    // that name them draw them, not the increment and ohm signs the list
    // gives them.
    if (component == "Delta") return out.push_back(0x0394);
    if (component == "Omega") return out.push_back(0x03A9);
    // All values are tested before any is appended, so an entry with one unwanted value adds
    // nothing. The return also skips the number forms below.
    for (std::size_t i = 0; i < entry->count; ++i) {
      const char32_t v = entry->values[i];
      // Private-use values are one vendor's codes for its fonts' extra
      // glyphs (small capitals, the symbol font's bracket pieces), text to
      // no reader; the no-break space and the soft hyphen are drawn as a
      // plain space and hyphen, and a soft hyphen read back is invisible.
      if ((v >= 0xE000 && v <= 0xF8FF) || v == 0x00A0 || v == 0x00AD) return false;
    }
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < entry->count; ++i)
      if (!out.push_back(entry->values[i])) return false;
    // An entry that holds no characters counts as standing for none.
    return out.size() > before;
  }
  // The length test asks for whole groups of four: "uni00410042" has eight digits and gives "AB",
  // while "uni004" falls through to the "u" form, where "ni004" is not hexadecimal.
  if (component.size() >= 7 && component.starts_with("uni") && (component.size() - 3) % 4 == 0) {
    const std::string_view groups = component.substr(3);
    if (groups.size() == 4) {
      // A single group as a number, a sign before three digits as well.
      const auto v = vorn_common::parse_hex<std::uint16_t>(groups);
      return v && !surrogate(*v) && out.push_back(*v);
    }
    // Collected apart from `out`, so a bad group late in the name does not leave the earlier ones
    // behind.
    agl::GlyphText characters;
    for (std::size_t i = 0; i < groups.size(); i += 4) {
      const auto v = hex_digits(groups.substr(i, 4));
      if (!v || surrogate(*v) || !characters.push_back(*v)) return false;
    }
    for (const char32_t c : characters)
      if (!out.push_back(c)) return false;
    return true;
  }
  // Five to seven characters means four to six digits: "u1F600" gives U+1F600. The upper bound on
  // the value is needed because six digits can exceed U+10FFFF.
  if (component.size() >= 5 && component.size() <= 7 && component.front() == 'u') {
    const auto v = hex_digits(component.substr(1));
    return v && *v <= 0x10FFFF && !surrogate(*v) && out.push_back(*v);
  }
  return false;
}

}  // namespace glyph_list

struct UnicodeGlyphPair {
  std::uint32_t value;
  std::string_view name;
};

// Entries may stand in any order, since the table is sorted after merging. A value must occur only
// once and must not be one that latin_self_named covers, or the build fails; a name may repeat, as
// "fi" does for U+F001 and U+FB01.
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

// The sum of 189 self-named Latin codes (95 from 32 to 126, 94 from 161 to 255 without 173) and
// the 54 extras. Adding or removing an extra means changing this number with it.
constexpr std::size_t kUnicodeGlyphNamesSize = 243;

constexpr std::array<UnicodeGlyphPair, kUnicodeGlyphNamesSize> make_unicode_glyph_names() {
  std::array<UnicodeGlyphPair, kUnicodeGlyphNamesSize> t{};
  std::size_t n = 0;
  auto add = [&](std::uint32_t value, std::string_view name) {
    // Entries past the end are counted but not written, so a size that is too small shows up in n
    // and not as an out-of-range write.
    if (n < t.size()) t[n] = {value, name};
    ++n;
  };
  for (std::size_t c = 0; c < 256; ++c) {
    if (latin_self_named(c)) add(static_cast<std::uint32_t>(c), WINANSI_ENCODING[c]);
  }
  for (const UnicodeGlyphPair& e : kReverseExtras) add(e.value, e.name);
  // Blanking an entry makes a wrong count visible to unicode_glyph_names_sorted, which refuses
  // empty names. A count that is too low leaves blank entries anyway.
  if (n != t.size()) t[0] = {};
  std::sort(t.begin(), t.end(), [](const UnicodeGlyphPair& a, const UnicodeGlyphPair& b) { return a.value < b.value; });
  return t;
}

constexpr auto UNICODE_GLYPH_NAMES = make_unicode_glyph_names();

constexpr bool unicode_glyph_names_sorted() {
  for (std::size_t i = 0; i < UNICODE_GLYPH_NAMES.size(); ++i) {
    if (UNICODE_GLYPH_NAMES[i].name.empty()) return false;
    // Values must rise strictly, which rules out duplicates and gives the binary search in
    // unicode_to_glyph_name a single possible match.
    if (i > 0 && UNICODE_GLYPH_NAMES[i - 1].value >= UNICODE_GLYPH_NAMES[i].value) return false;
  }
  return true;
}
static_assert(unicode_glyph_names_sorted(), "one name per value, in value order");

// A word's position in this text is its glyph index in a post table, so words must not be moved,
// added or dropped. A dropped word would shift the names of all glyphs after it.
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
  // With a wrong number of words the first name is blanked, and the static_assert on ".notdef"
  // below then fails.
  if (n != t.size()) t[0] = {};
  return t;
}

constexpr auto kMacStandardNames = make_mac_standard_names();
static_assert(kMacStandardNames[0] == ".notdef" && kMacStandardNames[3] == "space" &&
                  kMacStandardNames[257] == "dcroat",
              "258 names from .notdef to dcroat");

}  // namespace

namespace agl {

std::optional<std::uint32_t> glyph_name_to_unicode(std::string_view name) {
  // Names with a period or underscore are refused whole, not shortened, so ".notdef" gives nothing
  // here and neither does "f_i".
  if (name.find_first_of("._") != std::string_view::npos) return std::nullopt;
  GlyphText text;
  if (!glyph_list::component_text(name, GlyphList::Standard, text) || text.size() != 1) return std::nullopt;
  return text[0];
}

GlyphText glyph_name_to_text(std::string_view name, GlyphList list) {
  // What follows the first period names a variant of the same characters.
  name = name.substr(0, name.find('.'));
  GlyphText text;
  std::size_t start = 0;
  // For "f_f_i" the parts start at 0, 2 and 4; the last one ends at 5, the name's size, which sets
  // start to 6 and ends the loop. The <= lets an empty part after a trailing underscore through,
  // where component_text turns it down.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('_', start), name.size());
    GlyphText component;
    // A component that stands for nothing adds nothing; one that does not
    // fit leaves the whole name without text rather than cut short.
    if (glyph_list::component_text(name.substr(start, end - start), list, component))
      for (const char32_t c : component)
        if (!text.push_back(c)) return {};
    start = end + 1;
  }
  return text;
}

std::span<const Ligature> latin_ligatures() {
  // Static storage keeps the returned span valid after the call, and the letters are literals that
  // live as long.
  static constexpr Ligature kLigatures[] = {{0xFB00, U"ff"},  {0xFB01, U"fi"},       {0xFB02, U"fl"},
                                            {0xFB03, U"ffi"}, {0xFB04, U"ffl"},      {0xFB05, U"\u017Ft"},
                                            {0xFB06, U"st"}};
  return kLigatures;
}

std::optional<std::u32string_view> ligature_letters(char32_t c) {
  for (const Ligature& l : latin_ligatures())
    if (l.character == c) return l.letters;
  return std::nullopt;
}

GlyphList glyph_list_for_font(std::string_view font_name) {
  // Drops a subset tag, so "ABCDEF+D050000L" is looked up as "D050000L". Only the plus sign's
  // position is tested, not the six characters before it, and the size test makes sure some name
  // is left.
  if (font_name.size() > 7 && font_name[6] == '+') font_name.remove_prefix(7);
  // The built-in dingbats face, under its own name or any name it answers to.
  constexpr std::string_view kDingbats = "D050000L";
  const bool dingbats = font_name == kDingbats || builtin_fonts::alias_program(font_name) == kDingbats;
  return dingbats ? GlyphList::Dingbats : GlyphList::Standard;
}

}  // namespace agl

namespace system_fonts {

// The header's extern declaration gives this const array external linkage. Its initializer is a
// constant, so it is filled before any dynamic initialization that might read it.
const std::array<std::string_view, 258> MAC_STANDARD_GLYPH_NAMES = kMacStandardNames;

std::optional<std::string_view> unicode_to_glyph_name(std::uint32_t code_point) {
  const auto it = std::lower_bound(UNICODE_GLYPH_NAMES.begin(), UNICODE_GLYPH_NAMES.end(), code_point,
                                   [](const UnicodeGlyphPair& e, std::uint32_t v) { return e.value < v; });
  // lower_bound stops at the next higher value when the code point is absent: U+E000 lands on the
  // entry for U+F001, which the equality test rejects.
  if (it != UNICODE_GLYPH_NAMES.end() && it->value == code_point) return it->name;
  return std::nullopt;
}

}  // namespace system_fonts

}  // namespace vorn_fonts
