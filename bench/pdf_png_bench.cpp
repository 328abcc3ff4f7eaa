// PDF pages to PNG files through the command line's PDF to PNG pipeline, in process:
// a page with one 3000 x 2250 DCT photograph at 150 dpi, and a page of 4,000
// filled and stroked curves at 300 dpi, with 1 and 8 worker threads.
// Wall time per page (UseRealTime) with the CPU time of this thread beside
// it; the files are written to a temporary folder.
//
// Figures are in the speed note of the work that added this file.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/image_test_fixtures.h"
#include "pdf_page_fixture.h"
#include "pdf_png_run.h"

namespace {

namespace png_pages {

std::string one_page_pdf(double w, double h, const std::string& resources, const std::string& content,
                         const std::string& image_dict, const std::string& image) {
  return bench_pages::one_page_pdf(w, h, "<< " + resources + " >>", content, {{image_dict, image}}, false);
}

std::string photo_page() {
  const std::uint32_t w = 3000, h = 2250;
  std::vector<std::uint8_t> samples(std::size_t{w} * h * 3);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>((i / 3 % w) / 12 + (i / 3 / w) / 9 + (rng() & 15));
  const auto jpeg = vorn_test::make_jpeg(w, h, 3, samples);
  return one_page_pdf(595, 842, "/XObject << /Im1 5 0 R >>", "q 595 0 0 446 0 200 cm /Im1 Do Q",
                      "/Type /XObject /Subtype /Image /Width 3000 /Height 2250 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 /Filter /DCTDecode",
                      std::string(jpeg.begin(), jpeg.end()));
}

std::string vector_page() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 595), y(0, 842), c(0, 1);
  std::string content;
  for (int i = 0; i < 4000; ++i) {
    content += std::to_string(c(rng)) + " " + std::to_string(c(rng)) + " " + std::to_string(c(rng)) + " rg ";
    content += std::to_string(x(rng)) + " " + std::to_string(y(rng)) + " m ";
    for (int k = 0; k < 3; ++k)
      content += std::to_string(x(rng)) + " " + std::to_string(y(rng)) + " " + std::to_string(x(rng)) + " " +
                 std::to_string(y(rng)) + " " + std::to_string(x(rng)) + " " + std::to_string(y(rng)) + " c ";
    content += (i % 3 == 0) ? "S\n" : "f\n";
  }
  return one_page_pdf(595, 842, "", content, "", "");
}

void write_page(benchmark::State& state, const std::string& pdf, double dpi) {
  bench_pages::write_png_pages(state, pdf, dpi, static_cast<std::uint32_t>(state.range(0)), "vorn_pdf_png_bench");
}

}  // namespace png_pages

void BM_PdfPhotoPageToPng(benchmark::State& state) {
  static const std::string pdf = png_pages::photo_page();
  png_pages::write_page(state, pdf, 150);
}
BENCHMARK(BM_PdfPhotoPageToPng)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfVectorPageToPng(benchmark::State& state) {
  static const std::string pdf = png_pages::vector_page();
  png_pages::write_page(state, pdf, 300);
}
BENCHMARK(BM_PdfVectorPageToPng)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
