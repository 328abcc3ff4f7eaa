// PDF files converted by the pdf device keep their text as text: for each
// kind of font a PDF page can show (embedded Type 1, CFF with and without
// an Encoding of its own, OpenType, TrueType symbolic or not, composite
// fonts over TrueType CIDFonts, fonts the file only names), the written
// file passes qpdf, pdffonts finds the font embedded as a subset (or
// named, for a font the input did not embed), pdftotext reads the input's
// words in the input's order, and pdftoppm draws the page as vorn draws
// the input. Text painted in ways text cannot carry keeps its outlines
// with its words invisible above them, and so does the text of a font
// that cannot cross.

#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/scoped_environment.h"
#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "fonts/type1_test_util.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_writer/pdf_check.h"

namespace {
namespace pdf_input_text {

using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;
using vorn_fonts_test::ByteVec;

const std::string kDejaVu = VORN_TEST_DEJAVU_SANS;
const std::string kNimbusT1 = std::string(VORN_URW_T1_DIR) + "/NimbusSans-Regular.t1";
const std::string kNimbusOtf = VORN_URW_OTF;

const std::string kDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
    "/Descent -200 /CapHeight 700 /StemV 80";
const std::string kSymbolicDescriptor =
    "<< /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 "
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

// The "CFF " table of the OpenType font: a bare CFF program.
std::string bare_cff(const std::string& path) {
  const ByteVec otf = vorn_fonts_test::read_file(path);
  const auto table = vorn_fonts::truetype::find_table(otf, "CFF ");
  if (!table || table->offset + std::size_t{table->length} > otf.size()) return {};
  return std::string(otf.begin() + table->offset, otf.begin() + table->offset + table->length);
}

// Bars of heights that tell the glyphs apart: glyph i (1 to 4) is
// 300 + 250 i units high and 500 + i units wide, glyph 5 is empty. With
// `symbol_codes`, a (3,0) cmap reaches glyphs 1 to 3 by the characters
// 0xF001 to 0xF003 and glyphs 4 and 5 by 0xF041 and 0xF042, as symbol
// fonts reach theirs.
ByteVec bars_font(bool symbol_codes) {
  using namespace vorn_fonts_test;
  std::vector<ByteVec> bars{simple_glyph({})};
  for (int i = 1; i < 5; ++i)
    bars.push_back(simple_glyph({{{0, 0}, {400, 0}, {400, 300 + 250 * i}, {0, 300 + 250 * i}}}));
  bars.push_back(simple_glyph({}));
  const ByteVec font = glyph_font(bars);
  if (!symbol_codes) return font;
  std::vector<Table> tables;
  for (const char* tag : {"head", "maxp", "hhea", "hmtx", "loca", "glyf"}) {
    const auto t = vorn_fonts::truetype::find_table(font, tag);
    if (!t) return {};
    tables.push_back({tag, ByteVec(font.begin() + t->offset, font.begin() + t->offset + t->length)});
  }
  const ByteVec subtable = format4({{0xF001, 0xF003, (1u - 0xF001u) & 0xFFFF},
                                    {0xF041, 0xF042, (4u - 0xF041u) & 0xFFFF},
                                    {0xFFFF, 0xFFFF, 1}});
  tables.push_back({"cmap", cmap_table({{3, 0, subtable}})});
  return build_sfnt(tables);
}

// The Widths array of the bars font's codes from first to last: `glyph`
// of each code, 0 for none.
std::string bars_widths(std::uint32_t first, std::uint32_t last, const std::map<std::uint32_t, int>& glyph) {
  std::string out = "[";
  for (std::uint32_t c = first; c <= last; ++c) {
    const auto it = glyph.find(c);
    out += " " + std::to_string(it == glyph.end() ? 0 : (500 + it->second) * 1000 / 2048);
  }
  return out + " ]";
}

// As many widths of 500 thousandths.
std::string even_widths(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += " 500";
  return out + " ]";
}

// An instance of a multiple-master font of two masters, at a quarter of
// the first and three quarters of the second: A is a bar 100 units high in
// the first master and 500 in the second, B a bar that widens from 100 to
// 300 units; the instance draws them 400 and 250 units high and wide.
std::string multiple_master_program() {
  using namespace type1_test;
  // The blend of two masters' values (OtherSubr 15 gives two results).
  const auto blended = [](Cs cs, std::int32_t a0, std::int32_t b0, std::int32_t a1, std::int32_t b1) {
    return cs.nums({a0, b0, a1 - a0, b1 - b0, 4, 15}).esc(kCallothersubr).esc(kPop).esc(kPop);
  };
  const Cs a = blended(Cs().nums({0, 600}).op(kHsbw).nums({50, 0}).op(kRmoveto).nums({400, 0}).op(kRlineto), 0, 100,
                       0, 500)
                   .op(kRlineto)
                   .nums({-400, -400})
                   .op(kRlineto)
                   .op(kClosepath)
                   .op(kEndchar);
  const Cs b = blended(Cs().nums({0, 600}).op(kHsbw).nums({50, 0}).op(kRmoveto), 100, 0, 300, 0)
                   .op(kRlineto)
                   .nums({0, 250, -250, 0})
                   .op(kRlineto)
                   .op(kRlineto)
                   .op(kClosepath)
                   .op(kEndchar);
  const std::string clear = clear_part(
      "Bars-MM", "/FontType 1 def /PaintType 0 def /FontMatrix [0.001 0 0 0.001 0 0] readonly def "
                 "/FontBBox {0 0 1000 1000} readonly def /Encoding StandardEncoding def "
                 "/WeightVector [0.25 0.75] def\n");
  const std::string priv = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                           "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/Subrs 0 array\nND\n"
                           "2 index /CharStrings 4 dict dup begin\n" +
                           charstring_entry(".notdef", encrypt_charstring(Cs().nums({0, 600}).op(kHsbw).op(kEndchar))) +
                           charstring_entry("A", encrypt_charstring(a)) + charstring_entry("B", encrypt_charstring(b)) +
                           "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n"
                           "mark currentfile closefile\n";
  const Bytes program = font_program(clear, priv);
  return std::string(program.begin(), program.end());
}

// A ToUnicode CMap of one-byte or two-byte codes to single characters.
std::string to_unicode(const std::vector<std::pair<std::string, std::string>>& map, bool two_byte) {
  std::string s =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-UCS def /CMapType 2 def\n1 "
      "begincodespacerange " +
      std::string(two_byte ? "<0000> <FFFF>" : "<00> <FF>") + " endcodespacerange\n" + std::to_string(map.size()) +
      " beginbfchar\n";
  for (const auto& [code, text] : map) s += "<" + code + "> <" + text + ">\n";
  return s + "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// The same map as compact producers write it: on one line, the entries run
// together with no white space between them.
std::string to_unicode_on_one_line(const std::vector<std::pair<std::string, std::string>>& map) {
  std::string s =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(UCS) /Supplement 0 >> def /CMapName /Test-UCS def /CMapType 2 def 1 begincodespacerange <00><FF> "
      "endcodespacerange " + std::to_string(map.size()) + " beginbfchar ";
  for (const auto& [code, text] : map) s += "<" + code + "><" + text + ">";
  return s + " endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
}

struct Page {
  std::string content;
  // Numbered objects and streams (number, dictionary entries, data).
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  // More entries of the page's resources, and its fonts when not F1 (and
  // F2 when there is an object 30).
  std::string resources;
  std::string fonts;
  // The contents of more pages with the same resources.
  std::vector<std::string> more_pages;
};

std::string pdf_of(const Page& p) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i <= p.more_pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(p.more_pages.size() + 1) + " >>");
  bool second_font = false;
  for (const auto& object : p.objects) second_font = second_font || object.first == 30;
  const std::string fonts = p.fonts.empty() ? std::string("/F1 20 0 R") + (second_font ? " /F2 30 0 R" : "") : p.fonts;
  const std::string resources = "/Resources << /Font << " + fonts + " >> " + p.resources + " >>";
  for (std::size_t i = 0; i <= p.more_pages.size(); ++i) {
    const std::uint32_t n = static_cast<std::uint32_t>(10 + 2 * i);
    f.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents " +
                    std::to_string(n + 1) + " 0 R >>");
    f.stream(n + 1, "", i == 0 ? p.content : p.more_pages[i - 1]);
  }
  return f.finish_with(19, p.objects, p.streams);
}

