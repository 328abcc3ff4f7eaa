// The pdf and null devices through the executable: PDF files taken by their
// kind and handed page by page to the device, and the pages of PostScript
// jobs written into the PDF file as they are shown. Written files are read back by the
// outside checkers and their pages drawn by pdftoppm beside vorn's own PNG
// pages of the same job.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"

namespace {

using pdf_checkers::page_difference;
using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;
using vorn_test::run_vorn;

namespace device_pages {

std::set<std::string> files(const PngDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.insert(e.path().filename().string());
  return names;
}

// Runs vorn in the folder; the run must end well and tell of no error.
vorn_test::RunResult run(const PngDir& dir, const std::vector<std::string>& args) {
  const auto r = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* word : {"Error", "error", "FAILED"})
    EXPECT_EQ((r.out + r.err).find(word), std::string::npos) << r.out << r.err;
  return r;
}

// Page `page` of `pdf` drawn by pdftoppm at 72 dpi, set beside the PNG page
// `png` vorn drew: the same paint in the same places.
void expect_drawn_alike(const PngDir& dir, const std::string& pdf, int page, const std::string& png) {
  SCOPED_TRACE(pdf + " page " + std::to_string(page));
  const std::string n = std::to_string(page);
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-f", n, "-l", n, "-png", pdf, "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  std::string drawn;
  for (const auto& name : files(dir))
    if (name.starts_with("drawn-")) drawn = name;
  ASSERT_FALSE(drawn.empty());
  const auto theirs = png_e2e::read_png(dir.path + "/" + drawn);
  std::filesystem::remove(dir.path + "/" + drawn);
  const auto ours = png_e2e::read_png(dir.path + "/" + png);
  ASSERT_TRUE(ours && theirs) << png;
  png_e2e::expect_reference(*ours);
  const auto d = page_difference(*ours, *theirs);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.01 * static_cast<double>(d.painted))
      << d.strays << " of " << d.painted;
}

// Two pages of two sizes with paths, colours, an image and a shading.
const std::string kTwoPages =
    "%!PS\n"
    "<< /PageSize [612 792] >> setpagedevice\n"
    "1 0 0 setrgbcolor 72 600 200 100 rectfill\n"
    "0 0 1 setrgbcolor 8 setlinewidth 100 100 moveto 300 400 lineto 500 100 lineto stroke\n"
    "gsave 320 600 translate 200 100 scale 4 2 8 [4 0 0 -2 0 2]\n"
    "<00ff00ff 80c0e0ff> image grestore\n"
    "showpage\n"
    "<< /PageSize [595 842] >> setpagedevice\n"
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0]\n"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >>\n"
    "gsave 100 500 400 200 rectclip shfill grestore\n"
    "0.3 setgray 150 100 moveto 450 100 lineto 300 400 lineto closepath fill\n"
    "showpage\n";

// A PDF file of two pages, written by vorn from kTwoPages.
std::string two_page_pdf(const PngDir& dir) {
  dir.add("two.ps", kTwoPages);
  run(dir, {"--device", "pdf", "two.ps"});
  std::filesystem::rename(dir.path + "/two.pdf", dir.path + "/input.pdf");
  std::filesystem::remove(dir.path + "/two.ps");
  return "input.pdf";
}

}  // namespace device_pages

TEST(PdfInput, TheNullDeviceReadsEveryPageAndWritesNothing) {
  const PngDir dir("pdf_device_null");
  const std::string input = device_pages::two_page_pdf(dir);
  const auto before = device_pages::files(dir);
  const auto r = device_pages::run(dir, {"--device", "null", input});
  EXPECT_NE(r.err.find("Processing PDF: " + input + " (2 pages)"), std::string::npos) << r.err;
  EXPECT_EQ(device_pages::files(dir), before);
}

