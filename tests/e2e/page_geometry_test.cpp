// Where the page is, as PostScript programs ask for it and as the pages
// come out: clippath in the current user space under any CTM, the page of
// the null device, the current point across nulldevice, what a pattern
// keeps until it is painted, the page turned by the page device's
// Orientation, the page sizes statusdict asks for, and the rows a page
// whose height is no whole number of pixels lies on, from PostScript and
// from PDF alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using png_e2e::png_px;
using png_e2e::PngDir;
using png_e2e::PngPicture;
using png_e2e::read_png;
using vorn_test::run_vorn;

struct PageGeometry : ::testing::Test {
  std::string dir = vorn_test::make_temp_dir("page_geometry");
  ~PageGeometry() override { std::filesystem::remove_all(dir); }

  // Runs the program as one job (on the null device unless the arguments
  // name another); answers what it printed.
  std::string run(const std::string& program, std::vector<std::string> args = {"--device", "null"}) {
    const std::string file = dir + "/job.ps";
    vorn_test::write_file(file, "/p { { 1000 mul round 1000 div dup dup cvi eq { cvi } if =string cvs print ( ) print } forall (\\n) print } def\n" +
                                    program + "\n");
    args.push_back(file);
    const auto r = run_vorn(args, "", dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Job 1 completed successfully"), std::string::npos) << r.err;
    return r.out;
  }
};

// clippath gives the clip in the current user space, like every path
// query: the page under a scale, the flipped 600-dpi space of dvips, and
// a rectclip's rectangle seen through a later CTM.
TEST_F(PageGeometry, ClippathInTheCurrentUserSpace) {
  struct Case {
    const char* setup;
    const char* bbox;
  } cases[] = {
      {"", "0 0 612 792"},
      {"0.6 0.6 scale", "0 0 1020 1320"},
      {"72 600 div dup neg scale 0 -6600 translate", "0 0 5100 6600"},
      {"100 200 translate 90 rotate", "-200 -512 592 100"},
      {"10 20 100 50 rectclip 2 2 scale", "5 10 55 35"},
      {"2 2 scale 10 20 100 50 rectclip initmatrix", "20 40 220 140"},
  };
  for (const auto& c : cases)
    for (const char* device : {"png", "null"}) {
      const std::string out =
          run(std::string(c.setup) + " (box: ) print clippath pathbbox 4 array astore p",
              {"--device", device, "--dpi", "150"});
      EXPECT_NE(out.find("box: " + std::string(c.bbox) + " \n"), std::string::npos)
          << c.setup << " on " << device << "\n" << out;
    }
}

// nulldevice keeps the current path and point (in the device space they
// were made in), so that the measuring idiom gsave nulldevice ... charpath
// pathbbox grestore answers the glyph's box where the point stood.
TEST_F(PageGeometry, NulldeviceKeepsThePathForMeasuring) {
  const std::string out = run(
      "/Helvetica findfont 100 scalefont setfont 50 50 moveto\n"
      "gsave nulldevice [currentpoint] p (I) false charpath pathbbox 4 array astore p grestore\n"
      "[currentpoint] p",
      {"--device", "png", "--dpi", "72"});
  // At 72 dpi, (50, 50) is device (50, 742); after nulldevice the CTM is
  // the identity, and the I of Helvetica at 100 points stands on that
  // point (its stem from x 10 to 19.4, 72.9 high).
  EXPECT_NE(out.find("50 742 \n60 742 69.4 814.9 \n50 50 \n"), std::string::npos) << out;
}

// A pattern not yet painted keeps the graphics state makepattern saw
// through the collector's runs: here a transfer procedure that nothing
// else holds, which its PaintProc prints.
TEST_F(PageGeometry, APatternKeepsItsStateUntilItIsPainted) {
  const std::string out = run(
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop currenttransfer == } >>\n"
      "[ 0.5 /mul cvx 0 /add cvx ] cvx settransfer matrix makepattern setpattern {} settransfer\n"
      "1 1 20000 { pop [1 2 3 4 5 6 7] cvx pop } for 2 vmreclaim 0 0 5 5 rectfill");
  EXPECT_NE(out.find("{0.5 mul 0 add"), std::string::npos) << out;
}

