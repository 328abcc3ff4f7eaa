// The raster pipeline's hot loop through the pipeline blitter: an opaque
// solid fill (direct row fills), source-over with alpha, partial-coverage
// runs and a linear gradient, in the 16-bit and the f32 form. Items are
// pixels.

#include <benchmark/benchmark.h>

#include <vector>

#include "pixmill/painter.h"
#include "pixmill/pipeline/blitter.h"

using vorn_pixmill::BlendMode;
using vorn_pixmill::Color;
using vorn_pixmill::Paint;
using vorn_pixmill::PixelRect;
using vorn_pixmill::Pixmap;
using vorn_pixmill::RasterPipelineBlitter;
using vorn_pixmill::Shader;

namespace {

constexpr std::uint32_t kSize = 512;

void fill_rect(benchmark::State& state, Paint paint) {
  auto pixmap = Pixmap::make(kSize, kSize);
  pixmap->fill(Color{0.2f, 0.4f, 0.6f, 0.8f});
  paint.force_high_precision = state.range(0) != 0;
  auto blitter = RasterPipelineBlitter::make(paint, std::nullopt, pixmap->as_mut());
  const auto rect = *PixelRect::from_xywh(0, 0, kSize, kSize);
  for (auto _ : state) {
    blitter->blit_rect(rect);
    benchmark::DoNotOptimize(pixmap->data().data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

Paint solid(std::uint8_t a) {
  Paint p;
  p.set_color_rgba8(200, 40, 90, a);
  return p;
}

Paint gradient() {
  Paint p;
  const std::vector<vorn_pixmill::GradientStop> stops = {
      {0.0f, Color{1, 0, 0, 1}}, {0.4f, Color{0, 1, 0, 0.5f}}, {1.0f, Color{0, 0, 1, 1}}};
  p.shader = *Shader::LinearGradient::make({0, 0}, {kSize, kSize / 2}, stops, vorn_pixmill::SpreadMode::Pad,
                                           vorn_pixmill_path::Transform::identity());
  return p;
}

void BM_PipelineOpaqueSolidFill(benchmark::State& state) { fill_rect(state, solid(255)); }
void BM_PipelineSourceOverAlpha(benchmark::State& state) { fill_rect(state, solid(128)); }
void BM_PipelineLinearGradient(benchmark::State& state) { fill_rect(state, gradient()); }

// Anti-aliased rows: runs of partial coverage, as the scan converter sends
// them.
void BM_PipelineCoverageRuns(benchmark::State& state) {
  auto pixmap = Pixmap::make(kSize, kSize);
  Paint paint = solid(128);
  paint.force_high_precision = state.range(0) != 0;
  auto blitter = RasterPipelineBlitter::make(paint, std::nullopt, pixmap->as_mut());
  std::vector<std::uint8_t> alpha(kSize + 1, 0);
  std::vector<std::uint16_t> runs(kSize + 1, 0);
  // Runs of 5 pixels with coverage 40 and 37 pixels fully covered.
  std::uint32_t x = 0;
  for (bool partial = true; x < kSize; partial = !partial) {
    const std::uint32_t n = std::min<std::uint32_t>(partial ? 5 : 37, kSize - x);
    runs[x] = static_cast<std::uint16_t>(n);
    alpha[x] = partial ? 40 : 255;
    x += n;
  }
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kSize; ++y) blitter->blit_anti_h(0, y, alpha, runs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

}  // namespace

BENCHMARK(BM_PipelineOpaqueSolidFill)->Arg(0);
BENCHMARK(BM_PipelineSourceOverAlpha)->ArgName("f32")->Arg(0)->Arg(1);
BENCHMARK(BM_PipelineLinearGradient)->ArgName("f32")->Arg(0)->Arg(1);
BENCHMARK(BM_PipelineCoverageRuns)->ArgName("f32")->Arg(0)->Arg(1);
