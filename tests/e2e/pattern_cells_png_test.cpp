// Tiling patterns whose cells are finer than a pixel, rendered to PNG by the
// vorn executable at 72 dpi (a point is a pixel) from PostScript and PDF:
// the area takes the colour the cells cover it with on average, coloured
// and uncoloured, rotated, under a clip, and a cell fine along one step
// only keeps its pattern along the other; so do cells of a pixel too many
// to be drawn one by one. Small fills of one uncoloured pattern each take
// their own colour, whatever colours the fills before them took. Hatching
// of upright cells a pixel and more across is drawn alike in every cell,
// with no seam where cells meet.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace fine_pattern_cells {

using png_e2e::PngDir;
using png_e2e::png_px;
using png_e2e::Px;

// A 100 x 100 point page, white, then the pattern's area.
std::string ps_page(const std::string& body) {
  return "%!PS\n<< /PageSize [100 100] >> setpagedevice 1 setgray 0 0 100 100 rectfill\n" + body + "\nshowpage\n";
}

// A 100 x 100 point page painted white and then by `content`, with the
// pattern stream as /P0 and the space of uncoloured RGB patterns as
// /RgbPattern.
std::string pdf_page(const std::string& pattern_dict, const std::string& cell, const std::string& content) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  return f.finish_with(
      5,
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
           "/Resources << /Pattern << /P0 5 0 R >> /ColorSpace << /RgbPattern [/Pattern /DeviceRGB] >> >> >>"}},
      {{4, "", "1 g 0 0 100 100 re f " + content},
       {5, "/Type /Pattern /PatternType 1 /TilingType 1 /Resources << >> " + pattern_dict, cell}});
}

// Every pixel of the box (points, y up) within a few levels of `color`.
struct Region {
  double x0, y0, x1, y1;
  Px color;
};

struct FineCase {
  const char* name;
  bool pdf;
  std::string pattern_dict;  // PDF: the pattern's entries
  std::string cell;          // PDF: the cell's content; PostScript: the whole page body
  std::string content;       // PDF: the page's content after the white paper
  std::vector<Region> regions;
};

const Px kWhite{255, 255, 255, 255};

