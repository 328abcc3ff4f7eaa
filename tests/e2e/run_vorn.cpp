/*
 * Starts a program in a child process under chosen limits and gathers what it left behind.
 * run_vorn writes the input text to a fresh folder, has run_program fork and exec with the
 * standard streams redirected to files there, then reads those files back and deletes the folder.
 * Using files rather than pipes means neither side waits on a full buffer, however much the
 * program prints. Two pieces of state last for the whole process: the flag of the latest run_vorn
 * and the list of temporary folders cleared at exit.
 */
#include "e2e/run_vorn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace vorn_test {

namespace {
namespace run_record {
std::atomic<bool> loaded_system_profile{false};
}  // namespace run_record
namespace machine_folders {
const std::pair<const char*, const char*> kDefaults[] = {
    {"VORN_ICC_PROFILE_DIR", ""},
    {"VORN_SYSTEM_FONT_DIRS", VORN_TEST_SYSTEM_FONT_DIRS},
};
}  // namespace machine_folders
}  // namespace

bool last_run_loaded_system_profile() { return run_record::loaded_system_profile; }

std::vector<std::string> program_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // A variable the test has set to an empty value still counts as set, so its default is not added
  // and no name appears twice.
  for (const auto& [name, value] : machine_folders::kDefaults)
    if (!std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

int run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& in_path, const std::string& out_path, const std::string& err_path,
                const RunLimits& limits, std::uint64_t* peak_rss_kib) {
  // Made before the fork: the child only execs.
  std::vector<std::string> env = program_environment();
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not grow or change before the exec;
  // argv depends on copy in the same way.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!in_path.empty()) {
      const int in = open(in_path.c_str(), O_RDONLY);
      // Exit code 126 reports a set-up step that failed in the child, and 127 an exec that failed.
      // _exit skips the parent's exit handlers and static destructors.
      if (in < 0 || dup2(in, 0) < 0) _exit(126);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // Changed after the redirections, so relative stream paths start from the caller's directory,
    // while a relative exe path starts from cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    const auto limit = [](int resource, std::uint64_t value) {
      if (value == 0) return true;
      // Soft and hard limits are set alike, so an unprivileged program cannot raise its own again.
      const rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      return setrlimit(resource, &r) == 0;
    };
    if (!limit(RLIMIT_NOFILE, limits.max_open_files) || !limit(RLIMIT_FSIZE, limits.max_file_bytes) ||
        !limit(RLIMIT_CPU, limits.max_cpu_seconds))
      _exit(126);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // The usage is that of this child, where getrusage would give the largest of all children waited
  // for.
  wait4(pid, &status, 0, &usage);
  if (peak_rss_kib) *peak_rss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  // A program killed by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_vorn(const std::vector<std::string>& args, const std::string& stdin_text,
                   const std::string& cwd, const RunLimits& limits) {
  const std::string dir = make_temp_dir("run");
  const std::string in_path = dir + "/stdin", out_path = dir + "/stdout", err_path = dir + "/stderr";
  write_file(in_path, stdin_text);
  RunResult r;
  r.exit_code = run_program(VORN_EXE, args, cwd, in_path, out_path, err_path, limits, &r.peak_rss_kib);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  run_record::loaded_system_profile = r.err.starts_with(kSystemProfileNote);
  // The note is removed after the flag has recorded it, and just at the very start of the text;
  // elsewhere it stays in err.
  if (run_record::loaded_system_profile) r.err.erase(0, kSystemProfileNote.size());
  std::filesystem::remove_all(dir);
  return r;
}

namespace {

// The folders made for a test program, removed as it ends: fixtures and
// tables of cases keep theirs to the end of a test, and left them behind
// (one test's with a copy of the executable in it), run after run.
class MadeFolders {
 public:
  ~MadeFolders() {
    // Only the process that made them: a child that ends another way
    // than by _exit must not take its parent's folders.
    if (getpid() != owner_) return;
    for (const std::string& dir : dirs_) {
      std::error_code ec;
      // The error code overload keeps a failed removal from throwing out of the destructor, and
      // the loop goes on. A folder run_vorn has already deleted is no error.
      std::filesystem::remove_all(dir, ec);
    }
  }
  void add(std::string dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back(std::move(dir));
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

MadeFolders& made_folders() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

std::string make_temp_dir(const std::string& tag) {
  std::string base = std::filesystem::temp_directory_path().string() + "/vorn-e2e-" + tag + "-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  // mkdtemp writes the final name over the X's in buf, hence the writable, terminated copy.
  if (!mkdtemp(buf.data())) std::abort();
  made_folders().add(buf.data());
  return buf.data();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace vorn_test
