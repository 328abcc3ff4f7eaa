// shfill on a 300-dpi page: a function-based shading over the whole page,
// whose procedure runs for each of its 65,536 samples, and one whose
// function is a dictionary; an axial ramp for comparison.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/display_list.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> shading_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  // Scales 72 units to 300 pixels and flips y, with the origin 3300 pixels down: the point (612,
  // 792) lands on pixel (2550, 0).
  ctx->gstate.ctm = vorn_geometry::Matrix{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};
  return ctx;
}

// Parsing the program is part of the timed work, and one context serves all iterations.
void shading_run(benchmark::State& state, const std::string& program) {
  auto ctx = shading_interpreter();
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk || ctx->display_list.size() != 1)
      state.SkipWithError("the shading failed");
    // The check above expects exactly one display list entry per run, so the list must be emptied
    // before the next pass.
    ctx->display_list.clear();
    ctx->op_stack.clear();
  }
}

// The matrix stretches the unit square over 612 by 792 points. The procedure turns x y into the
// colour xy x y: 0.5 0.25 gives 0.125 0.5 0.25.
void BM_ShfillType1Procedure(benchmark::State& state) {
  shading_run(state, "<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [612 0 0 792 0 0] "
                     "/Function {2 copy mul 3 1 roll} >> shfill");
}
BENCHMARK(BM_ShfillType1Procedure)->Unit(benchmark::kMillisecond);

void BM_ShfillType1Dictionary(benchmark::State& state) {
  shading_run(state, "<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [612 0 0 792 0 0] "
                     "/Function << /FunctionType 2 /Domain [0 1 0 1] /N 2 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill");
}
BENCHMARK(BM_ShfillType1Dictionary)->Unit(benchmark::kMillisecond);

// The procedure copies its single input into three equal components, a grey ramp from x=0 to
// x=612: halfway, at 306, it yields 0.5 0.5 0.5.
void BM_ShfillAxialProcedure(benchmark::State& state) {
  shading_run(state, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] /Function {dup dup} >> shfill");
}
BENCHMARK(BM_ShfillAxialProcedure)->Unit(benchmark::kMillisecond);

}  // namespace
