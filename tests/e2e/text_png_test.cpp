// Text rendered to PNG by the vorn executable: where the ink of the
// built-in fonts lands, against the fonts' own metrics.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "e2e/png_e2e_util.h"
#include "fonts/cff_test_builder.h"
#include "fonts/truetype.h"
#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"

namespace {

using namespace png_e2e;

struct GlyphMetrics {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  double width = 0;
};

// The outline box and advance of one glyph, read from the font file the
// executable carries.
GlyphMetrics glyph_metrics(const std::string& file, const std::string& glyph) {
  std::ifstream in(std::string(VORN_URW_T1_DIR) + "/" + file + ".t1", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto font = vorn_fonts::type1_parser::parse_type1(bytes);
  EXPECT_TRUE(font) << file;
  GlyphMetrics m;
  if (!font) return m;
  const auto cs = font->charstrings.find(glyph);
  EXPECT_NE(cs, font->charstrings.end());
  if (cs == font->charstrings.end()) return m;
  auto r = vorn_fonts::charstring::execute_charstring(cs->second, font->subrs, font->len_iv, false);
  EXPECT_TRUE(r);
  if (!r) return m;
  m.width = r->width.x;
  const auto add = [&m](double x, double y) {
    m.x0 = std::min(m.x0, x);
    m.x1 = std::max(m.x1, x);
    m.y0 = std::min(m.y0, y);
    m.y1 = std::max(m.y1, y);
  };
  for (const auto& s : r->path) {
    if (const auto* p = std::get_if<vorn_geometry::MoveTo>(&s)) add(p->x, p->y);
    if (const auto* p = std::get_if<vorn_geometry::LineTo>(&s)) add(p->x, p->y);
    if (const auto* p = std::get_if<vorn_geometry::CurveTo>(&s)) add(p->x3, p->y3);
  }
  return m;
}

bool inked(const PngPicture& p, std::uint32_t x, std::uint32_t y) { return png_px(p, x, y).a > 0; }

struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

TEST(TextPng, HelloInTimesRoman) {
  PngDir dir("text_hello");
  const std::string file = dir.add("hello.ps",
                                   "%!PS\n/Times-Roman findfont 24 scalefont setfont\n"
                                   "72 720 moveto (Hello) show currentpoint == ==\nshowpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  // 72 + (722 + 444 + 278 + 278 + 500) x 0.024
  EXPECT_EQ(r.out, "720.0 \n125.328 \nshowpage: Creating png file for page 1\n");
  const auto pic = read_png(dir.path + "/hello-0001.png");
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  // Ink only between the origin and the current point, from the
  // descender of the o to the ascender of the l.
  const GlyphMetrics l = glyph_metrics("NimbusRoman-Regular", "l");
  const GlyphMetrics o = glyph_metrics("NimbusRoman-Regular", "o");
  const double top = 720 + l.y1 * 0.024, bottom = 720 + o.y0 * 0.024;
  std::size_t ink = 0;
  for (std::uint32_t y = 0; y < pic->height; ++y)
    for (std::uint32_t x = 0; x < pic->width; ++x) {
      if (!inked(*pic, x, y)) continue;
      ++ink;
      EXPECT_GE(x, 71u);
      EXPECT_LE(x, 126u);
      EXPECT_GE(y, static_cast<std::uint32_t>(792 - top) - 1);
      EXPECT_LE(y, static_cast<std::uint32_t>(792 - bottom) + 1);
    }
  EXPECT_GT(ink, 150u);
  // Half-way up the H there is ink within its advance and none before its
  // side bearing.
  const GlyphMetrics h = glyph_metrics("NimbusRoman-Regular", "H");
  const auto mid = static_cast<std::uint32_t>(792 - 720 - h.y1 * 0.012);
  bool stem = false;
  for (auto x = static_cast<std::uint32_t>(72 + h.x0 * 0.024); x < 72 + h.width * 0.024; ++x) stem |= inked(*pic, x, mid);
  EXPECT_TRUE(stem);
  EXPECT_FALSE(inked(*pic, 71, mid));
}

// Two letters I per base font at 60 points on a 150-dpi page: the middle
// of each outline box is inked, just outside the boxes is not.
TEST(TextPng, BaseFontsPlaceTheirGlyphs) {
  const std::pair<const char*, const char*> fonts[] = {
      {"Times-Roman", "NimbusRoman-Regular"},   {"Times-Bold", "NimbusRoman-Bold"},
      {"Helvetica", "NimbusSans-Regular"},      {"Helvetica-Bold", "NimbusSans-Bold"},
      {"Courier", "NimbusMonoPS-Regular"},      {"Courier-Bold", "NimbusMonoPS-Bold"},
      {"Palatino-Roman", "P052-Roman"},         {"NewCenturySchlbk-Roman", "C059-Roman"},
      {"Bookman-Light", "URWBookman-Light"},    {"AvantGarde-Book", "URWGothic-Book"},
      {"Helvetica-Narrow", "NimbusSansNarrow-Regular"},
  };
  std::string body;
  for (std::size_t i = 0; i < std::size(fonts); ++i)
    body += "/" + std::string(fonts[i].first) + " findfont 60 scalefont setfont 72 " + std::to_string(720 - 64 * i) +
            " moveto (II) show\n";
  PngDir dir("text_base");
  const PngPicture pic = png_render(dir, body, {"--dpi", "150"});
  ASSERT_EQ(pic.width, 1275u);
  const double s = 150.0 / 72.0, size = 0.06;
  const auto px = [&](double x) { return static_cast<std::uint32_t>(x * s); };
  const auto row = [&](double y) { return static_cast<std::uint32_t>(1650 - y * s); };
  for (std::size_t i = 0; i < std::size(fonts); ++i) {
    const GlyphMetrics m = glyph_metrics(fonts[i].second, "I");
    const double y = 720.0 - 64.0 * i;
    const double cy = y + (m.y0 + m.y1) / 2 * size;
    for (int k = 0; k < 2; ++k) {
      const double ox = 72 + k * m.width * size;
      const double cx = ox + (m.x0 + m.x1) / 2 * size;
      EXPECT_TRUE(inked(pic, px(cx), row(cy))) << fonts[i].first << " glyph " << k;
      EXPECT_FALSE(inked(pic, px(cx), row(y + m.y1 * size) - 3)) << fonts[i].first << " above " << k;
      EXPECT_FALSE(inked(pic, px(cx), row(y + m.y0 * size) + 3)) << fonts[i].first << " below " << k;
    }
    EXPECT_FALSE(inked(pic, px(72 + m.x0 * size) - 3, row(cy))) << fonts[i].first << " left";
    EXPECT_FALSE(inked(pic, px(72 + (m.width + m.x1) * size) + 3, row(cy))) << fonts[i].first << " right";
  }
}

// A font asked for by the older name of its base font draws the glyphs of
// the standard name's face: each line under an older name, and 30 points
// below it the same line under the standard name, have the same pixels,
// and the faces differ from one another.
TEST(TextPng, OlderNamesOfTheBaseFontsDrawTheirFaces) {
  const std::pair<const char*, const char*> fonts[] = {
      {"NimbusRomNo9L-Regu", "Times-Roman"},       {"NimbusSanL-Bold", "Helvetica-Bold"},
      {"NimbusMonL-ReguObli", "Courier-Oblique"},  {"URWPalladioL-Ital", "Palatino-Italic"},
      {"CenturySchL-Roma", "NewCenturySchlbk-Roman"}, {"URWChanceryL-MediItal", "ZapfChancery-MediumItalic"},
  };
  std::string body;
  for (std::size_t i = 0; i < std::size(fonts); ++i) {
    const int y = 740 - 80 * static_cast<int>(i);
    for (const auto& [name, at] : {std::pair{fonts[i].first, y}, std::pair{fonts[i].second, y - 30}})
      body += "/" + std::string(name) + " findfont 20 scalefont setfont 72 " + std::to_string(at) +
              " moveto (Hamburgefonstiv 123) show\n";
  }
  PngDir dir("text_older_names");
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  // The rows of a line, from 6 points below its baseline to 20 above.
  const auto line = [&](int y) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t r = png_row(y + 20); r < png_row(y - 6); ++r)
      rows.insert(rows.end(), pic.rgba.begin() + static_cast<std::ptrdiff_t>(r * pic.width * 4),
                  pic.rgba.begin() + static_cast<std::ptrdiff_t>((r + 1) * pic.width * 4));
    return rows;
  };
  std::vector<std::vector<std::uint8_t>> faces;
  for (std::size_t i = 0; i < std::size(fonts); ++i) {
    const int y = 740 - 80 * static_cast<int>(i);
    const auto older = line(y), standard = line(y - 30);
    std::size_t inked = 0;
    for (std::size_t a = 3; a < standard.size(); a += 4) inked += standard[a] != 0;
    EXPECT_GT(inked, 500u) << fonts[i].second;
    EXPECT_TRUE(older == standard) << fonts[i].first << " draws another face than " << fonts[i].second;
    for (const auto& other : faces) EXPECT_FALSE(other == standard) << fonts[i].second;
    faces.push_back(standard);
  }
}

// A Type 3 square glyph replayed from the cache, drawn again at twice the
// size after a scale, placed by xshow, and placed after the stringwidth of
// a Type 1 glyph: ink inside each square, none in the gaps. 72 dpi: a device pixel is a point, y from the top.
TEST(TextPng, Type3GlyphsCacheScaleAndXshow) {
  PngDir dir("text_type3");
  const PngPicture pic = png_render(
      dir,
      "/Sq << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /Encoding [] "
      "/BuildChar {pop pop 1.5 0 0 0 1 1 setcachedevice 0 0 1 1 rectfill} >> definefont pop "
      "/Sq findfont 20 scalefont setfont 100 700 moveto (AA) show "
      "gsave 2 2 scale 50 300 moveto (A) show grestore "
      "100 400 moveto (AAA) [50 100 0] xshow "
      "/Times-Roman findfont 20 scalefont setfont (H) stringwidth 200 add exch 100 add exch moveto "
      "/Sq findfont 20 scalefont setfont (A) show\n",
      {"--dpi", "72"});
  ASSERT_EQ(pic.width, 612u);
  const auto at = [&](double x, double y) { return inked(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y)); };
  // (AA): squares 100..120 and 130..150.
  EXPECT_TRUE(at(110, 710));
  EXPECT_TRUE(at(140, 710));
  EXPECT_FALSE(at(125, 710));
  EXPECT_FALSE(at(155, 710));
  // Scaled twice: 100..140 by 600..640.
  EXPECT_TRUE(at(135, 635));
  EXPECT_FALSE(at(145, 620));
  // xshow: squares at 100, 150 and 250.
  EXPECT_TRUE(at(110, 410));
  EXPECT_TRUE(at(160, 410));
  EXPECT_TRUE(at(260, 410));
  EXPECT_FALSE(at(130, 410));
  EXPECT_FALSE(at(200, 410));
  // Past the stringwidth of a Times H (722 x 0.02 = 14.44): a square at
  // (114.44, 200).
  EXPECT_TRUE(at(124, 210));
  EXPECT_TRUE(at(115, 210));
  EXPECT_FALSE(at(113, 210));
}

