// Peak memory of long jobs: rounds of save, allocation and restore (every
// page of a DSC document is one), a large readstring, an allocation after a
// large string, and a Flate bomb read through ReusableStreamDecode. Each
// reports how far the resident set rose above where it stood before the
// run ("peak_MiB") and, for the large data, that rise per byte of data
// ("peak_per_byte": 1 means the data are held once). The peak is reset
// before each run (Linux clear_refs), so the figures do not depend on what
// ran before in the process.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codecs/flate.h"
#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "ops/op_table.h"

using namespace vorn_core;

namespace {

std::unique_ptr<Context> vm_interpreter() {
  auto ctx = std::make_unique<Context>();
  vorn_engine::eval::install(*ctx);
  vorn_ops::build_system_dict(*ctx);
  ctx->output = std::make_unique<SharedWriter>();
  ctx->init_mode = false;
  return ctx;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when missing.
double vm_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
  return 0;
}

// Starts a measurement: the peak is set back to the current size.
double vm_peak_start() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return vm_status_kib("VmRSS");
}

// MiB the peak rose above the start.
double vm_peak_rise_mib(double start_kib) { return (vm_status_kib("VmHWM") - start_kib) / 1024.0; }

void vm_run(benchmark::State& state, Context& ctx, const std::string& program) {
  if (vorn_engine::eval::parse_and_exec(ctx, program) != kStatusOk) state.SkipWithError("the program failed");
  ctx.op_stack.clear();
}

// 100,000 rounds of the loop a long job runs: the stores must stay where
// they were, so the peak hardly moves.
void BM_SaveAllocateRestoreRounds(benchmark::State& state) {
  auto ctx = vm_interpreter();
  const std::string program = std::to_string(state.range(0)) +
                              " { save 30000 string pop 100 array pop 10 dict pop restore } repeat";
  double rise = 0;
  for (auto _ : state) {
    const double start = vm_peak_start();
    vm_run(state, *ctx, program);
    rise = vm_peak_rise_mib(start);
  }
  state.counters["peak_MiB"] = rise;
  state.counters["store_MiB"] = static_cast<double>(vm_bytes_held()) / (1 << 20);
}
BENCHMARK(BM_SaveAllocateRestoreRounds)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Nested saves, each writing one element of one 20,000-element array made
// before them, then one restore of the outermost: the levels hold what
// they wrote, so the peak grows with the depth by a little per level.
void BM_NestedSavesWritingOneElement(benchmark::State& state) {
  auto ctx = vm_interpreter();
  const std::string n = std::to_string(state.range(0));
  const std::string program = "/a 20000 array def /h " + n + " array def a 0 0 put 0 1 " + n +
                              " 1 sub { h 1 index save put a exch 7 put } for h 0 get restore a 0 get 0 ne { stop } if";
  double rise = 0;
  for (auto _ : state) {
    const double start = vm_peak_start();
    vm_run(state, *ctx, program);
    rise = vm_peak_rise_mib(start);
  }
  state.counters["peak_MiB"] = rise;
}
BENCHMARK(BM_NestedSavesWritingOneElement)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// readstring of the whole string from /dev/zero: the data are read into the
// string itself, so the peak is the string.
void BM_ReadstringFromDevZero(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double rise = 0;
  for (auto _ : state) {
    auto ctx = vm_interpreter();
    const double start = vm_peak_start();
    vm_run(state, *ctx,
           "(/dev/zero) (r) file " + std::to_string(n) + " string readstring pop length " + std::to_string(n) +
               " ne { stop } if");
    rise = vm_peak_rise_mib(start);
  }
  state.counters["peak_MiB"] = rise;
  state.counters["peak_per_byte"] = rise * (1 << 20) / static_cast<double>(n);
}
BENCHMARK(BM_ReadstringFromDevZero)->Arg(256 << 20)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

// A large string and then a small one: the store makes room for the second
// without copying the first, so the peak stays at the large string.
void BM_AllocationAfterALargeString(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double rise = 0;
  for (auto _ : state) {
    auto ctx = vm_interpreter();
    const double start = vm_peak_start();
    vm_run(state, *ctx,
           std::to_string(n) + " string dup 0 1 put 10 string pop dup length 1 sub 1 put");
    rise = vm_peak_rise_mib(start);
  }
  state.counters["peak_MiB"] = rise;
  state.counters["peak_per_byte"] = rise * (1 << 20) / static_cast<double>(n);
}
BENCHMARK(BM_AllocationAfterALargeString)->Arg(256 << 20)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

// A small deflate stream of zeros that inflates to the given size, read
// whole by ReusableStreamDecode: its buffer is built once.
void BM_ReusableStreamFlateBomb(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string path = "/tmp/vorn_bench_bomb_XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  {
    const std::vector<std::uint8_t> zeros(n);
    vorn_codecs::Deflater d(9);
    std::vector<std::uint8_t> packed(n / 500 + 65536);
    const auto r = d.deflate(zeros.data(), zeros.size(), packed.data(), packed.size(), true);
    if (::write(fd, packed.data(), r.produced) != static_cast<ssize_t>(r.produced)) state.SkipWithError("write");
    ::close(fd);
  }
  double rise = 0;
  for (auto _ : state) {
    auto ctx = vm_interpreter();
    const double start = vm_peak_start();
    vm_run(state, *ctx,
           "(" + path + ") (r) file /FlateDecode filter /ReusableStreamDecode filter bytesavailable " +
               std::to_string(n) + " ne { stop } if");
    rise = vm_peak_rise_mib(start);
  }
  ::unlink(path.c_str());
  state.counters["peak_MiB"] = rise;
  state.counters["peak_per_byte"] = rise * (1 << 20) / static_cast<double>(n);
}
BENCHMARK(BM_ReusableStreamFlateBomb)->Arg(256 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
