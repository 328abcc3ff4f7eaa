// PDF pages that hold much, through the executable: pages of hundreds of
// thousands of small fills and a mesh of as many triangles are drawn whole
// (a page is bounded by the memory its display list takes, not by a count
// of elements), an inline image whose data has no EI paints its samples and
// ends its stream; and meshes drawn on grids sized by their shape still
// paint their colours.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace page_limit_pages {

using png_e2e::png_px;
using png_e2e::PngDir;
using png_e2e::Px;
using vorn_test::PdfFixture;

// One page of size x size points: its content (Flate) and its resources;
// object 5 is `extra` when given, and object 6 `extra_stream` (entries,
// data) when given.
std::string page_pdf(int size, const std::string& content, const std::string& resources = "",
                     const std::string& extra = "",
                     const std::pair<std::string, std::string>& extra_stream = {}) {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::string box = std::to_string(size);
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + " " + box + "] /Resources << " + resources +
                  " >> /Contents 4 0 R >>");
  f.flate_stream(4, "", content);
  f.object(5, extra.empty() ? "null" : extra);
  if (!extra_stream.second.empty()) f.flate_stream(6, extra_stream.first, extra_stream.second);
  else f.object(6, "null");
  const auto x = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// Runs the page at 72 dpi: it must succeed, with the warnings it printed.