Page page_of(std::string content, std::vector<std::pair<std::uint32_t, std::string>> objects,
             std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams) {
  Page p;
  p.content = std::move(content);
  p.objects = std::move(objects);
  p.streams = std::move(streams);
  return p;
}

// An embedded font at 20 with its descriptor at 21 and its program at 22.
Page embedded(const std::string& font, const std::string& file_entry, const std::string& program,
              const std::string& program_dict = "", const std::string& descriptor = kDescriptor) {
  return page_of(kWords, {{20, font}, {21, descriptor + " " + file_entry + " 22 0 R >>"}}, {{22, program_dict, program}});
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct Converted {
  vorn_test::RunResult run;
  std::vector<pdf_checkers::FontRow> fonts;
  // pdftotext's words of the input and of the written file.
  std::vector<std::string> input_words, words;
  std::string text;
  std::uintmax_t input_size = 0, size = 0;
  // How many font programs the written file holds.
  std::size_t programs = 0;
  // What is wrong with its Type 1 programs (none: empty).
  std::string type1_fault;
};

struct Checks {
  // Pixels that may differ from vorn's drawing of the input; none compared
  // when negative (a font only named, which each reader stands in for).
  double share = 0.01;
  int dpi = 72;
};

// The page converted to PDF and drawn to PNG; the written file passes
// qpdf, pdftotext reads it, and pdftoppm draws it as vorn drew the input.
Converted convert(const PngDir& dir, const Page& page, const Checks& checks = {}) {
  vorn_test::write_file(dir.path + "/page.pdf", pdf_of(page));
  Converted c;
  const std::string dpi = std::to_string(checks.dpi);
  c.run = vorn_test::run_vorn({"--device", "pdf", "--dpi", dpi, "page.pdf"}, "", dir.path);
  EXPECT_EQ(c.run.exit_code, 0) << c.run.err;
  const auto png = vorn_test::run_vorn({"--device", "png", "--dpi", dpi, "page.pdf"}, "", dir.path);
  EXPECT_EQ(png.exit_code, 0) << png.err;
  const ToolRun check = run_tool("qpdf", {"--check", "page.pdf.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun fonts = run_tool("pdffonts", {"page.pdf.pdf"}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  c.fonts = pdf_checkers::font_rows(fonts.out);
  c.input_words = words_of(run_tool("pdftotext", {"page.pdf", "-"}, dir.path).out);
  c.text = run_tool("pdftotext", {"page.pdf.pdf", "-"}, dir.path).out;
  c.words = words_of(c.text);
  c.input_size = std::filesystem::file_size(dir.path + "/page.pdf");
  c.size = std::filesystem::file_size(dir.path + "/page.pdf.pdf");
  const auto written = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/page.pdf.pdf"));
  c.type1_fault = written.error.empty() ? pdf_check::type1_program_fault(written.file) : written.error;
  const ToolRun qdf = run_tool("qpdf", {"--qdf", "--object-streams=disable", "page.pdf.pdf", "-"}, dir.path);
  for (std::size_t at = qdf.out.find("/FontFile"); at != std::string::npos; at = qdf.out.find("/FontFile", at + 1))
    ++c.programs;
  const std::string first = page.more_pages.empty() ? "page.png" : "page-001.png";
  const ToolRun draw =
      run_tool("pdftoppm", {"-r", dpi, "-png", "-f", "1", "-l", "1", "-singlefile", "page.pdf.pdf", "drawn"}, dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  if (checks.share >= 0) {
    const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
    const auto ours = png_e2e::read_png(dir.path + "/" + first);
    EXPECT_TRUE(ours && theirs);
    if (ours && theirs) {
      const auto d = pdf_checkers::page_difference(*ours, *theirs);
      EXPECT_GT(d.painted, 500u);
      EXPECT_LT(static_cast<double>(d.strays), checks.share * static_cast<double>(d.painted))
          << d.strays << " of " << d.painted;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    if (entry.path().extension() == ".png" || entry.path().filename() == "page.pdf.pdf")
      std::filesystem::remove(entry.path());
  return c;
}

bool has_words(const std::string& text, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (text.find(w) == std::string::npos) return false;
  return true;
}

TEST(PdfInputText, EachFontKindCrossesAsText) {
  const PngDir dir("pdf_input_text_kinds");
  const std::string dejavu = vorn_test::read_file(kDejaVu);
  const ByteVec symbol_bars = bars_font(true);
  ASSERT_FALSE(symbol_bars.empty());
  // Codes below 32 and above, reaching the bars through the symbol cmap.
  const std::string bars_tounicode =
      to_unicode({{"01", "0046"}, {"02", "0041"}, {"03", "0044"}, {"41", "0042"}, {"42", "0020"}}, false);
  struct Case {
    const char* what;
    Page page;
    std::string name, type;
    bool embedded;
    Checks checks = {};
  };
  const std::vector<Case> cases = {
      {"embedded TrueType",
       embedded("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding "
                "/FirstChar 32 /LastChar 126 /Widths " + dejavu_widths(32, 126) + " /FontDescriptor 21 0 R >>",
                "/FontFile2", dejavu),
       "DejaVuSans", "TrueType", true, {0.05}},
      {"symbolic TrueType whose codes name no glyphs",
       page_of("BT /F1 72 Tf 72 600 Td <010203414201> Tj ET",
            {{20, "<< /Type /Font /Subtype /TrueType /BaseFont /QWERTY+Bars /FirstChar 1 /LastChar 66 /Widths " +
                      bars_widths(1, 66, {{1, 1}, {2, 2}, {3, 3}, {0x41, 4}, {0x42, 5}}) +
                      " /FontDescriptor 21 0 R /ToUnicode 23 0 R >>"},
             {21, kSymbolicDescriptor + " /FontFile2 22 0 R >>"}},
            {{22, "", std::string(symbol_bars.begin(), symbol_bars.end())}, {23, "", bars_tounicode}}),
       // The edges of small bars are much of their ink; another bar is
       // a tenth of it.
       "Bars", "TrueType", true, {0.03}},
      {"embedded Type 1",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile", vorn_test::read_file(kNimbusT1)),
       "NimbusSans-Regular", "Type 1", true},
      // A font file with the segment headers of the PFB file form, which
      // readers take; the written one has none.
      {"embedded Type 1 in segments",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile", type1_test::to_text(type1_test::pfb_form(type1_test::read_file(kNimbusT1)))),
       "NimbusSans-Regular", "Type 1", true},
      // The instance the page draws is the blend, which no single program
      // of the font holds: its outlines become the written font's.
      {"instance of a multiple-master font",
       page_of("BT /F1 72 Tf 72 600 Td (ABBA) Tj ET",
               {{20, "<< /Type /Font /Subtype /MMType1 /BaseFont /Bars-MM /FirstChar 65 /LastChar 66 /Widths [600 "
                     "600] /FontDescriptor 21 0 R >>"},
                {21, kDescriptor + " /FontFile 22 0 R >>"}},
               {{22, "", multiple_master_program()}}),
       "Bars-MM", "Type 1", true, {0.03}},
      {"embedded OpenType",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile3", vorn_test::read_file(kNimbusOtf), "/Subtype /OpenType"),
       "NimbusSans-Regular", "Type 1C", true},
      {"embedded CFF",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                "/FontFile3", bare_cff(kNimbusOtf), "/Subtype /Type1C"),
       "NimbusSans-Regular", "Type 1C", true},
      // The input's Encoding puts other glyphs at the codes the program's
      // own encoding gives: H shows Z, o shows the a-ring.
      {"CFF with an Encoding that moves its glyphs",
       embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding << /Differences [72 /Z 111 "
                "/aring] >> /FontDescriptor 21 0 R >>",
                "/FontFile3", bare_cff(kNimbusOtf), "/Subtype /Type1C"),
       "NimbusSans-Regular", "Type 1C", true},
      {"standard font not embedded",
       page_of(kWords, {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}, {}), "Helvetica", "Type 1",
       false},
      // WinAnsiEncoding names glyphs (the accented e, the right quote) that
      // the font's own encoding lacks.
      {"standard font not embedded in WinAnsiEncoding",
       page_of("BT /F1 36 Tf 72 650 Td (It\\222s caf\\351 \\(ok\\)) Tj ET",
            {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}}, {}),
       "Helvetica", "Type 1", false},
      // Another name, only named: each reader stands in for it as it can.
      {"other font not embedded",
       page_of("BT /F1 36 Tf 72 650 Td (Caf\\351 cr\\350me) Tj ET",
            {{20, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding /FirstChar 32 "
                  "/LastChar 255 /Widths " + even_widths(224) + " /FontDescriptor 21 0 R >>"},
             {21, kDescriptor + " >>"}},
            {}),
       "Arial,Bold", "Type 1", false, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted r = convert(dir, c.page, c.checks);
    EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
    EXPECT_FALSE(r.input_words.empty());
    EXPECT_EQ(r.words, r.input_words) << r.text;
    EXPECT_EQ(r.fonts.size(), 1u) << r.text;
    EXPECT_EQ(r.type1_fault, "");
    if (r.fonts.size() != 1) continue;
    EXPECT_EQ(r.fonts[0].type, c.type);
    EXPECT_EQ(r.fonts[0].uni, "yes");
    if (c.embedded) {
      EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, c.name)) << r.fonts[0].name;
      EXPECT_EQ(r.fonts[0].emb, "yes");
      EXPECT_EQ(r.fonts[0].sub, "yes");
      EXPECT_EQ(r.programs, 1u);
    } else {
      EXPECT_EQ(r.fonts[0].name, c.name);
      EXPECT_EQ(r.fonts[0].emb, "no");
      EXPECT_EQ(r.programs, 0u);
    }
  }
}

// A font only named in an encoding every reader holds is named in that
// encoding again, not in Differences that spell it out code by code (a
// kilobyte a font, most of a small file's fonts); an encoding of
// differences of its own is spelt out as before.
TEST(PdfInputText, AFontOnlyNamedKeepsTheNameOfItsEncoding) {
  const PngDir dir("pdf_input_text_named_encoding");
  struct Case {
    const char* what;
    std::string text, encoding;
    const char* listed;
  };
  const std::vector<Case> cases = {
      {"WinAnsiEncoding", "It\\222s caf\\351 \\(ok\\)", "/WinAnsiEncoding", "WinAnsi"},
      {"MacRomanEncoding", "Caf\\216 cr\\217me", "/MacRomanEncoding", "MacRoman"},
      {"differences of its own", "Caf\\351 ok",
       "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [111 /k /o] >>", "Custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Page page = page_of("BT /F1 36 Tf 72 650 Td (" + c.text + ") Tj ET",
                              {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding " + c.encoding + " >>"}},
                              {});
    const Converted r = convert(dir, page, {-1});
    EXPECT_FALSE(r.input_words.empty());
    EXPECT_EQ(r.words, r.input_words) << r.text;
    ASSERT_EQ(r.fonts.size(), 1u) << r.text;
    EXPECT_EQ(r.fonts[0].name, "Helvetica");
    EXPECT_EQ(r.fonts[0].encoding, c.listed);
    EXPECT_EQ(r.fonts[0].uni, "yes");
  }
}

// Fonts that share one ToUnicode stream in the input (groff writes one map
// for every font of its encoding) share one in the written file.
TEST(PdfInputText, AToUnicodeMapSharedByFontsIsWrittenOnce) {
  const PngDir dir("pdf_input_text_shared_map");
  const std::string font = "<< /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding /ToUnicode 40 0 R /BaseFont ";
  Page page = page_of("BT /F1 24 Tf 72 650 Td (Plain) Tj /F2 24 Tf 0 -40 Td (Bold) Tj ET",
                      {{20, font + "/Times-Roman >>"}, {30, font + "/Times-Bold >>"}},
                      {{40, "", to_unicode({{"42", "0042"}, {"50", "0050"}, {"61", "0061"}, {"64", "0064"},
                                            {"69", "0069"}, {"6C", "006C"}, {"6E", "006E"}, {"6F", "006F"}},
                                           false)}});
  vorn_test::write_file(dir.path + "/page.pdf", pdf_of(page));
  const auto run = vorn_test::run_vorn({"--device", "pdf", "page.pdf"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(words_of(run_tool("pdftotext", {"page.pdf.pdf", "-"}, dir.path).out),
            (std::vector<std::string>{"Plain", "Bold"}));
  const pdf_check::CheckResult check = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/page.pdf.pdf"));
  ASSERT_EQ(check.error, "");
  std::vector<std::uint32_t> maps;
  for (const auto& [number, object] : check.file.objects)
    if (object.dict.find("/Type /Font") != std::string::npos) maps.push_back(pdf_check::ref_of(object.body, "ToUnicode"));
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_NE(maps[0], 0u);
  EXPECT_EQ(maps[0], maps[1]);
}

// A TrueType font without a ToUnicode map whose codes name glyphs of
// several characters (a ligature, a uni name of two) keeps each code's
// whole text, as it keeps one character's.
TEST(PdfInputText, TrueTypeGlyphNamesOfSeveralCharactersKeepTheirText) {
  const PngDir dir("pdf_input_text_ligature_names");
  const ByteVec bars = bars_font(false);
  ASSERT_FALSE(bars.empty());
  const Page page = page_of("BT /F1 72 Tf 72 600 Td <01020304> Tj ET",
                            {{20, "<< /Type /Font /Subtype /TrueType /BaseFont /QWERTY+Bars /Encoding << /Differences "
                                  "[1 /f_f_i /uni00660069 /T_h.alt /u1F600] >> /FirstChar 1 /LastChar 4 /Widths " +
                                      bars_widths(1, 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}) +
                                      " /FontDescriptor 21 0 R >>"},
                             {21, kDescriptor + " /FontFile2 22 0 R >>"}},
                            {{22, "", std::string(bars.begin(), bars.end())}});
  const Converted r = convert(dir, page, {0.03});
  EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
  EXPECT_EQ(r.words, (std::vector<std::string>{"ffifiTh\xF0\x9F\x98\x80"})) << r.text;
  ASSERT_EQ(r.fonts.size(), 1u);
  EXPECT_EQ(r.fonts[0].uni, "yes");
}

// Composite fonts over TrueType CIDFonts: CIDs that are their glyphs, and
// CIDs that a CIDToGIDMap takes to glyphs, two of them to one glyph that
// stands for two characters (as a font of one glyph does for the
// recognised text of a scan).
TEST(PdfInputText, CompositeTrueTypeFontsCrossAsText) {
  const PngDir dir("pdf_input_text_cid");
  const std::string dejavu = vorn_test::read_file(kDejaVu);
  const ByteVec bars = bars_font(false);
  // CID 1 to 4 show glyphs 1, 2, 2 and 3.
  const std::string cid_to_gid("\x00\x00\x00\x01\x00\x02\x00\x02\x00\x03", 10);
  struct Case {
    const char* what;
    Page page;
    std::string name;
    double share;
    // The words, where pdftotext reads the input's otherwise.
    std::vector<std::string> words = {};
  };
  const std::vector<Case> cases = {
      // GIDs of DejaVu Sans: H 43, e 72, l 79, o 82; W gives their advances.
      {"identity",
       page_of("BT /F1 36 Tf 72 650 Td <002B0048004F004F0052> Tj ET",
            {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                  "/DescendantFonts [23 0 R] >>"},
             {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                  "/W [43 [752] 72 [615] 79 [278] 82 [612]] >>"},
             {21, kDescriptor + " /FontFile2 22 0 R >>"}},
            {{22, "", dejavu}}),
       // The input has no ToUnicode map, and pdftotext reads its CIDs as
       // characters; the written file has the characters of the glyphs.
       "DejaVuSans", 0.05, {"Hello"}},
      // CIDs past the font's glyphs: the page draws the glyph of 0x2022's
      // low byte, and for 0x2200 the glyph the font's cmap gives that
      // character; the written font would draw neither, so they stay
      // outlines with their CIDs' text invisible above them.
      {"CIDs past the font's glyphs",
       page_of("BT /F1 36 Tf 72 650 Td <002B202222000048> Tj ET",
               {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                     "/DescendantFonts [23 0 R] /ToUnicode 24 0 R >>"},
                {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap /Identity "
                     "/W [43 [752] 72 [615]] >>"},
                {21, kDescriptor + " /FontFile2 22 0 R >>"}},
               {{22, "", dejavu}, {24, "", to_unicode({{"002B", "0048"}, {"2022", "2022"}, {"2200", "2200"}, {"0048", "0065"}}, true)}}),
       "DejaVuSans", 0.05},
      // A subset without a cmap: the characters come from the ToUnicode.
      {"a CIDToGIDMap",
       page_of("BT /F1 72 Tf 72 600 Td <00010002000300040001> Tj ET",
            {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /QWERTY+Bars /Encoding /Identity-H "
                  "/DescendantFonts [23 0 R] /ToUnicode 24 0 R >>"},
             {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QWERTY+Bars /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap 25 0 R /DW 500 "
                  "/W [4 [700]] >>"},
             {21, kDescriptor + " /FontFile2 22 0 R >>"}},
            {{22, "", std::string(bars.begin(), bars.end())},
             {24, "",
              to_unicode({{"0001", "0046"}, {"0002", "0041"}, {"0003", "0044"}, {"0004", "0042"}}, true)},
             {25, "", cid_to_gid}}),
       "Bars", 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted r = convert(dir, c.page, {c.share});
    EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
    EXPECT_FALSE(r.input_words.empty());
    EXPECT_EQ(r.words, c.words.empty() ? r.input_words : c.words) << r.text;
    EXPECT_EQ(r.fonts.size(), 1u) << r.text;
    if (r.fonts.size() != 1) continue;
    EXPECT_EQ(r.fonts[0].type, "CID TrueType");
    EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, c.name)) << r.fonts[0].name;
    EXPECT_EQ(r.fonts[0].emb, "yes");
    EXPECT_EQ(r.fonts[0].uni, "yes");
  }
}

// The recognised text over a scanned page stays invisible and searchable,
// word for word, in its font of one glyph, every CID of which stands for
// a character of its own.
TEST(PdfInputText, InvisibleTextOverAScanStaysInvisible) {
  const PngDir dir("pdf_input_text_ocr");
  const ByteVec bars = bars_font(false);
  // Every CID of the text is glyph 1.
  std::string cid_to_gid;
  for (int cid = 0; cid < 0x80; ++cid) cid_to_gid += std::string("\x00\x01", 2);
  std::vector<std::pair<std::string, std::string>> map;
  for (int c = 0x20; c < 0x7F; ++c) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", c);
    map.emplace_back(code, code);
  }
  // The words as CIDs that are their characters' ASCII codes.
  const auto shown = [](const std::string& text) {
    std::string hex;
    for (const unsigned char ch : text) {
      char h[8];
      std::snprintf(h, sizeof h, "%04X", ch);
      hex += h;
    }
    return "<" + hex + ">";
  };
  // A grey scan with dark bars where the lines of words are.
  std::string samples(64 * 64, '\xE0');
  for (int y = 10; y < 20; ++y) samples.replace(y * 64 + 4, 50, std::string(50, '\x20'));
  for (int y = 30; y < 40; ++y) samples.replace(y * 64 + 4, 40, std::string(40, '\x20'));
  Page page = page_of("q 500 0 0 500 50 200 cm /Im1 Do Q BT 3 Tr /F1 20 Tf 70 600 Td 90 Tz " +
                      shown("Recognised words of a scan,") + " Tj 0 -80 Td " + shown("read again (twice).") +
                      " Tj ET",
                  {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H "
                        "/DescendantFonts [23 0 R] /ToUnicode 24 0 R >>"},
                   {23, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << /Registry "
                        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /CIDToGIDMap 25 0 R "
                        "/DW 500 >>"},
                   {21, kDescriptor + " /FontFile2 22 0 R >>"}},
                  {{22, "", std::string(bars.begin(), bars.end())},
                   {24, "", to_unicode(map, true)},
                   {25, "", cid_to_gid},
                   {26, "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 8",
                    samples}});
  page.resources = "/XObject << /Im1 26 0 R >>";
  const Converted r = convert(dir, page);
  EXPECT_EQ(r.words, (std::vector<std::string>{"Recognised", "words", "of", "a", "scan,", "read", "again",
                                               "(twice)."}))
      << r.text;
  EXPECT_EQ(r.words, r.input_words);
  ASSERT_EQ(r.fonts.size(), 1u);
  EXPECT_EQ(r.fonts[0].emb, "yes");
}

