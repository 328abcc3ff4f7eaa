// Transparency and layers of PDF pages through the executable: a blended,
// a knocked-out and a soft-masked group and a hidden layer, checked by
// their pixels; and a page of forms calling forms that ends with one
// warning.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using png_e2e::png_px;
using png_e2e::PngDir;
using png_e2e::Px;
using vorn_test::PdfFixture;

struct Obj {
  std::uint32_t num;
  std::string dict;
  // A stream when set.
  std::optional<std::string> data = std::nullopt;
};

// Object 1 is the catalog, 2 the page tree, 3 the one page.
std::string pdf_with(const std::vector<Obj>& objects) {
  PdfFixture f;
  f.header("1.7");
  std::uint32_t last = 0;
  for (const Obj& o : objects) {
    if (o.data) f.stream(o.num, o.dict, *o.data);
    else f.object(o.num, o.dict);
    last = std::max(last, o.num);
  }
  const auto x = f.classic_xref({{0, last + 1}}, "/Size " + std::to_string(last + 1) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

using png_e2e::nearly_equal;

// 200 x 100 points at 72 dpi, four bands of 50 points:
// - a cyan group drawn with Multiply over yellow: green;
// - a knockout group of two half-transparent rectangles: where they
//   overlap only the later one shows, over the page;
// - black under a luminosity mask that is white on the band's left half;
// - a hidden layer (red, below) and a shown one (blue, above).
TEST(PdfTransparency, GroupsMasksAndLayers) {
  const std::string content =
      "1 1 0 rg 0 0 50 100 re f\n"
      "q /Mul gs /Blend Do Q\n"
      "/Knock Do\n"
      "q /Mask gs 0 0 0 rg 100 0 50 100 re f Q\n"
      "/OC /Hidden BDC 1 0 0 rg 150 0 50 50 re f EMC\n"
      "/OC /Shown BDC 0 0 1 rg 150 50 50 50 re f EMC\n";
  const std::string bytes = pdf_with({
      {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [30 0 R 31 0 R] /D << /OFF [30 0 R] >> >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << "
          "/XObject << /Blend 10 0 R /Knock 11 0 R >> "
          "/ExtGState << /Mul << /BM /Multiply >> /Half << /ca 0.5 >> /Mask << /SMask << /S /Luminosity /G 21 0 R >> >> >> "
          "/Properties << /Hidden 30 0 R /Shown 31 0 R >> >> >>"},
      {4, "", content},
      {10, "/Type /XObject /Subtype /Form /BBox [0 0 50 100] /Group << /S /Transparency /I true >>",
       std::string("0 1 1 rg 0 0 50 100 re f")},
      {11, "/Type /XObject /Subtype /Form /BBox [50 0 100 100] /Group << /S /Transparency /I true /K true >>",
       std::string("/Half gs 1 0 0 rg 50 0 40 100 re f 0 0 1 rg 60 0 40 100 re f")},
      {21, "/Type /XObject /Subtype /Form /BBox [100 0 150 100] /Group << /S /Transparency /CS /DeviceRGB >>",
       std::string("1 1 1 rg 100 0 25 100 re f")},
      {30, "<< /Type /OCG /Name (hidden) >>"},
      {31, "<< /Type /OCG /Name (shown) >>"},
  });
  PngDir d("pdf_transparency");
  d.add("t.pdf", bytes);
  const auto [r, pic] = png_e2e::render_pdf(d, "t");
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  ASSERT_EQ(pic->width, 200u);
  ASSERT_EQ(pic->height, 100u);
  auto at = [&](std::uint32_t x, double user_y) { return png_px(*pic, x, static_cast<std::uint32_t>(100 - user_y)); };
  const Px kNothing = png_e2e::kPngNothing;
  // Multiply: cyan times yellow.
  EXPECT_TRUE(nearly_equal(at(25, 50), Px{0, 255, 0, 255}, 2)) << at(25, 50);
  // Knockout: red alone, the overlap blue alone (the red knocked out, not
  // seen through: alpha stays a half), blue alone. The page's own backdrop
  // is transparent: straight colour at half alpha.
  const Px half_red{255, 0, 0, 128};
  const Px half_blue{0, 0, 255, 128};
  EXPECT_TRUE(nearly_equal(at(55, 50), half_red, 3)) << at(55, 50);
  EXPECT_TRUE(nearly_equal(at(75, 50), half_blue, 3)) << at(75, 50);
  EXPECT_TRUE(nearly_equal(at(95, 50), half_blue, 3)) << at(95, 50);
  // The mask: black where the mask group painted white, nothing elsewhere.
  EXPECT_TRUE(nearly_equal(at(110, 50), Px{0, 0, 0, 255}, 2)) << at(110, 50);
  EXPECT_EQ(at(140, 50), kNothing);
  // Layers: the hidden one leaves the page white.
  EXPECT_EQ(at(175, 25), kNothing);
  EXPECT_EQ(at(175, 75), (Px{0, 0, 255, 255}));
}

// The groups cairo writes: each as large as the page, holding one small
// shape (or two far apart, or nothing, or nothing inside its clip), drawn
// at half opacity over a grey page; one of them not isolated. The shapes
// lie on whole pixels, in the page's corners and inside, and two shadings
// are clipped to two rectangles on the same rows each. Every pixel is
// the page's grey but where a shape or a shading lies: no shape is drawn
// twice, by a later group taking the raster an earlier one painted.
TEST(PdfTransparency, PageSizedGroupsOfSmallShapes) {
  struct Shape {
    int x, y, w, h;  // points (pixels at 72 dpi), from the bottom left
    Px colour;
  };
  const Px red_half{192, 64, 64, 255}, green_half{64, 192, 64, 255}, blue_half{64, 64, 192, 255};
  const Px yellow{255, 255, 0, 255}, cyan{0, 255, 255, 255};
  const std::vector<Shape> shapes = {
      {0, 60, 1, 1, red_half},    {100, 0, 1, 1, red_half},   {45, 20, 11, 7, red_half},
      {5, 5, 2, 2, blue_half},    {90, 50, 3, 3, blue_half},  {70, 10, 9, 3, green_half},
      {10, 40, 6, 5, yellow},     {30, 40, 4, 5, yellow},     {20, 30, 5, 4, cyan},
      {60, 30, 5, 4, cyan},
  };
  const std::string group =
      "/Type /XObject /Subtype /Form /BBox [0 0 101 61] /Group << /S /Transparency /CS /DeviceRGB";
  const std::string function = "/Function << /FunctionType 2 /Domain [0 1] /N 1 ";
  const std::string bytes = pdf_with({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 101 61] /Contents 4 0 R /Resources << "
          "/XObject << /A 10 0 R /B 11 0 R /C 12 0 R /D 13 0 R /E 14 0 R /F 15 0 R /N 16 0 R >> "
          "/Shading << /Radial 20 0 R /Axial 21 0 R >> /ExtGState << /Half << /ca 0.5 /CA 0.5 >> >> >> >>"},
      {4, "",
       std::string("0.5 0.5 0.5 rg 0 0 101 61 re f\n"
                   "q 10 40 6 5 re 30 40 4 5 re W n /Radial sh Q\n"
                   "q 20 30 5 4 re 60 30 5 4 re W n /Axial sh Q\n"
                   "/Half gs /A Do /B Do /C Do /D Do /E Do /F Do /N Do\n")},
      {10, group + " /I true >>", std::string("1 0 0 rg 0 60 1 1 re f")},
      {11, group + " /I true >>", std::string("1 0 0 rg 100 0 1 1 re f")},
      {12, group + " /I true >>", std::string("1 0 0 rg 45 20 11 7 re f")},
      {13, group + " /I true >>", std::string("0 0 1 rg 5 5 2 2 re f 90 50 3 3 re f")},
      {14, group + " /I true >>", std::string("q Q")},
      {15, group + " /I true >>", std::string("0 0 1 1 re W n 1 0 0 rg 50 30 5 5 re f")},
      {16, group + " >>", std::string("0 1 0 rg 70 10 9 3 re f")},
      {20, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 30 0 50 30 80] " + function +
               "/C0 [1 1 0] /C1 [1 1 0] >> /Extend [true true] >>"},
      {21, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 101 0] " + function +
               "/C0 [0 1 1] /C1 [0 1 1] >> /Extend [true true] >>"},
  });
  PngDir d("pdf_page_sized_groups");
  d.add("t.pdf", bytes);
  const auto [r, pic] = png_e2e::render_pdf(d, "t", {"--dpi", "72"});
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic) << r.err;
  ASSERT_EQ(pic->width, 101u);
  ASSERT_EQ(pic->height, 61u);
  int wrong = 0;
  for (std::uint32_t row = 0; row < 61; ++row) {
    for (std::uint32_t x = 0; x < 101; ++x) {
      Px want{128, 128, 128, 255};
      const int y = 60 - static_cast<int>(row);
      for (const Shape& s : shapes)
        if (static_cast<int>(x) >= s.x && static_cast<int>(x) < s.x + s.w && y >= s.y && y < s.y + s.h) want = s.colour;
      const Px got = png_px(*pic, x, row);
      if (!nearly_equal(got, want, 2) && ++wrong <= 10)
        ADD_FAILURE() << "at " << x << ", " << row << ": " << got << " for " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Knockout groups composite each element with the group's initial
// backdrop, and its shape (its coverage without its opacity or soft mask)
// replaces what the elements before it left. One 100-point page per case,
// the group (object 10) painted by its content over what the page drew
// first; pixels are checked where they fall (user space, points).
TEST(PdfTransparency, KnockoutGroupsFollowTheKnockoutFormula) {
  struct Probe {
    double x, y;
    Px want;
  };
  struct Case {
    const char* name;
    std::string page;                  // the page's content
    std::string group;                 // object 10: its group dictionary entries and content
    std::string group_content;
    std::vector<Obj> more;             // objects from 11 on
    std::vector<Probe> probes;
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /ExtGState << "
                           "/Half << /ca 0.5 >> /Full << /ca 1 >> "
                           "/Masked << /SMask << /S /Luminosity /G 12 0 R >> >> >> /XObject << /Inner 11 0 R >> >> ";
  const Case cases[] = {
      // An isolated knockout group holding an opaque red square, a green
      // one at half opacity and a nested knockout group whose blue square
      // is at half opacity: the nested group's shape is its square's
      // coverage, not its opacity, so blue shows at one half over the
      // page (#8080ff), not at a quarter (#c0c0ff).
      {"nested",
       "/G Do",
       "/Group << /S /Transparency /K true /I true >>",
       "1 0 0 rg 10 10 20 20 re f /Half gs 0 1 0 rg 40 10 20 20 re f /Full gs /Inner Do",
       {{11, form + "/Group << /S /Transparency /K true >>", std::string("/Half gs 0 0 1 rg 70 10 20 20 re f")}},
       {{20, 20, {255, 0, 0, 255}}, {50, 20, {127, 255, 127, 255}}, {80, 20, {127, 127, 255, 255}}}},
      // A knockout group over green: an opaque red square, then a blue one
      // under a soft mask that is white on the page's left half only. Where
      // the mask hides the blue square its shape still knocks the red one
      // out, down to the green backdrop.
      {"soft mask",
       "0 1 0 rg 0 0 100 100 re f /G Do",
       "/Group << /S /Transparency /K true >>",
       "1 0 0 rg 10 10 80 80 re f /Masked gs 0 0 1 rg 20 20 60 60 re f",
       {{12, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>",
         std::string("1 g 0 0 50 100 re f 0 g 50 0 50 100 re f")}},
       {{5, 50, {0, 255, 0, 255}}, {15, 50, {255, 0, 0, 255}}, {30, 50, {0, 0, 255, 255}},
        {70, 50, {0, 255, 0, 255}}, {85, 50, {255, 0, 0, 255}}}},
      // A non-isolated knockout group of two separate half-opaque squares
      // over mid gray, composited in Multiply: the group loses its backdrop
      // before it is blended, so the gray is multiplied once (red at a half
      // over gray gives 0.5 x 0.5 + 0.5 x 0.5 x 1 in red).
      {"non-isolated, Multiply",
       "0.5 g 0 0 100 100 re f /Mul gs /G Do",
       "/Group << /S /Transparency /K true >>",
       "/Half gs 1 0 0 rg 10 10 30 30 re f 0 0 1 rg 60 60 30 30 re f",
       {},
       {{25, 25, {128, 64, 64, 255}}, {75, 75, {64, 64, 128, 255}}, {50, 50, {128, 128, 128, 255}}}},
      // The same group in Normal.
      {"non-isolated, Normal",
       "0.5 g 0 0 100 100 re f /G Do",
       "/Group << /S /Transparency /K true >>",
       "/Half gs 1 0 0 rg 10 10 30 30 re f 0 0 1 rg 60 60 30 30 re f",
       {},
       {{25, 25, {192, 64, 64, 255}}, {75, 75, {64, 64, 192, 255}}, {50, 50, {128, 128, 128, 255}}}},
      // A group's own elements start in Normal: the blend mode it is drawn
      // with applies to the group as a whole, once.
      {"plain group, Multiply",
       "0.5 g 0 0 100 100 re f /Mul gs /G Do",
       "/Group << /S /Transparency >>",
       "/Half gs 1 0 0 rg 10 10 30 30 re f",
       {},
       {{25, 25, {128, 64, 64, 255}}, {50, 50, {128, 128, 128, 255}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Obj> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
            "/XObject << /G 10 0 R >> /ExtGState << /Mul << /BM /Multiply >> >> >> >>"},
        {4, "", c.page},
        {10, form + c.group, c.group_content},
    };
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    PngDir d("pdf_knockout");
    d.add("k.pdf", pdf_with(objects));
    const auto [r, pic] = png_e2e::render_pdf(d, "k");
    ASSERT_TRUE(pic) << r.err;
    ASSERT_EQ(pic->width, 100u);
    for (const Probe& p : c.probes) {
      const Px got = png_e2e::over_white(
          png_px(*pic, static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(100 - p.y)));
      EXPECT_TRUE(nearly_equal(got, p.want, 3)) << p.x << "," << p.y << ": " << got;
    }
  }
}

// Membership dictionaries with a /VE expression over group 30 (off by
// default) and group 31 (on): the expression alone decides, also where
// /OCGs and /P would decide otherwise. One 20-point square per case, drawn
// in blue when it shows.
TEST(PdfTransparency, VisibilityExpressionsDecideTheDefaultView) {
  struct Case {
    const char* ocmd;
    bool shown;
  };
  const Case cases[] = {
      {"/VE [/Or 30 0 R 31 0 R]", true},
      {"/VE [/And 30 0 R 31 0 R]", false},
      {"/VE [/Not 30 0 R]", true},
      {"/VE [/Not [/Or 31 0 R 30 0 R]]", false},
      {"/VE [/And 31 0 R [/Not 30 0 R]]", true},
      // /OCGs with /P would show this one and hide the next.
      {"/OCGs [31 0 R] /P /AllOn /VE [/Not 31 0 R]", false},
      {"/OCGs [30 0 R] /P /AllOn /VE [/Or 31 0 R]", true},
      // Without a usable /VE the groups and the policy decide.
      {"/OCGs [30 0 R] /P /AnyOn /VE [/Xor 31 0 R]", false},
  };
  std::string content = "0 0 1 rg\n";
  std::string properties;
  std::vector<Obj> objects;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::uint32_t num = 40 + static_cast<std::uint32_t>(i);
    objects.push_back({num, std::string("<< /Type /OCMD ") + cases[i].ocmd + " >>"});
    properties += "/M" + std::to_string(i) + " " + std::to_string(num) + " 0 R ";
    content += "/OC /M" + std::to_string(i) + " BDC " + std::to_string(20 * i) + " 0 20 20 re f EMC\n";
  }
  objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [30 0 R 31 0 R] "
                        "/D << /OFF [30 0 R] >> >> >>"});
  objects.push_back({2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"});
  objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 160 20] /Contents 4 0 R "
                        "/Resources << /Properties << " + properties + ">> >> >>"});
  objects.push_back({4, "", content});
  objects.push_back({30, "<< /Type /OCG /Name (off) >>"});
  objects.push_back({31, "<< /Type /OCG /Name (on) >>"});
  std::sort(objects.begin(), objects.end(), [](const Obj& a, const Obj& b) { return a.num < b.num; });
  PngDir d("pdf_ve");
  d.add("v.pdf", pdf_with(objects));
  const auto [r, pic] = png_e2e::render_pdf(d, "v");
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Px want = cases[i].shown ? Px{0, 0, 255, 255} : png_e2e::kPngNothing;
    EXPECT_EQ(png_px(*pic, static_cast<std::uint32_t>(20 * i + 10), 10), want) << cases[i].ocmd;
  }
}

