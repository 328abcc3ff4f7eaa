// PNG pages of the vorn executable: names and selections, the resolution,
// banded pages that do not depend on the thread count, the viewport mode,
// the png modes on PostScript jobs, and pages whose rows are deflated
// several ways.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

// `marks` on a page of `width` by 792 points drawn at 150 dpi, as file
// `name`: 96 points wide the page is one band, 612 (Letter) seven.
std::optional<PngPicture> page_in_bands(PngDir& dir, const std::string& name, int width, const std::string& marks) {
  const std::string file = dir.add(name + ".ps", "%!PS\n<< /PageSize [" + std::to_string(width) +
                                                     " 792] >> setpagedevice\n" + marks + "\nshowpage\n");
  png_run(dir, {"--device", "png", "--dpi", "150", file});
  return read_png(dir.path + "/" + name + "-0001.png");
}

TEST_F(PngRender, PagesAreNamedAndSelected) {
  PngDir dir("png_pages");
  const std::string file = dir.add("doc.ps", png_page("10 10 20 20 rectfill") + png_page("30 30 20 20 rectfill"));
  png_run(dir, {"--device", "png", "--dpi", "72", file});
  EXPECT_TRUE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
  auto second = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(second);
  png_e2e::expect_reference(*second);
  EXPECT_EQ(png_px(*second, 35, png_row(35)), kPngInk);
  EXPECT_EQ(png_px(*second, 15, png_row(15)), kPngNothing);
  std::filesystem::remove(dir.path + "/doc-0001.png");
  std::filesystem::remove(dir.path + "/doc-0002.png");
  png_run(dir, {"--device", "png", "--dpi", "72", "--pages", "2", file});
  EXPECT_FALSE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
}

// A page of three kinds of rows, which the PNG sink deflates three ways in
// its one band at 72 dpi: text-like marks on white (the run encoder), a
// tiled texture of 16 pixels that the run encoder codes poorly (libdeflate,
// though the band began with mostly white rows) and a picture enlarged to
// four pixels a sample (the run encoder). Every pixel is the one drawn, and
// the texture is deflated to a fraction of its 630 KB of rows.
TEST_F(PngRender, PagesOfMarksTexturesAndPicturesKeepTheirPixels) {
  PngDir dir("png_kinds");
  const auto texture = [](int x, int y, int c) { x %= 16, y %= 16; return (x * x * 31 + y * y * 17 + x * y * 7 + c * 101) % 256; };
  const auto picture = [](int i, int j, int c) { return (i * i * 3 + j * j * 5 + i * j + c * 77) % 256; };
  const auto mark = [](int k, int& x, int& row) { x = k * 53 % 600, row = k * 29 % 250; };
  const std::string body =
      "/s 1836 string def /y -1 def\n"
      "gsave 0 264 translate 612 264 scale 612 264 8 [612 0 0 -264 0 264] {\n"
      "  /y y 1 add def /v y 16 mod def\n"
      "  0 1 611 { /x exch def /u x 16 mod def 0 1 2 { /c exch def\n"
      "    s x 3 mul c add u u mul 31 mul v v mul 17 mul add u v mul 7 mul add c 101 mul add 256 mod put } for } for\n"
      "  s } false 3 colorimage grestore\n"
      "/p 459 string def /j -1 def\n"
      "gsave 612 264 scale 153 66 8 [153 0 0 -66 0 66] {\n"
      "  /j j 1 add def 0 1 152 { /i exch def 0 1 2 { /c exch def\n"
      "    p i 3 mul c add i i mul 3 mul j j mul 5 mul add i j mul add c 77 mul add 256 mod put } for } for\n"
      "  p } false 3 colorimage grestore\n"
      "0 1 299 { /k exch def k 53 mul 600 mod 792 k 29 mul 250 mod sub 2 sub 2 2 rectfill } for\n";
  const std::string file = dir.add("kinds.ps", png_page(body));
  png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", "--threads", "1", file});
  const auto pic = read_png(dir.path + "/kinds-0001.png");
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 612u);
  ASSERT_EQ(pic->height, 792u);
  std::vector<Px> want(std::size_t{612} * 792, kPngNothing);
  for (int y = 264; y < 528; ++y)
    for (int x = 0; x < 612; ++x) want[y * 612 + x] = {texture(x, y - 264, 0), texture(x, y - 264, 1), texture(x, y - 264, 2), 255};
  for (int y = 528; y < 792; ++y)
    for (int x = 0; x < 612; ++x)
      want[y * 612 + x] = {picture(x / 4, (y - 528) / 4, 0), picture(x / 4, (y - 528) / 4, 1), picture(x / 4, (y - 528) / 4, 2), 255};
  for (int k = 0; k < 300; ++k) {
    int x = 0, row = 0;
    mark(k, x, row);
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) want[(row + dy) * 612 + x + dx] = kPngInk;
  }
  int wrong = 0;
  for (std::uint32_t y = 0; y < 792; ++y)
    for (std::uint32_t x = 0; x < 612; ++x)
      if (png_px(*pic, x, y) != want[y * 612 + x] && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << ", " << y << ": " << png_px(*pic, x, y) << " for " << want[y * 612 + x];
  EXPECT_EQ(wrong, 0);
  EXPECT_LT(std::filesystem::file_size(dir.path + "/kinds-0001.png"), 200000u);
}

