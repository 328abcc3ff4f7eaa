// Installed fonts through the executable: findfont of a TrueType font that
// only the system font index knows, shown on a page, and the index's cache
// file under HOME (a fresh folder per test) written once and then reused.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"

namespace {

using namespace png_e2e;
namespace fs = std::filesystem;

constexpr const char* kDejaVu = VORN_TEST_DEJAVU_SANS;

std::vector<std::uint8_t> e2e_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "Hello" in DejaVuSans at 20 points, from the font's own advances.
double hello_advance() {
  const auto data = e2e_bytes(kDejaVu);
  const auto cmap = vorn_fonts::truetype::parse_cmap(data);
  double units = 0;
  for (char c : std::string("Hello"))
    units += vorn_fonts::truetype::get_advance_width(data, cmap.lookup(static_cast<unsigned char>(c)).value_or(0))
                 .value_or(0);
  return units * 20 / vorn_fonts::truetype::get_units_per_em(data);
}

constexpr const char* kHelloJob =
    "%!PS\n/DejaVuSans findfont dup /FontType get ==\n20 scalefont setfont\n"
    "72 700 moveto (Hello) show currentpoint pop ==\nshowpage\n";

// The ink of the page lies on the baseline's side of the text and ends at
// the current point.
void expect_hello(const PngDir& dir, double advance) {
  const auto pic = read_png(dir.path + "/hello-0001.png");
  ASSERT_TRUE(pic);
  png_e2e::expect_reference(*pic);
  std::size_t ink = 0;
  for (std::uint32_t y = 0; y < pic->height; ++y)
    for (std::uint32_t x = 0; x < pic->width; ++x) {
      if (png_px(*pic, x, y).a == 0) continue;
      ++ink;
      EXPECT_GE(x, 72u);
      EXPECT_LE(x, static_cast<std::uint32_t>(72 + advance) + 1);
      EXPECT_GE(y, png_row(700 + 20));
      EXPECT_LE(y, png_row(700 - 6));
    }
  EXPECT_GT(ink, 150u);
}

class SystemFontsPng : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / ".fonts");
    // The font is in the user's folder whatever the machine has installed.
    fs::copy_file(kDejaVu, home / ".fonts" / "DejaVuSans.ttf");
    home_folder.emplace("HOME", home.c_str());
  }
  PngDir dir{"sysfonts"};
  fs::path home = fs::path(dir.path) / "home";
  fs::path cache = home / ".cache" / "vorn" / "system_fonts.json";
  std::optional<vorn_test::ScopedEnvironment> home_folder;
};

TEST_F(SystemFontsPng, TrueTypeFromTheIndexRendersAndTheCacheIsReused) {
  const std::string job = dir.add("hello.ps", kHelloJob);
  const double advance = hello_advance();
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", job});
  const auto lines = r.out.substr(0, r.out.find("showpage:"));
  ASSERT_EQ(lines.substr(0, 4), "42 \n") << r.out;
  EXPECT_NEAR(std::stod(lines.substr(4)), 72 + advance, 1e-6) << r.out;
  expect_hello(dir, advance);

  std::ifstream in(cache, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(text.rfind("{\n  \"version\": 1,\n  \"dir_mtimes\": {", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  const std::string key = "\"DejaVuSans\": \"";
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;

  // A valid cache is used as it stands: pointed at a copy elsewhere, the
  // second run loads the copy and leaves the file alone.
  fs::create_directories(home / "moved");
  fs::copy_file(kDejaVu, home / "moved" / "DejaVuSans.ttf");
  fs::remove(home / ".fonts" / "DejaVuSans.ttf");
  const auto end = text.find('"', at + key.size());
  text.replace(at + key.size(), end - at - key.size(), (home / "moved" / "DejaVuSans.ttf").string());
  {
    std::ofstream out(cache, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::remove(dir.path + "/hello-0001.png");
  const auto again = png_run(dir, {"--device", "png", "--dpi", "72", job});
  EXPECT_EQ(again.out, r.out);
  expect_hello(dir, advance);
  std::ifstream in2(cache, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in2), std::istreambuf_iterator<char>()), text);
}

TEST_F(SystemFontsPng, BrokenCacheIsRebuilt) {
  fs::create_directories(cache.parent_path());
  {
    std::ofstream out(cache, std::ios::binary);
    out << "{\"version\": 2, \"dir_mtimes\": {}, \"fonts\": {}}";
  }
  const std::string job = dir.add("hello.ps", kHelloJob);
  const auto r = png_run(dir, {"--device", "png", "--dpi", "72", job});
  EXPECT_EQ(r.out.substr(0, 4), "42 \n") << r.out;
  std::ifstream in(cache, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,", 0), 0u) << text;
  EXPECT_NE(text.find("\"DejaVuSans\": "), std::string::npos);
}

}  // namespace