// The default configuration's base state, then its ON and OFF arrays,
// decide which of groups 30 and 31 show: a base state of OFF hides every
// group its ON array does not name. Each case draws group 30's content as
// a blue square, group 31's as a red one, and a membership dictionary of
// group 31 as a green one.
TEST(PdfTransparency, TheBaseStateOfTheDefaultViewHidesGroupsItDoesNotTurnOn) {
  const struct {
    const char* configuration;
    bool shown_30, shown_31;
  } cases[] = {
      {"/BaseState /OFF /ON [30 0 R]", true, false},
      {"/BaseState /OFF", false, false},
      {"/BaseState /OFF /ON [30 0 R 31 0 R] /OFF [30 0 R]", false, true},
      {"/BaseState /ON /OFF [31 0 R]", true, false},
      {"/OFF [31 0 R]", true, false},
      {"/BaseState /Unchanged /ON [30 0 R]", true, true},
  };
  const std::string content =
      "/OC /A BDC 0 0 1 rg 0 0 10 10 re f EMC /OC /B BDC 1 0 0 rg 10 0 10 10 re f EMC "
      "/OC /M BDC 0 1 0 rg 20 0 10 10 re f EMC";
  for (const auto& c : cases) {
    const std::string bytes = pdf_with({
        {1, std::string("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [30 0 R 31 0 R] /D << ") +
                c.configuration + " >> >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 10] /Contents 4 0 R "
            "/Resources << /Properties << /A 30 0 R /B 31 0 R /M 40 0 R >> >> >>"},
        {4, "", content},
        {30, "<< /Type /OCG /Name (a) >>"},
        {31, "<< /Type /OCG /Name (b) >>"},
        {40, "<< /Type /OCMD /OCGs [31 0 R] /P /AnyOn >>"},
    });
    PngDir d("pdf_base_state");
    d.add("b.pdf", bytes);
    const auto [r, pic] = png_e2e::render_pdf(d, "b");
    ASSERT_TRUE(pic) << c.configuration << "\n" << r.err;
    const Px kNothing = png_e2e::kPngNothing;
    EXPECT_EQ(png_px(*pic, 5, 5), c.shown_30 ? (Px{0, 0, 255, 255}) : kNothing) << c.configuration;
    EXPECT_EQ(png_px(*pic, 15, 5), c.shown_31 ? (Px{255, 0, 0, 255}) : kNothing) << c.configuration;
    EXPECT_EQ(png_px(*pic, 25, 5), c.shown_31 ? (Px{0, 255, 0, 255}) : kNothing) << c.configuration;
  }
}

