// Constructs that common producers of PostScript write, each on a page of
// its own, run by the vorn executable to PNG without a job failure and
// checked by their pixels: a file stored from currentfile as an image's
// data source, user paths encoded with number strings, shading patterns,
// tiling patterns made before their names or around a path, rectstroke
// with a pen matrix, colours read back with currentcolor and set again, the
// pictures of pdfmark that a TeX graphics driver's fadings are made of, a
// stroked font painted by a pattern, and a soft mask left to the page.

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

// A TeX graphics driver's fading: it finds pdfmark in systemdict, defines
// the fading's picture once (a shading from white to black) with /BP and
// /EP at the top of the page, inside save and restore, and uses it, twice
// the size, as the luminosity mask of a green square through /SP. The
// picture paints nothing where it was defined; the square fades from left
// to right.
TEST(ProducersPng, PdfmarkPicturesAsAFadingsMask) {
  PngDir dir("producers-pdfmark-pictures");
  const std::string body =
      "systemdict /pdfmark known { 0 0 1 setrgbcolor 0 700 20 20 rectfill } if\n"
      "save\n"
      "gsave 300 500 translate mark /_objdef {fade} /BBox [0 0 100 100] /BP pdfmark grestore\n"
      "gsave 300 500 translate\n"
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0]\n"
      "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >> >> >>\n"
      "matrix makepattern setpattern 0 0 100 100 rectfill\n"
      "grestore\n"
      "mark /EP pdfmark\n"
      "restore\n"
      "0 1 0 setrgbcolor\n"
      "gsave 100 100 translate 2 2 scale\n"
      "true << /Subtype /Luminosity >> 0 0 100 100 .begintransparencymaskgroup\n"
      "gsave mark {fade} /SP pdfmark grestore\n"
      "0 .endtransparencymask\n"
      "0 0 100 100 rectfill\n"
      "grestore";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 10, png_row(710)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 350, png_row(550)), kPngNothing);
  for (const auto& [x, alpha] : {std::pair{104, 250}, std::pair{200, 128}, std::pair{296, 5}}) {
    const Px p = png_px(pic, x, png_row(200));
    EXPECT_EQ((Px{p.r, p.g, p.b, 0}), (Px{0, 255, 0, 0})) << x;
    EXPECT_NEAR(p.a, alpha, 6) << x;
  }
  EXPECT_EQ(png_px(pic, 200, png_row(320)), kPngNothing);
}

// The same driver's transparency group: a picture of two overlapping red
// squares painted at full opacity, made a group by /PUT, painted by /SP at
// half opacity: the squares and their overlap are one half-transparent
// area. Another /PUT on a name that is no picture's is dropped.
TEST(ProducersPng, PdfmarkPictureAsATransparencyGroup) {
  PngDir dir("producers-pdfmark-group");
  const std::string body =
      "0.5 setfillopacity\n"
      "mark /_objdef {group} /BBox [0 0 612 792] /BP pdfmark\n"
      "gsave 1 setfillopacity 1 0 0 setrgbcolor 100 100 100 100 rectfill 150 150 100 100 rectfill grestore\n"
      "mark /EP pdfmark\n"
      "mark {group} << /Group << /S /Transparency /I true /K false >> >> /PUT pdfmark\n"
      "mark {other} << /Group << /S /Transparency >> >> /PUT pdfmark\n"
      "mark {group} /SP pdfmark";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  for (const auto& [x, y] : {std::pair{120, 120}, std::pair{175, 175}, std::pair{230, 230}})
    EXPECT_TRUE(nearly_equal(png_px(pic, x, png_row(y)), Px{255, 0, 0, 128}, 2)) << png_px(pic, x, png_row(y));
  EXPECT_EQ(png_px(pic, 120, png_row(230)), kPngNothing);
}

