// PDF files converted by the pdf device keep their text as text: for each
// kind of font a PDF page can show (embedded Type 1, CFF and TrueType
// programs, a composite font over an Identity TrueType CIDFont, a standard
// font the file only names), the written file passes qpdf, pdffonts finds
// the font embedded as a subset (or named, for the font the input did not
// embed), pdftotext reads the page's words, and pdftoppm draws the page as
// vorn draws the input. A font that cannot cross keeps its outlines and
// says so.

#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_writer/pdf_check.h"

namespace {
namespace pdf_input_text {

using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;

const std::string kDejaVu = VORN_TEST_DEJAVU_SANS;
const std::string kNimbusT1 = std::string(VORN_URW_T1_DIR) + "/NimbusSans-Regular.t1";
const std::string kNimbusOtf = VORN_URW_OTF;

const std::string kDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
    "/Descent -200 /CapHeight 700 /StemV 80";

// Two lines: one shown whole, one through TJ with a kern, and a third
// moved by Tc and Tw.
const std::string kWords =
    "BT /F1 36 Tf 72 650 Td (Hello World) Tj 0 -60 Td [(Kerned) -500 (Text)] TJ "
    "0 -60 Td 2 Tc 10 Tw (Spaced out) Tj ET";

// The advances of DejaVu Sans in thousandths of an em, from its hmtx.
std::string dejavu_widths(std::uint32_t first, std::uint32_t last) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::string out = "[";
  if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, kDejaVu.c_str(), 0, &face) == 0) {
    for (std::uint32_t c = first; c <= last; ++c) {
      long w = 0;
      if (FT_Load_Char(face, c, FT_LOAD_NO_SCALE) == 0)
        w = face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM;
      out += " " + std::to_string(w);
    }
  }
  if (face) FT_Done_Face(face);
  if (lib) FT_Done_FreeType(lib);
  return out + " ]";
}

struct Page {
  std::string content;
  // Numbered objects and streams (number, dictionary entries, data).
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  // More entries of the page's resources.
  std::string resources;
};

std::string pdf_of(const Page& p) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  bool second_font = false;
  for (const auto& object : p.objects) second_font = second_font || object.first == 30;
  f.object(10, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R") +
                   (second_font ? " /F2 30 0 R" : "") + " >> " + p.resources + " >> /Contents 11 0 R >>");
  f.stream(11, "", p.content);
  return f.finish_with(11, p.objects, p.streams);
}

// An embedded font at 20 with its descriptor at 21 and its program at 22.
Page embedded(const std::string& font, const std::string& file_entry, const std::string& program,
              const std::string& program_dict = "") {
  return Page{kWords,
              {{20, font}, {21, kDescriptor + " " + file_entry + " 22 0 R >>"}},
              {{22, program_dict, vorn_test::read_file(program)}}};
}

struct Converted {
  vorn_test::RunResult run;
  std::vector<pdf_checkers::FontRow> fonts;
  std::string text;
};

// The page converted to PDF and drawn to PNG; the written file passes
// qpdf and pdftoppm draws it as vorn drew the input.
Converted convert(const PngDir& dir, const Page& page, double share = 0.01) {
  vorn_test::write_file(dir.path + "/page.pdf", pdf_of(page));
  Converted c;
  c.run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "page.pdf"}, "", dir.path);
  EXPECT_EQ(c.run.exit_code, 0) << c.run.err;
  const auto png = vorn_test::run_vorn({"--device", "png", "--dpi", "72", "page.pdf"}, "", dir.path);
  EXPECT_EQ(png.exit_code, 0) << png.err;
  const ToolRun check = run_tool("qpdf", {"--check", "page.pdf.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun fonts = run_tool("pdffonts", {"page.pdf.pdf"}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  c.fonts = pdf_checkers::font_rows(fonts.out);
  c.text = run_tool("pdftotext", {"page.pdf.pdf", "-"}, dir.path).out;
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "page.pdf.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/page.png");
  EXPECT_TRUE(ours && theirs);
  if (ours && theirs) {
    const auto d = pdf_checkers::page_difference(*ours, *theirs);
    EXPECT_GT(d.painted, 1000u);
    EXPECT_LT(static_cast<double>(d.strays), share * static_cast<double>(d.painted))
        << d.strays << " of " << d.painted;
  }
  for (const char* name : {"page.pdf.pdf", "page.png", "drawn.png"}) std::filesystem::remove(dir.path + "/" + name);
  return c;
}

