// Fonts of PostScript pages written by the pdf device when the pages free
// them with restore, as every common producer's pages do: the text of each
// font kind reaches the file with its font, the file passes the outside
// checkers, and pdftoppm draws its pages as vorn draws them to PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lzw.h"
#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"
#include "pdf_writer/pdf_check.h"

namespace {

using pdf_checkers::page_difference;
using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;

namespace device_fonts {

// Runs vorn in the folder; the run must end well and tell of no error.
// (A Type 3 font is reported as a font the writer cannot embed; that is
// all the embedder may say.)
vorn_test::RunResult run_clean(const PngDir& dir, const std::vector<std::string>& args) {
  const auto r = vorn_test::run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* word : {"Error", "error"}) EXPECT_EQ((r.out + r.err).find(word), std::string::npos) << r.out << r.err;
  std::string rest = r.out + r.err;
  for (std::size_t at; (at = rest.find("[font_embedder] FAILED type=3 ")) != std::string::npos;)
    rest.erase(at, rest.find('\n', at) - at);
  EXPECT_EQ(rest.find("FAILED"), std::string::npos) << r.out << r.err;
  return r;
}

// `stem`.ps converted by the pdf device, into a file the outside checker
// finds sound, its Type 1 programs laid out as PDF holds them.
void convert_and_check(const PngDir& dir, const std::string& stem) {
  run_clean(dir, {"--device", "pdf", "--dpi", "72", stem + ".ps"});
  ASSERT_TRUE(dir.has(stem + ".pdf"));
  const ToolRun check = run_tool("qpdf", {"--check", stem + ".pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const auto written = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/" + stem + ".pdf"));
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(pdf_check::type1_program_fault(written.file), "");
}

// Page `page` of `pdf` drawn by pdftoppm at 72 dpi beside vorn's PNG page.
// `share` bounds the pixels without a like pixel near them: the edges of
// thin strokes differ between rasterizers by more than those of fills,
// while a missing word is a tenth of a page of these.
void expect_drawn_alike(const PngDir& dir, const std::string& pdf, int page, const std::string& png,
                        double share = 0.01) {
  SCOPED_TRACE(pdf + " page " + std::to_string(page));
  const std::string n = std::to_string(page);
  const ToolRun draw =
      run_tool("pdftoppm", {"-r", "72", "-f", n, "-l", n, "-png", "-singlefile", pdf, "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  std::filesystem::remove(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/" + png);
  ASSERT_TRUE(ours && theirs) << png;
  png_e2e::expect_reference(*ours);
  const auto d = page_difference(*ours, *theirs);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), share * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
}

// pdffonts' rows: name and whether the font is embedded.
std::vector<std::pair<std::string, std::string>> font_rows(const PngDir& dir, const std::string& pdf) {
  const ToolRun fonts = run_tool("pdffonts", {pdf}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : pdf_checkers::font_rows(fonts.out)) rows.emplace_back(r.name, r.emb);
  return rows;
}

std::string hex4(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

const std::string kLoadDejaVu = "/DejaVuSans (" VORN_TEST_DEJAVU_SANS ") .loadbinaryfontfile not {stop} if\n";

// A Type 3 font whose A is a filled square.
const std::string kSquares =
    "/Squares 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
    "/FontBBox [0 0 800 800] def /Encoding 256 array def\n"
    "0 1 255 {Encoding exch /.notdef put} for Encoding 65 /A put\n"
    "/BuildChar {pop pop 1000 0 0 0 800 800 setcachedevice 0 0 800 800 rectfill} def\n"
    "currentdict end definefont pop\n";

// The glyph ids of DejaVu Sans for the letters, as CIDs of an Identity
// composite font.
std::string dejavu_cids(const std::string& letters) {
  const std::string data = vorn_test::read_file(VORN_TEST_DEJAVU_SANS);
  const std::vector<std::uint8_t> font(data.begin(), data.end());
  const auto cmap = vorn_fonts::truetype::parse_cmap(font);
  std::string out;
  for (const char c : letters) out += hex4(cmap.lookup(static_cast<std::uint8_t>(c)).value_or(0));
  return out;
}

// One page per producer's habit: text of every font kind, each font made
// and freed inside a save of its own, the page inside one more; then a
// page that frees its font before showpage, as dvips does, with the same
// program shown under another save level.
std::string every_kind_document() {
  return "%!PS\n"
         "save\n"
         "save /Helvetica findfont 24 scalefont setfont 72 700 moveto (Plain Type) show restore\n"
         "save /NimbusRoman-Regular-CFF /FontSet findresource pop\n"
         "  /NimbusRoman-Regular findfont dup /FontType get 2 ne {stop} if 24 scalefont setfont\n"
         "  72 640 moveto (Compact Words) show restore\n"
         "save " + kLoadDejaVu + "/DejaVuSans findfont dup /FontType get 42 ne {stop} if 24 scalefont setfont\n"
         "  72 580 moveto (TrueType Line) show restore\n"
         "save " + kSquares + "/Squares findfont 24 scalefont setfont 72 520 moveto (AAA) show restore\n"
         "save " + kLoadDejaVu + "/DV-H /Identity-H [/DejaVuSans findfont] composefont 24 scalefont setfont\n"
         "  72 460 moveto <" + dejavu_cids("Composed") + "> show restore\n"
         "save /Mixed << /FontType 0 /FMapType 2 /FontMatrix [24 0 0 24 0 0] /Encoding [0]\n"
         "  /FDepVector [/Helvetica findfont] >> definefont setfont 72 400 moveto <0047006C0075006500640020> show\n"
         "restore\n"
         "showpage\n"
         "restore\n"
         "save /Helvetica findfont 12 scalefont setfont 72 700 moveto (Second Page) show\n"
         "/Helvetica findfont 30 scalefont setfont 72 600 moveto (Again) show restore showpage\n";
}

// Every other way text paints: glyphs by name (one the
// Encoding names, one it does not), charpath filled, stroked and clipped,
// show procedures between the glyphs, one glyph at a time; then text under
// a pattern and a soft mask, and a form with text replayed twice.
const std::string kOtherWays =
    "%!PS\n"
    "/Helvetica findfont 30 scalefont setfont\n"
    "72 700 moveto /H glyphshow /i glyphshow /eacute glyphshow\n"
    "72 650 moveto (Charpath) true charpath fill\n"
    "72 600 moveto (Stroked) false charpath 1 setlinewidth stroke\n"
    "gsave 72 550 moveto (Clipped) true charpath clip 0 0 1 setrgbcolor 72 540 300 40 rectfill grestore\n"
    "72 500 moveto {pop pop 3 0 rmoveto} (Kerned) kshow\n"
    "/s 1 string def 72 450 moveto {pop pop s 0 3 -1 roll put s show} (Cshown) cshow\n"
    "72 400 moveto (XY) [30 0 30 0] xyshow\n"
    "showpage\n"
    "/pat << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
    "  /PaintProc {pop 1 0 0 setrgbcolor 0 0 5 5 rectfill} >> matrix makepattern def\n"
    "/Helvetica-Bold findfont 40 scalefont setfont\n"
    "gsave pat setpattern 72 700 moveto (Pattern) show grestore\n"
    "<< /Subtype /Luminosity /BBox [0 0 612 792] >> beginsoftmask 0.5 setgray 0 0 612 792 rectfill endsoftmask\n"
    "72 600 moveto (Masked) show clearsoftmask\n"
    "/form << /FormType 1 /BBox [0 0 300 50] /Matrix [1 0 0 1 0 0]\n"
    "  /PaintProc {pop /Helvetica findfont 20 scalefont setfont 0 10 moveto (Formed) show} >> def\n"
    "gsave 72 500 translate form execform grestore\n"
    "gsave 72 450 translate form execform grestore\n"
    "showpage\n";

// Two pages as dvips writes a manual: the 600 dpi flipped CTM, each page in
// a save of its own that makes its fonts anew, every word (and each piece
// of a kerned word) placed by a procedure of its own with show and
// rmoveto; here each piece is also shown inside a gsave that sets the clip
// again, so that every run comes with a clip taken away and put back.
std::string manual_pages() {
  std::string ps =
      "%!PS\n/TeXDict 40 dict def TeXDict begin\n"
      "/bop {/SI save def 0 792 translate 72 600 div dup neg scale\n"
      "  0 0 moveto 5100 0 rlineto 0 6600 rlineto -5100 0 rlineto closepath clip newpath\n"
      "  /Fa /Times-Roman findfont [83 0 0 -83 0 0] makefont def\n"
      "  /Fb /Times-Bold findfont [83 0 0 -83 0 0] makefont def} def\n"
      "/eop {SI restore showpage} def\n"
      "/a {moveto} def\n"
      "/p {gsave clippath clip grestore show} def\n"
      "/b {exch p 0 rmoveto} def /c {p} def\n"
      "/fa {Fa setfont} def /fb {Fb setfont} def\n";
  const char* lines[] = {"Manual pages set word by word", "Every piece of a word is its own show",
                         "Lines of one font merge into one array", "The clip is written once for them"};
  for (int page = 0; page < 2; ++page) {
    ps += "bop fa\n";
    int y = 900;
    for (const char* line : lines) {
      std::istringstream words(line);
      std::string word;
      int x = 600;
      ps += std::to_string(x) + " " + std::to_string(y) + " a";
      bool first = true;
      while (words >> word) {
        // The first word of a line is split into kerned pieces.
        if (first && word.size() > 2) ps += " (" + word.substr(0, 1) + ")-4 b (" + word.substr(1) + ")21 b";
        else ps += " (" + word + ")21 b";
        first = false;
      }
      ps += "\n";
      y += 100;
    }
    ps += "fb 600 " + std::to_string(y) + " a (Bold) c\neop\n";
  }
  return ps + "end\n";
}

// A font built from another: its entries but FID, the given Encoding (a
// procedure on a copy of the source's) and the FontName, defined under
// the key, which is the name unless given. `/orig` holds the source font
// dictionary for shows that must use it (a copy defined under its
// source's name is found under it).
std::string font_copy(const std::string& source, const std::string& name, const std::string& encoding_edit,
                      const std::string& key = {}) {
  return source + " findfont dup /orig exch def dup length dict begin\n"
         "  { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
         "  /Encoding Encoding 256 array copy " + encoding_edit + " def /FontName /" + name + " def\n"
         "currentdict end /" + (key.empty() ? name : key) + " exch definefont pop\n";
}

// A copy of Helvetica whose CharStrings hold only the named glyphs, as a
// producer sends a font in pieces, page by page.
std::string helvetica_piece(const std::string& glyphs) {
  return "/Helvetica findfont dup length dict begin\n"
         "  { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
         "  /CharStrings 20 dict dup begin /.notdef 0 def end def\n"
         "  [/.notdef " + glyphs + "] { dup /Helvetica findfont /CharStrings get exch get CharStrings 3 1 roll put }\n"
         "  forall /FontName /Pieces def\n"
         "currentdict end /Pieces exch definefont pop\n";
}

// pdftotext's words of a converted file, all white space taken out.
std::string squeezed_text(const PngDir& dir, const std::string& pdf) {
  const ToolRun text = run_tool("pdftotext", {pdf, "-"}, dir.path);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  std::string out;
  for (const char c : text.out)
    if (c != ' ' && c != '\n' && c != '\f') out += c;
  return out;
}

}  // namespace device_fonts

// A font is what its program is: two programs under one name are two
// fonts of the file (enscript copies Courier-Oblique and Courier-Bold to
// one name in turn), the pieces of one program sent page by page under
// one name are one font (also when each piece numbers its subroutines
// anew, as a TeX driver's partial fonts of a page and of an EPS figure on
// it do), and so are the dictionaries of one program whose
// codes show the same glyphs, under one name or several; codes that show
// other glyphs than the font's first dictionary does go to a second font
// over the program. Each file draws as vorn draws its PostScript.
TEST(PdfDeviceFonts, FontsAreTheirProgramsAndTheirCodesGlyphs) {
  // Defines /Numbered from a Subrs array and a CharStrings dictionary of
  // plain charstrings, as a producer that sends a font in pieces does.
  const std::string numbered_piece =
      "/piece { /cs exch def /sb exch def\n"
      "  10 dict begin /FontType 1 def /FontName /Numbered def /FontMatrix [0.001 0 0 0.001 0 0] def\n"
      "  /FontBBox [0 0 500 700] def /PaintType 0 def /FontInfo << /FullName (Numbered) >> def\n"
      "  /Encoding StandardEncoding def /Private << /lenIV -1 /Subrs sb /BlueValues [] >> def\n"
      "  /CharStrings cs def currentdict end /Numbered exch definefont pop } def\n";
  const std::string enscript_copy =
      "/MF { /nn exch def findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
      "  /FontName nn def currentdict end nn exch definefont pop } def\n";
  struct Case {
    const char* name;
    std::string program;
    std::size_t fonts;
    std::string text;  // pdftotext's, white space taken out
    int pages;
  };
  const Case cases[] = {
      {"two_programs",
       enscript_copy +
           "/Courier-Oblique /F-user-font MF /F-user-font 40 selectfont 72 650 moveto (oblique) show\n"
           "/Courier-Bold /F-user-font MF /F-user-font 40 selectfont 72 600 moveto (bold) show\n"
           "/Courier-Oblique /F-user-font MF /F-user-font 40 selectfont 72 550 moveto (again) show showpage\n",
       2, "obliqueboldagain", 1},
      {"pieces",
       "save " + device_fonts::helvetica_piece("/A /B") +
           "/Pieces findfont 80 scalefont setfont 72 700 moveto (ABBA) show showpage restore\n"
           "save " + device_fonts::helvetica_piece("/B /C /D") +
           "/Pieces findfont 80 scalefont setfont 72 700 moveto (CDBC) show showpage restore\n",
       1, "ABBACDBC", 2},
      {"codes_apart",
       device_fonts::font_copy("/Helvetica", "Helvetica", "dup 65 /Z put") +
           "orig 40 scalefont setfont 72 700 moveto (ABA) show\n"
           "/Helvetica findfont 40 scalefont setfont 72 650 moveto (ABA) show\n"
           "orig 40 scalefont setfont 72 600 moveto (BAB) show showpage\n",
       2, "ABAZBZBAB", 1},
      {"two_names",
       device_fonts::font_copy("/Helvetica", "Helv-Latin", "dup 233 /eacute put") +
           device_fonts::font_copy("/Helvetica", "Helv-Swapped", "dup 65 /Z put") +
           "/Helvetica findfont 40 scalefont setfont 72 700 moveto (A cafe) show\n"
           "/Helv-Latin findfont 40 scalefont setfont 72 650 moveto (caf\\351) show\n"
           "/Helv-Swapped findfont 40 scalefont setfont 72 600 moveto (Abc) show showpage\n",
       2, "Acafecaf\xC3\xA9Zbc", 1},
      {"codes_alike",
       device_fonts::font_copy("/Helvetica", "Helvetica", "dup 233 /eacute put") +
           "orig 40 scalefont setfont 72 700 moveto (cafe) show\n"
           "/Helvetica findfont [40 0 10 40 0 0] makefont setfont 72 650 moveto (caf\\351) show showpage\n",
       1, "cafecaf\xC3\xA9", 1},
      {"renumbered_pieces",
       // Plain charstrings: A a box from a subroutine, B a wedge from
       // another after a hint replacement, numbered apart in each piece.
       numbered_piece +
       "save [<0B> <0B> <0B> <0B> <EF8B15F7C08B058BF95005FBC08B05090B>]\n"
       "<< /.notdef <8BF8880D0E> /A <8BF8880D8F0A0E> >> piece\n"
       "/Numbered findfont 80 scalefont setfont 72 700 moveto (AA) show showpage restore\n"
       "save [<0B> <0B> <0B> <0B> <EF8B15F7C08B05FB2AF8EC05090B> <EF8B15F7C08B058BF95005FBC08B05090B> <8BEF010B>]\n"
       "<< /.notdef <8BF8880D0E> /A <8BF8880D900A0E> /B <8BF8880D918C8E0C100C110A8F0A0E> >> piece\n"
       "/Numbered findfont 80 scalefont setfont 72 700 moveto (BAB) show showpage restore\n",
       1, "AABAB", 2},
      // A copy under a key of its own that keeps its source's FontName
      // leaves the source what its name finds.
      {"copy_under_its_key",
       device_fonts::font_copy("/Helvetica", "Helvetica", "dup 65 /Z put", "HelvZ") +
           "/HelvZ findfont 40 scalefont setfont 72 700 moveto (ABA) show\n"
           "/Helvetica findfont 40 scalefont setfont 72 650 moveto (ABA) show showpage\n",
       2, "ZBZABA", 1},
      {"pieces_replacing_hints_by_a_helper",
       // B's hints come from the Subr whose index it pushes for the helper
       // (Subr 5) to hand through hint replacement: piece 2's Subr 4,
       // which moves on with the helper; piece 1's Subr 4 is A's box.
       numbered_piece +
       "save [<0B> <0B> <0B> <0B> <8B8B15F8888B058BF95005090B>]\n"
       "<< /.notdef <8BF8880D0E> /A <8BF8880D8F0A0E> >> piece\n"
       "/Numbered findfont 80 scalefont setfont 72 700 moveto (A) show showpage restore\n"
       "save [<0B> <0B> <0B> <0B> <8BEF010B> <8C8E0C100C110A0B> <EF8B15F7C08B05FB2AF88805090B> "
       "<8B8B15F8888B058BF95005090B>]\n"
       "<< /.notdef <8BF8880D0E> /A <8BF8880D920A0E> /B <8BF8880D8F900A910A0E> >> piece\n"
       "/Numbered findfont 80 scalefont setfont 72 700 moveto (AB) show showpage restore\n",
       1, "AAB", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_device_programs_") + c.name);
    dir.add("doc.ps", "%!PS\n" + c.program);
    device_fonts::convert_and_check(dir, "doc");
    if (HasFatalFailure()) return;
    const auto rows = device_fonts::font_rows(dir, "doc.pdf");
    EXPECT_EQ(rows.size(), c.fonts);
    std::set<std::string> names;
    for (const auto& [name, emb] : rows) {
      EXPECT_EQ(emb, "yes") << name;
      EXPECT_TRUE(name.size() > 7 && name[6] == '+') << name;
      names.insert(name);
    }
    // Fonts of one name are subsets of their own names.
    EXPECT_EQ(names.size(), rows.size());
    EXPECT_EQ(device_fonts::squeezed_text(dir, "doc.pdf"), c.text);
    device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "doc.ps"});
    for (int page = 1; page <= c.pages; ++page)
      // Large glyphs: their edges are more of the ink than the default
      // share allows for; a glyph of another face or letter is a third.
      device_fonts::expect_drawn_alike(dir, "doc.pdf", page, "doc-000" + std::to_string(page) + ".png", 0.03);
  }
}