TEST(PdfInput, ThePdfDeviceWritesEveryPageOfTheFile) {
  const PngDir dir("pdf_device_pdf_input");
  const std::string input = device_pages::two_page_pdf(dir);
  const auto r = device_pages::run(dir, {"--device", "pdf", input});
  EXPECT_NE(r.err.find("Processing PDF: " + input + " (2 pages)"), std::string::npos) << r.err;
  // Named as a job of that file would be, beside the file, never over it.
  ASSERT_TRUE(dir.has("input.pdf.pdf")) << r.err;
  const ToolRun check = run_tool("qpdf", {"--check", "input.pdf.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun info = run_tool("pdfinfo", {"-f", "1", "-l", "2", "input.pdf.pdf"}, dir.path);
  EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    2 size:  595 x 842 pts"), std::string::npos) << info.out;
  // vorn's PNG pages of the input, beside the pages of the written file.
  device_pages::run(dir, {"--device", "png", "--dpi", "72", input});
  device_pages::expect_drawn_alike(dir, "input.pdf.pdf", 1, "input-001.png");
  device_pages::expect_drawn_alike(dir, "input.pdf.pdf", 2, "input-002.png");
}

namespace device_pages {

// A long job as the common producers write one: each page inside a save
// of its own with its fonts set up in it, an image of its own on every
// page and a logo that every page shows. After each page the job reads
// its own output file and prints how long it is.
std::string growing_job(int pages) {
  std::string logo;
  for (int i = 0; i < 64; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", (i * 37) & 0xFF);
    logo += b;
  }
  return "%!PS\n"
         // The file is written under a name of its own until the job ends
         // (a run that writes no PDF reads the last one).
         "/size { /name (grow.pdf) def\n"
         "  (.grow.pdf.*) { dup length string copy /name exch def } 256 string filenameforall\n"
         "  name (r) file /f exch def 0\n"
         "  { f 65535 string readstring exch length 3 -1 roll add exch not {exit} if } loop f closefile } def\n"
         "/row 256 string def\n"
         "1 1 " + std::to_string(pages) + " { /n exch def save\n"
         "  /Times-Roman findfont 12 scalefont setfont 72 700 moveto (Page ) show n 4 string cvs show\n"
         "  /Helvetica-Bold findfont 14 scalefont setfont 72 660 moveto (Running heading) show\n"
         "  gsave 400 620 translate 100 100 scale 8 8 8 [8 0 0 -8 0 8] <" + logo + "> image grestore\n"
         "  gsave 72 300 translate 200 200 scale 16 16 8 [16 0 0 -16 0 16]\n"
         "    { 0 1 255 { dup n mul 251 mod row 3 1 roll put } for row } image grestore\n"
         "  showpage restore\n"
         "  (size ) print n =only ( ) print size =\n"
         "} for\n";
}

// pdfimages' rows: the page, the width and the object of each image shown.
struct DpImageRow {
  int page = 0;
  int width = 0;
  int object = 0;
};

std::vector<DpImageRow> image_rows(const std::string& listing) {
  std::vector<DpImageRow> rows;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 12 || f[0].find_first_not_of("0123456789") != std::string::npos) continue;
    rows.push_back({std::stoi(f[0]), std::stoi(f[3]), std::stoi(f[10])});
  }
  return rows;
}

}  // namespace device_pages

