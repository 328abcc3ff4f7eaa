// Composite fonts to PNG through the executable: non-embedded CJK fonts of
// each character collection drawn with the installed CJK face of their
// collection (found in a collection file through the system font index,
// which holds the CJK collections alone), serif or sans as their names
// say, also when the Ordering is missing and the CMap's name gives it; and
// embedded CFF CIDFonts whose font dictionaries carry their own FontMatrix,
// with the widths of their W arrays; and an embedded OpenType CFF CIDFont
// whose CIDs its charset maps, whatever its Unicode cmap holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "fonts/cff_test_builder.h"
#include "fonts/truetype_test_fonts.h"
#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace cjk_pages {

namespace fs = std::filesystem;
using png_e2e::PngDir;
using png_e2e::png_px;
using render_test::PngPicture;
using vorn_test::PdfFixture;

// A 300 x 100 page showing `codes` (hexadecimal) at 40 points from (20, 40)
// in font /F1, the object 20 and those after it.
std::string page_pdf(const std::string& codes, const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                     const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& streams = {}) {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 20 0 R >> >> "
               "/Contents 11 0 R >>");
  f.stream(11, "", "BT /F1 40 Tf 20 40 Td <" + codes + "> Tj ET");
  std::uint32_t last = 11;
  for (const auto& [n, body] : objects) {
    f.object(n, body);
    last = std::max(last, n);
  }
  for (const auto& [n, dict, data] : streams) {
    f.stream(n, dict, data);
    last = std::max(last, n);
  }
  const auto x = f.classic_xref({{0, last + 1}}, "/Size " + std::to_string(last + 1) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// Columns [x0, x1) of the page holding a pixel darker than mid-grey, rows
// [y0, y1) from the top.
int inked_columns(const PngPicture& pic, int x0, int x1, int y0, int y1) {
  int n = 0;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      const auto p = png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p.a > 0 && p.r + p.g + p.b < 3 * 128) {
        ++n;
        break;
      }
    }
  return n;
}

// The CJK collections the test set-up installs (fonts-noto-cjk).
constexpr const char* kNotoCjkDir = VORN_TEST_NOTO_CJK_DIR;
constexpr const char* kNotoCjkFiles[] = {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc",
                                         "NotoSerifCJK-Regular.ttc", "NotoSerifCJK-Bold.ttc"};

// The runs see, as installed fonts, the CJK collections alone (links in a
// folder of the test, whatever else the machine's folder holds), with
// HOME at a fresh folder.
class PdfCjkPng : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(fonts);
    for (const char* file : kNotoCjkFiles) fs::create_symlink(fs::path(kNotoCjkDir) / file, fonts / file);
    home_folder.emplace("HOME", home.c_str());
    font_folders.emplace("VORN_SYSTEM_FONT_DIRS", fonts.c_str());
  }
  PngDir dir{"pdf_cjk"};
  fs::path home = fs::path(dir.path) / "home";
  fs::path fonts = fs::path(dir.path) / "fonts";
  std::optional<vorn_test::ScopedEnvironment> home_folder, font_folders;
};