// Glyphs shown by names their font's Encoding gives no code (glyphshow,
// as matplotlib shows every glyph) are text, each under a code the
// written font gives it, with the character its name stands for: names of
// the standard glyph list, uniXXXX and uXXXX names, in Type 1 and Type 42
// fonts; their outlines are not drawn beside the text.
TEST(PdfDeviceFonts, GlyphsShownByNameAreText) {
  const PngDir dir("pdf_device_glyph_names");
  dir.add("names.ps",
          "%!PS\n/Times-Roman findfont 30 scalefont setfont\n"
          "72 700 moveto /minus glyphshow (1.0) show /endash glyphshow /Euro glyphshow /fi glyphshow\n"
          // Names of other forms, for glyphs of a copy of the font.
          "/Times-Roman findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
          "  /CharStrings CharStrings dup length 2 add dict copy def\n"
          "  CharStrings /uni2203 CharStrings /E get put CharStrings /u2200 CharStrings /A get put\n"
          "  /FontName /Named def currentdict end /Named exch definefont 30 scalefont setfont\n"
          "72 650 moveto /uni2203 glyphshow /u2200 glyphshow (x) show\n" +
              device_fonts::kLoadDejaVu +
              "/DejaVuSans findfont 30 scalefont setfont 72 600 moveto /minus glyphshow (2) show /Euro glyphshow "
              "showpage\n");
  device_fonts::convert_and_check(dir, "names");
  if (HasFatalFailure()) return;
  EXPECT_EQ(device_fonts::squeezed_text(dir, "names.pdf"),
            "\xE2\x88\x92" "1.0\xE2\x80\x93\xE2\x82\xAC" "fi"
            "\xE2\x88\x83\xE2\x88\x80x"
            "\xE2\x88\x92" "2\xE2\x82\xAC");
  // The page is text alone.
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/names.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 1u);
  const auto& page = parsed.file.objects.at(parsed.file.page_ids[0]);
  const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  EXPECT_EQ(content.find("\nf\n"), std::string::npos) << content;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "names.ps"});
  device_fonts::expect_drawn_alike(dir, "names.pdf", 1, "names-0001.png");
}