bool has_words(const std::string& text, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (text.find(w) == std::string::npos) return false;
  return true;
}

TEST(PdfInputText, EachFontKindCrossesAsText) {
  const PngDir dir("pdf_input_text_kinds");
  struct Case {
    const char* what;
    Page page;
    std::string name, type;
    bool embedded;
    // pdftoppm draws TrueType stems a pixel thinner than vorn at this
    // size (a whole word missing or misplaced is a third of the ink).
    double share = 0.01;
  };
  const std::vector<Case> cases = {
      {"embedded TrueType",
       embedded("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding "
                "/FirstChar 32 /LastChar 126 /Widths " + dejavu_widths(32, 126) + " /FontDescriptor 21 0 R >>",
                "/FontFile2", kDejaVu),
       "DejaVuSans", "TrueType", true, 0.05},
      {"embedded Type 1",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile", kNimbusT1),
       "NimbusSans-Regular", "Type 1", true},
      {"embedded CFF",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile3", kNimbusOtf, "/Subtype /OpenType"),
       "NimbusSans-Regular", "Type 1C", true},
      {"standard font not embedded",
       Page{kWords, {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}, {}},
       "Helvetica", "Type 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted r = convert(dir, c.page, c.share);
    EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
    ASSERT_EQ(r.fonts.size(), 1u) << r.text;
    EXPECT_EQ(r.fonts[0].type, c.type);
    if (c.embedded) {
      EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, c.name)) << r.fonts[0].name;
      EXPECT_EQ(r.fonts[0].emb, "yes");
    } else {
      EXPECT_EQ(r.fonts[0].name, c.name);
      EXPECT_EQ(r.fonts[0].emb, "no");
    }
    EXPECT_TRUE(has_words(r.text, {"Hello World", "Kerned Text", "Spaced out"})) << r.text;
  }
}

TEST(PdfInputText, IdentityTrueTypeCidFontCrossesAsText) {
  const PngDir dir("pdf_input_text_cid");
  // GIDs of DejaVu Sans: H 43, e 72, l 79, o 82; W gives their advances.
  const Page page{"BT /F1 36 Tf 72 650 Td <002B0048004F004F0052> Tj ET",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                        "/DescendantFonts [23 0 R] >>"},
                   {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                        "/W [43 [752] 72 [615] 79 [278] 82 [612]] >>"},
                   {21, kDescriptor + " /FontFile2 22 0 R >>"}},
                  {{22, "", vorn_test::read_file(kDejaVu)}}};
  const Converted r = convert(dir, page, 0.05);
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].type, "CID TrueType");
  EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, "DejaVuSans")) << r.fonts[0].name;
  EXPECT_EQ(r.fonts[0].emb, "yes");
  EXPECT_TRUE(has_words(r.text, {"Hello"})) << r.text;
}

// A standard font the file names in WinAnsiEncoding is named again, read
// in its own encoding: its codes follow their glyphs there, and a glyph
// that encoding lacks (the accented e) is drawn as its outline.
TEST(PdfInputText, StandardFontCodesFollowTheirGlyphs) {
  const PngDir dir("pdf_input_text_recoded");
  const Page page{"BT /F1 36 Tf 72 650 Td (It\\222s caf\\351 \\(ok\\)) Tj ET",
                  {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}},
                  {}};
  const Converted r = convert(dir, page);
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].name, "Helvetica");
  EXPECT_TRUE(has_words(r.text, {"It's caf", "(ok)"})) << r.text;
}

