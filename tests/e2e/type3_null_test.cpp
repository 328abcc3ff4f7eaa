// Type 3 glyph procedures on the null device run as often as where the
// page is drawn: a glyph that declared setcachedevice runs once per code
// and size, and later shows take its width from the glyph cache; glyphs
// that the cache cannot keep run at every use. Each program counts the
// runs of its BuildChar and prints them beside the current points and
// widths of show, stringwidth, kshow, cshow, ashow, widthshow and xshow,
// at a new size, under a scale, and after the font's width table changed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"

namespace {

using png_e2e::PngDir;
using png_e2e::PngPicture;
using png_e2e::png_run;
using png_e2e::read_png;

// A font whose BuildChar counts its runs into `calls`, declares its width
// (500 for a, 300 for anything else, from the font's Widths) by DECLARE
// (which finds wx 0 llx lly urx ury on the stack) and paints a bar and
// then PAINT; the steps of a job in it.
std::string counting_job(const std::string& declare, const std::string& paint) {
  return "/calls 0 def\n"
         "/p { =string cvs print ( ) print } def /pt { currentpoint exch p p } def\n"
         "/SH << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 400 0]\n"
         "  /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> def\n"
         "/FM << /FormType 1 /BBox [0 0 400 700] /Matrix [1 0 0 1 0 0] /PaintProc { pop SH shfill } >> def\n"
         "/Inner << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 400 700]\n"
         "  /Encoding StandardEncoding\n"
         "  /BuildChar { pop pop 500 0 0 0 400 700 setcachedevice 0 0 400 700 rectfill } >> definefont pop\n"
         "/Composite << /FontType 0 /FontMatrix [1 0 0 1 0 0] /FMapType 2 /Encoding [0 1]\n"
         "  /FDepVector [/Inner findfont /Times-Roman findfont] >> definefont pop\n"
         "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700]\n"
         "  /Encoding StandardEncoding /Widths [500 300]\n"
         "  /BuildChar { /calls calls 1 add store exch /Widths get exch 97 eq {0} {1} ifelse get\n"
         "    0 0 0 400 700 " + declare + " 0 0 400 700 rectfill " + paint + " } >> definefont pop\n"
         "/T3 findfont 10 scalefont setfont\n"
         "72 72 moveto (aabab) show pt calls p\n"
         "(abba) stringwidth exch p p calls p\n"
         "100 100 moveto {pop pop 1 0 rmoveto} (abab) kshow pt calls p\n"
         "100 100 moveto {pop pop pop} (ab) cshow pt calls p\n"
         "100 100 moveto 1 0 (aabb) ashow pt 100 100 moveto 2 0 98 (aabb) widthshow pt calls p\n"
         "100 100 moveto (ab) [10 20] xshow pt calls p\n"
         "/T3 findfont 20 scalefont setfont 100 100 moveto (aa) show pt calls p\n"
         "gsave 2 2 scale 10 10 moveto (aa) show pt grestore calls p\n"
         "/T3 findfont /Widths get 0 900 put\n"
         "/T3 findfont 10 scalefont setfont 100 100 moveto (aa) show pt calls p\n";
}

// The same points and widths at every step; the count of runs after it.
// Cached: a and b run once at size 10, xshow (which keeps no glyph) runs
// both again, size 20 and the scale run a again, and the changed Widths
// empty the cache.
constexpr const char* kCachedRuns =
    "93.0 72.0 2 16.0 0.0 2 119.0 100.0 2 100.0 100.0 2 120.0 100.0 120.0 100.0 2 130.0 100.0 4 "
    "120.0 100.0 5 30.0 10.0 6 118.0 100.0 7 ";
// Run at every show of a glyph; stringwidth and cshow take the widths
// that setcachedevice declared.
constexpr const char* kRunsEveryShow =
    "93.0 72.0 5 16.0 0.0 5 119.0 100.0 9 100.0 100.0 9 120.0 100.0 120.0 100.0 17 130.0 100.0 19 "
    "120.0 100.0 21 30.0 10.0 23 118.0 100.0 25 ";
// setcharwidth: stringwidth and cshow run the procedure as well.
constexpr const char* kCharWidthRuns =
    "93.0 72.0 5 16.0 0.0 9 119.0 100.0 13 100.0 100.0 13 120.0 100.0 120.0 100.0 21 130.0 100.0 23 "
    "120.0 100.0 25 30.0 10.0 27 118.0 100.0 29 ";

struct Procedure {
  const char* name;
  const char* declare;
  const char* paint;
  const char* printed;
};

const Procedure kProcedures[] = {
    {"a bar", "setcachedevice", "", kCachedRuns},
    {"setcachedevice2", "0 -1000 200 900 setcachedevice2", "", kCachedRuns},
    {"a bitmap", "setcachedevice", "8 1 true [0.02 0 0 0.0014 0 0] {<ff>} imagemask", kCachedRuns},
    {"another Type 3 font's glyph", "setcachedevice", "/Inner findfont 1000 scalefont setfont 0 0 moveto (a) show",
     kCachedRuns},
    {"a composite font's Type 3 glyph", "setcachedevice",
     "/Composite findfont 1000 scalefont setfont 0 0 moveto (\\000a) show", kCachedRuns},
    {"setcharwidth", "pop pop pop pop setcharwidth", "", kCharWidthRuns},
    {"a clip", "setcachedevice", "0 0 400 700 rectclip", kRunsEveryShow},
    {"a shading", "setcachedevice", "SH shfill", kRunsEveryShow},
    {"a form with a shading", "setcachedevice", "FM execform", kRunsEveryShow},
    {"Type 1 text", "setcachedevice", "/Times-Roman findfont 500 scalefont setfont 0 0 moveto (x) show",
     kRunsEveryShow},
    {"a Type 1 glyphshow", "setcachedevice", "/Times-Roman findfont 500 scalefont setfont 0 0 moveto /x glyphshow",
     kRunsEveryShow},
    {"a composite font's Type 1 glyph", "setcachedevice",
     "/Composite findfont 500 scalefont setfont 0 0 moveto (\\001x) show", kRunsEveryShow},
    {"a composite font's Type 3 and Type 1 glyphs", "setcachedevice",
     "/Composite findfont 500 scalefont setfont 0 0 moveto (\\000a\\001x) show", kRunsEveryShow},
};

TEST(Type3Null, ProceduresRunAsOftenAsOnAPage) {
  PngDir dir("type3_null_runs");
  for (const Procedure& p : kProcedures) {
    const std::string file = dir.add("job.ps", counting_job(p.declare, p.paint));
    const auto null_run = png_run(dir, {"--device", "null", file});
    EXPECT_EQ(null_run.out, p.printed) << p.name << " on the null device";
    const auto page_run = png_run(dir, {"--device", "png", "--dpi", "72", file});
    EXPECT_EQ(page_run.out, p.printed) << p.name << " on the png device";
  }
}

// A glyph first shown under nulldevice (at the page's matrix, so that the
// cache is asked for the same glyph) has only its width cached: back on
// the page it is drawn by its procedure, once, and then replayed, and both
// glyphs are inked. 72 dpi: a device pixel is a point, y from the top.
TEST(Type3Null, GlyphFromTheNullDeviceIsDrawnOnThePage) {
  PngDir dir("type3_null_page");
  const std::string file =
      dir.add("doc.ps",
              "/calls 0 def /p { =string cvs print ( ) print } def /pt { currentpoint exch p p } def\n"
              "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700]\n"
              "  /Encoding StandardEncoding /BuildChar { /calls calls 1 add store pop pop\n"
              "    500 0 0 0 400 700 setcachedevice 0 0 400 700 rectfill } >> definefont pop\n"
              "/T3 findfont 20 scalefont setfont\n"
              "gsave matrix currentmatrix nulldevice setmatrix 100 100 moveto (aa) show pt calls p grestore\n"
              "100 700 moveto (aa) show pt calls p (\\n) print showpage\n");
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", file});
  EXPECT_EQ(r.out, "120.0 100.0 1 120.0 700.0 2 \nshowpage: Creating png file for page 1\n");
  const auto pic = read_png(dir.path + "/doc-0001.png");
  ASSERT_TRUE(pic) << r.err;
  const auto dark = [&](std::uint32_t x, double y) {
    return png_e2e::over_white(png_e2e::png_px(*pic, x, png_e2e::png_row(y))).r < 128;
  };
  // Bars 100..108 and 110..118, 700..714.
  for (const std::uint32_t x : {103u, 113u}) EXPECT_TRUE(dark(x, 705)) << x;
  for (const std::uint32_t x : {109u, 121u}) EXPECT_FALSE(dark(x, 705)) << x;
  EXPECT_FALSE(dark(103, 105));
}

// Pages past the last one --pages selects paint nothing either: a glyph
// first shown there runs as often as on pages that are drawn.
TEST(Type3Null, PagesLeftOutRunAsOftenAsPagesDrawn) {
  PngDir dir("type3_null_pages");
  const std::string file =
      dir.add("doc.ps",
              "/calls 0 def\n"
              "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700]\n"
              "  /Encoding StandardEncoding /BuildChar { /calls calls 1 add store pop pop\n"
              "    500 0 0 0 400 700 setcachedevice 0 0 400 700 rectfill } >> definefont pop\n"
              "/T3 findfont 20 scalefont setfont\n"
              "100 700 moveto (a) show showpage 100 700 moveto (bbb) show showpage\n"
              "100 700 moveto (bab) show showpage calls =\n");
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{}, std::vector<std::string>{"--pages", "1"}}) {
    std::vector<std::string> args{"--device", "png", "--dpi", "72"};
    args.insert(args.end(), selection.begin(), selection.end());
    args.push_back(file);
    const auto r = png_run(dir, args);
    EXPECT_NE(r.out.find("\n2\n"), std::string::npos) << selection.size() << ": " << r.out;
  }
}

}  // namespace