// Every name of the standard glyph list and every name the list's rules
// read is text in the written file: names beyond the Latin ones,
// suffixed names, ligatures by their parts or their letters (a reader
// searches "file" by its f and i), uni names of several
// characters, u names past U+FFFF, and the dingbats font's own names.
TEST(PdfDeviceFonts, EveryGlyphNameOfTheListIsText) {
  struct Case {
    const char* name;     // shown by glyphshow
    const char* outline;  // the glyph of Times-Roman drawn under that name
    const char* text;     // what pdftotext reads
    const char* utf16;    // the ToUnicode map's hexadecimal text for it
  };
  const Case cases[] = {
      {"minute", "quoteright", "\xE2\x80\xB2", "2032"},
      {"uni2033", "quotedbl", "\xE2\x80\xB3", "2033"},
      {"afii10017", "A", "\xD0\x90", "0410"},
      {"afii57636", "S", "\xE2\x82\xAA", "20AA"},
      {"a.sc", "a", "a", "0061"},
      {"f_f_i", "ffi", "ffi", "006600660069"},
      // Ligatures of the list and their uni names are their letters.
      {"fi", "fi", "fi", "00660069"},
      {"ff", "f", "ff", "00660066"},
      {"ffl", "fl", "ffl", "00660066006C"},
      {"uniFB02", "fl", "fl", "0066006C"},
      {"uniFB03.alt", "ffi", "ffi", "006600660069"},
      {"T_h.liga", "T", "Th", "00540068"},
      {"uni00410042", "A", "AB", "00410042"},
      {"u1D400", "A", "\xF0\x9D\x90\x80", "D835DC00"},
  };
  std::string program =
      "%!PS\n/Times-Roman findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
      "  /CharStrings CharStrings dup length 20 add dict copy def\n";
  std::string shown = "72 700 moveto\n";
  std::string expected;
  for (const Case& c : cases) {
    program += std::string("  CharStrings /") + c.name + " CharStrings /" + c.outline + " get put\n";
    shown += std::string("/") + c.name + " glyphshow\n";
    expected += c.text;
  }
  program += "  /FontName /Named def currentdict end /Named exch definefont 24 scalefont setfont\n" + shown +
             // a1 is the dingbats font's scissors by code and by name.
             "/ZapfDingbats findfont 24 scalefont setfont 72 650 moveto (!) show /a1 glyphshow /a191 glyphshow\n"
             "showpage\n";
  expected += "\xE2\x9C\x81\xE2\x9C\x81\xE2\x9E\xBE";
  const PngDir dir("pdf_device_glyph_list");
  dir.add("list.ps", program);
  device_fonts::convert_and_check(dir, "list");
  if (HasFatalFailure()) return;
  EXPECT_EQ(device_fonts::squeezed_text(dir, "list.pdf"), expected);
  // The file's own maps say so, not only the checker's reading of the
  // names in the Encoding.
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/list.pdf"));
  ASSERT_EQ(parsed.error, "");
  std::string maps;
  for (const auto& [n, o] : parsed.file.objects)
    if (o.body.find("/ToUnicode") != std::string::npos && o.body.find("/Font") != std::string::npos)
      maps += *parsed.file.objects.at(pdf_check::ref_of(o.body, "ToUnicode")).stream;
  for (const Case& c : cases) EXPECT_NE(maps.find(std::string("> <") + c.utf16 + ">\n"), std::string::npos) << c.name;
  for (const char* dingbat : {"2701", "27BE"})
    EXPECT_NE(maps.find(std::string("> <") + dingbat + ">\n"), std::string::npos) << dingbat << maps;
}

// A font dictionary written after its text was shown (its Encoding
// replaced by put, or the Encoding array written in place) shows the
// glyphs it names then, in the written file as on the PNG: the font as the
// show found it, not as it was first captured.
TEST(PdfDeviceFonts, AFontWrittenAfterAShowIsTheFontOfTheNextShow) {
  const std::string setup =
      "%!PS\n/D /Helvetica findfont 40 scalefont dup length dict copy def\n"
      "D /Encoding D /Encoding get 256 array copy put\n/X D definefont setfont 72 700 moveto (AB) show\n";
  const struct {
    const char* name;
    const char* change;
    const char* second;
  } cases[] = {
      {"put_into_the_font", "D /Encoding D /Encoding get 256 array copy dup 65 /C put put\n", "CB"},
      {"put_into_the_encoding", "D /Encoding get dup 65 /B put 66 /A put\n", "BA"},
      {"put_under_a_save", "save D /Encoding get 65 /Z put /X D definefont setfont 72 600 moveto (AB) show restore\n",
       "ZB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_device_font_written_") + c.name);
    // The third show follows a restore of any change made under a save.
    dir.add("font.ps", setup + c.change + "/X D definefont setfont 72 650 moveto (AB) show\n"
                       "72 550 moveto (AB) show showpage\n");
    device_fonts::convert_and_check(dir, "font");
    if (HasFatalFailure()) return;
    const ToolRun text = run_tool("pdftotext", {"font.pdf", "-"}, dir.path);
    std::istringstream lines(text.out);
    std::vector<std::string> words;
    for (std::string w; lines >> w;) words.push_back(w);
    const bool saved = std::string(c.name) == "put_under_a_save";
    const std::vector<std::string> expected =
        saved ? std::vector<std::string>{"AB", "AB", "ZB", "AB"} : std::vector<std::string>{"AB", c.second, c.second};
    EXPECT_EQ(words, expected) << text.out;
    device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "font.ps"});
    device_fonts::expect_drawn_alike(dir, "font.pdf", 1, "font-0001.png", 0.03);
  }
}

// A dictionary below the font written after a show (a glyph of its
// CharStrings replaced by put), with nothing else written or with the
// page's own definitions made between the shows (in local VM, as dvips'
// pages make them at every word), makes the next show's font the font as
// written: its A draws the B, the CharStrings being in local or in global
// VM. (The raster device may draw the A it cached, as a font changed
// after definefont allows, so the file is drawn beside a page that shows
// the B itself.)
TEST(PdfDeviceFonts, AGlyphWrittenAfterAShowIsDrawnByTheNextShow) {
  const struct {
    const char* name;
    const char* vm;          // the VM the CharStrings copy is made in
    const char* definition;  // made before each show
  } cases[] = {
      {"local", "false", ""},
      {"local_with_definitions", "false", "/w 1 def "},
      {"global_with_definitions", "true", "/w 1 def "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_device_font_part_written_") + c.name);
    const std::string def = c.definition;
    const std::string font = "%!PS\n/D /Helvetica findfont 40 scalefont dup length dict copy def\n" +
                             std::string(c.vm) +
                             " setglobal D /CharStrings D /CharStrings get dup length dict copy put false setglobal\n"
                             "/X D definefont setfont " + def + "72 700 moveto (AB) show " + def +
                             "72 650 moveto (AB) show\n";
    // The put alone between two shows, then a definition.
    dir.add("part.ps", font + "D /CharStrings get /A D /CharStrings get /B get put\n"
                              "72 600 moveto (AB) show " + def + "72 550 moveto (AB) show showpage\n");
    dir.add("drawn.ps", font + "72 600 moveto (BB) show 72 550 moveto (BB) show showpage\n");
    device_fonts::convert_and_check(dir, "part");
    if (HasFatalFailure()) return;
    // Two programs under one name: two fonts of the file.
    const auto rows = device_fonts::font_rows(dir, "part.pdf");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const auto& r) { return pdf_check::is_subset_name(r.first, "Helvetica"); }),
              2);
    device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "drawn.ps"});
    device_fonts::expect_drawn_alike(dir, "part.pdf", 1, "drawn-0001.png", 0.03);
  }
}