// Pictures misused: each mark that cannot be used says so and the job goes
// on. A /BP without /BBox captures nothing (its square is on the page); a
// picture a form's PaintProc leaves open ends with the form, its painting
// with it; a picture still open at showpage is ended there, kept for the
// next page; a picture of a flat CTM is not painted.
TEST(ProducersPng, PdfmarkPicturesMisused) {
  PngDir dir("producers-pdfmark-misused");
  dir.add("doc.ps",
          "%!PS\n"
          "mark /EP pdfmark\n"
          "mark {none} /SP pdfmark\n"
          "mark /_objdef {nobox} /BP pdfmark\n"
          "0 0 1 setrgbcolor 100 100 50 50 rectfill\n"
          "/f << /FormType 1 /BBox [0 0 612 792] /Matrix [1 0 0 1 0 0] /PaintProc { pop\n"
          "  mark /_objdef {inner} /BBox [0 0 612 792] /BP pdfmark 0 1 0 setrgbcolor 300 300 50 50 rectfill } >> def\n"
          "gsave f execform grestore\n"
          "mark {inner} /SP pdfmark\n"
          "gsave [0 0 0 0 0 0] setmatrix mark /_objdef {flat} /BBox [0 0 1 1] /BP pdfmark mark /EP pdfmark\n"
          "  mark {flat} /SP pdfmark grestore\n"
          "mark /_objdef {open} /BBox [0 0 612 792] /BP pdfmark\n"
          "1 0 0 setrgbcolor 200 200 50 50 rectfill\n"
          "showpage\n"
          "mark {open} /SP pdfmark\n"
          "showpage\n");
  const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "doc.ps"});
  for (const char* warning : {"pdfmark /EP: no picture of /BP is open", "pdfmark /SP: {none} names no picture",
                              "pdfmark /BP: no /BBox of four numbers", "pdfmark /SP: {inner} names no picture",
                              "pdfmark /SP: the picture's matrix cannot be inverted"})
    EXPECT_NE(run.err.find(warning), std::string::npos) << warning << "\n" << run.err;
  const auto first = read_png(dir.path + "/doc-0001.png");
  const auto second = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(first && second) << run.err;
  EXPECT_EQ(png_px(*first, 125, png_row(125)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(*first, 325, png_row(325)), kPngNothing);
  EXPECT_EQ(png_px(*first, 225, png_row(225)), kPngNothing);
  EXPECT_EQ(png_px(*second, 225, png_row(225)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*second, 125, png_row(125)), kPngNothing);
}

// A picture made on a page that --pages leaves out is still made, for the
// pages that use it; what the null device paints inside it is not kept.
TEST(ProducersPng, PdfmarkPictureMadeOnAPageLeftOut) {
  PngDir dir("producers-pdfmark-left-out");
  dir.add("doc.ps",
          "%!PS\n"
          "mark /_objdef {p} /BBox [0 0 612 792] /BP pdfmark\n"
          "1 0 0 setrgbcolor 200 200 50 50 rectfill\n"
          "gsave nulldevice 0 0 1 setrgbcolor 300 300 50 50 rectfill grestore\n"
          "mark /EP pdfmark\n"
          "showpage\n"
          "mark {p} /SP pdfmark\n"
          "showpage\n");
  const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "--pages", "2", "doc.ps"});
  EXPECT_FALSE(dir.has("doc-0001.png"));
  const auto page = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(page) << run.err;
  EXPECT_EQ(png_px(*page, 225, png_row(225)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*page, 325, png_row(325)), kPngNothing);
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

// setpattern with an uncoloured pattern takes the components of the space
// that is current (here DeviceRGB, after setrgbcolor): r g b pattern.
TEST(ProducersPng, UncolouredPatternBySetpattern) {
  PngDir dir("producers-uncoloured-setpattern");
  const std::string body =
      "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop 0 0 5 10 rectfill } >> matrix makepattern /stripes exch def\n"
      "0 0 0 setrgbcolor 1 0 0 stripes setpattern 100 600 200 100 rectfill\n"
      "count 0 eq { 0 0 1 } { 0 1 0 } ifelse setrgbcolor 100 400 50 50 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 102, png_row(650)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 292, png_row(650)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 107, png_row(650)).a, 0);
  EXPECT_EQ(png_px(pic, 120, png_row(420)), (Px{0, 0, 255, 255}));
}