// Glyphs painted in ways a text object of the font cannot carry (stroked,
// filled and stroked, filled with a pattern) keep their outlines, with
// their words invisible above them; text that clips (before the painting
// it clips) keeps its words as text.
TEST(PdfInputText, TextKeepsItsWordsInEveryRenderMode) {
  const PngDir dir("pdf_input_text_modes");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", vorn_test::read_file(kNimbusT1));
  page.content =
      "BT /F1 36 Tf 72 700 Td (Filled) Tj 1 Tr 2 w 0 -50 Td (Stroked) Tj 2 Tr 1 0 0 RG 0 -50 Td (Both) Tj "
      "0 Tr /Pattern cs /P1 scn 0 -50 Td (Patterned) Tj 0 g ET "
      "q BT 4 Tr /F1 36 Tf 72 450 Td (Clipping) Tj ET 0 0 1 rg 0 0 612 792 re f Q "
      "q BT 7 Tr /F1 36 Tf 72 400 Td (Clipped) Tj ET 0 1 0 rg 0 0 612 792 re f Q "
      "BT 0 g /F1 36 Tf 72 350 Td (Again) Tj ET";
  page.resources = "/Pattern << /P1 30 0 R >>";
  page.streams.emplace_back(30, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                                "/Resources << >>",
                            "1 0 0 rg 0 0 4 4 re f 0 0 1 rg 4 4 4 4 re f");
  // Stroked outlines' edges differ more between rasterizers than fills'
  // (a word missing is a seventh of the ink).
  const Converted r = convert(dir, page, {0.08});
  EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
  EXPECT_EQ(r.words, (std::vector<std::string>{"Filled", "Stroked", "Both", "Patterned", "Clipping", "Clipped",
                                               "Again"}))
      << r.text;
  ASSERT_EQ(r.fonts.size(), 1u);
  EXPECT_EQ(r.fonts[0].emb, "yes");
}

