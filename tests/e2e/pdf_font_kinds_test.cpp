// Type 3 fonts and composite fonts over CFF CIDFonts written by the pdf
// device, from PostScript and from PDF input. A Type 3 font is a Type 3
// font of the written file (pdffonts), whose glyph procedures draw what the
// source's procedures painted; a CIDFont of CFF or Type 1 charstrings is a
// CIDFontType0 font whose CFF program (CIDFontType0C) holds the glyphs
// shown. pdftoppm draws each page as vorn draws it to PNG, pdftotext reads
// every glyph's text (show and glyphshow alike), qpdf finds the file sound
// and pdftoppm reports no error in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/cff_test_builder.h"
#include "fonts/type1_test_util.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_writer/cid_cff_fonts.h"
#include "pdf_writer/pdf_check.h"

namespace {
namespace font_kinds {

using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;

struct Converted {
  vorn_test::RunResult run;
  std::vector<pdf_checkers::FontRow> fonts;
  std::string text;
  // The written file, read by the writer tests' structural checks.
  pdf_check::PdfFile file;
};

// `input` converted by the pdf device (into `output`) and drawn to PNG
// (page 1 into `png`); the written file passes qpdf, pdftoppm draws it
// without a word on standard error and as vorn drew the input.
Converted convert(const PngDir& dir, const std::string& input, const std::string& output, const std::string& png,
                  double share = 0.01) {
  Converted c;
  c.run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", input}, "", dir.path);
  EXPECT_EQ(c.run.exit_code, 0) << c.run.err;
  EXPECT_EQ(c.run.err.find("FAILED"), std::string::npos) << c.run.err;
  const auto drawn = vorn_test::run_vorn({"--device", "png", "--dpi", "72", input}, "", dir.path);
  EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
  const ToolRun check = run_tool("qpdf", {"--check", output}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun fonts = run_tool("pdffonts", {output}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  c.fonts = pdf_checkers::font_rows(fonts.out);
  c.text = run_tool("pdftotext", {output, "-"}, dir.path).out;
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", "-singlefile", output, "drawn"},
                                dir.path);
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/" + png);
  EXPECT_TRUE(ours && theirs) << png;
  if (ours && theirs) {
    const auto d = pdf_checkers::page_difference(*ours, *theirs);
    EXPECT_GT(d.painted, 500u);
    EXPECT_LT(static_cast<double>(d.strays), share * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
  }
  auto checked = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/" + output));
  EXPECT_EQ(checked.error, "");
  c.file = std::move(checked.file);
  return c;
}

Converted convert_ps(const PngDir& dir, const std::string& stem, const std::string& program, double share = 0.01) {
  dir.add(stem + ".ps", program);
  return convert(dir, stem + ".ps", stem + ".pdf", stem + "-0001.png", share);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The page content and the glyph procedures of the written file's Type 3
// fonts (each stream once).
struct Written {
  std::string content;
  std::vector<std::string> procedures;
};

Written written(const Converted& c) {
  Written w;
  const auto& page = c.file.objects.at(c.file.page_ids.at(0));
  w.content = *c.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  for (const auto& [n, o] : c.file.objects) {
    if (o.dict.find("/Subtype /Type3") == std::string::npos) continue;
    const std::size_t procs = o.body.find("/CharProcs");
    const std::string rest = o.body.substr(procs, o.body.find(">>", procs) - procs);
    std::set<std::uint32_t> seen;
    const std::regex ref("/[^ /]+ (\\d+) 0 R");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), ref); it != std::sregex_iterator(); ++it) {
      const auto id = static_cast<std::uint32_t>(std::stoul((*it)[1]));
      if (seen.insert(id).second && c.file.objects.at(id).stream) w.procedures.push_back(*c.file.objects.at(id).stream);
    }
  }
  return w;
}

// A font as matplotlib writes one: every glyph ends in closepath eofill,
// the space glyph has no path at all, and the glyphs are shown by name too.
const std::string kMinusFont =
    "/ce { closepath eofill } bind def\n"
    "8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
    "/Encoding 256 array 0 1 255 { 1 index exch /.notdef put } for dup 32 /space put dup 45 /minus put\n"
    "dup 65 /A put def\n"
    "/CharStrings 4 dict dup begin\n"
    "/.notdef { 0 0 0 0 0 0 setcachedevice } def\n"
    "/space { 651 0 0 0 0 0 setcachedevice ce } def\n"
    "/minus { 1716 0 217 557 1499 727 setcachedevice 217 727 moveto 1499 727 lineto 1499 557 lineto\n"
    "  217 557 lineto ce } def\n"
    "/A { 1400 0 0 0 1300 1400 setcachedevice 0 0 moveto 650 1400 lineto 1300 0 lineto ce } def\n"
    "/uni2192 { 1400 0 0 0 1300 700 setcachedevice 0 300 moveto 1300 350 lineto 0 400 lineto ce } def\n"
    "end def\n"
    "/BuildGlyph { exch begin CharStrings exch 2 copy known not { pop /.notdef } if get exec end } bind def\n"
    "/BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } bind def\n"
    "currentdict end /Minus exch definefont pop\n";

TEST(PdfFontKinds, Type3ShowAndGlyphshowKeepTheirText) {
  const PngDir dir("pdf_font_kinds_type3_names");
  const Converted c = convert_ps(dir, "names",
                                 "%!PS\n" + kMinusFont +
                                     "/Minus findfont 40 scalefont setfont 72 600 moveto (A- -A) show\n"
                                     "72 500 moveto /A glyphshow /minus glyphshow /space glyphshow /minus glyphshow\n"
                                     "/uni2192 glyphshow\nshowpage\n");
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "Type 3");
  EXPECT_EQ(c.fonts[0].emb, "yes");
  // Both lines read as shown, the glyph of no code by its name.
  EXPECT_NE(c.text.find("A\xe2\x88\x92 \xe2\x88\x92" "A"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("A\xe2\x88\x92 \xe2\x88\x92\xe2\x86\x92"), std::string::npos) << c.text;
  const Written w = written(c);
  // Nothing the procedures painted is left on the page, and the empty
  // glyph's procedure paints nothing at all (no closepath without a
  // current point).
  EXPECT_EQ(w.content.find(" m\n"), std::string::npos) << w.content;
  ASSERT_EQ(w.procedures.size(), 4u);
  std::size_t empty = 0;
  for (const std::string& p : w.procedures) {
    EXPECT_EQ(p.rfind("h\n", 0), std::string::npos) << p;
    EXPECT_EQ(p.find("d1\nh\n"), std::string::npos) << p;
    if (p == "651 0 d0\n") ++empty;
  }
  EXPECT_EQ(empty, 1u);
}

TEST(PdfFontKinds, Type3BitmapPictureAndColouredGlyphs) {
  const PngDir dir("pdf_font_kinds_type3_pictures");
  // H and i are bitmaps (masks in the text's colour), P a picture of its
  // own colours, C a glyph that sets its colours, S a stroked line.
  const std::string program =
      "%!PS\n8 dict begin /FontType 3 def /FontMatrix [0.1 0 0 0.1 0 0] def /FontBBox [0 0 8 8] def\n"
      "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for\n"
      "Encoding 72 /H put Encoding 105 /i put Encoding 80 /P put Encoding 67 /C put Encoding 83 /S put\n"
      "/BuildChar { exch pop\n"
      "  dup 72 eq { pop 9 0 0 0 8 8 setcachedevice 8 8 true [1 0 0 1 0 0] {<FF81BDA5A5BD81FF>} imagemask } {\n"
      "  dup 105 eq { pop 5 0 0 0 4 8 setcachedevice 4 8 true [1 0 0 1 0 0] {<F0F000F0F0F0F0F0>} imagemask } {\n"
      "  dup 80 eq { pop 9 0 setcharwidth 8 8 scale 2 2 8 [2 0 0 2 0 0] {<FF0000 00FF00 0000FF FFFF00>}\n"
      "    false 3 colorimage } {\n"
      "  67 eq { 9 0 setcharwidth 0 0 1 setrgbcolor 0 0 8 8 rectfill 1 1 0 setrgbcolor 2 2 4 4 rectfill }\n"
      "  { 9 0 setcharwidth 1 setlinewidth 1 1 moveto 7 7 lineto stroke } ifelse } ifelse } ifelse } ifelse\n"
      "} def\n"
      "currentdict end /Bitmap exch definefont pop\n"
      "/Bitmap findfont 30 scalefont setfont 72 700 moveto (HiHi PCS) show\n"
      "1 0 0 setrgbcolor 72 600 moveto (iHSC) show\n"
      "/Bitmap findfont 60 scalefont setfont 0 0 1 setrgbcolor 72 450 moveto (HP) show showpage\n";
  // Bitmap edges and the thin line differ more between rasterizers.
  const Converted c = convert_ps(dir, "pictures", program, 0.05);
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "Type 3");
  for (const char* words : {"HiHi PCS", "iHSC", "HP"}) EXPECT_NE(c.text.find(words), std::string::npos) << c.text;
  const Written w = written(c);
  // One procedure per glyph, whatever the size and colour it was shown
  // in: the masks are painted by the text's colour, the picture and the
  // coloured glyph by their own.
  ASSERT_EQ(w.procedures.size(), 5u);
  EXPECT_EQ(count(w.content, " Do"), 0u) << w.content;
  std::size_t masks = 0, coloured = 0;
  for (const std::string& p : w.procedures) {
    if (p.find(" d1\n") != std::string::npos) ++masks;
    if (p.find(" rg\n") != std::string::npos) ++coloured;
  }
  EXPECT_EQ(masks, 2u);
  EXPECT_EQ(coloured, 1u);
}

TEST(PdfFontKinds, Type3GlyphsThatChangeAtEachUse) {
  const PngDir dir("pdf_font_kinds_type3_changing");
  // A moves right at each use (uncached, setcharwidth); B is drawn in the
  // current colour, made lighter (a colour of its own at each use).
  const std::string program =
      "%!PS\n/n 0 def\n"
      "8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
      "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for Encoding 65 /A put Encoding 66 /B put\n"
      "/BuildChar { exch pop 65 eq { /n n 1 add store 800 0 setcharwidth n 100 mul 0 100 700 rectfill }\n"
      "  { 800 0 setcharwidth currentrgbcolor 3 { 0.5 mul 0.5 add 3 1 roll } repeat setrgbcolor\n"
      "    0 0 700 700 rectfill } ifelse } def\n"
      "currentdict end /Changing exch definefont pop\n"
      "/Changing findfont 40 scalefont setfont 72 600 moveto (AAAB) show 1 0 0 setrgbcolor (B) show\n"
      "72 500 moveto (A) show showpage\n";
  const Converted c = convert_ps(dir, "changing", program);
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "Type 3");
  EXPECT_NE(c.text.find("AAABB"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("\nA"), std::string::npos) << c.text;
  // Four drawings of A and two of B.
  EXPECT_EQ(written(c).procedures.size(), 6u);
}

// Three hundred glyphs of one Type 3 font (two encodings of one FontName,
// shown as they are and as the descendants of a composite font) are more
// than the 256 codes of a written font: those beyond go to a further Type 3
// font, each glyph a procedure of one of them. The glyphs beyond were drawn
// on the page as painted, their text lost.
TEST(PdfFontKinds, Type3GlyphsBeyondTheCodesOfOneFontGoToAFurtherFont) {
  const std::string fonts =
      "%!PS\n/Index 300 dict def\n"
      "/gname { (uni0000) dup 3 1 roll exch 16#100 add 16 3 string cvrs 4 exch putinterval cvn } def\n"
      "0 1 299 { dup gname exch Index 3 1 roll put } for\n"
      "/mkfont { /nm exch def /off exch def\n"
      "  10 dict begin /FontType 3 def /FontName /Shapes def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "  /FontBBox [0 0 1000 1000] def /Encoding 256 array def\n"
      "  0 1 255 { dup off add dup 300 lt { gname } { pop /.notdef } ifelse Encoding 3 1 roll put } for\n"
      "  /BuildChar { 1 index /Encoding get exch get dup /.notdef eq { pop 500 0 setcharwidth } {\n"
      "    1000 0 0 0 1000 1000 setcachedevice Index exch get /c exch def 0 0 moveto\n"
      "    c 20 mod 1 add 45 mul 0 rlineto 0 c 20 idiv 1 add 60 mul rlineto closepath fill } ifelse } def\n"
      "  currentdict end nm exch definefont pop } def\n"
      "0 /ShapesA mkfont 150 /ShapesB mkfont\n"
      "/Composite 10 dict begin /FontType 0 def /FontMatrix [1 0 0 1 0 0] def /FMapType 2 def\n"
      "  /Encoding [0 1] def /FDepVector [/ShapesA findfont /ShapesB findfont] def currentdict end definefont pop\n"
      "/y 760 def /line { i 20 mod 0 eq { /y y 30 sub def 30 y moveto } if } def\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"simple", "/ShapesA findfont 24 scalefont setfont 0 1 149 { /i exch def line ( ) dup 0 i put show } for\n"
                 "/ShapesB findfont 24 scalefont setfont 150 1 299 { /i exch def line ( ) dup 0 i 150 sub put show } for\n"},
      {"composite", "/Composite findfont 24 scalefont setfont\n"
                    "0 1 299 { /i exch def line (  ) dup 0 i 150 idiv put dup 1 i 150 mod put show } for\n"},
  };
  for (const auto& [kind, shows] : cases) {
    SCOPED_TRACE(kind);
    const PngDir dir("pdf_font_kinds_type3_beyond_" + kind);
    const Converted c = convert_ps(dir, "beyond", fonts + shows + "showpage\n", 0.05);
    EXPECT_EQ(c.fonts.size(), 2u) << c.text;
    for (const auto& f : c.fonts) EXPECT_EQ(f.type, "Type 3");
    // Every glyph's text, U+0100 to U+022B, in order.
    std::string all;
    for (char32_t u = 0x100; u < 0x100 + 300; ++u) {
      all.push_back(static_cast<char>(0xC0 | (u >> 6)));
      all.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
    std::string text;
    for (const char ch : c.text)
      if (static_cast<unsigned char>(ch) >= 0x80) text.push_back(ch);
    EXPECT_EQ(text, all) << c.text;
    const Written w = written(c);
    // No glyph is left on the page as painted.
    EXPECT_EQ(w.content.find(" m\n"), std::string::npos) << w.content;
    EXPECT_EQ(w.procedures.size(), 300u);
  }
}

