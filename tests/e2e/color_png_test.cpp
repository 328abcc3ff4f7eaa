// A page of squares filled in every colour family, rendered to PNG by the
// vorn executable and read back. DeviceCMYK is rendered without colour
// management and through a CMYK profile made here, so that no result
// depends on the machine's own profiles.

#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/scoped_environment.h"
#include "e2e/png_e2e_util.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_reader/pdf_fixture.h"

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
  if (pic) png_e2e::expect_reference(*pic);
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

// A page in several bands whose CMYK fills (converted while the page is
// interpreted) and CMYK image (converted when it is rendered) go through the
// profile: the profile's table is baked on the worker pool and the raster
// device makes its colour cache beside the interpreter, and neither may
// change a pixel, whatever the number of threads.
TEST(ColorPng, ABandedPageThroughAProfileKeepsItsPixelsOnEveryThreadCount) {
  PngDir dir("color_png_profile_threads");
  const auto profile = vorn_test::make_cmyk_profile();
  const std::string path = dir.add("cmyk.icc", std::string(profile.begin(), profile.end()));
  std::string body;
  for (int i = 0; i < 24; ++i) {
    body += std::to_string(i % 5 * 0.25) + " " + std::to_string(i % 3 * 0.4) + " " + std::to_string(i % 4 * 0.3) +
            " " + std::to_string(i % 2 * 0.2) + " setcmykcolor " + std::to_string(20 + i * 23) + " " +
            std::to_string(30 + i * 31) + " 60 50 rectfill\n";
  }
  std::string samples;
  for (int i = 0; i < 64; ++i) {
    static const char hex[] = "0123456789abcdef";
    const int v = (i * 53 + 17) % 256;
    samples += {hex[v >> 4], hex[v & 15]};
  }
  body += "gsave 300 200 translate 200 400 scale 4 4 8 [4 0 0 4 0 0] {<" + samples + ">} false 4 colorimage grestore\n";
  const std::string file = dir.add("bands.ps", png_page(body));
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const char* threads : {"1", "3", "8"}) {
    std::filesystem::remove(dir.path + "/bands-0001.png");
    const auto run =
        run_vorn({"--device", "png", "--dpi", "150", "--threads", threads, "--cmyk-profile", path, file}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto pic = read_png(dir.path + "/bands-0001.png");
    ASSERT_TRUE(pic) << run.err;
    ASSERT_EQ(pic->height, 1650u);  // seven bands
    // The fills are the profile's colours, not the formula's.
    expect_near(png_px(*pic, 50 * 150 / 72, 1650 - 55 * 150 / 72), profile_cmyk(0, 0, 0, 0), 6, "first fill");
    expect_near(png_px(*pic, (20 + 23 + 30) * 150 / 72, 1650 - (30 + 31 + 25) * 150 / 72),
                profile_cmyk(0.25, 0.4, 0.3, 0.2), 6, "second fill");
    pictures.push_back(pic->rgba);
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "3 threads";
  EXPECT_TRUE(pictures[0] == pictures[2]) << "8 threads";
}

// The system CMYK profile is searched in the folder VORN_ICC_PROFILE_DIR
// names, in place of the machine's: each well-known file below it is
// taken, and an empty folder gives the plain formula.
TEST(ColorPng, SystemProfileFolderFromTheEnvironment) {
  namespace fs = std::filesystem;
  PngDir dir("color_png_system_profile");
  const std::string file = dir.add("colors.ps", png_page(page_program()));
  const auto profile = vorn_test::make_cmyk_profile();
  const auto cyan_with = [&](const std::string& folder, bool& loaded) {
    const vorn_test::ScopedEnvironment profiles("VORN_ICC_PROFILE_DIR", folder.c_str());
    fs::remove(dir.path + "/colors-0001.png");
    const auto run = run_vorn({"--device", "png", "--dpi", "18", file}, "", dir.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    loaded = vorn_test::last_run_loaded_system_profile();
    const auto pic = read_png(dir.path + "/colors-0001.png");
    return pic ? middle(*pic, kSquares[7]) : Px{};
  };
  const char* const well_known[] = {"ghostscript/default_cmyk.icc", "ghostscript/ps_cmyk.icc",
                                    "colord/FOGRA39L_coated.icc", "colord/SWOP-Coated.icc"};
  // The folder's own name is no pattern: "[1]" would match "1" alone.
  const std::string root = dir.path + "/profiles[1]";
  for (const char* name : well_known) {
    const fs::path file_path = fs::path(root) / name;
    fs::create_directories(file_path.parent_path());
    vorn_test::write_file(file_path.string(), std::string(profile.begin(), profile.end()));
    bool loaded = false;
    expect_near(cyan_with(root, loaded), profile_cmyk(0.5, 0, 0, 0), 6, name);
    EXPECT_TRUE(loaded) << name;
    fs::remove_all(root);
  }
  fs::create_directories(dir.path + "/empty");
  bool loaded = true;
  expect_near(cyan_with(dir.path + "/empty", loaded), {128, 255, 255, 255}, 1, "no system profile");
  EXPECT_FALSE(loaded);
}

namespace bake_on_demand {

// A 100 x 100 point page drawn by `content`.
std::string pdf_page(const std::string& content) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  return f.finish_with(4,
                       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>"}},
                       {{4, "", content}});
}

// A system CMYK profile costs a page nothing until the page converts a CMYK
// colour: only then is its table baked (the verification line says when),
// once for the run, whether the page is PostScript or PDF and whatever the
// number of threads. A page without CMYK bakes nothing.
int count_lines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size())
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace bake_on_demand

TEST(ColorPng, TheSystemProfileIsBakedOnlyForAPageThatConvertsCmyk) {
  PngDir dir("color_png_bake_on_demand");
  const auto profile = vorn_test::make_cmyk_profile();
  const std::string root = dir.path + "/profiles";
  std::filesystem::create_directories(root + "/ghostscript");
  vorn_test::write_file(root + "/ghostscript/default_cmyk.icc", std::string(profile.begin(), profile.end()));
  const std::string gray = dir.add("gray.ps", png_page("0.5 setgray 10 10 50 50 rectfill"));
  const std::string cmyk = dir.add("cmyk.ps", png_page("0.5 0 0 0 setcmykcolor 10 10 50 50 rectfill "
                                                       "0 0.5 0 0 setcmykcolor 20 20 50 50 rectfill"));
  const std::string pdf_gray = dir.add("gray.pdf", bake_on_demand::pdf_page("0.5 g 10 10 50 50 re f"));
  const std::string pdf_cmyk = dir.add("cmyk.pdf", bake_on_demand::pdf_page("/DeviceCMYK cs 0.5 0 0 0 sc 10 10 50 50 re f"));
  const vorn_test::ScopedEnvironment profiles("VORN_ICC_PROFILE_DIR", root.c_str());
  const vorn_test::ScopedEnvironment verify("VORN_ICC_VERIFY", "1");
  const struct {
    const std::string& file;
    int bakes;
  } cases[] = {{gray, 0}, {cmyk, 1}, {pdf_gray, 0}, {pdf_cmyk, 1}};
  for (const auto& c : cases)
    for (const char* threads : {"1", "4"}) {
      const auto run = run_vorn({"--device", "png", "--dpi", "36", "--threads", threads, c.file}, "", dir.path);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(vorn_test::last_run_loaded_system_profile()) << c.file;
      EXPECT_EQ(bake_on_demand::count_lines(run.err, "[ICC VERIFY] "), c.bakes) << c.file << ", " << threads << " threads\n" << run.err;
    }
}

// An RGB profile with the sRGB primaries and linear tone curves: what it
// holds differs from sRGB everywhere but at black and white.
std::string linear_rgb_profile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return bytes;
}

