// Page-sized shadings and image resampling in the raster device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pixmill/pixmap.h"
#include "render/image_resample.h"
#include "render/shading_render.h"

namespace {

namespace pd = vorn_render;
constexpr std::uint32_t kW = 1275, kH = 1650;  // a letter page at 150 dpi

vorn_graphics::ColorStop bench_stop(double pos, double r, double g, double b) {
  vorn_graphics::ColorStop s;
  s.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
  s.position = pos;
  return s;
}

void BM_AxialShadingPerPixelPage(benchmark::State& state) {
  // Made once outside the timed loop, so each iteration paints over the last result and allocation
  // of the page is not measured.
  auto page = *vorn_pixmill::Pixmap::make(kW, kH);
  vorn_graphics::AxialShadingParams p;
  p.stops = {bench_stop(0, 1, 0, 0), bench_stop(0.5, 0, 1, 0), bench_stop(1, 0, 0, 1)};
  p.coords = {0, 0, kW, kH};
  // The axis runs corner to corner, so every page pixel already projects between its ends;
  // extension adds no colour inside the page.
  p.extend_start = p.extend_end = true;
  for (auto _ : state) pd::render_axial_shading(page, p, {}, false);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_AxialShadingPerPixelPage)->Unit(benchmark::kMillisecond);

void BM_RadialShadingPage(benchmark::State& state) {
  auto page = *vorn_pixmill::Pixmap::make(kW, kH);
  vorn_graphics::RadialShadingParams p;
  p.stops = {bench_stop(0, 1, 1, 0), bench_stop(1, 0, 0, 1)};
  // Two circles as x, y, radius. The centres lie about 540 apart and the radii differ by 680, so
  // the first circle is wholly inside the second.
  p.coords = {300, 400, 20, 640, 820, 700};
  // The far page corner is about 1045 from the second centre, beyond its radius of 700, so only
  // extension reaches it.
  p.extend_end = true;
  for (auto _ : state) pd::render_radial_shading(page, p, {});
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_RadialShadingPage)->Unit(benchmark::kMillisecond);

void BM_PatchShadingPage(benchmark::State& state) {
  auto page = *vorn_pixmill::Pixmap::make(kW, kH);
  vorn_graphics::PatchShadingParams p;
  vorn_graphics::ShadingPatch patch;
  // The boundary in order, with a page corner at every third point (0, 3, 6, 9). The control
  // points 50 units off the two horizontal edges make those edges wave, so the patch is not a
  // plain rectangle.
  patch.points = {{0, 0},      {0, 550},   {0, 1100},   {0, 1650},   {425, 1700}, {850, 1600},
                  {1275, 1650}, {1275, 1100}, {1275, 550}, {1275, 0}, {850, -50},  {425, 50}};
  patch.colors = {vorn_graphics::DeviceColor::from_rgb(1, 0, 0), vorn_graphics::DeviceColor::from_rgb(0, 1, 0),
                  vorn_graphics::DeviceColor::from_rgb(0, 0, 1), vorn_graphics::DeviceColor::from_rgb(1, 1, 1)};
  p.patches.push_back(patch);
  for (auto _ : state) pd::render_patch_shading(page, p, {});
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PatchShadingPage)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> bench_image(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product size_t, so a large image cannot wrap at 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  // Every fourth byte is an opaque alpha; the others wrap modulo 256, so byte 37 holds 259 - 256 =
  // 3.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 7);
  return px;
}

void BM_PrescaleAreaAverage(benchmark::State& state) {
  const auto img = bench_image(2400, 1800);
  // Reduces 2400 x 1800 to about 720 x 540, roughly 11 source pixels for each output pixel.
  const vorn_pixmill_path::Transform t{0.3f, 0, 0, 0.3f, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(pd::prescale_image(img, 2400, 1800, t, false));
}
BENCHMARK(BM_PrescaleAreaAverage)->Unit(benchmark::kMillisecond);

void BM_PrescaleCubicEnlarge(benchmark::State& state) {
  const auto img = bench_image(200, 150);
  // Enlarges 200 x 150 to 1200 x 900, so 36 output pixels come from each source pixel.
  const vorn_pixmill_path::Transform t{6.0f, 0, 0, 6.0f, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(pd::prescale_image(img, 200, 150, t, true));
}
BENCHMARK(BM_PrescaleCubicEnlarge)->Unit(benchmark::kMillisecond);

}  // namespace