// Glyphs that fill with a pattern or paint a form (a group of its own) are
// drawn on the page as painted, their text written invisibly above them;
// the glyph beside them is a glyph procedure.
TEST(PdfFontKinds, Type3GlyphsOfPatternsAndForms) {
  const PngDir dir("pdf_font_kinds_type3_pattern");
  const std::string program =
      "%!PS\n<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern /Dots exch def\n"
      "/Box << /FormType 1 /BBox [0 0 700 700] /Matrix [1 0 0 1 0 0]\n"
      "   /PaintProc { pop 0 0 700 700 rectfill } >> def\n"
      "8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
      "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for\n"
      "Encoding 80 /P put Encoding 81 /Q put Encoding 70 /F put\n"
      "/BuildChar { exch pop dup 80 eq { pop 800 0 setcharwidth Dots setpattern 0 0 700 700 rectfill } {\n"
      "  70 eq { 800 0 setcharwidth Box execform } { 800 0 0 0 700 700 setcachedevice 0 0 700 700 rectfill }\n"
      "  ifelse } ifelse } def\n"
      "currentdict end /Patterned exch definefont pop\n"
      "/Patterned findfont 40 scalefont setfont 72 600 moveto (PQ) show 72 500 moveto (FQ) show showpage\n";
  const Converted c = convert_ps(dir, "pattern", program, 0.03);
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "Type 3");
  for (const char* words : {"PQ", "FQ"}) EXPECT_NE(c.text.find(words), std::string::npos) << c.text;
  const Written w = written(c);
  EXPECT_NE(w.content.find("3 Tr\n"), std::string::npos) << w.content;
  EXPECT_NE(w.content.find("/P0 scn"), std::string::npos) << w.content;
  EXPECT_NE(w.content.find(" Do\n"), std::string::npos) << w.content;
  for (const std::string& p : w.procedures) EXPECT_EQ(p.find("scn"), std::string::npos) << p;
}