// Generated PostScript often sets the page device inside each page's
// save and restore; the restore brings back the older page device with its
// older count, yet every page keeps a file of its own.
TEST_F(PngRender, PagesAfterASetpagedeviceUnderSaveKeepTheirNumbers) {
  PngDir dir("png_pages_spd");
  std::string doc = "%!PS\n";
  for (int k = 1; k <= 3; ++k)
    doc += "save << /PageSize [200 200] >> setpagedevice 0 0 " + std::to_string(50 * k) + " 50 rectfill showpage restore\n";
  doc += "0 0 10 10 rectfill showpage\n";
  const std::string file = dir.add("spd.ps", doc);
  png_run(dir, {"--device", "png", "--dpi", "72", file});
  for (int k = 1; k <= 3; ++k) {
    auto page = read_png(dir.path + "/spd-000" + std::to_string(k) + ".png");
    ASSERT_TRUE(page) << k;
    png_e2e::expect_reference(*page);
    EXPECT_EQ(page->width, 200u);
    // Page k is inked up to x = 50k, and not beyond.
    EXPECT_EQ(png_px(*page, 50 * k - 5, page->height - 10), kPngInk) << k;
    if (k < 3) {
      EXPECT_EQ(png_px(*page, 50 * k + 5, page->height - 10), kPngNothing) << k;
    }
  }
  EXPECT_TRUE(dir.has("spd-0004.png"));
}

// Under a selection, painting stops mattering once the page count is past
// its last page; a job that installs page procedures of its own and changes
// the page device between pages still gets exactly the selected pages, in
// their sizes, and runs to its end.
TEST_F(PngRender, SelectedPagesSurviveAJobsOwnEndPageAndPageDevice) {
  struct Page {
    const char* file;
    std::uint32_t width;
    std::uint32_t inked;  // at (inked, inked) from the bottom left
    std::uint32_t blank;  // at (blank, blank)
  };
  struct Case {
    const char* stem;
    const char* program;
    const char* pages;
    std::vector<Page> written;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"ep",
       "10 10 20 20 rectfill showpage\n"
       "30 30 20 20 rectfill showpage\n"
       "<< /PageSize [200 200] /EndPage { exch pop 2 ne } >> setpagedevice\n"
       "50 50 20 20 rectfill showpage\n"
       "<< /EndPage { pop pop true } >> setpagedevice\n"
       "70 70 20 20 rectfill showpage\n"
       "90 90 20 20 rectfill\n",
       "2-3",
       {{"ep-0002.png", 612, 35, 15}, {"ep-0003.png", 200, 55, 35}},
       {"ep-0001.png", "ep-0004.png", "ep-0005.png"}},
      // Pages the job's EndPage keeps back are not written, and the
      // selection runs on past them.
      {"held",
       "<< /EndPage { 0 eq { 2 mod 0 eq } { pop false } ifelse } >> setpagedevice\n"
       "10 10 20 20 rectfill showpage 30 30 20 20 rectfill showpage\n"
       "50 50 20 20 rectfill showpage 70 70 20 20 rectfill showpage\n",
       "1-3",
       {{"held-0001.png", 612, 15, 35}, {"held-0003.png", 612, 55, 35}},
       {"held-0002.png", "held-0004.png"}},
  };
  PngDir dir("png_pages_endpage");
  for (const Case& c : cases) {
    const std::string file =
        dir.add(std::string(c.stem) + ".ps", std::string("%!PS\n") + c.program + "(ran to the end) print flush\n");
    const auto r = png_run(dir, {"--device", "png", "--dpi", "72", "--pages", c.pages, file});
    EXPECT_EQ(r.exit_code, 0) << c.stem << r.err;
    EXPECT_NE(r.out.find("ran to the end"), std::string::npos) << c.stem << r.out;
    for (const char* name : c.absent) EXPECT_FALSE(dir.has(name)) << name;
    for (const Page& want : c.written) {
      const auto page = read_png(dir.path + "/" + want.file);
      ASSERT_TRUE(page) << want.file;
      EXPECT_EQ(page->width, want.width) << want.file;
      EXPECT_EQ(png_px(*page, want.inked, page->height - want.inked), kPngInk) << want.file;
      EXPECT_EQ(png_px(*page, want.blank, page->height - want.blank), kPngNothing) << want.file;
    }
  }
}