// A luminosity mask that lets the whole page through: its raster, made
// with a margin of a pixel around what the mask paints, starts before the
// page where the mask starts at the page's edge, and its rectangles were
// placed as if it started on the page, a pixel to the left and up, so that
// the page's last column and row came out empty (at 72 and 300 dpi, not at
// 150). Every pixel is the red the mask lets through, whether the mask's
// box is the page or reaches past it, and its fill the page or more; a
// mask white on the page's inner part only keeps its edge where it is.
// The page is an inch a side, whole pixels at both resolutions.
// A square page of `side` points, red, through a luminosity mask of box
// `bbox` that `mask` paints.
std::string red_page_through_mask(const std::string& side, const std::string& bbox, const std::string& mask) {
  return pdf_with({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + side + " " + side +
              "] /Contents 4 0 R "
              "/Resources << /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> >> >>"},
      {4, "", "/M gs 1 0 0 rg 0 0 " + side + " " + side + " re f"},
      {5, "/Type /XObject /Subtype /Form /BBox [" + bbox + "] /Group << /S /Transparency /CS /DeviceGray >>", mask},
  });
}

TEST(PdfTransparency, AMaskOfTheWholePageReachesItsLastColumnAndRow) {
  const struct {
    const char* bbox;
    const char* mask;
  } masks[] = {
      {"0 0 72 72", "1 g 0 0 72 72 re f"},
      {"0 0 72 72", "1 g -10 -10 92 92 re f"},
      {"-10 -10 82 82", "1 g -10 -10 92 92 re f"},
  };
  for (const auto& m : masks) {
    for (const char* dpi : {"72", "300"}) {
      SCOPED_TRACE(std::string(m.bbox) + ", " + m.mask + ", " + dpi + " dpi");
      PngDir d("pdf_mask_edges");
      d.add("m.pdf", red_page_through_mask("72", m.bbox, m.mask));
      const auto [r, pic] = png_e2e::render_pdf(d, "m", {"--dpi", dpi});
      ASSERT_TRUE(pic) << r.err;
      ASSERT_EQ(pic->width, std::string(dpi) == "72" ? 72u : 300u);
      std::size_t other = 0;
      for (std::uint32_t y = 0; y < pic->height; ++y)
        for (std::uint32_t x = 0; x < pic->width; ++x) other += png_px(*pic, x, y) != Px{255, 0, 0, 255};
      EXPECT_EQ(other, 0u) << "last column " << png_px(*pic, pic->width - 1, pic->height / 2) << ", last row "
                           << png_px(*pic, pic->width / 2, pic->height - 1);
    }
  }
  // White on 10 to 90 points: red there, a soft edge of at most a pixel.
  PngDir d("pdf_mask_inner");
  d.add("m.pdf", red_page_through_mask("100", "0 0 100 100", "1 g 10 10 80 80 re f"));
  const auto [r, pic] = png_e2e::render_pdf(d, "m");
  ASSERT_TRUE(pic) << r.err;
  const Px kNothing = png_e2e::kPngNothing;
  EXPECT_EQ(png_px(*pic, 9, 50), kNothing);
  EXPECT_EQ(png_px(*pic, 10, 50), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*pic, 89, 50), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*pic, 90, 50), kNothing);
  EXPECT_EQ(png_px(*pic, 50, 89), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*pic, 50, 90), kNothing);
}

