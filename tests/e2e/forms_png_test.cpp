// Forms and patterns rendered to PNG by the vorn executable (72 dpi, so
// that a point is a pixel): a form used twice under different CTMs with
// its strokes and dashes scaled, a copied form that paints nothing, tiling
// patterns in phase under a rotated CTM, uncoloured patterns in the colour
// setpattern gives, shading patterns filled inside a form (made there, or
// outside it with a Background), and a self-recursive form that fails
// without harm.

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

constexpr const char* kDpi72[] = {"--dpi", "72"};

PngPicture render72(const PngDir& dir, const std::string& body, vorn_test::RunResult* run = nullptr) {
  const std::string file = dir.add("doc.ps", png_page(body));
  const auto r = png_run(dir, {"--device", "png", kDpi72[0], kDpi72[1], file});
  if (run != nullptr) *run = r;
  auto pic = read_png(dir.path + "/doc-0001.png");
  EXPECT_TRUE(pic) << r.err;
  if (pic) expect_reference(*pic);
  return pic ? *pic : PngPicture{};
}

// The pixel whose square holds the device point (x, y), y up.
Px at(const PngPicture& p, double x, double y) {
  return png_px(p, static_cast<std::uint32_t>(std::floor(x)), static_cast<std::uint32_t>(std::floor(792 - y)));
}

bool inked(const Px& p) { return p.a == 255 && p.r < 60 && p.g < 60 && p.b < 60; }
bool red(const Px& p) { return p.a == 255 && p.r > 200 && p.g < 60 && p.b < 60; }

TEST(FormsPng, OneCaptureTwoUsesWithScaledStrokesAndDashes) {
  PngDir dir("forms_png");
  vorn_test::RunResult run;
  // The form's Matrix scales by 2: a width-1 line with the dash [3 3] is
  // 2 wide with 6-unit dashes at the first use, 4 and 12 under a further
  // scale of 2 at the second.
  const auto pic = render72(dir,
                            "/runs 0 def\n"
                            "/f << /FormType 1 /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]\n"
                            "  /PaintProc {pop /runs runs 1 add def 0 10 moveto 40 10 lineto\n"
                            "              [3 3] 0 setdash 1 setlinewidth stroke} >> def\n"
                            "gsave 100 600 translate f execform grestore\n"
                            "gsave 100 300 translate 2 2 scale f execform grestore\n"
                            "(RUNS ) print runs =\n",
                            &run);
  EXPECT_NE(run.out.find("RUNS 1\n"), std::string::npos) << run.out;
  // First use: y = 620, 2 wide, dashes on [100, 106), off [106, 112).
  EXPECT_TRUE(inked(at(pic, 103.5, 620.5)));
  EXPECT_TRUE(inked(at(pic, 103.5, 619.5)));
  EXPECT_FALSE(inked(at(pic, 103.5, 622.5)));
  EXPECT_FALSE(inked(at(pic, 103.5, 617.5)));
  EXPECT_FALSE(inked(at(pic, 109.5, 620.5)));
  EXPECT_TRUE(inked(at(pic, 115.5, 620.5)));
  EXPECT_TRUE(inked(at(pic, 175.5, 620.5)));
  EXPECT_FALSE(inked(at(pic, 182.5, 620.5)));
  // Second use: y = 340, 4 wide, dashes on [100, 112), off [112, 124).
  EXPECT_TRUE(inked(at(pic, 106.5, 341.5)));
  EXPECT_TRUE(inked(at(pic, 106.5, 338.5)));
  EXPECT_FALSE(inked(at(pic, 106.5, 343.5)));
  EXPECT_FALSE(inked(at(pic, 106.5, 336.5)));
  EXPECT_TRUE(inked(at(pic, 111.5, 340.5)));
  EXPECT_FALSE(inked(at(pic, 112.5, 340.5)));
  EXPECT_FALSE(inked(at(pic, 123.5, 340.5)));
  EXPECT_TRUE(inked(at(pic, 124.5, 340.5)));
}