// A PDF page of a Type 3 font whose glyphs paint an image XObject of the
// font's resources, a mask, and their own colours; its ToUnicode map names
// what the glyph names do not tell.
TEST(PdfFontKinds, Type3FontsOfPdfInputCrossWithTheirProcedures) {
  const PngDir dir("pdf_font_kinds_type3_pdf");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
               "/Contents 11 0 R >>");
  const std::string content =
      "BT /F1 40 Tf 72 650 Td (abc) Tj 0 -60 Td 1 0 0 rg (cab) Tj 0 -60 Td 3 Tr (aa) Tj ET";
  f.stream(11, "", content);
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /a 21 0 R /b 22 0 R /g33 23 0 R >> /Encoding << /Differences [97 /a /b /g33] >> "
           "/FirstChar 97 /LastChar 99 /Widths [800 800 800] /Resources << /XObject << /Pic 24 0 R >> >> "
           "/ToUnicode 25 0 R >>"}};
  const std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams = {
      {21, "", "800 0 0 0 700 700 d1 0 0 700 700 re f"},
      {22, "", "800 0 d0 0 0 1 rg 0 0 700 700 re f q 500 0 0 500 100 100 cm /Pic Do Q"},
      {23, "", "800 0 d0 50 w 100 100 m 600 600 l S"},
      {24, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
       std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12)},
      {25, "",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T3 def /CMapType 2 def\n"
       "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n1 beginbfchar\n<63> <00DF>\nendbfchar\n"
       "endcmap CMapName currentdict /CMap defineresource pop end end\n"}};
  vorn_test::write_file(dir.path + "/page.pdf", f.finish_with(11, objects, streams));
  const Converted c = convert(dir, "page.pdf", "page.pdf.pdf", "page.png", 0.03);
  EXPECT_EQ(c.run.err.find("outlines"), std::string::npos) << c.run.err;
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "Type 3");
  EXPECT_NE(c.text.find("ab\xC3\x9F"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("\xC3\x9F" "ab"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("aa"), std::string::npos) << c.text;
  const Written w = written(c);
  EXPECT_EQ(count(w.content, " Do"), 0u) << w.content;
  EXPECT_NE(w.content.find("3 Tr"), std::string::npos) << w.content;
}

// The embedded program of the written file's CIDFontType0 font, read back
// with FreeType (which takes a CID-keyed program's glyphs by CID): which
// of the CIDs asked about load.
struct CidProgram {
  std::vector<std::uint32_t> loaded;
  std::string cidfont;
};

CidProgram cid_program(const Converted& c, std::initializer_list<std::uint32_t> cids) {
  CidProgram p;
  for (const auto& [n, o] : c.file.objects) {
    if (o.dict.find("/Subtype /CIDFontType0\n") == std::string::npos) continue;
    p.cidfont = o.body;
    const std::string& desc = c.file.objects.at(pdf_check::ref_of(o.body, "FontDescriptor")).body;
    const auto& file = c.file.objects.at(pdf_check::ref_of(desc, "FontFile3"));
    EXPECT_NE(file.dict.find("/Subtype /CIDFontType0C"), std::string::npos) << file.dict;
    if (!file.stream) return p;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return p;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.stream->data()),
                           static_cast<FT_Long>(file.stream->size()), 0, &face) == 0) {
      for (const std::uint32_t cid : cids)
        if (FT_Load_Glyph(face, cid, FT_LOAD_NO_SCALE) == 0) p.loaded.push_back(cid);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }
  return p;
}

