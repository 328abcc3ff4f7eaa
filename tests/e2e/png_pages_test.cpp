// PNG pages of the vorn executable: names and selections, the resolution,
// banded pages that do not depend on the thread count, the viewport mode,
// and the png modes on PostScript jobs.
#include <filesystem>

#include "e2e/png_e2e_util.h"

namespace {

using namespace png_e2e;

TEST_F(PngRender, PagesAreNamedAndSelected) {
  PngDir dir("png_pages");
  const std::string file = dir.add("doc.ps", png_page("10 10 20 20 rectfill") + png_page("30 30 20 20 rectfill"));
  png_run(dir, {"--device", "png", "--dpi", "72", file});
  EXPECT_TRUE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
  auto second = read_png(dir.path + "/doc-0002.png");
  ASSERT_TRUE(second);
  png_e2e::expect_reference(*second);
  EXPECT_EQ(png_px(*second, 35, png_row(35)), kPngInk);
  EXPECT_EQ(png_px(*second, 15, png_row(15)), kPngNothing);
  std::filesystem::remove(dir.path + "/doc-0001.png");
  std::filesystem::remove(dir.path + "/doc-0002.png");
  png_run(dir, {"--device", "png", "--dpi", "72", "--pages", "2", file});
  EXPECT_FALSE(dir.has("doc-0001.png"));
  EXPECT_TRUE(dir.has("doc-0002.png"));
}

// Generated PostScript often sets the page device inside each page's
// save and restore; the restore brings back the older page device with its
// older count, yet every page keeps a file of its own.
TEST_F(PngRender, PagesAfterASetpagedeviceUnderSaveKeepTheirNumbers) {
  PngDir dir("png_pages_spd");
  std::string doc = "%!PS\n";
  for (int k = 1; k <= 3; ++k)
    doc += "save << /PageSize [200 200] >> setpagedevice 0 0 " + std::to_string(50 * k) + " 50 rectfill showpage restore\n";
  doc += "0 0 10 10 rectfill showpage\n";
  const std::string file = dir.add("spd.ps", doc);
  png_run(dir, {"--device", "png", "--dpi", "72", file});
  for (int k = 1; k <= 3; ++k) {
    auto page = read_png(dir.path + "/spd-000" + std::to_string(k) + ".png");
    ASSERT_TRUE(page) << k;
    png_e2e::expect_reference(*page);
    EXPECT_EQ(page->width, 200u);
    // Page k is inked up to x = 50k, and not beyond.
    EXPECT_EQ(png_px(*page, 50 * k - 5, page->height - 10), kPngInk) << k;
    if (k < 3) {
      EXPECT_EQ(png_px(*page, 50 * k + 5, page->height - 10), kPngNothing) << k;
    }
  }
  EXPECT_TRUE(dir.has("spd-0004.png"));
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
    png_run(dir, {"--device", "png", "--dpi", "100", "--threads", threads, file});
    auto pic = read_png(dir.path + "/doc-0001.png");
    ASSERT_TRUE(pic);
    png_e2e::expect_reference(*pic);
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
  png_run(dir, {"--device", "viewport-png", "--dpi", "72", file});
  auto vp = read_png(dir.path + "/doc-0001.png");
  ASSERT_TRUE(vp);
  png_e2e::expect_reference(*vp);
  EXPECT_TRUE(vp->rgba == png.rgba);
}

TEST(PngMode, RunsPostScriptJobsWithTheRasterDevice) {
  PngDir dir("png_mode");
  const std::string file = dir.add("job.ps", "10 10 20 20 rectfill\n");
  for (const char* device : {"png", "viewport-png"}) {
    const auto r = png_run(dir, {"--device", device, "--dpi", "20", file});
    EXPECT_NE(r.err.find("Job 1 completed successfully: " + file), std::string::npos) << r.err;
  }
  const auto sized = run_vorn({"--device", "png", "--width", "100", file}, "", dir.path);
  EXPECT_EQ(sized.exit_code, 1);
  EXPECT_EQ(sized.err, "Error: --width/--height is not yet supported for PostScript input \u2014 use --dpi for now\n");
}

}  // namespace
