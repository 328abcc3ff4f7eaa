/*
 * Builds six 256-entry tables of glyph names while compiling, so a lookup at run time is a plain
 * array index. Each make_ function starts from a vector full of ".notdef", writes its runs of
 * names through run_ok, and blanks entry 0 if a run did not end at the expected code. The
 * static_asserts at the end read that entry, which turns the blank into a build error. The
 * standard vector has to come first, because three of the others copy their ASCII part from it.
 * The names are views into string literals and stay valid for the whole program.
 */
#pragma once
// The six standard encoding vectors: glyph name by character code, ".notdef"
// where a code has no glyph (never an empty name).
//
// Each vector is built at compile time from runs of consecutive codes, so no
// name can slip to a neighbouring code unnoticed: every run must end where
// its table says (checked below). Text output and extraction depend on these
// tables to the letter.

#include <array>
#include <cstddef>
#include <string_view>

namespace vorn_fonts::encoding {

namespace detail {

using Vector = std::array<std::string_view, 256>;

// Filling the entries before any run is written is what gives the gaps between runs their
// ".notdef"; a default string_view would be empty.
constexpr Vector notdef_vector() {
  Vector v{};
  for (auto& n : v) n = ".notdef";
  return v;
}

// Writes the space-separated names of `names` to codes first, first + 1, ...
// and gives the code after the last one written.
constexpr std::size_t put_run(Vector& v, std::size_t first, std::string_view names) {
  // For example, first = 202 with "ring cedilla" writes codes 202 and 203 and returns 204, the end
  // that make_standard passes for that run.
  std::size_t code = first;
  std::size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && names[i] == ' ') ++i;
    // The name is names[i, j). Both scans stop at the end of the text, so leading, doubled or
    // trailing spaces add no empty name.
    std::size_t j = i;
    while (j < names.size() && names[j] != ' ') ++j;
    if (j > i) {
      // The result here is 257, which matches no expected end: a run that fills the vector
      // exactly, up to code 255, returns 256.
      if (code >= v.size()) return v.size() + 1;  // run too long: fails the checks
      v[code++] = names.substr(i, j - i);
    }
    i = j;
  }
  return code;
}

// 95 names for codes 32 to 126. In the literals here, the space that closes a line matters:
// without it the last name would fuse with the first of the next line and the run would end one
// code early. Code 39 is quoteright and 96 is quoteleft, which put_ascii_straight_quotes replaces
// for other vectors.
constexpr std::string_view kAscii32To126Standard =
    "space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft parenright "
    "asterisk plus comma hyphen period slash zero one two three four five six seven eight nine "
    "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f g h i j "
    "k l m n o p q r s t u v w x y z braceleft bar braceright asciitilde";

// One run per table segment; a segment that ends anywhere but where it
// should makes the build fail.
constexpr bool run_ok(Vector& v, std::size_t first, std::size_t end, std::string_view names) {
  // The names are written even when the result is false. Only the end code is compared, so the
  // order and spelling inside a run rest on the list itself.
  return put_run(v, first, names) == end;
}

constexpr Vector make_standard() {
  Vector v = notdef_vector();
  bool ok = run_ok(v, 32, 127, kAscii32To126Standard);
  // The end is exclusive: 15 names from 161 fill 161 to 175, and 176 stays ".notdef". With &= each
  // run is written and checked even after an earlier one failed, which && would skip.
  ok &= run_ok(v, 161, 176,
               "exclamdown cent sterling fraction yen florin section currency quotesingle "
               "quotedblleft guillemotleft guilsinglleft guilsinglright fi fl");
  ok &= run_ok(v, 177, 181, "endash dagger daggerdbl periodcentered");
  ok &= run_ok(v, 182, 190,
               "paragraph bullet quotesinglbase quotedblbase quotedblright guillemotright "
               "ellipsis perthousand");
  ok &= run_ok(v, 191, 192, "questiondown");
  ok &= run_ok(v, 193, 201, "grave acute circumflex tilde macron breve dotaccent dieresis");
  ok &= run_ok(v, 202, 204, "ring cedilla");
  ok &= run_ok(v, 205, 209, "hungarumlaut ogonek caron emdash");
  ok &= run_ok(v, 225, 226, "AE");
  ok &= run_ok(v, 227, 228, "ordfeminine");
  ok &= run_ok(v, 232, 236, "Lslash Oslash OE ordmasculine");
  ok &= run_ok(v, 241, 242, "ae");
  ok &= run_ok(v, 245, 246, "dotlessi");
  ok &= run_ok(v, 248, 252, "lslash oslash oe germandbls");
  // No run touches code 0, so it holds ".notdef" unless blanked here. The blank carries the
  // failure out of the function to the static_asserts.
  if (!ok) v[0] = {};
  return v;
}