// A subset TrueType CIDFont without a cmap, as writers embed them: the
// characters the file's ToUnicode gives the glyphs reach the written file.
TEST(PdfInputText, CharactersOfACidFontWithoutACmapComeFromItsToUnicode) {
  using namespace vorn_fonts_test;
  const PngDir dir("pdf_input_text_cid_bars");
  // Bars of heights that tell the glyphs apart.
  std::vector<ByteVec> bars{simple_glyph({})};
  for (int i = 1; i < 5; ++i) bars.push_back(simple_glyph({{{0, 0}, {400, 0}, {400, 300 + 250 * i}, {0, 300 + 250 * i}}}));
  const ByteVec font = glyph_font(bars);
  ASSERT_FALSE(vorn_fonts::truetype::find_table(font, "cmap"));
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bars-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "4 beginbfchar\n<0001> <0046>\n<0002> <0041>\n<0003> <0044>\n<0004> <0042>\nendbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  const Page page{"BT /F1 72 Tf 72 600 Td <0001000200030004> Tj ET",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /QWERTY+Bars /Encoding /Identity-H "
                        "/DescendantFonts [23 0 R] /ToUnicode 24 0 R >>"},
                   {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QWERTY+Bars /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                        "/DW 500 >>"},
                   {21, kDescriptor + " /FontFile2 22 0 R >>"}},
                  {{22, "", std::string(font.begin(), font.end())}, {24, "", to_unicode}}};
  const Converted r = convert(dir, page);
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, "Bars")) << r.fonts[0].name;
  EXPECT_TRUE(has_words(r.text, {"FADB"})) << r.text;
}

// Invisible text (the recognised text over a scanned page) stays
// invisible and searchable.
TEST(PdfInputText, InvisibleTextStaysInvisible) {
  const PngDir dir("pdf_input_text_invisible");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", kNimbusT1);
  page.content = "BT /F1 36 Tf 72 650 Td (Shown words) Tj 3 Tr 0 -60 Td (Hidden words) Tj 0 Tr 0 -60 Td (Shown again) Tj ET";
  const Converted r = convert(dir, page);
  EXPECT_TRUE(has_words(r.text, {"Shown words", "Hidden words", "Shown again"})) << r.text;
}

// A font set by an ExtGState crosses as one set by Tf.
TEST(PdfInputText, FontOfAnExtGStateCrosses) {
  const PngDir dir("pdf_input_text_gs_font");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", kNimbusT1);
  page.content = "/G1 gs BT 72 650 Td (Set by a state) Tj ET";
  page.resources = "/ExtGState << /G1 << /Font [20 0 R 36] >> >>";
  const Converted r = convert(dir, page);
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].emb, "yes");
  EXPECT_TRUE(has_words(r.text, {"Set by a state"})) << r.text;
}

// Glyphs that do not cross as text are still drawn beside those that do:
// a stroked line of the same font, and the glyphs of a Type 3 font, whose
// font is reported.
TEST(PdfInputText, GlyphsWithoutTextKeepTheirOutlines) {
  const PngDir dir("pdf_input_text_outlines");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", kNimbusT1);
  page.content =
      "BT /F1 36 Tf 72 650 Td (Filled) Tj 1 Tr 0 -60 Td (Stroked) Tj 0 Tr /F2 36 Tf 0 -60 Td (aaa) Tj "
      "/F1 36 Tf 0 -60 Td (Again) Tj ET";
  page.objects.emplace_back(
      30, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
          "/CharProcs << /a 31 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
          "/Widths [1000] >>");
  page.streams.emplace_back(31, "", "1000 0 0 0 500 500 d1 0 0 500 500 re f");
  // Stroked outlines' edges differ more between rasterizers than fills'.
  const Converted r = convert(dir, page, 0.06);
  EXPECT_NE(r.run.err.find("font /F2: its glyphs are written as outlines"), std::string::npos) << r.run.err;
  EXPECT_TRUE(has_words(r.text, {"Filled", "Again"})) << r.text;
}

}  // namespace pdf_input_text
}  // namespace
