#include "pdf_reader/content/substitute.h"

#include <array>
#include <initializer_list>
#include <cmath>
#include <mutex>
#include <expected>
#include <string>
#include <vector>

#include "common/text.h"
#include "fonts/builtin_fonts.h"
#include "fonts/system_fonts.h"
#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "pdf_reader/content/installed_fonts.h"
#include "pdf_reader/content/simple_fonts.h"

namespace vorn_pdf_reader::font {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kStandard14[] = {
    "Times-Roman",     "Times-Bold",        "Times-Italic",          "Times-BoldItalic", "Helvetica",
    "Helvetica-Bold",  "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier",          "Courier-Bold",
    "Courier-Oblique", "Courier-BoldOblique", "Symbol",              "ZapfDingbats",
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The family with the style's suffix: Regular, Bold, Italic or BoldItalic.
std::string styled(std::string_view family, bool bold, bool italic) {
  std::string out(family);
  out += bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "-Regular");
  return out;
}

// Subset tag off, and a "*" suffix (everything from the last "*") cut.
std::string_view clean_name(std::string_view name) {
  name = strip_subset_tag(name);
  if (const auto star = name.rfind('*'); star != std::string_view::npos) name = name.substr(0, star);
  return name;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    if (contains(s, part)) return true;
  return false;
}

// The style a lowercased name gives, each part only when the name says it.
struct NamedStyle {
  std::optional<bool> bold, italic;
};

NamedStyle named_style(std::string_view lower) {
  NamedStyle named;
  if (contains_any(lower, {"bold", "demi", "black", "heavy"})) named.bold = true;
  else if (contains_any(lower, {"regular", "light", "medium"})) named.bold = false;
  if (contains_any(lower, {"italic", "oblique"})) named.italic = true;
  else if (contains_any(lower, {"regular", "upright"})) named.italic = false;
  return named;
}

std::string first_choice(std::string_view clean, const SubstituteStyle& style) {
  if (const auto program = vorn_fonts::builtin_fonts::alias_program(clean)) return std::string(*program);
  const std::string lower = vorn_common::ascii_lower(clean);
  // Of the weight words only these two pick the bold of a family the name
  // names.
  const NamedStyle named = named_style(lower);
  const bool bold = (contains(lower, "bold") || contains(lower, "demi")) || (!named.bold && style.bold());
  const bool italic = named.italic.value_or(style.italic());
  // "serif" is tested before the sans families, so a "sans-serif" name
  // gets the serif family.
  if (contains(lower, "times") || contains(lower, "serif")) return styled("NimbusRoman", bold, italic);
  for (std::string_view sans : {"helvetica", "arial", "sans", "calibri", "verdana", "tahoma"})
    if (contains(lower, sans)) return styled("NimbusSans", bold, italic);
  if (contains(lower, "courier") || contains(lower, "mono")) return styled("NimbusMonoPS", bold, italic);
  return std::string(clean);
}

// A Type 1 program in either form, plain or segmented (.pfb: installed
// Type 1 fonts come as often one way as the other; the reader takes the
// plain form only).
std::expected<vorn_fonts::Type1Font, std::string> parse_program(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0x80) return vorn_fonts::type1_parser::parse_type1(join_pfb_segments(bytes));
  return vorn_fonts::type1_parser::parse_type1(bytes);
}

// A built-in program parsed once per process and copied out: substitutes
// are made afresh for every page that needs one, and the programs never
// change. Nothing when the name is not one of them or it does not parse.
std::optional<vorn_fonts::Type1Font> parsed_builtin(std::string_view name) {
  constexpr std::size_t kCount = vorn_fonts::builtin_fonts::kBuiltinFontCount;
  static std::array<std::once_flag, kCount> once;
  static std::array<std::optional<vorn_fonts::Type1Font>, kCount> parsed;
  const auto programs = vorn_fonts::builtin_fonts::programs();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (programs[i].name != name) continue;
    std::call_once(once[i], [&] {
      if (auto p = vorn_fonts::type1_parser::parse_type1(programs[i].data)) parsed[i] = std::move(*p);
    });
    return parsed[i];
  }
  return std::nullopt;
}

// The charstring advance of a glyph of the program times FontMatrix a, or
// nothing when the glyph is missing or its charstring fails.
std::optional<double> glyph_advance(const vorn_fonts::Type1Font& program, std::string_view glyph) {
  const auto it = program.charstrings.find(glyph);
  if (it == program.charstrings.end()) return std::nullopt;
  const auto run = vorn_fonts::charstring::execute_charstring(it->second, program.subrs, program.len_iv, true);
  if (!run) return std::nullopt;
  return run->width.x * program.font_matrix[0];
}

}  // namespace

std::span<const SubstituteAlias> substitute_font_aliases() { return vorn_fonts::builtin_fonts::aliases(); }

std::optional<std::span<const std::uint8_t>> substitute_font_program(std::string_view name) {
  return vorn_fonts::builtin_fonts::find_program(name);
}

bool is_standard_14_alias(std::string_view name) {
  std::string dashed(name);
  for (char& c : dashed)
    if (c == ',') c = '-';
  for (std::string_view s : kStandard14)
    if (dashed == s) return true;
  return false;
}

SubstituteStyle SubstituteStyle::of_descriptor(const PdfDict* descriptor) {
  SubstituteStyle style;
  if (!descriptor) return style;
  style.flags = static_cast<std::uint32_t>(descriptor->get_int("Flags").value_or(0));
  style.font_weight = descriptor->get_f64("FontWeight");
  style.stem_v = descriptor->get_f64("StemV");
  style.italic_angle = descriptor->get_f64("ItalicAngle");
  return style;
}

