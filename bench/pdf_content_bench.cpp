// PDF content interpreter: a map-like page of 200,000 path operators
// (short filled and stroked polylines, rectangles and curves), interpreted
// into its display list alone, and all the way to a PNG file at 150 dpi;
// and a page that uses a form of a few bytes 100,000 times, through a
// form that uses it 100 times, into its display list.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/png_sink.h"
#include "render/region_render.h"

namespace {

using namespace vorn_pdf_reader;

namespace path_pages {

constexpr int kPathOperators = 200'000;

// Groups of five operators: m l l h f, m l l l S, x y w h re f (counted as
// two), m c c S, spread over a Letter page.
std::string page_content() {
  std::string s;
  s.reserve(kPathOperators * 14);
  char buf[160];
  unsigned seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(range));
  };
  s += "0.5 w 0.2 0.3 0.6 RG 0.9 0.8 0.1 rg\n";
  int ops = 0;
  for (int g = 0; ops < kPathOperators; ++g) {
    const int x = next(600), y = next(780);
    switch (g % 4) {
      case 0:
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l %d.5 %d l h f\n", x, y, x + 6, y + 2, x + 3, y + 7);
        ops += 5;
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%d %d m %d %d l %d %d l %d %d l S\n", x, y, x + 9, y + 1, x + 12, y + 8,
                      x + 4, y + 11);
        ops += 5;
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "%d %d 4.25 3 re f\n", x, y);
        ops += 2;
        break;
      default:
        std::snprintf(buf, sizeof buf, "%d %d m %d %d %d %d %d %d c %d %d %d %d %d %d c S\n", x, y, x + 2, y + 5,
                      x + 6, y + 5, x + 8, y, x + 10, y - 5, x + 14, y - 5, x + 16, y);
        ops += 4;
        break;
    }
    s += buf;
  }
  return s;
}

std::string path_pdf() {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  f.stream(4, "", page_content());
  const auto x = f.classic_xref({{0, 5}}, "/Size 5 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

struct OpenDocument {
  std::string bytes = path_pdf();
  PdfDocument doc = std::move(*PdfDocument::from_bytes_with_icc(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{}));
};

OpenDocument& open_document() {
  static OpenDocument d;
  return d;
}

}  // namespace path_pages

namespace form_pages {

constexpr int kOuterUses = 1'000;
constexpr int kInnerUses = 100;

// Each use of the outer form runs the inner one, a small triangle, a
// hundred times, each run a content stream of its own.
std::string form_pdf() {
  std::string page, outer;
  for (int i = 0; i < kOuterUses; ++i)
    page += "q 1 0 0 1 " + std::to_string(i % 600) + " " + std::to_string(i % 780) + " cm /Outer Do Q\n";
  for (int i = 0; i < kInnerUses; ++i) outer += "/Inner Do\n";
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /XObject << /Outer 5 0 R >> >> >>");
  f.stream(4, "", page);
  f.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 12 12] /Resources << /XObject << /Inner 6 0 R >> >>", outer);
  f.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 12 12]", "0 0 m 6 0 l 3 5 l h f");
  const auto x = f.classic_xref({{0, 7}}, "/Size 7 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

}  // namespace form_pages

void BM_PdfSmallFormUses(benchmark::State& state) {
  const std::string bytes = form_pages::form_pdf();
  auto doc = PdfDocument::from_bytes_with_icc(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), vorn_graphics::IccCache{});
  if (!doc) {
    state.SkipWithError("document not read");
    return;
  }
  std::size_t elements = 0;
  for (auto _ : state) {
    auto list = doc->render_page(0, 150);
    elements = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetItemsProcessed(state.iterations() * form_pages::kOuterUses * form_pages::kInnerUses);
}
BENCHMARK(BM_PdfSmallFormUses)->Unit(benchmark::kMillisecond);

void BM_PdfContentInterpret(benchmark::State& state) {
  path_pages::OpenDocument& d = path_pages::open_document();
  std::size_t elements = 0;
  for (auto _ : state) {
    auto list = d.doc.render_page(0, 150);
    elements = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetItemsProcessed(state.iterations() * path_pages::kPathOperators);
}
BENCHMARK(BM_PdfContentInterpret)->Unit(benchmark::kMillisecond);

void BM_PdfContentToPng150(benchmark::State& state) {
  path_pages::OpenDocument& d = path_pages::open_document();
  const auto size = *d.doc.page_size(0);
  const auto w = static_cast<std::uint32_t>(size.first * 150 / 72 + 0.5);
  const auto h = static_cast<std::uint32_t>(size.second * 150 / 72 + 0.5);
  const std::string path = (std::filesystem::temp_directory_path() / "vorn_pdf_content_bench.png").string();
  for (auto _ : state) {
    auto list = d.doc.render_page(0, 150);
    const auto rgba = vorn_render::render_to_rgba(*list, w, h, &d.doc.icc_cache(), false, 150);
    vorn_render::PngSink sink(path);
    if (!sink.begin_page(w, h) || !sink.write_rows(rgba) || !sink.end_page()) state.SkipWithError("PNG not written");
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * path_pages::kPathOperators);
}
BENCHMARK(BM_PdfContentToPng150)->Unit(benchmark::kMillisecond);

}  // namespace
