// How the bands of one heavy vector page scale with the worker threads.
//
// Whole `vorn` runs, as a user runs them: the heavy page of
// bench/render_speed (600 filled curves, 3000 thin curved strokes, 4000
// small triangles, 200 CMYK rectangles) to a PNG file at 300 dpi with
// --threads 1, 2, 4 and 8, through the tests' formula CMYK profile so that
// the colour-managed pipeline is measured whether or not the machine has a
// profile of its own. Each figure is the child's wall time (manual time);
// "cpu_s" is its CPU time, user and system.
//
// BM_HeavyPageThreadScaling runs the four thread counts in turn within each
// iteration, so that a shared machine's load treats them alike, and gives
// the medians: "speedup_N" is the one-thread wall time over the N-thread
// one, "cpu_ratio_8" the eight-thread CPU over the one-thread CPU (goals:
// speedup_8 at least 6, cpu_ratio_8 at most 1.2). Wall-time scaling needs
// idle cores: read the figures beside the machine's load average, which
// "load" gives (the one-minute average at the end of the run).
// VORN_BENCH_EXE names another executable to measure (an older build).
//
// Figures (release build, 15 cores shared with other work, medians of 9
// alternated runs; wall ms at 1 and 8 threads):
//   bc162f0, load 10.7:   1T 887, 8T 204: speedup_8 4.36, cpu_ratio_8 1.11
//   b8937cb, load 9.2:    1T 801, 8T 152: speedup_8 5.29, cpu_ratio_8 1.18
// The three builds run by turns within each round (7 rounds, load 9.3 to
// 10.9): bc162f0 1T 828, 8T 185 (4.48, CPU 1.11); b8937cb 848, 162 (5.25,
// 1.12); with the CMYK bake at a fifth of its instructions and one
// registration of the profile for both caches: 819, 150 (5.45, 1.07).
// On such a load the bands lose CPU to other work (their CPU on 8 threads
// is some 14 % above that on one); in instructions (callgrind, one
// thread) the 8-thread critical path, the serial part with the bake's
// share and the largest thread's bands in the order they are taken, is
// 1.44 G of 10.18 G, a bound of 7.1 (bc162f0: 1.86 G of 10.53 G, 5.7).
// With the file begun while the first bands are drawn (cutting the earlier
// file of the name short took 1.5 to 6 ms before any band started) and a
// band's chunks coded on the pool (the page's last band was coded by one
// thread while seven waited, some 4 ms), 36df71d against 49916d4 by turns,
// three runs each at load 5.1 to 6.5: speedup_8 6.02, 5.82, 5.80 against
// 6.25, 5.68, 5.93; cpu_ratio_8 1.06 to 1.10 against 1.07 to 1.16. On such
// a load the figures move by more than the gain: in 21 whole runs at 8
// threads by turns, the median wall time went from 124 to 119 ms.
// At d0f64a2 the same build gave speedup_8 6.13, cpu_ratio_8 1.18 at load
// 3.3 and 5.26 - 5.59, 1.22 - 1.33 at load 5.6 - 6.7: the goal is met on
// idle cores and missed on a loaded host. Where the 8-thread wall time went
// (traced runs, load about 4, median 152 ms): 2.4 ms exec and loading,
// 3.1 ms start-up, 13 ms interpretation (9 - 17), 122 ms of bands, 1.6 ms
// end of page, 5 ms the kernel unmapping the process (4 - 10; 3.5 ms at
// one thread, which maps half the memory). The bands keep 93 - 98 % of
// the eight threads busy; the last of them idle 2 - 8 ms, and handing out
// the costliest first takes as long (146 against 147 ms, simulated with
// the one-thread band times: 26 bands of 4 - 78 ms). Drawing bands while
// the page is built slows its interpretation by what it draws (showpage at
// 13 ms with no early runs, 18 ms with 3 workers, 24 ms with 7, for the
// same wall time). What the extra CPU at 8 threads is spent on is filling
// and blending (fill_path_impl +34 %, SolidSpans::Row::run +52 % in
// samples; curve root finding and deflate's symbol walk the same): the
// 1.4 MB band raster is beyond the 1 MB L2, and eight of them share L3 with
// the host's other work. Huge pages for the band rasters changed nothing.
// Halving the band height changed pixels because each band cut the curves
// of a fill or stroke at its own rows (and rounded its offset into every
// point), so that a long curve was flattened another way in each band it
// crossed: in bands of 128 rows the heavy page drew 1.30 M of its 8.4 M
// pixels otherwise than as one band (up to 249 levels apart). Since
// c5140bd the bands draw from the page's geometry, cut only at the page's
// sides, and a page is the same in bands of any height (and is what the
// build before drew as one band); since 9d105a6 fills, strokes and clips
// leave out the six rows a band's raster reaches beyond its band (glyphs
// too large for the glyph cache, filled as their outlines moved onto the
// cache's grid, followed in the commit of the test
// PngRender.APageDrawsTheSameInBandsAsInOne). One
// thread, callgrind, whole run: c329681 10.23 G instructions, c5140bd
// 9.97 G (the root finding of the cuts gone, the hairlines outside a band
// left out), 9d105a6 9.36 G; with bands of 96 rows 9.59 G, of 64 rows
// 10.13 G (the rows they draw the same). This round had no idle cores
// (load 13 to 22 on the 15): BM_HeavyPageThreadScaling, c329681 and
// 9d105a6 by turns, two runs each at load 15 to 20: speedup_8 3.15, 3.11
// against 2.53, 2.73, cpu_ratio_8 1.05, 1.23 against 1.14, 1.15, wall_ms_1
// 1129, 975 against 998, 976; on such a load the eight-thread figures say
// nothing of idle cores. At load 15 the early runs had drawn 0 - 0.7 % of
// the page's element-band pairs when the page was shown (the extents of
// 7423 of its 7800 elements measured): on a loaded host the early workers
// draw little, and the page's bands are drawn after showpage.
// 68f1b16 against c329681, two series of 9 runs each by turns, medians
// (load 11.6 to 14.3): 1T 1364 and 1044 ms against 1474 and 1364, CPU at
// 8T 1368 and 1371 ms against 1524 and 1524. Since 3f5606a a stroke is
// cut near the page, not near the band (at 600 dpi, 6600 rows, strokes
// running 4096 pixels beyond a band were outlined otherwise in each), and
// since 845ab60 pattern fills draw from the page's geometry too: the heavy
// page at 150, 300 and 600 dpi is byte for byte the page drawn as one
// band. Sampled images were still drawn from a band's own offset (an
// 8 x 8 image scaled over the page at 300 dpi, bands of 128 rows against
// one band: 1218 pixels one level apart from PostScript, 2176 up to 255
// apart from PDF, where nearest samples flip); they are now sampled in the
// page's pixels, each pixel from its own page row, in every band.
// Why the speedup moved from run to run with the eight-thread time steady:
// the one-thread page, pinned to each of the 15 CPUs in turn, took 0.84 to
// 1.27 s (release build, load 1.3), and a CPU's own speed changed within
// seconds, while eight one-thread runs started together each took what one
// took alone (0.97 - 1.05 of its CPU). So the unpinned one-thread run says
// which CPU it was given; BM_HeavyPageThreadScalingSameCores compares both
// on the same eight. Release builds by turns, load 1.1 to 3.8: 925012c
// speedup_8 6.40, 6.26 unpinned (cpu_ratio_8 1.08, 1.13) and 6.39, 6.43 on
// the same cores (1.10, 1.08), and an earlier run alone 5.56 unpinned
// (1.25, its one-thread run 1016 ms) and 6.18 on the same cores; bc162f0 5.02, 4.48 unpinned (1.00, 1.24)
// and 4.95, 4.77 on the same cores (1.04, 1.07). The eight-thread time:
// 177 - 191 ms against 249 - 282. In the eight-thread run (perf sched):
// the workers run from 8 ms (exec, start-up and the first of the page) to
// within 3 ms of one another at the end, idle 2 - 13 ms each; its CPU is
// 2.2 % more user time and 28 ms more system time (9,100 page faults
// against 3,200: every thread's band raster, 0.7 ms per MB touched on this
// host) than the one-thread run's. The process's end takes 7.7 ms against
// 3.6 (41 MB against 20 MB to unmap). Huge pages for the band rasters
// halved the faults and changed neither the system time nor the wall time.
// The host also has phases in which every CPU runs the one-thread page
// fast (709 - 882 ms, CPUs within 1.04 of one another) but not eight at
// once: eight one-thread runs started together then took 1.16 times the
// CPU of one alone, and 424244a gave speedup_8 5.85, 5.67 unpinned and
// 5.74 on the same cores, cpu_ratio_8 1.19 - 1.22 (bc162f0: 4.60, 4.41);
// its eight threads took 1.26 times the one-thread CPU, 8.5 % above the
// eight separate runs, most of it the system time of the memory each
// thread touches first (66 ms against 16, 10,900 page faults against
// 3,200).
// Where an eight-thread run's time goes, in band logs of one build (release,
// CPUs 0-7 kept for it, host fast: 1T 639 ms, 8T 103 ms): 7.8 ms from exec
// to the first band begun early (exec and loading 4 ms, the interpreter's
// set-up 3.7 ms), showpage at 15.7 ms, the last band 81 ms later, then
// 6.6 ms to the end (1T: 3.5), of which 5.2 ms is the kernel freeing the
// process's 49 MB (1T: 2.6 ms for 21 MB, about 0.13 ms a MB either way).
// The 26 bands take 3 to 40 ms at one thread; at eight, the first band each
// thread draws takes 13 to 24 % longer, the later ones 0 to 10 %, so the
// bands' CPU is 7 % above one thread's, where eight one-thread runs started
// together each take 13 % more CPU than one alone. The threads end within
// 2 to 7 ms of one another; handing the bands out costliest first would
// gain nothing on the logged durations (simulated, 12 runs). The C
// libraries linked from their archives (a119cc5) took 0.8 ms off every
// start: 8T 0.974 of the time before (31 alternated runs). Tried and
// dropped: the early bands taken in page order instead of by cost (8 band
// rasters instead of 14 to 16, 2,800 fewer page faults, 0.997 of the time
// in 41 alternated runs); glibc's trim and mmap thresholds raised, or one
// arena (the faults are the memory the run holds, not churn). A page with
// its CMYK colours made RGB scales the same (5.37 against 5.45), so the
// CMYK table made on the pool does not hold the page back.
// BM_HeavyPageHostContention measures what the host allows (42510d8,
// release, no other work on the machine, load 0.6 to 2.1): eight one-thread
// runs started together took 1.10, 1.17 and 1.12 times the CPU of one alone
// (two together 1.02, four 1.07), so that a page of no serial part and
// bands of equal cost could be at most 7.3, 6.8 and 7.1 times faster on
// eight threads; the eight-thread run took 1.11, 1.09 and 1.05 times the
// CPU of the eight separate runs. Beside them, BM_HeavyPageThreadScaling
// gave speedup_8 6.52, 6.44, 6.41, 5.05, 5.25, 5.59 and 5.49 (its one-thread
// run 1174, 1125, 1090, 846, 833, 859, 888 ms: the lower figures are those
// in which the one-thread run found a fast CPU) and the same-cores run 6.30,
// 6.18, 6.09, 5.76, 6.08, 6.41 and 6.52 (cpu_ratio_8 1.04 to 1.21, core_spread
// 1.11 to 1.33). By thread count, medians of 9 alternated runs: 1, 2, 4, 8
// threads 814, 441, 247, 145 ms, user CPU 787, 837, 900, 991 ms, system CPU
// 12, 24, 28, 55 ms, page faults 3,178, 4,079, 6,454, 10,744. The faults
// beyond one thread's are each thread's band raster and the coded pieces of
// the bands drawn ahead of the one being written (the page's PNG is 8 MB),
// at some 5 us of system time each on this host. Bands of 64, 80, 96, 112,
// 160 and 192 rows against 128, by turns (15 rounds each): 1.097, 1.062,
// 1.055, 0.998, 1.009 and 1.008 of the eight-thread wall time.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "graphics/icc_test_profiles.h"

