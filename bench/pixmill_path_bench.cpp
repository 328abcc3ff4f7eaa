// Rasterizer geometry: building device paths and mapping them through
// transforms, as the raster device does for every fill, stroke and glyph.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "pixmill_path/path_builder.h"
#include "pixmill_path/transform.h"

using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Transform;

namespace {

// A glyph-like outline: n contours of a move, lines, cubics and a close.
Path glyph_path(int contours) {
  PathBuilder b;
  for (int i = 0; i < contours; ++i) {
    // Contours are 3.5 apart and at most 2.5 wide, control points included, so they never overlap.
    const float x = static_cast<float>(i) * 3.5f;
    b.move_to(x, 0.5f);
    b.line_to(x + 2.0f, 0.5f);
    b.cubic_to(x + 2.5f, 1.0f, x + 2.5f, 2.0f, x + 2.0f, 2.5f);
    b.line_to(x + 0.5f, 2.5f);
    b.cubic_to(x, 2.0f, x, 1.0f, x + 0.5f, 0.5f);
    // The last cubic ends at x + 0.5, not at the start point x, so closing adds a real edge.
    b.close();
  }
  return *std::move(b).finish();
}

}  // namespace

// Repeats the outline of glyph_path inline so that one builder can serve all iterations. The copy
// made before finishing is part of the measured time.
static void BM_PixmillPathBuild(benchmark::State& state) {
  const int contours = static_cast<int>(state.range(0));
  PathBuilder b;
  for (auto _ : state) {
    b.reset();
    for (int i = 0; i < contours; ++i) {
      const float x = static_cast<float>(i) * 3.5f;
      b.move_to(x, 0.5f);
      b.line_to(x + 2.0f, 0.5f);
      b.cubic_to(x + 2.5f, 1.0f, x + 2.5f, 2.0f, x + 2.0f, 2.5f);
      b.line_to(x + 0.5f, 2.5f);
      b.cubic_to(x, 2.0f, x, 1.0f, x + 0.5f, 0.5f);
      b.close();
    }
    PathBuilder copy = b;  // finish consumes; reuse b's capacity next round
    benchmark::DoNotOptimize(std::move(copy).finish());
  }
  // Items are builder calls: a move, two lines, two cubics and a close for each contour, so 16
  // contours count as 96.
  state.SetItemsProcessed(state.iterations() * contours * 6);
}
BENCHMARK(BM_PixmillPathBuild)->Arg(16)->Arg(1024);

// Circles: conic approximation by quadratics dominates.
static void BM_PixmillPathCircles(benchmark::State& state) {
  // The builder is new in each iteration, so growing its storage is timed as well, unlike in the
  // benchmark above.
  for (auto _ : state) {
    PathBuilder b;
    for (int i = 0; i < 64; ++i) b.push_circle(static_cast<float>(i) * 10.0f, 50.0f, 4.0f + static_cast<float>(i));
    benchmark::DoNotOptimize(std::move(b).finish());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PixmillPathCircles);

static void BM_PixmillPathTransform(benchmark::State& state) {
  const Path path = glyph_path(static_cast<int>(state.range(0)));
  const Transform scale_translate{12.0f, 0.0f, 0.0f, -12.0f, 100.5f, 700.25f};
  const Transform rotated{8.5f, -4.9f, 4.9f, 8.5f, 100.5f, 700.25f};
  // The first matrix only scales, flips y and translates: (2, 0.5) goes to (124.5, 694.25). The
  // second has no zero coefficient, so each output coordinate depends on both inputs.
  const Transform& ts = state.range(1) ? rotated : scale_translate;
  for (auto _ : state) benchmark::DoNotOptimize(path.transform(ts));
  // Items are path points, not contours.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(path.points().size()));
}
BENCHMARK(BM_PixmillPathTransform)->Args({16, 0})->Args({16, 1})->Args({1024, 0})->Args({1024, 1});

static void BM_PixmillTransformConcatInvert(benchmark::State& state) {
  Transform acc{0.9f, 0.1f, -0.1f, 0.9f, 3.5f, 7.25f};
  const Transform step{1.0001f, 0.0001f, -0.0001f, 1.0001f, 0.5f, -0.25f};
  for (auto _ : state) {
    // Each product feeds the next, so the work cannot be hoisted out of the loop.
    acc = Transform::concat(step, acc);
    benchmark::DoNotOptimize(acc.invert());
  }
}
BENCHMARK(BM_PixmillTransformConcatInvert);