// A PostScript CIDFont resource of Type 1 charstrings, composed with
// Identity-H: its glyphs become a CFF program of the CIDs shown, drawn as
// vorn drew them, their widths those of the charstrings.
TEST(PdfFontKinds, CidFontOfType1CharstringsBecomesACffProgram) {
  const PngDir dir("pdf_font_kinds_cid_type1");
  const Converted c = convert_ps(dir, "cid",
                                 "%!PS\n" + type1_test::cid_font_resource(false) +
                                     "/TestH /Identity-H [/TestCID] composefont 100 scalefont setfont\n"
                                     "100 500 moveto <000100020001> show showpage\n");
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "CID Type 0C");
  EXPECT_EQ(c.fonts[0].emb, "yes");
  EXPECT_TRUE(pdf_check::is_subset_name(c.fonts[0].name, "TestCID")) << c.fonts[0].name;
  const CidProgram p = cid_program(c, {0, 1, 2});
  // Glyph 0 and CIDs 1 and 2; CID 2 (of the font dictionary twice as
  // large) advances as far as CID 1.
  EXPECT_EQ(p.loaded, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(pdf_check::entry_text(p.cidfont, "W"), "[1 [500 1000]]") << p.cidfont;
  const Written w = written(c);
  EXPECT_NE(w.content.find("<000100020001> Tj"), std::string::npos) << w.content;
  EXPECT_EQ(w.content.find(" m\n"), std::string::npos) << w.content;
}

