// PDF files written by the vorn executable, checked by outside readers that
// the test set-up installs: qpdf must find the file free of errors, and
// pdfimages, pdffonts and pdftotext must see the images, fonts and text the
// job painted; pdfdetach, pdfinfo and qpdf's JSON view must see the
// document features its pdfmarks asked for. They are used as checkers only, for their exit status and
// the facts they list, never as references of how a page should look. A
// missing checker fails the test: scripts/setup installs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/json_value.h"
#include "e2e/pdf_checkers.h"
#include "pdf_writer/pdf_check.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"

namespace {

using pdf_checkers::font_rows;
using pdf_checkers::is_ink;
using pdf_checkers::ink_box;
using pdf_checkers::run_tool;
using pdf_checkers::InkBox;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;

namespace checked_files {

// One row of "pdfimages -list": type, size, colour, components, bits.
struct ImageRow {
  std::string type;
  int width, height;
  std::string color;
  int comp, bpc;
  // Comparing every member lets one EXPECT_EQ on two vectors check the count, the order and each
  // column of the rows.
  bool operator==(const ImageRow&) const = default;
};

// Lets a failed EXPECT_EQ print the rows readably; it has to stay in the namespace of ImageRow for
// the test library to find it.
std::ostream& operator<<(std::ostream& o, const ImageRow& r) {
  return o << r.type << " " << r.width << "x" << r.height << " " << r.color << " " << r.comp << " " << r.bpc;
}

std::vector<ImageRow> image_rows(const std::string& listing) {
  std::vector<ImageRow> rows;
  std::stringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the header
  std::getline(lines, line);  // the rule
  while (std::getline(lines, line)) {
    std::stringstream cols(line);
    int page = 0, num = 0;
    ImageRow r{};
    // The columns are read in the order pdfimages prints them, and those after the bits are
    // ignored. The page and image numbers are read only to get past them. A row whose columns do
    // not parse is dropped, which then shows as a missing image in the comparison.
    if (cols >> page >> num >> r.type >> r.width >> r.height >> r.color >> r.comp >> r.bpc) rows.push_back(r);
  }
  return rows;
}

// One job and what the outside readers must list for it. Images are compared in listing order and
// fonts as a sorted list, so an empty list there means that none may appear. Words are only
// searched for, so an empty list of them checks nothing.
struct Fixture {
  const char* name;
  std::string program;
  std::vector<ImageRow> images;
  std::vector<std::string> fonts;  // BaseFont names pdffonts lists
  std::vector<std::string> words;  // text pdftotext finds
};

// Used as "10 10 at": moves the origin there and makes the unit square 40 points wide and high.
// The gsave stays open, so each image has to end with grestore, or the next one would be placed
// and scaled inside the last.
const std::string kAt = "/at { gsave translate 40 40 scale } def\n";
// The entries shared by the 8-bit images, without the brackets of the dictionary, so that each
// image can add its own Decode and data. The matrix sends the top of the unit square, y = 1, to
// image row -2 + 2 = 0, so the first row of the data is drawn at the top.
const std::string kImage = "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -2 0 2]";

// Each program is only the body of a page: the test adds the header and the showpage. A program
// that left the graphics state or a group open would therefore do so at the end of its own job,
// without touching the next fixture.
std::vector<Fixture> fixtures() {
  // The data of each image has to fill two rows of two pixels: 12 bytes for RGB, 16 for CMYK, 8
  // for two DeviceN components, and one byte a row for the 1-bit masks. The nine images of
  // "images" give ten rows, since the mask of the last one is listed as an image of its own, an
  // 8-bit gray smask.
  return {
      {"shapes",
       "10 10 100 50 rectfill 4 setlinewidth [6 3] 0 setdash 1 setlinecap 2 setlinejoin\n"
       "20 100 moveto 120 180 lineto 60 120 40 200 200 220 curveto closepath stroke\n"
       "newpath 300 300 50 0 360 arc 300 300 20 0 360 arc eofill\n"
       "gsave 400 400 100 100 rectclip 380 380 200 200 rectfill grestore initclip\n",
       {}, {}, {}},
      {"colours",
       "0.1 0.2 0.3 0.4 setcmykcolor 10 10 50 50 rectfill 1 0 0 setrgbcolor 70 10 50 50 rectfill\n"
       "0.5 setgray 130 10 50 50 rectfill\n"
       "[/Separation /Gold /DeviceCMYK {dup 0.5 mul exch 0 exch 0}] setcolorspace 0.4 setcolor\n"
       "10 70 50 50 rectfill 0 0 1 setrgbcolor 0 setlinewidth 10 10 moveto 200 200 lineto stroke\n"
       "[/DeviceN [/Cyan /Magenta] /DeviceCMYK {0 0}] setcolorspace 0.2 0.7 setcolor 70 70 50 50 rectfill\n"
       "[/DeviceN [/Magenta /Cyan] /DeviceCMYK {exch 0 0}] setcolorspace 0.7 0.2 setcolor 130 70 50 50 rectfill\n",
       {}, {}, {}},
      {"screens, transfers and overprint",
       "/f { 50 50 rectfill } def\n"
       "60 45 {dup mul exch dup mul add 1 exch sub} setscreen 10 10 f\n"
       "30 0 {pop} 40 15 {pop} 50 30 {pop} 60 45 {pop} setcolorscreen 70 10 f\n"
       "{1 exch sub} settransfer 130 10 f {} {} {} {1 exch sub} setcolortransfer 190 10 f\n"
       "{dup mul} setblackgeneration {0.5 mul} setundercolorremoval 0 1 0 0 setcmykcolor 250 10 f\n"
       "true setoverprint 310 10 f false setoverprint 370 10 f\n"
       "gsave 60 45 {pop} setscreen {1 exch sub} settransfer 10 100 f grestore 70 100 f\n",
       {}, {}, {}},
      {"images",
       kAt + "10 10 at 2 2 8 [2 0 0 -2 0 2] <00ff80ff> image grestore\n" +
           "60 10 at 2 2 true [2 0 0 -2 0 2] <80c0> imagemask grestore\n" +
           "110 10 at 1 0 0 setrgbcolor 2 2 false [2 0 0 -2 0 2] <80c0> imagemask grestore\n" +
           "160 10 at [/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << " + kImage +
           " /Decode [0 1] /DataSource <00010100> >> image grestore\n" +
           "210 10 at /DeviceRGB setcolorspace << " + kImage +
           " /Decode [0 1 0 1 0 1] /DataSource <ff0000 00ff00 0000ff ffff00> >> image grestore\n" +
           "260 10 at /DeviceCMYK setcolorspace << " + kImage +
           " /Decode [0 1 0 1 0 1 0 1] /DataSource <00000000 ff000000 00ff0000 000000ff> >> image grestore\n" +
           "310 10 at [/Separation /Gold /DeviceRGB {dup 0 exch}] setcolorspace << " + kImage +
           " /Decode [0 1] /DataSource <00408000> >> image grestore\n" +
           "360 10 at [/DeviceN [/Cyan /Gold] /DeviceRGB {pop 1 exch sub dup 1}] setcolorspace << " + kImage +
           " /Decode [0 1 0 1] /DataSource <0000 ff00 00ff 8080> >> image grestore\n" +
           "410 10 at /DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << " + kImage +
           " /Decode [0 1 0 1 0 1] /DataSource <ff0000 00ff00 0000ff ffff00> >>\n"
           " /MaskDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 /ImageMatrix [2 0 0 -2 0 2]"
           " /Decode [0 1] /DataSource <80 40> >> >> image grestore\n",
       {{"image", 2, 2, "gray", 1, 8},
        {"stencil", 2, 2, "-", 1, 1},
        {"stencil", 2, 2, "-", 1, 1},
        {"image", 2, 2, "index", 1, 8},
        {"image", 2, 2, "rgb", 3, 8},
        {"image", 2, 2, "cmyk", 4, 8},
        {"image", 2, 2, "sep", 1, 8},
        {"image", 2, 2, "devn", 2, 8},
        {"image", 2, 2, "rgb", 3, 8},
        {"smask", 2, 2, "gray", 1, 8}},
       {}, {}},
      {"smooth shadings",
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 700 200 700] /Extend [true false]\n"
       "   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill\n"
       "<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [100 100 0 100 100 50]\n"
       "   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >> >> shfill\n"
       "<< /ShadingType 4 /ColorSpace /DeviceRGB\n"
       "   /DataSource [0 400 0 0 1 0  0 400 100 0 1 0  0 500 0 0 1 0] >> shfill\n"
       "<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2\n"
       "   /DataSource [300 400 0.2  380 400 0.5  300 480 0.7  380 480 1] >> shfill\n"
       "<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [0\n"
       "   0 200  0 230  0 260  0 290  30 290  60 290  90 290  90 260  90 230  90 200  60 200  30 200\n"
       "   1 0 0  0 1 0  0 0 1  1 1 0] >> shfill\n"
       "<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [0\n"
       "   200 200  200 230  200 260  200 290  230 290  260 290  290 290  290 260  290 230  290 200"
       "  260 200  230 200  230 230  230 260  260 260  260 230\n"
       "   0 0 1  0 1 1  1 0 1  1 1 1] >> shfill\n"
       "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [] >> shfill\n",
       {}, {}, {}},
      {"transparency group with a soft mask",
       "<< /Isolated true >> begintransparencygroup\n"
       "  1 0 0 setrgbcolor 10 10 100 100 rectfill\n"
       "  << /Subtype /Luminosity /BBox [20 20 80 80] /TR {1 exch sub} >> beginsoftmask\n"
       "    0.5 setgray 20 20 60 60 rectfill\n"
       "  endsoftmask\n"
       "    0 0 1 setrgbcolor 20 20 60 60 rectfill\n"
       "  clearsoftmask\n"
       "  /Multiply setblendmode 0.25 setfillopacity\n"
       "endtransparencygroup\n"
       "1 setfillopacity /Normal setblendmode\n"
       "<< >> begintransparencygroup 0 1 0 setrgbcolor 200 10 50 50 rectfill endtransparencygroup\n",
       {}, {}, {}},
      {"tiling patterns",
       "/coloured << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
       "  /PaintProc { pop 0 0 1 setrgbcolor 0 0 5 5 rectfill } >> matrix makepattern def\n"
       "/uncoloured << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
       "  /PaintProc { pop 0 0.5 0 setrgbcolor 0 0 5 10 rectfill } >> matrix makepattern def\n"
       "coloured setpattern 50 400 200 200 rectfill\n"
       "1 0 0 uncoloured setpattern 300 400 100 100 rectfill\n",
       {}, {}, {}},
      {"tiling patterns with a soft mask and text in their cells",
       "/masked << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20\n"
       "  /PaintProc { pop << /Subtype /Luminosity /BBox [0 0 10 10] >> beginsoftmask\n"
       "    1 setgray 0 0 20 20 rectfill endsoftmask\n"
       "    0 0 1 setrgbcolor 0 0 20 20 rectfill clearsoftmask } >> matrix makepattern def\n"
       "/lettered << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 30 30] /XStep 30 /YStep 30\n"
       "  /PaintProc { pop 0 0.5 0 setrgbcolor /Helvetica findfont 20 scalefont setfont\n"
       "    2 5 moveto (A) show } >> matrix makepattern def\n"
       "masked setpattern 50 400 200 200 rectfill\n"
       "1 0 0 lettered setpattern 300 400 100 100 rectfill\n",
       {}, {"Helvetica"}, {}},
      {"text in the built-in fonts",
       "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show\n"
       "/Times-Roman findfont 18 scalefont setfont 72 650 moveto (Roman) show\n"
       "/Courier findfont 12 scalefont setfont 72 600 moveto (Typed) show\n",
       {}, {"Helvetica", "Times-Roman", "Courier"}, {"Hello", "Roman", "Typed"}},
  };
}

}  // namespace checked_files