TEST_F(PngRender, DpiSetsThePixelSize) {
  PngDir dir("png_dpi");
  const PngPicture p = png_render(dir, "", {"--dpi", "50"});
  EXPECT_EQ(p.width, 425u);  // 612 x 50 / 72, rounded
  EXPECT_EQ(p.height, 550u);
  EXPECT_EQ(png_px(p, 150, 150), kPngNothing);
}

TEST_F(PngRender, BandedPagesDoNotDependOnTheThreadCount) {
  PngDir dir("png_bands");
  // A Letter page at 100 dpi: 850 x 1100 pixels in 5 bands.
  std::string body = "%!PS\n";
  for (int i = 0; i < 40; ++i) {
    body += "newpath " + std::to_string(10 + i * 13.3) + " " + std::to_string(5 + i * 19.7) +
            " moveto 120 40 rlineto -70 90 rlineto closepath " + (i % 2 ? "fill\n" : "eofill\n");
    body += "1.7 setlinewidth " + std::to_string(20 + i * 12.1) + " " + std::to_string(780 - i * 19.1) +
            " 30 0 360 arc stroke\n";
  }
  body += "showpage\n";
  const std::string file = dir.add("doc.ps", body);
  std::vector<std::vector<std::uint8_t>> pictures;
  const char* const thread_counts[] = {"1", "2", "8"};
  for (const char* threads : thread_counts) {
    std::filesystem::remove(dir.path + "/doc-0001.png");
    png_run(dir, {"--device", "png", "--dpi", "100", "--threads", threads, file});
    auto pic = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(pic) << "threads " << threads;
    png_e2e::expect_reference(*pic);
    EXPECT_EQ(pic->width, 850u);
    pictures.push_back(pic->rgba);
  }
  for (std::size_t k = 1; k < pictures.size(); ++k) {
    EXPECT_TRUE(pictures[0] == pictures[k]) << "threads " << thread_counts[k];
  }
}

// A page draws the same however it is cut into bands: the same marks on a
// page too narrow to be cut (200 x 1650 pixels at 150 dpi, one band) and
// on a Letter page of the same height (seven bands of 256 rows) give the
// same pixels in the narrow page's columns. Glyphs large and small,
// curved fills, hairlines and wider strokes, a curved clip and a pattern
// filling and stroking curves, all across the wide page's band edges.
TEST_F(PngRender, APageDrawsTheSameInBandsAsInOne) {
  PngDir dir("png_one_band");
  const std::string marks = R"(
/Helvetica findfont 150 scalefont setfont 5 300 moveto (g) show
/Times-Roman findfont 60 scalefont setfont 4 600 moveto (Sw) show
/Helvetica findfont 9 scalefont setfont 4 100 moveto (text) show
0.2 0.4 0.8 setrgbcolor
3 20 moveto 90 200 -40 500 88 780 curveto 60 700 0 300 40 120 curveto closepath eofill
0 setgray 0.3 setlinewidth 5 770 moveto 120 600 -60 200 85 30 curveto stroke
2.5 setlinewidth 80 760 moveto -30 500 120 300 10 10 curveto stroke
gsave 10 400 moveto 100 450 -20 650 80 700 curveto 40 600 0 500 10 400 curveto clip
0.9 0.5 0.1 setrgbcolor 0 0 96 792 rectfill grestore
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 /YStep 9
   /PaintProc { pop 0 0.6 0.3 setrgbcolor 1 1 moveto 8 4 lineto 1 8 lineto closepath fill } >> matrix makepattern
setpattern 6 150 moveto 120 260 -40 420 85 560 curveto 30 400 0 300 6 150 curveto fill
4 setlinewidth 10 740 moveto 110 500 -20 320 70 160 curveto stroke
)";
  const auto one = page_in_bands(dir, "narrow", 96, marks);
  const auto bands = page_in_bands(dir, "letter", 612, marks);
  ASSERT_TRUE(one && bands);
  ASSERT_EQ(one->width, 200u);
  ASSERT_EQ(bands->width, 1275u);
  ASSERT_EQ(one->height, bands->height);
  EXPECT_EQ(pixels_unlike_the_narrow_page(*one, *bands), 0u) << "pixels the banded page draws otherwise";
  EXPECT_EQ(png_px(*one, 30, 1650 - 295 * 150 / 72), png_px(*bands, 30, 1650 - 295 * 150 / 72));
}