// Text under an overprinting ExtGState and a rendering intent of its own
// crosses under both, selected before its text object as the input's fills
// get theirs; the text after the Q crosses under neither.
TEST(PdfInputText, TextKeepsItsOverprintAndIntent) {
  const PngDir dir("pdf_input_text_overprint");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", vorn_test::read_file(kNimbusT1));
  page.content =
      "/RelativeColorimetric ri 0.75 g 50 600 400 100 re f "
      "q /GS1 gs /Saturation ri BT /F1 36 Tf 0 g 72 640 Td (Over) Tj ET Q "
      "BT /F1 36 Tf 0 g 72 540 Td (Knocked) Tj ET";
  page.resources = "/ExtGState << /GS1 31 0 R >>";
  page.objects.emplace_back(31, "<< /Type /ExtGState /OP true /op true /OPM 1 >>");
  const Converted r = convert(dir, page);
  EXPECT_EQ(r.words, (std::vector<std::string>{"Over", "Knocked"})) << r.text;
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "page.pdf"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ToolRun qdf = run_tool("qpdf", {"--qdf", "--object-streams=disable", "page.pdf.pdf", "-"}, dir.path);
  ASSERT_EQ(qdf.exit_code, 0) << qdf.err;
  // Each glyph of the input's runs is a run of its own, joined in one
  // string with the next.
  const std::size_t over = qdf.out.find("(Over)");
  const std::size_t knocked = qdf.out.find("(Knocked)");
  ASSERT_NE(over, std::string::npos) << qdf.out;
  ASSERT_NE(knocked, std::string::npos) << qdf.out;
  // The two lines before the text object of a run: its intent and the
  // ExtGState it selects.
  const auto selected_before = [&](std::size_t run) {
    const std::size_t bt = qdf.out.rfind("BT\n", run);
    const std::size_t line = qdf.out.rfind('\n', bt - 2);
    const std::size_t from = qdf.out.rfind('\n', line - 1) + 1;
    return qdf.out.substr(from, bt - from);
  };
  // The dictionary of the ExtGState those lines select.
  const auto dict_of = [&](const std::string& selecting) {
    const std::size_t at = selecting.find("/GS");
    if (at == std::string::npos) return std::string();
    const std::string entry = selecting.substr(at, selecting.find(' ', at) - at) + " ";
    const std::size_t ref = qdf.out.find(entry);
    if (ref == std::string::npos) return std::string();
    const std::size_t number = ref + entry.size();
    const std::size_t obj = qdf.out.find("\n" + qdf.out.substr(number, qdf.out.find(' ', number) - number) + " 0 obj\n");
    return obj == std::string::npos ? std::string() : qdf.out.substr(obj, qdf.out.find("endobj", obj) - obj);
  };
  const std::string on = selected_before(over);
  EXPECT_EQ(on.substr(0, 15), "/Saturation ri\n") << on;
  const std::string on_dict = dict_of(on);
  EXPECT_NE(on_dict.find("/OP true"), std::string::npos) << on << on_dict;
  EXPECT_NE(on_dict.find("/op true"), std::string::npos) << on_dict;
  EXPECT_NE(on_dict.find("/OPM 1"), std::string::npos) << on_dict;
  const std::string off = selected_before(knocked);
  EXPECT_EQ(off.substr(0, 25), "/RelativeColorimetric ri\n") << off;
  EXPECT_NE(dict_of(off).find("/OP false"), std::string::npos) << off << dict_of(off);
}