// Type 3 text aligned by its own stringwidth, as documents right-align
// and centre lines: the squares end at the right margin and sit centred,
// and the measuring painted nothing.
TEST(TextPng, Type3TextAlignedByItsStringwidth) {
  PngDir dir("text_type3_width");
  const PngPicture pic = png_render(
      dir,
      "/Sq << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /Encoding [] "
      "/BuildChar {pop pop 1.5 0 0 0 1 1 setcachedevice 0 0 1 1 rectfill} >> definefont pop "
      "/Sq findfont 20 scalefont setfont "
      "(AAA) dup stringwidth pop 500 exch sub 700 moveto show "
      "(AA) dup stringwidth pop 2 div 306 exch sub 400 moveto show\n",
      {"--dpi", "72"});
  ASSERT_EQ(pic.width, 612u);
  const auto at = [&](double x, double y) { return inked(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y)); };
  // Right-aligned at 500: squares 410..430, 440..460, 470..490.
  EXPECT_TRUE(at(415, 710));
  EXPECT_TRUE(at(485, 710));
  EXPECT_FALSE(at(405, 710));
  EXPECT_FALSE(at(465, 710));
  EXPECT_FALSE(at(495, 710));
  // Centred on 306: squares 276..296 and 306..326.
  EXPECT_TRUE(at(280, 410));
  EXPECT_TRUE(at(320, 410));
  EXPECT_FALSE(at(272, 410));
  EXPECT_FALSE(at(300, 410));
  // Nothing at the origin, where a measuring run would have painted.
  EXPECT_FALSE(at(5, 5));
}

