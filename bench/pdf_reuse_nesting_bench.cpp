// PDF pages whose work grows with what they repeat or nest, each opened,
// turned into a display list and rendered (the PNG encoding of the file
// writer is left out):
// - one 2000 x 2000 RGB image drawn into a 1-point square 200 and 20,000
//   times, and 200 times into squares of 1 to 40 points, at 300 dpi (the
//   image converted and resampled once for each size it is shown at);
// - transparency groups nested 6, 10 and 20 deep, each drawing a rectangle
//   and the next group, at 72 dpi: isolated knockout groups with the next
//   group under a luminosity soft mask, non-isolated knockout groups and
//   non-isolated normal groups whose next group is shown in Multiply at 90 %
//   (each group's drawing of its shape or alpha in proportion to its pixels,
//   not to what it holds).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pdf_page_fixture.h"

namespace {
namespace reuse_nesting {

struct Page {
  std::string pdf;
  double width = 0, height = 0;  // points
};

// One 2000 x 2000 image drawn `count` times on Letter, into squares of
// `side` points (0: 1 to 40 points in turn).
Page image_drawn(int count, int side) {
  constexpr int kSide = 2000;
  std::string rgb(std::size_t{kSide} * kSide * 3, '\0');
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      char* p = &rgb[(std::size_t(y) * kSide + std::size_t(x)) * 3];
      p[0] = static_cast<char>((x * 7) & 255);
      p[1] = static_cast<char>((y * 5) & 255);
      p[2] = static_cast<char>(((x ^ y) * 3) & 255);
    }
  std::string content;
  for (int i = 0; i < count; ++i) {
    const int s = side > 0 ? side : 1 + i % 40;
    content += "q " + std::to_string(s) + " 0 0 " + std::to_string(s) + " " +
               std::to_string(20 + (i % 500) * 1.1) + " " + std::to_string(20 + (i / 500) % 700 * 1.1) +
               " cm /Im Do Q\n";
  }
  return {bench_pages::one_page_pdf(
              612, 792, "<< /XObject << /Im 5 0 R >> >>", content,
              {{"/Type /XObject /Subtype /Image /Width 2000 /Height 2000 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                rgb}},
              true),
          612, 792};
}

enum class Nesting { KnockoutSoftMasked, KnockoutMultiply, NormalMultiply };

// Forms nested `depth` deep as groups, each painting a rectangle and the
// next form.
Page nested_groups(int depth, Nesting kind) {
  const std::string gs = kind == Nesting::KnockoutSoftMasked
                             ? "<< /SMask << /Type /Mask /S /Luminosity /G 5 0 R >> /ca 0.9 >>"
                             : "<< /BM /Multiply /ca 0.9 /CA 0.9 >>";
  const std::string group = kind == Nesting::KnockoutSoftMasked ? "/K true /I true"
                            : kind == Nesting::KnockoutMultiply ? "/K true /I false"
                                                                : "/K false /I false";
  std::vector<std::pair<std::string, std::string>> streams = {
      {"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >>",
       "0.8 g 0 0 612 792 re f"}};
  for (int i = 0; i < depth; ++i) {
    std::string body = "/GS0 gs " + std::to_string((i % 7) / 7.0) + " " + std::to_string((i % 5) / 5.0) + " " +
                       std::to_string((i % 3) / 3.0) + " rg 100 100 400 500 re f\n";
    std::string xobject;
    if (i + 1 < depth) {
      body += "/F Do\n";
      xobject = " /XObject << /F " + std::to_string(7 + i) + " 0 R >>";
    }
    streams.push_back({"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency " + group +
                           " >> /Resources << /ExtGState << /GS0 " + gs + " >>" + xobject + " >>",
                       body});
  }
  return {bench_pages::one_page_pdf(612, 792, "<< /XObject << /F 6 0 R >> >>", "/F Do\n", streams, false), 612, 792};
}

void render(benchmark::State& state, const Page& page, double dpi) {
  bench_pages::open_and_render(state, page.pdf, page.width, page.height, dpi);
}

}  // namespace reuse_nesting

void BM_PdfOneImageDrawnManyTimes(benchmark::State& state) {
  reuse_nesting::render(state, reuse_nesting::image_drawn(static_cast<int>(state.range(0)), 1), 300);
}
BENCHMARK(BM_PdfOneImageDrawnManyTimes)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfOneImageDrawnAtFortySizes(benchmark::State& state) {
  reuse_nesting::render(state, reuse_nesting::image_drawn(200, 0), 300);
}
BENCHMARK(BM_PdfOneImageDrawnAtFortySizes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PdfNestedKnockoutGroupsUnderSoftMasks(benchmark::State& state) {
  reuse_nesting::render(
      state, reuse_nesting::nested_groups(static_cast<int>(state.range(0)), reuse_nesting::Nesting::KnockoutSoftMasked),
      72);
}
BENCHMARK(BM_PdfNestedKnockoutGroupsUnderSoftMasks)
    ->Arg(6)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_PdfNestedKnockoutGroupsInMultiply(benchmark::State& state) {
  reuse_nesting::render(
      state, reuse_nesting::nested_groups(static_cast<int>(state.range(0)), reuse_nesting::Nesting::KnockoutMultiply),
      72);
}
BENCHMARK(BM_PdfNestedKnockoutGroupsInMultiply)
    ->Arg(6)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_PdfNestedGroupsInMultiply(benchmark::State& state) {
  reuse_nesting::render(
      state, reuse_nesting::nested_groups(static_cast<int>(state.range(0)), reuse_nesting::Nesting::NormalMultiply), 72);
}
BENCHMARK(BM_PdfNestedGroupsInMultiply)->Arg(6)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
