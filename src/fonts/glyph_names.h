#pragma once
// Glyph names and Unicode values in both directions, and the standard
// Macintosh glyph order that TrueType post tables index into.
//
// The two directions are deliberately not inverses of each other: the
// reverse table is the smaller set of names that font builders expect for
// a code point (U+2206 is "Delta" although "Delta" reads as U+0394).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn_fonts::agl {

// Which list a font's glyph names are read by: the dingbats font names its
// glyphs a1 ... a191 by a list of its own, read before the standard one.
enum class GlyphList : std::uint8_t { Standard, Dingbats };

// The characters a glyph name stands for, held in place so that a lookup
// never allocates.
class GlyphText {
 public:
  static constexpr std::size_t kCapacity = 16;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char32_t operator[](std::size_t i) const { return characters_[i]; }
  const char32_t* begin() const { return characters_.data(); }
  const char32_t* end() const { return characters_.data() + size_; }
  std::u32string_view view() const { return {characters_.data(), size_}; }
  // False, and nothing added, when it is full.
  bool push_back(char32_t c) {
    if (size_ == kCapacity) return false;
    characters_[size_++] = c;
    return true;
  }

 private:
  std::array<char32_t, kCapacity> characters_{};
  std::uint8_t size_ = 0;
};

// The text of a glyph name, for ToUnicode maps and text extraction: what
// follows the first period is dropped ("a.sc" is "a"), the rest is split at
// underscores ("f_f_i" is "ffi"), and each part is a name of the list, "uni"
// followed by groups of four hexadecimal digits (each a character that is
// not a surrogate), or "u" followed by four to six digits (U+0000 to
// U+10FFFF, not a surrogate). A part that is none of them adds nothing.
// Empty when the name stands for no character, or for more than fit.
GlyphText glyph_name_to_text(std::string_view name, GlyphList list = GlyphList::Standard);

// The one character a whole glyph name stands for by the same rules, with
// no period or underscore in it: what a name selects a glyph of a
// Unicode-keyed cmap by, where "a.sc" must not pick the plain "a". Nothing
// for names of several characters.
std::optional<std::uint32_t> glyph_name_to_unicode(std::string_view name);

// The Latin ligature characters (U+FB00 to U+FB06) and the letters each
// stands for, which text is searched and copied by: "fi" is U+FB01 as a
// glyph name of the list, but "file" is found only by its letters.
struct Ligature {
  char32_t character;
  std::u32string_view letters;
};
std::span<const Ligature> latin_ligatures();
// The letters of one of them; nothing for any other character.
std::optional<std::u32string_view> ligature_letters(char32_t c);

// The list a font's glyph names are read by, from its name (a subset tag
// aside): the dingbats list for the built-in dingbats face under any of
// the names it answers to.
GlyphList glyph_list_for_font(std::string_view font_name);

}  // namespace vorn_fonts::agl

namespace vorn_fonts::system_fonts {

// The name a font builder gives the code point, when it has one.
std::optional<std::string_view> unicode_to_glyph_name(std::uint32_t code_point);

// Index 0 ".notdef" to 257 "dcroat".
extern const std::array<std::string_view, 258> MAC_STANDARD_GLYPH_NAMES;

}  // namespace vorn_fonts::system_fonts
