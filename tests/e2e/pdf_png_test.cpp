// PDF pages to PNG through the executable: vector PDF files written here,
// the file names and messages of each run, pixel sizes, probed pixels, and
// the files that cannot be read, parsed or opened without a password.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using png_e2e::PngDir;
using png_e2e::png_px;
using png_e2e::Px;
using vorn_test::PdfFixture;
using vorn_test::run_vorn;

const std::string kRule(60, '=');

struct PdfPage {
  std::string content;
  std::string extra = "/MediaBox [0 0 612 792]";
  // Streams (dictionary entries, data) the page refers to: the first of
  // the file is object 200, the next 201, and so on.
  std::vector<std::pair<std::string, std::string>> streams = {};
  // Other objects the page refers to, from object 300 on.
  std::vector<std::string> objects = {};
};

// A catalog, a page tree and one content stream a page; with a profile,
// a CMYK output intent.
std::string pdf_file(const std::vector<PdfPage>& pages, const vorn_test::PdfEncryptor* enc = nullptr,
                     const std::string& output_intent = "") {
  PdfFixture f;
  f.header("1.7");
  if (output_intent.empty()) {
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  } else {
    f.object(1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
                "/DestOutputProfile 3 0 R >>] >>");
    f.stream(3, "/N 4", output_intent);
  }
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  std::uint32_t last = 2;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto num = static_cast<std::uint32_t>(10 + 2 * i);
    f.object(num, "<< /Type /Page /Parent 2 0 R " + pages[i].extra + " /Contents " + std::to_string(num + 1) +
                      " 0 R >>");
    f.stream(num + 1, "", enc ? enc->stream(num + 1, pages[i].content) : pages[i].content);
    last = num + 1;
  }
  std::uint32_t extra_num = 200;
  for (const PdfPage& page : pages)
    for (const auto& [dict, data] : page.streams) f.stream(extra_num++, dict, data);
  if (extra_num > 200) last = std::max(last, extra_num);
  std::uint32_t object_num = 300;
  for (const PdfPage& page : pages)
    for (const std::string& body : page.objects) f.object(object_num++, body);
  if (object_num > 300) last = std::max(last, object_num);
  std::string trailer = "/Size " + std::to_string(last + 2) + " /Root 1 0 R";
  if (enc) {
    f.object(last + 1, enc->dict());
    trailer += " /Encrypt " + std::to_string(last + 1) + " 0 R " + enc->id_entry();
  }
  const auto x = f.classic_xref({{0, last + 2}}, trailer);
  f.startxref(x);
  return f.bytes;
}

// The header and the page lines of one document, without the time.
std::string expected_log(const std::string& path, std::size_t pages, const std::vector<std::string>& lines) {
  std::string s = "\n" + kRule + "\nProcessing PDF: " + path + " (" + std::to_string(pages) + " pages)\n" + kRule + "\n";
  for (const auto& l : lines) s += l + "\n";
  return s + "PDF render time: ";
}

// The run's standard error up to the time, checked to end in one.
std::string without_time(const std::string& err) {
  const std::size_t at = err.rfind("PDF render time: ");
  if (at == std::string::npos) return err;
  const std::string tail = err.substr(at + 17);
  EXPECT_TRUE(tail.ends_with(" seconds\n")) << tail;
  return err.substr(0, at + 17);
}

PngDir& dir_with(PngDir& d, const std::string& name, const std::string& bytes) {
  d.add(name, bytes);
  return d;
}

