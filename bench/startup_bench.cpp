// Making an interpreter (the start-up program dominates), and the start-up
// program's error recording and == printing, which run in PostScript.
// Whole runs of the executable as users start them: `--version`, a
// one-page image PDF to PNG at 150 dpi, and an empty PostScript page and a
// small EPS file to PNG with a system CMYK profile (as a batch converter
// runs thousands of them), timed by the CPU time the process used (user and
// system, its threads included), with the wall time beside it and the
// number of shared libraries a start loads. VORN_BENCH_EXE names another
// executable to run (an older build).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/startup.h"
#include "core/context.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_reader/pdf_fixture.h"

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
  if (vorn_engine::eval::parse_and_exec(ctx, "0 1 99 { } for") != vorn_core::kStatusOk)
    state.SkipWithError("program failed");
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, "100 { { 1 0 div } stopped pop pop pop } repeat") !=
        vorn_core::kStatusOk)
      state.SkipWithError("program failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ErrorRecording);

void BM_PrintNested(benchmark::State& state) {
  vorn_core::Context ctx = startup_bench_context();
  if (vorn_engine::eval::parse_and_exec(ctx, "/x [ 0 1 199 { [ exch (str\\n) /name 1.5 ] } for ] def") !=
      vorn_core::kStatusOk)
    state.SkipWithError("program failed");
  auto* sink = static_cast<vorn_core::SharedWriter*>(ctx.output.get());
  for (auto _ : state) {
    if (vorn_engine::eval::parse_and_exec(ctx, "x ==") != vorn_core::kStatusOk) state.SkipWithError("program failed");
    benchmark::DoNotOptimize(sink->take().size());
  }
}
BENCHMARK(BM_PrintNested);

// ---- whole runs of the executable ----

namespace process_runs {

// Runs vorn with `args` in `dir`, output thrown away (with `environment`
// entries added); the CPU seconds the process used, negative when it
// failed. The child is spawned without a copy of this process's address
// space (posix_spawn), whose teardown at exec would otherwise be counted
// as the child's.
double run_cpu_seconds(const std::vector<std::string>& args, const std::string& dir,
                       const std::string& out_path = "/dev/null", const char* environment = nullptr,
                       double* wall_seconds = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  const char* exe = std::getenv("VORN_BENCH_EXE");
  if (!exe || !*exe) exe = VORN_EXE;
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  if (environment) envp.push_back(const_cast<char*>(environment));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (wall_seconds) *wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The shared libraries the dynamic loader maps when vorn starts.
int loaded_libraries(const std::string& dir) {
  const std::string list = dir + "/libraries.txt";
  if (run_cpu_seconds({"--version"}, dir, list, "LD_TRACE_LOADED_OBJECTS=1") < 0) return -1;
  std::ifstream in(list);
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.find(".so") != std::string::npos) ++count;
  return count;
}

std::string bench_folder() {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_startup_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A US Letter page holding one 1275 x 1650 RGB image (150 dpi over the
// page), Flate-compressed: a scanned page's shape.
std::string image_page_pdf() {
  const unsigned w = 1275, h = 1650;
  std::vector<unsigned char> samples(std::size_t{w} * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned char* p = &samples[(std::size_t{y} * w + x) * 3];
      const bool ink = ((x / 9) % 7 != 0) && ((y / 23) % 3 == 1) && ((x * 7 + y * 3) % 11 != 0);
      p[0] = static_cast<unsigned char>(ink ? 30 : 245 - (x + y) % 8);
      p[1] = static_cast<unsigned char>(ink ? 30 : 242 - (x * y) % 6);
      p[2] = static_cast<unsigned char>(ink ? 40 : 235);
    }
  uLongf size = compressBound(samples.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, samples.data(), samples.size(), 6);
  z.resize(size);
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
              "/Contents 4 0 R >>");
  f.stream(4, "", "q 612 0 0 792 0 0 cm /Im1 Do Q");
  f.stream(5, "/Type /XObject /Subtype /Image /Width 1275 /Height 1650 /ColorSpace /DeviceRGB "
              "/BitsPerComponent 8 /Filter /FlateDecode", z);
  const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

void run_timed(benchmark::State& state, const std::vector<std::string>& args, const std::string& dir,
               const char* environment = nullptr) {
  double wall = 0;
  for (auto _ : state) {
    double once = 0;
    const double cpu = run_cpu_seconds(args, dir, "/dev/null", environment, &once);
    if (cpu < 0) {
      state.SkipWithError("vorn failed");
      return;
    }
    wall += once;
    state.SetIterationTime(cpu);
  }
  state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
  state.counters["libraries"] = loaded_libraries(dir);
}

// The tests' formula CMYK profile as the system's, below the folder.
std::string system_profile_folder(const std::string& dir) {
  const std::string folder = dir + "/profiles";
  std::filesystem::create_directories(folder + "/ghostscript");
  const vorn_test::Bytes profile = vorn_test::make_cmyk_profile({.a2b_grid = 17});
  std::ofstream(folder + "/ghostscript/default_cmyk.icc", std::ios::binary)
      .write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
  return "VORN_ICC_PROFILE_DIR=" + folder;
}

}  // namespace process_runs

// The reported time is the process's CPU time.
void BM_ProcessVersion(benchmark::State& state) {
  const std::string dir = process_runs::bench_folder();
  process_runs::run_timed(state, {"--version"}, dir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProcessVersion)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessImagePdfToPng150(benchmark::State& state) {
  const std::string dir = process_runs::bench_folder();
  std::ofstream(dir + "/page.pdf", std::ios::binary) << process_runs::image_page_pdf();
  process_runs::run_timed(state, {"--device", "png", "--dpi", "150", "page.pdf"}, dir);
  if (!std::filesystem::exists(dir + "/page.png")) state.SkipWithError("no PNG written");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProcessImagePdfToPng150)->UseManualTime()->Unit(benchmark::kMillisecond);

// An empty page and a small EPS drawing with no CMYK colour: the system
// CMYK profile is found and read, and nothing more is made of it. The
// argument is the thread count (0: the default, one a core).
void process_with_profile(benchmark::State& state, const std::string& name, const std::string& program,
                          const char* dpi) {
  const std::string dir = process_runs::bench_folder();
  std::ofstream(dir + "/" + name) << program;
  const std::string environment = process_runs::system_profile_folder(dir);
  std::vector<std::string> args = {"--device", "png", "--dpi", dpi};
  if (state.range(0) > 0) args.insert(args.end(), {"--threads", std::to_string(state.range(0))});
  args.push_back(name);
  process_runs::run_timed(state, args, dir, environment.c_str());
  std::filesystem::remove_all(dir);
}

void BM_ProcessEmptyPageWithCmykProfile(benchmark::State& state) {
  process_with_profile(state, "empty.ps", "showpage\n", "72");
}
BENCHMARK(BM_ProcessEmptyPageWithCmykProfile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessSmallEpsWithCmykProfile(benchmark::State& state) {
  process_with_profile(state, "figure.eps",
                       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 120\n"
                       "0.2 setgray 10 10 moveto 190 110 lineto 2 setlinewidth stroke\n"
                       "/Helvetica 12 selectfont 20 90 moveto (Figure 1) show\n",
                       "300");
}
BENCHMARK(BM_ProcessSmallEpsWithCmykProfile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