// Sampled images draw the same in bands as in one: each case on the
// narrow page of one band and on the Letter page of seven gives the same
// pixels in the narrow page's columns. Small images scaled up over every
// band (sampled nearest, the resampled interpolated one too), rotated, and
// a stencil, each at a place and size the band's offsets round otherwise;
// and images overprinted on a cyan page, which the CMYK side buffer draws
// sample by sample, in process separations and a stencil of one.
TEST_F(PngRender, ImagesDrawTheSameInBandsAsInOne) {
  PngDir dir("png_one_band_images");
  const std::string samples =
      "/rgb 192 string def 0 1 191 { rgb exch dup 37 mul 11 add 255 and put } for\n"
      "/bits 8 string def 0 1 7 { bits exch dup 53 mul 29 add 255 and put } for\n";
  const std::string cyan_page =
      "/DeviceCMYK setcolorspace 0.6 0 0 0 setcmykcolor 0 0 612 792 rectfill true setoverprint\n";
  const std::string magenta = "[/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace ";
  const struct {
    const char* name;
    std::string marks;
    bool overprinted = false;
  } cases[] = {
      {"scaled", "2.3 6.7 translate 90.1 779.3 scale 8 8 8 [8 0 0 -8 0 8] {rgb} false 3 colorimage"},
      {"rotated", "48 40 translate 3 rotate 30 700 scale 8 8 8 [8 0 0 -8 0 8] {rgb} false 3 colorimage"},
      {"stencil", "0.8 0.1 0.2 setrgbcolor 6.1 12.3 translate 80.3 760.7 scale 8 8 true [8 0 0 -8 0 8] {bits} imagemask"},
      {"rotated_stencil", "0 0.3 0.6 setrgbcolor 40 20 translate 2 rotate 50 750 scale 8 8 true [8 0 0 -8 0 8] {bits} "
                          "imagemask"},
      {"interpolated", "10 30 translate 70 720 scale /DeviceRGB setcolorspace << /ImageType 1 /Width 8 /Height 8 "
                       "/BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [8 0 0 -8 0 8] /DataSource rgb "
                       "/Interpolate true >> image"},
      {"overprinted_rotated", cyan_page + magenta + "48 40 translate 3 rotate 30 700 scale << /ImageType 1 /Width 8 "
                              "/Height 8 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [8 0 0 -8 0 8] /DataSource "
                              "rgb 0 64 getinterval >> image", true},
      {"overprinted_interpolated", cyan_page + magenta + "10 30 translate 70 720 scale << /ImageType 1 /Width 8 "
                                   "/Height 8 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [8 0 0 -8 0 8] "
                                   "/DataSource rgb 0 64 getinterval /Interpolate true >> image", true},
      {"overprinted_two_inks", cyan_page + "[/DeviceN [/Magenta /Yellow] /DeviceCMYK {0 3 1 roll 0}] setcolorspace "
                               "6.1 12.3 translate 80.3 760.7 scale << /ImageType 1 /Width 8 /Height 8 "
                               "/BitsPerComponent 8 /Decode [0 1 0 1] /ImageMatrix [8 0 0 -8 0 8] /DataSource "
                               "rgb 0 128 getinterval >> image", true},
      {"overprinted_stencil", cyan_page + "[/Separation /Yellow /DeviceCMYK {0 0 3 -1 roll 0}] setcolorspace 0.9 "
                              "setcolor 40 20 translate 2 rotate 50 750 scale 8 8 true [8 0 0 -8 0 8] {bits} imagemask",
       true},
  };
  for (const auto& c : cases) {
    const auto one = page_in_bands(dir, std::string(c.name) + "_narrow", 96, samples + c.marks);
    const auto bands = page_in_bands(dir, std::string(c.name) + "_letter", 612, samples + c.marks);
    ASSERT_TRUE(one && bands) << c.name;
    ASSERT_EQ(one->width, 200u);
    ASSERT_EQ(one->height, bands->height);
    // Painted: not transparent; the cyan kept under the image's own ink.
    const auto [painted, both_inks] = count_inks(*one, [](const Px& p) { return p.a != 0; });
    EXPECT_EQ(pixels_unlike_the_narrow_page(*one, *bands), 0u) << c.name << ": pixels the banded page draws otherwise";
    EXPECT_GT(painted, 50000u) << c.name << ": the image is drawn";
    if (c.overprinted) {
      EXPECT_GT(both_inks, 20000u) << c.name << ": the image is overprinted";
    }
  }
}