// Every renderer writes straight colour with the coverage as alpha, so that a
// program compositing over white shows the blended colour, and leaves
// what nothing touched transparent: PostScript and PDF, one band and
// banded, whole-page and viewport renderers.
TEST(PdfPng, EveryRendererWritesStraightColourWithCoverageAsAlpha) {
  PngDir d("png_alpha");
  // A black square whose left edge at x = 10.5 half covers column 10, and
  // a half-opaque black square; y from 100 to 130.
  const std::string ps_body = "newpath 10.5 100 moveto 40 100 lineto 40 130 lineto 10.5 130 lineto closepath fill "
                              "0.5 setfillopacity 100 100 30 30 rectfill";
  const std::string wide = "<< /PageSize [1000 800] >> setpagedevice ";
  d.add("letter.ps", png_e2e::png_page(ps_body));
  d.add("wide.ps", png_e2e::png_page(wide + ps_body));
  const std::string pdf_content = "0 g 10.5 100 29.5 30 re f /Half gs 100 100 30 30 re f";
  const std::string resources = " /Resources << /ExtGState << /Half << /ca 0.5 >> >> >>";
  dir_with(d, "letter.pdf", pdf_file({{pdf_content, "/MediaBox [0 0 612 792]" + resources}}));
  dir_with(d, "wide.pdf", pdf_file({{pdf_content, "/MediaBox [0 0 1000 800]" + resources}}));
  struct Rendering {
    const char* device;
    const char* input;
    const char* output;
    std::uint32_t height;
  };
  // 612 x 792 pixels render as one band, 1000 x 800 in four.
  const Rendering renderings[] = {
      {"png", "letter.ps", "letter-0001.png", 792},
      {"png", "wide.ps", "wide-0001.png", 800},
      {"viewport-png", "letter.ps", "letter-0001.png", 792},
      {"png", "letter.pdf", "letter.png", 792},
      {"png", "wide.pdf", "wide.png", 800},
      {"viewport-png", "letter.pdf", "letter.png", 792},
  };
  for (const Rendering& rendering : renderings) {
    SCOPED_TRACE(std::string(rendering.device) + " " + rendering.input);
    const auto r = run_vorn({"--device", rendering.device, "--dpi", "72", rendering.input}, "", d.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pic = png_e2e::read_png(d.path + "/" + rendering.output);
    ASSERT_TRUE(pic);
    png_e2e::expect_reference(*pic);
    ASSERT_EQ(pic->height, rendering.height);
    const std::uint32_t row = rendering.height - 115;
    const Px edge = png_px(*pic, 10, row);
    EXPECT_EQ(edge.r + edge.g + edge.b, 0) << "straight black at the edge";
    EXPECT_GT(edge.a, 100);
    EXPECT_LT(edge.a, 160);
    EXPECT_EQ(png_e2e::over_white(edge), (Px{255 - edge.a, 255 - edge.a, 255 - edge.a, 255}));
    EXPECT_EQ(png_px(*pic, 20, row), png_e2e::kPngInk);
    const Px half = png_px(*pic, 115, row);
    EXPECT_EQ(half.r + half.g + half.b, 0) << "straight black under half opacity";
    EXPECT_NEAR(half.a, 128, 1);
    EXPECT_NEAR(png_e2e::over_white(half).r, 127, 1);
    EXPECT_EQ(png_px(*pic, 300, row), png_e2e::kPngNothing);
    EXPECT_EQ(png_px(*pic, 5, 5), png_e2e::kPngNothing);
    std::filesystem::remove(d.path + "/" + rendering.output);
  }
}

TEST(PdfPng, OneAndSeveralPagesAndThePageSelection) {
  PngDir d("pdfpng_names");
  dir_with(d, "a.pdf", pdf_file({{"0 0 1 rg 0 0 10 10 re f"}}));
  dir_with(d, "b.pdf", pdf_file({{""}, {""}, {""}}));
  auto r = run_vorn({"--device", "png", "--dpi", "72", "a.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(without_time(r.err), expected_log("a.pdf", 1, {"  Page 1: 612x792 \u2192 a.png"}));
  EXPECT_TRUE(d.has("a.png"));

  r = run_vorn({"--device", "png", "--dpi", "36", "b.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(without_time(r.err), expected_log("b.pdf", 3,
                                              {"  Page 1: 306x396 \u2192 b-001.png", "  Page 2: 306x396 \u2192 b-002.png",
                                               "  Page 3: 306x396 \u2192 b-003.png"}));
  for (const char* n : {"b-001.png", "b-002.png", "b-003.png"}) EXPECT_TRUE(d.has(n)) << n;
  for (const char* n : {"b-001.png", "b-002.png", "b-003.png"}) std::filesystem::remove(d.path + "/" + n);

  r = run_vorn({"--device", "png", "--dpi", "36", "--pages", "2", "b.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(without_time(r.err), expected_log("b.pdf", 3, {"  Page 2: 306x396 \u2192 b-002.png"}));
  EXPECT_TRUE(d.has("b-002.png"));
  EXPECT_FALSE(d.has("b-001.png"));
  EXPECT_FALSE(d.has("b-003.png"));

  // A selection naming no page writes nothing, says so and fails the run.
  r = run_vorn({"--device", "png", "--pages", "9", "b.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(without_time(r.err),
            expected_log("b.pdf", 3, {"Error: the page selection matched no page of 'b.pdf' (3 pages)"}));
}

TEST(PdfPng, NamesByExtension) {
  PngDir d("pdfpng_ext");
  const std::string one = pdf_file({{"", "/MediaBox [0 0 72 72]"}});
  dir_with(d, "X.PDF", one);
  dir_with(d, "x.Pdf", one);
  auto r = run_vorn({"--device", "png", "--dpi", "10", "X.PDF", "x.Pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(d.has("X.png"));
  EXPECT_TRUE(d.has("x.Pdf.png"));
  EXPECT_NE(r.err.find("  Page 1: 10x10 \u2192 x.Pdf.png\n"), std::string::npos) << r.err;
}

TEST(PdfPng, PixelSizes) {
  PngDir d("pdfpng_sizes");
  dir_with(d, "letter.pdf", pdf_file({{""}}));
  dir_with(d, "small.pdf", pdf_file({{"", "/MediaBox [0 0 72 36]"}}));
  dir_with(d, "turned.pdf", pdf_file({{"", "/MediaBox [0 0 612 792] /Rotate 90"}}));
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string file;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {{"small.pdf"}, "  Page 1: 300x150 \u2192 small.png", "small.png", 300, 150},
      {{"--dpi", "72", "letter.pdf"}, "  Page 1: 612x792 \u2192 letter.png", "letter.png", 612, 792},
      {{"--width", "1000", "letter.pdf"}, "  Page 1: 1000x1294 \u2192 letter.png", "letter.png", 1000, 1294},
      {{"--width", "1000", "--height", "1000", "letter.pdf"}, "  Page 1: 773x1000 \u2192 letter.png", "letter.png",
       773, 1000},
      {{"--height", "396", "letter.pdf"}, "  Page 1: 306x396 \u2192 letter.png", "letter.png", 306, 396},
      {{"--dpi", "72", "turned.pdf"}, "  Page 1: 792x612 \u2192 turned.png", "turned.png", 792, 612},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--device", "png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_vorn(args, "", d.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << r.err;
    const auto pic = png_e2e::read_png(d.path + "/" + c.file);
    ASSERT_TRUE(pic) << c.file;
    png_e2e::expect_reference(*pic);
    EXPECT_EQ(pic->width, c.w) << c.line;
    EXPECT_EQ(pic->height, c.h) << c.line;
    EXPECT_EQ(pic->color_type, 6);
    EXPECT_EQ(pic->bit_depth, 8);
  }
}

// Every PNG file states the resolution its page was rendered at, in pixels
// per metre: round(dpi / 0.0254), from PostScript and PDF pages, through
// both PNG devices.
TEST(PdfPng, PngFilesStateTheirResolution) {
  PngDir d("pdfpng_resolution");
  dir_with(d, "doc.pdf", pdf_file({{"0 0 1 rg 100 100 200 200 re f"}}));
  d.add("doc.ps", "%!PS\n0 0 1 setrgbcolor 100 100 200 200 rectfill showpage\n");
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::uint32_t pixels_per_metre;
  };
  const Case cases[] = {
      {{"--device", "png", "--dpi", "150", "doc.ps"}, "doc-0001.png", 5906},
      {{"--device", "viewport-png", "--dpi", "150", "doc.ps"}, "doc-0001.png", 5906},
      {{"--device", "png", "--dpi", "150", "doc.pdf"}, "doc.png", 5906},
      {{"--device", "viewport-png", "--dpi", "150", "doc.pdf"}, "doc.png", 5906},
      // The default resolution; a page sized in pixels.
      {{"--device", "png", "doc.ps"}, "doc-0001.png", 11811},
      {{"--device", "png", "doc.pdf"}, "doc.png", 11811},
      {{"--device", "png", "--width", "306", "doc.pdf"}, "doc.png", 1417},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(d.path + "/" + c.file);
    const auto r = run_vorn(c.args, "", d.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto size = render_test::read_png_pixel_size(d.path + "/" + c.file);
    ASSERT_TRUE(size) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(*size, (render_test::PngPixelSize{c.pixels_per_metre, c.pixels_per_metre, 1}))
        << c.args[1] << " " << c.args.back();
  }
}

bool dark(const Px& p) { return p.r < 80 && p.g < 80 && p.b < 80 && p.a == 255; }
// Nothing painted: the renderer's transparent white.
const Px kWhite{255, 255, 255, 0};

TEST(PdfPng, VectorPixels) {
  PngDir d("pdfpng_pixels");
  dir_with(d, "v.pdf",
           pdf_file({{"1 0 0 rg 100 100 200 300 re f\n"
                      "0 0 1 RG 10 w 50 700 m 500 700 l S\n"
                      // Clipped to the left half, then the clip ends with Q.
                      "q 0 0 306 792 re W n 0 1 0 rg 0 720 612 40 re f Q\n"
                      "0 0 1 rg 400 0 100 50 re f\n"
                      // Even-odd leaves the inner square empty.
                      "0 0 0 rg 0 0 100 100 re 25 25 50 50 re f*\n"
                      // A pen squeezed by the CTM: 20 units tall are 5 pixels.
                      "q 1 0 0 0.25 0 0 cm 20 w 320 1600 m 600 1600 l S Q\n"
                      "0 0 0 1 k 520 500 40 40 re f\n"}}));
  const auto pic = png_e2e::render_pdf(d, "v").pic;
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  auto at = [&](std::uint32_t x, double user_y) { return png_px(*pic, x, static_cast<std::uint32_t>(792 - user_y)); };
  EXPECT_EQ(at(200, 250), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(50, 500), kWhite);
  EXPECT_EQ(at(300, 700), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(300, 690), kWhite);
  EXPECT_EQ(at(100, 740), (Px{0, 255, 0, 255}));
  EXPECT_EQ(at(400, 740), kWhite);
  EXPECT_EQ(at(450, 25), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(10, 10), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(50, 50), kWhite);
  EXPECT_EQ(at(450, 399.5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(450, 405), kWhite);
  EXPECT_EQ(at(450, 394), kWhite);
  EXPECT_TRUE(dark(at(540, 520))) << at(540, 520).r;
}

// A path filled and stroked at once (B and b) is drawn as one group over
// the stroke's box: the ticks of a plotting library's axes, under a pixel
// wide and a few long, a hairline cut to a narrow clip, a miter's spike and
// a square cap's corner keep their ink as a lone stroke does.
TEST(PdfPng, FilledAndStrokedPathsKeepTheStrokesInk) {
  struct Case {
    std::string content;
    std::uint32_t x;
    double user_y;
  };
  const std::vector<Case> cases = {
      {"0.8 w 45.75 23.76 m 45.75 20.26 l B", 45, 22},
      {"0.8 w 45.75 63.76 m 45.75 60.26 l b", 45, 62},
      {"0 w 85.75 23.76 m 85.75 20.26 l B", 85, 22},
      {"0.8 w 120 45.75 m 123.5 45.75 l B", 121, 46.2},
      {"q 165 0 1.5 792 re W n 0 w 165.7 100 m 165.7 300 l B Q", 165, 200},
      {"q 0.5 0 0 1 0 0 cm 0.4 w 400.5 23.76 m 400.5 20.26 l B* Q", 200, 22},
      // A corner of 12 degrees: its miter runs 29 units past the vertex.
      {"6 w 0 j 10 M 230 50 m 370 50 l 230 79.76 l h B", 385, 48},
      {"10 w 2 J 450 30 m 480 60 l B 0 J", 485, 61},
  };
  std::string content = "0 G 0 g\n";
  for (const Case& c : cases) content += c.content + "\n";
  PngDir d("pdfpng_fill_strokes");
  dir_with(d, "t.pdf", pdf_file({{content}}));
  const auto pic = png_e2e::render_pdf(d, "t").pic;
  ASSERT_TRUE(pic);
  for (const Case& c : cases) {
    const Px p = png_px(*pic, c.x, static_cast<std::uint32_t>(792 - c.user_y));
    EXPECT_GT(p.a, 100) << c.content;
    EXPECT_LT(p.r, 40) << c.content;
  }
}

// ---- shadings and patterns ----

// The dominant channel of a painted pixel: 0 red, 1 green, 2 blue.
int dominant(const Px& p) {
  if (p.r > p.g + 100 && p.r > p.b + 100) return 0;
  if (p.g > p.r + 100 && p.g > p.b + 100) return 1;
  if (p.b > p.r + 100 && p.b > p.g + 100) return 2;
  return -1;
}

std::string bin(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

constexpr std::string_view kRedBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

TEST(PdfPng, EachShadingType) {
  const std::string ramp(kRedBlue);
  const std::string rgb8 = "/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 0 1] ";
  // The boundary of a 100 x 100 square for a patch: up the left side,
  // along the top, down the right side and back along the bottom.
  const std::string square = bin({0, 0, 0, 33, 0, 67, 0, 100, 33, 100, 67, 100, 100, 100, 100, 67, 100, 33, 100, 0,
                                  67, 0, 33, 0});
  PdfPage page;
  page.streams = {
      {"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop 0 0 }"},
      {"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerFlag 8 " + rgb8,
       bin({0, 0, 0, 255, 0, 0, 0, 100, 0, 0, 255, 0, 0, 50, 100, 0, 0, 255})},
      {"/ShadingType 5 /ColorSpace /DeviceRGB " + rgb8,
       bin({0, 0, 255, 0, 0, 100, 0, 255, 0, 0, 0, 100, 0, 0, 255, 100, 100, 0, 0, 255})},
      {"/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
       "/Decode [0 255 0 255 0 1] /Function " + ramp,
       bin({0}) + square + bin({0, 0, 255, 255})},
      {"/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerFlag 8 " + rgb8,
       bin({0}) + square + bin({33, 33, 33, 67, 67, 67, 67, 33, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0})},
  };
  page.extra = "/MediaBox [0 0 612 792] /Resources << /Shading << "
               "/Sh1 << /ShadingType 1 /Matrix [100 0 0 100 50 650] /Function 200 0 R >> "
               "/Sh2 << /ShadingType 2 /Coords [200 0 300 0] /Extend [true true] /Function " + ramp + " >> "
               "/Sh3 << /ShadingType 3 /Coords [400 700 0 400 700 40] /Background [1 1 0] /Function " + ramp + " >> "
               "/Sh4 201 0 R /Sh5 202 0 R /Sh6 203 0 R /Sh7 204 0 R >> >>";
  page.content =
      "q 50 650 100 100 re W n /Sh1 sh Q\n"
      "q 200 650 100 100 re W n /Sh2 sh Q\n"
      "q 350 650 100 100 re W n /Sh3 sh Q\n"
      "q 1 0 0 1 50 450 cm /Sh4 sh Q\n"
      "q 1 0 0 1 200 450 cm /Sh5 sh Q\n"
      "q 1 0 0 1 350 450 cm /Sh6 sh Q\n"
      "q 1 0 0 1 475 450 cm /Sh7 sh Q\n";
  PngDir d("pdfpng_shadings");
  dir_with(d, "s.pdf", pdf_file({page}));
  const auto [r, pic] = png_e2e::render_pdf(d, "s");
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  auto at = [&](double x, double user_y) {
    return png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - user_y));
  };
  // Type 1: red is the x of the domain.
  EXPECT_LT(at(55, 700).r, 40);
  EXPECT_GT(at(145, 700).r, 215);
  EXPECT_EQ(at(145, 700).g, 0);
  // Type 2: red to blue across, extended beyond neither end here.
  EXPECT_EQ(dominant(at(203, 700)), 0);
  EXPECT_EQ(dominant(at(297, 700)), 2);
  EXPECT_NEAR(at(250, 700).r, 128, 12);
  // Type 3: red at the centre, blue near the rim, the background outside.
  EXPECT_EQ(dominant(at(400, 700)), 0);
  EXPECT_EQ(dominant(at(436, 700)), 2);
  EXPECT_EQ(at(353, 653), (Px{255, 255, 0, 255}));
  EXPECT_EQ(at(460, 700), kWhite) << "the background stays inside the clip";
  // Type 4: each corner of the triangle keeps its vertex colour.
  EXPECT_EQ(dominant(at(56, 452)), 0);
  EXPECT_EQ(dominant(at(144, 452)), 1);
  EXPECT_EQ(dominant(at(100, 545)), 2);
  EXPECT_EQ(at(60, 540), kWhite) << "outside the triangle";
  // Type 5: red bottom row, blue top row.
  EXPECT_EQ(dominant(at(250, 453)), 0);
  EXPECT_EQ(dominant(at(250, 547)), 2);
  // Type 6: the parameter is 0 at the left corners and 1 at the right.
  EXPECT_EQ(dominant(at(353, 500)), 0);
  EXPECT_EQ(dominant(at(447, 500)), 2);
  // Type 7: green corners.
  EXPECT_EQ(at(525, 500), (Px{0, 255, 0, 255}));
  EXPECT_EQ(at(525, 560), kWhite);
}

// Axial and radial ramps run over the shading's Domain where it has one,
// whatever the Domain of the function: a producer that repeats a ramp
// gives a stitching function of several periods and names how many of
// them the ramp spans in the shading's Domain.
TEST(PdfPng, RampsRunOverTheShadingsDomain) {
  struct Case {
    std::string shading;                // the entries beside the ColorSpace
    std::array<int, 3> grey;            // at a quarter, a half and three quarters along
  };
  const std::string ramp01 = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  const std::string ramp02 = "/Function << /FunctionType 2 /Domain [0 2] /C0 [0] /C1 [1] /N 1 >>";
  const std::string linear = "/ShadingType 2 /Coords [0 0 200 0] ";
  const std::vector<Case> cases = {
      {linear + ramp01, {64, 128, 191}},
      {linear + "/Domain [0 0.5] " + ramp01, {32, 64, 96}},
      {linear + "/Domain [0.5 1] " + ramp01, {160, 191, 223}},
      // Without one the ramp runs over the function's Domain.
      {linear + ramp02, {128, 255, 255}},
      {linear + "/Domain [0 1] " + ramp02, {64, 128, 191}},
      {linear + "/Domain [0 2] " + ramp02, {128, 255, 255}},
      // Two periods of a ramp up and down, as a repeating gradient is written.
      {linear + "/Domain [0 2] /Function << /FunctionType 3 /Domain [0 2] /Bounds [1] /Encode [0 1 1 0] "
                "/Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
                "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >>",
       {128, 255, 128}},
      // Radial: the circles grow from the left edge's centre to 200 units.
      {"/ShadingType 3 /Coords [0 10 0 0 10 200] /Domain [0 0.5] " + ramp01, {32, 64, 96}},
  };
  PdfPage page;
  std::string shadings;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string y = std::to_string(700 - 40 * static_cast<int>(i));
    shadings += "/Sh" + std::to_string(i) + " << /ColorSpace /DeviceGray " + cases[i].shading + " >> ";
    page.content += "q 1 0 0 1 100 " + y + " cm 0 0 200 20 re W n /Sh" + std::to_string(i) + " sh Q\n";
  }
  page.extra = "/MediaBox [0 0 612 792] /Resources << /Shading << " + shadings + ">> >>";
  PngDir d("pdfpng_ramp_domains");
  dir_with(d, "s.pdf", pdf_file({page}));
  const auto [r, pic] = png_e2e::render_pdf(d, "s");
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto row = static_cast<std::uint32_t>(792 - (710 - 40 * static_cast<int>(i)));
    for (std::size_t k = 0; k < 3; ++k) {
      const Px p = png_px(*pic, static_cast<std::uint32_t>(150 + 50 * k), row);
      EXPECT_NEAR(p.r, cases[i].grey[k], 4) << "case " << i << " at " << (k + 1) << "/4";
      EXPECT_EQ(p.a, 255) << "case " << i;
    }
  }
}

TEST(PdfPng, TilingAndShadingPatterns) {
  PdfPage page;
  page.streams = {
      {"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
       "1 0 0 rg 0 0 10 10 re f"},
      {"/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
       "0 0 10 10 re f"},
      {"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [2 0 0 2 0 400]",
       "0 1 0 rg 0 0 10 10 re f"},
  };
  page.extra = "/MediaBox [0 0 612 792] /Resources << /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << "
               "/P1 200 0 R /P2 201 0 R /P3 202 0 R "
               "/P4 << /PatternType 2 /Shading << /ShadingType 2 /Coords [300 0 500 0] /Function " +
               std::string(kRedBlue) + " >> >> >> >>";
  page.content =
      "/Pattern cs /P1 scn 0 0 200 200 re f\n"
      "/CS0 cs 0 0 1 /P2 scn 300 0 200 200 re f\n"
      "/Pattern cs /P3 scn 0 400 200 200 re f\n"
      "/P4 scn 300 400 200 100 re f\n"
      "/Pattern CS /P4 SCN 10 w 300 650 m 500 650 l S\n";
  PngDir d("pdfpng_patterns");
  dir_with(d, "p.pdf", pdf_file({page}));
  const auto pic = png_e2e::render_pdf(d, "p").pic;
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  auto at = [&](double x, double user_y) {
    return png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(792 - user_y));
  };
  // Coloured cells of 10 x 10 every 20 units.
  EXPECT_EQ(at(5, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(25, 45), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(15, 15), kWhite);
  EXPECT_EQ(at(15, 5), kWhite);
  EXPECT_EQ(at(205, 5), kWhite) << "outside the path";
  // Uncoloured cells take the colour given with the name.
  EXPECT_EQ(at(305, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(315, 15), kWhite);
  // The pattern matrix doubles the cell and moves it to y 400.
  EXPECT_EQ(at(15, 415), (Px{0, 255, 0, 255}));
  EXPECT_EQ(at(25, 425), kWhite);
  EXPECT_EQ(at(55, 415), (Px{0, 255, 0, 255}));
  // A shading pattern fills the path and strokes the line.
  EXPECT_EQ(dominant(at(303, 450)), 0);
  EXPECT_EQ(dominant(at(497, 450)), 2);
  EXPECT_EQ(at(250, 450), kWhite);
  EXPECT_EQ(at(400, 510), kWhite);
  EXPECT_EQ(dominant(at(303, 650)), 0);
  EXPECT_EQ(dominant(at(497, 650)), 2);
  EXPECT_EQ(at(400, 660), kWhite);
}

// The dots and lines cells a TeX drawing package writes, every 2.98883
// points: at 150 dpi no tile lands on a whole pixel, yet every dot of the
// area is at its lattice point (to the pixel of its centre) and the lines
// run on through the tiles.
TEST(PdfPng, TexPatternCellsAtStepsOfNoWholePixel) {
  PdfPage page;
  const std::string cell = "/PatternType 1 /PaintType 2 /TilingType 1 /XStep 2.98883 /YStep 2.98883 /Resources << >> ";
  page.streams = {
      {cell + "/BBox [-0.99628 -0.99628 0.99628 0.99628]",
       "0.49814 0.0 m 0.49814 0.2751 0.2751 0.49814 0.0 0.49814 c -0.2751 0.49814 -0.49814 0.2751 -0.49814 0.0 c "
       "-0.49814 -0.2751 -0.2751 -0.49814 0.0 -0.49814 c 0.2751 -0.49814 0.49814 -0.2751 0.49814 0.0 c h f"},
      {cell + "/BBox [-0.99628 -0.99628 3.9851 3.9851]", "0.3985 w 0.0 0.0 m 3.08846 3.08846 l S"},
  };
  page.extra = "/MediaBox [0 0 200 100] /Resources << /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << "
               "/Dots 200 0 R /Lines 201 0 R >> >>";
  page.content = "/CS0 cs 0 0 1 /Dots scn 10 10 80 80 re f\n/CS0 cs 1 0 0 /Lines scn 110 10 80 80 re f\n";
  PngDir d("pdfpng_tex_patterns");
  dir_with(d, "p.pdf", pdf_file({page}));
  const auto pic = png_e2e::render_pdf(d, "p", {"--dpi", "150"}).pic;
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  constexpr double kStep = 2.98883, kScale = 150.0 / 72;
  const auto at = [&](double x, double user_y) {
    return png_px(*pic, static_cast<std::uint32_t>(x * kScale), static_cast<std::uint32_t>((100 - user_y) * kScale));
  };
  int dots = 0;
  for (int i = 4; i * kStep < 89; ++i) {
    for (int j = 4; j * kStep < 89; ++j) {
      ++dots;
      ASSERT_EQ(at(i * kStep, j * kStep), (Px{0, 0, 255, 255})) << i << " " << j;
      ASSERT_EQ(at((i + 0.5) * kStep, (j + 0.5) * kStep), kWhite) << i << " " << j;
    }
  }
  EXPECT_GE(dots, 600);
  // Along one of the lines, x - y = 37 steps, every pixel is red across
  // the tiles, and halfway to the next line none is.
  int samples = 0, on = 0, between = 0;
  for (double t = 121; t < 189; t += 0.25) {
    ++samples;
    const Px q = at(t, t - 37 * kStep);
    on += q.a > 0 && q.r > 200 && q.g < 60 && q.b < 60;
    between += at(t, t - 37.5 * kStep).a > 0;
  }
  EXPECT_EQ(on, samples);
  EXPECT_EQ(between, 0);
}

TEST(PdfPng, FilesThatCannotBeOpened) {
  PngDir d("pdfpng_errors");
  dir_with(d, "junk.pdf", "not a pdf at all");
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "pw", "0123456789abcdef", "boss");
  dir_with(d, "enc.pdf", pdf_file({{"1 0 0 rg 0 0 612 792 re f", "/MediaBox [0 0 72 72]"}}, &enc));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"missing.pdf"}, "Error: cannot read 'missing.pdf': No such file or directory\n"},
      {{"junk.pdf"}, "Error: cannot parse 'junk.pdf': not a PDF file (missing %PDF header)\n"},
      {{"enc.pdf"}, "Error: 'enc.pdf' is password-protected (use --password)\n"},
      {{"--password", "wrong", "enc.pdf"}, "Error: 'enc.pdf': incorrect password\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--device", "png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_vorn(args, "", d.path);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(d.has("enc.png"));
  // With the user or the owner password the page is drawn, its content
  // deciphered.
  for (const char* password : {"pw", "boss"}) {
    std::filesystem::remove(d.path + "/enc.png");
    const auto r = run_vorn({"--device", "png", "--dpi", "10", "--password", password, "enc.pdf"}, "", d.path);
    ASSERT_EQ(r.exit_code, 0) << password << ": " << r.err;
    const auto pic = png_e2e::read_png(d.path + "/enc.png");
    ASSERT_TRUE(pic) << password;
    png_e2e::expect_reference(*pic);
    EXPECT_EQ(png_px(*pic, 5, 5), (Px{255, 0, 0, 255})) << password;
  }
  // An output name that cannot be created ends the run.
  dir_with(d, "d.pdf", pdf_file({{"", "/MediaBox [0 0 72 72]"}}));
  std::filesystem::create_directory(d.path + "/d.png");
  const auto blocked = run_vorn({"--device", "png", "--dpi", "10", "d.pdf"}, "", d.path);
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_TRUE(blocked.err.ends_with("Error: cannot create 'd.png': Is a directory\n")) << blocked.err;
  // A first file that is fine is written before a second one fails.
  const auto both = run_vorn({"--device", "png", "--dpi", "10", "--password", "pw", "enc.pdf", "junk.pdf"}, "", d.path);
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_TRUE(both.err.ends_with("Error: cannot parse 'junk.pdf': not a PDF file (missing %PDF header)\n")) << both.err;
}

TEST(PdfPng, PagesTooLargeAreRefusedAndTheOthersDrawn) {
  PngDir d("pdfpng_huge");
  dir_with(d, "h.pdf", pdf_file({{"", "/MediaBox [0 0 10000000 10000000]"}, {"", "/MediaBox [0 0 72 72]"}}));
  const auto r = run_vorn({"--device", "png", "h.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 1) << r.err;  // a page that could not be rendered fails the run
  EXPECT_EQ(without_time(r.err),
            expected_log("h.pdf", 2, {"  Page 1: render error: the page is too large (41666667x41666667 pixels at 300 dpi): a "
                                      "raster page has at most 268435456 pixels and 65536 a side, which this "
                                      "page passes even at 1 dpi; --device pdf has no such limit",
                                      "  Page 2: 300x300 \u2192 h-002.png"}));
  EXPECT_FALSE(d.has("h-001.png"));
}

TEST(PdfPng, OutputIntentProfile) {
  PngDir d("pdfpng_intent");
  const auto profile = vorn_test::make_cmyk_profile();
  const std::string bytes(reinterpret_cast<const char*>(profile.data()), profile.size());
  dir_with(d, "oi.pdf", pdf_file({{"0 0 0 1 k 0 0 72 72 re f", "/MediaBox [0 0 72 72]"}}, nullptr, bytes));
  auto r = run_vorn({"--device", "png", "--dpi", "10", "oi.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("[ICC] Using PDF OutputIntent profile for oi.pdf\n\n" + kRule, 0), 0u) << r.err;
  // Without black-point compensation the profile's black is not black:
  // its darkest light is 2 %.
  r = run_vorn({"--device", "png", "--dpi", "10", "--bpc", "off", "oi.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto pic = png_e2e::read_png(d.path + "/oi.png");
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  const Px through_profile = png_px(*pic, 5, 5);
  EXPECT_GT(through_profile.r, 5);
  EXPECT_LT(through_profile.r, 80);
  r = run_vorn({"--device", "png", "--dpi", "10", "--no-output-intent", "oi.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("[ICC] Using PDF OutputIntent"), std::string::npos) << r.err;
}

// An output profile whose tables differ by intent: its relative
// colorimetric table converts without black generation, its perceptual one
// with it.
vorn_test::Bytes intent_cmyk_profile() {
  vorn_test::CmykSpec spec;
  spec.b2a1_no_gcr = true;
  return vorn_test::make_cmyk_profile(spec);
}

// Through an output intent whose tables differ by intent, a page that
// sets no rendering intent draws its ICC colours and images under PDF's
// default, RelativeColorimetric, not as a Perceptual page does.
TEST(PdfPng, APageWithoutAnIntentDrawsUnderTheDefault) {
  PngDir d("pdfpng_intent_default");
  const auto cmyk = intent_cmyk_profile();
  const auto rgb = vorn_test::make_rgb_lut_profile();
  // A fill and a one-sample image (each column its own) of one colour in
  // each of three columns: under no intent, RelativeColorimetric and
  // Perceptual.
  const auto column = [](int x, const char* image) {
    const std::string at = std::to_string(x);
    return "0.5 0.3 0.2 sc " + at + " 36 24 36 re f q 24 0 0 36 " + at + " 0 cm /" + image + " Do Q ";
  };
  const std::string content = "/CS0 cs " + column(0, "Unset") + "/RelativeColorimetric ri " +
                              column(24, "Relative") + "/Perceptual ri " + column(48, "Perceptual");
  const std::string resources = "/MediaBox [0 0 72 72] /Resources << /ColorSpace << /CS0 [/ICCBased 200 0 R] >> "
                                "/XObject << /Unset 201 0 R /Relative 202 0 R /Perceptual 203 0 R >> >>";
  const std::pair<std::string, std::string> image{
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/ICCBased 200 0 R] /BitsPerComponent 8",
      "\x80\x4D\x33"};
  const PdfPage page{content, resources, {{"/N 3", std::string(rgb.begin(), rgb.end())}, image, image, image}};
  dir_with(d, "oi.pdf", pdf_file({page}, nullptr, std::string(cmyk.begin(), cmyk.end())));
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "oi.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto pic = png_e2e::read_png(d.path + "/oi.png");
  ASSERT_TRUE(pic);
  for (const std::uint32_t row : {18u, 54u}) {
    SCOPED_TRACE(row == 18 ? "fill" : "image");
    const Px unset = png_px(*pic, 12, row), relative = png_px(*pic, 36, row), perceptual = png_px(*pic, 60, row);
    EXPECT_EQ(unset, relative);
    EXPECT_GT(std::abs(int(perceptual.g) - int(relative.g)), 4) << perceptual << " " << relative;
  }
}

// The same shadings, drawn through an output intent whose tables differ by
// intent, under no intent, RelativeColorimetric and Perceptual: their
// stops, function samples, mesh vertices, patch colours and backgrounds
// convert as the fills of the page do, a page without an intent as one
// under RelativeColorimetric, also where the shading drawn under one
// intent is drawn again under another.
TEST(PdfPng, ShadingsDrawUnderTheIntentInForce) {
  PngDir d("pdfpng_intent_shadings");
  const auto cmyk = intent_cmyk_profile();
  const auto rgb = vorn_test::make_rgb_lut_profile();
  // One colour, 0.5 0.3 0.2 in the profile's space (128 77 51 as bytes),
  // everywhere on each shading; each row of a column one kind of shading.
  const std::string color = "0.5 0.3 0.2";
  const std::string space = "/ColorSpace [/ICCBased 200 0 R]";
  const std::string constant = "<< /FunctionType 2 /Domain [0 1] /C0 [" + color + "] /C1 [" + color + "] /N 1 >>";
  const std::string vertex = std::string("\x80\x4D\x33", 3);
  const std::string mesh = "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 " + space;
  std::string triangle;
  for (const char* xy : {"\x00\x00", "\xFF\x00", "\x00\xFF"})
    triangle += std::string(1, '\0') + std::string(xy, 2) + vertex;
  // A Coons patch over the page: its boundary's twelve points, then the
  // colours of its four corners.
  std::string patch(1, '\0');
  for (const int xy :
       {0, 0, 0, 85, 0, 170, 0, 255, 85, 255, 170, 255, 255, 255, 255, 170, 255, 85, 255, 0, 170, 0, 85, 0})
    patch += static_cast<char>(xy);
  for (int corner = 0; corner < 4; ++corner) patch += vertex;
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"/N 3", std::string(rgb.begin(), rgb.end())},
      {"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{pop pop " + color + "}"},
      {"/ShadingType 4 " + mesh + " /Decode [0 144 0 144 0 1 0 1 0 1]", triangle},
      {"/ShadingType 6 " + mesh + " /Decode [0 72 0 72 0 1 0 1 0 1]", patch}};
  const std::vector<std::string> objects = {
      "<< /ShadingType 2 " + space + " /Coords [0 0 72 0] /Extend [true true] /Function " + constant + " >>",
      "<< /PatternType 2 /Shading 300 0 R >>",
      // Its ramp lies beyond the page: only the background is seen.
      "<< /ShadingType 2 " + space + " /Coords [1000 0 1010 0] /Function " + constant + " /Background [" + color +
          "] >>",
      "<< /PatternType 2 /Shading 302 0 R >>"};
  const std::vector<std::string> rows = {"/Axial sh", "/Function sh", "/Triangles sh", "/Patch sh",
                                         "/Pattern cs /Ramp scn", "/Pattern cs /Background scn"};
  const auto column = [&](int x) {
    std::string s;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::string cell = std::to_string(x) + " " + std::to_string(60 - 12 * row) + " 24 12 re ";
      s += rows[row].ends_with(" sh") ? "q " + cell + "W n " + rows[row] + " Q " : rows[row] + " " + cell + "f ";
    }
    return s;
  };
  const std::string content =
      column(0) + "/RelativeColorimetric ri " + column(24) + "/Perceptual ri " + column(48);
  const std::string resources =
      "/MediaBox [0 0 72 72] /Resources << /Shading << /Axial 300 0 R /Function << /ShadingType 1 " + space +
      " /Matrix [72 0 0 72 0 0] /Function 201 0 R >> /Triangles 202 0 R /Patch 203 0 R >> "
      "/Pattern << /Ramp 301 0 R /Background 303 0 R >> >>";
  PdfPage page{content, resources, streams, objects};
  dir_with(d, "oi.pdf", pdf_file({page}, nullptr, std::string(cmyk.begin(), cmyk.end())));
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "oi.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto pic = png_e2e::read_png(d.path + "/oi.png");
  ASSERT_TRUE(pic);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    SCOPED_TRACE(rows[row]);
    const auto y = static_cast<std::uint32_t>(6 + 12 * row);
    const Px unset = png_px(*pic, 12, y), relative = png_px(*pic, 36, y), perceptual = png_px(*pic, 60, y);
    EXPECT_EQ(unset, relative);
    EXPECT_GT(std::abs(int(perceptual.g) - int(relative.g)), 4) << perceptual << " " << relative;
  }
}

// A page of 400 x 200 whose resources hold shading /S, colour space /M (a
// magenta separation) and the overprinting ExtGState /Over: on a cyan
// page, the shading under overprint within a clip, and an overprinted /M
// fill across part of it. The shading alone, the shading under the fill
// and the cyan page outside the clip show the colours given.
void expect_overprinted_shading(PdfPage page, const std::string& dir_name, Px alone, Px under_magenta) {
  page.content = "1 0 0 0 k 0 0 400 200 re f /Over gs q 100 50 200 100 re W n /S sh Q "
                 "/M cs 1 scn 150 60 100 80 re f";
  PngDir d(dir_name);
  dir_with(d, "op.pdf", pdf_file({page}));
  const auto [r, pic] = png_e2e::render_pdf(d, "op", {"--no-icc"});
  ASSERT_TRUE(pic) << r.err;
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return png_px(*pic, x, 200 - y); };
  EXPECT_TRUE(png_e2e::nearly_equal(at(120, 100), alone, 2)) << at(120, 100);
  EXPECT_TRUE(png_e2e::nearly_equal(at(200, 100), under_magenta, 2)) << at(200, 100);
  EXPECT_TRUE(png_e2e::nearly_equal(at(50, 100), (Px{0, 255, 255, 255}), 2)) << at(50, 100);
}

// Under overprint a shading in gray or RGB, whose colours are converted
// whole, paints every process channel as a fill of such a colour does: over
// a cyan page it shows its own colour, and records its inks, so that a
// magenta Separation fill overprinted on it adds to those (yellow and
// magenta: red), not to the cyan it knocked out. The axial one showed the
// cyan; the radial one and the mesh showed their colour but kept the cyan
// beneath it.
TEST(PdfPng, OverprintedGrayAndRgbShadingsKnockOutTheInksBeneath) {
  const auto constant = [](const std::string& c) {
    return "/Function << /FunctionType 2 /Domain [0 1] /C0 " + c + " /C1 " + c + " /N 1 >>";
  };
  std::string triangle;  // yellow, over all the clip
  for (const char* xy : {"\x00\x00", "\xFF\x00", "\x00\xFF"})
    triangle += std::string(1, '\0') + std::string(xy, 2) + std::string("\xFF\xFF\x00", 3);
  const Px yellow{255, 255, 0, 255}, red{255, 0, 0, 255}, gray{128, 128, 128, 255}, purple{128, 0, 128, 255};
  const struct {
    const char* what;
    std::string shading;
    Px alone, under_magenta;
  } cases[] = {
      {"RGB axial", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0] /Extend [true true] " +
                        constant("[1 1 0]") + " >>",
       yellow, red},
      {"gray axial", "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 400 0] /Extend [true true] " +
                         constant("[0.5]") + " >>",
       gray, purple},
      {"RGB radial", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 100 0 200 100 300] /Extend [true true] " +
                         constant("[1 1 0]") + " >>",
       yellow, red},
      {"RGB triangles", "200 0 R", yellow, red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfPage page;
    page.extra = "/MediaBox [0 0 400 200] /Resources << /ExtGState << /Over << /OP true /op true >> >> "
                 "/Shading << /S " + c.shading + " >> /ColorSpace << /M [/Separation /Magenta /DeviceCMYK "
                 "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >>";
    page.streams = {{"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 800 0 400 0 1 0 1 0 1]",
                     triangle}};
    expect_overprinted_shading(page, "pdfpng_overprinted_rgb_shadings", c.alone, c.under_magenta);
  }
}

// Under overprint a PDF shading in a Separation or DeviceN space paints the
// process inks its colorants name beside those on the page, and a spot
// colorant drawn through its CMYK alternate paints none, whatever the
// shading's type: over a cyan page a magenta separation shows blue, a
// magenta and yellow DeviceN black, and a spot colorant leaves the cyan,
// to which a magenta Separation fill overprinted on it then adds (blue).
// The triangle and patch meshes drew their own magenta over the cyan,
// keeping the cyan in the page's inks beneath it, or for a spot colorant
// knocking it out of them.
TEST(PdfPng, OverprintedSeparationShadingsPaintTheChannelsOfTheirColorants) {
  const std::string magenta = "[/Separation /Magenta /DeviceCMYK 300 0 R]";
  const std::string spot = "[/Separation /Spot /DeviceCMYK 300 0 R]";
  const std::string red = "[/DeviceN [/Magenta /Yellow] /DeviceCMYK 200 0 R]";
  const auto axial = [](const std::string& space) {
    return "<< /ShadingType 2 /ColorSpace " + space +
           " /Coords [0 0 400 0] /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] "
           "/N 1 >> >>";
  };
  // A triangle and a Coons patch over the whole page, each vertex at full
  // tint in every colorant.
  const auto triangle = [](std::size_t tints) {
    std::string data;
    for (const char* xy : {"\x00\x00", "\xFF\x00", "\x00\xFF"})
      data += std::string(1, '\0') + std::string(xy, 2) + std::string(tints, '\xFF');
    return data;
  };
  const auto patch = [](std::size_t tints) {
    std::string data(1, '\0');
    for (const int xy :
         {0, 0, 0, 85, 0, 170, 0, 255, 85, 255, 170, 255, 255, 255, 255, 170, 255, 85, 255, 0, 170, 0, 85, 0})
      data += static_cast<char>(xy);
    return data + std::string(4 * tints, '\xFF');
  };
  const auto mesh = [](int type, const std::string& space, std::size_t tints) {
    std::string decode = type == 4 ? "0 800 0 400" : "0 400 0 200";
    for (std::size_t i = 0; i < tints; ++i) decode += " 0 1";
    return "/ShadingType " + std::to_string(type) + " /ColorSpace " + space +
           " /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [" + decode + "]";
  };
  const Px cyan{0, 255, 255, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
  const struct {
    const char* what;
    std::string shading;                        // the resource, or empty for the mesh
    std::pair<std::string, std::string> mesh;  // object 201
    Px alone, under_magenta;
  } cases[] = {
      {"Separation axial", axial(magenta), {}, blue, blue},
      {"spot axial", axial(spot), {}, cyan, blue},
      {"Separation triangles", "", {mesh(4, magenta, 1), triangle(1)}, blue, blue},
      {"DeviceN triangles", "", {mesh(4, red, 2), triangle(2)}, black, black},
      {"spot triangles", "", {mesh(4, spot, 1), triangle(1)}, cyan, blue},
      {"Separation patch", "", {mesh(6, magenta, 1), patch(1)}, blue, blue},
      {"DeviceN patch", "", {mesh(6, red, 2), patch(2)}, black, black},
      {"spot patch", "", {mesh(6, spot, 1), patch(1)}, cyan, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfPage page;
    page.extra = "/MediaBox [0 0 400 200] /Resources << /ExtGState << /Over << /OP true /op true >> >> "
                 "/Shading << /S " + (c.shading.empty() ? std::string("201 0 R") : c.shading) +
                 " >> /ColorSpace << /M " + magenta + " >> >>";
    page.streams = {{"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{0 3 1 roll 0}"}};
    if (c.shading.empty()) page.streams.push_back(c.mesh);
    page.objects = {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"};
    expect_overprinted_shading(page, "pdfpng_overprinted_separation_shadings", c.alone, c.under_magenta);
  }
}

// Painting in the colorant None makes no marks, with overprint or without,
// whatever colour its tint transform gives: a Separation of None, and a
// DeviceN space of None alone, as PostScript has it. A DeviceN space that
// names another colorant beside None paints.
TEST(PdfPng, ThePaintsOfTheColorantNoneMakeNoMarks) {
  const Px cyan{0, 255, 255, 255}, black{0, 0, 0, 255}, red{255, 0, 0, 255};
  // An axial shading of the space over the square instead of the path.
  const std::string kShading = "n q 100 50 200 100 re W n /Sh sh Q";
  const struct {
    const char* what;
    std::string space, tints, paint;
    bool overprint;
    Px want;
  } cases[] = {
      {"Separation None fill", "[/Separation /None /DeviceRGB 300 0 R]", "1", "f", false, cyan},
      {"Separation None fill, overprint", "[/Separation /None /DeviceRGB 300 0 R]", "1", "f", true, cyan},
      {"Separation None stroke", "[/Separation /None /DeviceRGB 300 0 R]", "1", "S", false, cyan},
      {"DeviceN None fill", "[/DeviceN [/None /None] /DeviceRGB 200 0 R]", "1 1", "f", false, cyan},
      {"DeviceN None fill, overprint", "[/DeviceN [/None /None] /DeviceRGB 200 0 R]", "1 1", "f", true, cyan},
      {"DeviceN None stroke", "[/DeviceN [/None /None] /DeviceRGB 200 0 R]", "1 1", "S", false, cyan},
      {"DeviceN None and Spot fill", "[/DeviceN [/None /Spot] /DeviceRGB 200 0 R]", "1 1", "f", false, red},
      {"DeviceN None and Spot fill, overprint", "[/DeviceN [/None /Spot] /DeviceCMYK 201 0 R]", "1 1", "f", true, black},
      {"Separation None shading", "[/Separation /None /DeviceRGB 300 0 R]", "1", kShading, false, cyan},
      {"Separation None shading, overprint", "[/Separation /None /DeviceRGB 300 0 R]", "1", kShading, true, cyan},
      {"DeviceN None shading", "[/DeviceN [/None /None] /DeviceRGB 200 0 R]", "1 1", kShading, false, cyan},
      {"DeviceN None shading, overprint", "[/DeviceN [/None /None] /DeviceRGB 200 0 R]", "1 1", kShading, true, cyan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfPage page;
    const std::string ones = c.tints == "1" ? "[1]" : "[1 1]";
    page.extra = "/MediaBox [0 0 400 200] /Resources << /ExtGState << /Over << /OP true /op true >> >> "
                 "/ColorSpace << /N " + c.space + " >> /Shading << /Sh << /ShadingType 2 /ColorSpace " + c.space +
                 " /Coords [0 0 400 0] /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 " + ones +
                 " /C1 " + ones + " /N 1 >> >> >> >>";
    // Red from any tints: in RGB, and as magenta and yellow in CMYK.
    page.objects = {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >>"};
    page.streams = {{"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{pop pop 1 0 0}"},
                    {"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{pop pop 0 1 1 0}"}};
    page.content = "1 0 0 0 k 0 0 400 200 re f " + std::string(c.overprint ? "/Over gs " : "") + "/N cs /N CS " +
                   c.tints + " scn " + c.tints + " SCN 120 w 100 50 200 100 re " + c.paint;
    PngDir d("pdfpng_colorant_none");
    dir_with(d, "none.pdf", pdf_file({page}));
    const auto [r, pic] = png_e2e::render_pdf(d, "none", {"--no-icc"});
    ASSERT_TRUE(pic) << r.err;
    const Px at = png_px(*pic, 200, 100);
    EXPECT_TRUE(png_e2e::nearly_equal(at, c.want, 2)) << at;
  }
}

// One image object painted again under other intents, through an output
// intent whose tables differ by intent, is drawn each time as it is drawn
// painted alone under the intent of that painting: the `ri` or ExtGState
// intent in force (an unknown `ri` name is RelativeColorimetric), or the
// image's own /Intent when it names one (an unknown name keeps the intent
// in force). The page's first painting of it decided every later one's.
TEST(PdfPng, AnImagePaintedAgainTakesTheIntentOfEachPainting) {
  PngDir d("pdfpng_intent_repainted");
  const auto cmyk = intent_cmyk_profile();
  const auto rgb = vorn_test::make_rgb_lut_profile();
  const std::string image =
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/ICCBased 200 0 R] /BitsPerComponent 8";
  const std::string sample = "\x80\x4D\x33";
  const std::vector<std::pair<std::string, std::string>> streams = {{"/N 3", std::string(rgb.begin(), rgb.end())},
                                                                    {image, sample},
                                                                    {image + " /Intent /Perceptual", sample},
                                                                    {image + " /Intent /Unknown", sample}};
  const std::string resources = "/Resources << /XObject << /Im 201 0 R /Own 202 0 R /Odd 203 0 R >> "
                                "/ExtGState << /P << /RI /Perceptual >> >> >>";
  struct Painting {
    const char* state;
    const char* image;
    bool perceptual;
  };
  // Each painting a column 12 points wide.
  const auto page_of = [&](const std::vector<Painting>& paintings, std::vector<std::pair<std::string, std::string>> s) {
    std::string content;
    for (std::size_t i = 0; i < paintings.size(); ++i)
      content += std::string(paintings[i].state) + " q 12 0 0 24 " + std::to_string(12 * i) + " 0 cm /" +
                 paintings[i].image + " Do Q ";
    return PdfPage{content, "/MediaBox [0 0 " + std::to_string(12 * paintings.size()) + " 24] " + resources,
                   std::move(s)};
  };
  const std::string output_intent(cmyk.begin(), cmyk.end());
  const std::vector<std::vector<Painting>> pages = {{{"/Perceptual ri", "Im", true},
                                                     {"/RelativeColorimetric ri", "Im", false},
                                                     {"/P gs", "Im", true},
                                                     {"/Unknown ri", "Im", false},
                                                     {"/Perceptual ri", "Own", true},
                                                     {"/RelativeColorimetric ri", "Own", true},
                                                     {"/Perceptual ri", "Odd", true},
                                                     {"/RelativeColorimetric ri", "Odd", false}},
                                                    // A new page starts at the default intent.
                                                    {{"", "Im", false}, {"/Perceptual ri", "Im", true}}};
  dir_with(d, "again.pdf", pdf_file({page_of(pages[0], streams), page_of(pages[1], {})}, nullptr, output_intent));
  dir_with(d, "perceptual.pdf", pdf_file({page_of({{"/Perceptual ri", "Im", true}}, streams)}, nullptr, output_intent));
  dir_with(d, "relative.pdf",
           pdf_file({page_of({{"/RelativeColorimetric ri", "Im", false}}, streams)}, nullptr, output_intent));
  std::array<Px, 2> alone{};  // relative, perceptual
  for (const bool perceptual : {false, true}) {
    const std::string name = perceptual ? "perceptual" : "relative";
    const auto r = run_vorn({"--device", "png", "--dpi", "72", name + ".pdf"}, "", d.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pic = png_e2e::read_png(d.path + "/" + name + ".png");
    ASSERT_TRUE(pic);
    alone[perceptual] = png_px(*pic, 6, 12);
  }
  ASSERT_GT(std::abs(alone[1].g - alone[0].g), 4) << alone[1] << " " << alone[0];
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "again.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto pic = png_e2e::read_png(d.path + "/again-00" + std::to_string(p + 1) + ".png");
    ASSERT_TRUE(pic);
    for (std::size_t i = 0; i < pages[p].size(); ++i) {
      const Painting& painting = pages[p][i];
      SCOPED_TRACE("page " + std::to_string(p + 1) + ", /" + painting.image + " after " + painting.state);
      EXPECT_EQ(png_px(*pic, static_cast<std::uint32_t>(12 * i + 6), 12), alone[painting.perceptual]);
    }
  }
}

TEST(PdfPng, BrokenContentStillGivesItsPage) {
  PngDir d("pdfpng_broken");
  dir_with(d, "p.pdf", pdf_file({{"1 0 0 rg 0 0 36 72 re f [1 ) 2] 0 d 0 0 72 72 re f", "/MediaBox [0 0 72 72]"}}));
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "p.pdf"}, "", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: content stream error: "), std::string::npos) << r.err;
  const auto pic = png_e2e::read_png(d.path + "/p.png");
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  EXPECT_EQ(png_px(*pic, 10, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*pic, 60, 10), kWhite);
}

}  // namespace