// Twenty forms each drawing the next ten times would be 10^20 runs: the
// page ends on its work limit with one warning and the PNG is written.
TEST(PdfTransparency, FormsCallingFormsEndOnTheWorkLimit) {
  std::vector<Obj> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents 4 0 R /Resources 99 0 R >>"},
      {4, "", std::string("1 0 0 rg 0 0 20 20 re f /F0 Do")},
  };
  std::string xobjects;
  for (std::uint32_t i = 0; i < 20; ++i) {
    std::string body = i == 19 ? "0 0 1 rg 0 0 1 1 re f" : "";
    if (i < 19)
      for (int k = 0; k < 10; ++k) body += "/F" + std::to_string(i + 1) + " Do ";
    objects.push_back({100 + i, "/Type /XObject /Subtype /Form", body});
    xobjects += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
  }
  objects.push_back({99, "<< /XObject << " + xobjects + ">> >>"});
  PngDir d("pdf_form_budget");
  d.add("f.pdf", pdf_with(objects));
  const auto [r, pic] = png_e2e::render_pdf(d, "f");
  const std::string warning = "warning: page content exceeds its work limit";
  const auto first = r.err.find(warning);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  // What was drawn before the limit stays.
  EXPECT_EQ(png_px(*pic, 10, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*pic, 0, 19), (Px{0, 0, 255, 255}));
}

