// Making an interpreter (the start-up program dominates), and the start-up
// program's error recording and == printing, which run in PostScript.

#include <benchmark/benchmark.h>

#include <memory>

#include "cli/startup.h"
#include "core/shared_writer.h"
#include "engine/eval.h"

namespace {

vorn_core::Context startup_bench_context() {
  vorn_cli::IccCliConfig config;
  config.no_icc = true;
  vorn_core::Context ctx = vorn_cli::startup::create_context(config);
  ctx.output = std::make_unique<vorn_core::SharedWriter>();
  return ctx;
}

void BM_CreateContext(benchmark::State& state) {
  for (auto _ : state) {
    vorn_core::Context ctx = startup_bench_context();
    benchmark::DoNotOptimize(ctx.dict_stack.size());
  }
}
BENCHMARK(BM_CreateContext)->Unit(benchmark::kMillisecond);

// Errors raised and caught in a loop, with 100 operands below them.
void BM_ErrorRecording(benchmark::State& state) {
  vorn_core::Context ctx = startup_bench_context();
  vorn_engine::eval::parse_and_exec(ctx, "0 1 99 { } for");
  for (auto _ : state) {
    vorn_engine::eval::parse_and_exec(ctx, "100 { { 1 0 div } stopped pop pop pop } repeat");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ErrorRecording);

void BM_PrintNested(benchmark::State& state) {
  vorn_core::Context ctx = startup_bench_context();
  vorn_engine::eval::parse_and_exec(ctx, "/x [ 0 1 199 { [ exch (str\\n) /name 1.5 ] } for ] def");
  auto* sink = static_cast<vorn_core::SharedWriter*>(ctx.output.get());
  for (auto _ : state) {
    vorn_engine::eval::parse_and_exec(ctx, "x ==");
    benchmark::DoNotOptimize(sink->take().size());
  }
}
BENCHMARK(BM_PrintNested);

}  // namespace
