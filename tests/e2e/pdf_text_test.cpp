// Text and tiling patterns in PDF files written by the vorn executable,
// checked with the writer's own structural checks: text objects with their
// fonts and ToUnicode maps, Type 3 fonts with their glyph procedures, pattern
// streams whose cells show text or nest further patterns, and document
// texts that are not ASCII.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text_pattern.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_writer/pdf_check.h"

namespace {

struct PdfText {
  vorn_test::RunResult run;
  pdf_check::PdfFile file;
  std::string error;

  const pdf_check::PdfObject& page() const { return file.objects.at(file.page_ids.at(0)); }
  std::string content() const { return *file.objects.at(pdf_check::ref_of(page().body, "Contents")).stream; }
  // Every font object whose BaseFont names a subset of the font.
  std::vector<const pdf_check::PdfObject*> with_font(const std::string& font) const {
    std::vector<const pdf_check::PdfObject*> r;
    for (const auto& [n, o] : file.objects)
      if (pdf_check::has_subset_base_font(o.body, font)) r.push_back(&o);
    return r;
  }
  // Every object whose dictionary holds the text.
  std::vector<const pdf_check::PdfObject*> with(const std::string& text) const {
    std::vector<const pdf_check::PdfObject*> r;
    for (const auto& [n, o] : file.objects)
      if (o.dict.find(text) != std::string::npos) r.push_back(&o);
    return r;
  }
};

PdfText pdf_of(const std::string& dir, const std::string& ps, const std::string& stem = "doc") {
  vorn_test::write_file(dir + "/" + stem + ".ps", ps);
  PdfText r;
  r.run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", stem + ".ps"}, "", dir);
  if (!std::filesystem::exists(dir + "/" + stem + ".pdf")) {
    r.error = "no file";
    return r;
  }
  auto c = pdf_check::check_pdf(vorn_test::read_file(dir + "/" + stem + ".pdf"));
  r.file = std::move(c.file);
  r.error = c.error;
  return r;
}

TEST(PdfTextOutput, HelloWritesTextWithItsFont) {
  const png_e2e::PngDir tmp("pdf_text_hello");
  const PdfText r = pdf_of(tmp.path,
                           "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show\n"
                           "/Helvetica findfont 12 scalefont setfont 72 600 moveto (Hi) show\n"
                           "/Times-Roman findfont 12 scalefont setfont 72 500 moveto (AB) [10 0 10 0] xyshow\n"
                           "showpage\n");
  ASSERT_EQ(r.error, "") << r.run.err;
  const std::string c = r.content();
  // One text object: another size of the same font is the same resource,
  // and another font a Tf in it, its line a Td from the one before.
  EXPECT_NE(c.find("BT\n/F0 1 Tf\n0 g\n24 0 0 -24 72 92 Tm\n<48656C6C6F> Tj\n12 0 0 -12 72 192 Tm\n<4869> Tj\n"),
            std::string::npos)
      << c;
  // xyshow records one run per glyph; the font's widths (A 722, B 667)
  // let them merge into one TJ whose adjustment puts B 10 points after A.
  EXPECT_NE(c.find("<4869> Tj\n/F1 1 Tf\n0 -8.3333 Td\n[<41>-111<42>] TJ\nET\n"), std::string::npos) << c;
  // One font object per font, named in the page's resources.
  const auto helvetica = r.with_font("Helvetica");
  ASSERT_EQ(helvetica.size(), 1u);
  EXPECT_EQ(r.with_font("Times-Roman").size(), 1u);
  EXPECT_NE(r.page().body.find("/Font <</F0 "), std::string::npos) << r.page().body;
  EXPECT_NE(r.page().body.find("/F1 "), std::string::npos);
  // The text extracts: the ToUnicode map names every letter shown.
  const auto& tu = r.file.objects.at(pdf_check::ref_of(helvetica[0]->body, "ToUnicode"));
  for (const char* entry : {"<48> <0048>", "<65> <0065>", "<6C> <006C>", "<6F> <006F>", "<69> <0069>"})
    EXPECT_NE(tu.stream->find(entry), std::string::npos) << entry;
}

TEST(PdfTextOutput, PatternsWithTextAndNestedPatterns) {
  const png_e2e::PngDir tmp("pdf_text_pattern");
  const PdfText r = pdf_of(
      tmp.path,
      "%!PS\n"
      "/inner << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4\n"
      "  /PaintProc { pop 0 0 2 2 rectfill } >> matrix makepattern def\n"
      "/outer << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40\n"
      "  /PaintProc { pop /Courier findfont 10 scalefont setfont 2 20 moveto (Hi) show\n"
      "    0.5 inner setpattern 0 0 20 10 rectfill } >> matrix makepattern def\n"
      "outer setpattern 100 100 200 200 rectfill showpage\n");
  ASSERT_EQ(r.error, "") << r.run.err;
  EXPECT_NE(r.content().find("/Pattern cs\n/P0 scn\n"), std::string::npos) << r.content();
  const auto patterns = r.with("/Type /Pattern");
  ASSERT_EQ(patterns.size(), 2u);
  const pdf_check::PdfObject* outer = nullptr;
  for (const auto* p : patterns)
    if (p->dict.find("/PaintType 1") != std::string::npos) outer = p;
  ASSERT_TRUE(outer);
  // The cell's font has its object, and its own pattern and pattern space
  // are written into its resources.
  const auto courier = r.with_font("Courier");
  ASSERT_EQ(courier.size(), 1u);
  EXPECT_NE(outer->dict.find("/CSP0 [/Pattern /DeviceGray]"), std::string::npos) << outer->dict;
  const auto font_entry = vorn_test::TextPattern("/Font <</F0 (\\d+) 0 R").first_match(outer->dict);
  ASSERT_FALSE(font_entry.empty()) << outer->dict;
  EXPECT_EQ(r.file.objects.at(static_cast<std::uint32_t>(std::stoul(font_entry[1]))).body, courier[0]->body);
  const auto pattern_entry = vorn_test::TextPattern("/Pattern <</P0 (\\d+) 0 R").first_match(outer->dict);
  ASSERT_FALSE(pattern_entry.empty()) << outer->dict;
  EXPECT_NE(r.file.objects.at(static_cast<std::uint32_t>(std::stoul(pattern_entry[1]))).dict.find("/PaintType 2"),
            std::string::npos);
  EXPECT_NE(outer->stream->find("<4869> Tj"), std::string::npos) << *outer->stream;
  EXPECT_NE(outer->stream->find("/CSP0 cs\n0.5 /P0 scn\n"), std::string::npos) << *outer->stream;
}

// The BaseFont of the font a stream shows the codes with: the last Tf
// before them, named in the stream's resources.
std::string font_showing(const PdfText& r, const std::string& stream, const std::string& resources,
                         const std::string& hex) {
  const std::size_t at = stream.find(hex + " Tj\n");
  if (at == std::string::npos) return "no " + hex + " Tj";
  const std::size_t tf = stream.rfind(" 1 Tf\n", at);
  const std::size_t slash = tf == std::string::npos ? tf : stream.rfind('/', tf);
  if (slash == std::string::npos) return "no Tf before " + hex;
  const std::string name = stream.substr(slash + 1, tf - slash - 1);
  const std::size_t fonts = resources.find("/Font <<");
  if (fonts == std::string::npos) return "no fonts for " + name;
  const std::uint32_t id = pdf_check::ref_of(resources.substr(fonts, resources.find(">>", fonts) - fonts), name);
  if (!r.file.objects.contains(id)) return "no object for " + name;
  return pdf_check::entry_text(r.file.objects.at(id).body, "BaseFont");
}

// The subset name the file gives the font (one font object per font).
std::string subset_of(const PdfText& r, const std::string& font) {
  const auto fonts = r.with_font(font);
  return fonts.size() == 1 ? pdf_check::entry_text(fonts[0]->body, "BaseFont").substr(1) : "no subset of " + font;
}

// Text shown inside a transparency group, a visible layer, soft-masked
// content and a soft mask is written as text with its font, like any
// other text.
TEST(PdfTextOutput, TextInGroupsLayersAndMasksHasItsFonts) {
  const png_e2e::PngDir tmp("pdf_text_nested");
  const PdfText r = pdf_of(tmp.path,
                           "%!PS\n"
                           "<< >> begintransparencygroup\n"
                           "  /Helvetica findfont 24 scalefont setfont 72 700 moveto (Grouped) show\n"
                           "endtransparencygroup\n"
                           "<< /Name /On >> defineocg beginoptionalcontent\n"
                           "  /Courier findfont 12 scalefont setfont 72 600 moveto (Layer) show\n"
                           "endoptionalcontent\n"
                           "<< /Subtype /Luminosity /BBox [0 0 612 792] >> beginsoftmask\n"
                           "  1 setgray /Times-Bold findfont 40 scalefont setfont 72 400 moveto (Mask) show\n"
                           "endsoftmask\n"
                           "  /Times-Roman findfont 12 scalefont setfont 72 420 moveto (Masked) show\n"
                           "clearsoftmask\n"
                           "showpage\n");
  ASSERT_EQ(r.error, "") << r.run.err;
  const std::string c = r.content();
  const std::string& page = r.page().body;
  // The group's text between its q and Q.
  EXPECT_NE(c.find("q\nBT\n/F0 1 Tf\n0 g\n24 0 0 -24 72 92 Tm\n<47726F75706564> Tj\nET\nQ\n"), std::string::npos) << c;
  EXPECT_EQ(font_showing(r, c, page, "<47726F75706564>"), "/" + subset_of(r, "Helvetica"));
  EXPECT_EQ(font_showing(r, c, page, "<4C61796572>"), "/" + subset_of(r, "Courier"));
  EXPECT_EQ(font_showing(r, c, page, "<4D61736B6564>"), "/" + subset_of(r, "Times-Roman"));
  // The mask's text is in the mask's form, with the form's own fonts.
  const auto forms = r.with("/Subtype /Form");
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_TRUE(forms[0]->stream);
  EXPECT_EQ(font_showing(r, *forms[0]->stream, forms[0]->dict, "<4D61736B>"), "/" + subset_of(r, "Times-Bold")) << forms[0]->dict;
  // One object per font, each with its descriptor.
  for (const char* name : {"Helvetica", "Courier", "Times-Roman", "Times-Bold"}) {
    const auto fonts = r.with_font(name);
    ASSERT_EQ(fonts.size(), 1u) << name;
    EXPECT_NE(pdf_check::ref_of(fonts[0]->body, "FontDescriptor"), 0u) << name;
  }
}

// A Type 3 font is written as a Type 3 font: its glyphs are procedures
// that draw what the PostScript procedures painted, in glyph space, and the
// text, one run per show and one per glyph of a displaced show, is written
// in it visibly, with nothing of the glyphs left on the page.
TEST(PdfTextOutput, TypeThreeFontsAreWrittenWithTheirGlyphProcedures) {
  const png_e2e::PngDir tmp("pdf_text_type3");
  const PdfText r = pdf_of(tmp.path,
                           "%!PS\n/T3 8 dict begin /FontType 3 def /FontName /Boxes def\n"
                           "/FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
                           "/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for\n"
                           "Encoding 65 /A put Encoding 66 /B put\n"
                           "/BuildChar { 1000 0 0 0 1000 1000 setcachedevice pop 100 100 800 800 rectfill } def\n"
                           "currentdict end definefont pop\n"
                           "/T3 findfont 40 scalefont setfont 72 600 moveto (ABAB) show\n"
                           "72 500 moveto (BA) [50 0] xshow showpage\n");
  ASSERT_EQ(r.error, "") << r.run.err;
  const std::string c = r.content();
  EXPECT_NE(c.find("BT\n/F0 1 Tf\n0 g\n0 G\n40 0 0 -40 72 192 Tm\n<41424142> Tj\n"), std::string::npos) << c;
  // The glyphs of xshow merge by the widths the procedures declared.
  EXPECT_NE(c.find("<41424142> Tj\n0 -2.5 Td\n[<42>-250<41>] TJ\nET\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("3 Tr"), std::string::npos) << c;
  EXPECT_EQ(c.find(" re\nf\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("h\nf\n"), std::string::npos) << c;
  EXPECT_EQ(r.run.err.find("FAILED"), std::string::npos) << r.run.err;
  const auto fonts = r.with("/Subtype /Type3\n");
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_TRUE(r.with("/BaseFont /Boxes\n").empty());
  EXPECT_EQ(pdf_check::entry_text(fonts[0]->body, "FontDescriptor"), "");
  EXPECT_NE(fonts[0]->body.find("/Differences [65 /A /B]"), std::string::npos) << fonts[0]->body;
  EXPECT_EQ(pdf_check::entry_text(fonts[0]->body, "FontMatrix"), "[0.001 0 0 0.001 0 0]");
  EXPECT_EQ(pdf_check::entry_text(fonts[0]->body, "FontBBox"), "[100 100 900 900]");
  EXPECT_EQ(pdf_check::entry_text(fonts[0]->body, "Widths"), "[1000 1000]");
  const std::string procs = pdf_check::entry_text(fonts[0]->body, "CharProcs");
  EXPECT_EQ(procs.rfind("<</A ", 0), 0u) << fonts[0]->body;
  // Each procedure: the declared width and box, then the square the
  // procedure filled, in glyph space; the two glyphs that draw alike share
  // one stream.
  const std::uint32_t a = pdf_check::ref_of(fonts[0]->body, "A");
  EXPECT_EQ(a, pdf_check::ref_of(fonts[0]->body, "B"));
  ASSERT_TRUE(r.file.objects.at(a).stream);
  EXPECT_EQ(*r.file.objects.at(a).stream, "1000 0 100 100 900 900 d1\n100 100 m\n900 100 l\n900 900 l\n100 900 l\nh\nf\n");
  const auto& tu = r.file.objects.at(pdf_check::ref_of(fonts[0]->body, "ToUnicode"));
  ASSERT_TRUE(tu.stream);
  EXPECT_NE(tu.stream->find("2 beginbfchar\n<41> <0041>\n<42> <0042>\nendbfchar"), std::string::npos) << *tu.stream;
}

TEST(PdfTextOutput, TitlesThatAreNotAsciiAreUtf16) {
  const png_e2e::PngDir tmp("pdf_text_title");
  // The title comes from the file name here.
  const PdfText r = pdf_of(tmp.path, "%!PS\nshowpage\n", "Caf\xC3\xA9");
  ASSERT_EQ(r.error, "") << r.run.err;
  ASSERT_TRUE(r.file.info);
  const std::string& info = r.file.objects.at(*r.file.info).body;
  // ASCII texts keep their bytes.
  EXPECT_EQ(pdf_check::entry_text(info, "Producer"), "(vorn)");
  const std::string title = pdf_check::entry_text(info, "Title");
  EXPECT_EQ(title, std::string("(\xFE\xFF\x00" "C\x00" "a\x00" "f\x00\xE9)", 12)) << title;
}

}  // namespace