// The CIDs of a collection the program knows read as its characters: of
// Adobe-Japan1, CID 2 is "!" and CID 1 the space. Written vertically, and
// moved by ashow, each glyph is text at its own place.
TEST(PdfFontKinds, CidsOfAKnownCollectionReadAsTheirCharacters) {
  const PngDir dir("pdf_font_kinds_cid_japan1");
  std::string resource = type1_test::cid_font_resource(false);
  resource.replace(resource.find("(Identity)"), 10, "(Japan1)");
  const Converted c = convert_ps(dir, "japan1",
                                 "%!PS\n" + resource +
                                     "/TestH /Identity-H [/TestCID] composefont 100 scalefont setfont\n"
                                     "100 500 moveto <000200010002> show 100 300 moveto 50 0 <00020002> ashow\n"
                                     "/TestV /Identity-V [/TestCID] composefont 0.05 scalefont setfont\n"
                                     "500 700 moveto <00020002> show showpage\n");
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "CID Type 0C");
  EXPECT_NE(c.text.find("! !"), std::string::npos) << c.text;
  const Written w = written(c);
  EXPECT_NE(w.content.find("100 0 0 -100 100 292 Tm\n<000200010002> Tj"), std::string::npos) << w.content;
  // The ashow line, two lines down: the second glyph at its own place, 50
  // units on.
  EXPECT_NE(w.content.find("<000200010002> Tj\n0 -2 Td\n[<0002>-500<0002>] TJ"), std::string::npos) << w.content;
  // The vertical line: one glyph under the other, 50 units down.
  EXPECT_NE(w.content.find("0.05 0 0 -0.05 500 92 Tm\n<0002> Tj\n0 -1000 Td\n<0002> Tj"), std::string::npos)
      << w.content;
}