// Each CJK glyph of the text fills over half of its one-em cell (40 pixels at
// 72 dpi), as the Latin letters of a wrong font would not.
TEST_F(PdfCjkPng, NonEmbeddedFontsTakeTheInstalledFaceOfTheirCollection) {
  struct Case {
    const char* name;
    const char* encoding;
    const char* ordering;  // empty: no CIDSystemInfo
    const char* codes;
    int glyphs;
  };
  const Case cases[] = {
      {"Ryumin-Light", "Identity-H", "Japan1", "034B034D034F", 3},  // CIDs of a i u in hiragana
      {"KozMinPr6N-Regular", "UniJIS-UCS2-H", "Japan1", "65E5672C8A9E", 3},
      {"VornUnknownMincho", "90ms-RKSJ-H", "", "93FA967B8CEA", 3},  // Shift-JIS, no Ordering
      {"AdobeHeitiStd-Regular", "UniGB-UCS2-H", "GB1", "4E2D6587", 2},
      {"PMingLiU", "UniCNS-UCS2-H", "CNS1", "4E2D6587", 2},
      {"VornPlainKorean", "UniKS-UCS2-H", "Korea1", "D55CAE00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string info = *c.ordering ? std::string("/CIDSystemInfo << /Registry (Adobe) /Ordering (") +
                                               c.ordering + ") /Supplement 2 >> "
                                         : std::string();
    dir.add("cjk.pdf",
            page_pdf(c.codes, {{20, std::string("<< /Type /Font /Subtype /Type0 /BaseFont /") + c.name + " /Encoding /" +
                                        c.encoding + " /DescendantFonts [21 0 R] >>"},
                               {21, std::string("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /") + c.name + " " +
                                        info + "/FontDescriptor 22 0 R /DW 1000 >>"},
                               {22, std::string("<< /Type /FontDescriptor /FontName /") + c.name +
                                        " /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 "
                                        "/Descent -120 /CapHeight 700 /StemV 80 >>"}}));
    const auto r = png_e2e::render_pdf(dir, "cjk");
    ASSERT_TRUE(r.pic);
    png_e2e::expect_reference(*r.pic);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    // Rows 52 to 100 from the top hold the text's em box.
    for (int g = 0; g < c.glyphs; ++g) EXPECT_GT(inked_columns(*r.pic, 20 + 40 * g, 60 + 40 * g, 24, 70), 20) << g;
    EXPECT_EQ(inked_columns(*r.pic, 22 + 40 * c.glyphs, 300, 0, 100), 0);
  }
}

// A font of no collection (Identity) names its glyphs by the CIDs of its
// own program: without it, the installed face is reached through the
// characters of the ToUnicode map, for both kinds of CIDFont.
TEST_F(PdfCjkPng, IdentityFontsReachTheInstalledFaceThroughToUnicode) {
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "2 beginbfchar\n<0123> <4E2D>\n<0456> <6587>\nendbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  for (const char* kind : {"CIDFontType0", "CIDFontType2"}) {
    SCOPED_TRACE(kind);
    dir.add("identity.pdf",
            page_pdf("01230456",
                     {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /PMingLiU /Encoding /Identity-H "
                           "/DescendantFonts [21 0 R] /ToUnicode 23 0 R >>"},
                      {21, std::string("<< /Type /Font /Subtype /") + kind +
                               " /BaseFont /PMingLiU /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                               "/Supplement 0 >> /FontDescriptor 22 0 R /DW 1000 >>"},
                      {22, "<< /Type /FontDescriptor /FontName /PMingLiU /Flags 6 /FontBBox [0 -120 1000 880] "
                           "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"}},
                     {{23, "", to_unicode}}));
    const auto r = png_e2e::render_pdf(dir, "identity");
    ASSERT_TRUE(r.pic);
    png_e2e::expect_reference(*r.pic);
    for (int g = 0; g < 2; ++g) EXPECT_GT(inked_columns(*r.pic, 20 + 40 * g, 60 + 40 * g, 24, 70), 20) << g;
    EXPECT_EQ(inked_columns(*r.pic, 102, 300, 0, 100), 0);
  }
}

// A CID-keyed CFF font (Adobe-`ordering`-0) of four glyphs for CIDs 1 to
// 4, each a box from x 100 to 600 and y 0 to 700 in units of `em` (CID 4
// a box twice as wide) or, without `ink`, nothing; every glyph in font
// dictionary 0 of the FDArray.
cff_test::Bytes cid_cff(std::optional<std::vector<double>> top_matrix, std::optional<std::vector<double>> fd_matrix,
                        double em, const std::string& ordering = "Identity", bool ink = true) {
  const auto u = [&](double v) { return cff_test::number_text(v * em / 1000); };
  const auto box = [&](double width) {
    return cff_test::t2(u(100) + " 0 rmoveto " + u(width) + " hlineto " + u(700) + " vlineto " + u(-width) +
                        " hlineto endchar");
  };
  cff_test::FontSpec f;
  f.name = "VornBoxes";
  f.ros = std::vector<int>{cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  if (top_matrix) {
    cff_test::Bytes& d = f.top_prefix;
    for (double v : *top_matrix) cff_test::dict_real(d, cff_test::number_text(v));
    cff_test::dict_op(d, 1207);
  }
  f.charstrings = {cff_test::t2("endchar"), box(500), box(500), box(500), box(1000)};
  if (!ink) f.charstrings = cff_test::endchar_glyphs(5);
  // Format 0: the CIDs of GIDs 1 to 4.
  f.charset = cff_test::Bytes{0, 0, 1, 0, 2, 0, 3, 0, 4};
  f.fd_select = cff_test::Bytes{0, 0, 0, 0, 0, 0};
  f.fd_array.push_back(cff_test::FdSpec{fd_matrix, cff_test::PrivateSpec{0, 0, {}}});
  return cff_test::build_cff(cff_test::SetSpec{{f}, {"Adobe", ordering}, {}});
}

std::string cid_cff_pdf(const cff_test::Bytes& program, const std::string& widths,
                        const std::string& ordering = "Identity") {
  return page_pdf("0001000200030004",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /VornBoxes /Encoding /Identity-H "
                        "/DescendantFonts [21 0 R] >>"},
                   {21, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /VornBoxes /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (" + ordering + ") /Supplement 0 >> /FontDescriptor 22 0 R " +
                            widths + " >>"},
                   {22, "<< /Type /FontDescriptor /FontName /VornBoxes /Flags 4 /FontBBox [0 0 1000 700] "
                        "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile3 23 0 R >>"}},
                  {{23, "/Subtype /CIDFontType0C", std::string(program.begin(), program.end())}});
}

