// The execution loop: procedures in loops, recursion, and program text read
// at top level, in PostScript objects executed per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  return ctx;
}

void run(benchmark::State& state, Context& ctx, const std::string& program, double objects_per_run) {
  for (auto _ : state) {
    const Status s = vorn_engine::eval::parse_and_exec(ctx, program);
    if (s != kStatusOk) state.SkipWithError("the program failed");
    ctx.op_stack.clear();
  }
  state.counters["objects/s"] =
      benchmark::Counter(objects_per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A tight for loop whose body does arithmetic and rebinds a name, so that
// every round invalidates the name cache once: 6 objects a round plus the
// control value the loop pushes.
void BM_ForLoopArithmeticDefLoad(benchmark::State& state) {
  auto ctx = interpreter();
  const int rounds = 100000;
  const std::string program =
      "/x 0 def 1 1 " + std::to_string(rounds) + " { x add /x exch def } for /x load pop";
  run(state, *ctx, program, rounds * 6.0);
}
BENCHMARK(BM_ForLoopArithmeticDefLoad);

// The same loop with nothing rebound: every lookup is answered by the cache.
void BM_ForLoopCachedLookups(benchmark::State& state) {
  auto ctx = interpreter();
  const int rounds = 100000;
  const std::string program =
      "/x 3 def 1 1 " + std::to_string(rounds) + " { x mul x sub dup abs pop pop } for";
  run(state, *ctx, program, rounds * 9.0);
}
BENCHMARK(BM_ForLoopCachedLookups);

// Doubly recursive Fibonacci: procedures called through names, returning
// to the loop with a continuation for the rest of the caller. `base n
// known` stands in for n < 2.
void BM_RecursiveFibonacci(benchmark::State& state) {
  auto ctx = interpreter();
  const int n = 20;
  std::uint64_t f0 = 0, f1 = 1;  // fib(n + 1) after the loop
  for (int i = 0; i <= n; ++i) {
    const std::uint64_t t = f0 + f1;
    f0 = f1;
    f1 = t;
  }
  const double base_calls = static_cast<double>(f0), inner_calls = static_cast<double>(f0) - 1;
  const std::string program =
      "/base 2 dict def base begin 0 true def 1 true def end "
      "/fib { dup base exch known { } { dup 1 sub fib exch 2 sub fib add } ifelse } def " +
      std::to_string(n) + " fib pop";
  run(state, *ctx, program, base_calls * 7 + inner_calls * 16);
}
BENCHMARK(BM_RecursiveFibonacci);

// Machine-generated text executed token by token at top level.
void BM_TopLevelText(benchmark::State& state) {
  auto ctx = interpreter();
  std::string program;
  const int lines = 20000;
  for (int i = 0; i < lines; ++i) program += std::to_string(i % 600) + " " + std::to_string(i % 800) + " add pop\n";
  run(state, *ctx, program, lines * 4.0);
}
BENCHMARK(BM_TopLevelText);

}  // namespace
