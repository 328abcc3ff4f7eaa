// PDF pages that were slow for their images and patterns, each opened,
// turned into a display list and rendered (the PNG encoding of the file
// writer is left out):
// - a banner whose small colour image shows through a 34,862 x 4,332 1-bit
//   soft mask (a scan kept as colour and a fine mask), at 72 and 150 dpi;
// - a soft-masked 1600 x 1200 image drawn 60 times, with and without
//   /Interpolate, and a small one enlarged 60 times with /Interpolate, at
//   300 dpi;
// - a Letter page filled with a tiling pattern of 2-point cells, and the
//   same page filled plain, at 300 dpi;
// - a Letter page filled with a checker of half-point cells, and one
//   filled with a hatching turned by 37 degrees whose cells are a tenth
//   of a point wide and 20 points tall, at 72 and 300 dpi (cells finer
//   than a pixel, painted by their lattice's period);
// - a Letter page filled with a screen of 1-point dots, at 300 dpi (more
//   cells than are drawn one by one);
// - a Letter page of 20,000 small rectangles, each filled with that
//   half-point checker, or with that turned hatching, at 72 dpi (one
//   pattern's period for many fills);
// - a Letter page of 20 squares of 120 points, each filled with a screen
//   of dots 1.1 points apart turned by 30 degrees, at 72 dpi (more cells
//   than are drawn one by one, under a turned lattice);
// - a Letter page of 48 squares, each filled with three small uncoloured
//   patterns (lines, a crosshatch and dots, as a TeX drawing package makes
//   them), at 300 dpi;
// - a Letter page of 48 squares, circles and triangles filled with that
//   package's own lines, crosshatch and dots cells, at 72, 150 and 300 dpi;
// - 1,000 small triangles, each clipped to itself and to the page, filled
//   with one extended ramp of a spot colour (a calculator tint transform)
//   inside a CMYK group as large as the coordinate space, at 72 dpi;
// - shadings of 1024 stops inside groups inside that group: 1,500 clipped
//   ramps, 40 blocks of 60 CMYK fills and a clipped ramp in a group under
//   a luminosity soft mask of a clipped ramp, and groups holding only a
//   clip, at 72 dpi;
// - a page as a layout program writes a product sheet, of some 40,000
//   elements: 3,500 small clipped ramps of 1024 stops, each in its own
//   saved state under two rectangles (so that each restore sets the clip
//   again), 500 small fills, and a clip of 30,000 segments around five
//   groups under a luminosity soft mask, each of 600 small fills, at 72 dpi;
// - 60 tiling patterns of one cell as large as the page, each a
//   transparency group of one dashed line, painted through a small
//   rectangle (as cairo writes a picture), at 72 dpi;
// - 20 distinct 675 x 450 RGB images, each under a soft mask of its own
//   and with /Interpolate, drawn at their own size, at 72 dpi;
// - seven function shadings (type 1) as a print workflow writes them, six of
//   a sampled function over DeviceCMYK and one of a spot colour, at 72 dpi
//   (the function evaluated and converted for every device pixel);
// - a Letter page of 15,000 small boxes, each filled and stroked under a
//   clip rectangle of its own (as a page of many annotations or table
//   cells draws), at 72 and 300 dpi.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_page_fixture.h"
#include "render/region_render.h"