// The same words drawn from the CFF FontSet, and through a composite font
// of FMapType 2 over the Type 1 font, ink the same pixels as the Type 1
// font itself (the CFF outlines within rounding of the page raster).
TEST(TextPng, FontSetAndCompositeFontsDrawLikeTheType1Font) {
  const std::string words = "72 720 moveto (Hello World) show 72 600 moveto (gravity) show";
  const auto render = [](const std::string& name, const std::string& body) {
    PngDir dir(name);
    return png_render(dir, body, {"--dpi", "144"});
  };
  const PngPicture type1 = render("text_t1", "/NimbusRoman-Regular findfont 36 scalefont setfont " + words);
  const PngPicture cff = render("text_cff",
                                "/NimbusRoman-Regular-CFF /FontSet findresource pop "
                                "/NimbusRoman-Regular findfont dup /FontType get 2 ne {stop} if "
                                "36 scalefont setfont " + words);
  const PngPicture composite = render(
      "text_type0",
      "/C << /FontType 0 /FMapType 2 /FontMatrix [36 0 0 36 0 0] /Encoding [0] "
      "/FDepVector [/NimbusRoman-Regular findfont] >> definefont setfont "
      "72 720 moveto <0048 0065 006C 006C 006F 0020 0057 006F 0072 006C 0064> show "
      "72 600 moveto <0067 0072 0061 0076 0069 0074 0079> show");
  ASSERT_EQ(type1.width, cff.width);
  ASSERT_EQ(type1.width, composite.width);
  std::size_t ink = 0, cff_differs = 0, composite_differs = 0;
  for (std::uint32_t y = 0; y < type1.height; ++y)
    for (std::uint32_t x = 0; x < type1.width; ++x) {
      const bool a = inked(type1, x, y);
      ink += a;
      cff_differs += a != inked(cff, x, y);
      composite_differs += a != inked(composite, x, y);
    }
  EXPECT_GT(ink, 5000u);
  EXPECT_EQ(composite_differs, 0u);
  // Edge pixels only: far fewer than the glyphs' ink.
  EXPECT_LT(cff_differs, ink / 20) << cff_differs << " of " << ink;
}

// A CMap of one-byte and two-byte codes (the capitals as two-byte codes
// 8041 to 805A, the rest as one-byte codes), composed over the Type 1
// font, and that composite font nested in an escape font and in an 8/8
// font beside the Type 1 font: each draws the words with the pixels of
// the Type 1 font itself.
TEST(TextPng, CompositeFontsWithCMapsOfMixedWidthsDrawLikeTheType1Font) {
  const auto render = [](const std::string& name, const std::string& body) {
    PngDir dir(name);
    return png_render(dir, body, {"--dpi", "144"});
  };
  const PngPicture type1 = render("text_mixed_t1", "/NimbusRoman-Regular findfont 36 scalefont setfont "
                                                   "72 720 moveto (Hello World) show 72 600 moveto (gravity) show");
  const std::string mixed =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Mixed def "
      "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def "
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange "
      "2 begincidrange <00> <7F> 0 <8041> <805A> 65 endcidrange endcmap "
      "CMapName currentdict /CMap defineresource pop end end "
      "/MixedRoman /Mixed [/NimbusRoman-Regular findfont] composefont pop\n";
  const std::string root = "/Root << /FontType 0 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
                           "/FDepVector [/NimbusRoman-Regular findfont /MixedRoman findfont] /FMapType ";
  const PngPicture pages[] = {
      render("text_mixed_cmap", mixed + "/MixedRoman findfont 36 scalefont setfont "
                                        "72 720 moveto <8048 656C6C6F20 8057 6F726C64> show "
                                        "72 600 moveto <67726176697479> show"),
      render("text_mixed_escape", mixed + root + "3 >> definefont 36 scalefont setfont "
                                          "72 720 moveto <FF01 8048 656C6C6F20 8057 6F726C64> show "
                                          "72 600 moveto <67 FF01 726176697479> show"),
      render("text_mixed_88", mixed + root + "2 >> definefont 36 scalefont setfont "
                                      "72 720 moveto <01 8048 0065 016C 016C 006F 0020 01 8057 006F 0072 006C 0064> "
                                      "show 72 600 moveto <0067 0072 0061 0076 0069 0074 0079> show"),
  };
  std::size_t ink = 0;
  for (std::uint32_t y = 0; y < type1.height; ++y)
    for (std::uint32_t x = 0; x < type1.width; ++x) ink += inked(type1, x, y);
  EXPECT_GT(ink, 5000u);
  for (const PngPicture& page : pages) {
    ASSERT_EQ(page.width, type1.width);
    ASSERT_EQ(page.height, type1.height);
    EXPECT_TRUE(page.rgba == type1.rgba);
  }
}

// A CID-keyed CFF FontSet in the document itself, composed with
// Identity-H: CID 1 is a square 300 units wide, CID 2 a square 700 wide
// (glyphs 2 and 1 of a charset that gives them CIDs 1 and 2), CID 9 has no
// glyph and advances by DW. At 100 points on a 72-dpi page.
TEST(TextPng, CidKeyedCffFontSetInTheDocument) {
  cff_test::FontSpec f;
  f.name = "DocCID";
  f.ros = std::vector<int>{cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  f.charstrings = {cff_test::t2("endchar"), cff_test::t2("700 0 0 rmoveto 500 hlineto 500 vlineto -500 hlineto endchar"),
                   cff_test::t2("300 0 0 rmoveto 100 hlineto 100 vlineto -100 hlineto endchar")};
  f.charset = cff_test::Bytes{0, 0, 2, 0, 1};
  f.fd_select = cff_test::Bytes{0, 0, 0, 0};
  f.fd_array.push_back(cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {}}});
  const cff_test::Bytes cff = cff_test::build_cff(cff_test::SetSpec{{f}, {"Adobe", "Identity"}, {}});
  PngDir dir("text_cid");
  const std::string file = dir.add(
      "cid.ps", "%!PS\n/FontSetInit /ProcSet findresource begin /DocSet " + std::to_string(cff.size()) + " StartData " +
                    std::string(cff.begin(), cff.end()) +
                    "\nend\n/Identity-H /CMap findresource pop /DocH /Identity-H [/DocCID] composefont "
                    "100 scalefont setfont 100 500 moveto <0001 0009 0002 0001> show showpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  const auto pic = read_png(dir.path + "/cid-0001.png");
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  const auto at = [&](double x, double y) { return inked(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y)); };
  // CID 1 at x 100: 100..110; CID 9 moves 100; CID 2 at 230: 230..280;
  // CID 1 again at 300.
  EXPECT_TRUE(at(105, 505));
  EXPECT_FALSE(at(115, 505));
  EXPECT_FALSE(at(200, 505));
  EXPECT_TRUE(at(235, 540));
  EXPECT_TRUE(at(275, 505));
  EXPECT_FALSE(at(285, 505));
  EXPECT_TRUE(at(305, 505));
  EXPECT_FALSE(at(315, 505));
}

// The CIDFont of type1_test::cid_font_resource composed with Identity-H,
// at 100 points on a 72-dpi page.
std::string cid_type1_program(bool hex) {
  return "%!PS\n" + type1_test::cid_font_resource(hex) +
         "countdictstack =\n/TestH /Identity-H [/TestCID] composefont 100 scalefont setfont\n"
         "<000100020001> stringwidth pop =\n100 500 moveto <000100020001> show showpage\n";
}

