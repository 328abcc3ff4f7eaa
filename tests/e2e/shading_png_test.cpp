// Shadings of every type through the vorn executable, rendered to PNG at
// 72 dpi and probed at known points: ramps with and without Extend, the
// function-based image, meshes and patch meshes from arrays, strings and
// files, coloured by their components or through a Function.

#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"

namespace {
namespace shading_pages {

using namespace png_e2e;

struct Probe {
  const char* what;
  double x, y;  // points, on the page
  Px want;
  int tol = 4;
};

const Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
const Px kNone{255, 255, 255, 0};

// Each shading is painted inside a clip of its own.
const char* kPage = R"(
% Axial, red to blue from x 50 to 150, without and with Extend.
gsave 0 700 200 40 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 150 0]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill
grestore
gsave 0 640 200 40 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 150 0] /Extend [true true]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill
grestore
% Radial, white at the centre to black at radius 30, without and with Extend.
gsave 220 640 100 100 rectclip
<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [270 690 0 270 690 30]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1] /C1 [0] >> >> shfill
grestore
gsave 320 640 100 100 rectclip
<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [370 690 0 370 690 30] /Extend [false true]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1] /C1 [0] >> >> shfill
grestore
% Function-based: red is x, green y over the unit square mapped to 100 x 100.
gsave 440 640 100 100 rectclip
<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 440 640] /Function {0} >> shfill
grestore
% A sampled function over a Separation space (tint 1 is black).
gsave 0 560 200 40 rectclip
<< /ShadingType 2 /ColorSpace [/Separation /Ink /DeviceGray {1 exch sub}] /Coords [0 0 200 0]
   /Function << /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /DataSource <00FF> >> >> shfill
grestore
% Free-form triangles: a green one from an array, a blue one from 8-bit data.
<< /ShadingType 4 /ColorSpace /DeviceRGB
   /DataSource [0 400 0 0 1 0  0 400 100 0 1 0  0 500 0 0 1 0] >> shfill
<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8
   /Decode [0 255 0 255 0 1 0 1 0 1]
   /DataSource <00 78 64 0000FF  00 DC 64 0000FF  00 78 C8 0000FF> >> shfill
% A lattice of 2 x 2 vertices, red.
<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2
   /DataSource [300 400 0.5  380 400 0.5  300 480 0.5  380 480 0.5] >> shfill
% A Coons patch (red) and a tensor patch (blue), squares of 90.
<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [0
   0 200  0 230  0 260  0 290  30 290  60 290  90 290  90 260  90 230  90 200  60 200  30 200
   1 0 0  1 0 0  1 0 0  1 0 0] >> shfill
<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [0
   200 200  200 230  200 260  200 290  230 290  260 290  290 290  290 260  290 230  290 200  260 200  230 200
   230 230  230 260  260 260  260 230
   0 0 1  0 0 1  0 0 1  0 0 1] >> shfill
)";