// A page above 8191 pixels a side, which the rasterizer cannot scan in one
// piece, shows no seam where its tiles meet: marks across column 8191 of a
// page 10240 pixels wide, and across row 8191 of one as tall (576 dpi, a
// device pixel an eighth of a point), come out as the same marks moved by
// 4096 pixels onto a page of 4800 that holds them whole. Curved fills,
// strokes wide, thin and dashed, a hairline, a glyph filled as its outline
// and small ones from the glyph cache, a turned image and a curved clip,
// all on coordinates that stay exact when moved (multiples of an eighth of
// a point, a matrix of eighths); the tall page has them turned a quarter.
TEST_F(PngRender, PagesAboveATileDrawWithoutSeams) {
  PngDir dir("png_tiled_pages");
  const std::string marks = R"(
0.2 0.4 0.8 setrgbcolor 1000 2 moveto 1030 38 1040 -10 1050 30 curveto 1030 20 1020 10 1000 2 curveto closepath fill
0 setgray 0.3 setlinewidth 1005 38 moveto 1040 30 1010 5 1045 2 curveto stroke
2.5 setlinewidth 1001 30 moveto 1060 25 990 10 1047 8 curveto stroke
0.1 setlinewidth 1003 1 moveto 1045 39 lineto 1010 20 1046 25 1001 3 curveto stroke
[3 1] 0 setdash 0.7 setlinewidth 1002 36 moveto 1050 10 lineto stroke [] 0 setdash
/Times-Roman findfont 31.25 scalefont setfont 1017 6 moveto (O) show
/Times-Roman findfont 3.90625 scalefont setfont 1018 30 moveto (text) show
/rgb 192 string def 0 1 191 { rgb exch dup 37 mul 11 add 255 and put } for
gsave 1020 4 translate [0.875 0.5 -0.5 0.875 0 0] concat 8 30 scale 8 8 8 [8 0 0 8 0 0] {rgb} false 3 colorimage
grestore
gsave 1010 12 moveto 1030 40 1040 0 1035 20 curveto closepath clip 0.9 0.5 0.1 setrgbcolor 1000 0 60 40 rectfill
grestore
)";
  const struct {
    const char* name;
    const char* large;  // page size and placement of the marks, whole
    const char* moved;  // on the page that holds them moved by 4096 pixels
    std::uint32_t at_x, at_y;
  } cases[] = {
      {"wide", "[1280 40] >> setpagedevice", "[600 40] >> setpagedevice -512 0 translate", 4096, 0},
      {"tall", "[40 1280] >> setpagedevice 40 -768 translate [0 1 -1 0 0 0] concat",
       "[40 600] >> setpagedevice 40 -936 translate [0 1 -1 0 0 0] concat", 0, 4096},
  };
  for (const auto& c : cases) {
    auto page = [&](const std::string& name, const char* setup) {
      const std::string file =
          dir.add(name + ".ps", std::string("%!PS\n<< /PageSize ") + setup + "\n" + marks + "showpage\n");
      png_run(dir, {"--device", "png", "--dpi", "576", file});
      return read_png(dir.path + "/" + name + "-0001.png");
    };
    const auto large = page(std::string(c.name) + "_large", c.large);
    const auto moved = page(std::string(c.name) + "_moved", c.moved);
    ASSERT_TRUE(large && moved) << c.name;
    ASSERT_EQ(std::max(large->width, large->height), 10240u) << c.name;
    ASSERT_EQ(std::max(moved->width, moved->height), 4800u) << c.name;
    std::size_t painted = 0;
    for (std::uint32_t y = 0; y < moved->height; ++y)
      for (std::uint32_t x = 0; x < moved->width; ++x) painted += png_px(*moved, x, y).a != 0;
    EXPECT_GT(painted, 40000u) << c.name << ": the marks are drawn";
    EXPECT_EQ(pixels_unlike_the_narrow_page(*moved, *large, c.at_x, c.at_y), 0u)
        << c.name << ": pixels the large page draws otherwise";
  }
}