namespace {

namespace band_scaling {

// How many one-thread runs BM_HeavyPageHostContention starts together.
constexpr std::size_t kTogether = 8;

struct ChildRun {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;
};

const char* measured_executable() {
  const char* e = std::getenv("VORN_BENCH_EXE");
  return e != nullptr && *e != 0 ? e : VORN_EXECUTABLE;
}

// A folder of this process's own holding the page and the profile, taken
// away when the process ends so that runs leave nothing behind in /tmp.
struct Fixture {
  std::filesystem::path dir;
  std::string profile;
  Fixture() = default;
  Fixture(Fixture&& other) noexcept : dir(std::exchange(other.dir, {})), profile(std::move(other.profile)) {}
  Fixture& operator=(Fixture&&) = delete;
  ~Fixture() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Slot 0 is the fixture's own folder, 1 to kTogether the folders of the
// runs started together.
std::filesystem::path slot_dir(const std::filesystem::path& dir, std::size_t slot) {
  return slot == 0 ? dir : dir / std::to_string(slot);
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    out.dir = std::filesystem::temp_directory_path() / ("vorn-band-scaling-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out.dir);
    // bench/render_speed/heavy.ps, copied here so that its PNG is written
    // into this folder and not beside the source; and into a folder of its
    // own for each of the runs started together, since a run writes its
    // PNG beside its page.
    for (std::size_t k = 0; k <= kTogether; ++k) {
      const std::filesystem::path slot = slot_dir(out.dir, k);
      std::filesystem::create_directories(slot);
      std::filesystem::copy_file(VORN_HEAVY_PAGE, slot / "heavy.ps", std::filesystem::copy_options::overwrite_existing);
    }
    vorn_test::CmykSpec spec;
    spec.a2b_grid = 17;
    const vorn_test::Bytes bytes = vorn_test::make_cmyk_profile(spec);
    out.profile = (out.dir / "cmyk.icc").string();
    std::ofstream(out.profile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out;
  }();
  return f;
}

// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) out.push_back(c);
  }
  return out;
}

// A child drawing the page, started and not yet waited for.
struct StartedRun {
  pid_t pid = -1;
  std::filesystem::path dir;
  std::chrono::steady_clock::time_point t0;
};

// The page of folder `slot` (slot_dir) in a child of its own, on `cpus`
// only when some are given.
StartedRun start_page(std::uint32_t threads, const std::vector<int>& cpus = {}, std::size_t slot = 0) {
  const Fixture& f = fixture();
  StartedRun out;
  out.dir = slot_dir(f.dir, slot);
  const std::string page = (out.dir / "heavy.ps").string();
  const std::string thread_arg = std::to_string(threads);
  out.t0 = std::chrono::steady_clock::now();
  out.pid = ::fork();
  if (out.pid != 0) return out;
  if (::chdir(out.dir.c_str()) != 0) ::_exit(126);
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cpus) CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(125);
  }
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  const char* exe = measured_executable();
  const char* argv[] = {exe,         "--cmyk-profile",   f.profile.c_str(), "--device", "png", "--dpi", "300",
                        "--threads", thread_arg.c_str(), page.c_str(),      nullptr};
  ::execv(exe, const_cast<char* const*>(argv));
  ::_exit(127);
}