// Grace's patterned bars: the bar's path first, then an uncoloured pattern
// made on the spot whose PaintProc paints a stencil, set with the bar's
// colour in [/Pattern /DeviceRGB], then fill. The stencil paints in that
// colour, in stripes half a cell tall.
TEST(ProducersPng, GracePatternedBars) {
  PngDir dir("producers-grace-bars");
  const std::string body =
      "/PTRN { /pat_bits exch def << /PaintType 2 /PatternType 1 /TilingType 1 /BBox [0 0 16 16]\n"
      "   /XStep 16 /YStep 16 /PaintProc { pop 16 16 true [-1 0 0 -1 16 16] pat_bits imagemask } >>\n"
      "   [0.5 0 0 0.5 0 0] makepattern } def\n"
      "/Stripes { <ffffffffffffffffffffffffffffffff00000000000000000000000000000000> PTRN } bind def\n"
      "newpath 100 100 moveto 100 300 lineto 200 300 lineto 200 100 lineto closepath\n"
      "[/Pattern /DeviceRGB] setcolorspace 1 0 0 Stripes setcolor fill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  std::size_t red = 0, empty = 0, other = 0;
  for (std::uint32_t y = png_row(290); y < png_row(110); ++y)
    for (std::uint32_t x = 110; x < 190; ++x) {
      const Px p = png_px(pic, x, y);
      if (p == Px{255, 0, 0, 255}) ++red;
      else if (p.a == 0) ++empty;
      else ++other;
    }
  EXPECT_GT(red, 3000u);
  EXPECT_GT(empty, 3000u);
  EXPECT_EQ(other, 0u);
}

// A pattern made while the current colour is another uncoloured pattern
// (Grace makes each bar's pattern right after filling the last): the new
// cell is a stencil for its own colour, not a fill with the old pattern.
TEST(ProducersPng, UncolouredPatternMadeWhilePaintingWithAnother) {
  PngDir dir("producers-pattern-under-pattern");
  const std::string body =
      "/mk { << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop 0 0 5 10 rectfill } >> matrix makepattern } def\n"
      "[/Pattern /DeviceRGB] setcolorspace 0 0.5 0 mk setcolor 100 600 200 100 rectfill\n"
      "1 0 0 mk setcolor 100 400 200 100 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 102, png_row(650)), (Px{0, 128, 0, 255}));
  EXPECT_EQ(png_px(pic, 102, png_row(450)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 107, png_row(450)).a, 0);
}

// Two idioms of patterns made before they can be painted. fig2dev's prolog
// makes its hatch patterns before it defines the names their PaintProcs
// use; Grace builds a wedge's path, makes the pattern, then fills the path.
// The cell is painted at the first fill, in a graphics state of its own,
// under the pattern matrix of makepattern (a scale of 2 here).
TEST(ProducersPng, PatternsMadeBeforeTheirNamesAndAroundAPath) {
  PngDir dir("producers-deferred-patterns");
  const std::string body =
      "/hatch << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "   /PaintProc { pop 0 0 1 setrgbcolor n 0 0 m 0 10 l s } >> [2 0 0 2 0 0] makepattern def\n"
      "/n { newpath } def /m { moveto } def /l { lineto } def /s { 4 setlinewidth stroke } def\n"
      "300 300 translate 3 3 scale hatch setpattern -20 -20 40 40 rectfill\n"
      "initmatrix 1 0 0 setrgbcolor 100 100 moveto 200 100 lineto 200 200 lineto closepath\n"
      "/wedge << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8\n"
      "   /PaintProc { pop 0 0 4 8 rectfill } >> matrix makepattern def\n"
      "currentpoint 100 eq exch 100 eq and currentrgbcolor pop pop 1 eq and\n"
      "{ wedge setpattern fill } { 0 setgray 0 0 50 50 rectfill } ifelse";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  // The hatch: blue lines 8 wide (4 under the pattern's scale of 2) every
  // 20 units from x 0 of the pattern space, whatever the CTM of the fill.
  EXPECT_EQ(png_px(pic, 280, png_row(300)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 301, png_row(300)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 290, png_row(300)).a, 0);
  EXPECT_EQ(png_px(pic, 310, png_row(300)).a, 0);
  // The wedge: red stripes (the colour makepattern saw) 4 of every 8 units,
  // inside the triangle only; the path and the point survived makepattern.
  EXPECT_EQ(png_px(pic, 193, png_row(150)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 197, png_row(150)).a, 0);
  EXPECT_EQ(png_px(pic, 130, png_row(180)).a, 0);
  EXPECT_EQ(png_px(pic, 25, png_row(25)).a, 0);
}