// Fills and strokes overprinted on a cyan page, which the CMYK side buffer
// draws through coverage of its own, draw the same in bands as in one: the
// narrow page of one band and the Letter page of seven give the same
// pixels in the narrow page's columns, and keep the page's cyan under the
// magenta ink.
TEST_F(PngRender, OverprintedPathsDrawTheSameInBandsAsInOne) {
  PngDir dir("png_one_band_overprint");
  const std::string page_and_ink =
      "/DeviceCMYK setcolorspace 0.6 0 0 0 setcmykcolor 0 0 612 792 rectfill true setoverprint\n"
      "[/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace 0.9 setcolor\n";
  const struct {
    const char* name;
    const char* marks;
  } cases[] = {
      {"fill", "3 20 moveto 90 200 -40 500 88 780 curveto 60 700 0 300 40 120 curveto closepath eofill"},
      {"stroke", "2.5 setlinewidth 80 760 moveto -30 500 120 300 10 10 curveto stroke"},
      {"dashed", "[7 3] 0 setdash 1.5 setlinewidth 5 770 moveto 120 600 -60 200 85 30 curveto stroke"},
      {"glyphs", "/Helvetica findfont 150 scalefont setfont 5 300 moveto (g) show "
                 "/Times-Roman findfont 60 scalefont setfont 4 600 moveto (Sw) show"},
  };
  for (const auto& c : cases) {
    const auto one = page_in_bands(dir, std::string(c.name) + "_narrow", 96, page_and_ink + c.marks);
    const auto bands = page_in_bands(dir, std::string(c.name) + "_letter", 612, page_and_ink + c.marks);
    ASSERT_TRUE(one && bands) << c.name;
    ASSERT_EQ(one->width, 200u);
    ASSERT_EQ(one->height, bands->height);
    std::size_t both_inks = 0;
    for (std::uint32_t y = 0; y < one->height; ++y) {
      for (std::uint32_t x = 0; x < one->width; ++x) {
        const Px p = png_px(*one, x, y);
        if (p.r < 160 && p.g < 160) ++both_inks;
      }
    }
    EXPECT_EQ(pixels_unlike_the_narrow_page(*one, *bands), 0u) << c.name << ": pixels the banded page draws otherwise";
    EXPECT_GT(both_inks, 1000u) << c.name << ": the marks are overprinted";
  }
}

// An overprinted image on white paper, where overprint changes nothing,
// gives the pixels of the same image drawn without overprint: a Magenta
// separation image under a curved, a rectangular and a rotated
// rectangular clip path, none on whole pixels, inks none of the paper just
// outside the clip that the image drawn without overprint leaves. The
// samples are ten pixels square on whole pixels, so that both take the same
// sample at every pixel. Without a clip, an image whose edges lie within
// pixels paints the edge pixels the image drawn plain paints (whole, as the
// plain image's aliased edges do), one thinner than a pixel is drawn a
// pixel thick as the plain one is, and an image of ImageType 4 paints
// nothing where its samples match the colour key.
TEST_F(PngRender, OverprintedImagesOnPaperAreTheImagesDrawnPlain) {
  PngDir dir("png_overprint_plain");
  const std::string ink = "/ink 64 string def 0 1 63 { ink exch dup 37 mul 11 add 255 and 40 max put } for\n"
                          "[/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace\n";
  const auto image = [&](const std::string& place, const std::string& type) {
    return ink + "gsave " + place + " << /ImageType " + type + " /Width 8 /Height 8 /BitsPerComponent 8 "
           "/Decode [0 1] /ImageMatrix [8 0 0 -8 0 8] /DataSource ink >> image grestore\n";
  };
  const std::string whole = image("10 10 translate 80 80 scale", "1");
  const struct {
    const char* name;
    std::string clip, image;
    std::size_t inked;  // at least, by the image drawn plain
  } cases[] = {
      {"circle", "newpath 50 50 33.3 0 360 arc clip newpath", whole, 2000},
      {"rectangle", "20.4 15.6 55.3 61.7 rectclip", whole, 2000},
      {"rotated_rectangle", "50 50 translate 20 rotate -30.2 -25.4 60.3 50.1 rectclip -20 rotate -50 -50 translate",
       whole, 2000},
      {"edges_within_pixels", "", image("10.3 10.7 translate 80.1 79.6 scale", "1"), 2000},
      {"thinner_than_a_pixel", "",
       ink + "gsave 10 50.1 translate 80 0.3 scale << /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 8 "
             "/Decode [0 1] /ImageMatrix [8 0 0 -1 0 1] /DataSource ink >> image grestore\n",
       70},
      {"color_key", "", image("10 10 translate 80 80 scale", "4 /MaskColor [40 120]"), 2000},
  };
  for (const auto& c : cases) {
    auto page = [&](const std::string& name, const char* overprint) {
      const std::string file =
          dir.add(name + ".ps", "%!PS\n<< /PageSize [100 100] >> setpagedevice\n" + c.clip + "\n" + overprint +
                                    " setoverprint\n" + c.image + "showpage\n");
      png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
      return read_png(dir.path + "/" + name + "-0001.png");
    };
    const auto over = page(std::string(c.name) + "_over", "true");
    const auto plain = page(std::string(c.name) + "_plain", "false");
    ASSERT_TRUE(over && plain) << c.name;
    std::size_t inked = 0;
    for (std::uint32_t y = 0; y < plain->height; ++y)
      for (std::uint32_t x = 0; x < plain->width; ++x)
        if (over_white(png_px(*plain, x, y)) != Px{255, 255, 255, 255}) ++inked;
    EXPECT_GT(inked, c.inked) << c.name << ": the image is drawn";
    const PictureDifference d = picture_difference(*over, *plain, 2);
    EXPECT_EQ(d.inked_on_paper, 0u) << c.name << ": overprinted pixels outside the clip";
    EXPECT_EQ(d.differ, 0u) << c.name << ": pixels unlike the image drawn without overprint";
  }
}