// A CID-keyed CFF program whose charset gives CIDs 10, 20 and 30 to a box,
// a triangle and an empty glyph, the last two of a font dictionary of
// their own, whose subroutine draws the triangle.
cff_test::Bytes shapes_program() {
  cff_test::FontSpec cid;
  cid.name = "Shapes";
  cid.ros = std::vector<int>{391, 392, 0};
  cid.charstrings = {cff_test::t2("endchar"), cff_test::t2("500 50 0 rmoveto 400 hlineto 600 vlineto -400 hlineto endchar"),
                     cff_test::t2("600 50 0 rmoveto -107 callsubr endchar"), cff_test::t2("700 endchar")};
  cid.charset = cff_test::Bytes{0, 0, 10, 0, 20, 0, 30};
  cid.fd_select = cff_test::Bytes{3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 4};
  cid.fd_array.push_back(cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {}}});
  cid.fd_array.push_back(
      cff_test::FdSpec{std::nullopt, cff_test::PrivateSpec{0, 0, {cff_test::t2("500 0 rlineto -250 600 rlineto return")}}});
  return cff_test::build_cff(cff_test::SetSpec{{cid}, {"Adobe", "Identity"}, {}});
}

// The cutter takes programs cut short or with any byte changed apart
// without reading past them: what it gives back is a program FreeType reads.
TEST(PdfFontKinds, CidCffCutterTakesDamagedProgramsApart) {
  const cff_test::Bytes whole = shapes_program();
  const std::set<std::uint16_t> cids{10, 20};
  const auto cut = vorn_pdf_writer::font_embedder::subset_cid_cff(whole, "Shapes", cids);
  ASSERT_TRUE(cut);
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  const auto readable = [&](const std::vector<std::uint8_t>& program) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, program.data(), static_cast<FT_Long>(program.size()), 0, &face) != 0) return false;
    FT_Done_Face(face);
    return true;
  };
  EXPECT_TRUE(readable(*cut));
  std::size_t given = 0;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const cff_test::Bytes shorter(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (vorn_pdf_writer::font_embedder::subset_cid_cff(shorter, "Shapes", cids)) ++given;
    for (const std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
      cff_test::Bytes changed = whole;
      changed[n] = v;
      if (const auto r = vorn_pdf_writer::font_embedder::subset_cid_cff(changed, "Shapes", cids)) {
        EXPECT_FALSE(r->empty());
        ++given;
      }
    }
  }
  // A program cut short loses a part the cutter needs.
  EXPECT_LT(given, 4 * whole.size());
  FT_Done_FreeType(lib);
}