TEST(ShadingPng, EveryTypeAtKnownPoints) {
  PngDir dir("shading-png");
  const PngPicture pic = png_render(dir, kPage, {"--dpi", "72"});
  const Probe probes[] = {
      {"axial start", 50.5, 720, kRed, 8},
      {"axial middle", 100, 720, {128, 0, 128, 255}},
      {"axial end", 149.5, 720, kBlue, 8},
      {"axial before, no Extend", 25, 720, kNone},
      {"axial after, no Extend", 175, 720, kNone},
      {"axial before, Extend", 25, 660, kRed},
      {"axial after, Extend", 175, 660, kBlue},
      {"radial centre", 270.5, 690.5, kWhite, 10},
      {"radial half way", 285, 690, {128, 128, 128, 255}, 10},
      {"radial outside, no Extend", 305, 690, kNone},
      {"radial outside, Extend", 410, 690, {0, 0, 0, 255}},
      {"function-based", 465, 665, {64, 64, 0, 255}, 4},
      {"function-based far corner", 530, 730, {230, 230, 0, 255}, 6},
      {"sampled Separation start", 1, 580, kWhite, 6},
      {"sampled Separation middle", 100, 580, {128, 128, 128, 255}, 6},
      {"triangle from an array", 420, 20, kGreen},
      {"outside the triangle", 480, 80, kNone},
      {"triangle from data", 140, 120, kBlue},
      {"lattice", 340, 440, {128, 128, 128, 255}},
      {"Coons patch", 45, 245, kRed},
      {"tensor patch", 245, 245, kBlue},
      {"between the patches", 145, 245, kNone},
  };
  for (const Probe& p : probes) {
    const Px got = png_px(pic, static_cast<std::uint32_t>(p.x), png_row(p.y));
    EXPECT_EQ(got.a, p.want.a) << p.what;
    if (p.want.a == 0) continue;
    EXPECT_NEAR(got.r, p.want.r, p.tol) << p.what;
    EXPECT_NEAR(got.g, p.want.g, p.tol) << p.what;
    EXPECT_NEAR(got.b, p.want.b, p.tol) << p.what;
  }
}

// A sampled function's samples from a ReusableStreamDecode filter over a
// procedure (one sample per call, then the empty string, as drawing drivers
// make them) paint what the same samples from a string paint: a four-corner
// function-based shading and an axial ramp.
TEST(ShadingPng, SampledFunctionsReadTheirFileDataSource) {
  const std::string corners = "<FF0000 00FF00 0000FF FFFFFF>";
  const auto shadings = [&](const std::string& source, const std::string& ramp_source, double y) {
    const std::string at = std::to_string(y);
    return "gsave 0 " + at + " 100 100 rectclip << /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 0 " + at +
           "] /Function << /FunctionType 0 /Order 1 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /BitsPerSample 8"
           " /Size [2 2] /DataSource " + source + " >> >> shfill grestore\n"
           "gsave 200 " + at + " 200 100 rectclip << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [200 0 400 0]"
           " /Function << /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /BitsPerSample 8 /Size [4]"
           " /DataSource " + ramp_source + " >> >> shfill grestore\n";
  };
  const std::string filter =
      "/samples [<FF0000> <00FF00> <0000FF> <FFFFFF>] def /next 0 def\n"
      "{ next 4 lt { samples next get /next next 1 add def } { () } ifelse } /ReusableStreamDecode filter";
  // Each shading reads its file once: one filter each.
  const std::string page =
      shadings(corners, corners, 600) + "/f1 " + filter + " def /f2 " + filter + " def\n" + shadings("f1", "f2", 400);
  PngDir dir("shading-file-source");
  const PngPicture pic = png_render(dir, page, {"--dpi", "72"});
  for (const double x : {5.0, 50.0, 95.0, 210.0, 300.0, 390.0})
    for (const double dy : {5.0, 50.0, 95.0}) {
      const Px from_string = png_px(pic, static_cast<std::uint32_t>(x), png_row(600 + dy));
      const Px from_file = png_px(pic, static_cast<std::uint32_t>(x), png_row(400 + dy));
      EXPECT_EQ(from_string.a, 255) << x << " " << dy;
      EXPECT_TRUE(nearly_equal(from_file, from_string, 1)) << x << " " << dy << ": " << from_file << " "
                                                           << from_string;
    }
  // The corners: red at the origin, white at the far corner.
  EXPECT_TRUE(nearly_equal(png_px(pic, 2, png_row(402)), Px{250, 5, 5, 255}, 12)) << png_px(pic, 2, png_row(402));
  EXPECT_TRUE(nearly_equal(png_px(pic, 97, png_row(497)), Px{250, 250, 250, 255}, 12)) << png_px(pic, 97, png_row(497));
}