// Each fixture becomes a one-page job that vorn writes as PDF, and five outside programs then read
// the same file. The ASSERT checks leave the whole test, so a job that vorn cannot write also ends
// the run for the fixtures after it; the EXPECT checks let the remaining readers report too.
TEST(PdfCheckers, WrittenFilesPassTheOutsideCheckers) {
  for (const checked_files::Fixture& f : checked_files::fixtures()) {
    SCOPED_TRACE(f.name);
    PngDir dir("pdf-checkers");
    dir.add("job.ps", "%!PS\n" + f.program + "showpage\n");
    const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "job.ps"}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(dir.has("job.pdf")) << run.out << run.err;
    // Both output streams are joined, so an error reported on either one fails the test even
    // though the exit status was 0.
    for (const char* word : {"Error", "FAILED"}) EXPECT_EQ((run.out + run.err).find(word), std::string::npos) << run.out;

    // Exit status 0: neither errors nor warnings.
    const ToolRun check = run_tool("qpdf", {"--check", "job.pdf"}, dir.path);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The sentence is qpdf's own wording, looked for besides the status so that a run which
    // checked nothing cannot pass.
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

    const ToolRun images = run_tool("pdfimages", {"-list", "job.pdf"}, dir.path);
    EXPECT_EQ(images.exit_code, 0) << images.err;
    EXPECT_EQ(images.err, "");
    // The whole list is compared, so an extra image, a missing one or a changed order fails as
    // much as a wrong colour space.
    EXPECT_EQ(checked_files::image_rows(images.out), f.images) << images.out;

    const ToolRun fonts = run_tool("pdffonts", {"job.pdf"}, dir.path);
    EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
    // One row per font, named by its BaseFont.
    std::vector<std::string> names;
    // The first two lines, the column heads and the rule below them, are read and dropped. After
    // that only the first word of each line is kept, as the name is the first column.
    std::stringstream lines(fonts.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    // Every font is an embedded subset: its name is the subset's.
    while (std::getline(lines, line))
      if (std::stringstream cols(line); cols >> line) {
        // For a name such as ABCDEF+Helvetica the plus sign is at 6, and the base name starts at
        // 7. Without a plus sign the && stops before the substring is taken, and the full name is
        // still kept, so the comparison below shows it.
        const std::size_t plus = line.find('+');
        EXPECT_TRUE(plus != std::string::npos && pdf_check::is_subset_name(line, line.substr(plus + 1))) << line;
        names.push_back(plus == std::string::npos ? line : line.substr(plus + 1));
      }
    std::vector<std::string> expected = f.fonts;
    // Sorting both sides leaves the order of the listing out of the check. Duplicates stay, so a
    // font written twice where one is expected still fails.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << fonts.out;

    // The "-" makes pdftotext write to its standard output, where run_tool picks the text up,
    // instead of to a file.
    const ToolRun text = run_tool("pdftotext", {"job.pdf", "-"}, dir.path);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    for (const std::string& w : f.words) EXPECT_NE(text.out.find(w), std::string::npos) << text.out;

    // A reader that draws the page reports nothing it could not read.
    const ToolRun draw = run_tool("pdftoppm", {"-r", "10", "-png", "job.pdf", "page"}, dir.path);
    // Ten dots an inch keep the drawing quick: the picture itself is not looked at, only the exit
    // status and the messages.
    EXPECT_EQ(draw.exit_code, 0) << draw.err;
    EXPECT_EQ(draw.err, "");
  }
}