namespace {
namespace slow_pages {

using Buf = std::vector<std::uint8_t>;

std::string text_of(const Buf& b) { return std::string(b.begin(), b.end()); }

struct Page {
  std::string pdf;
  double width = 0, height = 0;  // points
};

// One page of w x h points with its content; objects 5 and 6, when given,
// are streams (Flate-compressed): entries and data.
Page page_of(double w, double h, const std::string& resources, const std::string& content,
             const std::vector<std::pair<std::string, std::string>>& streams = {}) {
  return {bench_pages::one_page_pdf(w, h, resources, content, streams, true), w, h};
}

// 34,862 x 4,332 mask pixels (600 dpi), rows of word-like blocks; the
// colour image at an eighth of that.
const Page& banner() {
  static const Page page = [] {
    const std::uint32_t mw = 34862, mh = 4332, iw = mw / 8, ih = mh / 8;
    const std::size_t row_bytes = (mw + 7) / 8;
    std::string mask(row_bytes * mh, '\0');
    for (std::uint32_t y = 0; y < mh; ++y) {
      if ((y / 60) % 2 != 0 || y % 60 >= 40 || y % 7 == 3) continue;
      std::mt19937 rng(y / 60);
      for (std::uint32_t x = 100; x + 40 < mw;) {
        const std::uint32_t w = 10 + rng() % 21;
        for (std::uint32_t xx = x; xx < x + w; ++xx)
          mask[std::size_t{y} * row_bytes + (xx >> 3)] |= static_cast<char>(0x80 >> (xx & 7));
        x += w + 5 + rng() % 11;
      }
    }
    Buf rgb(std::size_t{iw} * ih * 3);
    for (std::uint32_t y = 0; y < ih; ++y)
      for (std::uint32_t x = 0; x < iw; ++x) {
        std::uint8_t* p = &rgb[(std::size_t{y} * iw + x) * 3];
        p[0] = static_cast<std::uint8_t>(x * 255 / iw);
        p[1] = 40;
        p[2] = static_cast<std::uint8_t>(255 - y * 255 / ih);
      }
    const double w = mw * 72.0 / 600, h = mh * 72.0 / 600;
    return page_of(w, h, "<< /XObject << /Im 5 0 R >> >>",
                   "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im Do Q",
                   {{"/Type /XObject /Subtype /Image /Width " + std::to_string(iw) + " /Height " + std::to_string(ih) +
                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                     text_of(rgb)},
                    {"/Type /XObject /Subtype /Image /Width 34862 /Height 4332 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 1",
                     mask}});
  }();
  return page;
}

// A w x h image under a soft 8-bit round mask, drawn 60 times on Letter.
Page sixty_times(std::uint32_t w, std::uint32_t h, bool interpolate) {
  Buf rgb(std::size_t{w} * h * 3);
  std::string mask(std::size_t{w} * h, '\0');
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 128;
      const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (h / 2.0);
      mask[std::size_t{y} * w + x] = static_cast<char>(std::clamp(255 * (1.2 - d), 0.0, 255.0));
    }
  std::string content;
  for (int i = 0; i < 60; ++i)
    content += "q 96 0 0 72 " + std::to_string(i % 6 * 100 + 6) + " " + std::to_string(i / 6 * 78 + 4) +
               " cm /Im Do Q\n";
  const std::string interp = interpolate ? " /Interpolate true" : "";
  const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h);
  return page_of(612, 792, "<< /XObject << /Im 5 0 R >> >>", content,
                 {{"/Type /XObject /Subtype /Image " + size +
                       " /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R" + interp,
                   text_of(rgb)},
                  {"/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8" + interp,
                   mask}});
}

Page tiling(bool pattern) {
  if (!pattern) return page_of(612, 792, "<< >>", "0 0 1 rg 0 0 612 792 re f");
  return page_of(612, 792, "<< /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 0 0 612 792 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 2 /YStep 2 "
                   "/Resources << >>",
                   "0 0 1 rg 1 1 m 1 1.55 0.55 2 0 2 c 0 0 l f 1 0 0 RG 0.1 w 0 0 m 2 2 l S"}});
}

// A Letter page filled with a tiling pattern of the cell given.
Page pattern_page(const std::string& pattern, const std::string& cell) {
  return page_of(612, 792, "<< /Pattern << /P 5 0 R >> >>", "/Pattern cs /P scn 0 0 612 792 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> " + pattern, cell}});
}