// The PNG files of the job, page by page, run on one thread (every page
// drawn from its whole list once shown) and on eight (pages drawn in bands
// while they are built).
std::vector<std::vector<std::uint8_t>> pages_on_threads(const PngDir& dir, const std::string& file,
                                                        const std::string& stem, int pages, const char* threads) {
  std::vector<std::vector<std::uint8_t>> out;
  for (int k = 1; k <= pages; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04d.png", stem.c_str(), k);
    std::filesystem::remove(dir.path + "/" + name);
  }
  png_run(dir, {"--device", "png", "--dpi", "150", "--threads", threads, file});
  for (int k = 1; k <= pages; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04d.png", stem.c_str(), k);
    auto pic = read_png(dir.path + "/" + name);
    EXPECT_TRUE(pic) << name << " threads " << threads;
    out.push_back(pic ? pic->rgba : std::vector<std::uint8_t>{});
  }
  return out;
}

// A page of thousands of elements at 150 dpi (7 bands) is drawn while it
// is built: fills, strokes and glyphs across the bands' edges, clips set
// inside clips, the same clip again, initclip, and more elements than the
// page's list first has room for. Its pixels are those of the page drawn
// from its whole list.
TEST_F(PngRender, PagesDrawnWhileBuiltAreThoseDrawnWhole) {
  PngDir dir("png_early");
  const std::string body =
      "%!PS\n"
      "/seed 7 def /rnd { seed 75 mul 74 add 65537 mod /seed exch def seed 65537 div } bind def\n"
      "/Helvetica findfont 9 scalefont setfont\n"
      "0 1 13999 { /k exch def\n"
      "  k 1000 mod 0 eq { initclip } if\n"
      "  k 1000 mod 300 eq { rnd 200 mul 20 add rnd 300 mul 20 add 320 380 rectclip } if\n"
      "  k 1000 mod 600 eq { newpath 306 396 rnd 150 mul 100 add 0 360 arc eoclip newpath } if\n"
      "  k 250 mod 100 eq { gsave 150 150 300 300 rectclip 0 0 1 setrgbcolor 140 140 20 600 rectfill grestore } if\n"
      "  k 7 mod 0 eq { rnd 0.5 mul setgray rnd 560 mul rnd 780 mul moveto (Bands) show } { \n"
      "  k 7 mod 1 eq { rnd 0.8 mul 0.2 rnd setrgbcolor rnd 1.2 mul 0.1 add setlinewidth\n"
      "    rnd 612 mul rnd 792 mul moveto rnd 612 mul rnd 792 mul rnd 612 mul rnd 792 mul\n"
      "    rnd 612 mul rnd 792 mul curveto stroke } {\n"
      "  rnd 0.6 mul setgray /x rnd 600 mul def /y rnd 780 mul def\n"
      "  x y moveto x 9 add y 3 add lineto x 4 add y 12 add lineto closepath fill } ifelse } ifelse\n"
      "} for\n"
      "showpage\n";
  const std::string file = dir.add("early.ps", body);
  const auto whole = pages_on_threads(dir, file, "early", 1, "1");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size(), std::size_t{1275} * 1650 * 4);
  // Two threads draw more bands than they have rasters, each band in a
  // raster another band gave back.
  for (const char* threads : {"2", "8"}) {
    const auto built = pages_on_threads(dir, file, "early", 1, threads);
    ASSERT_EQ(built.size(), 1u) << threads;
    EXPECT_TRUE(whole[0] == built[0]) << threads << " threads";
  }
}

