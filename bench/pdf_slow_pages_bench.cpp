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
// - a Letter page of 48 squares, each filled with three small uncoloured
//   patterns (lines, a crosshatch and dots, as a TeX drawing package makes
//   them), at 300 dpi;
// - a Letter page of 48 squares, circles and triangles filled with that
//   package's own lines, crosshatch and dots cells, at 72, 150 and 300 dpi.

#include <benchmark/benchmark.h>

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

void render(benchmark::State& state, const Page& page, double dpi) {
  const vorn_graphics::IccCache icc;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(page.pdf.data()), page.pdf.size());
  const auto w = static_cast<std::uint32_t>(page.width * dpi / 72), h = static_cast<std::uint32_t>(page.height * dpi / 72);
  for (auto _ : state) {
    auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(bytes, icc);
    if (!doc) {
      state.SkipWithError("open failed");
      return;
    }
    auto list = doc->render_page(0, dpi);
    if (!list || list->empty()) {
      state.SkipWithError("no page");
      return;
    }
    auto rgba = vorn_render::render_to_rgba(*list, w, h, &doc->icc_cache(), false, dpi);
    benchmark::DoNotOptimize(rgba.data());
  }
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

}  // namespace
