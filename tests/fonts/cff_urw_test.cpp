// The CFF tables of the 35 URW OpenType fonts against the AFM metrics that
// come with the same fonts as Type 1 programs: names, widths, boxes and
// encodings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/cff_parser.h"
#include "fonts/type2_charstring.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kUrwFonts[] = {
    "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
    "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
    "StandardSymbolsPS", "D050000L",
    "NimbusSansNarrow-Regular", "NimbusSansNarrow-Bold", "NimbusSansNarrow-Oblique", "NimbusSansNarrow-BoldOblique",
    "P052-Roman", "P052-Bold", "P052-Italic", "P052-BoldItalic",
    "C059-Roman", "C059-Bold", "C059-Italic", "C059-BdIta",
    "URWBookman-Light", "URWBookman-Demi", "URWBookman-LightItalic", "URWBookman-DemiItalic",
    "URWGothic-Book", "URWGothic-Demi", "URWGothic-BookOblique", "URWGothic-DemiOblique",
    "Z003-MediumItalic",
};
static_assert(std::size(kUrwFonts) == 35);

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path << " is missing: the fonts-urw-base35 package provides it";
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t be(const Bytes& b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The 'CFF ' table of an OpenType file, from the table directory.
std::optional<Bytes> cff_table(const Bytes& otf) {
  if (otf.size() < 12 || be(otf, 0, 4) != 0x4F54544F) return std::nullopt;  // "OTTO"
  const std::size_t tables = be(otf, 4, 2);
  for (std::size_t i = 0; i < tables && 12 + 16 * (i + 1) <= otf.size(); ++i) {
    const std::size_t rec = 12 + 16 * i;
    if (be(otf, rec, 4) != 0x43464620) continue;  // "CFF "
    const std::size_t off = be(otf, rec + 8, 4), len = be(otf, rec + 12, 4);
    if (off + len > otf.size()) return std::nullopt;
    return Bytes(otf.begin() + static_cast<std::ptrdiff_t>(off), otf.begin() + static_cast<std::ptrdiff_t>(off + len));
  }
  return std::nullopt;
}

struct AfmGlyph {
  int code = -1;
  double wx = 0;
  std::array<double, 4> box{};
};

// "C 65 ; WX 722 ; N A ; B 15 0 706 674 ;" lines, by glyph name.
std::map<std::string, AfmGlyph> read_afm(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path << " is missing";
  std::map<std::string, AfmGlyph> glyphs;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("C ")) continue;
    AfmGlyph g;
    std::string name;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ';')) {
      std::istringstream f(field);
      std::string key;
      f >> key;
      if (key == "C") f >> g.code;
      else if (key == "WX") f >> g.wx;
      else if (key == "N") f >> name;
      else if (key == "B") f >> g.box[0] >> g.box[1] >> g.box[2] >> g.box[3];
    }
    glyphs[name] = g;
  }
  return glyphs;
}

// The box of every point of the outline, control points included: the
// AFM B boxes of these fonts are such boxes.
struct Box {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

Box control_box(const vorn_geometry::PsPath& path) {
  Box box;
  for (const auto& seg : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&seg)) {
      box.add(m->x, m->y);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&seg)) {
      box.add(l->x, l->y);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&seg)) {
      box.add(c->x1, c->y1);
      box.add(c->x2, c->y2);
      box.add(c->x3, c->y3);
    }
  }
  return box;
}

// The AFM files describe the Type 1 programs. In the two symbol fonts the
// OpenType outlines of a few glyphs were redrawn by a few units (their
// Type 1 outlines match the AFM boxes) and the other boxes are rounded to
// within a unit; their OpenType .notdef glyphs are 1000 wide, the Type 1
// ones 250 and 278. In the text fonts everything agrees exactly.
enum class Differs { Box, Width };
bool known_difference(std::string_view font, std::string_view glyph, Differs what) {
  struct Known {
    std::string_view font, glyph;
    Differs what;
  };
  static constexpr Known kKnown[] = {
      {"StandardSymbolsPS", "braceleft", Differs::Box}, {"StandardSymbolsPS", "braceleftmid", Differs::Box},
      {"StandardSymbolsPS", "braceright", Differs::Box}, {"StandardSymbolsPS", "bracerightmid", Differs::Box},
      {"StandardSymbolsPS", "omega1", Differs::Box},     {"StandardSymbolsPS", "pi", Differs::Box},
      {"StandardSymbolsPS", "proportional", Differs::Box}, {"StandardSymbolsPS", "tau", Differs::Box},
      {"D050000L", "a100", Differs::Box},                {"D050000L", "a189", Differs::Box},
      {"StandardSymbolsPS", ".notdef", Differs::Width}, {"D050000L", ".notdef", Differs::Width},
  };
  for (const Known& k : kKnown)
    if (k.font == font && k.glyph == glyph && k.what == what) return true;
  return false;
}
bool is_symbol_font(std::string_view font) { return font == "StandardSymbolsPS" || font == "D050000L"; }