std::vector<FineCase> fine_cases() {
  // A cell of two black squares of a quarter point in a half point.
  const std::string checker = "0 0 0.25 0.25 re f 0.25 0.25 0.25 0.25 re f";
  return {
      {"PdfColouredChecker", true, "/PaintType 1 /BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5", "0 g " + checker,
       "/Pattern cs /P0 scn 10 10 80 80 re f",
       {{12, 12, 88, 88, {128, 128, 128, 255}}, {0, 0, 9, 100, kWhite}, {91, 0, 100, 100, kWhite}}},
      // A line a quarter of the cell high every quarter point, in the
      // colour of the fill.
      {"PdfUncolouredHatch", true, "/PaintType 2 /BBox [0 0 0.25 0.25] /XStep 0.25 /YStep 0.25",
       "0 0 0.25 0.0625 re f", "/RgbPattern cs 1 0 0 /P0 scn 10 10 80 80 re f",
       {{12, 12, 88, 88, {255, 191, 191, 255}}}},
      // Rotated by 30 degrees; painted under a clip to the left half.
      {"PdfRotatedCheckerUnderAClip", true,
       "/PaintType 1 /BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5 /Matrix [0.866 0.5 -0.5 0.866 3 7]",
       "0 0 1 rg " + checker, "0 0 50 100 re W n /Pattern cs /P0 scn 10 10 80 80 re f",
       {{12, 12, 48, 88, {128, 128, 255, 255}}, {51, 0, 100, 100, kWhite}}},
      // Fine along x only: a column of an eighth of a point, 10 points
      // high, every 20 points; the rows keep their stripes.
      {"PdfFineAlongOneStep", true, "/PaintType 1 /BBox [0 0 0.25 20] /XStep 0.25 /YStep 20",
       "0 g 0 0 0.125 10 re f", "/Pattern cs /P0 scn 0 0 100 100 re f",
       {{0, 1, 100, 9, {128, 128, 128, 255}}, {0, 11, 100, 19, kWhite}, {0, 21, 100, 29, {128, 128, 128, 255}}}},
      // Cells of a whole pixel, more of them than are drawn one by one
      // (102 x 102 with the margins), each half covered by a line.
      {"PdfManyCellsOfAPixel", true, "/PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "0 g 0 0 1 0.5 re f",
       "/Pattern cs /P0 scn 0 0 100 100 re f", {{0, 0, 100, 100, {128, 128, 128, 255}}}},
      // Small fills of a stripe pattern of cells 300 points tall, blue in
      // their lower half: a period too large for a small fill's budget is
      // drawn coarser along its height, not left out.
      {"PdfSmallFillsOfTallStripes", true,
       "/PaintType 1 /BBox [0 0 0.5 300] /XStep 0.5 /YStep 300 /Matrix [1 0 0 1 0 -100]",
       "0 0 1 rg 0 0 0.25 150 re f", "/Pattern cs /P0 scn 10 10 20 20 re f 10 60 20 20 re f",
       {{12, 12, 28, 28, {128, 128, 255, 255}}, {12, 62, 28, 78, kWhite}}},
      // Small fills of one uncoloured pattern, each in a colour of its own
      // after fills in other colours (one under a scaled matrix, which
      // leaves a PDF pattern in the page's space): each takes its own.
      {"PdfSmallFillsInColoursOfTheirOwn", true, "/PaintType 2 /BBox [0 0 0.25 0.25] /XStep 0.25 /YStep 0.25",
       "0 0 0.25 0.0625 re f",
       "/RgbPattern cs 1 0 0 /P0 scn 10 10 20 20 re f 0 0 1 /P0 scn 40 10 20 20 re f 1 0 0 /P0 scn 70 10 20 20 re f "
       "0 1 0 /P0 scn 10 40 20 20 re f 0 0 1 /P0 scn 40 40 20 20 re f "
       "q 2 0 0 2 0 0 cm 0 0 0 /P0 scn 35 20 10 10 re f Q",
       {{12, 12, 28, 28, {255, 191, 191, 255}}, {42, 12, 58, 28, {191, 191, 255, 255}},
        {72, 12, 88, 28, {255, 191, 191, 255}}, {12, 42, 28, 58, {191, 255, 191, 255}},
        {42, 42, 58, 58, {191, 191, 255, 255}}, {72, 42, 88, 58, {191, 191, 191, 255}}}},
      {"PsColouredChecker", false, "", "",
       "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5\n"
       "   /PaintProc { pop 0 0 1 setrgbcolor 0 0 .25 .25 rectfill .25 .25 .25 .25 rectfill } >>\n"
       "matrix makepattern setpattern 10 10 80 80 rectfill",
       {{12, 12, 88, 88, {128, 128, 255, 255}}, {0, 0, 9, 100, kWhite}}},
      {"PsUncolouredHatchUnderAClip", false, "", "",
       "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 0.25 0.25] /XStep 0.25 /YStep 0.25\n"
       "   /PaintProc { pop 0 0 0.25 0.0625 rectfill } >> matrix makepattern /p exch def\n"
       "[/Pattern /DeviceRGB] setcolorspace 0 1 0 p setcolor\n"
       "newpath 0 0 moveto 50 0 lineto 50 100 lineto 0 100 lineto closepath clip 10 10 80 80 rectfill",
       {{12, 12, 48, 88, {191, 255, 191, 255}}, {51, 0, 100, 100, kWhite}}},
      {"PsSmallFillsInColoursOfTheirOwn", false, "", "",
       "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 0.25 0.25] /XStep 0.25 /YStep 0.25\n"
       "   /PaintProc { pop 0 0 0.25 0.0625 rectfill } >> matrix makepattern /p exch def\n"
       "[/Pattern /DeviceRGB] setcolorspace 1 0 0 p setcolor 10 10 20 20 rectfill 0 0 1 p setcolor 40 10 20 20 rectfill\n"
       "1 0 0 p setcolor 70 10 20 20 rectfill 0 1 0 p setcolor 10 40 20 20 rectfill",
       {{12, 12, 28, 28, {255, 191, 191, 255}}, {42, 12, 58, 28, {191, 191, 255, 255}},
        {72, 12, 88, 28, {255, 191, 191, 255}}, {12, 42, 28, 58, {191, 255, 191, 255}}}},
      // Lines of no width are drawn as wide as the thinnest line of the
      // page (half a pixel at 72 dpi), wider than their cells' step.
      {"PsHairlinesCloserThanAPixel", false, "", "",
       "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5\n"
       "   /PaintProc { pop 0 setgray 0 setlinewidth 0 0.25 moveto 0.5 0.25 lineto stroke } >>\n"
       "matrix makepattern setpattern 10 10 80 80 rectfill",
       {{12, 12, 88, 88, {0, 0, 0, 255}}}},
  };
}

TEST(PatternCellsPng, CellsFinerThanAPixelPaintTheirAverageColour) {
  for (const FineCase& c : fine_cases()) {
    SCOPED_TRACE(c.name);
    PngDir dir(std::string("pattern_cells_") + c.name);
    const std::string file = c.pdf ? dir.add("page.pdf", pdf_page(c.pattern_dict, c.cell, c.content))
                                   : dir.add("page.ps", ps_page(c.content));
    const auto run = png_e2e::png_run(dir, {"--device", "png", "--dpi", "72", file});
    const auto pic = render_test::read_png(dir.path + (c.pdf ? "/page.png" : "/page-0001.png"));
    ASSERT_TRUE(pic) << run.err;
    ASSERT_EQ(pic->width, 100u);
    for (const Region& r : c.regions) {
      int worst = 0;
      Px worst_px{};
      for (auto y = static_cast<std::uint32_t>(100 - r.y1); y < static_cast<std::uint32_t>(100 - r.y0); ++y) {
        for (auto x = static_cast<std::uint32_t>(r.x0); x < static_cast<std::uint32_t>(r.x1); ++x) {
          const Px p = png_px(*pic, x, y);
          const int off = std::max({std::abs(p.r - r.color.r), std::abs(p.g - r.color.g),
                                    std::abs(p.b - r.color.b), std::abs(p.a - r.color.a)});
          if (off > worst) {
            worst = off;
            worst_px = p;
          }
        }
      }
      EXPECT_LE(worst, 3) << "box " << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1 << " holds " << worst_px
                          << ", not " << r.color;
    }
  }
}

