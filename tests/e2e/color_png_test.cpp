// A page of squares filled in every colour family, rendered to PNG by the
// vorn executable and read back. DeviceCMYK is rendered without colour
// management and through a CMYK profile made here, so that no result
// depends on the machine's own profiles.

#include <cmath>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "graphics/icc_test_profiles.h"

namespace {

using namespace png_e2e;

// Squares of 72 points at 18 dpi: 18 pixels, sampled in their middle.
constexpr double kDpi = 18;
struct Square {
  const char* what;
  const char* paint;  // sets the colour
  double x, y;        // lower-left corner in points
};

const Square kSquares[] = {
    {"DeviceGray", "0.2 setgray", 0, 700},
    {"DeviceRGB", "1 0.6 0.2 setrgbcolor", 80, 700},
    {"DeviceCMYK", "0 0.2 0.6 0.2 setcmykcolor", 160, 700},
    {"CIEBasedABC", "/DefaultRGB /ColorSpace findresource setcolorspace 1 0.6 0.2 setcolor", 240, 700},
    {"Indexed", "[/Indexed /DeviceRGB 1 <FF0000 0000FF>] setcolorspace 1 setcolor", 320, 700},
    {"Separation", "[/Separation /Spot /DeviceGray {1 exch sub}] setcolorspace 0.8 setcolor", 400, 700},
    {"DeviceN", "[/DeviceN [/A /B] /DeviceRGB {1 exch sub exch 1 exch sub 0.2}] setcolorspace 0.4 0 setcolor", 480,
     700},
    {"DeviceCMYK cyan", "0.5 0 0 0 setcmykcolor", 0, 600},
    {"CIEBasedA", "/DefaultGray /ColorSpace findresource setcolorspace 0.2 setcolor", 80, 600},
    {"ICCBased without profile", "[/ICCBased << /N 3 >>] setcolorspace 0 0 1 setcolor", 160, 600},
};

std::string page_program() {
  std::string s;
  for (const Square& q : kSquares) {
    s += "gsave " + std::string(q.paint) + " " + std::to_string(q.x) + " " + std::to_string(q.y) +
         " 72 72 rectfill grestore\n";
  }
  return s;
}

Px middle(const PngPicture& p, const Square& q) {
  const auto px = [](double pt) { return static_cast<std::uint32_t>(pt * kDpi / 72.0); };
  return png_px(p, px(q.x + 36), px(792 - q.y - 36));
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// The test profile's CMYK: linear light floor + (1 - floor)(1 - ink)(1 - k).
Px profile_cmyk(double c, double m, double y, double k) {
  const double floor = vorn_test::CmykSpec{}.floor;
  auto ch = [&](double ink) {
    return static_cast<int>(std::lround(255 * srgb_encode(floor + (1 - floor) * (1 - ink) * (1 - k))));
  };
  return Px{ch(c), ch(m), ch(y), 255};
}

void expect_near(const Px& got, const Px& want, int tol, const char* what) {
  EXPECT_NEAR(got.r, want.r, tol) << what;
  EXPECT_NEAR(got.g, want.g, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
  EXPECT_EQ(got.a, 255) << what;
}

struct Rendered {
  PngPicture pic;
  vorn_test::RunResult run;
};

Rendered render(const PngDir& dir, std::vector<std::string> options) {
  const std::string file = dir.add("colors.ps", png_page(page_program()));
  std::vector<std::string> args{"--device", "png", "--dpi", "18"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  Rendered r;
  r.run = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
  auto pic = read_png(dir.path + "/colors-0001.png");
  EXPECT_TRUE(pic) << r.run.out << r.run.err;
  if (pic) r.pic = *pic;
  return r;
}

// The squares whose colour does not depend on colour management.
void expect_unmanaged_squares(const PngPicture& p) {
  const Px want[] = {{51, 51, 51, 255},    {255, 153, 51, 255}, {0, 0, 0, 0},        {255, 153, 51, 255},
                     {0, 0, 255, 255},     {51, 51, 51, 255},   {255, 153, 51, 255}, {0, 0, 0, 0},
                     {51, 51, 51, 255},    {0, 0, 255, 255}};
  for (std::size_t i = 0; i < std::size(kSquares); ++i) {
    if (want[i].a == 0) continue;  // managed: checked by the caller
    // The CIE spaces go through XYZ with four-digit matrices.
    const bool cie = std::string(kSquares[i].what).starts_with("CIE");
    expect_near(middle(p, kSquares[i]), want[i], cie ? 3 : 1, kSquares[i].what);
  }
}

TEST(ColorPng, EveryFamilyWithoutColourManagement) {
  PngDir dir("color_png_plain");
  const Rendered r = render(dir, {"--no-icc"});
  ASSERT_EQ(r.pic.width, 153u);
  ASSERT_EQ(r.pic.height, 198u);
  // The output device's own Install ran: no fallback device.
  EXPECT_EQ(r.run.err.find("via resource failed"), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.out.find("showpage: Creating png file for page 1"), std::string::npos) << r.run.out;
  expect_unmanaged_squares(r.pic);
  // CMYK by the plain formula: 1 - min(ink + k, 1).
  expect_near(middle(r.pic, kSquares[2]), {204, 153, 51, 255}, 1, "DeviceCMYK");
  expect_near(middle(r.pic, kSquares[7]), {128, 255, 255, 255}, 1, "DeviceCMYK cyan");
  // Outside the squares nothing was painted.
  EXPECT_EQ(png_px(r.pic, 140, 190), kPngNothing);
}

TEST(ColorPng, DeviceCmykThroughAProfile) {
  PngDir dir("color_png_profile");
  const auto profile = vorn_test::make_cmyk_profile();
  const std::string path = dir.add("cmyk.icc", std::string(profile.begin(), profile.end()));
  const Rendered r = render(dir, {"--cmyk-profile", path});
  EXPECT_EQ(r.run.err.find("via resource failed"), std::string::npos) << r.run.err;
  expect_unmanaged_squares(r.pic);
  expect_near(middle(r.pic, kSquares[2]), profile_cmyk(0, 0.2, 0.6, 0.2), 6, "DeviceCMYK");
  const Px cyan = middle(r.pic, kSquares[7]);
  expect_near(cyan, profile_cmyk(0.5, 0, 0, 0), 6, "DeviceCMYK cyan");
  EXPECT_GT(cyan.r, 160) << "the profile's light cyan, not the formula's 128";
}

}  // namespace
