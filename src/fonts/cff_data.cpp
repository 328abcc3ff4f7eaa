/*
 * Builds the constant tables that a CFF font can refer to by number instead of carrying them: the
 * standard strings, two expert charsets and two encodings. The charsets and encodings are written
 * as short inclusive runs and expanded by constexpr templates into flat arrays, so all the
 * expansion work is done during compilation. The expected size is a template argument, and a
 * mismatch with the runs stops the build. The functions at the end hand out views of these arrays,
 * which have static storage, so the views stay valid for the whole run of the program.
 */
#include "fonts/cff_data.h"

#include <array>

namespace vorn_fonts::cff_data {

namespace {

using std::string_view_literals::operator""sv;

// Index = SID.
constexpr std::array<std::string_view, kStandardStringCount> kCffStandardStrings = {
    ".notdef"sv, "space"sv, "exclam"sv, "quotedbl"sv, "numbersign"sv,
    "dollar"sv, "percent"sv, "ampersand"sv, "quoteright"sv, "parenleft"sv,
    "parenright"sv, "asterisk"sv, "plus"sv, "comma"sv, "hyphen"sv,
    "period"sv, "slash"sv, "zero"sv, "one"sv, "two"sv,
    "three"sv, "four"sv, "five"sv, "six"sv, "seven"sv,
    "eight"sv, "nine"sv, "colon"sv, "semicolon"sv, "less"sv,
    "equal"sv, "greater"sv, "question"sv, "at"sv, "A"sv,
    "B"sv, "C"sv, "D"sv, "E"sv, "F"sv,
    "G"sv, "H"sv, "I"sv, "J"sv, "K"sv,
    "L"sv, "M"sv, "N"sv, "O"sv, "P"sv,
    "Q"sv, "R"sv, "S"sv, "T"sv, "U"sv,
    "V"sv, "W"sv, "X"sv, "Y"sv, "Z"sv,
    "bracketleft"sv, "backslash"sv, "bracketright"sv, "asciicircum"sv, "underscore"sv,
    "quoteleft"sv, "a"sv, "b"sv, "c"sv, "d"sv,
    "e"sv, "f"sv, "g"sv, "h"sv, "i"sv,
    "j"sv, "k"sv, "l"sv, "m"sv, "n"sv,
    "o"sv, "p"sv, "q"sv, "r"sv, "s"sv,
    "t"sv, "u"sv, "v"sv, "w"sv, "x"sv,
    "y"sv, "z"sv, "braceleft"sv, "bar"sv, "braceright"sv,
    "asciitilde"sv, "exclamdown"sv, "cent"sv, "sterling"sv, "fraction"sv,
    "yen"sv, "florin"sv, "section"sv, "currency"sv, "quotesingle"sv,
    "quotedblleft"sv, "guillemotleft"sv, "guilsinglleft"sv, "guilsinglright"sv, "fi"sv,
    "fl"sv, "endash"sv, "dagger"sv, "daggerdbl"sv, "periodcentered"sv,
    "paragraph"sv, "bullet"sv, "quotesinglbase"sv, "quotedblbase"sv, "quotedblright"sv,
    "guillemotright"sv, "ellipsis"sv, "perthousand"sv, "questiondown"sv, "grave"sv,
    "acute"sv, "circumflex"sv, "tilde"sv, "macron"sv, "breve"sv,
    "dotaccent"sv, "dieresis"sv, "ring"sv, "cedilla"sv, "hungarumlaut"sv,
    "ogonek"sv, "caron"sv, "emdash"sv, "AE"sv, "ordfeminine"sv,
    "Lslash"sv, "Oslash"sv, "OE"sv, "ordmasculine"sv, "ae"sv,
    "dotlessi"sv, "lslash"sv, "oslash"sv, "oe"sv, "germandbls"sv,
    "onesuperior"sv, "logicalnot"sv, "mu"sv, "trademark"sv, "Eth"sv,
    "onehalf"sv, "plusminus"sv, "Thorn"sv, "onequarter"sv, "divide"sv,
    "brokenbar"sv, "degree"sv, "thorn"sv, "threequarters"sv, "twosuperior"sv,
    "registered"sv, "minus"sv, "eth"sv, "multiply"sv, "threesuperior"sv,
    "copyright"sv, "Aacute"sv, "Acircumflex"sv, "Adieresis"sv, "Agrave"sv,
    "Aring"sv, "Atilde"sv, "Ccedilla"sv, "Eacute"sv, "Ecircumflex"sv,
    "Edieresis"sv, "Egrave"sv, "Iacute"sv, "Icircumflex"sv, "Idieresis"sv,
    "Igrave"sv, "Ntilde"sv, "Oacute"sv, "Ocircumflex"sv, "Odieresis"sv,
    "Ograve"sv, "Otilde"sv, "Scaron"sv, "Uacute"sv, "Ucircumflex"sv,
    "Udieresis"sv, "Ugrave"sv, "Yacute"sv, "Ydieresis"sv, "Zcaron"sv,
    "aacute"sv, "acircumflex"sv, "adieresis"sv, "agrave"sv, "aring"sv,
    "atilde"sv, "ccedilla"sv, "eacute"sv, "ecircumflex"sv, "edieresis"sv,
    "egrave"sv, "iacute"sv, "icircumflex"sv, "idieresis"sv, "igrave"sv,
    "ntilde"sv, "oacute"sv, "ocircumflex"sv, "odieresis"sv, "ograve"sv,
    "otilde"sv, "scaron"sv, "uacute"sv, "ucircumflex"sv, "udieresis"sv,
    "ugrave"sv, "yacute"sv, "ydieresis"sv, "zcaron"sv, "exclamsmall"sv,
    "Hungarumlautsmall"sv, "dollaroldstyle"sv, "dollarsuperior"sv, "ampersandsmall"sv, "Acutesmall"sv,
    "parenleftsuperior"sv, "parenrightsuperior"sv, "twodotenleader"sv, "onedotenleader"sv, "zerooldstyle"sv,
    "oneoldstyle"sv, "twooldstyle"sv, "threeoldstyle"sv, "fouroldstyle"sv, "fiveoldstyle"sv,
    "sixoldstyle"sv, "sevenoldstyle"sv, "eightoldstyle"sv, "nineoldstyle"sv, "commasuperior"sv,
    "threequartersemdash"sv, "periodsuperior"sv, "questionsmall"sv, "asuperior"sv, "bsuperior"sv,
    "centsuperior"sv, "dsuperior"sv, "esuperior"sv, "isuperior"sv, "lsuperior"sv,
    "msuperior"sv, "nsuperior"sv, "osuperior"sv, "rsuperior"sv, "ssuperior"sv,
    "tsuperior"sv, "ff"sv, "ffi"sv, "ffl"sv, "parenleftinferior"sv,
    "parenrightinferior"sv, "Circumflexsmall"sv, "hyphensuperior"sv, "Gravesmall"sv, "Asmall"sv,
    "Bsmall"sv, "Csmall"sv, "Dsmall"sv, "Esmall"sv, "Fsmall"sv,
    "Gsmall"sv, "Hsmall"sv, "Ismall"sv, "Jsmall"sv, "Ksmall"sv,
    "Lsmall"sv, "Msmall"sv, "Nsmall"sv, "Osmall"sv, "Psmall"sv,
    "Qsmall"sv, "Rsmall"sv, "Ssmall"sv, "Tsmall"sv, "Usmall"sv,
    "Vsmall"sv, "Wsmall"sv, "Xsmall"sv, "Ysmall"sv, "Zsmall"sv,
    "colonmonetary"sv, "onefitted"sv, "rupiah"sv, "Tildesmall"sv, "exclamdownsmall"sv,
    "centoldstyle"sv, "Lslashsmall"sv, "Scaronsmall"sv, "Zcaronsmall"sv, "Dieresissmall"sv,
    "Brevesmall"sv, "Caronsmall"sv, "Dotaccentsmall"sv, "Macronsmall"sv, "figuredash"sv,
    "hypheninferior"sv, "Ogoneksmall"sv, "Ringsmall"sv, "Cedillasmall"sv, "questiondownsmall"sv,
    "oneeighth"sv, "threeeighths"sv, "fiveeighths"sv, "seveneighths"sv, "onethird"sv,
    "twothirds"sv, "zerosuperior"sv, "foursuperior"sv, "fivesuperior"sv, "sixsuperior"sv,
    "sevensuperior"sv, "eightsuperior"sv, "ninesuperior"sv, "zeroinferior"sv, "oneinferior"sv,
    "twoinferior"sv, "threeinferior"sv, "fourinferior"sv, "fiveinferior"sv, "sixinferior"sv,
    "seveninferior"sv, "eightinferior"sv, "nineinferior"sv, "centinferior"sv, "dollarinferior"sv,
    "periodinferior"sv, "commainferior"sv, "Agravesmall"sv, "Aacutesmall"sv, "Acircumflexsmall"sv,
    "Atildesmall"sv, "Adieresissmall"sv, "Aringsmall"sv, "AEsmall"sv, "Ccedillasmall"sv,
    "Egravesmall"sv, "Eacutesmall"sv, "Ecircumflexsmall"sv, "Edieresissmall"sv, "Igravesmall"sv,
    "Iacutesmall"sv, "Icircumflexsmall"sv, "Idieresissmall"sv, "Ethsmall"sv, "Ntildesmall"sv,
    "Ogravesmall"sv, "Oacutesmall"sv, "Ocircumflexsmall"sv, "Otildesmall"sv, "Odieresissmall"sv,
    "OEsmall"sv, "Oslashsmall"sv, "Ugravesmall"sv, "Uacutesmall"sv, "Ucircumflexsmall"sv,
    "Udieresissmall"sv, "Yacutesmall"sv, "Thornsmall"sv, "Ydieresissmall"sv, "001.000"sv,
    "001.001"sv, "001.002"sv, "001.003"sv, "Black"sv, "Bold"sv,
    "Book"sv, "Light"sv, "Medium"sv, "Regular"sv, "Roman"sv,
    "Semibold"sv,
};
// Rows of five: a dropped or doubled name shifts these two out of place.
static_assert(kCffStandardStrings[229] == "exclamsmall"sv);
// Between the two anchors lie the expert glyph names, SIDs 229 to 378, which the expert runs below
// refer to by number alone. A shift there would give glyphs the wrong names without any error at
// run time.
static_assert(kCffStandardStrings[379] == "001.000"sv);

// Runs of consecutive SIDs keep the tables short and their counts checkable.
struct SidRun {
  // Both ends are included, so a single SID is written as {99, 99} and {13, 15} stands for three
  // SIDs.
  std::uint16_t first, last;
};

// N is given by the caller and R is deduced from the run table. The runs are written out in table
// order, without sorting, because the position in the result carries the glyph number.
template <std::size_t N, std::size_t R>
constexpr std::array<std::uint16_t, N> expand_sid_runs(const SidRun (&runs)[R]) {
  std::array<std::uint16_t, N> out{};
  std::size_t n = 0;
  // The counter is wider than the 16-bit bounds, so stepping past `last` cannot wrap round to 0.
  // Runs that hold more than N SIDs already fail here, since a write beyond the array is not
  // allowed in a constant expression; the check below catches too few.
  for (const SidRun& r : runs)
    for (unsigned s = r.first; s <= r.last; ++s) out[n++] = static_cast<std::uint16_t>(s);
  // A count that does not match makes the constant evaluation fail.
  if (n != N) throw "SID runs do not match the charset size";
  return out;
}

// The order is that of the glyphs, not of the SIDs, so the runs must not be sorted or merged. For
// example, {1, 1} and {229, 238} fill elements 0 to 10, and {13, 15} then puts SID 13 (comma) in
// element 11, which is glyph 12.
constexpr SidRun kExpertRuns[] = {
    {1, 1},     {229, 238}, {13, 15},   {99, 99},   {239, 248}, {27, 28},   {249, 265},
    {266, 266}, {109, 110}, {267, 299}, {300, 318}, {158, 158}, {155, 155}, {163, 163},
    {319, 326}, {150, 150}, {164, 164}, {169, 169}, {327, 378},
};
constexpr auto kExpertCharset = expand_sid_runs<165>(kExpertRuns);

// This is a selection from the runs above in the same glyph order. The gaps are intended: SID 252
// is left out between {249, 251} and {253, 266}, and 271 between {267, 270} and {272, 272}.
constexpr SidRun kExpertSubsetRuns[] = {
    {1, 1},     {231, 232}, {235, 238}, {13, 15},   {99, 99},   {239, 248}, {27, 28},
    {249, 251}, {253, 266}, {109, 110}, {267, 270}, {272, 272}, {300, 302}, {305, 305},
    {314, 315}, {158, 158}, {155, 155}, {163, 163}, {320, 326}, {150, 150}, {164, 164},
    {169, 169}, {327, 346},
};
constexpr auto kExpertSubsetCharset = expand_sid_runs<86>(kExpertSubsetRuns);

// Runs of consecutive codes with consecutive SIDs.
struct CodeRun {
  // Codes run from first_code to last_code, both included.
  std::uint8_t first_code, last_code;
  // The SID of first_code; later codes of the run count up from it in step.
  std::uint16_t first_sid;
};

// Turns each run into one code and SID pair per code. For {161, 175, 96}, code 163 gets SID 96 +
// (163 - 161) = 98, which is sterling.
template <std::size_t N, std::size_t R>
constexpr std::array<CffCodeSid, N> expand_code_runs(const CodeRun (&runs)[R]) {
  std::array<CffCodeSid, N> out{};
  std::size_t n = 0;
  // The inner counter has to be wider than a byte: the last expert run ends at code 255, and an
  // 8-bit counter would wrap to 0 there and never pass the end.
  for (const CodeRun& r : runs)
    for (unsigned c = r.first_code; c <= r.last_code; ++c)
      out[n++] = CffCodeSid{static_cast<std::uint8_t>(c),
                            static_cast<std::uint16_t>(r.first_sid + (c - r.first_code))};
  // Catches runs that give fewer than N codes, which would otherwise leave zeroed pairs at the end
  // of the table.
  if (n != N) throw "code runs do not match the encoding size";
  return out;
}

// Codes that no run covers, such as 0 to 31 and 127 to 160, have no entry at all in the expanded
// table. A reader therefore has to treat a missing code as unencoded.
constexpr CodeRun kStandardEncodingRuns[] = {
    {32, 126, 1},   {161, 175, 96}, {177, 180, 111}, {182, 189, 115}, {191, 191, 123},
    {193, 200, 124}, {202, 203, 132}, {205, 208, 134}, {225, 225, 138}, {227, 227, 139},
    {232, 235, 140}, {241, 241, 144}, {245, 245, 145}, {248, 251, 146},
};
constexpr auto kStandardEncoding = expand_code_runs<149>(kStandardEncodingRuns);

// Codes rise through the table while the SIDs jump about, because some glyphs share names with the
// standard set. Codes 188, 189 and 190, for instance, map to SIDs 158, 155 and 163: onequarter,
// onehalf, threequarters.
constexpr CodeRun kExpertEncodingRuns[] = {
    {32, 32, 1},     {33, 34, 229},   {36, 43, 231},   {44, 46, 13},    {47, 47, 99},
    {48, 57, 239},   {58, 59, 27},    {60, 63, 249},   {65, 69, 253},   {73, 73, 258},
    {76, 79, 259},   {82, 84, 263},   {86, 86, 266},   {87, 88, 109},   {89, 91, 267},
    {93, 126, 270},  {161, 163, 304}, {166, 170, 307}, {172, 172, 312}, {175, 177, 313},
    {180, 182, 316}, {188, 188, 158}, {189, 189, 155}, {190, 190, 163}, {191, 197, 319},
    {200, 200, 326}, {201, 201, 150}, {202, 202, 164}, {203, 203, 169}, {204, 255, 327},
};
constexpr auto kExpertEncoding = expand_code_runs<165>(kExpertEncodingRuns);

}  // namespace

// The bound is tested before the lookup, so any 16-bit value may be passed in. The returned view
// points to a string literal and needs no owner.
std::string_view standard_string(std::uint16_t sid) noexcept {
  return sid < kStandardStringCount ? kCffStandardStrings[sid] : std::string_view{};
}

// Glyph 0 is not in the list, so the SID of glyph g is element g - 1.
std::span<const std::uint16_t> expert_charset() noexcept { return kExpertCharset; }
std::span<const std::uint16_t> expert_subset_charset() noexcept { return kExpertSubsetCharset; }
// The pairs are packed, so the index is not the code: element 0 is code 32. Use the `code` field
// to place an entry.
std::span<const CffCodeSid> standard_encoding() noexcept { return kStandardEncoding; }
std::span<const CffCodeSid> expert_encoding() noexcept { return kExpertEncoding; }

}  // namespace vorn_fonts::cff_data