// A CMYK group as large as the coordinate space holding small triangles,
// each clipped twice (to itself, then to the page) and filled with an
// extended ramp of a spot colour through black: each triangle shows its
// ramp, light on its left and dark on its right, and the page stays
// untouched between them.
TEST(PdfTransparency, ClippedShadingsInAVastCmykGroup) {
  std::string form;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 10; ++col) {
      const std::string x = std::to_string(10 + col * 18), y = std::to_string(10 + row * 22);
      const std::string x1 = std::to_string(10 + col * 18 + 16), xm = std::to_string(10 + col * 18 + 8);
      const std::string y1 = std::to_string(10 + row * 22 + 16);
      form += "q " + x + " " + y + " m " + x1 + " " + y + " l " + xm + " " + y1 + " l h W n ";
      form += "q 0 0 200 100 re W n q 16 0 0 16 " + x + " " + y + " cm /Sh0 sh Q Q Q\n";
    }
  const std::string bytes = pdf_with({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
          "/Resources << /XObject << /F 5 0 R >> >> >>"},
      {4, "", std::string("/F Do")},
      {5, "/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] "
          "/Group << /S /Transparency /CS /DeviceCMYK /I true >> /Resources << /Shading << /Sh0 6 0 R >> >>",
       form},
      {6, "<< /ShadingType 2 /Coords [0 0 1 0] /Extend [true true] /ColorSpace [/Separation /Gold /DeviceCMYK 7 0 R] "
          "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.9] /N 1 >> >>"},
      {7, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", std::string("{ 0 0 0 4 -1 roll }")},
  });
  PngDir d("pdf_clipped_shadings");
  d.add("s.pdf", bytes);
  const auto [r, pic] = png_e2e::render_pdf(d, "s", {"--no-icc"});
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic) << r.err;
  ASSERT_EQ(pic->width, 200u);
  auto at = [&](int x, int user_y) {
    return png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(100 - user_y - 1));
  };
  // Black at tint t through the plain formula: 1 - t of white.
  const auto grey = [](double tint) {
    const auto v = static_cast<std::uint8_t>(std::lround(255 * (1 - tint)));
    return Px{v, v, v, 255};
  };
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 10; ++col) {
      const int x = 10 + col * 18, y = 10 + row * 22;
      // Three points along the foot of the triangle, a pixel above it (a
      // ramp is taken at each pixel's corner).
      for (const int dx : {3, 8, 12})
        EXPECT_TRUE(nearly_equal(at(x + dx, y + 1), grey(0.2 + 0.7 * dx / 16), 2))
            << col << "," << row << " " << dx << ": " << at(x + dx, y + 1);
      // Beside the triangle, and between the rows.
      EXPECT_EQ(at(x + 16, y + 12), png_e2e::kPngNothing) << col << "," << row;
      EXPECT_EQ(at(x + 8, y + 19), png_e2e::kPngNothing) << col << "," << row;
    }
}