// Fonts made one after another in the same place (each under a save that
// the next show's restore takes away), shown with nothing else written
// between the shows of one, are each the font they are: the text of the
// second is not taken for the first's.
TEST(PdfDeviceFonts, AFontMadeWhereARestoredOneWasIsItsOwn) {
  const PngDir dir("pdf_device_font_in_a_restored_place");
  std::string doc = "%!PS\n";
  const char* faces[] = {"Helvetica", "Courier", "Times-Roman"};
  for (int i = 0; i < 3; ++i)
    doc += std::string("save /X /") + faces[i] + " findfont 30 scalefont dup length dict copy definefont setfont\n" +
           "72 " + std::to_string(700 - 100 * i) + " moveto (Word) show ( Again) show restore\n";
  dir.add("places.ps", doc + "showpage\n");
  device_fonts::convert_and_check(dir, "places");
  if (HasFatalFailure()) return;
  const auto rows = device_fonts::font_rows(dir, "places.pdf");
  for (const char* face : faces)
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const auto& r) { return pdf_check::is_subset_name(r.first, face); }),
              1)
        << face;
  const ToolRun text = run_tool("pdftotext", {"places.pdf", "-"}, dir.path);
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), 'W'), 3) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "places.ps"});
  device_fonts::expect_drawn_alike(dir, "places.pdf", 1, "places-0001.png", 0.03);
}

// A FontMatrix written in place after a show sizes the next show's text:
// what a text record reads of its font holds only while the capture does.
TEST(PdfDeviceFonts, AFontMatrixWrittenAfterAShowSizesTheNextShow) {
  const PngDir dir("pdf_device_font_matrix_written");
  dir.add("matrix.ps", "%!PS\n/D /Helvetica findfont 40 scalefont dup length dict copy def\n"
                       "/X D definefont setfont 72 700 moveto (AB) show\n"
                       "D /FontMatrix get dup 0 0.08 put 3 0.08 put\n72 600 moveto (AB) show showpage\n");
  device_fonts::convert_and_check(dir, "matrix");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/matrix.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 1u);
  const auto& page = parsed.file.objects.at(parsed.file.page_ids[0]);
  const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  EXPECT_NE(content.find("40 0 0 -40 72 92 Tm\n"), std::string::npos) << content;
  EXPECT_NE(content.find("80 0 0 -80 72 192 Tm\n"), std::string::npos) << content;
}

// A string of a font's program written in place after its text was shown
// (a charstring by putinterval, a subroutine by put, under a save or not),
// or an array of it (the Subrs of its Private dictionary, also through
// another scaled copy of the font), is the glyph of the next show in the
// written file, while the text shown before keeps the glyph it had. The
// font's plain charstrings draw a bar on the left of the glyph's cell;
// written, one on its right: A through its charstring, B through its
// subroutine.
TEST(PdfDeviceFonts, AFontProgramWrittenAfterAShowIsTheGlyphOfTheNextShow) {
  const std::string font =
      "%!PS\n/T 10 dict begin /FontType 1 def /FontName /T def /PaintType 0 def "
      "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 600 700] def "
      "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 66 /B put def "
      "/Private 4 dict dup begin /lenIV -1 def /Subrs [<F7008B15F72A8B058BF8EC05FB2A8B05090B>] def end def "
      "/CharStrings 3 dict dup begin /.notdef <8BF7E10D0E> def "
      "/A <8BF8EC0DF7008B15F72A8B058BF8EC05FB2A8B05090E> def /B <8BF8EC0D8B0A0E> def end def "
      "currentdict end definefont 100 scalefont setfont 72 700 moveto (AB) show\n";
  // The first operand of the bar's rmoveto, from 108 to 400.
  const std::string charstring = "/T findfont /CharStrings get /A get 4 <F824> putinterval ";
  const std::string subroutine =
      "/T findfont /Private get /Subrs get 0 get dup 0 16#F8 put 1 16#24 put ";
  const std::string subroutines = "/T findfont /Private get /Subrs get 0 <F8248B15F72A8B058BF8EC05FB2A8B05090B> put ";
  const struct {
    const char* name;
    std::string change;
    const char* second;  // where the bars of A and B stand on the second line and the third
    const char* third;
  } cases[] = {
      {"charstring", charstring + "72 550 moveto (AB) show\n", "RL", "RL"},
      {"subroutine", subroutine + "72 550 moveto (AB) show\n", "LR", "LR"},
      {"under_a_save", "save " + charstring + subroutine + "72 550 moveto (AB) show restore\n", "RR", "LL"},
      {"subroutines", subroutines + "72 550 moveto (AB) show\n", "LR", "LR"},
      {"subroutines_of_a_copy",
       "/T findfont 100 scalefont setfont 72 625 moveto (AB) show " + subroutines + "72 550 moveto (AB) show\n", "LR",
       "LR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_device_font_string_written_") + c.name);
    dir.add("font.ps", font + c.change + "72 400 moveto (AB) show showpage\n");
    device_fonts::convert_and_check(dir, "font");
    if (HasFatalFailure()) return;
    const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "font.pdf", "drawn"}, dir.path);
    ASSERT_EQ(draw.exit_code, 0) << draw.err;
    const auto drawn = png_e2e::read_png(dir.path + "/drawn.png");
    ASSERT_TRUE(drawn);
    // Whether the middle of the left or the right bar of the glyph at x on
    // the line at y (points, y up) is inked.
    const auto inked = [&](double x, double y) {
      const auto p = png_e2e::png_px(*drawn, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - y));
      return p.r + p.g + p.b < 3 * 128;
    };
    const auto bars = [&](double y) {
      std::string out;
      for (const double x : {72.0, 132.0}) {
        const bool left = inked(x + 18, y + 30);
        const bool right = inked(x + 47, y + 30);
        out += left == right ? '?' : left ? 'L' : 'R';
      }
      return out;
    };
    EXPECT_EQ(bars(700), "LL");
    EXPECT_EQ(bars(550), c.second);
    EXPECT_EQ(bars(400), c.third);
  }
}

// A font whose codes reach glyphs its program's own encoding puts
// elsewhere (groff's re-encoding, a TeX font's encoding of its own) is
// written with an Encoding that names the glyph of every shown code, so
// that every reader, vorn too, draws the glyphs the show drew.
TEST(PdfDeviceFonts, TheWrittenEncodingIsTheOneTheShowUsed) {
  const PngDir dir("pdf_device_written_encoding");
  dir.add("enc.ps", "%!PS\n" +
                        device_fonts::font_copy("/Times-Roman", "Times-Groff", "dup 138 /emdash put dup 140 /fi put") +
                        device_fonts::font_copy("/Helvetica", "TeX-Like",
                                                "dup 0 /minus put dup 1 /periodcentered put dup 2 /multiply put "
                                                "dup 48 /dagger put") +
                        "/Times-Groff findfont 36 scalefont setfont 72 650 moveto (A\\212B \\214nd) show\n"
                        "/TeX-Like findfont 36 scalefont setfont 72 600 moveto (\\000\\001\\0020) show showpage\n");
  device_fonts::convert_and_check(dir, "enc");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/enc.pdf"));
  ASSERT_EQ(parsed.error, "");
  std::string groff, tex;
  for (const auto& [n, o] : parsed.file.objects) {
    if (pdf_check::has_subset_base_font(o.body, "Times-Groff")) groff = o.body;
    if (pdf_check::has_subset_base_font(o.body, "TeX-Like")) tex = o.body;
  }
  ASSERT_FALSE(groff.empty() || tex.empty());
  EXPECT_NE(groff.find(" /asciitilde 138 /emdash 140 /fi]"), std::string::npos) << groff;
  EXPECT_NE(tex.find("/Differences [0 /minus /periodcentered /multiply 32 /space "), std::string::npos) << tex;
  EXPECT_NE(tex.find(" /slash /dagger]"), std::string::npos) << tex;
  // vorn draws the file it wrote as it drew the PostScript.
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "enc.ps"});
  std::filesystem::rename(dir.path + "/enc-0001.png", dir.path + "/from_ps.png");
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "--no-icc", "enc.pdf"});
  const auto from_ps = png_e2e::read_png(dir.path + "/from_ps.png");
  const auto from_pdf = png_e2e::read_png(dir.path + "/enc.png");
  ASSERT_TRUE(from_ps && from_pdf);
  const auto d = page_difference(*from_ps, *from_pdf);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.01 * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
  device_fonts::expect_drawn_alike(dir, "enc.pdf", 1, "from_ps.png");
  EXPECT_EQ(device_fonts::squeezed_text(dir, "enc.pdf"),
            "A\xE2\x80\x94" "Bfind\xE2\x88\x92\xC2\xB7\xC3\x97\xE2\x80\xA0");
}

// A font whose name carries a subset's tag already (a font of a subset
// sent as it is, or of a converted PDF file) is written as a subset of the
// untagged name: one tag, in PostScript and again in PDF input.
TEST(PdfDeviceFonts, ASubsetNameHasOneTag) {
  const PngDir dir("pdf_device_one_tag");
  dir.add("tagged.ps", "%!PS\n" + device_fonts::font_copy("/Helvetica", "ABCDEF+Tagged", "") +
                           "/ABCDEF+Tagged findfont 30 scalefont setfont 72 700 moveto (Tag) show showpage\n");
  device_fonts::convert_and_check(dir, "tagged");
  if (HasFatalFailure()) return;
  std::filesystem::rename(dir.path + "/tagged.pdf", dir.path + "/input.pdf");
  device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "input.pdf"});
  for (const char* pdf : {"input.pdf", "input.pdf.pdf"}) {
    SCOPED_TRACE(pdf);
    const auto rows = device_fonts::font_rows(dir, pdf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(pdf_check::is_subset_name(rows[0].first, "Tagged")) << rows[0].first;
    EXPECT_EQ(device_fonts::squeezed_text(dir, pdf), "Tag");
  }
}