bool SubstituteStyle::italic() const {
  return (flags & 64) != 0 || (italic_angle && std::fabs(*italic_angle) >= 1);
}

bool SubstituteStyle::bold() const {
  if ((flags & (1u << 18)) != 0) return true;
  if (font_weight) return *font_weight >= 600;
  return stem_v && *stem_v >= 110;
}

std::string substitute_font_name(std::string_view name, const SubstituteStyle& style) {
  return first_choice(clean_name(name), style);
}

std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       const SubstituteStyle& style, std::int64_t first_char, std::int64_t last_char) {
  return substitute_font(name, names, widths, has_widths, loader, style, first_char, last_char,
                         vorn_fonts::system_fonts::get_system_font_cache());
}

std::optional<PdfFont> substitute_font(std::string_view name, const SimpleEncoding& names,
                                       const SimpleWidths& widths, bool has_widths, const ResourceLoader* loader,
                                       const SubstituteStyle& style, std::int64_t first_char, std::int64_t last_char,
                                       const vorn_fonts::SystemFontCache& index) {
  const std::string_view clean = clean_name(name);
  const std::string chosen = first_choice(clean, style);

  const auto from_loader = [&](std::string_view n) -> std::optional<Bytes> {
    if (loader == nullptr || !*loader) return std::nullopt;
    return (*loader)(n);
  };

  // Bytes from the loader or an installed file, else the name of a
  // built-in program.
  std::optional<Bytes> program = from_loader(chosen);
  std::optional<std::string> builtin;
  bool installed = false;
  if (!program) {
    if (const auto path = index.get_font_path(chosen)) {
      if (auto bytes = read_font_file(*path, chosen)) {
        program = std::move(*bytes);
        installed = true;
      }
    }
  }
  if (!program && substitute_font_program(chosen)) builtin = chosen;
  if (!program && !builtin) {
    // The name says nothing of use: the descriptor gives the family (fixed
    // pitch, else serif or not) and what the name does not say of the
    // style.
    const NamedStyle named = named_style(vorn_common::ascii_lower(clean));
    const bool bold = named.bold.value_or(style.bold());
    const bool italic = named.italic.value_or(style.italic());
    const std::string_view family = (style.flags & 1) != 0   ? "NimbusMonoPS"
                                    : (style.flags & 2) != 0 ? "NimbusRoman"
                                                             : "NimbusSans";
    std::string second = styled(family, bold, italic);
    program = from_loader(second);
    if (!program) builtin = std::move(second);
  }

  std::optional<vorn_fonts::Type1Font> parsed;
  if (program) {
    if (auto p = parse_program(*program)) parsed = std::move(*p);
    // An installed file under a built-in program's name need not be that
    // program: the system's OpenType edition of the same font carries the
    // same PostScript name, and whichever file the index met first answers.
    // The built-in program serves then; other names keep no substitute.
    if (!parsed && installed) parsed = parsed_builtin(chosen);
  } else {
    parsed = parsed_builtin(*builtin);
  }
  if (!parsed) return std::nullopt;

  Type1PdfFont font;
  font.program = std::move(*parsed);
  const vorn_fonts::Type1Font& p = font.program;
  font.encoding = names;
  font.weight_vector = p.weight_vector;
  font.font_matrix = p.font_matrix;
  font.builtin_encoding_fallback = false;
  font.stretch_to_widths = false;

  if (!has_widths) {
    const double notdef = glyph_advance(p, ".notdef").value_or(0);
    for (std::size_t code = 0; code < 256; ++code) {
      const std::string_view glyph = names[code] ? std::string_view(*names[code]) : std::string_view(".notdef");
      if (p.charstrings.find(glyph) == p.charstrings.end()) {
        font.widths[code] = notdef;
      } else {
        font.widths[code] = glyph_advance(p, glyph).value_or(0);
      }
    }
  } else {
    font.widths = widths;
    const std::string lower = vorn_common::ascii_lower(clean);
    const bool symbolic_name =
        contains(lower, "wingding") || contains(lower, "webding") || contains(lower, "dingbat");
    if (!symbolic_name) {
      double pdf_sum = 0, sub_sum = 0;
      int counted = 0;
      const std::int64_t last = std::min<std::int64_t>(last_char, 255);
      for (std::int64_t code = std::max<std::int64_t>(first_char, 0); code <= last; ++code) {
        const double pdf_width = widths[std::size_t(code)];
        const auto& glyph = names[std::size_t(code)];
        if (!(pdf_width > 0) || !glyph || *glyph == "space" || *glyph == ".notdef") continue;
        const auto advance = glyph_advance(p, *glyph);
        if (!advance || !(*advance > 0)) continue;
        const double ratio = pdf_width / *advance;
        if (!(ratio > 0.5 && ratio < 2.0)) continue;
        pdf_sum += pdf_width;
        sub_sum += *advance;
        ++counted;
      }
      if (counted >= 3 && sub_sum > 0) {
        const double ratio = pdf_sum / sub_sum;
        if (!is_standard_14_alias(clean) && std::abs(ratio - 1.0) > 0.03) {
          font.font_matrix[0] *= ratio;
          font.stretch_to_widths = true;
        }
      }
    }
  }
  return PdfFont{std::move(font)};
}

}  // namespace vorn_pdf_reader::font