struct Rendered {
  std::string err;
  std::optional<png_e2e::PngPicture> pic;
};
Rendered render(const std::string& tag, const std::string& pdf) {
  PngDir d(tag);
  d.add("p.pdf", pdf);
  auto [r, pic] = png_e2e::render_pdf(d, "p");
  return {r.err, std::move(pic)};
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool near(const Px& a, const Px& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         a.a == b.a;
}

// 300,000 fills, a dense scatter plot: every one is drawn, the red fill at
// the end too, without a warning.
TEST(PdfPageLimits, ManySmallFillsAreAllDrawn) {
  std::string content = "0 0 1 rg 0 0 10 10 re f\n0 1 0 rg\n";
  for (int i = 0; i < 300000; ++i) content += std::to_string(20 + i % 16) + " 20 1 1 re f\n";
  content += "1 0 0 rg 30 30 10 10 re f\n";
  const auto r = render("pdf_limit_fills", page_pdf(40, content));
  EXPECT_EQ(count_of(r.err, "warning: "), 0u) << r.err;
  ASSERT_TRUE(r.pic) << r.err;
  EXPECT_EQ(png_px(*r.pic, 5, 35), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(*r.pic, 25, 19), (Px{0, 255, 0, 255}));
  EXPECT_EQ(png_px(*r.pic, 35, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(png_px(*r.pic, 5, 5), png_e2e::kPngNothing);
}

// A free-form mesh of 200,000 triangles is drawn whole: its last triangle,
// black in a corner of its own, shows.
TEST(PdfPageLimits, MeshOfManyTrianglesIsDrawnWhole) {
  std::string data;
  auto vertex = [&data](int x, int y, int gray) {
    data += '\0';
    data += static_cast<char>(x);
    data += static_cast<char>(y);
    data += static_cast<char>(gray);
  };
  // A large dark triangle first, then small light ones in the top right.
  vertex(0, 0, 0);
  vertex(100, 0, 0);
  vertex(0, 100, 0);
  for (int i = 0; i < 200000; ++i) {
    const int x = 150 + i % 90, y = 150 + (i / 90) % 90;
    vertex(x, y, 255);
    vertex(x + 3, y, 255);
    vertex(x, y + 3, 255);
  }
  vertex(240, 0, 0);
  vertex(254, 0, 0);
  vertex(240, 14, 0);
  const std::string shading = "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                              "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]";
  const auto r = render("pdf_limit_mesh", page_pdf(255, "0.5 g 0 0 255 255 re f /M sh", "/Shading << /M 6 0 R >>", "",
                                                   {shading, data}));
  EXPECT_EQ(count_of(r.err, "warning: "), 0u) << r.err;
  ASSERT_TRUE(r.pic) << r.err;
  EXPECT_EQ(png_px(*r.pic, 20, 234), (Px{0, 0, 0, 255}));        // the first triangle
  EXPECT_EQ(png_px(*r.pic, 243, 251), (Px{0, 0, 0, 255}));       // the last one
  EXPECT_EQ(png_px(*r.pic, 150, 104), (Px{255, 255, 255, 255}));  // one of the first small ones
  EXPECT_TRUE(near(png_px(*r.pic, 200, 200), (Px{128, 128, 128, 255}), 1)) << png_px(*r.pic, 200, 200);
}

// A Coons patch with straight sides paints its bilinear colours, and a
// Gouraud triangle the blend of its corners, on the grids drawn.
TEST(PdfPageLimits, PatchesAndTrianglesPaintTheirColours) {
  // Corners red (10, 10), green (10, 100), blue (100, 100), white (100, 10).
  std::string patch;
  patch += '\0';
  const int points[12][2] = {{10, 10},   {10, 40},   {10, 70}, {10, 100}, {40, 100}, {70, 100},
                             {100, 100}, {100, 70}, {100, 40}, {100, 10}, {70, 10},  {40, 10}};
  for (const auto& p : points) {
    patch += static_cast<char>(p[0]);
    patch += static_cast<char>(p[1]);
  }
  for (const char* c : {"\xff\x00\x00", "\x00\xff\x00", "\x00\x00\xff", "\xff\xff\xff"}) patch.append(c, 3);
  std::string triangle;
  const int corners[3][5] = {{130, 10, 255, 0, 0}, {250, 10, 0, 255, 0}, {190, 130, 0, 0, 255}};
  for (const auto& c : corners) {
    triangle += '\0';
    for (const int v : c) triangle += static_cast<char>(v);
  }
  const std::string common = "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                             "/Decode [0 255 0 255 0 1 0 1 0 1]";
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 255 255] /Resources << /Shading << /P 5 0 R /T 6 0 R "
              ">> >> /Contents 4 0 R >>");
  f.stream(4, "", "/P sh /T sh");
  f.stream(5, "/ShadingType 6 " + common, patch);
  f.stream(6, "/ShadingType 4 " + common, triangle);
  const auto x = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R");
  f.startxref(x);
  const auto r = render("pdf_mesh_colours", f.bytes);
  EXPECT_EQ(count_of(r.err, "warning: "), 0u) << r.err;
  ASSERT_TRUE(r.pic);
  int off = 0;
  for (int py = 160; py < 245; py += 3)
    for (int px = 11; px < 100; px += 3) {
      const double s = (px + 0.5 - 10) / 90, t = (255 - (py + 0.5) - 10) / 90;
      const double rgb[3] = {(1 - s) * (1 - t) + s * (1 - t), (1 - s) * t + s * (1 - t), s * t + s * (1 - t)};
      const Px want{int(std::lround(rgb[0] * 255)), int(std::lround(rgb[1] * 255)), int(std::lround(rgb[2] * 255)),
                    255};
      const Px got = png_px(*r.pic, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
      if (!near(got, want, 3)) {
        ADD_FAILURE() << px << " " << py << ": " << got << " for " << want;
        if (++off > 5) return;
      }
    }
  // The triangle's centroid (190, 50) blends its corners equally; near a
  // corner its colour shows.
  EXPECT_TRUE(near(png_px(*r.pic, 190, 204), (Px{85, 85, 85, 255}), 3)) << png_px(*r.pic, 190, 204);
  EXPECT_TRUE(near(png_px(*r.pic, 133, 243), (Px{246, 6, 3, 255}), 3)) << png_px(*r.pic, 133, 243);
  EXPECT_EQ(png_px(*r.pic, 120, 200), png_e2e::kPngNothing);
}

// An inline image whose data has no EI: its 2 x 2 samples are painted
// and the stream is read no further than twice their size and a margin.
TEST(PdfPageLimits, InlineImageWithoutEndPaintsItsSamples) {
  const std::string content = "q 40 0 0 40 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID " + std::string("\x00\xff\xff\x00", 4) +
                              std::string(std::size_t(1) << 20, '\x80');
  const auto r = render("pdf_limit_inline", page_pdf(40, content));
  EXPECT_EQ(count_of(r.err, "warning: "), 1u) << r.err;
  EXPECT_EQ(count_of(r.err,
                     "warning: inline image data goes on past its size without EI; the rest of the content stream is "
                     "skipped\n"),
            1u)
      << r.err;
  ASSERT_TRUE(r.pic);
  EXPECT_EQ(png_px(*r.pic, 10, 10), (Px{0, 0, 0, 255}));
  EXPECT_EQ(png_px(*r.pic, 30, 10), (Px{255, 255, 255, 255}));
  EXPECT_EQ(png_px(*r.pic, 10, 30), (Px{255, 255, 255, 255}));
  EXPECT_EQ(png_px(*r.pic, 30, 30), (Px{0, 0, 0, 255}));
}

}  // namespace page_limit_pages
}  // namespace