TEST(PdfDeviceFonts, FontsFreedByRestoreStillReachTheFile) {
  const PngDir dir("pdf_device_fonts");
  dir.add("doc.ps", device_fonts::every_kind_document());
  device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "doc.ps"});
  ASSERT_TRUE(dir.has("doc.pdf"));

  const ToolRun check = run_tool("qpdf", {"--check", "doc.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  const ToolRun text = run_tool("pdftotext", {"doc.pdf", "-"}, dir.path);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  for (const char* words : {"Plain Type", "Compact Words", "TrueType Line", "AAA", "Second Page", "Again"})
    EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;

  // Each program is one font of the file, embedded, whatever save level
  // its dictionaries were made at.
  const auto rows = device_fonts::font_rows(dir, "doc.pdf");
  for (const char* name : {"Helvetica", "NimbusRoman-Regular", "DejaVuSans"}) {
    // Embedded, as a subset of the glyphs the pages show.
    const auto n = std::count_if(rows.begin(), rows.end(), [&](const auto& r) {
      return pdf_check::is_subset_name(r.first, name) && r.second == "yes";
    });
    EXPECT_GE(n, 1) << name;
  }
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& r) { return pdf_check::is_subset_name(r.first, "Helvetica"); }),
            1);

  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "doc.ps"});
  device_fonts::expect_drawn_alike(dir, "doc.pdf", 1, "doc-0001.png");
  device_fonts::expect_drawn_alike(dir, "doc.pdf", 2, "doc-0002.png");
}

// A manual's pages: each line of one font is one Tm or Td with one TJ
// array, on later pages (whose fonts are new dictionaries) as on the
// first, the text of both fonts is one text object, the clip is written
// once around the text it encloses, and the words and pixels are those of
// the page.
TEST(PdfDeviceFonts, ManualLinesAreOneTextLineEach) {
  const PngDir dir("pdf_device_manual");
  dir.add("manual.ps", device_fonts::manual_pages());
  device_fonts::convert_and_check(dir, "manual");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/manual.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 2u);
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const std::uint32_t id : parsed.file.page_ids) {
    const auto& page = parsed.file.objects.at(id);
    const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
    SCOPED_TRACE(content);
    // Four lines of the roman font and a word of the bold one.
    EXPECT_EQ(count(content, " Tm\n") + count(content, " Td\n"), 5u);
    EXPECT_EQ(count(content, " Tm\n"), 1u);
    EXPECT_EQ(count(content, "] TJ\n"), 4u);
    EXPECT_EQ(count(content, " Tj\n"), 1u);
    // The page's own clip and the document's, each once.
    EXPECT_EQ(count(content, "W n\n"), 2u);
    EXPECT_EQ(count(content, "BT\n"), 1u);
  }
  const ToolRun text = run_tool("pdftotext", {"manual.pdf", "-"}, dir.path);
  for (const char* line : {"Manual pages set word by word", "Every piece of a word is its own show",
                           "Lines of one font merge into one array", "The clip is written once for them", "Bold"})
    EXPECT_EQ(count(text.out, line), 2u) << line << "\n" << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "manual.ps"});
  device_fonts::expect_drawn_alike(dir, "manual.pdf", 1, "manual-0001.png");
  device_fonts::expect_drawn_alike(dir, "manual.pdf", 2, "manual-0002.png");
}

// Words of other fonts in a line go on from where the word before them
// ends, by an adjustment in its TJ array, so that the line keeps the one
// Tm or Td it starts with; the next line takes a Td, and the words and
// pixels are those of the page.
TEST(PdfDeviceFonts, WordsOfOtherFontsGoOnAlongTheirLine) {
  const PngDir dir("pdf_device_fonts_line_of_fonts");
  dir.add("line.ps",
          "%!PS\n/Fa /Times-Roman findfont 20 scalefont def\n/Fb /Times-Bold findfont 20 scalefont def\n"
          "/Fc /Times-Italic findfont 20 scalefont def\n/w {5 0 rmoveto} def\n"
          "72 700 moveto Fa setfont (Words in) show w Fb setfont (bold) show w Fa setfont (and) show w\n"
          "Fc setfont (italic) show w Fa setfont (go on.) show\n"
          "72 676 moveto Fb setfont (Bold) show w Fa setfont (starts the next line.) show\nshowpage\n");
  device_fonts::convert_and_check(dir, "line");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/line.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 1u);
  const auto& page = parsed.file.objects.at(parsed.file.page_ids[0]);
  const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
  const auto count = [&content](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = content.find(what); at != std::string::npos; at = content.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" Tm\n"), 1u) << content;
  EXPECT_EQ(count(" Td\n"), 1u) << content;
  EXPECT_EQ(count(" Tf\n"), 7u) << content;
  const ToolRun text = run_tool("pdftotext", {"line.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("Words in bold and italic go on."), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Bold starts the next line."), std::string::npos) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "line.ps"});
  device_fonts::expect_drawn_alike(dir, "line.pdf", 1, "line-0001.png");
}

namespace text_places {

// Prints where the next text starts, in the page's default space, beside
// the word it starts ("@ x y word"), for the check against the words a
// reader finds in the file.
const std::string kPrelude =
    "%!PS\n"
    "/at { currentpoint transform matrix defaultmatrix itransform exch\n"
    "  (@ ) print 20 string cvs print ( ) print 20 string cvs print ( ) print = } def\n"
    "/ws { dup at show } def\n"
    "/Fa /Times-Roman findfont 20 scalefont def /Fb /Times-Bold findfont 20 scalefont def\n"
    "/Fs /Times-Roman findfont 12 scalefont def\n"
    "/red { 1 0 0 setrgbcolor } def /black { 0 setgray } def\n"
    // A copy of a font under a name of its own with another FontMatrix.
    "/matrixfont { exch findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /FontMatrix exch def /FontName 1 index def currentdict end definefont pop } def\n";

struct Probe {
  double x = 0, y = 0;
  std::string word;
};

std::vector<Probe> probes(const std::string& out) {
  std::vector<Probe> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("@ ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    Probe p;
    fields >> p.x >> p.y >> p.word;
    found.push_back(p);
  }
  return found;
}

struct Word {
  double x_min = 0, y_min = 0, y_max = 0;
  std::string text;
};

// The words pdftotext finds on a page, in its order, and the page's height.
std::pair<std::vector<Word>, double> words(const PngDir& dir, const std::string& pdf, int page) {
  const std::string n = std::to_string(page);
  const ToolRun run = run_tool("pdftotext", {"-bbox", "-f", n, "-l", n, pdf, "-"}, dir.path);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<Word> found;
  const std::regex word_re(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="[-0-9.]+" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), word_re); it != std::sregex_iterator(); ++it)
    found.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
  std::smatch height;
  double page_height = 0;
  if (std::regex_search(run.out, height, std::regex(R"re(<page width="[0-9.]+" height="([0-9.]+)">)re")))
    page_height = std::stod(height[1]);
  return {found, page_height};
}

std::string listed(const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) out += " " + w.text;
  return out;
}

}  // namespace text_places

