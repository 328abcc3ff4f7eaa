// PostScript pages rendered to PNG files by the vorn executable and read
// back: exact boxes at two resolutions, anti-aliased edges, fill rules,
// dashes and clips.
#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

TEST_F(PngRender, FilledRectangleBoxAt72And300Dpi) {
  PngDir dir("png_rect");
  const std::string body = "10 20 30 40 rectfill";
  const PngPicture low = png_render(dir, body, {"--dpi", "72"});
  ASSERT_EQ(low.width, 612u);
  ASSERT_EQ(low.height, 792u);
  EXPECT_EQ(low.color_type, 6);
  EXPECT_EQ(low.bit_depth, 8);
  // x 10 .. 40, y 20 .. 60: rows 732 .. 771 from the top.
  EXPECT_EQ(png_px(low, 10, 732), kPngInk);
  EXPECT_EQ(png_px(low, 39, 771), kPngInk);
  EXPECT_EQ(png_px(low, 9, 750), kPngNothing);
  EXPECT_EQ(png_px(low, 40, 750), kPngNothing);
  EXPECT_EQ(png_px(low, 20, 731), kPngNothing);
  EXPECT_EQ(png_px(low, 20, 772), kPngNothing);
  const PngPicture high = png_render(dir, body, {"--dpi", "300"});
  ASSERT_EQ(high.width, 2550u);
  ASSERT_EQ(high.height, 3300u);
  // x 41.67 .. 166.67; rows 3050 .. 3216.67.
  EXPECT_EQ(png_px(high, 42, 3050), kPngInk);
  EXPECT_EQ(png_px(high, 165, 3215), kPngInk);
  EXPECT_EQ(png_px(high, 40, 3100), kPngNothing);
  EXPECT_EQ(png_px(high, 167, 3100), kPngNothing);
  EXPECT_EQ(png_px(high, 100, 3049), kPngNothing);
  EXPECT_EQ(png_px(high, 100, 3217), kPngNothing);
  EXPECT_EQ(png_px(high, 1000, 1000), kPngNothing);
}

TEST_F(PngRender, AntiAliasedEdgeAndNoAa) {
  PngDir dir("png_aa");
  // The top edge at y = 30.5 covers half of row 761.
  const std::string body = "10 10 40 20.5 rectfill";
  const PngPicture aa = png_render(dir, body, {"--dpi", "72"});
  const Px edge = png_px(aa, 20, 761);
  EXPECT_GT(edge.a, 100);
  EXPECT_LT(edge.a, 160);
  EXPECT_EQ(png_px(aa, 20, 762), kPngInk);
  const PngPicture hard = png_render(dir, body, {"--dpi", "72", "--no-aa"});
  const int a = png_px(hard, 20, 761).a;
  EXPECT_TRUE(a == 0 || a == 255) << a;
}

TEST_F(PngRender, EvenOddStar) {
  PngDir dir("png_star");
  const std::string star = "newpath 72 130 moveto 100 30 lineto 20 95 lineto 124 95 lineto 44 30 lineto closepath ";
  const PngPicture eo = png_render(dir, star + "eofill", {"--dpi", "72"});
  const PngPicture nz = png_render(dir, star + "fill", {"--dpi", "72"});
  EXPECT_EQ(png_px(eo, 72, png_row(70)), kPngNothing);  // the middle
  EXPECT_EQ(png_px(nz, 72, png_row(70)), kPngInk);
  EXPECT_EQ(png_px(eo, 72, png_row(115)), kPngInk);     // the top point
}

TEST_F(PngRender, DashedStroke) {
  PngDir dir("png_dash");
  const PngPicture p =
      png_render(dir, "[10 5] 0 setdash 4 setlinewidth 0 72 moveto 144 72 lineto stroke", {"--dpi", "72"});
  EXPECT_EQ(png_px(p, 5, png_row(73)), kPngInk);
  EXPECT_EQ(png_px(p, 12, png_row(73)), kPngNothing);
  EXPECT_EQ(png_px(p, 17, png_row(73)), kPngInk);
}

TEST_F(PngRender, Clip) {
  PngDir dir("png_clip");
  const PngPicture p = png_render(dir, "20 20 50 50 rectclip 0 0 144 144 rectfill", {"--dpi", "72"});
  EXPECT_EQ(png_px(p, 30, png_row(30)), kPngInk);
  EXPECT_EQ(png_px(p, 10, png_row(30)), kPngNothing);
  EXPECT_EQ(png_px(p, 30, png_row(80)), kPngNothing);
}

}  // namespace
