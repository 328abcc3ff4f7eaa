// The pdf and null devices through the executable: PDF files taken by their
// kind and handed page by page to the device, and the pages of PostScript
// jobs written whole into the PDF file. Written files are read back by the
// outside checkers and their pages drawn by pdftoppm beside vorn's own PNG
// pages of the same job.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"

namespace {

using pdf_checkers::ck_page_difference;
using pdf_checkers::ck_run;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;
using vorn_test::run_vorn;

std::set<std::string> dp_files(const PngDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.insert(e.path().filename().string());
  return names;
}

// Runs vorn in the folder; the run must end well and tell of no error.
vorn_test::RunResult dp_run(const PngDir& dir, const std::vector<std::string>& args) {
  const auto r = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* word : {"Error", "error", "FAILED"})
    EXPECT_EQ((r.out + r.err).find(word), std::string::npos) << r.out << r.err;
  return r;
}

// Page `page` of `pdf` drawn by pdftoppm at 72 dpi, set beside the PNG page
// `png` vorn drew: the same paint in the same places.
void dp_expect_drawn_alike(const PngDir& dir, const std::string& pdf, int page, const std::string& png) {
  SCOPED_TRACE(pdf + " page " + std::to_string(page));
  const std::string n = std::to_string(page);
  const ToolRun draw = ck_run("pdftoppm", {"-r", "72", "-f", n, "-l", n, "-png", pdf, "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  std::string drawn;
  for (const auto& name : dp_files(dir))
    if (name.starts_with("drawn-")) drawn = name;
  ASSERT_FALSE(drawn.empty());
  const auto theirs = png_e2e::read_png(dir.path + "/" + drawn);
  std::filesystem::remove(dir.path + "/" + drawn);
  const auto ours = png_e2e::read_png(dir.path + "/" + png);
  ASSERT_TRUE(ours && theirs) << png;
  png_e2e::expect_reference(*ours);
  const auto d = ck_page_difference(*ours, *theirs);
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
std::string dp_two_page_pdf(const PngDir& dir) {
  dir.add("two.ps", kTwoPages);
  dp_run(dir, {"--device", "pdf", "two.ps"});
  std::filesystem::rename(dir.path + "/two.pdf", dir.path + "/input.pdf");
  std::filesystem::remove(dir.path + "/two.ps");
  return "input.pdf";
}

TEST(PdfInput, TheNullDeviceReadsEveryPageAndWritesNothing) {
  const PngDir dir("pdf_device_null");
  const std::string input = dp_two_page_pdf(dir);
  const auto before = dp_files(dir);
  const auto r = dp_run(dir, {"--device", "null", input});
  EXPECT_NE(r.err.find("Processing PDF: " + input + " (2 pages)"), std::string::npos) << r.err;
  EXPECT_EQ(dp_files(dir), before);
}

TEST(PdfInput, ThePdfDeviceWritesEveryPageOfTheFile) {
  const PngDir dir("pdf_device_pdf_input");
  const std::string input = dp_two_page_pdf(dir);
  const auto r = dp_run(dir, {"--device", "pdf", input});
  EXPECT_NE(r.err.find("Processing PDF: " + input + " (2 pages)"), std::string::npos) << r.err;
  // Named as a job of that file would be, beside the file, never over it.
  ASSERT_TRUE(dir.has("input.pdf.pdf")) << r.err;
  const ToolRun check = ck_run("qpdf", {"--check", "input.pdf.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun info = ck_run("pdfinfo", {"-f", "1", "-l", "2", "input.pdf.pdf"}, dir.path);
  EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    2 size:  595 x 842 pts"), std::string::npos) << info.out;
  // vorn's PNG pages of the input, beside the pages of the written file.
  dp_run(dir, {"--device", "png", "--dpi", "72", input});
  dp_expect_drawn_alike(dir, "input.pdf.pdf", 1, "input-001.png");
  dp_expect_drawn_alike(dir, "input.pdf.pdf", 2, "input-002.png");
}

}  // namespace
