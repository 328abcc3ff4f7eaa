// Preparing a page image: a 4000 x 3000 RGB image at 8 bits on a 300-dpi
// page, from a file, through a Flate filter, and from a procedure that
// gives one row a call, until its Image element is in the page list.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/graphics_state.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/display_list.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

constexpr int kW = 4000, kH = 3000;

std::unique_ptr<Context> image_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  ctx->gstate.ctm = vorn_geometry::Matrix{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};
  return ctx;
}

const std::vector<std::uint8_t>& image_bytes() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(std::size_t{kW} * kH * 3);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    return d;
  }();
  return data;
}

const std::vector<std::uint8_t>& flate_bytes() {
  static const std::vector<std::uint8_t> data = [] {
    const auto& raw = image_bytes();
    uLongf len = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> out(len);
    compress2(out.data(), &len, raw.data(), uLong(raw.size()), 6);
    out.resize(len);
    return out;
  }();
  return data;
}

const std::string kPaint = "gsave 36 36 translate 540 405 scale 4000 3000 8 [4000 0 0 -3000 0 3000] ";

// The image read from a file that holds `bytes`, decoded by the filter
// words given (none: the file itself).
void image_from_file(benchmark::State& state, const std::vector<std::uint8_t>& bytes, const std::string& filter) {
  auto ctx = image_interpreter();
  const std::string program = "/src exch def " + kPaint + "src " + filter + " false 3 colorimage grestore";
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint32_t file = ctx->files.create_string_source(bytes);
    (void)ctx->op_stack.push(PsObject::file(file));
    state.ResumeTiming();
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk || ctx->display_list.size() != 1)
      state.SkipWithError("the image failed");
    state.PauseTiming();
    ctx->display_list.clear();
    ctx->op_stack.clear();
    (void)ctx->files.close(file);
    state.ResumeTiming();
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(image_bytes().size()) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_ImageRgbFromFile(benchmark::State& state) { image_from_file(state, image_bytes(), ""); }
BENCHMARK(BM_ImageRgbFromFile)->Unit(benchmark::kMillisecond);

void BM_ImageRgbThroughFlate(benchmark::State& state) { image_from_file(state, flate_bytes(), "/FlateDecode filter"); }
BENCHMARK(BM_ImageRgbThroughFlate)->Unit(benchmark::kMillisecond);

// The classic program: a procedure that gives the same row string a call.
void BM_ImageRgbRowProcedure(benchmark::State& state) {
  auto ctx = image_interpreter();
  const std::string program = "/row 12000 string def " + kPaint + "{row} false 3 colorimage grestore";
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(*ctx, program) != kStatusOk || ctx->display_list.size() != 1)
      state.SkipWithError("the image failed");
    state.PauseTiming();
    ctx->display_list.clear();
    ctx->op_stack.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImageRgbRowProcedure)->Unit(benchmark::kMillisecond);

}  // namespace