// rectstroke with a matrix operand: the rectangles lie where the CTM puts
// them, and the matrix shapes the pen (here 4 wide and 16 tall), for the
// numbers, the array and the encoded number string forms.
TEST(ProducersPng, RectstrokeWithAPenMatrix) {
  PngDir dir("producers-rectstroke-matrix");
  const std::string body =
      "4 setlinewidth 100 500 100 50 [1 0 0 4 0 0] rectstroke\n"
      "[300 500 100 50] [1 0 0 4 0 0] rectstroke\n"
      "<95000004 00000064 000000c8 00000064 00000032> [1 0 0 4 0 0] rectstroke\n"
      "count 0 eq { 0 0 1 setrgbcolor 400 100 20 20 rectfill } if";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  for (const std::uint32_t x0 : {100u, 300u}) {
    // The left side: 4 wide; the top side: 16 tall.
    EXPECT_EQ(png_px(pic, x0 - 2, png_row(525)), kPngInk) << x0;
    EXPECT_EQ(png_px(pic, x0 + 1, png_row(525)), kPngInk) << x0;
    EXPECT_EQ(png_px(pic, x0 - 3, png_row(525)).a, 0) << x0;
    EXPECT_EQ(png_px(pic, x0 + 2, png_row(525)).a, 0) << x0;
    EXPECT_EQ(png_px(pic, x0 + 50, png_row(557)), kPngInk) << x0;
    EXPECT_EQ(png_px(pic, x0 + 50, png_row(543)), kPngInk) << x0;
    EXPECT_EQ(png_px(pic, x0 + 50, png_row(541)).a, 0) << x0;
    EXPECT_EQ(png_px(pic, x0 + 50, png_row(559)).a, 0) << x0;
  }
  // The encoded string: 100 200 100 50.
  EXPECT_EQ(png_px(pic, 99, png_row(225)), kPngInk);
  EXPECT_EQ(png_px(pic, 150, png_row(257)), kPngInk);
  EXPECT_EQ(png_px(pic, 150, png_row(241)).a, 0);
  EXPECT_EQ(png_px(pic, 410, png_row(110)), (Px{0, 0, 255, 255}));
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

// A stroked font (PaintType 2) painted by a pattern: the pattern fills the
// outline of each glyph's stroke, in no other colour, and the inside of a
// stem wider than the stroke stays empty.
TEST(ProducersPng, StrokedFontThroughAPattern) {
  PngDir dir("producers-pattern-stroked-font");
  const std::string body =
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8\n"
      "   /PaintProc { pop 1 0 0 setrgbcolor 0 0 8 8 rectfill } >> matrix makepattern /red exch def\n"
      "/Helvetica findfont dup length dict copy begin /PaintType 2 def /StrokeWidth 40 def\n"
      "  currentdict end /Helvetica-Outline exch definefont pop\n"
      "/Helvetica-Outline findfont 120 scalefont setfont\n"
      "/Pattern setcolorspace red setcolor 100 550 moveto (I) show";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  std::size_t red = 0, other = 0;
  for (std::uint32_t y = png_row(700); y < png_row(540); ++y)
    for (std::uint32_t x = 90; x < 160; ++x) {
      const Px p = png_px(pic, x, y);
      if (p.a == 0) continue;
      (p.r == 255 && p.g == 0 && p.b == 0 ? red : other)++;
    }
  EXPECT_GT(red, 500u);
  EXPECT_EQ(other, 0u);
  // The stem of the I runs from 111.3 to 122.6 at this size; the stroke
  // of its outline is 4.8 points wide.
  EXPECT_EQ(png_px(pic, 111, png_row(600)), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(pic, 116, png_row(600)).a, 0);
  EXPECT_EQ(png_px(pic, 122, png_row(600)), (Px{255, 0, 0, 255}));
}

// A luminosity mask begun as the drawing drivers begin it, with no gsave
// around it, masks what is painted after it and ends with the page.
TEST(ProducersPng, ASoftMaskBegunWithoutGsaveEndsWithThePage) {
  PngDir dir("producers-mask-without-gsave");
  const std::string body =
      "true << /Subtype /Luminosity >> 0 0 612 792 .begintransparencymaskgroup\n"
      "1 setgray 150 150 200 200 rectfill 0 .endtransparencymask\n"
      "0 0 1 setrgbcolor 100 100 300 300 rectfill";
  const PngPicture pic = png_render(dir, body, {"--dpi", "72"});
  EXPECT_EQ(png_px(pic, 250, png_row(250)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 155, png_row(340)), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(pic, 120, png_row(120)).a, 0);
  EXPECT_EQ(png_px(pic, 370, png_row(250)).a, 0);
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