// A font shown on every page crosses once, subset to the glyphs of all of
// them, and the file is smaller than the input that embeds it whole.
// A composite font the input only names, on a machine where no installed
// font stands in for it (no installed fonts at all), is named again with
// its CMap, widths and characters: its words cross, though neither reader
// draws them; each said in one warning line. So it is whether Tf or an
// ExtGState sets the font.
TEST(PdfInputText, ACompositeFontNoInstalledFontStandsInForKeepsItsText) {
  const PngDir dir("pdf_input_text_no_stand_in");
  const std::string nothing = dir.path + "/no-fonts";
  std::filesystem::create_directories(nothing);
  const vorn_test::ScopedEnvironment home("HOME", nothing.c_str());
  const vorn_test::ScopedEnvironment installed("VORN_SYSTEM_FONT_DIRS", nothing.c_str());
  // Japanese CIDs, the characters of "Hello World" by the ToUnicode map.
  const std::string content = "BT /F1 36 Tf 72 650 Td <0301030203030303030400010305030403060303030700> Tj ET";
  const std::string characters = to_unicode({{"0301", "0048"}, {"0302", "0065"}, {"0303", "006C"}, {"0304", "006F"},
                                             {"0001", "0020"}, {"0305", "0057"}, {"0306", "0072"}, {"0307", "0064"}},
                                            true);
  const struct {
    const char* subtype;
    const char* shown;  // by pdffonts
  } cases[] = {{"CIDFontType0", "CID Type 0"}, {"CIDFontType2", "CID TrueType"}};
  const struct {
    const char* what;
    std::string content, resources, warning;
  } roads[] = {{"Tf", content, "", "warning: font /F1: "},
               {"gs", "/G1 gs BT 72 650 Td <0301030203030303030400010305030403060303030700> Tj ET",
                "/ExtGState << /G1 << /Font [20 0 R 36] >> >>", "warning: ExtGState Font: "}};
  for (const auto& road : roads) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.subtype) + " set by " + road.what);
      Page page = page_of(
          road.content,
          {{20, "<< /Type /Font /Subtype /Type0 /BaseFont /VornUnknownMincho /Encoding /Identity-H "
                "/DescendantFonts [23 0 R] /ToUnicode 24 0 R >>"},
           {23, std::string("<< /Type /Font /Subtype /") + c.subtype +
                    " /BaseFont /VornUnknownMincho /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                    "/Supplement 2 >> /FontDescriptor 21 0 R /DW 1000 /W [1 [250]] >>"},
           {21, kSymbolicDescriptor + " >>"}},
          {{24, "", characters}});
      page.resources = road.resources;
      const Converted r = convert(dir, page, {-1});
      EXPECT_NE(r.run.err.find(road.warning), std::string::npos) << r.run.err;
      EXPECT_NE(r.run.err.find("; its text is written in the font as the input names it, drawn in no face"),
                std::string::npos)
          << r.run.err;
      EXPECT_EQ(r.words, (std::vector<std::string>{"Hello", "World"})) << r.text;
      ASSERT_EQ(r.fonts.size(), 1u) << r.text;
      EXPECT_EQ(r.fonts[0].name, "VornUnknownMincho");
      EXPECT_EQ(r.fonts[0].type, c.shown);
      EXPECT_EQ(r.fonts[0].emb, "no");
      EXPECT_EQ(r.programs, 0u);
    }
  }
}