// Each page reaches the file when it is shown, so the file (under its
// temporary name until the end) grows while the job runs; fonts and what
// every page shares are written once.
TEST(PdfPostScript, PagesReachTheFileAsTheyAreShown) {
  constexpr int kPages = 30;
  const PngDir dir("pdf_device_growing");
  dir.add("grow.ps", device_pages::growing_job(kPages));
  const auto r = device_pages::run(dir, {"--device", "pdf", "--dpi", "72", "grow.ps"});
  std::vector<std::size_t> sizes;
  std::istringstream out(r.out);
  for (std::string word; out >> word;)
    if (word == "size") {
      int page = 0;
      std::size_t bytes = 0;
      out >> page >> bytes;
      EXPECT_EQ(page, static_cast<int>(sizes.size()) + 1);
      sizes.push_back(bytes);
    }
  ASSERT_EQ(sizes.size(), static_cast<std::size_t>(kPages)) << r.out;
  EXPECT_GT(sizes[0], 15u + 500u);  // the header and more: the first page's objects
  for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]) << "after page " << i + 1;
  ASSERT_TRUE(dir.has("grow.pdf"));
  EXPECT_GT(std::filesystem::file_size(dir.path + "/grow.pdf"), sizes.back());

  const ToolRun check = run_tool("qpdf", {"--check", "grow.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun info = run_tool("pdfinfo", {"grow.pdf"}, dir.path);
  EXPECT_NE(info.out.find("Pages:           " + std::to_string(kPages)), std::string::npos) << info.out;
  const ToolRun fonts = run_tool("pdffonts", {"grow.pdf"}, dir.path);
  const auto font_rows = pdf_checkers::font_rows(fonts.out);
  ASSERT_EQ(font_rows.size(), 2u) << fonts.out;
  for (const auto& f : font_rows) EXPECT_EQ(f.emb, "yes") << f.name;
  // The logo is one object on every page; each page's own image is its own.
  const ToolRun images = run_tool("pdfimages", {"-list", "grow.pdf"}, dir.path);
  ASSERT_EQ(images.exit_code, 0) << images.err;
  std::set<int> logos, own;
  std::set<int> pages_with_logo;
  for (const auto& row : device_pages::image_rows(images.out)) {
    if (row.width == 8) {
      logos.insert(row.object);
      pages_with_logo.insert(row.page);
    } else if (row.width == 16) {
      own.insert(row.object);
    }
  }
  EXPECT_EQ(pages_with_logo.size(), static_cast<std::size_t>(kPages)) << images.out;
  EXPECT_EQ(logos.size(), 1u) << images.out;
  EXPECT_EQ(own.size(), static_cast<std::size_t>(kPages)) << images.out;

  // The last page, whose fonts were written long after its content,
  // draws as vorn draws it.
  device_pages::run(dir, {"--device", "png", "--dpi", "72", "grow.ps"});
  char last[32];
  std::snprintf(last, sizeof last, "grow-%04d.png", kPages);
  device_pages::expect_drawn_alike(dir, "grow.pdf", kPages, last);
}
// A Type 3 glyph taken from the glyph cache is written in the colour of
// its show: shown first in a Magenta separation and then in red, the second
// glyph is red in the file, not the separation's magenta of the first.
TEST(PdfPostScript, ACachedType3GlyphIsWrittenInTheColourOfItsShow) {
  const PngDir dir("pdf_device_cached_glyph_colour");
  dir.add("glyphs.ps",
          "%!PS\n"
          "/Square << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
          "  /Encoding 256 array dup 97 /a put\n"
          "  /BuildChar {pop pop 1000 0 0 0 1000 1000 setcachedevice 0 0 1000 1000 rectfill} >> definefont pop\n"
          "/Square findfont 200 scalefont setfont\n"
          "gsave [/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor\n"
          "100 300 moveto (a) show grestore\n"
          "gsave 1 0 0 setrgbcolor 350 300 moveto (a) show grestore\n"
          "showpage\n");
  device_pages::run(dir, {"--device", "pdf", "--no-icc", "glyphs.ps"});
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "glyphs.pdf", "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  const auto drawn = png_e2e::read_png(dir.path + "/drawn-1.png");
  ASSERT_TRUE(drawn);
  const png_e2e::Px first = png_e2e::png_px(*drawn, 200, drawn->height - 400),
                       second = png_e2e::png_px(*drawn, 450, drawn->height - 400);
  // The separation as the checker shows magenta ink, whatever its profile.
  EXPECT_TRUE(first.r > 200 && first.g < 40 && first.b > 100) << first;
  EXPECT_TRUE(png_e2e::nearly_equal(second, (png_e2e::Px{255, 0, 0, 255}), 2)) << second;
}

// A form that fills with a shading pattern made outside it, painted at two
// places: the shading keeps its place on the page, which one form object
// painted at both places could not hold, so the file paints the form where
// it is used; a form whose pattern is its own is still written once.
TEST(PdfPostScript, AShadingPatternMadeOutsideAFormKeepsItsPlace) {
  const PngDir dir("pdf_device_form_shading");
  dir.add("forms.ps",
          "%!PS\n"
          "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 300 0]\n"
          "  /Background [0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>\n"
          "  >> >> matrix makepattern /sh exch def\n"
          "/f << /FormType 1 /BBox [0 0 100 50] /Matrix [1 0 0 1 0 0] /PaintProc {pop 0 0 100 50 rectfill} >> def\n"
          "/Pattern setcolorspace sh setcolor\n"
          "gsave 100 600 translate f execform grestore gsave 200 500 translate f execform grestore\n"
          "/g << /FormType 1 /BBox [0 0 100 50] /Matrix [1 0 0 1 0 0]\n"
          "  /PaintProc {pop << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0]\n"
          "    /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> matrix makepattern\n"
          "    setpattern 0 0 100 50 rectfill} >> def\n"
          "gsave 100 300 translate g execform grestore gsave 300 300 translate g execform grestore\n"
          "showpage\n");
  device_pages::run(dir, {"--device", "pdf", "--dpi", "72", "forms.ps"});
  ASSERT_TRUE(dir.has("forms.pdf"));
  const ToolRun check = run_tool("qpdf", {"--check", "forms.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::string text = vorn_test::read_file(dir.path + "/forms.pdf");
  std::size_t forms = 0;
  for (std::size_t at = text.find("/Subtype /Form"); at != std::string::npos; at = text.find("/Subtype /Form", at + 1))
    ++forms;
  EXPECT_EQ(forms, 1u);
  device_pages::run(dir, {"--device", "png", "--dpi", "72", "forms.ps"});
  device_pages::expect_drawn_alike(dir, "forms.pdf", 1, "forms-0001.png");
}

}  // namespace