// Text that goes on along its line after a change of font or colour is
// where the program put it, whatever moved the point between (the
// spacing and kerning shows, glyphs by name, a rise, a move back or on by
// more than two ems) and whatever its font (another FontMatrix, a Type 3
// font, a composite font), on turned, mirrored and clipped lines, after a
// restore and a showpage, and at the end of a line of 200 runs: each
// probed word starts in the file where the program's point was when it
// was shown, on the baseline of the words of its size, and the pages
// draw as vorn draws them.
TEST(PdfDeviceFonts, TextAfterAChangeOfFontOrColourStartsWhereTheProgramPutsIt) {
  // Two Type 3 fonts written as one font of glyph procedures, in the glyph
  // space of the first: a thousandth of the text space of the second's
  // lines is a whole em of its glyphs.
  const std::string two_type3 =
      device_fonts::kSquares +
      "/Units 8 dict begin /FontType 3 def /FontMatrix [1 0 0 1 0 0] def /FontBBox [0 0 1.2 0.5] def\n"
      "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for\n"
      "Encoding 65 /A put Encoding 66 /B put Encoding 32 /space put\n"
      "/BuildChar { exch pop dup 32 eq { pop 0.3 0 setcharwidth } {\n"
      "  65 eq { 0.6 0 0 0 0.5 0.5 setcachedevice 0 0 0.5 0.5 rectfill }\n"
      "         { 1.2 0 0 0 1 0.5 setcachedevice 0 0 1 0.5 rectfill } ifelse } ifelse } def\n"
      "currentdict end definefont pop\n";
  struct Case {
    const char* name;
    std::string program;
    int pages;
  };
  const Case cases[] = {
      {"spacing",
       "72 700 moveto Fa setfont (Plain) show ( ) show 2 0 (spaced) ashow ( ) show red (red) ws black ( ) show\n"
       "(wide) at 1 0 (wide) ashow ( ) show (plain) ws\n"
       "72 670 moveto 6 0 32 (wide spaces) widthshow ( ) show red (red) ws black 4 0 32 ( more words ) widthshow\n"
       "(next) ws red 3 0 32 1 0 ( both at once ) awidthshow black (black) ws showpage\n",
       1},
      {"kerned",
       "72 700 moveto Fa setfont {pop pop 2 0 rmoveto} (kerned) kshow ( ) show red (red) ws black ( ) show\n"
       "(again) at {pop pop 1 0 rmoveto} (again) kshow\n"
       "72 670 moveto /s 1 string def {pop pop s 0 3 -1 roll put s show} (cshown) cshow ( ) show red (red) ws\n"
       "black ( ) show (xshown) at (xshown) [10.5 8.3 10.5 10.5 14.9 10.5] xshow ( ) show red (yx) at (yx) [10 0 10 0] xyshow\n"
       "black ( ) show (after) ws\n"
       "72 640 moveto /G glyphshow /l glyphshow /y glyphshow /p glyphshow /h glyphshow ( ) show red (red) ws\n"
       "black /space glyphshow (end) ws showpage\n",
       1},
      {"fonts",
       "/HalfHelvetica /Helvetica [0.0005 0 0 0.0005 0 0] matrixfont /Fq /HalfHelvetica findfont 40 scalefont def\n"
       "/DoubleBold /Times-Bold [0.002 0 0 0.002 0 0] matrixfont /Fd /DoubleBold findfont 10 scalefont def\n"
       "/Fk /Times-Roman findfont [20 0 6 20 0 0] makefont def\n"
       "72 700 moveto Fa setfont (Roman) show ( ) show Fb setfont (Bold) ws ( ) show Fq setfont (Half) ws\n"
       "( ) show Fa setfont (roman) ws red ( ) show Fq setfont (red) ws black Fd setfont ( ) show (Double) ws\n"
       "Fa setfont ( ) show (end) ws\n"
       "72 670 moveto Fa setfont (Upright) show ( ) show Fk setfont (slanted) ws ( ) show Fa setfont (upright) ws\n"
       "( ) show red Fk setfont (red) ws showpage\n",
       1},
      {"rise",
       "72 700 moveto Fa setfont (Base) ws 0 8 rmoveto Fs setfont (sup) ws 0 -8 rmoveto Fa setfont ( ) show\n"
       "(base) ws 0 -5 rmoveto Fs setfont (sub) ws 0 5 rmoveto Fa setfont ( ) show (again) ws ( ) show\n"
       "0 4 rmoveto red (up) ws 0 -4 rmoveto black ( ) show (down) ws showpage\n",
       1},
      {"moves",
       "72 700 moveto Fa setfont (Overstrike) show -40 0 rmoveto red (XX) show black ( ) show (more) ws\n"
       "38 0 rmoveto red (near) ws black 41 0 rmoveto (past) ws red 200 0 rmoveto (far) ws\n"
       "72 670 moveto black (Back) show -80 0 rmoveto 160 0 rmoveto Fb setfont (ahead) ws showpage\n",
       1},
      {"composite",
       device_fonts::kLoadDejaVu +
           "/DV-H /Identity-H [/DejaVuSans findfont] composefont 20 scalefont /Fc exch def\n"
           "/Mixed << /FontType 0 /FMapType 2 /FontMatrix [20 0 0 20 0 0] /Encoding [0 1]\n"
           "  /FDepVector [/Helvetica findfont /Times-Bold findfont] >> definefont pop\n"
           "72 700 moveto Fa setfont (Roman) show ( ) show Fc setfont (Hello) at <" +
           device_fonts::dejavu_cids("Hello") + "> show Fa setfont ( ) show red (red) ws black ( ) show\n"
           "Fc setfont (World) at <" + device_fonts::dejavu_cids("World") + "> show Fa setfont ( ) show (end) ws\n"
           "72 670 moveto (Plain) show ( ) show /Mixed findfont setfont (HeBe) at <0048006501420165> show\n"
           "red <0020> show (He) at <01480165> show black Fa setfont ( ) show (end) ws showpage\n",
       1},
      {"type3",
       two_type3 +
           "/Sq /Squares findfont 20 scalefont def /Un /Units findfont 20 scalefont def\n"
           "72 700 moveto Sq setfont (AA) show red (A) show black\n"
           "72 660 moveto Un setfont (AB) show ( ) show red (BA) show black ( ) show 0 0 1 setrgbcolor\n"
           "3 0 (ABBA) ashow black ( ) show (AB) show 5 0 rmoveto red (A) show showpage\n",
       1},
      {"turned",
       "gsave 200 400 translate 30 rotate 0 0 moveto Fa setfont (Turned line) show red ( red) show Fb setfont\n"
       "black ( bold) show 2 0 rmoveto Fa setfont ( roman) show grestore\n"
       "gsave 300 200 translate 90 rotate 0 0 moveto Fa setfont (Up the page) show 0 0 1 setrgbcolor 3 0 ( blue) ashow\n"
       "black ( end) show grestore\n"
       "gsave 100 600 translate 1 0.3 scale 0 0 moveto Fb setfont (Squeezed) show red 4 0 rmoveto Fa setfont (red)\n"
       "show grestore showpage\n",
       1},
      {"flipped",
       "/Fm /Times-Roman findfont [20 0 0 -20 0 0] makefont def /Fmb /Times-Bold findfont [20 0 0 -20 0 0] makefont def\n"
       "gsave 0 792 translate 1 -1 scale 72 100 moveto Fm setfont (Flipped) ws ( ) show red (red) ws black\n"
       "( ) show Fmb setfont (bold) ws 3 0 rmoveto Fm setfont (roman) ws grestore\n"
       "/Fn /Times-Roman findfont -20 scalefont def /Fnb /Times-Bold findfont -20 scalefont def\n"
       "400 500 moveto Fn setfont (Upside down) show red ( red) show black Fnb setfont ( bold) show Fn setfont\n"
       "( end) show\n"
       "/Fx /Times-Roman findfont [-20 0 0 20 0 0] makefont def /Fxb /Times-Bold findfont [-20 0 0 20 0 0] makefont def\n"
       "400 400 moveto Fx setfont (Mirrored) show red ( red) show black Fxb setfont ( bold) show Fx setfont ( end) show\n"
       "showpage\n",
       1},
      {"clipped",
       "Fa setfont 72 700 moveto [(Each) (word) (in) (a) (clip) (of) (its) (own)]\n"
       "{ currentpoint gsave 0 0 612 792 rectclip moveto ws currentpoint grestore moveto ( ) show } forall\n"
       "72 670 moveto [(Red) (and) (black) (words) (clipped)]\n"
       "{ currentpoint gsave 2 copy 5 sub 300 30 rectclip moveto red ws currentpoint grestore moveto black ( x ) show }\n"
       "forall showpage\n",
       1},
      {"pages",
       "72 700 moveto Fa setfont (The first page) show red ( of two) show showpage\n"
       "save Fb setfont 72 700 moveto black (Second) ws Fa setfont ( ) show (page) ws restore\n"
       "save 72 670 moveto Fa setfont (Third) ws red ( ) show (line) ws restore\n"
       "Fb setfont 72 640 moveto (After) ws ( ) show Fa setfont (restore) ws showpage\n",
       2},
      {"long",
       "72 720 moveto Fa setfont (A line of two hundred runs) show\n"
       "/F5 /Times-Roman findfont 5 scalefont def /F5b /Times-Bold findfont 5 scalefont def 36 700 moveto\n"
       "0 1 199 { 2 mod 0 eq { black F5 } { red F5b } ifelse setfont (i) ws ( ) show 0.0137 0 rmoveto } for\n"
       "showpage\n",
       1},
      // Codes that show .notdef, of the standard encoding and of one that
      // names it where the standard one names a glyph the run shows too.
      {"notdef",
       "/Fe /Times-Roman findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
       "  /Encoding Encoding 256 array copy dup 66 /.notdef put dup 200 /B put def currentdict end\n"
       "  /Blanked exch definefont 20 scalefont def\n"
       "72 700 moveto Fa setfont (Gap) show (\\342\\210\\232) show ( ) show (after) ws red ( ) show (red) ws\n"
       "72 670 moveto Fe setfont (A) show (B) show (C) show ( \\310) show ( ) show (end) ws showpage\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDir dir(std::string("pdf_device_fonts_places_") + c.name);
    dir.add("doc.ps", text_places::kPrelude + c.program);
    const auto converted = device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "doc.ps"});
    ASSERT_TRUE(dir.has("doc.pdf"));
    const ToolRun check = run_tool("qpdf", {"--check", "doc.pdf"}, dir.path);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The probes of the last page, each with the word of its text on its
    // line that starts nearest to it.
    const std::vector<text_places::Probe> probes = text_places::probes(converted.out);
    const auto [words, height] = text_places::words(dir, "doc.pdf", c.pages);
    std::vector<bool> taken(words.size());
    std::vector<std::pair<double, double>> baselines;  // by a word's height: where its box ends below the baseline
    for (const text_places::Probe& p : probes) {
      SCOPED_TRACE(p.word);
      const double baseline = height - p.y;
      std::optional<std::size_t> nearest;
      for (std::size_t i = 0; i < words.size(); ++i)
        if (!taken[i] && words[i].text == p.word && words[i].y_min <= baseline && baseline <= words[i].y_max &&
            (!nearest || std::fabs(words[i].x_min - p.x) < std::fabs(words[*nearest].x_min - p.x)))
          nearest = i;
      ASSERT_TRUE(nearest) << "no word " << p.word << " on its line among" << text_places::listed(words);
      taken[*nearest] = true;
      const text_places::Word& w = words[*nearest];
      EXPECT_NEAR(w.x_min, p.x, 0.05);
      const double size = w.y_max - w.y_min, below = w.y_max - baseline;
      const auto same = std::find_if(baselines.begin(), baselines.end(),
                                     [&](const auto& b) { return std::fabs(b.first - size) < 0.01; });
      if (same == baselines.end())
        baselines.emplace_back(size, below);
      else
        EXPECT_NEAR(below, same->second, 0.05);
    }
    device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "doc.ps"});
    for (int page = 1; page <= c.pages; ++page)
      device_fonts::expect_drawn_alike(dir, "doc.pdf", page, "doc-000" + std::to_string(page) + ".png");
  }
}

