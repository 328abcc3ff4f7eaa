// Composite fonts to PNG through the executable: non-embedded CJK fonts of
// each character collection drawn with the installed CJK face of their
// collection (found in a collection file through the system font index,
// which holds the CJK collections alone), serif or sans as their names
// say, also when the Ordering is missing and the CMap's name gives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace cjk_pages {

namespace fs = std::filesystem;
using png_e2e::PngDir;
using png_e2e::png_px;
using render_test::PngPicture;
using vorn_test::PdfFixture;

// A 300 x 100 page showing `codes` (hexadecimal) at 40 points from (20, 40)
// in font /F1, the object 20 and those after it.
std::string page_pdf(const std::string& codes, const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                     const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& streams = {}) {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 20 0 R >> >> "
               "/Contents 11 0 R >>");
  f.stream(11, "", "BT /F1 40 Tf 20 40 Td <" + codes + "> Tj ET");
  std::uint32_t last = 11;
  for (const auto& [n, body] : objects) {
    f.object(n, body);
    last = std::max(last, n);
  }
  for (const auto& [n, dict, data] : streams) {
    f.stream(n, dict, data);
    last = std::max(last, n);
  }
  const auto x = f.classic_xref({{0, last + 1}}, "/Size " + std::to_string(last + 1) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// Columns [x0, x1) of the page holding a pixel darker than mid-grey, rows
// [y0, y1) from the top.
int inked_columns(const PngPicture& pic, int x0, int x1, int y0, int y1) {
  int n = 0;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      const auto p = png_px(pic, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p.a > 0 && p.r + p.g + p.b < 3 * 128) {
        ++n;
        break;
      }
    }
  return n;
}

// The CJK collections the test set-up installs (fonts-noto-cjk).
constexpr const char* kNotoCjkDir = VORN_TEST_NOTO_CJK_DIR;
constexpr const char* kNotoCjkFiles[] = {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc",
                                         "NotoSerifCJK-Regular.ttc", "NotoSerifCJK-Bold.ttc"};

// The runs see, as installed fonts, the CJK collections alone (links in a
// folder of the test, whatever else the machine's folder holds), with
// HOME at a fresh folder.
class PdfCjkPng : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(fonts);
    for (const char* file : kNotoCjkFiles) fs::create_symlink(fs::path(kNotoCjkDir) / file, fonts / file);
    home_folder.emplace("HOME", home.c_str());
    font_folders.emplace("VORN_SYSTEM_FONT_DIRS", fonts.c_str());
  }
  PngDir dir{"pdf_cjk"};
  fs::path home = fs::path(dir.path) / "home";
  fs::path fonts = fs::path(dir.path) / "fonts";
  std::optional<vorn_test::ScopedEnvironment> home_folder, font_folders;
};

// Each CJK glyph of the text fills over half of its one-em cell (40 pixels at
// 72 dpi), as the Latin letters of a wrong font would not.
TEST_F(PdfCjkPng, NonEmbeddedFontsTakeTheInstalledFaceOfTheirCollection) {
  struct Case {
    const char* name;
    const char* encoding;
    const char* ordering;  // empty: no CIDSystemInfo
    const char* codes;
    int glyphs;
  };
  const Case cases[] = {
      {"Ryumin-Light", "Identity-H", "Japan1", "034B034D034F", 3},  // CIDs of a i u in hiragana
      {"KozMinPr6N-Regular", "UniJIS-UCS2-H", "Japan1", "65E5672C8A9E", 3},
      {"VornUnknownMincho", "90ms-RKSJ-H", "", "93FA967B8CEA", 3},  // Shift-JIS, no Ordering
      {"AdobeHeitiStd-Regular", "UniGB-UCS2-H", "GB1", "4E2D6587", 2},
      {"PMingLiU", "UniCNS-UCS2-H", "CNS1", "4E2D6587", 2},
      {"VornPlainKorean", "UniKS-UCS2-H", "Korea1", "D55CAE00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string info = *c.ordering ? std::string("/CIDSystemInfo << /Registry (Adobe) /Ordering (") +
                                               c.ordering + ") /Supplement 2 >> "
                                         : std::string();
    dir.add("cjk.pdf",
            page_pdf(c.codes, {{20, std::string("<< /Type /Font /Subtype /Type0 /BaseFont /") + c.name + " /Encoding /" +
                                        c.encoding + " /DescendantFonts [21 0 R] >>"},
                               {21, std::string("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /") + c.name + " " +
                                        info + "/FontDescriptor 22 0 R /DW 1000 >>"},
                               {22, std::string("<< /Type /FontDescriptor /FontName /") + c.name +
                                        " /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 "
                                        "/Descent -120 /CapHeight 700 /StemV 80 >>"}}));
    const auto r = png_e2e::render_pdf(dir, "cjk");
    ASSERT_TRUE(r.pic);
    png_e2e::expect_reference(*r.pic);
    EXPECT_EQ(r.run.err.find("warning"), std::string::npos) << r.run.err;
    // Rows 52 to 100 from the top hold the text's em box.
    for (int g = 0; g < c.glyphs; ++g) EXPECT_GT(inked_columns(*r.pic, 20 + 40 * g, 60 + 40 * g, 24, 70), 20) << g;
    EXPECT_EQ(inked_columns(*r.pic, 22 + 40 * c.glyphs, 300, 0, 100), 0);
  }
}

}  // namespace cjk_pages
}  // namespace