TEST(PdfInputText, AFontCrossesOncePerDocument) {
  const PngDir dir("pdf_input_text_pages");
  Page page =
      embedded("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FirstChar 32 "
               "/LastChar 126 /Widths " + dejavu_widths(32, 126) + " /FontDescriptor 21 0 R >>",
               "/FontFile2", vorn_test::read_file(kDejaVu));
  page.content = "BT /F1 30 Tf 72 650 Td (First page) Tj ET";
  page.more_pages = {"BT /F1 30 Tf 72 650 Td (Second page) Tj ET", "BT /F1 30 Tf 72 650 Td (Third xyz) Tj ET"};
  const Converted r = convert(dir, page, {0.05});
  EXPECT_EQ(r.words, r.input_words) << r.text;
  EXPECT_TRUE(has_words(r.text, {"First page", "Second page", "Third xyz"})) << r.text;
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.programs, 1u);
  EXPECT_LT(r.size * 4, r.input_size) << r.size << " bytes from " << r.input_size;
}

// Two copies of one font (each part of a file joined from several brings
// its own font object, descriptor and program) are one font of the
// written file.
TEST(PdfInputText, CopiesOfAFontCrossOnce) {
  const PngDir dir("pdf_input_text_copies");
  const std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding "
                           "/FirstChar 32 /LastChar 126 /Widths " + dejavu_widths(32, 126);
  const std::string dejavu = vorn_test::read_file(kDejaVu);
  const Page page = page_of("BT /F1 30 Tf 72 650 Td (First part) Tj /F2 30 Tf 0 -50 Td (Second part) Tj ET",
                            {{20, font + " /FontDescriptor 21 0 R >>"},
                             {21, kDescriptor + " /FontFile2 22 0 R >>"},
                             {30, font + " /FontDescriptor 31 0 R >>"},
                             {31, kDescriptor + " /FontFile2 32 0 R >>"}},
                            {{22, "", dejavu}, {32, "", dejavu}});
  const Converted r = convert(dir, page, {0.05});
  EXPECT_EQ(r.words, r.input_words) << r.text;
  EXPECT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.programs, 1u);
}

