/*
 * Times composing one matrix onto another and mapping a path's points through a fixed matrix, with
 * the inputs built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include "geometry/geometry.h"

using vorn_geometry::Matrix;
using vorn_geometry::PsPath;

static void BM_MatrixMultiply(benchmark::State& state) {
  Matrix m{0.9, 0.1, -0.1, 0.9, 3.5, 7.25};
  Matrix acc;
  for (auto _ : state) {
    // Each product feeds the next; the determinant, 0.9 * 0.9 + 0.1 * 0.1 = 0.82, keeps the long
    // chain from overflowing.
    acc = m.multiply(acc);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_MatrixMultiply);

// A glyph-sized path: the transform runs once per glyph and path element.
static void BM_PathTransform(benchmark::State& state) {
  PsPath p;
  for (int i = 0; i < 16; ++i) {
    p.push_back(vorn_geometry::MoveTo{i * 1.5, i * 2.5});
    p.push_back(vorn_geometry::CurveTo{i + 0.1, i + 0.2, i + 0.3, i + 0.4, i + 0.5, i + 0.6});
    p.push_back(vorn_geometry::LineTo{i * 3.0, 1.0});
    p.push_back(vorn_geometry::ClosePath{});
  }
  const Matrix m{0.012, 0, 0, -0.012, 100.5, 700.25};
  for (auto _ : state) benchmark::DoNotOptimize(p.transform(m));
  // Counts path elements, not paths: 16 rounds of 4 give 64 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PathTransform);
