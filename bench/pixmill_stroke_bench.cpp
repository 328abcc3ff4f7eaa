// Rasterizer strokes: outlining polylines and curves with each join, and
// dashing, as the raster device does for every stroked path.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "pixmill_path/dash.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/stroker.h"

using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::LineJoin;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathStroker;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::StrokeDash;

namespace {

// A zigzag of n lines, as in charts and hatching.
Path zigzag(int n) {
  PathBuilder b;
  b.move_to(0, 0);
  for (int i = 1; i <= n; ++i) b.line_to(static_cast<float>(i) * 4.0f, (i % 2) ? 6.0f : 0.0f);
  return *std::move(b).finish();
}

// n cubic arcs of varying curvature, as in outlines of text or drawings.
Path waves(int n) {
  PathBuilder b;
  b.move_to(0, 0);
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * 30.0f;
    const float h = 10.0f + static_cast<float>(i % 7) * 8.0f;
    b.cubic_to(x + 10, h, x + 20, -h, x + 30, 0);
  }
  return *std::move(b).finish();
}

Stroke style(float width, LineCap cap, LineJoin join) {
  Stroke s;
  s.width = width;
  s.line_cap = cap;
  s.line_join = join;
  return s;
}

}  // namespace

// Polyline strokes by join (0 miter, 1 miter clip, 2 round, 3 bevel).
static void BM_PixmillStrokePolyline(benchmark::State& state) {
  const Path path = zigzag(static_cast<int>(state.range(0)));
  const Stroke s = style(2.0f, LineCap::Butt, static_cast<LineJoin>(state.range(1)));
  PathStroker stroker;
  for (auto _ : state) benchmark::DoNotOptimize(stroker.stroke(path, s, 1.0f));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PixmillStrokePolyline)
    ->Args({1000, 0})->Args({1000, 1})->Args({1000, 2})->Args({1000, 3});

// Curve offsetting at two device resolutions (the tolerance is a quarter
// of a device pixel, so the finer scale fits more quadratics).
static void BM_PixmillStrokeCurves(benchmark::State& state) {
  const Path path = waves(static_cast<int>(state.range(0)));
  const Stroke s = style(4.0f, LineCap::Round, LineJoin::Round);
  const float scale = static_cast<float>(state.range(1));
  PathStroker stroker;
  for (auto _ : state) benchmark::DoNotOptimize(stroker.stroke(path, s, scale));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PixmillStrokeCurves)->Args({200, 1})->Args({200, 8});

// Dashing a long polyline and a curvy path, then stroking the dashes.
static void BM_PixmillDash(benchmark::State& state) {
  const Path path = state.range(0) ? waves(200) : zigzag(1000);
  const StrokeDash dash = *StrokeDash::make({6.0f, 3.0f, 1.0f, 3.0f}, 2.0f);
  for (auto _ : state) benchmark::DoNotOptimize(path.dash(dash, 1.0f));
}
BENCHMARK(BM_PixmillDash)->Arg(0)->Arg(1);

static void BM_PixmillDashThenStroke(benchmark::State& state) {
  const Path path = waves(200);
  const StrokeDash dash = *StrokeDash::make({6.0f, 3.0f}, 0.0f);
  const Stroke s = style(1.5f, LineCap::Square, LineJoin::Miter);
  PathStroker stroker;
  for (auto _ : state) {
    const auto dashed = path.dash(dash, 1.0f);
    benchmark::DoNotOptimize(stroker.stroke(*dashed, s, 1.0f));
  }
}
BENCHMARK(BM_PixmillDashThenStroke);