TEST(TextPng, CidFontType0ProgramsWithBinaryAndHexData) {
  std::optional<PngPicture> binary;
  for (const bool hex : {false, true}) {
    PngDir dir(hex ? "text_cid_hex" : "text_cid_binary");
    const std::string file = dir.add("cid.ps", cid_type1_program(hex));
    const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
    // The font's dictionary and the procedure set's have ended; the three
    // glyphs advance 0.5, 1 and 0.5 em.
    EXPECT_TRUE(r.out.starts_with("3\n200.0\n")) << hex << "\n" << r.out << r.err;
    auto pic = read_png(dir.path + "/cid-0001.png");
    ASSERT_TRUE(pic) << r.err;
    const auto at = [&](double x, double y) {
      return inked(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y));
    };
    // CID 1 at 100: ink from 110 to 140; CID 2 at 150: 150 to 190 and 40
    // high; CID 1 again at 250: 260 to 290.
    EXPECT_TRUE(at(125, 515)) << hex;
    EXPECT_FALSE(at(105, 515)) << hex;
    EXPECT_FALSE(at(145, 515)) << hex;
    EXPECT_TRUE(at(170, 535)) << hex;
    EXPECT_FALSE(at(170, 545)) << hex;
    EXPECT_FALSE(at(195, 515)) << hex;
    EXPECT_FALSE(at(255, 515)) << hex;
    EXPECT_TRUE(at(275, 515)) << hex;
    if (!hex) {
      png_e2e::expect_reference(*pic);
      binary = std::move(*pic);
      continue;
    }
    ASSERT_TRUE(binary);
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < pic->height; ++y)
      for (std::uint32_t x = 0; x < pic->width; ++x) differ += inked(*pic, x, y) != inked(*binary, x, y);
    EXPECT_EQ(differ, 0u);
  }
}

// charpath then fill paints the glyphs show paints; glyphshow by name the
// glyphs the codes name; xshow by explicit widths the glyphs of show.
TEST(TextPng, CharpathGlyphshowAndXshowPaintLikeShow) {
  const auto render = [](const std::string& name, const std::string& body) {
    PngDir dir(name);
    return png_render(dir, "/Times-Roman findfont 48 scalefont setfont " + body, {"--dpi", "144"});
  };
  const PngPicture shown = render("text_show", "72 700 moveto (Hamburgefonts) show");
  const PngPicture filled = render("text_charpath", "newpath 72 700 moveto (Hamburgefonts) false charpath fill");
  const PngPicture by_name = render(
      "text_glyphshow", "72 700 moveto [/H /a /m /b /u /r /g /e /f /o /n /t /s] {glyphshow} forall");
  const PngPicture placed = render("text_xshow",
                                   "72 700 moveto (Hamburgefonts) [(Hamburgefonts) {1 string dup 0 4 -1 roll put "
                                   "stringwidth pop} forall] xshow");
  std::size_t ink = 0, fill_differs = 0, name_differs = 0, xshow_differs = 0;
  for (std::uint32_t y = 0; y < shown.height; ++y)
    for (std::uint32_t x = 0; x < shown.width; ++x) {
      const bool a = inked(shown, x, y);
      ink += a;
      fill_differs += a != inked(filled, x, y);
      name_differs += a != inked(by_name, x, y);
      xshow_differs += a != inked(placed, x, y);
    }
  EXPECT_GT(ink, 5000u);
  EXPECT_LT(fill_differs, ink / 50) << fill_differs << " of " << ink;
  EXPECT_EQ(name_differs, 0u);
  EXPECT_EQ(xshow_differs, 0u);
}

// Glyphs come from the coverage cache wherever they land: a Type 3 glyph
// that shows Times-Roman text, replayed from the Type 3 cache at each of its
// places, paints what the same procedure paints run afresh every time, and
// text shown over a clip keeps the clip.
TEST(TextPng, CachedGlyphsLandWhereTheirFillsWould) {
  const auto render = [](const std::string& name, const std::string& width_op) {
    PngDir dir(name);
    return png_render(dir,
                      "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
                      "/Encoding 256 array 0 1 255 {1 index exch /A put} for "
                      "/BuildChar {pop pop " + width_op + " /Times-Roman findfont 700 scalefont setfont "
                      "0 0 moveto (ag) show} >> definefont pop "
                      "/T3 findfont 30 scalefont setfont 30.3 700.15 moveto (AAAA) show "
                      "/T3 findfont 23.7 scalefont setfont 40.6 640.4 moveto (AAAAA) show "
                      "gsave 50 560 40 40 rectclip /Times-Roman findfont 40 scalefont setfont "
                      "40.1 570.2 moveto (gag) show grestore",
                      {"--dpi", "100"});
  };
  const PngPicture cached = render("text_t3_cached", "1000 0 0 -300 1000 1000 setcachedevice");
  const PngPicture fresh = render("text_t3_fresh", "1000 0 setcharwidth");
  ASSERT_EQ(cached.width, fresh.width);
  std::size_t ink = 0, differ = 0;
  for (std::uint32_t y = 0; y < cached.height; ++y)
    for (std::uint32_t x = 0; x < cached.width; ++x) {
      ink += inked(cached, x, y);
      differ += png_px(cached, x, y).a != png_px(fresh, x, y).a;
    }
  EXPECT_GT(ink, 2000u);
  EXPECT_EQ(differ, 0u) << " of " << ink;
  // The clip: nothing right of x = 90 points in the clipped line.
  const auto px = [](double pt) { return static_cast<std::uint32_t>(pt * 100 / 72); };
  std::size_t clipped_ink = 0, beyond = 0;
  for (std::uint32_t y = cached.height - px(600); y < cached.height - px(560); ++y)
    for (std::uint32_t x = px(30); x < px(140); ++x) {
      const bool in = x < px(90) + 1 && x + 1 > px(50);
      (in ? clipped_ink : beyond) += inked(cached, x, y);
    }
  EXPECT_GT(clipped_ink, 100u);
  EXPECT_EQ(beyond, 0u);
}

