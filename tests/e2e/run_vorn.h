#pragma once
// Runs the built vorn executable with arguments and optional standard input,
// capturing its standard output, standard error, exit code and peak memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/scoped_environment.h"

namespace vorn_test {

struct RunResult {
  int exit_code = -1;
  std::string out;
  // Without a leading kSystemProfileNote: a run prints it only when its
  // test gave it a system CMYK profile (program_environment gives none).
  std::string err;
  // The largest resident set the process reached, in KiB.
  std::uint64_t peak_rss_kib = 0;
};

// Limits of the operating system a run starts under (0: as inherited), so
// that a test of a hostile program ends however wrong the program's
// handling goes: a file written past `max_file_bytes` or a run past
// `max_cpu_seconds` ends the process with a signal.
struct RunLimits {
  std::uint64_t max_open_files = 0;
  std::uint64_t max_file_bytes = 0;
  std::uint64_t max_cpu_seconds = 0;
};

inline constexpr std::string_view kSystemProfileNote = "[ICC] Loaded system CMYK profile\n";
// Whether the last run_vorn of this process printed kSystemProfileNote: the
// system CMYK profile it was given then coloured its CMYK pages.
bool last_run_loaded_system_profile();

// The machine's own colour profiles and installed fonts are not the tests':
// every program run here searches no system CMYK profile (VORN_ICC_PROFILE_DIR
// empty) and, as system font folders, only those of the fonts the test
// set-up installs as fixtures (VORN_SYSTEM_FONT_DIRS), unless the test
// process sets these variables itself. HOME, with the user's font folders,
// stays the test's to set.
std::vector<std::string> program_environment();

// Runs `exe` with `args` in `cwd` (the current directory if empty), its
// standard input read from `in_path` (inherited if empty) and its output
// written to `out_path` and `err_path`; the exit code, or 128 plus the
// signal that ended it. The process's peak resident set goes to
// `peak_rss_kib` when given.
int run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& in_path, const std::string& out_path, const std::string& err_path,
                const RunLimits& limits = {}, std::uint64_t* peak_rss_kib = nullptr);

RunResult run_vorn(const std::vector<std::string>& args, const std::string& stdin_text = "",
                   const std::string& cwd = "", const RunLimits& limits = {});

// A fresh empty directory under the test temp area.
std::string make_temp_dir(const std::string& tag);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace vorn_test
