// The object operators in the loops real programs run: element access and
// comparison, string conversion and search, bind over nested procedures,
// and the one-line text form of a large array.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/language/misc_ops.h"
#include "ops/op_table.h"
#include "ops/language/text_forms.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> language_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  ctx->op_stack.set_limit(300000);  // as the start-up program sets it
  return ctx;
}

void language_run(benchmark::State& state, Context& ctx, const std::string& program, double ops_per_run) {
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, program) != kStatusOk) state.SkipWithError("the program failed");
    ctx.op_stack.clear();
  }
  state.counters["ops/s"] =
      benchmark::Counter(ops_per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// get, put and eq on arrays, strings and a dictionary: 6 operators a round.
void BM_CompositeGetPutEq(benchmark::State& state) {
  auto ctx = language_interpreter();
  if (vorn_engine::eval::parse_and_exec(*ctx, "/a 100 array def /s 100 string def /d 10 dict def d /k 1 put") !=
      vorn_core::kStatusOk)
    state.SkipWithError("program failed");
  const int rounds = 100000;
  const std::string program = "0 1 " + std::to_string(rounds) +
                              " { 100 mod dup a exch 1 put dup s exch 65 put d /k get eq pop } for";
  language_run(state, *ctx, program, rounds * 6.0);
}
BENCHMARK(BM_CompositeGetPutEq);

// cvs of integers and reals into one buffer, then a search in the text.
void BM_CvsAndSearch(benchmark::State& state) {
  auto ctx = language_interpreter();
  if (vorn_engine::eval::parse_and_exec(*ctx, "/buf 40 string def") != vorn_core::kStatusOk)
    state.SkipWithError("program failed");
  const int rounds = 20000;
  const std::string program = "1 1 " + std::to_string(rounds) +
                              " { dup 3.25 mul buf cvs (.) search pop pop pop pop buf cvs pop } for";
  language_run(state, *ctx, program, rounds * 3.0);
}
BENCHMARK(BM_CvsAndSearch);

// bind over a tree of procedures like those the start-up program binds:
// 1000 procedures of 20 names each.
void BM_BindProcedures(benchmark::State& state) {
  auto ctx = language_interpreter();
  std::string proc = "{";
  for (int i = 0; i < 1000; ++i)
    proc += " { dup exch add sub mul pop index roll get put length eq ne not and or xor copy bitshift exec }";
  proc += " }";
  if (vorn_engine::eval::parse_and_exec(*ctx, proc) != vorn_core::kStatusOk) state.SkipWithError("program failed");
  const PsObject p = ctx->op_stack.peek();
  // The unbound elements, put back between rounds.
  std::vector<std::pair<PsObject, std::vector<PsObject>>> unbound;
  for (const PsObject& inner : ctx->arrays.view(p)) {
    const auto e = ctx->arrays.view(inner);
    unbound.emplace_back(inner, std::vector<PsObject>(e.begin(), e.end()));
  }
  for (auto _ : state) {
    vorn_ops::misc_ops::bind_procedure(*ctx, p);
    state.PauseTiming();
    for (const auto& [inner, elements] : unbound)
      std::copy(elements.begin(), elements.end(), ctx->arrays.view_mut(inner).begin());
    state.ResumeTiming();
  }
  state.counters["names/s"] =
      benchmark::Counter(20000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BindProcedures);

// The == form of an array of 10000 mixed elements with nested arrays.
void BM_WriteObjEqual(benchmark::State& state) {
  auto ctx = language_interpreter();
  if (vorn_engine::eval::parse_and_exec(*ctx, "[ 0 1 2499 { dup 0.5 mul (str) [1 /n] } for ]") != kStatusOk ||
      ctx->op_stack.size() != 1 || ctx->op_stack.peek().view_length() != 10000) {
    state.SkipWithError("the array was not made");
    return;
  }
  const PsObject a = ctx->op_stack.peek();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    vorn_ops::text_forms::write_obj_equal(*ctx, a, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteObjEqual);

}  // namespace
