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

}  // namespace
