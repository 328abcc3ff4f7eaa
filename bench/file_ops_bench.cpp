// The file operators in the loops real programs run: a FlateDecode filter
// fed by a procedure in small pieces (called as the filter is read, each
// piece inflated once as it comes, so the cost grows with the data, not
// with its square), readline over many lines, and token over a long string.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "codecs/flate.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

using namespace vorn_core;
using namespace vorn_codecs;

namespace {

std::unique_ptr<Context> files_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  ctx->op_stack.set_limit(300000);
  return ctx;
}

std::vector<std::uint8_t> files_zlib(const std::string& text) {
  Deflater d(6);
  std::vector<std::uint8_t> out(text.size() + 1024);
  const FlateResult r =
      d.deflate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out.data(), out.size(), true);
  out.resize(r.produced);
  return out;
}

void files_define(Context& ctx, std::string_view name, PsObject value) {
  ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern(name), value);
  ctx.bump_generation();
}

// About 200 KB of compressed data read by a procedure source in pieces of
// state.range(0) bytes, the filter read to its end.
void BM_FlateFromProcedurePieces(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < 2'000'000; ++i) text += std::to_string((i * 7919) % 1000003) + ' ';
  const std::vector<std::uint8_t> z = files_zlib(text);
  const std::string program = "/piece " + std::to_string(state.range(0)) +
                              " string def {src piece readstring pop} /FlateDecode filter flushfile";
  std::unique_ptr<Context> ctx;
  for (auto _ : state) {
    // File slots are never reused: a fresh interpreter keeps memory flat.
    state.PauseTiming();
    ctx = files_interpreter();
    state.ResumeTiming();
    files_define(*ctx, "src", PsObject::file(ctx->files.create_string_source(z)));
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk) state.SkipWithError("the program failed");
    ctx->op_stack.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(z.size()) * state.iterations());
}
BENCHMARK(BM_FlateFromProcedurePieces)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// readline over 100000 short lines held in memory.
void BM_ReadlineLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line number " + std::to_string(i) + "\n";
  const std::string program = "/buf 80 string def { src buf readline { pop } { pop exit } ifelse } loop";
  std::unique_ptr<Context> ctx;
  for (auto _ : state) {
    state.PauseTiming();
    ctx = files_interpreter();
    state.ResumeTiming();
    files_define(*ctx, "src", PsObject::file(ctx->files.create_string_source({text.begin(), text.end()})));
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk) state.SkipWithError("the program failed");
    ctx->op_stack.clear();
  }
  state.counters["lines/s"] = benchmark::Counter(100000.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadlineLines)->Unit(benchmark::kMillisecond);

// token over a string of 50000 numbers and names.
void BM_TokenOverAString(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 25000; ++i) text += std::to_string(i) + " name" + std::to_string(i % 97) + " ";
  auto ctx = files_interpreter();
  auto s = ctx->new_string(text);
  files_define(*ctx, "text", *s);
  const std::string program = "text { token { pop } { exit } ifelse } loop";
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk) state.SkipWithError("the program failed");
    ctx->op_stack.clear();
  }
  state.counters["tokens/s"] = benchmark::Counter(50000.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenOverAString)->Unit(benchmark::kMillisecond);

}  // namespace