TEST(FormsPng, ACopyWithImplementationButNoCacheEntryPaintsNothing) {
  PngDir dir("forms_png_copy");
  const auto pic = render72(dir,
                            "/f << /FormType 1 /BBox [0 0 50 50] /Matrix [1 0 0 1 0 0]\n"
                            "  /PaintProc {pop 0 0 50 50 rectfill} >> def\n"
                            "gsave 100 100 translate f execform grestore\n"
                            "gsave 300 100 translate f dup length dict copy execform grestore\n"
                            "gsave 100 300 translate f execform grestore\n");
  EXPECT_TRUE(inked(at(pic, 125, 125)));
  EXPECT_TRUE(inked(at(pic, 125, 325)));
  EXPECT_FALSE(inked(at(pic, 325, 125)));
}

// Inside a form: a pattern fill, a clip that a grestore takes back, and a
// fill after it that only the form's box cuts.
TEST(FormsPng, ClipsInsideAFormAndPatternsPaintedByIt) {
  PngDir dir("forms_png_clips");
  const auto pic = render72(dir,
                            "/pd << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20\n"
                            "  /PaintProc {pop 0 0 1 setrgbcolor 0 0 10 10 rectfill} >> def\n"
                            "/p pd matrix makepattern def\n"
                            "/f << /FormType 1 /BBox [0 0 100 100] /Matrix [1 0 0 1 0 0]\n"
                            "  /PaintProc {pop gsave p setpattern 0 0 100 100 rectfill grestore\n"
                            "    gsave 10 10 80 80 rectclip 1 0 0 setrgbcolor 0 0 50 50 rectfill grestore\n"
                            "    0 1 0 setrgbcolor 60 60 50 50 rectfill} >> def\n"
                            "gsave 100 500 translate f execform grestore\n");
  auto blue = [](const Px& p) { return p.a == 255 && p.b > 200 && p.r < 60 && p.g < 60; };
  auto green = [](const Px& p) { return p.a == 255 && p.g > 200 && p.r < 60 && p.b < 60; };
  // The pattern keeps its own space: cells at multiples of 20 on the page.
  EXPECT_TRUE(blue(at(pic, 105, 505)));
  EXPECT_FALSE(blue(at(pic, 115, 505)));
  EXPECT_TRUE(blue(at(pic, 105, 545)));
  // The red square is cut by the inner clip at 110 ...
  EXPECT_TRUE(red(at(pic, 112, 540)));
  EXPECT_FALSE(red(at(pic, 108, 540)));
  // ... which is gone for the green one, cut only by the box at 200.
  EXPECT_TRUE(green(at(pic, 195, 595)));
  EXPECT_TRUE(green(at(pic, 165, 565)));
  EXPECT_FALSE(green(at(pic, 201, 595)));
  EXPECT_FALSE(green(at(pic, 195, 601)));
}

// A shading pattern made and filled inside a form is painted as a group of
// its own: it goes with the form to every use, scaled with it, as do
// groups, soft masks and optional content.
TEST(FormsPng, AShadingPatternFilledInsideAForm) {
  PngDir dir("forms_png_shading");
  const auto pic = render72(dir,
                            "/f << /FormType 1 /BBox [0 0 100 50] /Matrix [1 0 0 1 0 0]\n"
                            "  /PaintProc {pop << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB\n"
                            "    /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0]\n"
                            "    /C1 [0 0 1] /N 1 >> >> >> matrix makepattern setpattern 0 0 100 50 rectfill} >> def\n"
                            "gsave 100 600 translate f execform grestore\n"
                            "gsave 100 300 translate 2 2 scale f execform grestore\n");
  for (const auto& [x, y, scale] : {std::array{100.0, 600.0, 1.0}, std::array{100.0, 300.0, 2.0}}) {
    const Px left = at(pic, x + 2 * scale, y + 25 * scale), right = at(pic, x + 97 * scale, y + 25 * scale);
    EXPECT_TRUE(left.a == 255 && left.r > 240 && left.b < 15) << left << " at " << y;
    EXPECT_TRUE(right.a == 255 && right.b > 240 && right.r < 15) << right << " at " << y;
    EXPECT_EQ(at(pic, x + 50 * scale, y + 55 * scale), kPngNothing) << y;
  }
}