// A Letter page of 100 x 200 rectangles of 5 x 3.5 points, each filled
// on its own with the pattern of the cell given.
Page many_small_pattern_fills(const std::string& pattern, const std::string& cell) {
  std::string content = "/Pattern cs /P scn\n";
  for (int row = 0; row < 200; ++row)
    for (int column = 0; column < 100; ++column)
      content += std::to_string(6 + column * 6) + " " + std::to_string(6 + row * 3.9) + " 5 3.5 re f\n";
  return page_of(612, 792, "<< /Pattern << /P 5 0 R >> >>", content,
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> " + pattern, cell}});
}

// A Letter page of 20 squares of 120 points filled with the pattern of
// the cell given.
Page pattern_in_squares(const std::string& pattern, const std::string& cell) {
  std::string content = "/Pattern cs /P scn\n";
  for (int k = 0; k < 20; ++k)
    content += std::to_string(20 + (k % 4) * 145) + " " + std::to_string(20 + (k / 4) * 150) + " 120 120 re f\n";
  return page_of(612, 792, "<< /Pattern << /P 5 0 R >> >>", content,
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /Resources << >> " + pattern, cell}});
}

Page pattern_squares() {
  std::string content;
  for (int k = 0; k < 48; ++k) {
    const std::string box = std::to_string(40 + (k % 6) * 90) + " " + std::to_string(40 + (k / 6) * 90) + " 80 80 re f\n";
    for (const char* pattern : {"/Lines", "/Hatch", "/Dots"}) content += "/Grey cs 0 " + std::string(pattern) + " scn " + box;
  }
  const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /XStep 3 /YStep 3 /Resources << >> ";
  return page_of(612, 792, "<< /ColorSpace << /Grey [/Pattern /DeviceGray] >> /Pattern << /Lines 5 0 R /Hatch 6 0 R /Dots 7 0 R >> >>",
                 content,
                 {{cell + "/BBox [-1 -1 4 4]", "0.4 w 0 0 m 3 3 l S"},
                  {cell + "/BBox [-1 -1 4 4]", "0.4 w 0 0 m 3 3 l S 0 3 m 3 0 l S"},
                  {cell + "/BBox [-1 -1 5.5 5.5]", "1 0.5 m 1 0.78 0.78 1 0.5 1 c 0.22 1 0 0.78 0 0.5 c 0 0.22 0.22 0 0.5 0 c "
                                                   "0.78 0 1 0.22 1 0.5 c f"}});
}

// The cells a TeX drawing package writes for its lines, crosshatch and
// dots patterns (steps of 2.98883 points, which no resolution makes whole
// pixels), on 48 groups of a square, a circle and a triangle, as a picture
// of them makes them.
Page tikz_patterns() {
  std::string content;
  const auto num = [](double v) { return std::to_string(v); };
  for (int k = 0; k < 48; ++k) {
    const double x = 40 + (k % 6) * 90, y = 40 + (k / 6) * 90;
    content += "/Grey cs 0 /Lines scn " + num(x) + " " + num(y) + " 51 51 re f\n";
    // A circle of radius 22.7 from four curves.
    const double cx = x + 25.5, cy = y + 25.5, r = 22.7, c = r * 0.5523;
    content += "/Blue cs 0 0 1 /Dots scn " + num(cx + r) + " " + num(cy) + " m " + num(cx + r) + " " +
               num(cy + c) + " " + num(cx + c) + " " + num(cy + r) + " " + num(cx) + " " + num(cy + r) + " c " +
               num(cx - c) + " " + num(cy + r) + " " + num(cx - r) + " " + num(cy + c) + " " + num(cx - r) + " " +
               num(cy) + " c " + num(cx - r) + " " + num(cy - c) + " " + num(cx - c) + " " + num(cy - r) + " " +
               num(cx) + " " + num(cy - r) + " c " + num(cx + c) + " " + num(cy - r) + " " + num(cx + r) + " " +
               num(cy - c) + " " + num(cx + r) + " " + num(cy) + " c f\n";
    content += "/Blue cs 1 0 0 /Hatch scn " + num(x) + " " + num(y) + " m " + num(x + 42.5) + " " + num(y + 8.5) +
               " l " + num(x + 11.3) + " " + num(y + 34) + " l h f\n";
  }
  const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /XStep 2.98883 /YStep 2.98883 "
                           "/Resources << >> /Matrix [1 0 0 1 0 0] ";
  return page_of(612, 792,
                 "<< /ColorSpace << /Grey [/Pattern /DeviceGray] /Blue [/Pattern /DeviceRGB] >> "
                 "/Pattern << /Lines 5 0 R /Hatch 6 0 R /Dots 7 0 R >> >>",
                 content,
                 {{cell + "/BBox [-0.99628 -0.99628 3.9851 3.9851]", "q 0.3985 w 0.0 0.0 m 3.08846 3.08846 l S Q"},
                  {cell + "/BBox [-0.99628 -0.99628 3.9851 3.9851]",
                   "q 0.3985 w 3.08846 0.0 m 0.0 3.08846 l 0.0 0.0 m 3.08846 3.08846 l S Q"},
                  {cell + "/BBox [-0.99628 -0.99628 0.99628 0.99628]",
                   "q 0.49814 0.0 m 0.49814 0.2751 0.2751 0.49814 0.0 0.49814 c -0.2751 0.49814 -0.49814 0.2751 "
                   "-0.49814 0.0 c -0.49814 -0.2751 -0.2751 -0.49814 0.0 -0.49814 c 0.2751 -0.49814 0.49814 -0.2751 "
                   "0.49814 0.0 c h f Q"}});
}

std::string num(double v) { return std::to_string(v); }

// Object 5 is the vast group, 6 the ramp and 7 its tint transform.
Page clipped_shadings() {
  std::string form;
  for (int i = 0; i < 1000; ++i) {
    const double x = 20 + (i % 50) * 11, y = 20 + (i / 50) * 36;
    form += "q " + num(x) + " " + num(y) + " m " + num(x + 8) + " " + num(y) + " l " + num(x + 4) + " " +
            num(y + 8) + " l h W n q 0 0 612 792 re W n q 8 0 0 8 " + num(x) + " " + num(y) + " cm /Sh0 sh Q Q Q\n";
  }
  return page_of(612, 792, "<< /XObject << /F 5 0 R >> >>", "/F Do",
                 {{"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency "
                   "/CS /DeviceCMYK /I true >> /Resources << /Shading << /Sh0 6 0 R >> >>",
                   form},
                  {"/ShadingType 2 /Coords [0 0 1 0] /Extend [true true] /ColorSpace [/Separation /Black "
                   "/DeviceCMYK 7 0 R] /Function << /FunctionType 2 /Domain [0 1] /C0 [0.6] /C1 [0.8] /N 1 >>",
                   ""},
                  {"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 4 -1 roll }"}});
}

// Object 5 is the vast group; 6 the ramp (a sampled function of 1024
// samples through a spot colour), 7 its samples' tint transform, 8 the
// soft mask's group, 9 the masked group, 10 a group of a clip alone, 11
// the samples.
Page shadings_in_groups() {
  std::string form;
  for (int i = 0; i < 1500; ++i) {
    const double x = 60 + (i % 60) * 8, y = 120 + (i / 60) * 20;
    form += "q 0 0 612 792 re W n " + num(x) + " " + num(y) + " 7 7 re W n " + num(x + 1) + " " + num(y) + " m " +
            num(x + 7) + " " + num(y + 3) + " l " + num(x + 1) + " " + num(y + 7) + " l h W n q 1.27 0 0 1.27 " +
            num(x) + " " + num(y) + " cm /Sh sh Q Q\n";
  }
  for (int k = 0; k < 40; ++k) {
    const double x = 40 + (k % 8) * 65, y = 640 + (k / 8) * 28;
    form += "q " + num(x) + " " + num(y) + " 60 24 re W n /M gs /G Do Q q " + num(x) + " " + num(y) +
            " 4 4 re W n /Empty Do Q\n";
  }
  std::string fills;
  for (int f = 0; f < 60; ++f)
    fills += num(0.01 * f) + " 0.2 0 0.1 k " + num(f % 10 * 6) + " " + num(f / 10 * 4) + " 5 3 re f\n";
  const std::string sampled = [] {
    std::string b;
    for (int i = 0; i < 1024; ++i) b.push_back(static_cast<char>(i / 4));
    return b;
  }();
  const std::string mask_group = "q 0 0 60 24 re W n q 40 0 0 40 0 0 cm /Sh sh Q Q";
  const std::string masked_group = fills + "q 0 0 30 24 re W n q 30 0 0 30 0 0 cm /Sh sh Q Q";
  return page_of(
      612, 792, "<< /XObject << /F 5 0 R >> >>", "/F Do",
      {{"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency /CS /DeviceCMYK "
        "/I true >> /Resources << /Shading << /Sh 6 0 R >> /XObject << /G 9 0 R /Empty 10 0 R >> /ExtGState << /M "
        "<< /SMask << /S /Luminosity /G 8 0 R >> >> >> >>",
        form},
       {"/ShadingType 2 /Coords [0 0 1 0] /Extend [true true] /ColorSpace [/Separation /Gold /DeviceCMYK 7 0 R] "
        "/Function 11 0 R",
        ""},
       {"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 4 -1 roll }"},
       {"/Type /XObject /Subtype /Form /BBox [0 0 60 24] /Group << /S /Transparency /CS /DeviceGray >> "
        "/Resources << /Shading << /Sh 6 0 R >> >>",
        mask_group},
       {"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency "
        "/CS /DeviceCMYK /I true >> /Resources << /Shading << /Sh 6 0 R >> >>",
        masked_group},
       {"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency "
        "/CS /DeviceCMYK /I true >>",
        "0 0 1 1 re W n"},
       {"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1024] /BitsPerSample 8", sampled}});
}

// Object 5 is the vast group, 6 the ramp (through the samples 7 and their
// tint transform 8), 9 the soft mask's group, 10 the masked group.
Page product_sheet() {
  std::string form = "q 0 0 612 792 re W n\n";
  for (int i = 0; i < 3500; ++i) {
    const double x = 40 + (i % 70) * 7.5, y = 60 + (i / 70) * 7;
    form += "q 30 50 550 400 re W n q " + num(x) + " " + num(y) + " m " + num(x + 4) + " " + num(y + 1) + " " +
            num(x + 6) + " " + num(y + 3) + " " + num(x + 5) + " " + num(y + 5) + " c " + num(x + 2) + " " +
            num(y + 6) + " l h W n q 0 0 612 792 re W n q 5 0 0 -5 " + num(x) + " " + num(y + 3) +
            " cm /Sh sh Q Q Q Q\n";
  }
  for (int i = 0; i < 500; ++i) {
    const double x = 40 + (i % 25) * 21, y = 420 + (i / 25) * 4;
    form += "q 1 0 0 1 " + num(x) + " " + num(y) + " cm 0 0 0 " + num(0.5 + i % 5 * 0.1) +
            " k 0 0 m 12 1 l 13 3 l 1 2 l h f Q\n";
  }
  // A scalloped outline of 20,000 curves, a line after every second one.
  form += "q 306 640 m\n";
  for (int k = 0; k < 30000; ++k) {
    const double a0 = k * 2 * M_PI / 30000, a1 = (k + 0.5) * 2 * M_PI / 30000, a2 = (k + 1) * 2 * M_PI / 30000;
    const double r = 150, rb = 153;
    if (k % 3 == 2) {
      form += num(306 + r * std::sin(a2)) + " " + num(490 + r * std::cos(a2)) + " l\n";
    } else {
      form += num(306 + rb * std::sin(a0)) + " " + num(490 + rb * std::cos(a0)) + " " +
              num(306 + rb * std::sin(a1)) + " " + num(490 + rb * std::cos(a1)) + " " +
              num(306 + r * std::sin(a2)) + " " + num(490 + r * std::cos(a2)) + " c\n";
    }
  }
  form += "h W n\n";
  for (int g = 0; g < 5; ++g) form += "q 1 0 0 1 " + num(g * 12.0) + " " + num(g * 9.0) + " cm /M gs /G Do Q\n";
  form += "Q Q\n";
  std::string fills = "q 200 380 212 220 re W n\n";
  for (int f = 0; f < 600; ++f)
    fills += "0 0 0 " + num(0.3 + f % 7 * 0.1) + " k " + num(200 + f % 30 * 7) + " " + num(380 + f / 30 * 11) +
             " 5 4 re f\n";
  fills += "Q\n";
  const std::string sampled = [] {
    std::string b;
    for (int i = 0; i < 1024; ++i) b.push_back(static_cast<char>(i / 4));
    return b;
  }();
  return page_of(
      612, 792, "<< /XObject << /F 5 0 R >> >>", "q 0 0 612 792 re W n q /F Do Q Q",
      {{"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency /CS /DeviceCMYK "
        "/I true >> /Resources << /Shading << /Sh 6 0 R >> /XObject << /G 10 0 R >> /ExtGState << /M << /SMask << "
        "/S /Luminosity /G 9 0 R >> >> >> >>",
        form},
       {"/ShadingType 2 /Coords [0 0 1 0] /Extend [true true] /ColorSpace [/Separation /Gold /DeviceCMYK 8 0 R] "
        "/Function 7 0 R",
        ""},
       {"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1024] /BitsPerSample 8", sampled},
       {"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 4 -1 roll }"},
       {"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
        "/Resources << >>",
        "0.8 g 200 380 212 220 re f"},
       {"/Type /XObject /Subtype /Form /BBox [-32768 -32768 32768 32768] /Group << /S /Transparency /CS /DeviceCMYK "
        "/I true >>",
        fills}});
}

// Objects 5 to 64 are the patterns, 65 to 124 their cells' groups.
Page page_sized_pattern_cells() {
  std::string content, patterns;
  for (int i = 0; i < 60; ++i) {
    content += "q 13.68 600.96 295.33 219.79 re W n /Pattern cs /P" + std::to_string(i) +
               " scn 0 0 595.28 841.89 re f Q\n";
    patterns += "/P" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
  }
  std::vector<std::pair<std::string, std::string>> streams;
  for (int i = 0; i < 60; ++i)
    streams.push_back({"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 596 842] /XStep 2876 /YStep 2876 "
                       "/Matrix [1 0 0 -1 0 841.89] /Resources << /XObject << /X " +
                           std::to_string(65 + i) + " 0 R >> >>",
                       "/X Do"});
  for (int i = 0; i < 60; ++i) {
    const std::string x = num(92.5 + i * 3.6);
    streams.push_back({"/Type /XObject /Subtype /Form /BBox [0 0 596 842] /Group << /S /Transparency "
                       "/CS /DeviceRGB >>",
                       "q 0.75 0.75 0.75 RG 0.4 w [2 1.6] 0 d " + x + " 21.1 m " + x + " 240.9 l S Q"});
  }
  return page_of(595.28, 841.89, "<< /Pattern << " + patterns + ">> >>", content, streams);
}

// Objects 5 + 2i are the images, 6 + 2i their soft masks.
Page distinct_soft_masked_images() {
  const std::uint32_t w = 675, h = 450;
  std::string content, images;
  std::vector<std::pair<std::string, std::string>> streams;
  for (int i = 0; i < 20; ++i) {
    Buf rgb(std::size_t{w} * h * 3);
    std::string mask(std::size_t{w} * h, '\0');
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = &rgb[(std::size_t{y} * w + x) * 3];
        px[0] = static_cast<std::uint8_t>((x + 13 * i) * 255 / (w + 260));
        px[1] = static_cast<std::uint8_t>(y * 255 / h);
        px[2] = static_cast<std::uint8_t>(40 * i);
        const double d = std::hypot(x - (40.0 + 30 * i), y - (30.0 + 20 * i)) / 200.0;
        mask[std::size_t{y} * w + x] = static_cast<char>(std::clamp(255 * (1.1 - d), 0.0, 255.0));
      }
    const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h);
    streams.push_back({"/Type /XObject /Subtype /Image " + size +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true /SMask " +
                           std::to_string(6 + 2 * i) + " 0 R",
                       text_of(rgb)});
    streams.push_back({"/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Interpolate true",
                       mask});
    content += "q 675 0 0 450 0 0 cm /I" + std::to_string(i) + " Do Q\n";
    images += "/I" + std::to_string(i) + " " + std::to_string(5 + 2 * i) + " 0 R ";
  }
  return page_of(675, 450, "<< /XObject << " + images + ">> >>", content, streams);
}