// Patterns in a written PDF file, as another reader draws them: a shading
// pattern fill cut to its area, patterned text and an imagemask through a
// tiling pattern.
TEST(PdfCheckers, PatternPaintReachesTheOutsideReaders) {
  // The job paints three things in separate parts of the page: a shading rectangle at heights 600
  // to 700, text standing on height 400, and an imagemask over the square from (400, 200) to (500,
  // 300). The checks further down read pixels at those places, so moving one in the job means
  // moving its check.
  PngDir dir("pdf-checkers-patterns");
  // The shading runs from x = 0 to 200 in its own space, and the pattern's matrix moves it 100 to
  // the right, so it spans exactly the rectangle from 100 to 300. The cell of the uncoloured
  // pattern is filled completely, so whatever is painted through it comes out in one even colour,
  // without gaps.
  dir.add("job.ps",
          "%!PS\n"
          "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]\n"
          "   /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>\n"
          "[1 0 0 1 100 0] makepattern /sh exch def\n"
          "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8\n"
          "   /PaintProc { pop 0 0 8 8 rectfill } >> matrix makepattern /solid exch def\n"
          "/Pattern setcolorspace sh setcolor 100 600 200 100 rectfill\n"
          "[/Pattern /DeviceRGB] setcolorspace 0 0.5 0 solid setcolor\n"
          "/Helvetica findfont 120 scalefont setfont 100 400 moveto (HI) show\n"
          "gsave 400 200 translate 100 100 scale 2 2 true [2 0 0 -2 0 2] {<8040>} imagemask grestore\n"
          "showpage\n");
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "job.ps"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(dir.has("job.pdf")) << run.out << run.err;
  for (const char* word : {"Error", "FAILED"}) EXPECT_EQ((run.out + run.err).find(word), std::string::npos) << run.out;
  const ToolRun check = run_tool("qpdf", {"--check", "job.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // At 72 dpi a pixel is a point, which lets the checks use the coordinates of the job.
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "job.pdf", "page"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto page = png_e2e::read_png(dir.path + "/page-1.png");
  ASSERT_TRUE(page);
  // Takes a place in the job's points: x serves directly as the column, while y, which counts
  // upwards in the job, has to be turned into a row counted from the top.
  const auto px = [&](std::uint32_t x, double y) { return png_e2e::png_px(*page, x, png_e2e::png_row(y)); };
  // Near the left edge the colour is almost pure red: at x = 102 the shading is (102 - 100) / 200
  // = 0.01 of the way, which gives about 252 red and 3 blue. At x = 297 it is 0.985 of the way,
  // about 4 red and 251 blue.
  EXPECT_GT(px(102, 650).r, 230);
  EXPECT_LT(px(102, 650).b, 25);
  EXPECT_LT(px(297, 650).r, 25);
  EXPECT_GT(px(297, 650).b, 230);
  const png_e2e::Px white{255, 255, 255, 255};
  // The shading extends beyond both of its ends, so without the cut to the rectangle it would also
  // colour these two points, one to the left of the rectangle and one above it.
  EXPECT_EQ(px(50, 650), white);
  EXPECT_EQ(px(200, 750), white);
  // The text is green wherever it is inked, never black.
  std::size_t green = 0, black = 0;
  // The band reaches from the baseline at 400 up to 530, more than the 120 point size of the font.
  // png_row gives the smaller number for the greater height, so the loop starts at 530.
  for (std::uint32_t y = png_e2e::png_row(530); y < png_e2e::png_row(400); ++y)
    for (std::uint32_t x = 90; x < 300; ++x) {
      const png_e2e::Px p = png_e2e::png_px(*page, x, y);
      // Each comparison adds 0 or 1. The text colour's green of 0.5 is about level 128, inside the
      // window from 111 to 144.
      green += p.r < 20 && p.g > 110 && p.g < 145 && p.b < 20;
      // An edge pixel mixes the dark green with white, so its green stays near 128 or above and it
      // is not taken for black. A dark pixel here therefore means that the text was painted
      // without the pattern's colour.
      black += p.r < 60 && p.g < 60 && p.b < 60;
    }
  EXPECT_GT(green, 3000u);
  EXPECT_EQ(black, 0u);
  // The mask is two by two cells of 50 points each. It paints the left cell of its upper row and
  // the right cell of its lower row, so the centres (425, 275) and (475, 225) are green and the
  // other two centres keep the white of the page.
  const png_e2e::Px dark_green{0, 128, 0, 255};
  EXPECT_EQ(px(425, 275), dark_green);
  EXPECT_EQ(px(475, 225), dark_green);
  EXPECT_EQ(px(475, 275), white);
  EXPECT_EQ(px(425, 225), white);
}

// Every pdfmark kind in one two-page job.
const std::string kEveryMark =
    "%!PS\n"
    "[ /Title (Every mark) /Author (vorn tests) /DOCINFO pdfmark\n"
    "[ /PageMode /UseOutlines /HideToolbar true /Direction /L2R /VIEWERPREFERENCES pdfmark\n"
    "[ /Metadata (<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>) /Metadata pdfmark\n"
    "[ /Title (Chapter 1) /Count 2 /Page 1 /View [/XYZ 0 792 null] /OUT pdfmark\n"
    "[ /Title (Section 1.1) /Dest /sec11 /OUT pdfmark\n"
    "[ /Title (Section 1.2) /Action << /S /URI /URI (https://example.org/) >> /OUT pdfmark\n"
    "[ /Title (Chapter 2) /Page 2 /View [/Fit] /OUT pdfmark\n"
    "[ /Dest /sec11 /Page 1 /View [/FitH 500] /DEST pdfmark\n"
    "[ /Dest /chap2 /Page 2 /DEST pdfmark\n"
    "[ /FS (notes.txt) /DataSource (hello attachments) /Desc (Notes) /MIMEType (text/plain)"
    " /AFRelationship /Supplement /EMBED pdfmark\n"
    "[ /FS (data.csv) /DataSource (a,b\\n1,2\\n) /EMBED pdfmark\n"
    "[ /Rect [72 700 200 720] /Subtype /Link /Dest /chap2 /Border [0 0 1] /Color [0 0 1] /ANN pdfmark\n"
    "[ /Rect [72 650 92 670] /Subtype /Text /Contents (A note) /Open true /Name /Comment /ANN pdfmark\n"
    "[ /Rect [72 600 300 620] /Subtype /Widget /T (person.name) /FT /Tx /V (Ann) /Title (Your name) /ANN pdfmark\n"
    "[ /Rect [72 560 300 580] /Subtype /Widget /T (person.mail) /FT /Tx /ANN pdfmark\n"
    "[ /NeedAppearances true /FORM pdfmark\n"
    "[ /CropBox [0 0 500 700] /AA << /O << /S /GoTo /D [2 /Fit] >> >> /PAGE pdfmark\n"
    "[ /TrimBox [10 10 602 782] /PAGES pdfmark\n"
    "0 0 1 setrgbcolor 72 700 128 20 rectfill\n"
    "showpage\n"
    "[ /Rect [72 700 300 720] /Subtype /FreeText /Contents (Free text) /DA (0 0 1 rg /Helv 12 Tf) /ANN pdfmark\n"
    "[ /Rect [72 650 200 670] /Subtype /Link /Action << /S /GoTo /D [1 /XYZ null null null] >> /ANN pdfmark\n"
    "[ /Rotate 90 /PAGE pdfmark\n"
    "showpage\n";

// Object numbers, in the order the file takes them: 1 Catalog, 2 Pages,
// 3 and 5 the pages, each shown with its content stream (4 and 6) after
// it; then at the end 7 to 10 the annotations (page 1's Link and Text,
// page 2's FreeText and Link), 11 and 12 the widgets, 13 their field
// person, 14 AcroForm, 15 to 19 the outline, 20 Dests, 21 to 24 the
// attachments in name order, 25 EmbeddedFiles, 26 Names, 27
// ViewerPreferences, 28 XMP, 29 Info.
TEST(PdfCheckers, EveryPdfmarkKindReachesTheOutsideReaders) {
  PngDir dir("pdf-checkers-marks");
  // Everything below depends on the text of this one job. A mark added to it or moved shifts the
  // object numbers, so the numbers listed above and the checks that use them have to be changed
  // together.
  dir.add("job.ps", kEveryMark);
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "job.ps"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(dir.has("job.pdf")) << run.out << run.err;

  const ToolRun check = run_tool("qpdf", {"--check", "job.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

  // Attachments in the byte order of their names.
  const ToolRun detach = run_tool("pdfdetach", {"-list", "job.pdf"}, dir.path);
  EXPECT_EQ(detach.exit_code, 0) << detach.err;
  // The whole output is compared, so a third attachment would fail as well. The job embeds
  // notes.txt first, yet data.csv is listed first.
  EXPECT_EQ(detach.out, "2 embedded files\n1: data.csv\n2: notes.txt\n");

  const ToolRun info = run_tool("pdfinfo", {"-f", "1", "-l", "2", "-box", "job.pdf"}, dir.path);
  EXPECT_EQ(info.exit_code, 0) << info.err;
  // The crop box and the rotation come from PAGE marks, which touch only the page they stand on:
  // page 2 keeps the full 612 by 792 as its crop box, and only page 2 is turned. The trim box
  // comes from a PAGES mark and has to show on both. Each expected line includes its line end, so
  // a longer value cannot match by its beginning.
  for (const char* line : {"Title:           Every mark\n", "Author:          vorn tests\n",
                           "Metadata Stream: yes\n", "Form:            AcroForm\n", "Page    2 rot:   90\n",
                           "Page    1 CropBox:       0.00     0.00   500.00   700.00\n",
                           "Page    1 TrimBox:      10.00    10.00   602.00   782.00\n",
                           "Page    2 CropBox:       0.00     0.00   612.00   792.00\n",
                           "Page    2 TrimBox:      10.00    10.00   602.00   782.00\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
  const ToolRun meta = run_tool("pdfinfo", {"-meta", "job.pdf"}, dir.path);
  EXPECT_EQ(meta.exit_code, 0) << meta.err;
  EXPECT_NE(meta.out.find("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "), std::string::npos) << meta.out;

  // The same option is given several times to pick the sections the checks need: the outline, form
  // and attachments as qpdf understands them, and the raw objects for what those views leave out.
  const ToolRun json = run_tool("qpdf",
                                {"--json=2", "--json-key=outlines", "--json-key=acroform", "--json-key=attachments",
                                 "--json-key=qpdf", "job.pdf"},
                                dir.path);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // A key the file lacks reads as null, and fails a check.
  const auto doc = vorn_test::JsonValue::parse(json.out);
  // Text that cannot be parsed is caught here, with the output shown, before lookups into it would
  // fail one by one.
  ASSERT_FALSE(doc.discarded()) << json.out;

  // The outline: titles, order, numbers and where each item leads (a named
  // destination resolved through the Dests tree).
  const auto outlines = doc["outlines"];
  ASSERT_EQ(outlines.size(), 2u) << outlines.dump(1);
  // Puts an item in one line of title, object and target page, so a failure shows all three
  // together. The page is taken with dump(), which writes a missing target as null, as for the
  // item that leads to a web address.
  const auto outline_row = [](const vorn_test::JsonValue& o) {
    return o["title"].text() + " " + o["object"].text() + " " + o["destpageposfrom1"].dump();
  };
  // The outline is numbered level by level: its root is 15, both chapters come next as 16 and 17,
  // and the two sections follow as 18 and 19.
  EXPECT_EQ(outline_row(outlines[0]), "Chapter 1 16 0 R 1");
  EXPECT_EQ(outline_row(outlines[1]), "Chapter 2 17 0 R 2");
  // The /Count 2 in the mark of Chapter 1 takes the next two OUT marks as its children; Chapter 2
  // is then back at the top level.
  ASSERT_EQ(outlines[0]["kids"].size(), 2u);
  EXPECT_EQ(outline_row(outlines[0]["kids"][0]), "Section 1.1 18 0 R 1");
  // The mark gives only the name /sec11. The page and view seen here come from the DEST mark of
  // that name, which stands later in the job than the outline entry using it.
  EXPECT_EQ(outlines[0]["kids"][0]["dest"].dump(), R"(["3 0 R","/FitH",500])");
  EXPECT_EQ(outline_row(outlines[0]["kids"][1]), "Section 1.2 19 0 R null");
  // A positive count in the mark leaves the item open.
  EXPECT_TRUE(outlines[0]["open"].truth());

  // The form: one field per widget under the field person, the title as
  // the field's alternative name.
  const auto form = doc["acroform"];
  EXPECT_TRUE(form["needappearances"].truth());
  ASSERT_EQ(form["fields"].size(), 2u) << form.dump(1);
  // Puts a field in one line: full name, object, parent, page, value and alternative name. The
  // full name is built from the parts along the parent chain, so person.name also shows that the
  // widget's own part hangs under person.
  const auto field_row = [](const vorn_test::JsonValue& f) {
    return f["fullname"].text() + " " + f["object"].text() + " parent " + f["parent"].text() + " page " +
           f["pageposfrom1"].dump() + " " + f["value"].dump() + " " + f["alternativename"].text();
  };
  // The "u:" is how qpdf's JSON marks a text string, so the value itself is Ann. The second field
  // has neither a value nor a title, so its value is null and qpdf gives the full name as its
  // alternative name.
  EXPECT_EQ(field_row(form["fields"][0]), R"(person.name 11 0 R parent 13 0 R page 1 "u:Ann" Your name)");
  EXPECT_EQ(field_row(form["fields"][1]), "person.mail 12 0 R parent 13 0 R page 1 null person.mail");

  const auto files = doc["attachments"];
  ASSERT_EQ(files.size(), 2u) << files.dump(1);
  // Each attachment takes two numbers, the embedded stream and then its file specification: 21 and
  // 22 for data.csv, 23 and 24 for notes.txt.
  EXPECT_EQ(files["data.csv"]["filespec"], "22 0 R");
  EXPECT_EQ(files["data.csv"]["preferredcontents"], "21 0 R");
  EXPECT_EQ(files["notes.txt"]["filespec"], "24 0 R");
  EXPECT_EQ(files["notes.txt"]["description"], "Notes");
  EXPECT_EQ(files["notes.txt"]["streams"]["/F"]["mimetype"], "text/plain");

  // The objects themselves.
  const auto objects = doc["qpdf"][1];
  // Looks an object up by its number, as with the key "obj:7 0 R" for 7. It serves for objects
  // that are not streams, since qpdf puts a stream under another key than "value".
  const auto value = [&](int n) { return objects["obj:" + std::to_string(n) + " 0 R"]["value"]; };
  // The full dictionary is compared, so an entry too many in the catalog fails as well as a
  // missing one.
  EXPECT_EQ(value(1).dump(),
            R"({"/AcroForm":"14 0 R","/Metadata":"28 0 R","/Names":"26 0 R","/Outlines":"15 0 R",)"
            R"("/PageMode":"/UseOutlines","/Pages":"2 0 R","/Type":"/Catalog","/ViewerPreferences":"27 0 R"})");
  // The widgets come after the other annotations of page 1 although they belong to the form, since
  // a widget has to be in the page's list to be shown. The numbers jump from 8 to 11 because 9 and
  // 10 are on page 2.
  EXPECT_EQ(value(3)["/Annots"].dump(), R"(["7 0 R","8 0 R","11 0 R","12 0 R"])");
  EXPECT_EQ(value(3)["/AA"].dump(), R"({"/O":{"/D":["5 0 R","/Fit"],"/S":"/GoTo","/Type":"/Action"}})");
  EXPECT_EQ(value(5)["/Annots"].dump(), R"(["9 0 R","10 0 R"])");
  EXPECT_EQ(value(5)["/Rotate"], 90);
  std::string subtypes;
  // Joining the six subtypes checks the order of numbering in one comparison: the annotations page
  // by page, then the widgets.
  for (int n = 7; n <= 12; ++n) subtypes += value(n)["/Subtype"].text() + " ";
  EXPECT_EQ(subtypes, "/Link /Text /FreeText /Link /Widget /Widget ");
  // The mark names its target as /chap2, but the file holds a string, as the keys of the Dests
  // name tree are strings.
  EXPECT_EQ(value(7)["/Dest"], "u:chap2");
  EXPECT_EQ(value(10)["/A"]["/D"].dump(), R"(["3 0 R","/XYZ",null,null,null])");
  // The children stand with person.mail before person.name, the reverse of their order in the job
  // and on the page.
  EXPECT_EQ(value(13).dump(), R"({"/Kids":["12 0 R","11 0 R"],"/T":"u:person"})");
  EXPECT_EQ(value(14)["/Fields"].dump(), R"(["13 0 R"])");
  // The root counts the items that are visible: two chapters and, as Chapter 1 is open, its two
  // sections.
  EXPECT_EQ(value(15)["/Count"], 4);
  // The limits are the least and the greatest name in the node, chap2 before sec11 in byte order,
  // although the job defines sec11 first.
  EXPECT_EQ(value(20)["/Limits"].dump(), R"(["u:chap2","u:sec11"])");
  EXPECT_EQ(value(24)["/AFRelationship"], "/Supplement");
  EXPECT_EQ(value(25)["/Limits"].dump(), R"(["u:data.csv","u:notes.txt"])");
  EXPECT_EQ(value(26).dump(), R"({"/Dests":"20 0 R","/EmbeddedFiles":"25 0 R"})");
  EXPECT_EQ(value(27).dump(), R"({"/Direction":"/L2R","/HideToolbar":true})");
  EXPECT_EQ(objects["trailer"]["value"]["/Info"], "29 0 R");

  // vorn's own reader sees the same outline, annotations, fields and
  // attachments.
  const auto inspect = vorn_test::run_vorn({"inspect", "job.pdf"}, "", dir.path);
  EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
  // Each block is searched for as a whole, so its lines have to follow one another in this order.
  // The three escaped bytes are the UTF-8 form of a right arrow. The sizes are those of the data
  // in the job: "hello attachments" has 17 bytes, and the two lines of data.csv have 8 with their
  // line ends.
  for (const char* block : {"Outline (4 entries):\n"
                            "  - Chapter 1 \xE2\x86\x92 page 1 (xyz)\n"
                            "    - Section 1.1 \xE2\x86\x92 /sec11\n"
                            "    - Section 1.2\n"
                            "  - Chapter 2 \xE2\x86\x92 page 2 (fit)\n",
                            "Named destinations: 2\n",
                            "Annotations: 6\n  Page 1: 1 Link, 1 Text, 2 Widget\n  Page 2: 1 FreeText, 1 Link\n",
                            "Form: 2 terminal fields (2 widgets)\n  By kind: Text: 2\n  NeedAppearances: true\n",
                            "Embedded files: 2\n  - data.csv (8 B)\n  - notes.txt (17 B, text/plain)\n"})
    EXPECT_NE(inspect.out.find(block), std::string::npos) << block << inspect.out;
  EXPECT_EQ(inspect.out.find("Warnings"), std::string::npos) << inspect.out;
}

// The rows of "pdffonts": name, type (one or two words), encoding, and
// whether the program is embedded.
// DejaVuSans from the system font index (the font put in the user's
// folder whatever the machine has), as a Type 42 font and as the CIDFont of
// a composite font whose CIDs are its glyph indices: outside readers see
// both embedded, extract their text and draw the glyphs the PNG device
// draws.
TEST(PdfCheckers, TrueTypeFontsFromTheIndexAreEmbedded) {
  PngDir dir("pdf-checkers-truetype");
  const std::filesystem::path home = std::filesystem::path(dir.path) / "home";
  // The font is copied below a home folder made for this test, so the result does not depend on
  // the fonts of whoever runs it.
  std::filesystem::create_directories(home / ".fonts");
  std::filesystem::copy_file(VORN_TEST_DEJAVU_SANS, home / ".fonts" / "DejaVuSans.ttf");
  // Has to be a named variable that lives to the end of the test: both runs of vorn below must
  // still find the changed HOME.
  const vorn_test::ScopedEnvironment home_folder("HOME", home.c_str());
  const std::string font = vorn_test::read_file(VORN_TEST_DEJAVU_SANS);
  // The test reads the glyph indices from the font file itself, so the codes it puts in the job do
  // not come from vorn's handling of the font while running that job.
  const auto cmap = vorn_fonts::truetype::parse_cmap(
      std::span(reinterpret_cast<const std::uint8_t*>(font.data()), font.size()));
  std::string cids;
  // The composite font takes codes of two bytes, so each letter becomes four hexadecimal digits: a
  // glyph index of 58 is written as 003A. The four letters give 16 digits. A letter the font lacks
  // would give 0000, the glyph for missing characters, and the search for "Word" below would then
  // fail.
  for (const char c : std::string("Word")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", cmap.lookup(static_cast<unsigned char>(c)).value_or(0));
    cids += hex;
  }
  // The font type is tested in the job itself: if the lookup gives a font of another type than 42,
  // the job stops before it shows any text, and the checks below cannot be met by a substitute.
  dir.add("job.ps", "%!PS\n/DejaVuSans findfont dup /FontType get 42 ne {stop} if 60 scalefont setfont\n"
                    "40 600 moveto (Hamburg) show\n"
                    "/DejaVuSans-H /Identity-H [/DejaVuSans findfont] composefont 60 scalefont setfont\n"
                    "40 400 moveto <" + cids + "> show\nshowpage\n");
  // Both devices draw the same job into one folder. The PDF is then drawn by pdftoppm, and the PNG
  // is what that drawing is compared with.
  for (const char* device : {"pdf", "png"}) {
    const auto run = vorn_test::run_vorn({"--device", device, "--dpi", "72", "job.ps"}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* word : {"Error", "FAILED"}) EXPECT_EQ((run.out + run.err).find(word), std::string::npos) << run.out;
  }
  ASSERT_TRUE(dir.has("job.pdf"));

  const ToolRun check = run_tool("qpdf", {"--check", "job.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun fonts = run_tool("pdffonts", {"job.pdf"}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  const auto rows = font_rows(fonts.out);
  // Two rows are expected although both fonts come from one file: the Type 42 font and the
  // composite font are embedded separately. The count is asserted because the checks below index
  // the rows.
  ASSERT_EQ(rows.size(), 2u) << fonts.out;
  EXPECT_TRUE(pdf_check::is_subset_name(rows[0].name, "DejaVuSans")) << fonts.out;
  EXPECT_EQ(rows[0].type, "TrueType") << fonts.out;
  EXPECT_EQ(rows[0].emb, "yes") << fonts.out;
  EXPECT_TRUE(pdf_check::is_subset_name(rows[1].name, "DejaVuSans")) << fonts.out;
  // Two words in the listing, which font_rows joins into one type.
  EXPECT_EQ(rows[1].type, "CID TrueType") << fonts.out;
  EXPECT_EQ(rows[1].encoding, "Identity-H") << fonts.out;
  EXPECT_EQ(rows[1].emb, "yes") << fonts.out;

  const ToolRun text = run_tool("pdftotext", {"job.pdf", "-"}, dir.path);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("Hamburg"), std::string::npos) << text.out;
  // The codes in the job are glyph indices and not characters, so the word can be found only if
  // the file also tells how they map back to text.
  EXPECT_NE(text.out.find("Word"), std::string::npos) << text.out;

  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "job.pdf", "page"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto ours = png_e2e::read_png(dir.path + "/job-0001.png");
  const auto theirs = png_e2e::read_png(dir.path + "/page-1.png");
  ASSERT_TRUE(ours && theirs);
  // The sizes have to agree, since the comparison below uses the same coordinates in both
  // pictures.
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  // Line by line: the same ink in the same places, up to the rasterizers'
  // edges. Another glyph, or the right glyph placed elsewhere, differs in
  // far more pixels than the edges do.
  for (const auto& [top, bottom] : {std::pair{png_e2e::png_row(680), png_e2e::png_row(560)},
                                    std::pair{png_e2e::png_row(480), png_e2e::png_row(360)}}) {
    // Each band reaches from 80 points above its baseline to 40 below, which leaves room for a
    // line of 60 points and for letters that go under the baseline.
    SCOPED_TRACE(top);
    const InkBox a = ink_box(*ours, top, bottom), b = ink_box(*theirs, top, bottom);
    // Two blank bands would agree in everything that follows, so a least amount of ink is required
    // first.
    ASSERT_GT(a.count, 2000u);
    // The left, right, top and bottom edges of the ink may each differ by one pixel, which catches
    // a line that is shifted or scaled as a whole.
    for (const auto& [u, v] : {std::pair{a.x0, b.x0}, {a.x1, b.x1}, {a.y0, b.y0}, {a.y1, b.y1}})
      EXPECT_NEAR(static_cast<double>(u), static_cast<double>(v), 1.0);
    // Ink of either page with none of the other's within a pixel.
    const auto near_ink = [](const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y) {
      // The coordinates are unsigned, so x and y have to be at least 1, or the subtraction would
      // wrap. The loop below starts x at 1 for that reason, and both bands begin below the top
      // row.
      for (std::uint32_t v = y - 1; v <= y + 1; ++v)
        for (std::uint32_t u = x - 1; u <= x + 1; ++u)
          if (u < p.width && v < p.height && is_ink(p, u, v)) return true;
      return false;
    };
    // Counts from both sides: ink of ours without theirs nearby, and the reverse. Looking one way
    // only would miss a glyph that is absent from the other picture.
    std::size_t stray = 0;
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = 1; x + 1 < ours->width; ++x)
        stray += (is_ink(*ours, x, y) && !near_ink(*theirs, x, y)) || (is_ink(*theirs, x, y) && !near_ink(*ours, x, y));
    // The limit grows with the ink of the line: with 3000 ink pixels, fewer than 30 may be strays.
    EXPECT_LT(static_cast<double>(stray), 0.01 * static_cast<double>(a.count)) << stray << " of " << a.count;
  }
}

}  // namespace