// 96 names shared by the WinAnsi and ISO Latin 1 vectors; the name at position n belongs to code
// 160 + n, so Agrave, at position 32, is code 192. "space" and "hyphen" come again at 160 and 173
// after 32 and 45, so a search by name can meet two codes.
constexpr std::string_view kLatin160To255 =
    "space exclamdown cent sterling currency yen brokenbar section dieresis copyright ordfeminine "
    "guillemotleft logicalnot hyphen registered macron degree plusminus twosuperior threesuperior "
    "acute mu paragraph periodcentered cedilla onesuperior ordmasculine guillemotright onequarter "
    "onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE "
    "Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde "
    "Ograve Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis "
    "Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave "
    "eacute ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute "
    "ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex udieresis yacute thorn "
    "ydieresis";

// 32 to 126 of the standard vector with the two straight quotes.
constexpr void put_ascii_straight_quotes(Vector& v, const Vector& standard) {
  // Expects a finished standard vector. The two quotes are set after the copy, which would
  // otherwise overwrite them.
  for (std::size_t c = 32; c <= 126; ++c) v[c] = standard[c];
  v[39] = "quotesingle";
  v[96] = "grave";
}

constexpr Vector make_winansi(const Vector& standard) {
  Vector v = notdef_vector();
  put_ascii_straight_quotes(v, standard);
  // Unused codes inside the run (129, 141, 143, 144 and 157) are spelled out as ".notdef" to hold
  // their place; leaving one out would shift the names after it down by one code.
  bool ok = run_ok(v, 128, 160,
                   "Euro .notdef quotesinglbase florin quotedblbase ellipsis dagger daggerdbl "
                   "circumflex perthousand Scaron guilsinglleft OE .notdef Zcaron .notdef .notdef "
                   "quoteleft quoteright quotedblleft quotedblright bullet endash emdash tilde "
                   "trademark scaron guilsinglright oe .notdef zcaron Ydieresis");
  ok &= run_ok(v, 160, 256, kLatin160To255);
  if (!ok) v[0] = {};
  return v;
}

constexpr Vector make_iso_latin1(const Vector& standard) {
  Vector v = notdef_vector();
  put_ascii_straight_quotes(v, standard);
  // Codes 127 to 143 are in no run and stay ".notdef"; 153 and 156 are placeholders within this
  // one. Some accents have two codes: "acute" is at 146 here and at 180 in the Latin run.
  bool ok = run_ok(v, 144, 160,
                   "dotlessi grave acute circumflex tilde macron breve dotaccent dieresis .notdef "
                   "ring cedilla .notdef hungarumlaut ogonek caron");
  ok &= run_ok(v, 160, 256, kLatin160To255);
  if (!ok) v[0] = {};
  return v;
}

