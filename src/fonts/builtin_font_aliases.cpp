/*
 * Maps a requested font name to the name of the built-in program that stands in for it, such as
 * Helvetica to NimbusSans-Regular. One constant table holds the whole mapping, and two read-only
 * functions expose it: one hands out every row with its kind, the other answers a single name. The
 * lookup takes one step, since no program name in the second column appears again as a requested
 * name in the first. Nothing here is built at run time or changed afterwards, so no call has to
 * come before another.
 */
#include "fonts/builtin_fonts.h"

#include <iterator>

// The names the built-in programs answer to, apart from the programs
// themselves so that the build's resource maker can write PostScript's
// FontSubstitutions from the same table.

namespace vorn_fonts::builtin_fonts {

namespace {

// Each row gives the requested name, the program's name and the kind of alias. Every program
// listed has one Standard row and one EarlierUrw row; only the Times and the normal-width
// Helvetica faces also have TrueType rows. Program names follow no rule that would let them be
// derived from the request: Helvetica-Oblique gives NimbusSans-Italic, but
// Helvetica-Narrow-Oblique gives NimbusSansNarrow-Oblique, and NewCenturySchlbk-BoldItalic gives
// C059-BdIta. Copy them exactly when adding a row. Keep requested names unique, because the lookup
// stops at the first match and would never reach a second row for the same name.
constexpr BuiltinFontAlias kAliases[] = {
    {"Times-Roman", "NimbusRoman-Regular", FontAliasKind::Standard},
    {"TimesNewRoman", "NimbusRoman-Regular", FontAliasKind::TrueType},
    {"TimesNewRomanPS", "NimbusRoman-Regular", FontAliasKind::TrueType},
    {"TimesNewRomanPSMT", "NimbusRoman-Regular", FontAliasKind::TrueType},
    {"Times-Bold", "NimbusRoman-Bold", FontAliasKind::Standard},
    {"TimesNewRoman-Bold", "NimbusRoman-Bold", FontAliasKind::TrueType},
    {"TimesNewRoman,Bold", "NimbusRoman-Bold", FontAliasKind::TrueType},
    {"TimesNewRomanPS-Bold", "NimbusRoman-Bold", FontAliasKind::TrueType},
    {"TimesNewRomanPS-BoldMT", "NimbusRoman-Bold", FontAliasKind::TrueType},
    {"Times-Italic", "NimbusRoman-Italic", FontAliasKind::Standard},
    {"TimesNewRoman-Italic", "NimbusRoman-Italic", FontAliasKind::TrueType},
    {"TimesNewRoman,Italic", "NimbusRoman-Italic", FontAliasKind::TrueType},
    {"TimesNewRomanPS-Italic", "NimbusRoman-Italic", FontAliasKind::TrueType},
    {"TimesNewRomanPS-ItalicMT", "NimbusRoman-Italic", FontAliasKind::TrueType},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic", FontAliasKind::Standard},
    {"TimesNewRoman-BoldItalic", "NimbusRoman-BoldItalic", FontAliasKind::TrueType},
    {"TimesNewRomanPS-BoldItalic", "NimbusRoman-BoldItalic", FontAliasKind::TrueType},
    {"TimesNewRomanPS-BoldItalicMT", "NimbusRoman-BoldItalic", FontAliasKind::TrueType},
    {"Helvetica", "NimbusSans-Regular", FontAliasKind::Standard},
    {"ArialMT", "NimbusSans-Regular", FontAliasKind::TrueType},
    {"Arial", "NimbusSans-Regular", FontAliasKind::TrueType},
    {"Helvetica-Bold", "NimbusSans-Bold", FontAliasKind::Standard},
    {"Arial-BoldMT", "NimbusSans-Bold", FontAliasKind::TrueType},
    {"Arial-Bold", "NimbusSans-Bold", FontAliasKind::TrueType},
    {"Helvetica-Oblique", "NimbusSans-Italic", FontAliasKind::Standard},
    {"Arial-ItalicMT", "NimbusSans-Italic", FontAliasKind::TrueType},
    {"Arial-Italic", "NimbusSans-Italic", FontAliasKind::TrueType},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", FontAliasKind::Standard},
    {"Arial-BoldItalicMT", "NimbusSans-BoldItalic", FontAliasKind::TrueType},
    {"Arial-BoldItalic", "NimbusSans-BoldItalic", FontAliasKind::TrueType},
    {"Helvetica-Narrow", "NimbusSansNarrow-Regular", FontAliasKind::Standard},
    {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold", FontAliasKind::Standard},
    {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique", FontAliasKind::Standard},
    {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique", FontAliasKind::Standard},
    {"Courier", "NimbusMonoPS-Regular", FontAliasKind::Standard},
    {"Courier-Bold", "NimbusMonoPS-Bold", FontAliasKind::Standard},
    {"Courier-Oblique", "NimbusMonoPS-Italic", FontAliasKind::Standard},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic", FontAliasKind::Standard},
    {"Symbol", "StandardSymbolsPS", FontAliasKind::Standard},
    {"ZapfDingbats", "D050000L", FontAliasKind::Standard},
    {"Palatino-Roman", "P052-Roman", FontAliasKind::Standard},
    {"Palatino-Bold", "P052-Bold", FontAliasKind::Standard},
    {"Palatino-Italic", "P052-Italic", FontAliasKind::Standard},
    {"Palatino-BoldItalic", "P052-BoldItalic", FontAliasKind::Standard},
    {"NewCenturySchlbk-Roman", "C059-Roman", FontAliasKind::Standard},
    {"NewCenturySchlbk-Bold", "C059-Bold", FontAliasKind::Standard},
    {"NewCenturySchlbk-Italic", "C059-Italic", FontAliasKind::Standard},
    {"NewCenturySchlbk-BoldItalic", "C059-BdIta", FontAliasKind::Standard},
    {"Bookman-Light", "URWBookman-Light", FontAliasKind::Standard},
    {"Bookman-LightItalic", "URWBookman-LightItalic", FontAliasKind::Standard},
    {"Bookman-Demi", "URWBookman-Demi", FontAliasKind::Standard},
    {"Bookman-DemiItalic", "URWBookman-DemiItalic", FontAliasKind::Standard},
    {"AvantGarde-Book", "URWGothic-Book", FontAliasKind::Standard},
    {"AvantGarde-BookOblique", "URWGothic-BookOblique", FontAliasKind::Standard},
    {"AvantGarde-Demi", "URWGothic-Demi", FontAliasKind::Standard},
    {"AvantGarde-DemiOblique", "URWGothic-DemiOblique", FontAliasKind::Standard},
    {"ZapfChancery-MediumItalic", "Z003-MediumItalic", FontAliasKind::Standard},
    // The FontNames the same faces had in URW's earlier releases of the set
    // (its files a010013l to z003034l, families such as Nimbus Roman No9 L
    // and URW Palladio L), under which older documents and TeX font maps
    // still ask for them.
    {"URWGothicL-Book", "URWGothic-Book", FontAliasKind::EarlierUrw},
    {"URWGothicL-BookObli", "URWGothic-BookOblique", FontAliasKind::EarlierUrw},
    {"URWGothicL-Demi", "URWGothic-Demi", FontAliasKind::EarlierUrw},
    {"URWGothicL-DemiObli", "URWGothic-DemiOblique", FontAliasKind::EarlierUrw},
    {"URWBookmanL-Ligh", "URWBookman-Light", FontAliasKind::EarlierUrw},
    {"URWBookmanL-LighItal", "URWBookman-LightItalic", FontAliasKind::EarlierUrw},
    {"URWBookmanL-DemiBold", "URWBookman-Demi", FontAliasKind::EarlierUrw},
    {"URWBookmanL-DemiBoldItal", "URWBookman-DemiItalic", FontAliasKind::EarlierUrw},
    {"CenturySchL-Roma", "C059-Roman", FontAliasKind::EarlierUrw},
    {"CenturySchL-Bold", "C059-Bold", FontAliasKind::EarlierUrw},
    {"CenturySchL-Ital", "C059-Italic", FontAliasKind::EarlierUrw},
    {"CenturySchL-BoldItal", "C059-BdIta", FontAliasKind::EarlierUrw},
    {"Dingbats", "D050000L", FontAliasKind::EarlierUrw},
    {"NimbusSanL-Regu", "NimbusSans-Regular", FontAliasKind::EarlierUrw},
    {"NimbusSanL-Bold", "NimbusSans-Bold", FontAliasKind::EarlierUrw},
    {"NimbusSanL-ReguItal", "NimbusSans-Italic", FontAliasKind::EarlierUrw},
    {"NimbusSanL-BoldItal", "NimbusSans-BoldItalic", FontAliasKind::EarlierUrw},
    {"NimbusSanL-ReguCond", "NimbusSansNarrow-Regular", FontAliasKind::EarlierUrw},
    {"NimbusSanL-BoldCond", "NimbusSansNarrow-Bold", FontAliasKind::EarlierUrw},
    {"NimbusSanL-ReguCondItal", "NimbusSansNarrow-Oblique", FontAliasKind::EarlierUrw},
    {"NimbusSanL-BoldCondItal", "NimbusSansNarrow-BoldOblique", FontAliasKind::EarlierUrw},
    {"NimbusRomNo9L-Regu", "NimbusRoman-Regular", FontAliasKind::EarlierUrw},
    {"NimbusRomNo9L-Medi", "NimbusRoman-Bold", FontAliasKind::EarlierUrw},
    {"NimbusRomNo9L-ReguItal", "NimbusRoman-Italic", FontAliasKind::EarlierUrw},
    {"NimbusRomNo9L-MediItal", "NimbusRoman-BoldItalic", FontAliasKind::EarlierUrw},
    {"NimbusMonL-Regu", "NimbusMonoPS-Regular", FontAliasKind::EarlierUrw},
    {"NimbusMonL-Bold", "NimbusMonoPS-Bold", FontAliasKind::EarlierUrw},
    {"NimbusMonL-ReguObli", "NimbusMonoPS-Italic", FontAliasKind::EarlierUrw},
    {"NimbusMonL-BoldObli", "NimbusMonoPS-BoldItalic", FontAliasKind::EarlierUrw},
    {"URWPalladioL-Roma", "P052-Roman", FontAliasKind::EarlierUrw},
    {"URWPalladioL-Bold", "P052-Bold", FontAliasKind::EarlierUrw},
    {"URWPalladioL-Ital", "P052-Italic", FontAliasKind::EarlierUrw},
    {"URWPalladioL-BoldItal", "P052-BoldItalic", FontAliasKind::EarlierUrw},
    {"StandardSymL", "StandardSymbolsPS", FontAliasKind::EarlierUrw},
    {"URWChanceryL-MediItal", "Z003-MediumItalic", FontAliasKind::EarlierUrw},
};
// The sum is 35 Standard, 22 TrueType and 35 EarlierUrw rows. Adding or dropping a row stops the
// build until this number is changed with it, so a row lost by accident in an edit is noticed.
// Only the count is checked: a misspelt or repeated name still compiles.
static_assert(std::size(kAliases) == 92);

}  // namespace

// The table itself is local to this source file, so other code reaches the rows through this view.
// It refers to the static array without copying it and stays valid for the whole run. Rows come in
// table order with their kinds, which the single-name lookup does not report.
std::span<const BuiltinFontAlias> aliases() { return kAliases; }

// The answer refers to the table's static text, not to the argument, so it may be kept after the
// requested string is gone.
std::optional<std::string_view> alias_program(std::string_view requested) {
  // Names are compared whole and case-sensitively, with no trimming and no splitting into family
  // and style. TimesNewRoman,Bold is found only because that spelling has its own row; arial in
  // lower case matches nothing. A miss costs a pass over all 92 rows.
  for (const BuiltinFontAlias& a : kAliases)
    if (a.requested == requested) return a.file;
  // An empty result means only that the name is not an alias. A program's own name, such as
  // NimbusSans-Regular, ends here too, as does an empty request, so callers have to match program
  // names separately.
  return std::nullopt;
}

}  // namespace vorn_fonts::builtin_fonts
