// The execution loop as whole programs exercise it, on an interpreter made
// by the real start-up program (so names resolve through userdict,
// globaldict and a full systemdict): recursion (its procedure bound or
// not), a compute-heavy mix of calls, variables, array, string and
// dictionary operations, loops of arithmetic and ifelse, definitions
// inside loops, string building with reals, forall, save and restore, and
// the start-up of an empty file (with the default colour settings and with
// a CMYK profile given). Each program checks what it leaves, so a
// benchmark cannot time a program that fails early.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/job_loop.h"
#include "cli/startup.h"
#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/device.h"
#include "graphics/icc_test_profiles.h"

using namespace vorn_core;

namespace {

StdStreams loop_bench_null_streams() {
  StdStreams streams;
  streams.in = std::make_shared<InputStream>(::open("/dev/null", O_RDONLY), false, true);
  streams.out = std::make_shared<OutputStream>(::open("/dev/null", O_WRONLY), OutputStream::Buffering::Full, true);
  streams.err = std::make_shared<OutputStream>(::open("/dev/null", O_WRONLY), OutputStream::Buffering::Full, true);
  return streams;
}

std::unique_ptr<Context> loop_bench_interpreter() {
  vorn_cli::IccCliConfig config;
  config.no_icc = true;
  auto ctx = std::make_unique<Context>(vorn_cli::startup::create_context(config, loop_bench_null_streams()));
  ctx->output = std::make_unique<SharedWriter>();
  return ctx;
}

// Runs the program once per iteration; it must leave exactly the integer
// `expect` on the operand stack.
void loop_bench_run(benchmark::State& state, Context& ctx, const std::string& setup, const std::string& program,
                    std::int32_t expect) {
  if (vorn_engine::eval::parse_and_exec(ctx, setup) != kStatusOk || !ctx.op_stack.empty()) {
    state.SkipWithError("the set-up failed");
    return;
  }
  for (auto _ : state) {
    const Status s = vorn_engine::eval::parse_and_exec(ctx, program);
    if (s != kStatusOk || ctx.op_stack.size() != 1 || !ctx.op_stack.peek().is(ObjType::Integer) ||
        ctx.op_stack.peek().as_int() != expect) {
      state.SkipWithError("the program did not leave its result");
      break;
    }
    ctx.op_stack.clear();
  }
}

// Doubly recursive Fibonacci of 27: procedures called through names, lt,
// ifelse and arithmetic.
void BM_LoopFib27(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } def",
                 "27 fib", 196418);
}
BENCHMARK(BM_LoopFib27)->Unit(benchmark::kMillisecond);

// The same with the procedure bound, as programs define theirs: the
// operators are in the procedure itself and only fib is looked up.
void BM_LoopFib27Bound(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } bind def",
                 "27 fib", 196418);
}
BENCHMARK(BM_LoopFib27Bound)->Unit(benchmark::kMillisecond);

// The issue's program as it stands: 60 rounds of the bound 27 fib.
void BM_LoopFibIssueProgram(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } bind def",
                 "1 1 60 { pop 27 fib pop } for 60", 60);
}
BENCHMARK(BM_LoopFibIssueProgram)->Unit(benchmark::kMillisecond);