ChildRun finish_page(const StartedRun& started) {
  ChildRun out;
  if (started.pid < 0) return out;
  int status = 0;
  rusage use{};
  if (::wait4(started.pid, &status, 0, &use) != started.pid) return out;
  out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.t0).count();
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(started.dir / "heavy-0001.png");
  std::filesystem::remove(started.dir / "heavy-0001.png");
  out.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return out;
}

ChildRun run_page(std::uint32_t threads, const std::vector<int>& cpus = {}) {
  return finish_page(start_page(threads, cpus));
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace band_scaling

void BM_HeavyPageThreads(benchmark::State& state) {
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  std::vector<double> cpu;
  for (auto _ : state) {
    const band_scaling::ChildRun r = band_scaling::run_page(threads);
    if (!r.ok) {
      state.SkipWithError("vorn failed on the heavy page");
      break;
    }
    state.SetIterationTime(r.wall_s);
    cpu.push_back(r.cpu_s);
  }
  state.counters["cpu_s"] = band_scaling::median(cpu);
  state.counters["load"] = band_scaling::load_average();
}
BENCHMARK(BM_HeavyPageThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HeavyPageThreadScaling(benchmark::State& state) {
  constexpr std::array<std::uint32_t, 4> kThreads{1, 2, 4, 8};
  std::array<std::vector<double>, 4> wall, cpu;
  double total = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < kThreads.size(); ++k) {
      const band_scaling::ChildRun r = band_scaling::run_page(kThreads[k]);
      if (!r.ok) {
        state.SkipWithError("vorn failed on the heavy page");
        return;
      }
      wall[k].push_back(r.wall_s);
      cpu[k].push_back(r.cpu_s);
      total += r.wall_s;
    }
    state.SetIterationTime(total);
    total = 0;
  }
  const double one = band_scaling::median(wall[0]);
  for (std::size_t k = 0; k < kThreads.size(); ++k) {
    const std::string n = std::to_string(kThreads[k]);
    state.counters["wall_ms_" + n] = 1000 * band_scaling::median(wall[k]);
    if (k > 0) state.counters["speedup_" + n] = one / band_scaling::median(wall[k]);
  }
  state.counters["cpu_ratio_8"] = band_scaling::median(cpu[3]) / band_scaling::median(cpu[0]);
  state.counters["load"] = band_scaling::load_average();
}
BENCHMARK(BM_HeavyPageThreadScaling)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same comparison on the same eight cores: the one-thread run is made
// on each of the first eight CPUs this process may use, in turn, and the
// eight-thread run on those eight together. On a virtual machine whose
// CPUs do not run at one speed (host cores shared with other guests), the
// one-thread run of BM_HeavyPageThreadScaling takes whichever CPU the
// scheduler gives it, often an idle and so the fastest one, while the
// eight threads run at the speed of eight: the speedup then says as much
// about the host as about the bands. Here "speedup_8" is the median over
// the iterations of the mean one-thread wall time on the eight CPUs over
// the eight-thread wall time on them, "cpu_ratio_8" the same of CPU time,
// and "core_spread" the slowest CPU's median one-thread time over the
// fastest's.
void BM_HeavyPageThreadScalingSameCores(benchmark::State& state) {
  std::vector<int> cpus = band_scaling::allowed_cpus();
  if (cpus.size() < 8) {
    state.SkipWithError("fewer than eight CPUs to run on");
    return;
  }
  cpus.resize(8);
  std::vector<double> speedup, cpu_ratio, wall_1, wall_8;
  std::vector<std::vector<double>> per_cpu(cpus.size());
  std::size_t round = 0;
  for (auto _ : state) {
    double one_wall = 0, one_cpu = 0;
    // Each round starts at another CPU, so that none is always measured
    // first after the eight-thread run.
    for (std::size_t k = 0; k < cpus.size(); ++k) {
      const std::size_t c = (round + k) % cpus.size();
      const band_scaling::ChildRun r = band_scaling::run_page(1, {cpus[c]});
      if (!r.ok) {
        state.SkipWithError("vorn failed on the heavy page");
        return;
      }
      one_wall += r.wall_s;
      one_cpu += r.cpu_s;
      per_cpu[c].push_back(r.wall_s);
    }
    one_wall /= static_cast<double>(cpus.size());
    one_cpu /= static_cast<double>(cpus.size());
    const band_scaling::ChildRun r = band_scaling::run_page(8, cpus);
    if (!r.ok) {
      state.SkipWithError("vorn failed on the heavy page");
      return;
    }
    state.SetIterationTime(r.wall_s);
    speedup.push_back(one_wall / r.wall_s);
    cpu_ratio.push_back(r.cpu_s / one_cpu);
    wall_1.push_back(one_wall);
    wall_8.push_back(r.wall_s);
    ++round;
  }
  double fastest = 0, slowest = 0;
  for (const std::vector<double>& times : per_cpu) {
    const double m = band_scaling::median(times);
    if (fastest == 0 || m < fastest) fastest = m;
    slowest = std::max(slowest, m);
  }
  state.counters["speedup_8"] = band_scaling::median(speedup);
  state.counters["cpu_ratio_8"] = band_scaling::median(cpu_ratio);
  state.counters["wall_ms_1"] = 1000 * band_scaling::median(wall_1);
  state.counters["wall_ms_8"] = 1000 * band_scaling::median(wall_8);
  state.counters["core_spread"] = fastest > 0 ? slowest / fastest : 0;
  state.counters["load"] = band_scaling::load_average();
}
BENCHMARK(BM_HeavyPageThreadScalingSameCores)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the host itself allows: eight one-thread runs started together on
// eight CPUs against one run alone. A host whose cores slow one another
// (cores shared with other guests, a shared cache, a clock that drops as
// more cores run) makes each of the eight take more CPU than the one alone,
// however the bands are shared out, and no eight-thread run can beat eight
// over that. Per iteration: one one-thread run alone, the eight together,
// then one eight-thread run. "host_ratio_8" is the median of the eight's
// mean CPU over the one's, "bound_8" eight over it (the speedup of a page
// with nothing serial and bands of equal cost), "cpu_ratio_8" and
// "speedup_8" the eight-thread run's CPU and wall time against the one
// alone, and "over_host_8" cpu_ratio_8 over host_ratio_8: the CPU the bands
// spend beyond what eight separate runs spend on the same host.
void BM_HeavyPageHostContention(benchmark::State& state) {
  std::vector<double> host_ratio, cpu_ratio, speedup, over_host;
  for (auto _ : state) {
    const band_scaling::ChildRun one = band_scaling::run_page(1);
    std::array<band_scaling::StartedRun, band_scaling::kTogether> started;
    for (std::size_t k = 0; k < started.size(); ++k) started[k] = band_scaling::start_page(1, {}, k + 1);
    double together_cpu = 0;
    bool ok = one.ok;
    for (const band_scaling::StartedRun& s : started) {
      const band_scaling::ChildRun r = band_scaling::finish_page(s);
      ok = ok && r.ok;
      together_cpu += r.cpu_s;
    }
    together_cpu /= static_cast<double>(started.size());
    const band_scaling::ChildRun eight = band_scaling::run_page(8);
    if (!ok || !eight.ok) {
      state.SkipWithError("vorn failed on the heavy page");
      return;
    }
    state.SetIterationTime(eight.wall_s);
    host_ratio.push_back(together_cpu / one.cpu_s);
    cpu_ratio.push_back(eight.cpu_s / one.cpu_s);
    speedup.push_back(one.wall_s / eight.wall_s);
    over_host.push_back(cpu_ratio.back() / host_ratio.back());
  }
  const double host = band_scaling::median(host_ratio);
  state.counters["host_ratio_8"] = host;
  state.counters["bound_8"] = host > 0 ? 8 / host : 0;
  state.counters["cpu_ratio_8"] = band_scaling::median(cpu_ratio);
  state.counters["speedup_8"] = band_scaling::median(speedup);
  state.counters["over_host_8"] = band_scaling::median(over_host);
  state.counters["load"] = band_scaling::load_average();
}
BENCHMARK(BM_HeavyPageHostContention)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
