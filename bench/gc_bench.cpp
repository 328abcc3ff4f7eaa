// Garbage on long jobs, and the compute programs that make it.
//
// Whole `vorn` runs on the null device (peak resident set and CPU of the
// child process, from wait4):
//  - BM_GcArrayLoopRun/k: a loop making arrays and matrices, k times the
//    work of the first; "peak_MiB" should hardly move with k, and
//    "ns_per_round" not at all;
//  - BM_GcLongTextDocument: a generated long text document of the shape a
//    DVI-to-PostScript converter writes, with no save and restore around
//    its pages and a matrix (and an array) made for nearly every operator.
// The same for the array, string and whole compute programs ("cpu_s"), for
// BM_GcLargeTemporaries/kind/k, k rounds each making and dropping one
// array of 10,000,000 elements (kind 0) or string of 100,000,000 bytes
// (kind 1), whose "peak_MiB" should stay that of one object and whose
// "cpu_s" should grow with k, for BM_ReusableStreamsUnderAFileLimit/n,
// 20,000 ReusableStreamDecode filters over the program's own file under a
// limit of n open files, whose "cpu_s" should hardly move with n, and for
// BM_SaveClipsaveNesting/kind/d, d
// levels of save and clipsave (kind 0) or of save, gsave, clipsave and
// rectclip (kind 1), whose "peak_MiB" and "cpu_s" should grow with d, not
// its square.
// VORN_BENCH_EXE names another executable to measure (an older build).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace child_runs {

struct ChildRun {
  bool ok = false;
  double peak_mib = 0;
  double cpu_s = 0;
};

// The executable measured: VORN_BENCH_EXE when set (an older build, for
// figures before a change), else the one built with the benchmarks.
const char* measured_executable() {
  const char* e = std::getenv("VORN_BENCH_EXE");
  return e != nullptr && *e != 0 ? e : VORN_EXECUTABLE;
}