// A compute-heavy mix as programs write one: a bound procedure per step,
// called 100000 times, that keeps its state in variables of a dictionary
// of its own (redefined at each step), writes and reads an array and a
// string, looks a name up in a table by a key taken from an array, cuts a
// string with getinterval, converts with cvs and calls another procedure.
void BM_LoopComputeMix(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  const std::string setup =
      "/Mix 40 dict def Mix begin "
      "/nb 12 string def "
      "/keys [ /alpha /beta /gamma /delta /epsilon /zeta /eta /theta ] def /tab 16 dict def "
      "0 1 7 { tab keys 2 index get 3 -1 roll 1 add 10 mul put } for "
      "/sq { 1023 and dup mul 1000 mod } bind def "
      "/step { /i exch def "
      "arr i 127 and i put buf i 255 and i 7 mul 255 and put "
      "/acc acc tab keys i 7 and get get add def "
      "/acc acc arr i 3 mul 127 and get add def "
      "/acc acc buf i 255 and get add def "
      "i 15 and 0 eq { /acc acc buf 0 16 getinterval length add def } if "
      "i 31 and 0 eq { /acc acc (abc) dup length 1 sub get add def } if "
      "i 63 and 0 eq { /acc acc i nb cvs length add def } if "
      "/acc acc i sq add 1000000 mod def } bind def end";
  std::int32_t arr[128] = {};
  std::uint8_t buf[256] = {};
  std::int32_t acc = 0;
  for (std::int32_t i = 0; i < 100000; ++i) {
    arr[i & 127] = i;
    buf[i & 255] = static_cast<std::uint8_t>((i * 7) & 255);
    acc += ((i & 7) + 1) * 10;
    acc += arr[(i * 3) & 127];
    acc += buf[i & 255];
    if ((i & 15) == 0) acc += 16;
    if ((i & 31) == 0) acc += 'c';
    if ((i & 63) == 0) acc += static_cast<std::int32_t>(std::to_string(i).size());
    acc = (acc + (i & 1023) * (i & 1023) % 1000) % 1000000;
  }
  // Each run starts from a zeroed array and string.
  loop_bench_run(state, *ctx, setup,
                 "Mix begin /buf 256 string def /arr [ 128 { 0 } repeat ] def /acc 0 def 0 1 99999 { step } for acc end",
                 acc);
}
BENCHMARK(BM_LoopComputeMix)->Unit(benchmark::kMillisecond);

// A for loop whose body does arithmetic and chooses with ifelse.
void BM_LoopForArithmeticIfelse(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  // Over i = 1 ... 300000: s := (s + (i mod 3 = 0 ? i : -2i)) mod 1000000,
  // mod keeping the sign of the dividend as in C++.
  std::int32_t sum = 0;
  for (std::int32_t i = 1; i <= 300000; ++i) sum = (sum + (i % 3 == 0 ? i : -2 * i)) % 1000000;
  loop_bench_run(state, *ctx, "",
                 "0 1 1 300000 { dup 3 mod 0 eq { add } { 2 mul sub } ifelse 1000000 mod } for", sum);
}
BENCHMARK(BM_LoopForArithmeticIfelse)->Unit(benchmark::kMillisecond);

// def and load of 500 names in a dictionary of their own, 20 rounds.
void BM_LoopDefLoad500Names(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  std::string names = "/names [";
  for (int i = 0; i < 500; ++i) names += " /n" + std::to_string(i);
  names += " ] def /d 600 dict def";
  loop_bench_run(state, *ctx, names,
                 "0 20 { d begin names { 1 def } forall names { load add } forall end } repeat", 20 * 500);
}
BENCHMARK(BM_LoopDefLoad500Names)->Unit(benchmark::kMillisecond);

// `/x exch def` inside a loop, then x read back.
void BM_LoopExchDef(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "", "1 1 200000 { /x exch def } for x", 200000);
}
BENCHMARK(BM_LoopExchDef)->Unit(benchmark::kMillisecond);

// Reals converted with cvs and written into a buffer with putinterval at a
// position kept in a name.
void BM_LoopCvsPutintervalReals(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/s 64 string def /b 32 string def /p 0 def",
                 "1 1 100000 { 0.37 mul b cvs dup length p add 40 mod /p exch def s p 3 -1 roll putinterval } for "
                 "s length",
                 64);
}
BENCHMARK(BM_LoopCvsPutintervalReals)->Unit(benchmark::kMillisecond);

// forall over an array of 1000 integers, 200 times.
void BM_LoopArrayForall(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/a [ 0 1 999 { } for ] def",
                 "0 200 { a { add } forall } repeat", 200 * (999 * 1000 / 2));
}
BENCHMARK(BM_LoopArrayForall)->Unit(benchmark::kMillisecond);

// save, a definition and restore, 20000 rounds.
void BM_LoopSaveRestore(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/x 0 def", "20000 { save /x 1 def restore } repeat x", 0);
}
BENCHMARK(BM_LoopSaveRestore)->Unit(benchmark::kMillisecond);

// save, writes into a small array, string and dictionary made before it,
// and restore, 20000 rounds: each round saves each of them once.
void BM_LoopSaveWriteRestore(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/a 10 array def /s 20 string def /d 4 dict def",
                 "20000 { save a 0 1 put a 9 2 put s 0 65 put d /k 3 put restore } repeat "
                 "a 0 get null eq { 0 } { 1 } ifelse",
                 0);
}
BENCHMARK(BM_LoopSaveWriteRestore)->Unit(benchmark::kMillisecond);