// A tiling pattern of one cell as large as the page (as cairo writes a
// picture), the cell a transparency group with a diagonal line, painted
// through a small rectangle: the line shows inside the rectangle where it
// crosses it, and nothing outside.
TEST(PdfTransparency, APageSizedPatternCellShowsThroughASmallClip) {
  const std::string bytes = pdf_with({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
          "/Resources << /Pattern << /P 5 0 R >> >> >>"},
      {4, "", std::string("q 60 30 40 30 re W n /Pattern cs /P scn 0 0 200 100 re f Q")},
      {5, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 100] /XStep 2000 /YStep 2000 "
          "/Matrix [1 0 0 1 0 0] /Resources << /XObject << /G 6 0 R >> >>",
       std::string("/G Do")},
      {6, "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency >>",
       std::string("0 0 1 RG 4 w 0 0 m 200 100 l S 1 0 0 rg 150 0 50 100 re f")},
  });
  PngDir d("pdf_page_pattern");
  d.add("p.pdf", bytes);
  const auto [r, pic] = png_e2e::render_pdf(d, "p");
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(pic) << r.err;
  auto at = [&](int x, int user_y) {
    return png_px(*pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(100 - user_y - 1));
  };
  // The line y = x / 2 crosses the rectangle from (60, 30) to (100, 50).
  EXPECT_EQ(at(70, 35), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(90, 45), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(70, 50), png_e2e::kPngNothing);  // in the rectangle, off the line
  EXPECT_EQ(at(50, 25), png_e2e::kPngNothing);  // on the line, outside the rectangle
  EXPECT_EQ(at(160, 50), png_e2e::kPngNothing);  // the cell's red, outside the rectangle
}

}  // namespace