// A shading pattern over a lattice whose data comes from the program text
// through filters, with a Function of t, as plotting packages write their
// surfaces for dvips: t runs from 0 to 1000 across the square, and the
// colour is the function's at each point, not an interpolation of the
// corners' colours (which would be purple in the middle, not green).
TEST(ShadingPng, MeshPatternFromAFileColouredByItsFunction) {
  PngDir dir("shading-mesh-file-function");
  const std::string page =
      "<< /PatternType 2 /Shading << /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 2\n"
      "  /BitsPerCoordinate 8 /BitsPerComponent 16 /Decode [0 255 0 255 0 1000]\n"
      "  /Function << /FunctionType 3 /Domain [0 1000] /Bounds [500] /Encode [0 1 0 1] /Functions [\n"
      "    << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >>\n"
      "    << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 1 >> ] >>\n"
      "  /DataSource currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter\n"
      "00000000 C800FFFF 00C80000 C8C8FFFF>\n"
      ">> >> [1 0 0 1 100 300] makepattern setpattern 100 300 200 200 rectfill\n";
  const PngPicture pic = png_render(dir, page, {"--dpi", "72"});
  const Probe probes[] = {
      {"t 0", 100.5, 400, kRed, 6},
      {"t 250", 150.5, 400, {128, 128, 0, 255}, 6},
      {"t 500", 200.5, 400, kGreen, 6},
      {"t 750", 250.5, 400, {0, 128, 128, 255}, 6},
      {"t 1000", 299.5, 400, kBlue, 6},
      {"outside the fill", 320, 400, kNone},
  };
  for (const Probe& p : probes) {
    const Px got = png_px(pic, static_cast<std::uint32_t>(p.x), png_row(p.y));
    EXPECT_EQ(got.a, p.want.a) << p.what;
    if (p.want.a == 0) continue;
    EXPECT_NEAR(got.r, p.want.r, p.tol) << p.what << ": " << got;
    EXPECT_NEAR(got.g, p.want.g, p.tol) << p.what << ": " << got;
    EXPECT_NEAR(got.b, p.want.b, p.tol) << p.what << ": " << got;
  }
}

// Overprint on a page that simulates it changes no shading's pixels: a
// shading's colours are converted to the page's whole, so it paints every
// process channel as a fill of such a colour does. A shading pattern fill
// takes the overprint of its fill.
TEST(ShadingPng, OverprintedShadingsPaintAsThoseWithout) {
  const std::string pattern_fill =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [400 0 560 0]\n"
      "  /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0 0] /C1 [0 0 1 0] /N 1 >> >> >>\n"
      "  matrix makepattern setpattern 400 400 160 160 rectfill\n";
  const auto render = [&](const std::string& name, const std::string& before) {
    PngDir dir(name);
    const std::string file = dir.add("doc.ps", png_page(before + kPage + pattern_fill));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", file});
    auto pic = read_png(dir.path + "/doc-0001.png");
    EXPECT_TRUE(pic) << run.err;
    return pic ? *pic : PngPicture{};
  };
  const PngPicture plain = render("shading-overprint-plain", "");
  const PngPicture overprinted = render("shading-overprint-on", "true setoverprint\n");
  ASSERT_EQ(plain.width, overprinted.width);
  ASSERT_EQ(plain.height, overprinted.height);
  ASSERT_GT(plain.rgba.size(), 0u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < plain.rgba.size(); ++i) differing += plain.rgba[i] != overprinted.rgba[i];
  EXPECT_EQ(differing, 0u);
  // What both paint: the axial ramp, the triangle, the pattern's ramp.
  for (const auto& [x, y] : {std::pair{100.0, 720.0}, {420.0, 20.0}, {480.0, 480.0}})
    EXPECT_EQ(png_px(overprinted, static_cast<std::uint32_t>(x), png_row(y)).a, 255) << x << " " << y;
}