// save, 100 writes spread over a 20000-element array and a 100000-byte
// string, and restore, 1000 rounds: what a round saves goes with what it
// writes, not with the size of what it writes into.
void BM_LoopSaveWriteLargeRestore(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/a 20000 array def /s 100000 string def",
                 "1000 { save 0 200 19999 { a exch 1 put } for 0 1000 99999 { s exch 1 put } for restore } repeat "
                 "a 200 get null eq { 0 } { 1 } ifelse",
                 0);
}
BENCHMARK(BM_LoopSaveWriteLargeRestore)->Unit(benchmark::kMillisecond);

// Under one save, 200 passes writing every element of a 1000-element array
// made before it: the first pass saves the array, the others write freely.
void BM_LoopWritesUnderOneSave(benchmark::State& state) {
  auto ctx = loop_bench_interpreter();
  loop_bench_run(state, *ctx, "/a 1000 array def",
                 "save 200 { 0 1 999 { a exch 1 put } for } repeat restore a 0 get null eq { 0 } { 1 } ifelse", 0);
}
BENCHMARK(BM_LoopWritesUnderOneSave)->Unit(benchmark::kMillisecond);

// A temporary folder holding an empty PostScript file, removed at the end.
struct LoopBenchEmptyJob {
  std::string dir;
  std::string path;
  LoopBenchEmptyJob() {
    char tmpl[] = "/tmp/vorn-loop-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    path = dir + "/empty.ps";
    std::ofstream(path, std::ios::binary).flush();
  }
  LoopBenchEmptyJob(const LoopBenchEmptyJob&) = delete;
  LoopBenchEmptyJob& operator=(const LoopBenchEmptyJob&) = delete;
  ~LoopBenchEmptyJob() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The interpreter made with the given colour settings and one empty job run
// on the null device, per iteration.
void loop_bench_startup(benchmark::State& state, const LoopBenchEmptyJob& job, const vorn_cli::IccCliConfig& config) {
  const std::vector<std::string> paths{job.path};
  for (auto _ : state) {
    Context ctx = vorn_cli::startup::create_context(config, loop_bench_null_streams());
    if (config.cmyk_profile && !ctx.icc.system_cmyk_bytes) {
      state.SkipWithError("the CMYK profile was not taken");
      break;
    }
    ctx.device_factory = [](std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
      return std::make_unique<vorn_graphics::NullDevice>(w, h);
    };
    vorn_cli::JobLoopOptions options;
    options.device = "null";
    const auto outcome = vorn_cli::job_loop::run_file_jobs(ctx, paths, options);
    if (outcome.exit_now || outcome.failed) {
      state.SkipWithError("the empty job failed");
      break;
    }
  }
}

// What a user waits for with an empty file and the null device, with the
// default colour settings (the system CMYK profile when the machine has one).
void BM_StartupEmptyFile(benchmark::State& state) {
  const LoopBenchEmptyJob job;
  if (job.dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  loop_bench_startup(state, job, vorn_cli::IccCliConfig{});
}
BENCHMARK(BM_StartupEmptyFile)->Unit(benchmark::kMillisecond);

// The same with a CMYK profile given on the command line, so that the cost
// of a profile is measured on machines without a system one: the profile is
// the page-speed benchmark's, with a 17^4 table in each direction.
void BM_StartupEmptyFileCmykProfile(benchmark::State& state) {
  const LoopBenchEmptyJob job;
  if (job.dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  vorn_test::CmykSpec spec;
  spec.a2b_grid = 17;
  const vorn_test::Bytes profile = vorn_test::make_cmyk_profile(spec);
  const std::string profile_path = job.dir + "/cmyk.icc";
  std::ofstream(profile_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
  vorn_cli::IccCliConfig config;
  config.cmyk_profile = profile_path;
  // Start-up announces the profile on standard error once per interpreter.
  std::fflush(stderr);
  const int saved_err = ::dup(STDERR_FILENO);
  const int null_err = ::open("/dev/null", O_WRONLY);
  ::dup2(null_err, STDERR_FILENO);
  loop_bench_startup(state, job, config);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(null_err);
  ::close(saved_err);
}
BENCHMARK(BM_StartupEmptyFileCmykProfile)->Unit(benchmark::kMillisecond);

}  // namespace