// Six function shadings (type 1) of 400 x 400 points over DeviceCMYK, each
// a 2 x 2 sampled function of four outputs, and one over a spot colour
// whose tint transform is exponential: evaluated for every device pixel.
const Page& cmyk_function_shadings() {
  static const Page page = [] {
    std::string corners;
    for (const int v : {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255}) corners += static_cast<char>(v);
    std::string shadings, content;
    for (int i = 0; i < 6; ++i) {
      const int x = 10 + (i % 3) * 410, y = 10 + (i / 3) * 410;
      shadings += "/S" + std::to_string(i) + " << /ShadingType 1 /ColorSpace /DeviceCMYK /Domain [0 1 0 1] /Matrix [400 0 0 400 " +
                  std::to_string(x) + " " + std::to_string(y) + "] /Function 5 0 R >> ";
      content += "q " + std::to_string(x) + " " + std::to_string(y) + " 400 400 re W n /S" + std::to_string(i) + " sh Q\n";
    }
    shadings += "/Spot << /ShadingType 1 /ColorSpace [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                "/C0 [0 0 0 0] /C1 [0.2 0.9 0.1 0] /N 1 >>] /Domain [0 1 0 1] /Matrix [200 0 0 200 1240 10] "
                "/Function 6 0 R >> ";
    content += "q 1240 10 200 200 re W n /Spot sh Q\n";
    return page_of(1450, 830, "<< /Shading << " + shadings + ">> >>", content,
                   {{"/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8", corners},
                    {"/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
                     std::string("\x00\x80\x80\xff", 4)}});
  }();
  return page;
}