// The written font measures its glyphs by the input's own widths, to the
// fraction: a reader splits words at gaps of a hundredth of an em, which
// whole thousandths move.
TEST(PdfInputText, TheInputsWidthsAreKept) {
  const PngDir dir("pdf_input_text_widths");
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += " " + std::to_string(400 + c) + ".4";
  widths += " ]";
  Page page = embedded("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding "
                       "/FirstChar 32 /LastChar 126 /Widths " + widths + " /FontDescriptor 21 0 R >>",
                       "/FontFile2", vorn_test::read_file(kDejaVu));
  page.content = "BT /F1 30 Tf 72 650 Td (Measured by the input) Tj ET";
  vorn_test::write_file(dir.path + "/page.pdf", pdf_of(page));
  const auto run = vorn_test::run_vorn({"--device", "pdf", "page.pdf"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ToolRun qdf = run_tool("qpdf", {"--qdf", "--object-streams=disable", "page.pdf.pdf", "-"}, dir.path);
  const std::size_t at = qdf.out.find("/Widths [");
  ASSERT_NE(at, std::string::npos) << qdf.out;
  const std::size_t first_at = qdf.out.rfind("/FirstChar ", at);
  ASSERT_NE(first_at, std::string::npos);
  const int first = std::stoi(qdf.out.substr(first_at + 11));
  std::istringstream numbers(qdf.out.substr(at + 9, qdf.out.find(']', at) - at - 9));
  int code = first, checked = 0;
  for (std::string w; numbers >> w; ++code)
    if (std::string("Measured by the input").find(static_cast<char>(code)) != std::string::npos) {
      EXPECT_EQ(w, std::to_string(400 + code) + ".4") << code;
      ++checked;
    }
  EXPECT_GT(checked, 10);
  EXPECT_EQ(words_of(run_tool("pdftotext", {"page.pdf.pdf", "-"}, dir.path).out),
            words_of(run_tool("pdftotext", {"page.pdf", "-"}, dir.path).out));
}

// Two font objects of one name are two fonts of the written file, each
// under the name the input gave it: two embedded programs (the bars and
// DejaVu Sans), and two fonts only named, whose descriptors differ.
TEST(PdfInputText, TwoFontsOfOneNameStayTwo) {
  const PngDir dir("pdf_input_text_one_name");
  const ByteVec bars = bars_font(true);
  const std::string shared_tounicode = to_unicode({{"01", "0046"}, {"02", "0041"}, {"03", "0044"}}, false);
  Page page = page_of(
      "BT /F1 36 Tf 72 650 Td (Hello) Tj /F2 72 Tf 0 -100 Td <010203> Tj ET",
      {{20, "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Shared /Encoding /WinAnsiEncoding /FirstChar 32 "
            "/LastChar 126 /Widths " + dejavu_widths(32, 126) + " /FontDescriptor 21 0 R >>"},
       {21, kDescriptor + " /FontFile2 22 0 R >>"},
       {30, "<< /Type /Font /Subtype /TrueType /BaseFont /BBBBBB+Shared /FirstChar 1 /LastChar 3 /Widths " +
                bars_widths(1, 3, {{1, 1}, {2, 2}, {3, 3}}) + " /FontDescriptor 31 0 R /ToUnicode 33 0 R >>"},
       {31, kSymbolicDescriptor + " /FontFile2 32 0 R >>"}},
      {{22, "", vorn_test::read_file(kDejaVu)},
       {32, "", std::string(bars.begin(), bars.end())},
       {33, "", shared_tounicode}});
  const Converted embedded_fonts = convert(dir, page, {0.05});
  EXPECT_EQ(embedded_fonts.words, (std::vector<std::string>{"Hello", "FAD"})) << embedded_fonts.text;
  ASSERT_EQ(embedded_fonts.fonts.size(), 2u);
  for (const auto& row : embedded_fonts.fonts) EXPECT_TRUE(pdf_check::is_subset_name(row.name, "Shared")) << row.name;
  EXPECT_NE(embedded_fonts.fonts[0].name, embedded_fonts.fonts[1].name);

  page = page_of("BT /F1 36 Tf 72 650 Td (Upright) Tj /F2 36 Tf 0 -60 Td (Slanted) Tj ET",
                 {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Nuptial /Encoding /WinAnsiEncoding /FirstChar 32 "
                       "/LastChar 255 /Widths " + even_widths(224) + " /FontDescriptor 21 0 R >>"},
                  {21, kDescriptor + " >>"},
                  {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Nuptial /Encoding /WinAnsiEncoding /FirstChar 32 "
                       "/LastChar 255 /Widths " + even_widths(224) + " /FontDescriptor 31 0 R >>"},
                  {31, "<< /Type /FontDescriptor /FontName /Nuptial /Flags 98 /FontBBox [0 -200 1000 900] "
                       "/ItalicAngle -12 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}},
                 {});
  const Converted named = convert(dir, page, {-1});
  EXPECT_EQ(named.words, named.input_words) << named.text;
  ASSERT_EQ(named.fonts.size(), 2u);
  for (const auto& row : named.fonts) {
    EXPECT_EQ(row.name, "Nuptial");
    EXPECT_EQ(row.emb, "no");
  }
}

// A font dictionary written in the page's resources, not as an object of
// its own, crosses as any other.
TEST(PdfInputText, AFontWrittenInTheResourcesCrosses) {
  const PngDir dir("pdf_input_text_direct");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", vorn_test::read_file(kNimbusT1));
  page.objects.erase(page.objects.begin());
  page.fonts = "/F1 << /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>";
  const Converted r = convert(dir, page);
  EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].emb, "yes");
  EXPECT_EQ(r.words, r.input_words) << r.text;
}

// A font set by an ExtGState crosses as one set by Tf.
TEST(PdfInputText, FontOfAnExtGStateCrosses) {
  const PngDir dir("pdf_input_text_gs_font");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", vorn_test::read_file(kNimbusT1));
  page.content = "/G1 gs BT 72 650 Td (Set by a state) Tj ET";
  page.resources = "/ExtGState << /G1 << /Font [20 0 R 36] >> >>";
  const Converted r = convert(dir, page);
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].emb, "yes");
  EXPECT_EQ(r.words, r.input_words) << r.text;
}

// A Type 3 font crosses as the glyph procedures of a Type 3 font of the
// written file, and a composite font over a CIDFont of a name-keyed CFF
// program (whose CIDs are its glyph indices) as a CIDFontType0 font over
// that program cut to the CIDs shown, written CID-keyed; beside a simple
// font, each keeps its words.
TEST(PdfInputText, Type3AndCffCidFontsCrossBesideSimpleOnes) {
  const PngDir dir("pdf_input_text_outlines");
  Page page = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 21 0 R >>",
                       "/FontFile", vorn_test::read_file(kNimbusT1));
  // GIDs of Nimbus Sans: the CIDs of the composite font.
  page.content = "BT /F1 36 Tf 72 650 Td (Filled) Tj /F2 36 Tf 0 -60 Td (aaa) Tj /F3 36 Tf 0 -60 Td <00290046> Tj "
                 "/F1 36 Tf 0 -60 Td (Again) Tj ET";
  page.fonts = "/F1 20 0 R /F2 30 0 R /F3 40 0 R";
  page.objects.emplace_back(
      30, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
          "/CharProcs << /a 31 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
          "/Widths [1000] >>");
  page.streams.emplace_back(31, "", "1000 0 0 0 500 500 d1 0 0 500 500 re f");
  page.objects.emplace_back(40, "<< /Type /Font /Subtype /Type0 /BaseFont /NimbusSans-Regular /Encoding /Identity-H "
                                "/DescendantFonts [41 0 R] /ToUnicode 43 0 R >>");
  page.objects.emplace_back(41, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NimbusSans-Regular /CIDSystemInfo "
                                "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 42 0 R "
                                "/DW 600 >>");
  page.objects.emplace_back(42, kDescriptor + " /FontFile3 44 0 R >>");
  page.streams.emplace_back(43, "", to_unicode({{"0029", "0048"}, {"0046", "0069"}}, true));
  page.streams.emplace_back(44, "/Subtype /OpenType", vorn_test::read_file(kNimbusOtf));
  const Converted r = convert(dir, page);
  EXPECT_EQ(r.run.err.find("outlines"), std::string::npos) << r.run.err;
  ASSERT_EQ(r.fonts.size(), 3u) << r.text;
  std::vector<std::string> types;
  for (const auto& f : r.fonts) types.push_back(f.type);
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"CID Type 0C", "Type 1", "Type 3"}));
  EXPECT_TRUE(has_words(r.text, {"Filled", "aaa", "Hi", "Again"})) << r.text;
}

