// Constructs that common producers of PostScript write, each on a page of
// its own, run by the vorn executable to PNG without a job failure and
// checked by their pixels: a file stored from currentfile as an image's
// data source, user paths encoded with number strings, shading patterns,
// and colours read back with currentcolor and set again.

#include <string>

#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

// The idiom of image writers that keep the program file in a variable and
// name it in the image dictionary: the name must give the file as data, not
// run the samples behind the operator as program text.
TEST(ProducersPng, ImageDataFromAStoredCurrentFile) {
  PngDir dir("producers-currentfile");
  // 2 x 1 RGB samples, 8 bits: red, then blue.
  const std::string samples = std::string("\xff\x00\x00\x00\x00\xff", 6);
  const std::string body = "/imagefile currentfile def\n"
                           "/DeviceRGB setcolorspace 100 400 translate 200 100 scale\n"
                           "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
                           "   /ImageMatrix [2 0 0 -1 0 1] /DataSource imagefile >> image\n" +
                           samples + "\n0 1 0 setrgbcolor 0 -2 1 1 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 150, png_row(450)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 250, png_row(450)), (Px{0, 0, 255, 255}));
  // The program goes on after the samples: the square below is green.
  EXPECT_EQ(png_px(pic, 150, png_row(250)), (Px{0, 255, 0, 255}));
}

// Music engravers keep their glyphs as encoded user paths whose operands
// are number strings, and others hand literal procedures to ufill.
TEST(ProducersPng, EncodedUserPathsWithNumberStrings) {
  PngDir dir("producers-userpath");
  const std::string body =
      // setbbox, moveto 100 600, lineto 200 600 and 200 700, closepath.
      "[<9520000a 0064 0258 00c8 02bc 0064 0258 00c8 0258 00c8 02bc> <00 01 2203 0a>] ufill\n"
      // A rectangle in reals, low byte first, to the right, in red.
      "1 0 0 setrgbcolor\n"
      "[<95b00800 00007043 00001644 00009643 00001644 00009643 00002f44 00007043 00002f44> <01 2303 0a>] ufill\n"
      "0 0 1 setrgbcolor {400 600 moveto 500 600 lineto 500 700 lineto closepath} cvlit ufill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 180, png_row(620)), kPngInk);
  EXPECT_EQ(png_px(pic, 120, png_row(680)).a, 0);  // above the diagonal
  EXPECT_EQ(png_px(pic, 290, png_row(650)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 480, png_row(620)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 420, png_row(680)).a, 0);
}

// A shading pattern: the shading, placed by the pattern matrix, painted
// where the fill and the stroke paint and nowhere else.
TEST(ProducersPng, ShadingPatternFillsAndStrokes) {
  PngDir dir("producers-shading-pattern");
  const std::string body =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]\n"
      "   /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>\n"
      "[1 0 0 1 100 0] makepattern /sh exch def\n"
      "/Pattern setcolorspace sh setcolor 100 600 200 100 rectfill\n"
      "20 setlinewidth 100 400 moveto 300 400 lineto stroke";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  const Px left = png_px(pic, 102, png_row(650)), right = png_px(pic, 297, png_row(650));
  EXPECT_GT(left.r, 240);
  EXPECT_LT(left.b, 15);
  EXPECT_EQ(left.a, 255);
  EXPECT_LT(right.r, 15);
  EXPECT_GT(right.b, 240);
  const Px middle = png_px(pic, 200, png_row(650));
  EXPECT_NEAR(middle.r, 128, 8);
  EXPECT_NEAR(middle.b, 128, 8);
  // Extend reaches past the ends, the fill's area does not.
  EXPECT_EQ(png_px(pic, 50, png_row(650)).a, 0);
  EXPECT_EQ(png_px(pic, 200, png_row(750)).a, 0);
  EXPECT_GT(png_px(pic, 102, png_row(400)).r, 240);
  EXPECT_GT(png_px(pic, 297, png_row(400)).b, 240);
  EXPECT_EQ(png_px(pic, 200, png_row(420)).a, 0);
}

// An uncoloured tiling pattern in [/Pattern /DeviceRGB]: the base space's
// components come before the pattern, and the stripes take their colour.
TEST(ProducersPng, UncolouredPatternWithBaseComponents) {
  PngDir dir("producers-uncoloured-pattern");
  const std::string body =
      "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop 0 0 5 10 rectfill } >> matrix makepattern /stripes exch def\n"
      "[/Pattern /DeviceRGB] setcolorspace 0 0.5 0 stripes setcolor\n"
      "100 600 200 100 rectfill\n"
      // Nothing of the operands is left over.
      "count 0 eq { 0 0 1 } { 1 0 0 } ifelse setrgbcolor 100 400 50 50 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 102, png_row(650)), (Px{0, 128, 0, 255}));
  EXPECT_EQ(png_px(pic, 202, png_row(650)), (Px{0, 128, 0, 255}));
  EXPECT_EQ(png_px(pic, 107, png_row(650)).a, 0);
  EXPECT_EQ(png_px(pic, 102, png_row(720)).a, 0);
  EXPECT_EQ(png_px(pic, 120, png_row(420)), (Px{0, 0, 255, 255}));
}

// Text and imagemask painted by a pattern: the glyphs and the stencil show
// the pattern, in no other colour.
TEST(ProducersPng, TextAndImagemaskThroughAPattern) {
  PngDir dir("producers-pattern-text");
  const std::string body =
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8\n"
      "   /PaintProc { pop 1 0 0 setrgbcolor 0 0 8 8 rectfill } >> matrix makepattern /red exch def\n"
      "/Pattern setcolorspace red setcolor\n"
      "/Helvetica findfont 120 scalefont setfont 100 550 moveto (HI) show\n"
      "gsave 400 200 translate 100 100 scale 2 2 true [2 0 0 -2 0 2] {<8040>} imagemask grestore";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  std::size_t red = 0, other = 0;
  for (std::uint32_t y = png_row(680); y < png_row(550); ++y)
    for (std::uint32_t x = 90; x < 300; ++x) {
      const Px p = png_px(pic, x, y);
      if (p.a == 0) continue;
      (p.r == 255 && p.g == 0 && p.b == 0 ? red : other)++;
    }
  // Straight colour: the glyphs' edges are red too, with less alpha.
  EXPECT_GT(red, 3000u);
  EXPECT_LT(other, red / 20);
  EXPECT_EQ(png_px(pic, 425, png_row(275)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 475, png_row(225)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 475, png_row(275)).a, 0);
  EXPECT_EQ(png_px(pic, 425, png_row(225)).a, 0);
}

// The idiom that keeps a colour with currentcolor and sets it again later,
// in an Indexed space: one index comes back and nothing is left over.
TEST(ProducersPng, IndexedCurrentColorRoundTrip) {
  PngDir dir("producers-indexed-currentcolor");
  const std::string body =
      "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>] setcolorspace 2 setcolor\n"
      "/kept [currentcolor] def 0 setcolor\n"
      "kept aload pop setcolor 100 600 100 100 rectfill\n"
      "count 0 eq kept length 1 eq and { 1 } { 0 } ifelse setcolor 300 600 100 100 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 150, png_row(650)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 350, png_row(650)), (Px{0, 255, 0, 255}));
}

}  // namespace