double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
int linear_byte(int srgb) { return static_cast<int>(std::lround(255 * srgb_decode(srgb / 255.0))); }

bool png_names_a_profile(const std::string& path) {
  return vorn_test::read_file(path).find("iCCP") != std::string::npos;
}

TEST(ColorPng, AnSrgbOutputProfileLeavesTheColoursAsTheyAre) {
  PngDir dir("color_png_srgb_out");
  const auto srgb = vorn_test::make_srgb_profile();
  const std::string srgb_path = dir.add("srgb.icc", std::string(srgb.begin(), srgb.end()));
  const auto cmyk = vorn_test::make_cmyk_profile();
  const std::string cmyk_path = dir.add("cmyk.icc", std::string(cmyk.begin(), cmyk.end()));
  {
    const Rendered r = render(dir, {"--no-icc", "--output-profile", srgb_path});
    EXPECT_NE(r.run.err.find("[ICC] Loaded output profile: " + srgb_path + "\n"), std::string::npos) << r.run.err;
    expect_unmanaged_squares(r.pic);
    expect_near(middle(r.pic, kSquares[2]), {204, 153, 51, 255}, 1, "DeviceCMYK");
    expect_near(middle(r.pic, kSquares[7]), {128, 255, 255, 255}, 1, "DeviceCMYK cyan");
    EXPECT_EQ(png_px(r.pic, 140, 190), kPngNothing);
    EXPECT_TRUE(png_names_a_profile(dir.path + "/colors-0001.png"));
  }
  {
    // The CMYK source profile stays the CMYK profile's.
    const Rendered r = render(dir, {"--cmyk-profile", cmyk_path, "--output-profile", srgb_path});
    expect_near(middle(r.pic, kSquares[2]), profile_cmyk(0, 0.2, 0.6, 0.2), 6, "DeviceCMYK");
    expect_near(middle(r.pic, kSquares[7]), profile_cmyk(0.5, 0, 0, 0), 6, "DeviceCMYK cyan");
  }
  {
    // Red stays red, whatever CMYK profile the machine has.
    const std::string file = dir.add("red.ps", png_page("0 1 1 0 setcmykcolor 0 0 72 72 rectfill"));
    const auto run = run_vorn({"--device", "png", "--dpi", "18", "--output-profile", srgb_path, file}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto pic = read_png(dir.path + "/red-0001.png");
    ASSERT_TRUE(pic);
    png_e2e::expect_reference(*pic);
    const Px red = png_px(*pic, 9, 189);
    EXPECT_GT(red.r, 180);
    EXPECT_LT(red.g, 90);
    EXPECT_LT(red.b, 90);
    EXPECT_EQ(red.a, 255);
  }
}

TEST(ColorPng, PixelsAreWrittenInTheOutputProfile) {
  PngDir dir("color_png_linear_out");
  const std::string linear = dir.add("linear.icc", linear_rgb_profile());
  const Rendered r = render(dir, {"--no-icc", "--output-profile", linear});
  expect_near(middle(r.pic, kSquares[0]), {linear_byte(51), linear_byte(51), linear_byte(51), 255}, 2, "DeviceGray");
  expect_near(middle(r.pic, kSquares[1]), {255, linear_byte(153), linear_byte(51), 255}, 2, "DeviceRGB");
  expect_near(middle(r.pic, kSquares[7]), {linear_byte(128), 255, 255, 255}, 2, "DeviceCMYK cyan");
  EXPECT_EQ(png_px(r.pic, 140, 190), kPngNothing);
  EXPECT_TRUE(png_names_a_profile(dir.path + "/colors-0001.png"));
  // PDF to PNG writes its pages in the same profile.
  dir.add("gray.pdf",
          "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj 2 0 obj << /Type /Pages /Kids [3 0 R] >> "
          "endobj 3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R >> endobj "
          "4 0 obj << /Length 20 >> stream\n0.2 g 0 0 10 10 re f\nendstream endobj\n");
  const auto run = run_vorn({"--device", "png", "--dpi", "72", "--output-profile", linear, "gray.pdf"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto pic = read_png(dir.path + "/gray.png");
  ASSERT_TRUE(pic) << run.err;
  png_e2e::expect_reference(*pic);
  expect_near(png_px(*pic, 5, 5), {linear_byte(51), linear_byte(51), linear_byte(51), 255}, 2, "PDF DeviceGray");
  EXPECT_TRUE(png_names_a_profile(dir.path + "/gray.png"));
  // Without the option the pages are sRGB and name no profile.
  const auto plain = run_vorn({"--device", "png", "--dpi", "72", "gray.pdf"}, "", dir.path);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_FALSE(png_names_a_profile(dir.path + "/gray.png"));
}

TEST(ColorPng, AnOutputProfileMustBeAnRgbProfile) {
  PngDir dir("color_png_cmyk_out");
  const auto cmyk = vorn_test::make_cmyk_profile();
  const std::string path = dir.add("cmyk.icc", std::string(cmyk.begin(), cmyk.end()));
  const std::string file = dir.add("page.ps", png_page(""));
  const auto r = run_vorn({"--device", "png", "--output-profile", path, file}, "", dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: --output-profile '" + path + "' cannot be an output profile: data color space 'Cmyk'; "
                       "expected RGB\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(dir.has("page-0001.png"));
}

}  // namespace