// A shading pattern made outside a form stays where its pattern space puts
// it on the page, wherever and however large the form that fills with it
// is painted, and its Background fills the rest of the area beneath it.
TEST(FormsPng, AShadingPatternMadeOutsideAFormStaysInItsPlace) {
  PngDir dir("forms_png_shading_outside");
  const auto pic = render72(dir,
                            "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 300 0]\n"
                            "  /Background [0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1]\n"
                            "  /N 1 >> >> >> matrix makepattern /sh exch def\n"
                            "/f << /FormType 1 /BBox [0 0 100 50] /Matrix [1 0 0 1 0 0]\n"
                            "  /PaintProc {pop 0 0 100 50 rectfill} >> def\n"
                            "/Pattern setcolorspace sh setcolor 50 700 300 40 rectfill\n"
                            "gsave 100 600 translate f execform grestore\n"
                            "gsave 200 500 translate f execform grestore\n"
                            "gsave 250 300 translate 2 2 scale f execform grestore\n");
  // The ramp's colour at a device x: red at 100 to blue at 300, green past it.
  const auto expect_ramp = [&](double x, double y) {
    const Px p = at(pic, x, y);
    const double t = (x - 100) / 200;
    EXPECT_EQ(p.a, 255) << x << " " << y;
    EXPECT_NEAR(p.r, 255 * (1 - t), 6) << x << " " << y << ": " << p;
    EXPECT_LT(p.g, 6) << x << " " << y << ": " << p;
    EXPECT_NEAR(p.b, 255 * t, 6) << x << " " << y << ": " << p;
  };
  const auto expect_background = [&](double x, double y) {
    EXPECT_EQ(at(pic, x, y), (Px{0, 255, 0, 255})) << x << " " << y;
  };
  // On the page.
  expect_background(75, 720);
  expect_ramp(200.5, 720);
  expect_background(325, 720);
  // Three uses of the form: the shading does not move with them.
  expect_ramp(150.5, 625);
  expect_ramp(250.5, 525);
  expect_ramp(275.5, 350);
  expect_background(350, 350);
  expect_background(440, 390);
  EXPECT_EQ(at(pic, 455, 350), kPngNothing);
}

TEST(FormsPng, ASelfRecursiveFormFailsAndThePageGoesOn) {
  PngDir dir("forms_png_recursion");
  const auto pic = render72(dir,
                            "/f << /FormType 1 /BBox [0 0 50 50] /Matrix [1 0 0 1 0 0]\n"
                            "  /PaintProc {0 0 50 50 rectfill execform} >> def\n"
                            "gsave 100 100 translate {f execform} stopped grestoreall\n"
                            "(STOPPED ) print =\n"
                            "200 200 20 20 rectfill\n");
  // Nothing of the failed form reaches the page; what follows does, in
  // the CTM of the page.
  EXPECT_FALSE(inked(at(pic, 125, 125)));
  EXPECT_TRUE(inked(at(pic, 210, 210)));
  EXPECT_FALSE(inked(at(pic, 310, 310)));
}

// Cells of 10 x 10 every 20 units in pattern space, placed under a CTM
// rotated by 30 degrees about (300, 400).
constexpr const char* kRotatedPattern =
    "/pd << /PatternType 1 /PaintType %d /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20\n"
    "  /PaintProc {pop %s 0 0 10 10 rectfill} >> def\n"
    "gsave 300 400 translate 30 rotate /p pd matrix makepattern def grestore\n"
    "%s p setpattern 150 250 300 300 rectfill\n"
    "(IMPL ) print p /Implementation get = pd matrix makepattern /Implementation get =\n";

std::string rotated_pattern(int paint_type, const char* proc_colour, const char* set_operands) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, kRotatedPattern, paint_type, proc_colour, set_operands);
  return buf;
}

// The device point of pattern-space (u, v).
std::array<double, 2> pattern_point(double u, double v) {
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  return {300 + u * c - v * s, 400 + u * s + v * c};
}