// Pages drawn while built that then meet what is drawn only from the whole
// list (a transparency group, a soft mask, an image, an overprinting fill,
// erasepage) give the pixels of pages drawn whole, as does one that paints
// on the null device and comes back in between. Each is the first page of
// its job, which is drawn early.
TEST_F(PngRender, PagesThatCannotGoOnDrawingWhileBuiltAreDrawnWhole) {
  PngDir dir("png_early_back");
  const char* const middles[] = {
      "<< >> begintransparencygroup 0 0 1 setrgbcolor 100 100 300 300 rectfill\n"
      "0.5 setfillopacity endtransparencygroup 1 setfillopacity",
      "<< /Subtype /Luminosity /BBox [50 50 400 600] >> beginsoftmask 0.7 setgray 50 50 350 550 rectfill\n"
      "endsoftmask 1 0 0 setrgbcolor 40 40 400 600 rectfill clearsoftmask",
      "gsave 100 100 translate 300 400 scale 2 2 8 [2 0 0 2 0 0] <00ff80c0> image grestore",
      "/DeviceCMYK setcolorspace true setoverprint 1 0 0 0 setcmykcolor 100 300 300 200 rectfill\n"
      "0 1 0 0 setcmykcolor 200 350 300 200 rectfill false setoverprint /DeviceGray setcolorspace",
      "erasepage",
      "gsave nulldevice 0 0 612 792 rectfill grestore",
  };
  const std::string marks =
      "%!PS\n/seed 11 def /rnd { seed 75 mul 74 add 65537 mod /seed exch def seed 65537 div } bind def\n"
      "/marks { { rnd 0.6 mul setgray /x rnd 600 mul def /y rnd 780 mul def\n"
      "  x y moveto x 30 add y 10 add lineto x 12 add y 40 add lineto closepath fill } repeat } def\n";
  for (const char* middle : middles) {
    const std::string file = dir.add("back.ps", marks + "1500 marks\n" + middle + "\n1500 marks showpage\n");
    const auto whole = pages_on_threads(dir, file, "back", 1, "1");
    const auto built = pages_on_threads(dir, file, "back", 1, "8");
    EXPECT_FALSE(whole[0].empty()) << middle;
    EXPECT_TRUE(whole[0] == built[0]) << middle;
  }
}

TEST_F(PngRender, ViewportModeGivesTheSamePixels) {
  PngDir dir("png_viewport");
  const std::string body = "10 20 30 40 rectfill 1 setlinewidth 5 5 moveto 130 100 lineto stroke";
  const PngPicture png = png_render(dir, body, {"--dpi", "72"});
  const std::string file = dir.add("doc.ps", png_page(body));
  png_run(dir, {"--device", "viewport-png", "--dpi", "72", file});
  auto vp = read_png(dir.path + "/doc-0001.png");
  ASSERT_TRUE(vp);
  png_e2e::expect_reference(*vp);
  EXPECT_TRUE(vp->rgba == png.rgba);
}

TEST(PngMode, RunsPostScriptJobsWithTheRasterDevice) {
  PngDir dir("png_mode");
  const std::string file = dir.add("job.ps", "10 10 20 20 rectfill\n");
  for (const char* device : {"png", "viewport-png"}) {
    const auto r = png_run(dir, {"--device", device, "--dpi", "20", file});
    EXPECT_NE(r.err.find("Job 1 completed successfully: " + file), std::string::npos) << r.err;
  }
  const auto sized = run_vorn({"--device", "png", "--width", "100", file}, "", dir.path);
  EXPECT_EQ(sized.exit_code, 1);
  EXPECT_EQ(sized.err, "Error: --width/--height is not yet supported for PostScript input \u2014 use --dpi for now\n");
}

}  // namespace