// The null device of a run has the page a png run would have (Letter at
// the run's resolution, or what setpagedevice asks for), and writes
// nothing: page-sized drawings find a page to measure.
TEST_F(PageGeometry, TheNullDeviceHasThePageOfAPngRun) {
  const std::string out = run(
      "currentpagedevice /PageSize get p matrix defaultmatrix p (box: ) print clippath pathbbox 4 array astore p\n"
      "0 0 100 100 rectfill showpage\n"
      "<< /PageSize [595 842] >> setpagedevice currentpagedevice /PageSize get p matrix defaultmatrix p\n"
      "(box: ) print clippath pathbbox 4 array astore p showpage",
      {"--device", "null", "--dpi", "150"});
  EXPECT_NE(out.find("612 792 \n2.083 0 0 -2.083 0 1650 \nbox: 0 0 612 792 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("595 842 \n2.083 0 0 -2.083 0 1754.167 \nbox: 0 0 595 842 \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("showpage:"), std::string::npos) << out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  // It writes no pixels, so no resolution makes its page too large.
  const std::string huge =
      run("currentpagedevice /PageSize get p 0 0 10 10 rectfill showpage", {"--device", "null", "--dpi", "16384"});
  EXPECT_NE(huge.find("612 792 \n"), std::string::npos) << huge;
}

// The page device's Orientation turns the page on its medium by a quarter
// turn each: the default user space is turned, and for 1 and 3 the page's
// width and height in pixels are swapped (paps --landscape asks for 3 with
// a portrait PageSize and draws its lines turned the other way).
TEST_F(PageGeometry, OrientationTurnsThePage) {
  struct Case {
    int orientation;
    std::uint32_t width, height;
    std::uint32_t x, y;  // where the mark at user (10 10) to (20 20) lands, a pixel inside it
  } cases[] = {
      {0, 595, 842, 15, 842 - 15},
      {1, 842, 595, 842 - 15, 595 - 15},
      {2, 595, 842, 595 - 15, 15},
      {3, 842, 595, 15, 15},
  };
  for (const auto& c : cases) {
    PngDir pages("page_geometry_orientation");
    pages.add("turned.ps", "%!PS\n<< /PageSize [595 842] /Orientation " + std::to_string(c.orientation) +
                               " >> setpagedevice\n(box: ) print clippath pathbbox 4 array astore "
                               "{ round cvi =string cvs print ( ) print } forall (\\n) print\n"
                               "10 10 10 10 rectfill showpage\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "72", "turned.ps"}, "", pages.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("box: 0 0 595 842 \n"), std::string::npos) << r.out;
    const auto pic = read_png(pages.path + "/turned-0001.png");
    ASSERT_TRUE(pic) << c.orientation;
    EXPECT_EQ(pic->width, c.width) << c.orientation;
    EXPECT_EQ(pic->height, c.height) << c.orientation;
    EXPECT_EQ(png_px(*pic, c.x, c.y), png_e2e::kPngInk) << c.orientation;
    std::size_t inked = 0;
    for (std::size_t i = 3; i < pic->rgba.size(); i += 4) inked += pic->rgba[i] != 0;
    EXPECT_EQ(inked, 100u) << c.orientation;
  }
  // paps --landscape: the line at the top left of the landscape page reads
  // from left to right there.
  PngDir paps("page_geometry_paps");
  paps.add("land.ps",
           "%!PS\n<< /PageSize [595 842] /Orientation 3 >> setpagedevice\n"
           "90 rotate 0 -595 translate 36 559 moveto 200 0 rlineto 0 10 rlineto -200 0 rlineto fill showpage\n");
  ASSERT_EQ(run_vorn({"--device", "png", "--dpi", "72", "land.ps"}, "", paps.path).exit_code, 0);
  const auto land = read_png(paps.path + "/land-0001.png");
  ASSERT_TRUE(land);
  EXPECT_EQ(land->width, 842u);
  EXPECT_EQ(png_px(*land, 40, 30), png_e2e::kPngInk);
  EXPECT_EQ(png_px(*land, 230, 30), png_e2e::kPngInk);
  EXPECT_EQ(png_px(*land, 40, 60).a, 0);
}

// dvips asks for a paper it has no name for through statusdict, as
// setpageparams or, on older printers, setpage: the page comes out that
// size, upright whatever the orientation.
TEST_F(PageGeometry, StatusdictPageParametersSizeThePage) {
  const struct {
    const char* request;
    std::uint32_t width, height;
  } cases[] = {
      {"363 273 0 1 statusdict begin { setpageparams } stopped end pop", 363, 273},
      {"363 273 0 0 statusdict begin setpageparams end", 363, 273},
      {"200 300 1 statusdict begin setpage end", 200, 300},
  };
  for (const auto& c : cases) {
    PngDir pages("page_geometry_pageparams");
    pages.add("paper.ps", std::string("%!PS\n") + c.request +
                              "\n10 10 10 10 rectfill showpage\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "72", "paper.ps"}, "", pages.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pic = read_png(pages.path + "/paper-0001.png");
    ASSERT_TRUE(pic) << c.request;
    EXPECT_EQ(pic->width, c.width) << c.request;
    EXPECT_EQ(pic->height, c.height) << c.request;
    EXPECT_EQ(png_px(*pic, 15, c.height - 15), png_e2e::kPngInk) << c.request;
  }
}

// What the statusdict operators answer: pageparams gives width, height,
// offset and orientation as the last request set them (the page device's
// before any), and bad operands are refused before anything changes.
TEST_F(PageGeometry, StatusdictPageParametersAnswerAndCheck) {
  const std::string out = run(
      "/q { stopped = $error /errorname get = $error /command get = count = clear } def\n"
      "statusdict begin pageparams end 4 array astore p\n"
      "363 273 0 1 statusdict begin setpageparams pageparams end 4 array astore p\n"
      "currentpagedevice /PageSize get p\n"
      "400 500 12 0 statusdict begin setpageparams pageparams end 4 array astore p\n"
      "currentpagedevice /PageOffset get p\n"
      "200 300.5 1 statusdict begin setpage pageparams end 4 array astore p\n"
      "{ 1 2 3 statusdict /setpageparams get exec } q\n"
      "{ 1 2 (x) 0 statusdict /setpageparams get exec } q\n"
      "{ 1 2 0 3.5 statusdict /setpageparams get exec } q\n"
      "{ 1 /a 0 statusdict /setpage get exec } q\n"
      "statusdict begin pageparams end 4 array astore p");
  EXPECT_EQ(out,
            "612 792 0 0 \n363 273 0 1 \n363 273 \n400 500 12 0 \n12 0 \n200 300.5 0 1 \n"
            "true\nstackunderflow\nsetpageparams\n3\n"
            "true\ntypecheck\nsetpageparams\n4\n"
            "true\ntypecheck\nsetpageparams\n4\n"
            "true\ntypecheck\nsetpage\n3\n"
            "200 300.5 0 1 \n");
}

// An A4 page at 100 dpi is 1169.44 pixels tall: from PostScript and from
// the PDF of the same page, its top edge lies on the top of the first row,
// so a mark 50 points below the top edge covers the same rows alike.
TEST_F(PageGeometry, PostScriptAndPdfPagesShareTheirTopEdge) {
  PngDir pages("page_geometry_a4");
  pages.add("a4.ps", "%!PS\n<< /PageSize [595 842] >> setpagedevice 100 742 200 50 rectfill showpage\n");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
  f.stream(4, "", "100 742 200 50 re f");
  f.startxref(f.classic_xref({{0, 5}}, "/Size 5 /Root 1 0 R"));
  pages.add("a4.pdf", f.bytes);
  ASSERT_EQ(run_vorn({"--device", "png", "--dpi", "100", "a4.ps"}, "", pages.path).exit_code, 0);
  ASSERT_EQ(run_vorn({"--device", "png", "--dpi", "100", "a4.pdf"}, "", pages.path).exit_code, 0);
  const auto ps = read_png(pages.path + "/a4-0001.png");
  const auto pdf = read_png(pages.path + "/a4.png");
  ASSERT_TRUE(ps && pdf);
  ASSERT_EQ(ps->height, 1169u);
  ASSERT_EQ(pdf->height, 1169u);
  ASSERT_EQ(ps->width, pdf->width);
  // 50 points are 69.44 pixels: row 69 is partly covered, row 70 whole.
  EXPECT_GT(png_px(*ps, 200, 69).a, 100);
  EXPECT_LT(png_px(*ps, 200, 69).a, 160);
  EXPECT_EQ(png_px(*ps, 200, 70).a, 255);
  EXPECT_EQ(ps->rgba, pdf->rgba);
}

}  // namespace