// A page mostly of text has its content deflated at the fast level (the
// zlib header says so), a page of paths at the default one; both read
// back, and the text page has the words and pixels of the page.
TEST(PdfDeviceFonts, APageOfTextIsDeflatedAsText) {
  const PngDir dir("pdf_device_fonts_text_deflate");
  std::string ps =
      "%!PS\n/Fa /Times-Roman findfont 9 scalefont def\n/Fb /Times-Bold findfont 9 scalefont def\n"
      "/w {3 0 rmoveto} def\n";
  for (int line = 0; line < 70; ++line)
    ps += "40 " + std::to_string(760 - line * 10) + " moveto Fa setfont (Words of line " + std::to_string(line) +
          ") show w Fb setfont (bold) show w Fa setfont (and the rest of it.) show\n";
  ps += "showpage\n0.5 setlinewidth\n";
  for (int i = 0; i < 400; ++i)
    ps += std::to_string(40 + (i * 37) % 500) + " " + std::to_string(60 + (i * 53) % 700) + " moveto " +
          std::to_string(5 + i % 17) + " " + std::to_string(3 + i % 11) + " rlineto stroke\n";
  ps += "showpage\n";
  dir.add("deflate.ps", ps);
  device_fonts::convert_and_check(dir, "deflate");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/deflate.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 2u);
  const std::uint8_t levels[] = {0x5E, 0x9C};
  for (std::size_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    const std::uint32_t contents =
        pdf_check::ref_of(parsed.file.objects.at(parsed.file.page_ids[page]).body, "Contents");
    // More than 4 KiB, which libdeflate deflates as a whole.
    EXPECT_GT(parsed.file.objects.at(contents).stream->size(), 4096u);
    const ToolRun raw = run_tool(
        "qpdf", {"--show-object=" + std::to_string(contents), "--raw-stream-data", "deflate.pdf"}, dir.path);
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    ASSERT_GE(raw.out.size(), 2u);
    EXPECT_EQ(static_cast<std::uint8_t>(raw.out[0]), 0x78);
    EXPECT_EQ(static_cast<std::uint8_t>(raw.out[1]), levels[page]);
  }
  const ToolRun text = run_tool("pdftotext", {"deflate.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("Words of line 69 bold and the rest of it."), std::string::npos) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "deflate.ps"});
  device_fonts::expect_drawn_alike(dir, "deflate.pdf", 1, "deflate-0001.png");
}

// Each line's first word comes in a font (or a size of one) the document
// has not shown yet, while the previous line's words still wait to be
// written: the fonts and widths those were given stay theirs as the fonts
// grow. Both words of a line then make one TJ array whose widths leave no
// adjustment between them (one string), and every line reads as shown.
TEST(PdfDeviceFonts, TextWaitingWhileLaterRunsAddFontsKeepsItsFontsAndWidths) {
  const PngDir dir("pdf_device_fonts_growing");
  const std::vector<std::pair<std::string, int>> fonts = {
      {"Times-Roman", 20},      {"Helvetica", 20},   {"Courier", 20},         {"Times-Bold", 20},
      {"Helvetica-Bold", 20},   {"Courier-Bold", 20}, {"Times-Italic", 20},    {"Helvetica-Oblique", 20},
      {"Times-Roman", 14},      {"Helvetica", 14},   {"Courier-Oblique", 14}, {"Times-BoldItalic", 14}};
  std::string program = "%!PS\n";
  for (int page = 0; page < 2; ++page) {
    int y = 760;
    for (const auto& [name, size] : fonts) {
      program += "/" + name + " findfont " + std::to_string(size) + " scalefont setfont 72 " + std::to_string(y) +
                 " moveto (Words of) show ( " + name + ") show\n";
      y -= 40;
    }
    program += "showpage\n";
  }
  dir.add("growing.ps", program);
  device_fonts::convert_and_check(dir, "growing");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/growing.pdf"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.file.page_ids.size(), 2u);
  const std::regex joined(R"(\[<[0-9A-F]+>\] TJ\n)");
  for (const std::uint32_t id : parsed.file.page_ids) {
    const auto& page = parsed.file.objects.at(id);
    const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
    SCOPED_TRACE(content);
    const auto lines = std::distance(std::sregex_iterator(content.begin(), content.end(), joined), std::sregex_iterator());
    EXPECT_EQ(lines, static_cast<std::ptrdiff_t>(fonts.size()));
  }
  EXPECT_EQ(device_fonts::font_rows(dir, "growing.pdf").size(), 10u);
  const ToolRun text = run_tool("pdftotext", {"growing.pdf", "-"}, dir.path);
  for (const auto& [name, size] : fonts) {
    const std::string line = "Words of " + name;
    std::size_t n = 0;
    for (std::size_t at = text.out.find(line + "\n"); at != std::string::npos; at = text.out.find(line + "\n", at + 1))
      ++n;
    EXPECT_EQ(n, name == "Times-Roman" || name == "Helvetica" ? 4u : 2u) << line << "\n" << text.out;
  }
}

// A bitmap font as dvips makes one: Type 3, no FontName, defined under an
// integer key, each glyph an imagemask. Its text reaches the file in a
// Type 3 font (not a Type 1 font of a name no reader has), its glyphs
// are drawn as the page draws them, and the text extracts.
TEST(PdfDeviceFonts, BitmapFontTextIsInAType3Font) {
  const PngDir dir("pdf_device_bitmap_font");
  dir.add("bitmap.ps",
          "%!PS\n8 dict begin /FontType 3 def /FontMatrix [0.1 0 0 0.1 0 0] def /FontBBox [0 0 8 8] def\n"
          "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for\n"
          "Encoding 72 /H put Encoding 105 /i put\n"
          "/BuildChar {pop 9 0 0 0 8 8 setcachedevice 8 8 true [1 0 0 1 0 0] {<FF81BDA5A5BD81FF>} imagemask} def\n"
          "currentdict end 173 exch definefont pop\n"
          "173 findfont 30 scalefont setfont 72 700 moveto (HiHi) show 72 600 moveto (iH) show showpage\n");
  device_fonts::convert_and_check(dir, "bitmap");
  if (HasFatalFailure()) return;
  const ToolRun fonts = run_tool("pdffonts", {"bitmap.pdf"}, dir.path);
  const auto rows = pdf_checkers::font_rows(fonts.out);
  ASSERT_EQ(rows.size(), 1u) << fonts.out;
  EXPECT_EQ(rows[0].type, "Type 3") << fonts.out;
  EXPECT_EQ(rows[0].emb, "yes") << fonts.out;
  const ToolRun text = run_tool("pdftotext", {"bitmap.pdf", "-"}, dir.path);
  for (const char* words : {"HiHi", "iH"}) EXPECT_NE(text.out.find(words), std::string::npos) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "bitmap.ps"});
  device_fonts::expect_drawn_alike(dir, "bitmap.pdf", 1, "bitmap-0001.png");
}

// A Type 3 font of bitmap glyphs as pdftops writes it (the pages of every
// pdflatex document in PK fonts, sent to a printer): each glyph procedure
// leaves an array of the glyph's LZW data in pieces and an index below an
// image dictionary whose DataSource is a filter over { pdfImStr }, which
// takes the next piece as imagemask reads the data, and pops both after.
// The glyph is an F of 16 x 16 bitmap cells, drawn twice; to PNG and
// through the pdf device, which pdftoppm draws alike.
TEST(PdfDeviceFonts, PdftopsBitmapGlyphsReadTheirDataAsTheyDraw) {
  const PngDir dir("pdf_device_pdftops_type3");
  // Rows of the F, top first: a bar of rows 0 to 2, a stem of columns 0 to
  // 3, a middle bar of rows 7 to 9 to column 10.
  const auto inked = [](int row, int col) { return row <= 2 || col <= 3 || (row >= 7 && row <= 9 && col <= 10); };
  std::vector<std::uint8_t> bits;
  for (int row = 0; row < 16; ++row)
    for (int half = 0; half < 2; ++half) {
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k)
        if (inked(row, half * 8 + k)) b = static_cast<std::uint8_t>(b | (0x80 >> k));
      bits.push_back(b);
    }
  const std::vector<std::uint8_t> lzw = vorn_codecs::lzw::encode_all(bits, true);
  ASSERT_GT(lzw.size(), 6u);
  // The data in three strings and the empty one that ends them.
  std::string pieces;
  const std::size_t third = lzw.size() / 3;
  for (const auto& [from, to] : {std::pair{std::size_t{0}, third}, std::pair{third, 2 * third},
                                 std::pair{2 * third, lzw.size()}}) {
    pieces += "<";
    for (std::size_t i = from; i < to; ++i) pieces += device_fonts::hex4(lzw[i]).substr(2);
    pieces += ">\n";
  }
  dir.add("glyphs.ps",
          "%!PS-Adobe-3.0\n"
          "/q {gsave} def /Q {grestore} def /cm {concat} def\n"
          "/pdfImStr {\n  2 copy exch length lt {\n    2 copy get exch 1 add exch\n  } {\n    ()\n  } ifelse\n} def\n"
          "8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 800 800] def\n"
          "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for Encoding 70 /F put\n"
          "/CharProcs 2 dict def CharProcs begin /.notdef {} def\n"
          "/F {\n1000 0 0 0 800 800 setcachedevice\nq\n[800 0 0 800 0 0] cm\n[" + pieces + "<>]\n0\n<<\n"
          "  /ImageType 1\n  /Width 16\n  /Height 16\n  /ImageMatrix [16 0 0 -16 0 16]\n"
          "  /BitsPerComponent 1\n  /Decode [1 0]\n  /DataSource { pdfImStr }\n    /LZWDecode filter\n>>\n"
          "imagemask\npop pop\nQ\n} def end\n"
          "/BuildGlyph {exch /CharProcs get exch 2 copy known not {pop /.notdef} if get exec} def\n"
          "/BuildChar {1 index /Encoding get exch get 1 index /BuildGlyph get exec} def\n"
          "currentdict end /T3_1 exch definefont pop\n"
          "/T3_1 findfont 90 scalefont setfont 100 500 moveto (FF) show showpage\n");
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "glyphs.ps"});
  const auto page = png_e2e::read_png(dir.path + "/glyphs-0001.png");
  ASSERT_TRUE(page);
  // Each cell is 4.5 pixels a side: the first glyph's from x 100 and row
  // 220 (y 572) down, the second's 90 points to the right.
  for (const std::uint32_t left : {100u, 190u})
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 16; ++col) {
        const auto x = static_cast<std::uint32_t>(left + (col + 0.5) * 4.5);
        const auto y = static_cast<std::uint32_t>(220 + (row + 0.5) * 4.5);
        EXPECT_EQ(png_e2e::png_px(*page, x, y), inked(row, col) ? png_e2e::kPngInk : png_e2e::kPngNothing)
            << "glyph at " << left << ", cell " << row << " " << col;
      }
  device_fonts::convert_and_check(dir, "glyphs");
  if (HasFatalFailure()) return;
  device_fonts::expect_drawn_alike(dir, "glyphs.pdf", 1, "glyphs-0001.png");
}

