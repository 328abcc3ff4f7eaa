// Graphics-state and VM operators as generated page descriptions use them:
// gsave/grestore around every object, save/restore around every page or
// embedded figure, and the matrix operators of placed objects. Operators
// executed per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> gstate_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  return ctx;
}

void run_gstate_program(benchmark::State& state, const std::string& program, double ops_per_run) {
  auto ctx = gstate_interpreter();
  for (auto _ : state) {
    const Status s = vorn_engine::eval::parse_and_exec(*ctx, program);
    if (s != kStatusOk) state.SkipWithError("the program failed");
    ctx->op_stack.clear();
  }
  state.counters["ops/s"] =
      benchmark::Counter(ops_per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// gsave, a line width, a translation, grestore.
void BM_GsaveGrestore(benchmark::State& state) {
  run_gstate_program(state, "10000 { gsave 2 setlinewidth 10 20 translate grestore } repeat", 10000 * 5.0);
}
BENCHMARK(BM_GsaveGrestore);

// save and restore with one write to an old array in between (one
// copy-on-write copy per round).
void BM_SaveWriteRestore(benchmark::State& state) {
  run_gstate_program(state, "/m matrix def 10000 { save m currentmatrix pop restore } repeat", 10000 * 5.0);
}
BENCHMARK(BM_SaveWriteRestore);

// The matrix operators of a placed object.
void BM_MatrixOperators(benchmark::State& state) {
  run_gstate_program(state,
                     "/m [0.5 0 0 0.5 3 4] def 10000 { 30 rotate 2 3 scale m concat 1 1 transform itransform "
                     "pop pop initmatrix } repeat",
                     10000 * 12.0);
}
BENCHMARK(BM_MatrixOperators);

}  // namespace