// Inked runs of one row: [first, last] columns of each.
std::vector<std::pair<int, int>> inked_runs(const PngPicture& pic, int row) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < static_cast<int>(pic.width); ++x) {
    const auto p = png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(row));
    if (!(p.a > 0 && p.r + p.g + p.b < 3 * 128)) continue;
    if (!runs.empty() && runs.back().second == x - 1) runs.back().second = x;
    else runs.emplace_back(x, x);
  }
  return runs;
}

// The glyph space of a CIDFont's glyph is its font dictionary's FontMatrix
// followed by the top one, in whichever of the two the em scale is
// written; the advances are the W array's, both of its forms, and DW.
TEST_F(PdfCjkPng, CffCidFontsWithFontDictionaryMatrices) {
  struct Case {
    const char* what;
    std::optional<std::vector<double>> top, fd;
    double em;
    double x_scale;  // of the glyphs, 1 for the em at 40 points
    double slant = 0;  // x shift per unit of height
  };
  using M = std::vector<double>;
  const Case cases[] = {
      {"the em scale in the font dictionary", std::nullopt, M{0.001, 0, 0, 0.001, 0, 0}, 1000, 1},
      {"the em scale on top, identity below", M{0.001, 0, 0, 0.001, 0, 0}, M{1, 0, 0, 1, 0, 0}, 1000, 1},
      {"identity on top, the em scale below", M{1, 0, 0, 1, 0, 0}, M{0.001, 0, 0, 0.001, 0, 0}, 1000, 1},
      {"the em scale on top alone", M{0.001, 0, 0, 0.001, 0, 0}, std::nullopt, 1000, 1},
      {"2048 units, on top alone", M{1.0 / 2048, 0, 0, 1.0 / 2048, 0, 0}, std::nullopt, 2048, 1},
      {"2048 units, in the font dictionary", std::nullopt, M{1.0 / 2048, 0, 0, 1.0 / 2048, 0, 0}, 2048, 1},
      {"2048 units, identity on top", M{1, 0, 0, 1, 0, 0}, M{1.0 / 2048, 0, 0, 1.0 / 2048, 0, 0}, 2048, 1},
      {"a condensed font dictionary", std::nullopt, M{0.0005, 0, 0, 0.001, 0, 0}, 1000, 0.5},
      {"a condensed font dictionary under identity", M{1, 0, 0, 1, 0, 0}, M{0.0005, 0, 0, 0.001, 0, 0}, 1000, 0.5},
      {"a condensing top over identity", M{0.0005, 0, 0, 0.001, 0, 0}, M{1, 0, 0, 1, 0, 0}, 1000, 0.5},
      {"a slanting top over the em scale", M{1, 0, 0.25, 1, 0, 0}, M{0.001, 0, 0, 0.001, 0, 0}, 1000, 1, 0.25},
      {"a slanting top of the em scale over it", M{0.001, 0, 0.00025, 0.001, 0, 0}, M{0.001, 0, 0, 0.001, 0, 0},
       1000, 1, 0.25},
      {"a slanting font dictionary under identity", M{1, 0, 0, 1, 0, 0}, M{0.001, 0, 0.00025, 0.001, 0, 0}, 1000, 1,
       0.25},
  };
  // CID 1 advances 0.6 em, CIDs 2 and 3 0.8 em, CID 4 the default 0.9 em.
  const std::string widths = "/W [1 [600] 2 3 800] /DW 900";
  const double starts[] = {20, 20 + 24, 20 + 24 + 32, 20 + 24 + 64};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.add("boxes.pdf", cid_cff_pdf(cid_cff(c.top, c.fd, c.em), widths));
    const auto r = png_e2e::render_pdf(dir, "boxes");
    ASSERT_TRUE(r.pic);
    png_e2e::expect_reference(*r.pic);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    // Boxes 0.7 em high from the baseline at y 40: rows 32 to 59 from the
    // top; one row in their middle.
    const auto runs = inked_runs(*r.pic, 45);
    ASSERT_EQ(runs.size(), 4u);
    // Row 45 lies 14.5 pixels above the baseline.
    const double shift = 14.5 * c.slant;
    for (std::size_t g = 0; g < 4; ++g) {
      const double x0 = starts[g] + 4 * c.x_scale + shift, x1 = x0 + (g == 3 ? 40 : 20) * c.x_scale;
      EXPECT_NEAR(runs[g].first, x0, 1) << "glyph " << g;
      EXPECT_NEAR(runs[g].second + 1, x1, 1) << "glyph " << g;
    }
    EXPECT_EQ(inked_runs(*r.pic, 31).size(), 0u) << "above the boxes";
    EXPECT_EQ(inked_runs(*r.pic, 60).size(), 0u) << "below the baseline";
    EXPECT_EQ(inked_runs(*r.pic, 58).size(), 4u) << "on the baseline";
  }
}