// Each box in its own saved state, clipped to a rectangle a little larger
// than itself.
Page boxes_under_clips() {
  std::string content;
  for (int i = 0; i < 15000; ++i) {
    const double x = 20 + (i % 150) * 3.8, y = 20 + (i / 150) * 7.5;
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    content += "q " + std::to_string(x - 0.5) + " " + std::to_string(y - 0.5) + " 4 4 re W n 0.2 0.4 0.8 rg " + at +
               " 3 3 re B Q\n";
  }
  return page_of(612, 792, "<< >>", content);
}

void render(benchmark::State& state, const Page& page, double dpi) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  bench_pages::open_and_render(state, page.pdf, page.width, page.height, dpi);
  // Memory touched for the first time costs a fault each page; the peak is
  // the process's, so it tells of one benchmark run alone (a filter).
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt),
                                                     benchmark::Counter::kAvgIterations);
  state.counters["peak_mb"] = static_cast<double>(after.ru_maxrss) / 1024;
}

}  // namespace slow_pages

void BM_PdfBannerOneBitSoftMask72Dpi(benchmark::State& state) { slow_pages::render(state, slow_pages::banner(), 72); }
BENCHMARK(BM_PdfBannerOneBitSoftMask72Dpi)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfBannerOneBitSoftMask150Dpi(benchmark::State& state) {
  slow_pages::render(state, slow_pages::banner(), 150);
}
BENCHMARK(BM_PdfBannerOneBitSoftMask150Dpi)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfSoftMaskedImage60TimesInterpolated(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::sixty_times(1600, 1200, true);
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfSoftMaskedImage60TimesInterpolated)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfSoftMaskedImage60Times(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::sixty_times(1600, 1200, false);
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfSoftMaskedImage60Times)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfSmallSoftMaskedImage60TimesEnlargedInterpolated(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::sixty_times(100, 75, true);
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfSmallSoftMaskedImage60TimesEnlargedInterpolated)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_PdfTilingPatternPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::tiling(true);
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfTilingPatternPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfFineCheckerPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::pattern_page(
      "/BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5", "0 0 1 rg 0 0 0.25 0.25 re f 0.25 0.25 0.25 0.25 re f");
  slow_pages::render(state, page, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_PdfFineCheckerPage)->Arg(72)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfTurnedFineHatchingPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::pattern_page(
      "/BBox [0 0 0.1 20] /XStep 0.1 /YStep 20 /Matrix [0.7986 0.6018 -0.6018 0.7986 0 0]", "0 g 0 0 0.05 10 re f");
  slow_pages::render(state, page, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_PdfTurnedFineHatchingPage)->Arg(72)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfDotScreenPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::pattern_page(
      "/BBox [0 0 1 1] /XStep 1 /YStep 1",
      "0 0.5 0 rg 0.8 0.5 m 0.8 0.67 0.67 0.8 0.5 0.8 c 0.33 0.8 0.2 0.67 0.2 0.5 c 0.2 0.33 0.33 0.2 0.5 0.2 c "
      "0.67 0.2 0.8 0.33 0.8 0.5 c f");
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfDotScreenPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfManySmallFineCheckerFills(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::many_small_pattern_fills(
      "/BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5", "0 0 1 rg 0 0 0.25 0.25 re f 0.25 0.25 0.25 0.25 re f");
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfManySmallFineCheckerFills)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfManySmallTurnedHatchingFills(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::many_small_pattern_fills(
      "/BBox [0 0 0.1 20] /XStep 0.1 /YStep 20 /Matrix [0.7986 0.6018 -0.6018 0.7986 0 0]", "0 g 0 0 0.05 10 re f");
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfManySmallTurnedHatchingFills)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfTurnedDotScreenSquares(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::pattern_in_squares(
      "/BBox [0 0 1.1 1.1] /XStep 1.1 /YStep 1.1 /Matrix [0.866 0.5 -0.5 0.866 0 0]", "0 0.4 0 rg 0.2 0.2 0.55 0.55 re f");
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfTurnedDotScreenSquares)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfPatternSquaresPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::pattern_squares();
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfPatternSquaresPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfTikzPatternsPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::tikz_patterns();
  slow_pages::render(state, page, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_PdfTikzPatternsPage)->Arg(72)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfPlainFillPage(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::tiling(false);
  slow_pages::render(state, page, 300);
}
BENCHMARK(BM_PdfPlainFillPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfBoxesUnderClipsOfTheirOwn(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::boxes_under_clips();
  slow_pages::render(state, page, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_PdfBoxesUnderClipsOfTheirOwn)->Arg(72)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfClippedShadingsInAVastGroup(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::clipped_shadings();
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfClippedShadingsInAVastGroup)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfShadingsInGroups(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::shadings_in_groups();
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfShadingsInGroups)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfProductSheetOfManyElements(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::product_sheet();
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfProductSheetOfManyElements)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfPageSizedPatternCells(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::page_sized_pattern_cells();
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfPageSizedPatternCells)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfDistinctSoftMaskedImages(benchmark::State& state) {
  static const slow_pages::Page page = slow_pages::distinct_soft_masked_images();
  slow_pages::render(state, page, 72);
}
BENCHMARK(BM_PdfDistinctSoftMaskedImages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfCmykFunctionShadings(benchmark::State& state) {
  slow_pages::render(state, slow_pages::cmyk_function_shadings(), 72);
}
BENCHMARK(BM_PdfCmykFunctionShadings)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