// A cell of one hairline across its whole width, on a lattice whose steps
// are no whole number of pixels (20.4 by 3.25 points: 20.4 by 3.25 pixels
// at 72 dpi, 42.5 by 6.77 at 150), filling a square of 70 points. Upright
// cells land on whole pixels: every line of the square is drawn alike, at
// 72 dpi on one row, and each runs on unbroken where its cell meets the
// next, from PostScript and from PDF.
struct HatchCase {
  const char* name;
  bool pdf;
  int dpi;
  bool one_row;
};

TEST(PatternCellsPng, UprightCellsLandOnWholePixelsAlike) {
  const std::string ps =
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20.4 1] /XStep 20.4 /YStep 3.25\n"
      "   /PaintProc { pop 0 setgray 0.5 setlinewidth 0 0.5 moveto 20.4 0.5 lineto stroke } >>\n"
      "matrix makepattern setpattern 10 10 70 70 rectfill";
  const std::string dict = "/PaintType 1 /BBox [0 0 20.4 1] /XStep 20.4 /YStep 3.25";
  const std::string cell = "0 G 0.5 w 0 0.5 m 20.4 0.5 l S";
  const std::string content = "/Pattern cs /P0 scn 10 10 70 70 re f";
  for (const HatchCase& c : {HatchCase{"ps_72", false, 72, true}, HatchCase{"ps_150", false, 150, false},
                             HatchCase{"pdf_72", true, 72, true}, HatchCase{"pdf_150", true, 150, false}}) {
    SCOPED_TRACE(c.name);
    PngDir dir(std::string("pattern_hatch_") + c.name);
    const std::string file = c.pdf ? dir.add("page.pdf", pdf_page(dict, cell, content)) : dir.add("page.ps", ps_page(ps));
    const auto run = png_e2e::png_run(dir, {"--device", "png", "--dpi", std::to_string(c.dpi), file});
    const auto pic = render_test::read_png(dir.path + (c.pdf ? "/page.png" : "/page-0001.png"));
    ASSERT_TRUE(pic) << run.err;
    // The square's pixels less a margin of two on each side, for its
    // anti-aliased edges.
    const double px = c.dpi / 72.0;
    const auto from = static_cast<std::uint32_t>(std::ceil(20 * px)) + 2;
    const auto to = static_cast<std::uint32_t>(std::floor(80 * px)) - 2;
    ASSERT_LT(to, pic->width);
    // Each column's lines, top down: the ink (255 less red) of the rows of
    // each run of inked rows.
    using Lines = std::vector<std::vector<int>>;
    const auto lines_of = [&](std::uint32_t x) {
      Lines lines;
      bool in_line = false;
      for (std::uint32_t y = from; y < to; ++y) {
        const int ink = 255 - png_px(*pic, x, y).r;
        if (ink > 0 && !in_line) lines.emplace_back();
        if (ink > 0) lines.back().push_back(ink);
        in_line = ink > 0;
      }
      return lines;
    };
    // Alike: the same lines of the same rows, each pixel within a few
    // levels (a cell stretched to a step rounded up and one rounded down
    // scan their edges a little differently).
    const auto alike = [](const Lines& a, const Lines& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return false;
        for (std::size_t q = 0; q < a[k].size(); ++q)
          if (std::abs(a[k][q] - b[k][q]) > 4) return false;
      }
      return true;
    };
    const Lines first = lines_of(from);
    // A whole line at each end may be cut by the margin.
    ASSERT_GE(first.size(), static_cast<std::size_t>(60 / 3.25) - 2);
    const std::vector<int>& line = first[1];
    for (std::size_t k = 1; k + 1 < first.size(); ++k)
      EXPECT_EQ(first[k], line) << "line " << k << " of column " << from << " is drawn unlike the second";
    if (c.one_row) {
      EXPECT_EQ(line.size(), 1u);
    }
    for (std::uint32_t x = from + 1; x < to; ++x) {
      const Lines here = lines_of(x);
      EXPECT_TRUE(alike(here, first)) << "column " << x << " has " << here.size() << " lines, the first of "
                                      << (here.empty() ? 0 : here[0].size()) << " rows, unlike column " << from;
    }
  }
}

}  // namespace fine_pattern_cells
}  // namespace
