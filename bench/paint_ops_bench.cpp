// Path construction and painting in the loops of real pages: many small
// filled and stroked paths, arcs, rectangles and clips, each one becoming a
// display element that carries its paint state.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> paint_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  // A 300 dpi page: every point goes through a scaling CTM.
  ctx->gstate.ctm = vorn_geometry::Matrix{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};
  return ctx;
}

// Runs the program and empties the page list after each run; `per_run` is
// the number of painting operators in one run.
void paint_run(benchmark::State& state, const std::string& program, double per_run) {
  auto ctx = paint_interpreter();
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk) state.SkipWithError("the program failed");
    ctx->display_list.clear();
    ctx->op_stack.clear();
  }
  state.counters["paints/s"] =
      benchmark::Counter(per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Small polygons filled one by one (five segments each).
void BM_FillPolygons(benchmark::State& state) {
  paint_run(state, "1 1 10000 { 10 mod 0 moveto 10 0 rlineto 0 10 rlineto -10 0 rlineto fill } for", 10000);
}
BENCHMARK(BM_FillPolygons);

// Circles: arc to four curves, closed and filled.
void BM_FillCircles(benchmark::State& state) {
  paint_run(state, "1 1 5000 { 100 mod 100 10 0 360 arc closepath fill } for", 5000);
}
BENCHMARK(BM_FillCircles);

// Rounded corners with arct, stroked through the operator-side stroker.
void BM_StrokeRoundedBoxes(benchmark::State& state) {
  paint_run(state,
            "1 1 500 { pop 10 0 moveto 100 0 100 50 10 arct 100 50 0 50 10 arct 0 50 0 0 10 arct "
            "0 0 100 0 10 arct closepath stroke } for",
            500);
}
BENCHMARK(BM_StrokeRoundedBoxes);

// Rectangles filled and clipped from operands.
void BM_RectfillAndRectclip(benchmark::State& state) {
  paint_run(state, "1 1 10000 { dup 0 5 5 rectfill 0 10 10 rectclip } for", 20000);
}
BENCHMARK(BM_RectfillAndRectclip);

}  // namespace