namespace truetype_text {

namespace tt = vorn_fonts::truetype;

std::vector<std::uint8_t> dejavu_sans() {
  std::ifstream in(VORN_TEST_DEJAVU_SANS, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The box of a glyph's outline at 100 points, its origin at (x, y).
Box glyph_box(const std::vector<std::uint8_t>& ttf, std::uint16_t gid, double x, double y) {
  const double upem = tt::get_units_per_em(ttf);
  const auto glyf = tt::get_glyf_data(ttf, gid);
  EXPECT_TRUE(glyf);
  Box b;
  if (!glyf) return b;
  const auto add = [&](double gx, double gy) { b.add(x + gx * 100 / upem, y + gy * 100 / upem); };
  for (const auto& seg : tt::parse_glyf_to_path(*glyf, tt::glyf_lookup(ttf))) {
    if (const auto* p = std::get_if<vorn_geometry::MoveTo>(&seg)) add(p->x, p->y);
    if (const auto* p = std::get_if<vorn_geometry::LineTo>(&seg)) add(p->x, p->y);
    if (const auto* p = std::get_if<vorn_geometry::CurveTo>(&seg)) add(p->x3, p->y3);
  }
  return b;
}

// A glyph's advance at 100 points.
double glyph_advance(const std::vector<std::uint8_t>& ttf, std::uint16_t gid) {
  return *tt::get_advance_width(ttf, gid) * 100 / static_cast<double>(tt::get_units_per_em(ttf));
}

// The font file as the strings of an sfnts array.
std::string sfnts_strings(const std::vector<std::uint8_t>& ttf) {
  std::string sfnts;
  static const char* kHex = "0123456789abcdef";
  for (std::size_t at = 0; at < ttf.size(); ++at) {
    if (at % 30000 == 0) sfnts += at ? ">\n<" : "<";
    sfnts += kHex[ttf[at] >> 4];
    sfnts += kHex[ttf[at] & 15];
  }
  return sfnts + ">";
}

bool within(const Box& b, double x, double y) {
  return x >= b.x0 - 1.5 && x <= b.x1 + 1.5 && y >= b.y0 - 1.5 && y <= b.y1 + 1.5;
}

// The inked pixels of rows [top, bottom) of a page drawn at 72 dpi, by
// where they lie: in the first box, else in the second, else outside both.
struct InkInBoxes {
  std::size_t first = 0, second = 0, outside = 0;
};
InkInBoxes ink_in_boxes(const PngPicture& pic, const Box& first, const Box& second, std::uint32_t top,
                        std::uint32_t bottom) {
  InkInBoxes n;
  for (std::uint32_t y = top; y < std::min(bottom, pic.height); ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      if (!inked(pic, x, y)) continue;
      const double ux = x + 0.5, uy = 792 - (y + 0.5);
      if (within(first, ux, uy)) ++n.first;
      else if (within(second, ux, uy)) ++n.second;
      else ++n.outside;
    }
  return n;
}

}  // namespace truetype_text

// The two ways a plotting program writes its text: the TrueType font
// itself as a Type 42 font built from sfnts strings, after asking whether
// the interpreter draws that FontType, and glyph procedures in a Type 3
// font; both shown glyph by glyph with glyphshow.
TEST(TextPng, Type42FontFromSfntsWithGlyphshow) {
  namespace tt = vorn_fonts::truetype;
  using namespace truetype_text;
  const std::vector<std::uint8_t> ttf = dejavu_sans();
  ASSERT_GT(ttf.size(), 1000u);
  const auto cmap = tt::parse_cmap(ttf);
  const auto gid_h = cmap.lookup('H'), gid_i = cmap.lookup('I');
  ASSERT_TRUE(gid_h && gid_i);
  // The boxes of the glyphs at 100 points, placed at 72 600.
  const double advance_h = glyph_advance(ttf, *gid_h);
  const Box h = glyph_box(ttf, *gid_h, 72, 600), i = glyph_box(ttf, *gid_i, 72 + advance_h, 600);
  const std::string sfnts = sfnts_strings(ttf);
  PngDir dir("text_type42");
  const std::string file = dir.add(
      "plot.ps", "%!PS-Adobe-3.0\n"
                 "42 /FontType resourcestatus { pop pop } { (no TrueType rasterizer) print stop } ifelse\n"
                 "10 dict begin\n/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n/FontName /DejaVuSans def\n"
                 "/PaintType 0 def\n/FontBBox [-2090 -948 3673 2524] def\n/Encoding StandardEncoding def\n"
                 "/CharStrings 3 dict dup begin\n/.notdef 0 def\n/H " + std::to_string(*gid_h) + " def\n/I " +
                 std::to_string(*gid_i) + " def\nend readonly def\n/sfnts [\n" + sfnts + "\n] def\n"
                 "FontName currentdict end definefont pop\n"
                 "/DejaVuSans findfont 100 scalefont setfont\n72 600 moveto /H glyphshow /I glyphshow\n"
                 "currentpoint pop 72 sub ==\nshowpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  // The current point moved by the two advances.
  EXPECT_NEAR(std::atof(r.out.c_str()), advance_h + glyph_advance(ttf, *gid_i), 1e-6) << r.out;
  const auto pic = read_png(dir.path + "/plot-0001.png");
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  // Ink within the two boxes only, and plenty of it in each.
  const InkInBoxes ink = ink_in_boxes(*pic, h, i, 0, pic->height);
  EXPECT_GT(ink.first, 1000u);
  EXPECT_GT(ink.second, 500u);
  EXPECT_EQ(ink.outside, 0u);
  // Between the stems of the H, above its bar, is paper.
  EXPECT_FALSE(inked(*pic, static_cast<std::uint32_t>((h.x0 + h.x1) / 2), static_cast<std::uint32_t>(792 - h.y1 + 5)));
}

// A code that a Type 42 font's Encoding names .notdef paints nothing,
// however the font's glyph 0 looks (DejaVu Sans draws a box there), and
// moves the pen by glyph 0's advance: in show, in xshow, through charpath
// and as a character of a composite font.
TEST(TextPng, Type42NotdefPaintsNothing) {
  namespace tt = vorn_fonts::truetype;
  using namespace truetype_text;
  const std::vector<std::uint8_t> ttf = dejavu_sans();
  ASSERT_GT(ttf.size(), 1000u);
  const auto gid_h = tt::parse_cmap(ttf).lookup('H');
  ASSERT_TRUE(gid_h);
  const double advance_h = glyph_advance(ttf, *gid_h), advance_notdef = glyph_advance(ttf, 0);
  // The box of glyph 0 is not empty: the check below would see it.
  const Box notdef = glyph_box(ttf, 0, 0, 0);
  ASSERT_GT(notdef.x1 - notdef.x0, 20);
  const std::string widths = "[" + std::to_string(advance_h) + " " + std::to_string(advance_notdef) + " 0]";
  const double past = 2 * advance_h + advance_notdef;
  // Each line prints how far the pen went.
  struct Line {
    const char* name;
    double y;
    std::string paint;
    double moved;
  };
  const Line lines[] = {
      {"show", 650, "(H\\001H) show currentpoint pop 72 sub ==", past},
      {"xshow", 500, "(H\\001H) " + widths + " xshow currentpoint pop 72 sub ==", advance_h + advance_notdef},
      {"charpath", 350, "(H\\001H) false charpath currentpoint pop 72 sub == fill", past},
      {"a composite font", 200,
       "/Composite findfont 100 scalefont setfont <004800010048> show currentpoint pop 72 sub ==", past},
  };
  std::string program =
      "%!PS\n10 dict begin\n/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n/FontName /DejaVuSans def\n"
      "/PaintType 0 def\n/FontBBox [-2090 -948 3673 2524] def\n"
      "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 72 /H put\n"
      "/CharStrings 2 dict dup begin\n/.notdef 0 def\n/H " +
      std::to_string(*gid_h) + " def\nend readonly def\n/sfnts [\n" + sfnts_strings(ttf) +
      "\n] def\nFontName currentdict end definefont pop\n"
      "/Composite << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0]"
      " /FDepVector [/DejaVuSans findfont] >> definefont pop\n";
  for (const Line& l : lines)
    program += "/DejaVuSans findfont 100 scalefont setfont newpath 72 " + std::to_string(l.y) + " moveto " + l.paint + "\n";
  PngDir dir("text_type42_notdef");
  const std::string file = dir.add("notdef.ps", program + "showpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  const auto pic = read_png(dir.path + "/notdef-0001.png");
  ASSERT_TRUE(pic) << r.err;
  std::istringstream moved(r.out);
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    // The pen went past both glyphs and the .notdef between them.
    double x = 0;
    ASSERT_TRUE(moved >> x) << r.out;
    EXPECT_NEAR(x, l.moved, 0.01);
    const Box first = glyph_box(ttf, *gid_h, 72, l.y);
    const Box second = glyph_box(ttf, *gid_h, 72 + advance_h + advance_notdef, l.y);
    const InkInBoxes ink = ink_in_boxes(*pic, first, second, static_cast<std::uint32_t>(792 - l.y - 120),
                                        static_cast<std::uint32_t>(792 - l.y + 30));
    EXPECT_GT(ink.first, 1000u);
    EXPECT_GT(ink.second, 1000u);
    EXPECT_EQ(ink.outside, 0u);
  }
}

TEST(TextPng, Type3FontWithGlyphshowAndCharpath) {
  PngDir dir("text_type3");
  const std::string file = dir.add(
      "plot.ps",
      "%!PS-Adobe-3.0\n"
      "/mpldict 8 dict def mpldict begin /_d { bind def } bind def /m { moveto } _d /l { lineto } _d "
      "/cl { closepath } _d /sc { setcachedevice } _d /ce { closepath fill } _d end\n"
      "mpldict begin\n"
      "10 dict begin\n/FontName /Shapes def\n/PaintType 0 def\n/FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "/FontBBox [0 0 1000 1000] def\n/FontType 3 def\n/Encoding [/A /B] def\n"
      "/CharStrings 3 dict dup begin\n/.notdef {0 0 0 0 0 0 sc} _d\n"
      "/A {800 0 0 0 600 700 sc 0 0 m 600 0 l 300 700 l ce} _d\n"
      "/B {700 0 0 0 500 700 sc 0 0 m 500 0 l 500 700 l 0 700 l cl 100 100 m 100 600 l 400 600 l 400 100 l ce} _d\n"
      "end readonly def\n"
      "/BuildGlyph {exch /CharStrings get exch 2 copy known not {pop /.notdef} if get exec} _d\n"
      "/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} _d\n"
      "FontName currentdict end definefont pop\n"
      "/Shapes findfont 100 scalefont setfont\n"
      "72 600 moveto /A glyphshow /B glyphshow /nosuch glyphshow\n"
      "newpath 72 400 moveto <0001> true charpath fill\n"
      "newpath 72 200 moveto <01> false charpath gsave 1 0 0 setrgbcolor fill grestore\n"
      "currentpoint exch == ==\nshowpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  EXPECT_EQ(r.out.substr(0, r.out.find("showpage")), "142.0 \n200.0 \n") << r.out;
  const auto pic = read_png(dir.path + "/plot-0001.png");
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  const auto at = [&](double x, double y) { return png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y)); };
  for (const double base : {600.0, 400.0}) {
    // The triangle: inside near its foot, paper beside its apex.
    EXPECT_EQ(at(102, base + 20), kPngInk) << base;
    EXPECT_EQ(at(76, base + 66), kPngNothing) << base;
    // The frame after it (the advance of 80) with its hole.
    EXPECT_EQ(at(157, base + 35), kPngInk) << base;
    EXPECT_EQ(at(177, base + 35), kPngNothing) << base;
    EXPECT_EQ(at(205, base + 35), kPngNothing) << base;
  }
  // The frame alone, filled in red through charpath.
  EXPECT_EQ(at(77, 235), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(97, 235), kPngNothing);
}

// Upright text lies on the nearest whole pixel across its baseline: words
// within half a pixel of one pixel edge (a quarter above or below it, half
// a pixel above) paint alike, half a pixel below goes to the next edge down.
// Rotated text and text of fewer than six pixels to the em keep their
// quarter pixels.
TEST(TextPng, UprightBaselinesLieOnTheNearestWholePixel) {
  PngDir dir("text_baselines");
  const PngPicture pic = png_render(
      dir,
      "/Helvetica findfont 12 scalefont setfont 50 700 moveto (Hag) show 150 700.25 moveto (Hag) show "
      "250 699.75 moveto (Hag) show 350 700.5 moveto (Hag) show 450 699.5 moveto (Hag) show "
      "/Helvetica findfont 200 scalefont setfont 50 450 moveto (l) show 150 449.625 moveto (l) show "
      "/Helvetica findfont 12 scalefont setfont "
      "gsave 100 250 translate 30 rotate 0 0 moveto (Hag) show grestore "
      "gsave 200 249.5 translate 30 rotate 0 0 moveto (Hag) show grestore "
      "gsave 300 249 translate 30 rotate 0 0 moveto (Hag) show grestore "
      "/Helvetica findfont 5 scalefont setfont 50 100 moveto (Hag) show 100 99.5 moveto (Hag) show "
      "/Helvetica findfont 7 scalefont setfont 150 100 moveto (Hag) show 200 99.625 moveto (Hag) show",
      {"--dpi", "72"});
  // The box of a word whose origin is at column x, row y (of the page's 72
  // dpi pixels), reaching `up` rows above its baseline.
  const auto word = [&](std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t up) {
    return png_alpha_box(pic, x - 2, y - up, width, up + 6);
  };
  const auto ink = [](const std::vector<std::uint8_t>& alpha) {
    std::size_t n = 0;
    for (const std::uint8_t a : alpha) n += a > 0;
    return n;
  };
  const auto first = word(50, 92, 30, 14);
  EXPECT_GT(ink(first), 50u);
  for (const std::uint32_t x : {150u, 250u, 350u}) EXPECT_EQ(word(x, 92, 30, 14), first) << "the word at " << x;
  EXPECT_EQ(word(450, 93, 30, 14), first) << "half a pixel below";
  const auto large = word(50, 342, 40, 150);
  EXPECT_GT(ink(large), 1000u);
  EXPECT_EQ(word(150, 342, 40, 150), large);
  // Rotated: half a pixel down differs; a whole pixel down is the same.
  const auto rotated = word(100, 542, 40, 30);
  EXPECT_GT(ink(rotated), 50u);
  EXPECT_NE(word(200, 542, 40, 30), rotated);
  EXPECT_EQ(word(300, 543, 40, 30), rotated);
  // Five points at 72 dpi keep their phase, seven do not.
  const auto small = word(50, 692, 16, 6);
  EXPECT_GT(ink(small), 10u);
  EXPECT_NE(word(100, 692, 16, 6), small);
  const auto seven = word(150, 692, 20, 8);
  EXPECT_EQ(word(200, 692, 20, 8), seven);
}

// Lines of Times, Helvetica and Courier raised by every eighth of a pixel
// (a run of flat-footed H, whose ink ends on its baseline) end solid on the
// pixel edge nearest their baseline, with no ink below it: on the edge
// under them up to half a pixel raised, on the one above from five
// eighths; so do words turned a quarter, on the column nearest theirs.
TEST(TextPng, BaselinesAtEveryEighthOfAPixelLieOnTheNearestEdge) {
  PngDir dir("text_baseline_eighths");
  std::string body;
  const char* fonts[] = {"Times-Roman", "Helvetica", "Courier"};
  for (int f = 0; f < 3; ++f) {
    body += "/" + std::string(fonts[f]) + " findfont 12 scalefont setfont\n";
    for (int k = 0; k < 8; ++k)
      body += std::to_string(40 + 70 * k) + " " + std::to_string(700 - 60 * f + k / 8.0) + " moveto (HHH) show\n";
  }
  body += "/Helvetica findfont 12 scalefont setfont\n";
  for (int k = 0; k < 8; ++k)
    body += "gsave " + std::to_string(60 + 40 * k + k / 8.0) + " 300 translate 90 rotate 0 0 moveto (HHH) show grestore\n";
  expect_runs_on_their_nearest_edges(png_render(dir, body, {"--dpi", "72"}));
}

// A glyph cached from a font's program is drawn again from the program when
// that changes before the next show: an entry put into the font, its
// CharStrings, Subrs or Encoding, a procedure replaced, a Type 3 font's
// procedure written in place (or one it holds), a charstring's bytes
// written, the font defined again, a restore that brings the older program
// back; so too between the characters of one kshow or cshow whose
// procedure writes the font. The glyph `a` is a square (1000 x 1000 units) or a bar
// (1000 x 200); each program shows it at 100 points at x 50, changes the
// font, and shows it at x 200.
TEST(TextPng, CachedGlyphsFollowTheirFontProgram) {
  PngDir dir("text_program_changes");
  // Type 1 charstrings without encryption (lenIV -1): hsbw, a closed box
  // of 1000 by 1000 or by 200, endchar; and the same box as Subrs 0.
  const std::string type1 =
      "/sq <8B FA7C 0D 8B 8B 15 FA7C 06 FA7C 07 FE7C 06 09 0E> def\n"
      "/bar <8B FA7C 0D 8B 8B 15 FA7C 06 F75C 07 FE7C 06 09 0E> def\n"
      "/F 12 dict def F begin /FontType 1 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "/FontBBox [0 0 1000 1000] def /PaintType 0 def /Encoding 256 array def\n"
      "0 1 255 {Encoding exch /.notdef put} for Encoding 97 /a put Encoding 98 /b put\n"
      "/Private 5 dict def Private /lenIV -1 put Private /Subrs 2 array put\n"
      "/CharStrings 4 dict def CharStrings /.notdef <8B8B0D0E> put CharStrings /a sq put\n"
      "CharStrings /b bar put /FontName /VornProgram def end /VornProgram F definefont pop\n";
  const std::string type3 =
      "/T 12 dict def T begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "/FontBBox [0 0 1000 1000] def /Encoding 256 array def\n"
      "0 1 255 {Encoding exch /.notdef put} for Encoding 97 /a put\n"
      "/Procs 3 dict def Procs begin /a {0 0 1000 1000 rectfill} def /b {0 0 1000 200 rectfill} def\n"
      "/.notdef {} def end\n"
      "/BuildGlyph {1000 0 0 0 1000 1000 setcachedevice exch /Procs get exch get exec} def\n"
      "/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} def\n"
      "end /VornProgram3 T definefont pop\n";
  const std::string scaled = "/VornProgram findfont 100 scalefont setfont\n";
  const std::string scaled3 = "/VornProgram3 findfont 100 scalefont setfont\n";
  const std::string bar_glyph3 = "{1000 0 0 0 1000 1000 setcachedevice pop pop 0 0 1000 200 rectfill}";
  const struct {
    const char* what;
    std::string program;
    bool first_square, second_square;
  } cases[] = {
      {"a charstring put into CharStrings", type1 + scaled + "50 50 moveto (a) show F /CharStrings get /a bar put",
       true, false},
      {"CharStrings replaced in the font shown",
       type1 + "F /FontMatrix [0.1 0 0 0.1 0 0] put F setfont 50 50 moveto (a) show\n"
               "/cs 4 dict def cs /.notdef <8B8B0D0E> put cs /a bar put F /CharStrings cs put",
       true, false},
      {"a Subrs entry put",
       type1 + "F /Private get /Subrs get 0 <8B 8B 15 FA7C 06 FA7C 07 FE7C 06 09 0B> put\n"
               "F /CharStrings get /a <8B FA7C 0D 8B 0A 0E> put\n" +
           scaled + "50 50 moveto (a) show F /Private get /Subrs get 0 <8B 8B 15 FA7C 06 F75C 07 FE7C 06 09 0B> put",
       true, false},
      {"a charstring's bytes written", type1 + scaled + "50 50 moveto (a) show sq 10 16#F7 put sq 11 16#5C put", true,
       false},
      {"the font defined again",
       type1 + scaled + "50 50 moveto (a) show F /CharStrings get /a bar put /VornProgram F definefont pop " + scaled,
       true, false},
      {"a restore bringing the older CharStrings back",
       type1 + scaled + "/s save def F /CharStrings get /a bar put 50 50 moveto (a) show s restore", false, true},
      {"a Type 3 font's BuildGlyph replaced",
       type3 + "T /FontMatrix [0.1 0 0 0.1 0 0] put T setfont 50 50 moveto (a) show T /BuildGlyph " + bar_glyph3 +
           " put",
       true, false},
      {"a Type 3 font's Encoding entry put", type3 + scaled3 + "50 50 moveto (a) show T /Encoding get 97 /b put", true,
       false},
      {"a Type 3 font's glyph procedure replaced",
       type3 + scaled3 + "50 50 moveto (a) show T /Procs get /a {0 0 1000 200 rectfill} put", true, false},
      // Made before the change, the copy holds the procedure it was made
      // with, and draws with it still.
      {"a copy made before its origin's BuildGlyph was replaced",
       type3 + scaled3 + "50 50 moveto (a) show T /BuildGlyph " + bar_glyph3 + " put", true, true},
      {"a Type 3 font's glyph procedure written in place",
       type3 + scaled3 + "50 50 moveto (a) show T /Procs get /a get 3 200 put", true, false},
      {"a procedure inside a Type 3 font's glyph procedure written in place",
       type3 + "T /Procs get /a {0 0 {1000 1000} exec rectfill} put " + scaled3 +
           "50 50 moveto (a) show T /Procs get /a get 2 get 1 200 put",
       true, false},
      {"a Type 3 font's glyph procedure written by a kshow procedure between its characters",
       type3 + scaled3 + "50 50 moveto {pop pop T /Procs get /a get 3 200 put 200 50 moveto} (aa) kshow", true,
       false},
      {"a Type 3 font's glyph procedure written by a cshow procedure before it shows its character",
       type3 + scaled3 + "50 50 moveto (a) show 200 50 moveto\n"
                         "{pop pop pop T /Procs get /a get 3 200 put (a) show} (a) cshow",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PngPicture pic = png_render(dir, c.program + "\n200 50 moveto (a) show\n", {"--dpi", "72"});
    ASSERT_EQ(pic.height, 792u);
    const auto ink = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (inked(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y))) ++n;
      return n;
    };
    for (const auto& [x, square] : {std::pair{50, c.first_square}, std::pair{200, c.second_square}}) {
      EXPECT_EQ(ink(x + 5, 55, x + 95, 65), 90 * 10) << "the bottom of the glyph at " << x;
      EXPECT_EQ(ink(x + 5, 80, x + 95, 145), square ? 90 * 65 : 0) << "the top of the glyph at " << x;
    }
  }
}

// The same for the parts a font's glyphs are drawn from however deep they
// lie: the Private dictionary of a CIDFont's FDArray entry, its Subrs and a
// Subr's bytes, and the arrays a Type 3 font draws from when it holds many
// (more than a program is watched in, past which the font is drawn again
// at each show). The glyph is a box of 300 by 300 units or, changed, by
// 200, shown at 500 points at x 50 and again at x 300.
TEST(TextPng, CachedGlyphsFollowTheDeepPartsOfTheirFont) {
  PngDir dir("text_program_deep_changes");
  using type1_test::Cs;
  const auto hex = [](const type1_test::Bytes& b) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out = "<";
    for (const std::uint8_t c : b) (out += kDigits[c >> 4]) += kDigits[c & 15];
    return out + ">";
  };
  // The Subr that closes the CIDFont's box, 200 units high instead of 300:
  // as many bytes, so that it can be written over the other.
  const std::string bar_subr = hex(type1_test::encrypt_charstring(
      Cs().nums({0, 200}).op(type1_test::kRlineto).nums({-300, 0}).op(type1_test::kRlineto).op(type1_test::kReturn),
      4));
  const std::string cid = type1_test::cid_font_resource(true) +
                          "/VornDeep /Identity-H [/TestCID /CIDFont findresource] composefont pop\n"
                          "/VornDeep findfont 500 scalefont setfont 50 50 moveto <0001> show\n"
                          "/priv /TestCID /CIDFont findresource /FDArray get 0 get /Private get def\n";
  // A Type 3 font drawing its box from the last of `boxes` arrays.
  const auto type3 = [](int boxes) {
    const std::string last = std::to_string(boxes - 1);
    return "/T 12 dict def T begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
           "/FontBBox [0 0 1000 1000] def /Encoding 256 array def\n"
           "0 1 255 {Encoding exch /.notdef put} for Encoding 97 /a put\n"
           "/Boxes " + std::to_string(boxes) + " array def 0 1 " + last + " {Boxes exch [100 0 300 300] put} for\n"
           "/BuildGlyph {1000 0 0 0 1000 1000 setcachedevice pop /Boxes get " + last +
           " get aload pop rectfill} def\n"
           "/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} def\n"
           "end /VornDeep3 T definefont pop /VornDeep3 findfont 500 scalefont setfont 50 50 moveto (a) show\n"
           "T /Boxes get " + last + " get 3 200 put\n";
  };
  const struct {
    const char* what;
    std::string program;
    std::string second;
  } cases[] = {
      {"new Subrs in an FDArray entry's Private", cid + "priv /Subrs [" + bar_subr + "] put", "<0001>"},
      {"a Subrs entry of an FDArray entry put", cid + "priv /Subrs get 0 " + bar_subr + " put", "<0001>"},
      {"a Subr's bytes written", cid + "priv /Subrs get 0 get 0 " + bar_subr + " putinterval", "<0001>"},
      {"one of 300 arrays of a Type 3 font", type3(300), "(a)"},
      {"one of 20000 arrays of a Type 3 font", type3(20000), "(a)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.add("deep.ps", "%!PS\n" + c.program + "\n300 50 moveto " + c.second +
                                                    " show\nshowpage\n");
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", file});
    const auto pic = read_png(dir.path + "/deep-0001.png");
    ASSERT_TRUE(pic) << run.err;
    ASSERT_EQ(pic->height, 792u);
    const auto ink = [&](int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (inked(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y))) ++n;
      return n;
    };
    // The box's lower part, then the part a box of 200 units lacks.
    for (const auto& [x, square] : {std::pair{50, true}, std::pair{300, false}}) {
      EXPECT_EQ(ink(x + 60, 60, x + 190, 140), 130 * 80) << "the bottom of the glyph at " << x;
      EXPECT_EQ(ink(x + 60, 160, x + 190, 190), square ? 130 * 30 : 0) << "the top of the glyph at " << x;
    }
  }
}

