// The operator-side stroker on a long dashed curve, as `strokepath` and
// `stroke` on a device without native stroking run it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometry/geometry.h"
#include "ops/stroke/strokepath_algorithm.h"

using vorn_geometry::Matrix;
using vorn_geometry::PsPath;
using namespace vorn_ops::strokepath_algorithm;

namespace {

// A wave of n cubics, each 40 device units long and 30 high.
PsPath wave(int n) {
  PsPath p;
  p.emplace_back(vorn_geometry::MoveTo{0, 100});
  for (int i = 0; i < n; ++i) {
    const double x = 40.0 * i;
    const double h = i % 2 == 0 ? 30 : -30;
    p.emplace_back(vorn_geometry::CurveTo{x + 13, 100 + h, x + 27, 100 + h, x + 40, 100});
  }
  return p;
}

StrokeStyle dashed_style(const std::vector<double>& dash) {
  StrokeStyle s;
  s.line_width = 2;
  s.line_cap = 1;
  s.line_join = 1;
  s.dashes = dash;
  s.dash_phase = 1.5;
  return s;
}

}  // namespace

static void BM_StrokepathDashedCurve(benchmark::State& state) {
  const PsPath path = wave(static_cast<int>(state.range(0)));
  const std::vector<double> dash{6, 4};
  const StrokeStyle style = dashed_style(dash);
  for (auto _ : state) benchmark::DoNotOptimize(stroke_outline(path, Matrix{}, style));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrokepathDashedCurve)->Arg(64)->Arg(1024);

// The same under an anisotropic CTM: the outline is built in user space and
// mapped back.
static void BM_StrokepathDashedCurveAnisotropic(benchmark::State& state) {
  const Matrix ctm{2, 0, 0, 1, 0, 0};
  const PsPath path = wave(static_cast<int>(state.range(0))).transform(ctm);
  const std::vector<double> dash{6, 4};
  const StrokeStyle style = dashed_style(dash);
  for (auto _ : state) benchmark::DoNotOptimize(stroke_outline(path, ctm, style));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrokepathDashedCurveAnisotropic)->Arg(1024);

static void BM_StrokepathSolidCurve(benchmark::State& state) {
  const PsPath path = wave(static_cast<int>(state.range(0)));
  StrokeStyle style;
  style.line_width = 2;
  style.line_join = 1;
  for (auto _ : state) benchmark::DoNotOptimize(stroke_outline(path, Matrix{}, style));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrokepathSolidCurve)->Arg(1024);