// A CID-keyed CFF program whose charset gives CIDs 10 and 20 to a box and
// a triangle, in a PDF file as the CIDFontType0C program of a composite
// font: it crosses cut to the CIDs the page shows, with the input's widths
// and the characters of its ToUnicode map.
TEST(PdfFontKinds, CompositeFontsOverCffCidFontsOfPdfInputCross) {
  const PngDir dir("pdf_font_kinds_cid_pdf");
  const cff_test::Bytes program = shapes_program();
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
               "/Contents 11 0 R >>");
  f.stream(11, "", "BT /F1 60 Tf 72 650 Td <000A0014000A> Tj 0 -100 Td <0014> Tj ET");
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {20, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Shapes /Encoding /Identity-H "
           "/DescendantFonts [21 0 R] /ToUnicode 24 0 R >>"},
      {21, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Shapes /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 22 0 R /DW 1000 /W [10 [520] 20 [610]] >>"},
      {22, "<< /Type /FontDescriptor /FontName /ABCDEF+Shapes /Flags 4 /FontBBox [0 0 600 600] /ItalicAngle 0 "
           "/Ascent 600 /Descent 0 /CapHeight 600 /StemV 80 /FontFile3 23 0 R >>"}};
  const std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams = {
      {23, "/Subtype /CIDFontType0C", std::string(program.begin(), program.end())},
      {24, "",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /S def /CMapType 2 def\n"
       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<000A> <0041>\n<0014> <0042>\n"
       "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n"}};
  vorn_test::write_file(dir.path + "/page.pdf", f.finish_with(11, objects, streams));
  const Converted c = convert(dir, "page.pdf", "page.pdf.pdf", "page.png");
  EXPECT_EQ(c.run.err.find("outlines"), std::string::npos) << c.run.err;
  ASSERT_EQ(c.fonts.size(), 1u) << c.text;
  EXPECT_EQ(c.fonts[0].type, "CID Type 0C");
  EXPECT_TRUE(pdf_check::is_subset_name(c.fonts[0].name, "Shapes")) << c.fonts[0].name;
  EXPECT_NE(c.text.find("ABA"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("\nB"), std::string::npos) << c.text;
  // Glyph 0 and those of CIDs 10 and 20; CID 30 is not shown and goes.
  const CidProgram p = cid_program(c, {0, 10, 20, 30});
  EXPECT_EQ(p.loaded, (std::vector<std::uint32_t>{0, 10, 20}));
  EXPECT_EQ(pdf_check::entry_text(p.cidfont, "W"), "[10 [520] 20 [610]]") << p.cidfont;
}

}  // namespace font_kinds
}  // namespace