// An embedded OpenType program with CID-keyed CFF outlines names its
// glyphs by the CIDs of its charset, as the bare CFF program does: its
// Unicode cmap (which here maps the same numbers, as characters, to other
// glyphs) has no say, and the CIDs of an Identity font are no characters.
// Three boxes, 8, 20 and 32 pixels wide, for CIDs 300, 1000 and 20000.
TEST_F(PdfCjkPng, EmbeddedOpenTypeCffDrawsTheCidsOfItsCharset) {
  const auto box = [](int width) {
    return cff_test::t2("100 0 rmoveto " + std::to_string(width) + " hlineto 700 vlineto " + std::to_string(-width) +
                        " hlineto endchar");
  };
  cff_test::FontSpec f;
  f.name = "VornCharsetBoxes";
  f.ros = std::vector<int>{cff_test::custom_sid(0), cff_test::custom_sid(1), 0};
  f.charstrings = {cff_test::t2("endchar"), box(200), box(500), box(800)};
  // Format 0: the CIDs of GIDs 1 to 3.
  f.charset = cff_test::Bytes{0, 0x01, 0x2C, 0x03, 0xE8, 0x4E, 0x20};
  f.fd_select = cff_test::Bytes{0, 0, 0, 0, 0};
  f.fd_array.push_back(cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {}}});
  const cff_test::Bytes cff = cff_test::build_cff(cff_test::SetSpec{{f}, {"Adobe", "Identity"}, {}});
  namespace ft = vorn_fonts_test;
  // U+012C to GID 3, U+03E8 to GID 1, U+4E20 to GID 2.
  const ft::ByteVec cmap = ft::cmap_table(
      {{3, 1, ft::format4({{0x012C, 0x012C, 3 - 0x012C + 0x10000}, {0x03E8, 0x03E8, 1 - 0x03E8 + 0x10000},
                           {0x4E20, 0x4E20, 2 - 0x4E20 + 0x10000}, {0xFFFF, 0xFFFF, 1}})}});
  ft::ByteVec otf = ft::build_sfnt({{"CFF ", cff}, {"cmap", cmap}});
  std::copy_n("OTTO", 4, otf.begin());
  const auto pdf = [](const std::string& subtype, const cff_test::Bytes& program) {
    return page_pdf("012C03E84E20",
                    {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /VornCharsetBoxes /Encoding /Identity-H "
                          "/DescendantFonts [21 0 R] >>"},
                     {21, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /VornCharsetBoxes /CIDSystemInfo << "
                          "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity "
                          "/FontDescriptor 22 0 R /DW 1000 >>"},
                     {22, "<< /Type /FontDescriptor /FontName /VornCharsetBoxes /Flags 4 /FontBBox [0 0 1000 700] "
                          "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile3 23 0 R >>"}},
                    {{23, "/Subtype /" + subtype, std::string(program.begin(), program.end())}});
  };
  const std::vector<std::pair<int, int>> boxes{{24, 31}, {64, 83}, {104, 135}};
  dir.add("bare.pdf", pdf("CIDFontType0C", cff));
  const auto bare = png_e2e::render_pdf(dir, "bare");
  ASSERT_TRUE(bare.pic);
  png_e2e::expect_reference(*bare.pic);
  EXPECT_EQ(inked_runs(*bare.pic, 45), boxes) << bare.run.err;
  dir.add("otf.pdf", pdf("OpenType", otf));
  const auto wrapped = png_e2e::render_pdf(dir, "otf");
  ASSERT_TRUE(wrapped.pic);
  png_e2e::expect_reference(*wrapped.pic);
  EXPECT_EQ(inked_runs(*wrapped.pic, 45), boxes) << wrapped.run.err;
  EXPECT_TRUE(wrapped.pic->rgba == bare.pic->rgba) << "the OpenType page differs from the bare one";
  EXPECT_EQ(wrapped.run.err.find("warning"), std::string::npos) << wrapped.run.err;
}