// A form (execform) that three pages paint, at another place on each: one
// form XObject in the file, painted by each page through its matrix, with
// its text and its paint as vorn draws them.
TEST(PdfDeviceFonts, AFormOfThreePagesIsWrittenOnce) {
  const PngDir dir("pdf_device_form");
  dir.add("form.ps",
          "%!PS\n/form << /FormType 1 /BBox [0 0 300 60] /Matrix [1 0 0 1 0 0]\n"
          "  /PaintProc {pop 0 0 1 setrgbcolor 0 0 300 60 rectfill 1 setgray\n"
          "    /Helvetica findfont 30 scalefont setfont 10 15 moveto (Letterhead) show} >> def\n"
          "1 1 3 {gsave dup 100 mul 72 exch translate form execform grestore\n"
          "  /Times-Roman findfont 20 scalefont setfont 72 50 moveto (Page) show showpage} for\n");
  device_fonts::convert_and_check(dir, "form");
  if (HasFatalFailure()) return;
  const auto parsed = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/form.pdf"));
  ASSERT_EQ(parsed.error, "");
  std::size_t forms = 0;
  for (const auto& [n, o] : parsed.file.objects)
    if (o.dict.find("/Subtype /Form") != std::string::npos) {
      ++forms;
      ASSERT_TRUE(o.stream);
      EXPECT_NE(o.stream->find("Tj\n"), std::string::npos) << *o.stream;
    }
  EXPECT_EQ(forms, 1u);
  ASSERT_EQ(parsed.file.page_ids.size(), 3u);
  for (const std::uint32_t id : parsed.file.page_ids) {
    const auto& page = parsed.file.objects.at(id);
    const std::string content = *parsed.file.objects.at(pdf_check::ref_of(page.body, "Contents")).stream;
    EXPECT_NE(content.find(" cm\n/Fm0 Do\nQ\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("re\nf"), std::string::npos) << content;
  }
  const ToolRun text = run_tool("pdftotext", {"form.pdf", "-"}, dir.path);
  std::size_t letterheads = 0;
  for (std::size_t at = text.out.find("Letterhead"); at != std::string::npos; at = text.out.find("Letterhead", at + 1))
    ++letterheads;
  EXPECT_EQ(letterheads, 3u) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "form.ps"});
  for (int page = 1; page <= 3; ++page)
    device_fonts::expect_drawn_alike(dir, "form.pdf", page, "form-000" + std::to_string(page) + ".png");
}

TEST(PdfDeviceFonts, EveryPaintedGlyphReachesTheFile) {
  const PngDir dir("pdf_device_glyphs");
  dir.add("other_ways.ps", device_fonts::kOtherWays);
  device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "other_ways.ps"});
  ASSERT_TRUE(dir.has("other_ways.pdf"));
  const ToolRun check = run_tool("qpdf", {"--check", "other_ways.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // Glyphs shown by name that the Encoding names are text.
  const ToolRun text = run_tool("pdftotext", {"other_ways.pdf", "-"}, dir.path);
  // Text filled with a pattern keeps its words, written invisibly over the
  // pattern-filled outlines (the pages below are drawn alike).
  for (const char* words : {"Hi", "Cshown", "Pattern", "Masked", "Formed"})
    EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;
  EXPECT_NE(text.out.find("Formed"), text.out.rfind("Formed")) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "other_ways.ps"});
  // Page 1 strokes glyph outlines one point wide.
  device_fonts::expect_drawn_alike(dir, "other_ways.pdf", 1, "other_ways-0001.png", 0.06);
  device_fonts::expect_drawn_alike(dir, "other_ways.pdf", 2, "other_ways-0002.png", 0.03);
}

// A PDF file's glyphs reach the file, as text in the file's own font.
// (At 72 dpi the device's coordinates are the page's points: at another
// resolution a baseline lands a hundred-thousandth of a point off, which
// the other reader's hinting moves by a pixel.)
TEST(PdfDeviceFonts, GlyphsOfPdfInputReachTheFile) {
  const PngDir dir("pdf_device_pdf_glyphs");
  dir.add("words.ps", "%!PS\n/Times-Roman findfont 40 scalefont setfont 72 700 moveto (Words of a file) show\n"
                      "showpage\n");
  device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "words.ps"});
  std::filesystem::rename(dir.path + "/words.pdf", dir.path + "/input.pdf");
  device_fonts::run_clean(dir, {"--device", "pdf", "--dpi", "72", "input.pdf"});
  ASSERT_TRUE(dir.has("input.pdf.pdf"));
  const ToolRun text = run_tool("pdftotext", {"input.pdf.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("Words of a file"), std::string::npos) << text.out;
  // The other reader draws the written file as it draws the input, and
  // both as vorn draws the input, but for the hinting of the text's stems.
  for (const char* pdf : {"input.pdf", "input.pdf.pdf"}) {
    const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, pdf}, dir.path);
    ASSERT_EQ(draw.exit_code, 0) << draw.err;
  }
  const auto input = png_e2e::read_png(dir.path + "/input.pdf.png");
  const auto written = png_e2e::read_png(dir.path + "/input.pdf.pdf.png");
  ASSERT_TRUE(input && written);
  const auto d = page_difference(*input, *written);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.002 * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "input.pdf"});
  device_fonts::expect_drawn_alike(dir, "input.pdf.pdf", 1, "input.png", 0.02);
}

// A CFF font given another Encoding shows the glyphs that Encoding names,
// not those its program's own encoding puts at the codes: the written font
// names them in its Encoding.
TEST(PdfDeviceFonts, AReencodedCffFontShowsTheGlyphsItsEncodingNames) {
  const PngDir dir("pdf_device_fonts_reencoded");
  dir.add("latin.ps",
          "%!PS\n/NimbusRoman-Regular-CFF /FontSet findresource pop\n"
          "/NimbusRoman-Regular findfont dup /FontType get 2 ne {stop} if\n"
          "dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall\n"
          "/Encoding ISOLatin1Encoding def currentdict end /Latin exch definefont 40 scalefont setfont\n"
          "72 700 moveto (caf\\351 \\330 \\374ber) show showpage\n");
  device_fonts::convert_and_check(dir, "latin");
  const ToolRun text = run_tool("pdftotext", {"latin.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("caf\xC3\xA9 \xC3\x98 \xC3\xBC" "ber"), std::string::npos) << text.out;
  device_fonts::run_clean(dir, {"--device", "png", "--dpi", "72", "latin.ps"});
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "latin.pdf", "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  const auto ours = png_e2e::read_png(dir.path + "/latin-0001.png");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  ASSERT_TRUE(ours && theirs);
  // The two rasterizers hint this face's serifs apart (a tenth of the
  // ink); glyphs of the program's own encoding differ in a third of it.
  const auto d = page_difference(*ours, *theirs);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.15 * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
}

// The issue's five lines: the page's font freed by restore after showpage.
TEST(PdfDeviceFonts, TheRestoreAfterShowpageWritesTheFile) {
  const PngDir dir("pdf_device_fonts_five");
  dir.add("five.ps", "%!PS\nsave\n/Helvetica findfont 12 scalefont setfont 72 700 moveto (x) show\nshowpage\nrestore\n");
  device_fonts::run_clean(dir, {"--device", "pdf", "five.ps"});
  ASSERT_TRUE(dir.has("five.pdf"));
  const ToolRun text = run_tool("pdftotext", {"five.pdf", "-"}, dir.path);
  EXPECT_EQ(text.out.find('x') != std::string::npos, true) << text.out;
}

}  // namespace

namespace {

// A collection frees a shown font's dictionary and a later font takes its
// place in VM: each text keeps its own font in the file.
TEST(PdfDeviceFonts, FontsAfterACollectionAreTheirOwn) {
  const PngDir dir("pdf_device_fonts_collected");
  dir.add("gc.ps",
          "%!PS\n/Helvetica findfont 12 scalefont setfont 72 700 moveto (Alpha) show\n"
          "/Courier findfont setfont 2 vmreclaim\n"
          "/Times-Roman findfont 12 scalefont setfont 72 680 moveto (Beta) show\nshowpage\n");
  device_fonts::run_clean(dir, {"--device", "pdf", "gc.ps"});
  ASSERT_TRUE(dir.has("gc.pdf"));
  bool helvetica = false, times = false;
  for (const auto& [name, emb] : device_fonts::font_rows(dir, "gc.pdf")) {
    if (name.find("Helvetica") != std::string::npos || name.find("Sans") != std::string::npos) helvetica = true;
    if (name.find("Times") != std::string::npos || name.find("Roman") != std::string::npos) times = true;
  }
  EXPECT_TRUE(helvetica && times);
  const ToolRun text = run_tool("pdftotext", {"gc.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("Alpha"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Beta"), std::string::npos) << text.out;
}

}  // namespace
