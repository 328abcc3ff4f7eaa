#include "fonts/builtin_fonts.h"

#include <array>
#include <cstdlib>

// The table the generated assembler file lays out (builtin_fonts.S): one
// record per program, pointers and sizes 64 bits wide.
extern "C" {
struct VornBuiltinFontRecord {
  const char* name;
  std::uint64_t name_size;
  const std::uint8_t* data;
  std::uint64_t data_size;
};
extern const VornBuiltinFontRecord vorn_builtin_font_records[];
extern const std::uint64_t vorn_builtin_font_record_count;
}

static_assert(sizeof(void*) == 8, "the built-in font records are laid out for 64-bit pointers");
static_assert(sizeof(VornBuiltinFontRecord) == 32);

namespace vorn_fonts::builtin_fonts {

namespace {

constexpr BuiltinFontAlias kAliases[] = {
    {"Times-Roman", "NimbusRoman-Regular"},
    {"TimesNewRoman", "NimbusRoman-Regular"},
    {"TimesNewRomanPS", "NimbusRoman-Regular"},
    {"TimesNewRomanPSMT", "NimbusRoman-Regular"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"TimesNewRoman-Bold", "NimbusRoman-Bold"},
    {"TimesNewRoman,Bold", "NimbusRoman-Bold"},
    {"TimesNewRomanPS-Bold", "NimbusRoman-Bold"},
    {"TimesNewRomanPS-BoldMT", "NimbusRoman-Bold"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"TimesNewRoman-Italic", "NimbusRoman-Italic"},
    {"TimesNewRoman,Italic", "NimbusRoman-Italic"},
    {"TimesNewRomanPS-Italic", "NimbusRoman-Italic"},
    {"TimesNewRomanPS-ItalicMT", "NimbusRoman-Italic"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"TimesNewRoman-BoldItalic", "NimbusRoman-BoldItalic"},
    {"TimesNewRomanPS-BoldItalic", "NimbusRoman-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "NimbusRoman-BoldItalic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"ArialMT", "NimbusSans-Regular"},
    {"Arial", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Arial-BoldMT", "NimbusSans-Bold"},
    {"Arial-Bold", "NimbusSans-Bold"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Arial-ItalicMT", "NimbusSans-Italic"},
    {"Arial-Italic", "NimbusSans-Italic"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Arial-BoldItalicMT", "NimbusSans-BoldItalic"},
    {"Arial-BoldItalic", "NimbusSans-BoldItalic"},
    {"Helvetica-Narrow", "NimbusSansNarrow-Regular"},
    {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
    {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
    {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"},
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Symbol", "StandardSymbolsPS"},
    {"ZapfDingbats", "D050000L"},
    {"Palatino-Roman", "P052-Roman"},
    {"Palatino-Bold", "P052-Bold"},
    {"Palatino-Italic", "P052-Italic"},
    {"Palatino-BoldItalic", "P052-BoldItalic"},
    {"NewCenturySchlbk-Roman", "C059-Roman"},
    {"NewCenturySchlbk-Bold", "C059-Bold"},
    {"NewCenturySchlbk-Italic", "C059-Italic"},
    {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
    {"Bookman-Light", "URWBookman-Light"},
    {"Bookman-LightItalic", "URWBookman-LightItalic"},
    {"Bookman-Demi", "URWBookman-Demi"},
    {"Bookman-DemiItalic", "URWBookman-DemiItalic"},
    {"AvantGarde-Book", "URWGothic-Book"},
    {"AvantGarde-BookOblique", "URWGothic-BookOblique"},
    {"AvantGarde-Demi", "URWGothic-Demi"},
    {"AvantGarde-DemiOblique", "URWGothic-DemiOblique"},
    {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
};
static_assert(std::size(kAliases) == 57);

std::array<BuiltinFontProgram, kBuiltinFontCount> make_program_table() {
  // A build that assembled another number of programs is broken beyond use.
  if (vorn_builtin_font_record_count != kBuiltinFontCount) std::abort();
  std::array<BuiltinFontProgram, kBuiltinFontCount> t{};
  for (std::size_t i = 0; i < kBuiltinFontCount; ++i) {
    const VornBuiltinFontRecord& r = vorn_builtin_font_records[i];
    t[i] = BuiltinFontProgram{std::string_view(r.name, r.name_size), std::span(r.data, r.data_size)};
  }
  return t;
}

}  // namespace

std::span<const BuiltinFontProgram> programs() {
  static const std::array<BuiltinFontProgram, kBuiltinFontCount> table = make_program_table();
  return table;
}

std::optional<std::span<const std::uint8_t>> find_program(std::string_view name) {
  for (const BuiltinFontProgram& p : programs())
    if (p.name == name) return p.data;
  return std::nullopt;
}

std::span<const BuiltinFontAlias> aliases() { return kAliases; }

std::optional<std::string_view> alias_program(std::string_view requested) {
  for (const BuiltinFontAlias& a : kAliases)
    if (a.requested == requested) return a.file;
  return std::nullopt;
}

}  // namespace vorn_fonts::builtin_fonts
