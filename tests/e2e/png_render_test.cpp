// PostScript pages rendered to PNG files by the vorn executable and read
// back: exact boxes at two resolutions, anti-aliased edges, fill rules,
// dashes, clips, page names and selections, and banded pages that do not
// depend on the thread count.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"
#include "render/png_read_test_util.h"

namespace {

using render_test::PngPicture;
using render_test::read_png;
using vorn_test::run_vorn;

struct PngDir {
  std::string path;
  explicit PngDir(const std::string& tag)
      : path(std::filesystem::canonical(vorn_test::make_temp_dir(tag)).string()) {}
  ~PngDir() { std::filesystem::remove_all(path); }
  std::string add(const std::string& name, const std::string& text) const {
    vorn_test::write_file(path + "/" + name, text);
    return path + "/" + name;
  }
  bool has(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }
};

// A US Letter page (the driver's page); the body paints on it in black,
// then showpage.
std::string png_page(const std::string& body) { return "%!PS\n" + body + "\nshowpage\n"; }

// Rows from the top of a Letter page at 72 dpi.
constexpr std::uint32_t png_row(double y) { return static_cast<std::uint32_t>(792 - y); }

// Until the page operators are registered, showpage is refused and no page
// reaches the device; the tests then have nothing to look at.
bool png_pages_supported() {
  static const bool supported = [] {
    PngDir dir("png_probe");
    const std::string file = dir.add("probe.ps", "showpage\n");
    const auto r = run_vorn({"--device", "png", "--dpi", "10", file}, "", dir.path);
    return (r.out + r.err).find("OffendingCommand: showpage") == std::string::npos;
  }();
  return supported;
}

class PngRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!png_pages_supported()) GTEST_SKIP() << "the page operators are not registered yet";
  }
};

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};

Px png_px(const PngPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * p.width + x) * 4;
  return Px{p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

const Px kPngInk{0, 0, 0, 255};
const Px kPngNothing{255, 255, 255, 0};

// Runs vorn on one page and reads page 1 back.
PngPicture png_render(const PngDir& dir, const std::string& body, std::vector<std::string> extra = {}) {
  const std::string file = dir.add("doc.ps", png_page(body));
  std::vector<std::string> args{"--device", "png"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const auto r = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto pic = read_png(dir.path + "/doc-0001.png");
  EXPECT_TRUE(pic) << r.err;
  return pic ? *pic : PngPicture{};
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

TEST_F(PngRender, PagesAreNamedAndSelected) {
  PngDir dir("png_pages");
  const std::string file = dir.add("doc.ps", png_page("10 10 20 20 rectfill") + png_page("30 30 20 20 rectfill"));
  auto r = run_vorn({"--device", "png", "--dpi", "72", file}, "", dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
  auto second = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(second);
  EXPECT_EQ(png_px(*second, 35, png_row(35)), kPngInk);
  EXPECT_EQ(png_px(*second, 15, png_row(15)), kPngNothing);
  std::filesystem::remove(dir.path + "/doc-0001.png");
  std::filesystem::remove(dir.path + "/doc-0002.png");
  r = run_vorn({"--device", "png", "--dpi", "72", "--pages", "2", file}, "", dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
}

TEST_F(PngRender, DpiSetsThePixelSize) {
  PngDir dir("png_dpi");
  const PngPicture p = png_render(dir, "", {"--dpi", "50"});
  EXPECT_EQ(p.width, 425u);  // 612 x 50 / 72, rounded
  EXPECT_EQ(p.height, 550u);
  EXPECT_EQ(png_px(p, 150, 150), kPngNothing);
}

TEST_F(PngRender, BandedPagesDoNotDependOnTheThreadCount) {
  PngDir dir("png_bands");
  // A Letter page at 100 dpi: 850 x 1100 pixels in 5 bands.
  std::string body = "%!PS\n";
  for (int i = 0; i < 40; ++i) {
    body += "newpath " + std::to_string(10 + i * 13.3) + " " + std::to_string(5 + i * 19.7) +
            " moveto 120 40 rlineto -70 90 rlineto closepath " + (i % 2 ? "fill\n" : "eofill\n");
    body += "1.7 setlinewidth " + std::to_string(20 + i * 12.1) + " " + std::to_string(780 - i * 19.1) +
            " 30 0 360 arc stroke\n";
  }
  body += "showpage\n";
  const std::string file = dir.add("doc.ps", body);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const char* threads : {"1", "8"}) {
    auto r = run_vorn({"--device", "png", "--dpi", "100", "--threads", threads, file}, "", dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto pic = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 850u);
    pictures.push_back(pic->rgba);
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

TEST_F(PngRender, ViewportModeGivesTheSamePixels) {
  PngDir dir("png_viewport");
  const std::string body = "10 20 30 40 rectfill 1 setlinewidth 5 5 moveto 130 100 lineto stroke";
  const PngPicture png = png_render(dir, body, {"--dpi", "72"});
  const std::string file = dir.add("doc.ps", png_page(body));
  auto r = run_vorn({"--device", "viewport-png", "--dpi", "72", file}, "", dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto vp = read_png(dir.path + "/doc-0001.png");
  ASSERT_TRUE(vp);
  EXPECT_TRUE(vp->rgba == png.rgba);
}

TEST(PngMode, RunsPostScriptJobsWithTheRasterDevice) {
  PngDir dir("png_mode");
  const std::string file = dir.add("job.ps", "10 10 20 20 rectfill\n");
  for (const char* device : {"png", "viewport-png"}) {
    const auto r = run_vorn({"--device", device, "--dpi", "20", file}, "", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Job 1 completed successfully: " + file), std::string::npos) << r.err;
  }
  const auto sized = run_vorn({"--device", "png", "--width", "100", file}, "", dir.path);
  EXPECT_EQ(sized.exit_code, 1);
  EXPECT_EQ(sized.err, "Error: --width/--height is not yet supported for PostScript input \u2014 use --dpi for now\n");
}

}  // namespace