// A subset of a CJK font lists in W every CID of the document, many more
// than it has glyphs: its own glyphs are drawn, not the installed face's.
// Only a program without ink for any CID of W stands for the installed
// face.
TEST_F(PdfCjkPng, CjkSubsetsDrawTheirOwnGlyphs) {
  const std::vector<double> fd{0.001, 0, 0, 0.001, 0, 0};
  const std::string widths = "/W [1 [600] 2 3 800 5 9000 1000] /DW 900";
  dir.add("subset.pdf", cid_cff_pdf(cid_cff(std::nullopt, fd, 1000, "Japan1"), widths, "Japan1"));
  auto r = png_e2e::render_pdf(dir, "subset");
  ASSERT_TRUE(r.pic);
  png_e2e::expect_reference(*r.pic);
  const std::vector<std::pair<int, int>> boxes{{24, 43}, {48, 67}, {80, 99}, {112, 151}};
  EXPECT_EQ(inked_runs(*r.pic, 45), boxes) << r.run.err;
  // Without ink: CIDs 2 to 4 of the collection ("!", the quotation mark
  // and "#") from the installed face; CID 1 is the space.
  dir.add("stub.pdf", cid_cff_pdf(cid_cff(std::nullopt, fd, 1000, "Japan1", false), widths, "Japan1"));
  r = png_e2e::render_pdf(dir, "stub");
  ASSERT_TRUE(r.pic);
  png_e2e::expect_reference(*r.pic);
  EXPECT_EQ(inked_columns(*r.pic, 20, 44, 0, 100), 0);
  for (const auto& [x0, x1] : {std::pair{44, 76}, std::pair{76, 108}, std::pair{108, 144}})
    EXPECT_GT(inked_columns(*r.pic, x0, x1, 0, 100), 2) << x0;
}

}  // namespace cjk_pages
}  // namespace