constexpr Vector make_macroman(const Vector& standard) {
  Vector v = notdef_vector();
  put_ascii_straight_quotes(v, standard);
  // One run covers the whole upper half, 128 names with no gap. "space" comes a second time at
  // 202, and the curly quotes removed from the ASCII part are at 212 and 213.
  const bool ok = run_ok(
      v, 128, 256,
      "Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute agrave acircumflex "
      "adieresis atilde aring ccedilla eacute egrave ecircumflex edieresis iacute igrave "
      "icircumflex idieresis ntilde oacute ograve ocircumflex odieresis otilde uacute ugrave "
      "ucircumflex udieresis dagger degree cent sterling section bullet paragraph germandbls "
      "registered copyright trademark acute dieresis notequal AE Oslash infinity plusminus "
      "lessequal greaterequal yen mu partialdiff summation product pi integral ordfeminine "
      "ordmasculine Omega ae oslash questiondown exclamdown logicalnot radical florin approxequal "
      "Delta guillemotleft guillemotright ellipsis space Agrave Atilde Otilde OE oe endash emdash "
      "quotedblleft quotedblright quoteleft quoteright divide lozenge ydieresis Ydieresis fraction "
      "currency guilsinglleft guilsinglright fi fl daggerdbl periodcentered quotesinglbase "
      "quotedblbase perthousand Acircumflex Ecircumflex Aacute Edieresis Egrave Iacute Icircumflex "
      "Idieresis Igrave Oacute Ocircumflex apple Ograve Uacute Ucircumflex Ugrave dotlessi "
      "circumflex tilde macron breve dotaccent ring cedilla hungarumlaut ogonek caron");
  if (!ok) v[0] = {};
  return v;
}

constexpr Vector make_symbol() {
  Vector v = notdef_vector();
  // The lower range has its own names and takes nothing from the standard vector: code 39 is
  // suchthat, not a quote.
  bool ok = run_ok(
      v, 32, 127,
      "space exclam universal numbersign existential percent ampersand suchthat parenleft "
      "parenright asteriskmath plus comma minus period slash zero one two three four five six "
      "seven eight nine colon semicolon less equal greater question congruent Alpha Beta Chi Delta "
      "Epsilon Phi Gamma Eta Iota theta1 Kappa Lambda Mu Nu Omicron Pi Theta Rho Sigma Tau Upsilon "
      "sigma1 Omega Xi Psi Zeta bracketleft therefore bracketright perpendicular underscore "
      "radicalex alpha beta chi delta epsilon phi gamma eta iota phi1 kappa lambda mu nu omicron pi "
      "theta rho sigma tau upsilon omega1 omega xi psi zeta braceleft bar braceright similar");
  ok &= run_ok(
      v, 160, 240,
      "Euro Upsilon1 minute lessequal fraction infinity florin club diamond heart spade arrowboth "
      "arrowleft arrowup arrowright arrowdown degree plusminus second greaterequal multiply "
      "proportional partialdiff bullet divide notequal equivalence approxequal ellipsis arrowvertex "
      "arrowhorizex carriagereturn aleph Ifraktur Rfraktur weierstrass circlemultiply circleplus "
      "emptyset intersection union propersuperset reflexsuperset notsubset propersubset "
      "reflexsubset element notelement angle gradient registerserif copyrightserif trademarkserif "
      "product radical dotmath logicalnot logicaland logicalor arrowdblboth arrowdblleft "
      "arrowdblup arrowdblright arrowdbldown lozenge angleleft registersans copyrightsans "
      "trademarksans summation parenlefttp parenleftex parenleftbt bracketlefttp bracketleftex "
      "bracketleftbt bracelefttp braceleftmid braceleftbt braceex");
  // Code 240 has no glyph, so the upper names are split in two runs around it; 255 stays ".notdef"
  // as well.
  ok &= run_ok(
      v, 241, 255,
      "angleright integral integraltp integralex integralbt parenrighttp parenrightex "
      "parenrightbt bracketrighttp bracketrightex bracketrightbt bracerighttp bracerightmid "
      "bracerightbt");
  if (!ok) v[0] = {};
  return v;
}

