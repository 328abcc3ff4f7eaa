// PostScript pages rendered to PNG files by the vorn executable and read
// back: exact boxes at two resolutions, anti-aliased edges, fill rules,
// dashes and clips, and painting with what a long job kept through many
// collections of its garbage.
#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

// The reference of a page sees an edge moved by one pixel, and a pixel
// one level off passes.
TEST_F(PngRender, ReferencesSeeAMovedEdge) {
  PngDir dir("png_reference");
  const PngPicture page = png_render(dir, "10 20 30 40 rectfill", {"--dpi", "72"});
  const std::string name = "PngRender.ReferencesSeeAMovedEdge-1";
  EXPECT_EQ(reference_mismatch(page, name), "");
  PngPicture wider = page, lighter = page;
  for (std::uint32_t y = 732; y < 772; ++y) {
    std::uint8_t* px = wider.rgba.data() + (std::size_t{y} * page.width + 40) * 4;
    px[0] = px[1] = px[2] = 0, px[3] = 255;
  }
  EXPECT_NE(reference_mismatch(wider, name), "");
  lighter.rgba[(std::size_t{750} * page.width + 20) * 4] = 1;
  EXPECT_EQ(reference_mismatch(lighter, name), "");
  lighter.rgba[(std::size_t{750} * page.width + 20) * 4] = 64;
  EXPECT_NE(reference_mismatch(lighter, name), "");
}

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

// The painting procedure, the colour space with its tint transform, the
// path's numbers kept in an array and a gsave level all outlive the
// collections that a loop making garbage sets off.
TEST_F(PngRender, PaintingWithWhatCollectionsKept) {
  PngDir dir("png_collections");
  const std::string body =
      "/box { aload pop 4 2 roll moveto exch dup 0 rlineto exch 0 exch rlineto neg 0 rlineto closepath fill } def "
      "/where-to [ 100 200 50 60 ] def "
      "[ /Separation /Spot /DeviceRGB [ 0 0 ] cvx ] setcolorspace 1 setcolor gsave "
      "0 1 1 150000 { pop 20 array pop 50 string pop matrix pop 2 dict pop } for "
      "2 vmreclaim grestore where-to box";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  ASSERT_EQ(pic.width, 612u);
  // x 100 .. 150, y 200 .. 260: rows 532 .. 591.
  EXPECT_EQ(png_px(pic, 101, 533), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 149, 590), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 99, 560), kPngNothing);
  EXPECT_EQ(png_px(pic, 151, 560), kPngNothing);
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

// A page of many overlapping curves, strokes (some dashed, some clipped)
// and small shapes, drawn in several bands: its pixels must stay what the
// rasterizer has always made of it drawn whole, as one band, whatever the
// number of threads (the bands once cut its curves at their rows and drew
// them another way).
TEST_F(PngRender, HeavyVectorPageKeepsItsPixels) {
  PngDir dir("png_heavy");
  const std::string body = R"(
/seed 4242 def
/rnd { seed 75 mul 74 add 65537 mod /seed exch def seed 65537 div } bind def
/rx { rnd 612 mul } bind def
/ry { rnd 792 mul } bind def
0 1 119 {
  3 mod 0 eq /eo exch def
  rnd rnd rnd setrgbcolor
  rx ry moveto rx ry rx ry rx ry curveto rx ry rx ry rx ry curveto closepath
  eo { eofill } { fill } ifelse
} for
0 1 599 {
  gsave
  dup 7 mod 0 eq { [6 3] 0 setdash } if
  11 mod 0 eq { 306 396 200 0 360 arc clip newpath } if
  rnd 0.6 mul setgray
  rnd 1.5 mul 0.05 add setlinewidth
  rx ry moveto rx ry rx ry rx ry curveto stroke
  grestore
} for
0 1 799 {
  pop
  rnd 0.5 mul setgray
  /x rx def /y ry def
  x y moveto x 6 add y 2 add lineto x 3 add y 7 add lineto closepath fill
} for
)";
  // FNV-1a of the RGBA bytes.
  auto digest = [](const PngPicture& p) {
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : p.rgba) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  for (const char* threads : {"1", "3"}) {
    const PngPicture p = png_render(dir, body, {"--dpi", "150", "--threads", threads});
    ASSERT_EQ(p.width, 1275u);
    ASSERT_EQ(p.height, 1650u);
    EXPECT_EQ(digest(p), 0x67ce4a22dc398fd8ull) << "threads " << threads;
  }
}

}  // namespace
