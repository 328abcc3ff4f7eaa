// Hot paths of colour management: CMYK colours and images of the run's
// CMYK profile, sampled from its baked table or found in the colour cache.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "graphics/color.h"
#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"

using vorn_graphics::BpcMode;
using vorn_graphics::DeviceColor;
using vorn_graphics::IccCache;

namespace {

IccCache& cmyk_cache() {
  static IccCache cache =
      IccCache::new_with_options({vorn_test::make_cmyk_profile(), BpcMode::Auto});
  return cache;
}

}  // namespace

// The same few colours again and again (text, rules, fills of one page).
static void BM_CmykColorCached(benchmark::State& state) {
  IccCache& cache = cmyk_cache();
  const double colours[4][4] = {{0, 0, 0, 1}, {1, 0.5, 0, 0}, {0.2, 0.3, 0.4, 0.1}, {0, 1, 1, 0}};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& c = colours[i++ & 3];
    benchmark::DoNotOptimize(DeviceColor::from_cmyk_icc(cache, c[0], c[1], c[2], c[3]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmykColorCached);

// Distinct colours (shading vertices): read-only table sampling.
static void BM_CmykColorReadonly(benchmark::State& state) {
  const IccCache& cache = cmyk_cache();
  double t = 0;
  for (auto _ : state) {
    t += 0.000123;
    if (t > 1) t = 0;
    benchmark::DoNotOptimize(cache.convert_cmyk_readonly(t, 1 - t, t * 0.5, 0.25));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmykColorReadonly);

// A CMYK image row block through the baked table, as band workers do.
static void BM_CmykImage8(benchmark::State& state) {
  const IccCache& cache = cmyk_cache();
  const std::size_t pixels = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> samples(pixels * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.convert_image_8bit(*cache.system_cmyk_key(), samples, pixels));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels));
}
BENCHMARK(BM_CmykImage8)->Arg(1 << 16);

// Registering the CMYK profile: parse, transforms and the 17^4 bake.
static void BM_RegisterCmykProfile(benchmark::State& state) {
  const auto bytes = vorn_test::make_cmyk_profile();
  for (auto _ : state) {
    IccCache cache;
    benchmark::DoNotOptimize(cache.register_profile(bytes));
  }
}
BENCHMARK(BM_RegisterCmykProfile)->Unit(benchmark::kMillisecond);