TEST(PatternsPng, TilingInPhaseUnderARotatedCtm) {
  PngDir dir("patterns_png");
  vorn_test::RunResult run;
  const auto pic = render72(dir, rotated_pattern(1, "1 0 0 setrgbcolor", ""), &run);
  // Implementation numbers run n, n + 1.
  EXPECT_NE(run.out.find("IMPL 0\n1\n"), std::string::npos) << run.out;
  int cells = 0;
  for (int i = -4; i <= 4; ++i) {
    for (int j = -4; j <= 4; ++j) {
      const auto in = pattern_point(20 * i + 5, 20 * j + 5);
      const auto gap = pattern_point(20 * i + 15, 20 * j + 15);
      const auto side = pattern_point(20 * i + 15, 20 * j + 5);
      // Only where the filled rectangle covers all three points.
      bool inside = true;
      for (const auto& q : {in, gap, side})
        if (q[0] < 155 || q[0] > 445 || q[1] < 255 || q[1] > 545) inside = false;
      if (!inside) continue;
      ++cells;
      EXPECT_TRUE(red(at(pic, in[0], in[1]))) << i << " " << j;
      EXPECT_FALSE(red(at(pic, gap[0], gap[1]))) << i << " " << j;
      EXPECT_FALSE(red(at(pic, side[0], side[1]))) << i << " " << j;
    }
  }
  EXPECT_GE(cells, 20);
  // Outside the filled rectangle nothing is painted.
  EXPECT_FALSE(red(at(pic, 100, 100)));
  EXPECT_FALSE(red(at(pic, 500, 600)));
}

// A pattern fill paints only within its area's pixels: these reach beyond
// the area's end points (a stroke's miter tip, a curve's bulge) and are cut
// by a clip path, on a page of several bands.
TEST(PatternsPng, PatternFillsReachTheirWholeAreaWithinTheClip) {
  PngDir dir("patterns_png_reach");
  const std::string body =
      "/p << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
      "  /PaintProc {pop 1 0 0 setrgbcolor 0 0 10 10 rectfill} >> matrix makepattern def\n"
      "p setpattern 40 setlinewidth 10 setmiterlimit\n"
      "newpath 100 100 moveto 200 300 lineto 300 100 lineto stroke\n"
      "newpath 350 500 moveto 350 700 550 700 550 500 curveto closepath fill\n"
      "gsave newpath 100 500 50 0 360 arc clip 0 400 300 300 rectfill grestore\n";
  const auto pic = render72(dir, body);
  struct Point {
    double x, y;
    bool painted;
  };
  const Point points[] = {
      {200, 338, true},  {200, 350, false},  // the miter's tip and beyond it
      {450, 645, true},  {450, 655, false},  // the curve's bulge and above it
      {100, 500, true},  {145, 500, true},  {100, 560, false}, {20, 420, false},  // inside and outside the clip
  };
  for (const Point& q : points) EXPECT_EQ(red(at(pic, q.x, q.y)), q.painted) << q.x << " " << q.y;
}

TEST(PatternsPng, UncolouredPatternsTakeTheColourOfSetpattern) {
  PngDir dir("patterns_png_uncoloured");
  // The procedure's own colour does not count for an uncoloured pattern.
  const auto pic = render72(dir, rotated_pattern(2, "1 0 0 setrgbcolor", "0.5"));
  for (const auto& [u, v] : {std::array<double, 2>{5, 5}, {25, 45}, {-35, -15}}) {
    const auto q = pattern_point(u, v);
    const Px p = at(pic, q[0], q[1]);
    EXPECT_EQ(p.a, 255) << u << " " << v;
    EXPECT_NEAR(p.r, 128, 2) << u << " " << v;
    EXPECT_NEAR(p.g, 128, 2) << u << " " << v;
    EXPECT_NEAR(p.b, 128, 2) << u << " " << v;
  }
  const auto gap = pattern_point(15, 15);
  EXPECT_NE(at(pic, gap[0], gap[1]).a, 255);
}

}  // namespace