// Pages of body text, whose rows are mostly zero bytes once filtered, are
// written by the run encoder in pieces of every band and chunk: they read
// back (the stream and its check whole) with the pixels of the reference,
// at 72 dpi (one band of several chunks) and 150 dpi (several bands).
TEST(TextPng, PagesOfBodyTextKeepTheirPixels) {
  PngDir dir("text_body");
  const std::string file = dir.add(
      "body.ps",
      "%!PS\n/fonts [/Times-Roman /Helvetica-Oblique /Courier /Times-Bold] def\n"
      "0 1 61 { /i exch def fonts i 4 mod get findfont 9 i 5 mod add scalefont setfont\n"
      "  36 760 i 12 mul sub moveto\n"
      "  (The quick brown fox jumps over the lazy dog; 0123456789, line ) show i 3 string cvs show } for\n"
      "showpage\n");
  for (const char* dpi : {"72", "150"}) {
    png_run(dir, {"--device", "png", "--dpi", dpi, file});
    const auto pic = read_png(dir.path + "/body-0001.png");
    ASSERT_TRUE(pic) << dpi;
    png_e2e::expect_reference(*pic);
    // Ink in every eighth of the text's height, so in every band.
    const double scale = pic->height / 792.0;
    for (std::uint32_t part = 0; part < 8; ++part) {
      std::size_t ink = 0;
      for (auto y = static_cast<std::uint32_t>((40 + part * 90) * scale); y < (40 + (part + 1) * 90) * scale; ++y)
        for (std::uint32_t x = 0; x < pic->width; ++x) ink += png_px(*pic, x, y).a > 0;
      EXPECT_GT(ink, 0u) << dpi << " part " << part;
    }
  }
}

}  // namespace