constexpr Vector make_zapfdingbats() {
  Vector v = notdef_vector();
  bool ok = run_ok(
      v, 32, 127,
      "space a1 a2 a202 a3 a4 a5 a119 a118 a117 a11 a12 a13 a14 a15 a16 a105 a17 a18 a19 a20 a21 "
      "a22 a23 a24 a25 a26 a27 a28 a6 a7 a8 a9 a10 a29 a30 a31 a32 a33 a34 a35 a36 a37 a38 a39 "
      "a40 a41 a42 a43 a44 a45 a46 a47 a48 a49 a50 a51 a52 a53 a54 a55 a56 a57 a58 a59 a60 a61 "
      "a62 a63 a64 a65 a66 a67 a68 a69 a70 a71 a72 a73 a74 a203 a75 a204 a76 a77 a78 a79 a81 a82 "
      "a83 a84 a97 a98 a99 a100");
  // 14 names for 128 to 141; codes 142 to 160 stay ".notdef".
  ok &= run_ok(v, 128, 142, "a89 a90 a93 a94 a91 a92 a205 a85 a206 a86 a87 a88 a95 a96");
  ok &= run_ok(
      v, 161, 240,
      "a101 a102 a103 a104 a106 a107 a108 a112 a111 a110 a109 a120 a121 a122 a123 a124 a125 a126 "
      "a127 a128 a129 a130 a131 a132 a133 a134 a135 a136 a137 a138 a139 a140 a141 a142 a143 a144 "
      "a145 a146 a147 a148 a149 a150 a151 a152 a153 a154 a155 a156 a157 a158 a159 a160 a161 a163 "
      "a164 a196 a165 a192 a166 a167 a168 a169 a170 a171 a172 a173 a162 a174 a175 a176 a177 a178 "
      "a179 a193 a180 a199 a181 a200 a182");
  ok &= run_ok(
      v, 241, 255,
      "a201 a183 a184 a197 a185 a194 a198 a186 a195 a187 a188 a189 a190 a191");
  if (!ok) v[0] = {};
  return v;
}

// An empty name counts as named, so a blanked entry 0 raises the count by one. A ".notdef" written
// out in a run is not counted.
constexpr std::size_t named_codes(const Vector& v) {
  std::size_t n = 0;
  for (auto name : v) n += name != ".notdef";
  return n;
}

}  // namespace detail

// Must stay above the vectors built from it: a constant expression can read it only once it is
// initialized.
inline constexpr std::array<std::string_view, 256> STANDARD_ENCODING = detail::make_standard();
inline constexpr std::array<std::string_view, 256> WINANSI_ENCODING =
    detail::make_winansi(STANDARD_ENCODING);
inline constexpr std::array<std::string_view, 256> MACROMAN_ENCODING =
    detail::make_macroman(STANDARD_ENCODING);
inline constexpr std::array<std::string_view, 256> ISO_LATIN1_ENCODING =
    detail::make_iso_latin1(STANDARD_ENCODING);
inline constexpr std::array<std::string_view, 256> SYMBOL_ENCODING = detail::make_symbol();
inline constexpr std::array<std::string_view, 256> ZAPFDINGBATS_ENCODING =
    detail::make_zapfdingbats();

// A run that overran or fell short blanks code 0, which these catch.
static_assert(STANDARD_ENCODING[0] == ".notdef" && detail::named_codes(STANDARD_ENCODING) == 149);
// For this vector and the next two, entry 0 is the whole test; no count is compared.
static_assert(WINANSI_ENCODING[0] == ".notdef");
static_assert(MACROMAN_ENCODING[0] == ".notdef");
static_assert(ISO_LATIN1_ENCODING[0] == ".notdef");
// 189 is 95 + 80 + 14, the lengths of the three runs. The count also catches what run_ok cannot:
// two overlapping runs would each end correctly, yet leave fewer named codes.
static_assert(SYMBOL_ENCODING[0] == ".notdef" && detail::named_codes(SYMBOL_ENCODING) == 189);
// 202 is 95 + 14 + 79 + 14, so adding or removing a name means changing both the run's end and
// this number.
static_assert(ZAPFDINGBATS_ENCODING[0] == ".notdef" &&
              detail::named_codes(ZAPFDINGBATS_ENCODING) == 202);

}  // namespace vorn_fonts::encoding