// Runs vorn on the file with the null device; its own peak and CPU. A
// limit of open files other than 0 is the child's.
ChildRun run_vorn(const std::string& file, rlim_t open_files = 0) {
  ChildRun out;
  const pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    // An older build measured for its figures before a change may take
    // memory as the square of a program's depth: it stops at 4 GB.
    const rlimit space{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
    (void)::setrlimit(RLIMIT_AS, &space);
    if (open_files != 0) {
      const rlimit files{open_files, open_files};
      (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    const char* exe = measured_executable();
    const char* argv[] = {exe, "--device", "null", file.c_str(), nullptr};
    ::execv(exe, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid) return out;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.peak_mib = static_cast<double>(use.ru_maxrss) / 1024.0;
  out.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return out;
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vorn-gc-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// One run of vorn on the file (under a limit of open files other than 0),
// its figures as counters.
void measure_file(benchmark::State& state, const std::string& file, rlim_t open_files = 0,
                  const char* failure = "vorn failed") {
  ChildRun r;
  for (auto _ : state) {
    r = run_vorn(file, open_files);
    if (!r.ok) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.counters["peak_MiB"] = r.peak_mib;
  state.counters["cpu_s"] = r.cpu_s;
}

}  // namespace child_runs

constexpr int kArrayLoopRounds = 400000;

// Every round makes a 20-element array and a matrix and drops both.
void BM_GcArrayLoopRun(benchmark::State& state) {
  const int rounds = kArrayLoopRounds * static_cast<int>(state.range(0));
  const std::string file = child_runs::write_file(
      "array-loop-" + std::to_string(state.range(0)) + ".ps",
      "%!PS\n/n 0 def 1 1 " + std::to_string(rounds) +
          " { 20 array dup 0 4 -1 roll put pop matrix pop /n n 1 add def } for n " + std::to_string(rounds) +
          " ne { (wrong count) = quit } if showpage\n");
  child_runs::ChildRun r;
  for (auto _ : state) {
    r = child_runs::run_vorn(file);
    if (!r.ok) {
      state.SkipWithError("vorn failed");
      break;
    }
  }
  state.counters["peak_MiB"] = r.peak_mib;
  state.counters["cpu_s"] = r.cpu_s;
  state.counters["ns_per_round"] = r.cpu_s * 1e9 / rounds;
}
BENCHMARK(BM_GcArrayLoopRun)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace child_runs {

// 400 pages of 60 lines of 12 words, each word placed and shown through
// procedures that make a matrix and a small array, as converted documents
// do; no save and restore per page.
std::string long_text_document() {
  std::string ps =
      "%!PS-Adobe-2.0\n"
      "/TeXDict 300 dict def TeXDict begin\n"
      "/Fa /Times-Roman findfont 10 scalefont def\n"
      "/bop { matrix currentmatrix pop /SI save def SI restore Fa setfont } bind def\n"
      "/eop { showpage } bind def\n"
      "/a { matrix currentmatrix pop moveto } bind def\n"
      "/b { 3 array astore pop show } bind def\n"
      "/c { matrix currentmatrix 0 get pop 0 rmoveto } bind def\n"
      "end\n"
      "TeXDict begin\n";
  static const char* const kWords[] = {"the", "interpreter", "reads", "pages", "of", "text", "and", "shows",
                                       "every", "word", "at", "its", "place"};
  for (int page = 0; page < 400; ++page) {
    ps += "bop\n";
    for (int line = 0; line < 60; ++line) {
      const int y = 740 - line * 12;
      ps += "72 " + std::to_string(y) + " a";
      for (int word = 0; word < 12; ++word) {
        ps += " (";
        ps += kWords[(page + line + word) % 13];
        ps += ") 1 2 3 b 3 c";
      }
      ps += '\n';
    }
    ps += "eop\n";
  }
  ps += "end\n";
  return ps;
}

}  // namespace child_runs

void BM_GcLongTextDocument(benchmark::State& state) {
  child_runs::measure_file(state, child_runs::write_file("long-text.ps", child_runs::long_text_document()));
}
BENCHMARK(BM_GcLongTextDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Compute programs ----
// Each runs as a job (inside the job's save); a wrong result ends the run
// with exit code 3, which fails the benchmark.

namespace child_runs {

void run_compute_program(benchmark::State& state, const std::string& name, const std::string& program,
                         std::int32_t expect, int rounds) {
  const std::string file = write_file(name + ".ps", "%!PS\n" + std::to_string(rounds - 1) + " { " + program +
                                                        " pop } repeat " + program + " " + std::to_string(expect) +
                                                        " ne { 3 .quitwithcode } if\n");
  measure_file(state, file, 0, "vorn failed or the program did not leave its result");
}

}  // namespace child_runs

// Arrays made, filled, copied, read back and dropped.
const std::string kArrayProgram =
    "0 1 1 100000 { pop 10 array dup 0 1 9 { 1 index exch 1 put } for pop dup 10 array copy pop "
    "0 5 getinterval aload pop add add add add add } for";
constexpr std::int32_t kArrayResult = 100000 * 5;

// Strings made, written with cvs and putinterval, searched and dropped.
const std::string kStringProgram =
    "0 1 1 100000 { 20 string dup 0 (value: ) putinterval exch 8 string cvs 1 index 7 3 -1 roll putinterval "
    "(: ) search { pop pop length add } { pop } ifelse } for";
constexpr std::int32_t kStringResult = 100000 * 13;

void BM_GcComputeArrays(benchmark::State& state) {
  child_runs::run_compute_program(state, "compute-arrays", kArrayProgram, kArrayResult, 10);
}
BENCHMARK(BM_GcComputeArrays)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GcComputeStrings(benchmark::State& state) {
  child_runs::run_compute_program(state, "compute-strings", kStringProgram, kStringResult, 10);
}
BENCHMARK(BM_GcComputeStrings)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole compute program: recursion and arithmetic, the array and
// string work above, and dictionaries made and filled.
void BM_GcComputeWhole(benchmark::State& state) {
  const std::string program = "/fib { dup 2 lt { pop 1 } { dup 1 sub fib exch 2 sub fib add } ifelse } def "
                              "20 fib pop " +
                              kArrayProgram + " pop " + kStringProgram +
                              " pop 0 1 1 50000 { 8 dict dup /k 4 -1 roll put /k get add } for";
  // The sum of 1 .. 50000, which fits 32 bits though 50000 * 50001 does not.
  child_runs::run_compute_program(state, "compute-whole", program,
                                  static_cast<std::int32_t>(std::int64_t{50000} * 50001 / 2), 5);
}
BENCHMARK(BM_GcComputeWhole)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace child_runs {

// One run of the program, its figures as counters.
void measure_program(benchmark::State& state, const std::string& name, const std::string& program) {
  measure_file(state, write_file(name + ".ps", "%!PS\n" + program + "\n"));
}

}  // namespace child_runs

void BM_GcLargeTemporaries(benchmark::State& state) {
  const bool strings = state.range(0) == 1;
  const std::string rounds = std::to_string(state.range(1));
  child_runs::measure_program(state, std::string(strings ? "temporary-strings-" : "temporary-arrays-") + rounds,
                              "1 1 " + rounds + (strings ? " { pop 100000000 string pop } for" : " { pop 10000000 array pop } for"));
}
BENCHMARK(BM_GcLargeTemporaries)
    ->ArgsProduct({{0, 1}, {50, 100, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ReusableStreamsUnderAFileLimit(benchmark::State& state) {
  const std::string name = "reusable-streams-" + std::to_string(state.range(0)) + ".ps";
  const std::string path = child_runs::write_file(name, "");
  child_runs::write_file(name, "%!PS\n20000 { (" + path + ") (r) file /ReusableStreamDecode filter pop } repeat\n");
  child_runs::measure_file(state, path, static_cast<rlim_t>(state.range(0)));
}
BENCHMARK(BM_ReusableStreamsUnderAFileLimit)->Arg(24)->Arg(64)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SaveClipsaveNesting(benchmark::State& state) {
  const bool clips = state.range(0) == 1;
  const std::string depth = std::to_string(state.range(1));
  child_runs::measure_program(state, std::string(clips ? "save-gsave-clipsave-" : "save-clipsave-") + depth,
                              "1 1 " + depth +
                                  (clips ? " { /i exch def save pop gsave clipsave 0 0 i 1 rectclip } for"
                                         : " { pop save pop clipsave } for"));
}
BENCHMARK(BM_SaveClipsaveNesting)
    ->ArgsProduct({{0, 1}, {1000, 2000, 4000, 8000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