TEST(CffUrwFonts, NamesWidthsBoxesAndEncodings) {
  for (const char* name : kUrwFonts) {
    SCOPED_TRACE(name);
    const Bytes otf = read_file(std::string(VORN_URW_OTF_DIR) + "/" + name + ".otf");
    const auto table = cff_table(otf);
    ASSERT_TRUE(table.has_value());
    const auto fonts = vorn_fonts::cff_parser::parse_cff(*table);
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    ASSERT_EQ(fonts->size(), 1u);
    const vorn_fonts::CffFont& font = fonts->front();
    EXPECT_EQ(font.name, name);
    EXPECT_FALSE(font.is_cid);
    ASSERT_FALSE(font.charstrings.empty());
    ASSERT_EQ(font.glyph_names.size(), font.charstrings.size());
    EXPECT_EQ(font.glyph_names[0], ".notdef");

    const auto afm = read_afm(std::string(VORN_URW_AFM_DIR) + "/" + name + ".afm");
    ASSERT_FALSE(afm.empty());
    std::map<std::string, std::size_t> glyph_of;
    for (std::size_t g = 0; g < font.glyph_names.size(); ++g) glyph_of[font.glyph_names[g]] = g;
    EXPECT_EQ(glyph_of.size(), font.glyph_names.size()) << "glyph names repeat";

    if (std::string_view(name) == "StandardSymbolsPS") {
      EXPECT_EQ(font.encoding, (std::array<std::uint16_t, 256>{}));
    }
    std::size_t checked = 0;
    for (const auto& [glyph_name, metrics] : afm) {
      SCOPED_TRACE(glyph_name);
      const auto it = glyph_of.find(glyph_name);
      ASSERT_NE(it, glyph_of.end());
      const Bytes& cs = font.charstrings[it->second];
      const auto r = vorn_fonts::type2_charstring::execute_type2_charstring(
          cs, font.local_subrs, font.global_subrs, font.default_width_x, font.nominal_width_x, false);
      ASSERT_TRUE(r.has_value()) << r.error();
      if (!known_difference(name, glyph_name, Differs::Width)) {
        EXPECT_EQ(r->width.x, metrics.wx);
      }
      EXPECT_FALSE(r->seac.has_value());
      const auto m = vorn_fonts::type2_charstring::execute_type2_charstring(
          cs, font.local_subrs, font.global_subrs, font.default_width_x, font.nominal_width_x, true);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->width.x, r->width.x);
      EXPECT_TRUE(m->path.empty());

      const Box box = control_box(r->path);
      if (box.empty()) {
        EXPECT_EQ(metrics.box[0], metrics.box[2]);
        EXPECT_EQ(metrics.box[1], metrics.box[3]);
      } else if (!known_difference(name, glyph_name, Differs::Box)) {
        const double tolerance = is_symbol_font(name) ? 1.0 : 0.0;
        EXPECT_NEAR(box.x0, metrics.box[0], tolerance);
        EXPECT_NEAR(box.y0, metrics.box[1], tolerance);
        EXPECT_NEAR(box.x1, metrics.box[2], tolerance);
        EXPECT_NEAR(box.y1, metrics.box[3], tolerance);
      }
      // The AFM codes are the Type 1 encodings; the CFF encodings agree
      // (the predefined Standard encoding in the text fonts, a custom one
      // in D050000L), except that StandardSymbolsPS leaves the encoding to
      // its cmap table: its custom CFF encoding maps no code.
      if (metrics.code >= 0 && std::string_view(name) != "StandardSymbolsPS") {
        EXPECT_EQ(font.encoding[static_cast<std::size_t>(metrics.code)], it->second);
      }
      ++checked;
    }
    // Every glyph of the program has its AFM line (.notdef aside).
    EXPECT_EQ(checked + (afm.count(".notdef") ? 0 : 1), font.charstrings.size());
  }
}

// Cut and damaged tables end with an error text or fonts whose glyphs run
// (to an outline or an error), never with a fault: the sanitizers watch.
TEST(CffUrwFonts, CutAndDamagedTables) {
  const Bytes otf = read_file(std::string(VORN_URW_OTF_DIR) + "/NimbusSans-Regular.otf");
  const auto table = cff_table(otf);
  ASSERT_TRUE(table.has_value());
  auto run_all = [](const Bytes& data) {
    const auto fonts = vorn_fonts::cff_parser::parse_cff(data);
    if (!fonts) return 0;
    int runs = 0;
    for (const auto& font : *fonts) {
      for (const Bytes& cs : font.charstrings) {
        (void)vorn_fonts::type2_charstring::execute_type2_charstring(cs, font.local_subrs, font.global_subrs,
                                                                     font.default_width_x, font.nominal_width_x, false);
        ++runs;
      }
    }
    return runs;
  };
  ASSERT_GT(run_all(*table), 800);
  for (std::size_t n = 0; n < table->size(); n += 997) run_all(Bytes(table->begin(), table->begin() + n));
  for (std::size_t n = table->size() - 40; n < table->size(); ++n)
    run_all(Bytes(table->begin(), table->begin() + static_cast<std::ptrdiff_t>(n)));
  // A fixed sequence of damaged copies: a few bytes each set to a value
  // that matters to the reader (operators, offsets, offSizes, numbers).
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::uint8_t values[] = {0, 1, 3, 4, 5, 12, 19, 28, 29, 30, 255, 0x80, 0xFF};
  for (int copy = 0; copy < 40; ++copy) {
    Bytes damaged = *table;
    for (int k = 0; k < 4; ++k) damaged[(next() >> 8) % damaged.size()] = values[(next() >> 8) % std::size(values)];
    run_all(damaged);
  }
}

}  // namespace