// Under overprint a shading paints the process inks its colour space
// names and leaves the others as they were, as a fill, a stroke or text of
// the space does: over a cyan page, magenta inks add to the cyan (blue), as
// the union of a DeviceN space's colorants does (magenta and yellow over
// cyan: black); without overprint they knock it out, as DeviceCMYK, which
// names all four, does under it. A shading pattern fill takes the channels
// of its shading's space and the overprint of the fill. So for every type,
// the function-based one (drawn as an image of its colours) and the
// triangle and patch meshes too. A spot colorant drawn through its CMYK
// alternate puts no process ink: the cyan stays beneath a spot shading,
// and a spot fill darkens it by the alternate's inks. The colorant None
// makes no marks, with overprint or without, whatever its alternate's
// colour; nor does a DeviceN space of no other colorant. A space just set,
// with no setcolor, paints black, the full tint of its colorants, in the
// process inks that tint puts down.
TEST(ShadingPng, OverprintedShadingsPaintTheChannelsOfTheirSpace) {
  const std::string magenta = "[/Separation /Magenta /DeviceCMYK {0 exch 0 0}]";
  const std::string red = "[/DeviceN [/Magenta /Yellow] /DeviceCMYK {0 3 1 roll 0}]";
  const std::string spot = "[/Separation /Spot /DeviceCMYK {0 exch 0 0}]";
  const std::string none = "[/Separation /None /DeviceRGB {pop 1 0 0}]";
  const std::string none_n = "[/DeviceN [/None /None] /DeviceRGB {pop pop 1 0 0}]";
  const std::string black_sep = "[/Separation /Black /DeviceCMYK {0 0 0 4 -1 roll}]";
  const std::string magenta_black = "[/DeviceN [/Magenta /Black] /DeviceCMYK {0 3 1 roll 0 exch}]";
  const auto axial = [](const std::string& space, const std::string& c) {
    return "<< /ShadingType 2 /ColorSpace " + space + " /Coords [100 0 300 0] /Extend [true true]\n"
           "   /Function << /FunctionType 2 /Domain [0 1] /C0 " + c + " /C1 " + c + " /N 1 >> >>";
  };
  const auto radial = [](const std::string& space, const std::string& c) {
    return "<< /ShadingType 3 /ColorSpace " + space + " /Coords [200 400 0 200 400 150] /Extend [true true]\n"
           "   /Function << /FunctionType 2 /Domain [0 1] /C0 " + c + " /C1 " + c + " /N 1 >> >>";
  };
  // A triangle and a Coons patch of one colour over the whole square.
  const auto triangles = [](const std::string& space, const std::string& c) {
    return "<< /ShadingType 4 /ColorSpace " + space + " /DataSource [0 0 0 " + c + "  0 800 0 " + c +
           "  0 0 1000 " + c + "] >>";
  };
  const auto patch = [](const std::string& space, const std::string& c) {
    return "<< /ShadingType 6 /ColorSpace " + space +
           " /DataSource [0  0 0 0 200 0 400 0 600 200 600 400 600 600 600 600 400 600 200 600 0 400 0 200 0  " + c +
           " " + c + " " + c + " " + c + "] >>";
  };
  // The square's paint by the painting operators, in the space.
  const auto in_space = [](const std::string& space, const std::string& tints, const std::string& paint) {
    return space + " setcolorspace " + tints + " setcolor " + paint;
  };
  const std::string fill = "100 300 200 200 rectfill";
  const std::string stroke = "200 setlinewidth 100 400 moveto 300 400 lineto stroke";
  const std::string text = "/ZapfDingbats findfont 250 scalefont setfont 110 310 moveto (n) show";  // a square
  const std::string mask = "gsave 100 300 translate 200 200 scale 1 1 true [1 0 0 1 0 0] {<80>} imagemask grestore";
  const std::string image =
      "gsave 100 300 translate 200 200 scale << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /Decode [0 1]"
      " /ImageMatrix [1 0 0 1 0 0] /DataSource <FF> >> image grestore";
  // Images whose one sample the colour key masks out: a full Magenta
  // separation, and a yellow DeviceCMYK sample.
  const std::string keyed_magenta =
      "gsave 100 300 translate 200 200 scale << /ImageType 4 /Width 1 /Height 1 /BitsPerComponent 8 /Decode [0 1]"
      " /ImageMatrix [1 0 0 1 0 0] /MaskColor [255] /DataSource <FF> >> image grestore";
  const std::string keyed_yellow =
      "gsave 100 300 translate 200 200 scale /DeviceCMYK setcolorspace << /ImageType 4 /Width 1 /Height 1"
      " /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1] /ImageMatrix [1 0 0 1 0 0] /MaskColor [0 0 255 0]"
      " /DataSource <0000FF00> >> image grestore";
  // A function-based shading of the same colour over the same square.
  const auto function_based = [](const std::string& space, const std::string& c) {
    return "<< /ShadingType 1 /ColorSpace " + space + " /Matrix [200 0 0 200 100 300] /Function {pop pop " + c +
           "} >>";
  };
  const auto shfill = [](const std::string& shading) {
    return "gsave 100 300 200 200 rectclip " + shading + " shfill grestore";
  };
  const auto pattern = [](const std::string& shading) {
    return "<< /PatternType 2 /Shading " + shading + " >> matrix makepattern setpattern 100 300 200 200 rectfill";
  };
  const Px cyan{0, 255, 255, 255}, blue{0, 0, 255, 255}, magenta_only{255, 0, 255, 255};
  const Px black{0, 0, 0, 255}, red_only{255, 0, 0, 255};
  const struct {
    const char* what;
    std::string paint;
    bool overprint;
    Px want;
  } cases[] = {
      {"Separation axial shfill", shfill(axial(magenta, "[1]")), true, blue},
      {"Separation axial shfill, no overprint", shfill(axial(magenta, "[1]")), false, magenta_only},
      {"DeviceN axial shfill", shfill(axial(red, "[1 1]")), true, black},
      {"DeviceN axial shfill, no overprint", shfill(axial(red, "[1 1]")), false, red_only},
      {"Separation shading pattern", pattern(axial(magenta, "[1]")), true, blue},
      {"Separation shading pattern, no overprint", pattern(axial(magenta, "[1]")), false, magenta_only},
      {"DeviceN shading pattern", pattern(axial(red, "[1 1]")), true, black},
      {"Separation function-based shfill", shfill(function_based(magenta, "1")), true, blue},
      {"Separation function-based shfill, no overprint", shfill(function_based(magenta, "1")), false, magenta_only},
      {"DeviceN function-based shfill", shfill(function_based(red, "1 1")), true, black},
      {"DeviceCMYK function-based shfill", shfill(function_based("/DeviceCMYK", "0 1 0 0")), true, magenta_only},
      {"Separation function-based pattern", pattern(function_based(magenta, "1")), true, blue},
      {"Separation radial shfill", shfill(radial(magenta, "[1]")), true, blue},
      {"Separation radial pattern", pattern(radial(magenta, "[1]")), true, blue},
      {"spot radial shfill", shfill(radial(spot, "[1]")), true, cyan},
      {"spot function-based shfill", shfill(function_based(spot, "1")), true, cyan},
      {"spot function-based pattern", pattern(function_based(spot, "1")), true, cyan},
      {"Separation triangle mesh shfill", shfill(triangles(magenta, "1")), true, blue},
      {"Separation triangle mesh shfill, no overprint", shfill(triangles(magenta, "1")), false, magenta_only},
      {"Separation triangle mesh pattern", pattern(triangles(magenta, "1")), true, blue},
      {"DeviceN triangle mesh shfill", shfill(triangles(red, "1 1")), true, black},
      {"spot triangle mesh shfill", shfill(triangles(spot, "1")), true, cyan},
      {"spot triangle mesh pattern", pattern(triangles(spot, "1")), true, cyan},
      {"Separation patch mesh shfill", shfill(patch(magenta, "1")), true, blue},
      {"Separation patch mesh shfill, no overprint", shfill(patch(magenta, "1")), false, magenta_only},
      {"DeviceN patch mesh pattern", pattern(patch(red, "1 1")), true, black},
      {"spot patch mesh shfill", shfill(patch(spot, "1")), true, cyan},
      {"spot patch mesh pattern", pattern(patch(spot, "1")), true, cyan},
      {"Separation fill", in_space(magenta, "1", fill), true, blue},
      {"Separation stroke", in_space(magenta, "1", stroke), true, blue},
      {"Separation text", in_space(magenta, "1", text), true, blue},
      {"DeviceN fill", in_space(red, "1 1", fill), true, black},
      {"spot fill", in_space(spot, "1", fill), true, blue},
      {"spot text", in_space(spot, "1", text), true, blue},
      {"None fill", in_space(none, "1", fill), true, cyan},
      {"None fill, no overprint", in_space(none, "1", fill), false, cyan},
      {"None fill with no setcolor", none + " setcolorspace " + fill, false, cyan},
      {"None stroke", in_space(none, "1", stroke), false, cyan},
      {"None text", in_space(none, "1", text), false, cyan},
      {"None imagemask", in_space(none, "1", mask), false, cyan},
      {"None image", in_space(none, "1", image), false, cyan},
      {"DeviceN None fill", in_space(none_n, "1 1", fill), true, cyan},
      {"DeviceN None fill, no overprint", in_space(none_n, "1 1", fill), false, cyan},
      {"Black fill with no setcolor", black_sep + " setcolorspace " + fill, true, black},
      {"DeviceN fill with no setcolor", magenta_black + " setcolorspace " + fill, true, black},
      {"None axial shfill", shfill(axial(none, "[1]")), false, cyan},
      {"None axial shfill, overprint", shfill(axial(none, "[1]")), true, cyan},
      {"None function-based shfill", shfill(function_based(none, "1")), false, cyan},
      {"None function-based shfill, overprint", shfill(function_based(none, "1")), true, cyan},
      {"DeviceN None radial shfill", shfill(radial(none_n, "[1 1]")), true, cyan},
      {"None shading pattern", pattern(axial(none, "[1]")), false, cyan},
      {"colour-keyed Separation image", in_space(magenta, "1", keyed_magenta), true, cyan},
      {"colour-keyed DeviceCMYK image under a Separation fill",
       keyed_yellow + " true setoverprint " + in_space(magenta, "1", fill), false, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PngDir dir("shading-overprint-channels");
    const std::string file = dir.add("doc.ps", png_page("1 0 0 0 setcmykcolor 0 0 612 792 rectfill\n" +
                                                        std::string(c.overprint ? "true" : "false") +
                                                        " setoverprint\n" + c.paint));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
    const auto read = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(read) << run.err;
    const PngPicture& pic = *read;
    ASSERT_EQ(pic.height, 792u);
    for (const auto& [x, y] : {std::pair{150.0, 350.0}, {200.0, 400.0}, {250.0, 450.0}})
      EXPECT_TRUE(nearly_equal(png_px(pic, static_cast<std::uint32_t>(x), png_row(y)), c.want, 2))
          << x << " " << y << ": " << png_px(pic, static_cast<std::uint32_t>(x), png_row(y));
    // Beside the shading the page stays cyan.
    EXPECT_TRUE(nearly_equal(png_px(pic, 50, png_row(400)), cyan, 2)) << png_px(pic, 50, png_row(400));
  }
}

// A Type 3 glyph taken from the glyph cache makes the marks of the space it
// is shown in, whichever it was first drawn in: none in the colorant None,
// and black in DeviceGray after a show in None.
TEST(ShadingPng, CachedGlyphsMakeTheMarksOfTheirShowsSpace) {
  const std::string font =
      "/Square << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
      "  /Encoding 256 array dup 97 /a put\n"
      "  /BuildChar {pop pop 1000 0 0 0 1000 1000 setcachedevice 0 0 1000 1000 rectfill} >> definefont pop\n"
      "/Square findfont 200 scalefont setfont\n";
  const std::string in_none = "gsave [/Separation /None /DeviceRGB {pop 1 0 0}] setcolorspace 1 setcolor "
                              "100 300 moveto (a) show grestore\n";
  const std::string in_gray = "gsave 0 setgray 350 300 moveto (a) show grestore\n";
  const Px cyan{0, 255, 255, 255}, black{0, 0, 0, 255};
  for (const auto& [what, shows] : {std::pair{"None first", in_none + in_gray}, {"gray first", in_gray + in_none}}) {
    SCOPED_TRACE(what);
    PngDir dir("shading-cached-glyph-none");
    const std::string file = dir.add("doc.ps", png_page("1 0 0 0 setcmykcolor 0 0 612 792 rectfill\n" + font + shows));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
    const auto read = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(read) << run.err;
    const Px in_none_px = png_px(*read, 200, png_row(400)), in_gray_px = png_px(*read, 450, png_row(400));
    EXPECT_TRUE(nearly_equal(in_none_px, cyan, 2)) << in_none_px;
    EXPECT_TRUE(nearly_equal(in_gray_px, black, 2)) << in_gray_px;
  }
}

// A Type 3 glyph taken from the glyph cache under overprint puts down the
// inks of the space it is shown in, whichever it was first drawn in: the
// magenta of a Separation beside the cyan beneath, and the whole of a
// DeviceCMYK colour; and it is overprinted by the show's overprint flag,
// not the first drawing's. A yellow separation overprinted on both shows
// the inks each left: black over cyan, magenta and yellow, red over
// magenta and yellow.
TEST(ShadingPng, CachedGlyphsPutDownTheInksOfTheirShowsSpace) {
  const std::string font =
      "/Square << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
      "  /Encoding 256 array dup 97 /a put\n"
      "  /BuildChar {pop pop 1000 0 0 0 1000 1000 setcachedevice 0 0 1000 1000 rectfill} >> definefont pop\n"
      "/Square findfont 200 scalefont setfont\n";
  const std::string separation = "gsave [/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor ";
  const std::string cmyk = "gsave 0 1 0 0 setcmykcolor ";
  const std::string yellow =
      "[/Separation /Yellow /DeviceCMYK {0 0 3 -1 roll 0}] setcolorspace 1 setcolor 0 0 612 792 rectfill\n";
  const Px black{0, 0, 0, 255}, red{255, 0, 0, 255};
  const struct {
    const char* what;
    std::string first, second;
    Px first_px, second_px;
  } cases[] = {
      {"separation first", separation, cmyk, black, red},
      {"DeviceCMYK first", cmyk, separation, red, black},
      // Drawn first with overprint off, the glyph is overprinted when shown
      // with it on; the page's overprint holds for the yellow either way.
      {"without overprint first", "false setoverprint " + separation, "true setoverprint " + separation, red, black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PngDir dir("shading-cached-glyph-inks");
    const std::string file = dir.add(
        "doc.ps", png_page("1 0 0 0 setcmykcolor 0 0 612 792 rectfill true setoverprint\n" + font + c.first +
                           "100 300 moveto (a) show grestore\n" + c.second + "350 300 moveto (a) show grestore\n" +
                           yellow));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
    const auto read = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(read) << run.err;
    const Px first = png_px(*read, 200, png_row(400)), second = png_px(*read, 450, png_row(400));
    EXPECT_TRUE(nearly_equal(first, c.first_px, 2)) << first;
    EXPECT_TRUE(nearly_equal(second, c.second_px, 2)) << second;
  }
}

// A Magenta separation painted under overprint on a cyan page puts down
// its magenta ink beside the cyan, whichever operator paints it: a yellow
// separation overprinted on it then shows black. An imagemask, an image in
// the space, and a Type 3 glyph drawn by imagemask and taken from the
// glyph cache after a first show in DeviceCMYK, as a fill does.
TEST(ShadingPng, OverprintedSeparationsPutDownTheirInkByEveryOperator) {
  const std::string magenta = "[/Separation /Magenta /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor\n";
  const std::string font =
      "/Stamp << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
      "  /Encoding 256 array dup 97 /a put\n"
      "  /BuildChar {pop pop 1000 0 0 0 1000 1000 setcachedevice\n"
      "    1000 1000 scale 1 1 true [1 0 0 1 0 0] {<80>} imagemask} >> definefont pop\n"
      "/Stamp findfont 200 scalefont setfont\n";
  const struct {
    const char* what;
    std::string paint;
  } cases[] = {
      {"fill", magenta + "100 300 200 200 rectfill"},
      {"imagemask", magenta + "gsave 100 300 translate 200 200 scale 1 1 true [1 0 0 1 0 0] {<80>} imagemask grestore"},
      {"image", magenta + "gsave 100 300 translate 200 200 scale << /ImageType 1 /Width 1 /Height 1 "
                          "/BitsPerComponent 8 /Decode [0 1] /ImageMatrix [1 0 0 1 0 0] /DataSource <FF> >> image "
                          "grestore"},
      {"cached glyph imagemask", font + "gsave 0 1 0 0 setcmykcolor 350 50 moveto (a) show grestore\n" + magenta +
                                     "100 300 moveto (a) show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PngDir dir("shading-separation-inks");
    const std::string file = dir.add(
        "doc.ps", png_page("1 0 0 0 setcmykcolor 0 0 612 792 rectfill true setoverprint\n" + c.paint +
                           "\n[/Separation /Yellow /DeviceCMYK {0 0 3 -1 roll 0}] setcolorspace 1 setcolor "
                           "0 0 612 792 rectfill\n"));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", "--no-icc", file});
    const auto read = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(read) << run.err;
    const Px at = png_px(*read, 200, png_row(400));
    EXPECT_TRUE(nearly_equal(at, (Px{0, 0, 0, 255}), 2)) << at;
  }
}

// A shading pattern made under an opacity and a blend mode paints as one
// made without them: the fill that uses it applies its own, once.
TEST(ShadingPng, APatternsShadingTakesTheOpacityOfItsFillOnly) {
  const auto render = [&](const std::string& name, const std::string& at_makepattern, const std::string& at_fill) {
    PngDir dir(name);
    const std::string program =
        "0 0 1 setrgbcolor 0 0 612 792 rectfill\n" + at_makepattern +
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0]\n"
        "  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> >> >>\n"
        "  matrix makepattern\n1 setfillopacity /Normal setblendmode\n" + at_fill +
        "setpattern 100 100 400 400 rectfill\n";
    const std::string file = dir.add("doc.ps", png_page(program));
    const auto run = png_run(dir, {"--device", "png", "--dpi", "72", file});
    auto pic = read_png(dir.path + "/doc-0001.png");
    EXPECT_TRUE(pic) << run.err;
    return pic ? *pic : PngPicture{};
  };
  const auto differing = [](const PngPicture& a, const PngPicture& b) {
    EXPECT_EQ(a.rgba.size(), b.rgba.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.rgba.size(), b.rgba.size()); ++i) n += a.rgba[i] != b.rgba[i];
    return n;
  };
  const PngPicture plain = render("shading-alpha-plain", "", "");
  const PngPicture made_faded = render("shading-alpha-made", "0.5 setfillopacity /Multiply setblendmode\n", "");
  ASSERT_GT(plain.rgba.size(), 0u);
  EXPECT_EQ(differing(plain, made_faded), 0u);
  // The fill's own opacity still shows, once: half the ramp over the blue.
  const PngPicture filled_faded = render("shading-alpha-fill", "", "0.5 setfillopacity\n");
  const Px mid = png_px(filled_faded, 300, png_row(300));
  EXPECT_NEAR(mid.b, 128, 3);
  EXPECT_NEAR(mid.r + mid.g, 128, 4);
}

}  // namespace shading_pages
}  // namespace