// The characters of a Type 3 font whose glyph names say nothing come from
// its ToUnicode map, which compact producers write on one line with the
// entries run together: every entry counts, as it does for pdftotext.
TEST(PdfInputText, AToUnicodeMapOnOneLineGivesTheText) {
  const PngDir dir("pdf_input_text_one_line_map");
  Page page = page_of("BT /F1 72 Tf 72 600 Td <01020304> Tj ET",
                      {{20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
                            "0] /CharProcs << /g1 31 0 R /g2 32 0 R /g3 33 0 R /g4 34 0 R >> /Encoding << "
                            "/Differences [1 /g1 /g2 /g3 /g4] >> /FirstChar 1 /LastChar 4 /Widths [800 800 800 800] "
                            "/ToUnicode 35 0 R >>"}},
                      {{31, "", "800 0 0 0 600 700 d1 0 0 600 700 re f"},
                       {32, "", "800 0 0 0 300 500 d1 0 0 300 500 re f"},
                       {33, "", "800 0 0 0 600 300 d1 0 0 600 300 re f"},
                       {34, "", "800 0 0 0 400 600 d1 0 0 400 600 re f"},
                       {35, "", to_unicode_on_one_line({{"01", "0048"}, {"02", "0069"}, {"03", "0021"},
                                                        {"04", "003F"}})}});
  // The edges of the small boxes are much of their ink.
  const Converted r = convert(dir, page, {0.03});
  EXPECT_EQ(r.input_words, (std::vector<std::string>{"Hi!?"}));
  EXPECT_EQ(r.words, r.input_words) << r.text;
  ASSERT_EQ(r.fonts.size(), 1u) << r.text;
  EXPECT_EQ(r.fonts[0].type, "Type 3");
  EXPECT_EQ(r.fonts[0].uni, "yes");
}

// A ligature's text is its letters, so that "file" and "flow" are found in
// the written file: a glyph named fi in a font of no ToUnicode map, and a
// code whose map gives the letters or the ligature's character.
TEST(PdfInputText, LigaturesAreWrittenAsTheirLetters) {
  const PngDir dir("pdf_input_text_ligatures");
  Page named = embedded("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding << /Differences [1 "
                        "/fi /fl] >> /FontDescriptor 21 0 R >>",
                        "/FontFile", vorn_test::read_file(kNimbusT1));
  named.content = "BT /F1 36 Tf 72 650 Td (\\001le \\001nd \\002ow) Tj ET";
  std::string glyphs, procedures;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
  for (std::uint32_t g = 1; g <= 7; ++g) {
    glyphs += " /g" + std::to_string(g) + " " + std::to_string(30 + g) + " 0 R";
    procedures += " /g" + std::to_string(g);
    streams.emplace_back(30 + g, "", "800 0 0 0 " + std::to_string(100 * g) + " 700 d1 0 0 " +
                                         std::to_string(100 * g) + " 700 re f");
  }
  streams.emplace_back(38, "", to_unicode({{"01", "00660069"}, {"02", "FB02"}, {"03", "006C"}, {"04", "0065"},
                                            {"05", "006F"}, {"06", "0077"}, {"07", "0020"}},
                                           false));
  const Page mapped = page_of("BT /F1 72 Tf 72 600 Td <01030407020506> Tj ET",
                              {{20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                                    "0.001 0 0] /CharProcs <<" + glyphs + " >> /Encoding << /Differences [1" +
                                    procedures + "] >> /FirstChar 1 /LastChar 7 /Widths [800 800 800 800 800 800 800] "
                                    "/ToUnicode 38 0 R >>"}},
                              streams);
  const struct {
    const char* what;
    Page page;
    std::vector<std::string> words;
    double share;
  } cases[] = {
      {"glyph names", named, {"file", "find", "flow"}, 0.01},
      // The edges of the boxes are much of their ink.
      {"a ToUnicode map", mapped, {"file", "flow"}, 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted r = convert(dir, c.page, {c.share});
    EXPECT_EQ(r.words, c.words) << r.text;
    ASSERT_EQ(r.fonts.size(), 1u) << r.text;
    EXPECT_EQ(r.fonts[0].uni, "yes");
  }
}

// A Type 3 font the input names by a BaseFont (as plotting libraries name
// theirs) is listed by that name, as a subset of it; one without (a name
// only under /Name, the font's resource name, as TeX writes its bitmap
// fonts) stays nameless.
TEST(PdfInputText, AType3FontKeepsItsBaseFont) {
  const PngDir dir("pdf_input_text_type3_name");
  const std::string glyphs =
      "/FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /g1 31 0 R /g2 32 0 R >> "
      "/Encoding << /Differences [72 /g1 /g2] >> /FirstChar 72 /LastChar 73 /Widths [800 800] >>";
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"a BaseFont", "/BaseFont /QRSTUV+Blocks", "Blocks"},
      {"a Name only", "/Name /F33", ""},
  };
  for (const auto& [what, naming, listed] : cases) {
    SCOPED_TRACE(what);
    const Page page = page_of("BT /F1 72 Tf 72 600 Td (HIH) Tj ET",
                              {{20, "<< /Type /Font /Subtype /Type3 " + naming + " " + glyphs}},
                              {{31, "", "800 0 0 0 600 700 d1 0 0 600 700 re f"},
                               {32, "", "800 0 0 0 300 500 d1 0 0 300 500 re f"}});
    const Converted r = convert(dir, page, {0.03});
    ASSERT_EQ(r.fonts.size(), 1u) << r.text;
    EXPECT_EQ(r.fonts[0].type, "Type 3");
    if (listed.empty()) {
      EXPECT_EQ(r.fonts[0].name, "[none]");
    } else {
      EXPECT_TRUE(pdf_check::is_subset_name(r.fonts[0].name, listed)) << r.fonts[0].name;
    }
  }
}

}  // namespace pdf_input_text
}  // namespace
