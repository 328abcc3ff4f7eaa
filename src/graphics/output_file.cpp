#include "graphics/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fd_io.h"

namespace vorn_graphics {

namespace {
namespace output_registry {

// The names the interruption message shows: the first few and the last few
// files written, so that a run of thousands of pages says where it got to
// without holding every name.
constexpr std::size_t kNamesShown = 4;

struct Unfinished {
  std::string temporary;
  std::string destination;
};

struct Registry {
  std::mutex mutex;
  std::vector<Unfinished> unfinished;  // guarded by mutex
  std::uint64_t written = 0;           // guarded by mutex
  std::vector<std::string> first_written;
  std::deque<std::string> last_written;  // after the first ones
};

// Never destroyed: the interruption thread may still take it while the
// process ends.
Registry& registry() {
  static Registry* const shared = new Registry();
  return *shared;
}

void forget_locked(Registry& r, const std::string& temporary) {
  for (auto it = r.unfinished.begin(); it != r.unfinished.end(); ++it) {
    if (it->temporary == temporary) {
      r.unfinished.erase(it);
      return;
    }
  }
}

void note_written_locked(Registry& r, const std::string& destination) {
  ++r.written;
  if (r.first_written.size() < kNamesShown) {
    r.first_written.push_back(destination);
    return;
  }
  r.last_written.push_back(destination);
  if (r.last_written.size() > kNamesShown) r.last_written.pop_front();
}

std::string message_locked(const Registry& r, int signal_number) {
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                     : signal_number == SIGHUP  ? "SIGHUP"
                                                : "a signal";
  std::string text = std::string("Interrupted by ") + name + ". Written: ";
  if (r.written == 0) {
    text += "none";
  } else {
    std::string names;
    auto add = [&](const std::string& n) {
      if (!names.empty()) names += ", ";
      names += n;
    };
    for (const std::string& n : r.first_written) add(n);
    if (r.written > r.first_written.size() + r.last_written.size()) add("...");
    for (const std::string& n : r.last_written) add(n);
    text += names + " (" + std::to_string(r.written) + (r.written == 1 ? " file)" : " files)");
  }
  text += ".";
  if (!r.unfinished.empty()) {
    text += " Removed unfinished: ";
    for (std::size_t i = 0; i < r.unfinished.size(); ++i) {
      if (i) text += ", ";
      text += r.unfinished[i].destination;
    }
    text += ".";
  }
  text += "\n";
  return text;
}

// Six letters and digits to tell this file's temporary name from any other.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint8_t bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy to be had: the process and a count still differ between
    // the runs that share a folder, and O_EXCL settles the rest.
    std::uint64_t v = (static_cast<std::uint64_t>(::getpid()) << 20) ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& b : bytes) {
      b = static_cast<std::uint8_t>(v);
      v >>= 8;
    }
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (const std::uint8_t b : bytes) suffix += kLetters[b % 36];
  return suffix;
}

void end_by_signal(int signal_number) {
  Registry& r = registry();
  // Held until the process is gone: nothing more is made or renamed, so
  // what is removed and told is all there is.
  r.mutex.lock();
  const std::string text = message_locked(r, signal_number);
  for (const Unfinished& f : r.unfinished) ::unlink(f.temporary.c_str());
  (void)vorn_common::fd_io::write_all(
      STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  std::raise(signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace output_registry
}  // namespace

struct OutputFile::Open {
  int fd = -1;
  std::FILE* stream = nullptr;
  std::string destination;
  std::string temporary;

  ~Open() {
    if (stream) std::fclose(stream);
    else if (fd >= 0) ::close(fd);
    if (!temporary.empty()) {
      output_registry::Registry& r = output_registry::registry();
      const std::lock_guard<std::mutex> lock(r.mutex);
      ::unlink(temporary.c_str());
      output_registry::forget_locked(r, temporary);
    }
  }
};

OutputFile::OutputFile(std::unique_ptr<Open> open) : open_(std::move(open)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

std::expected<OutputFile, int> OutputFile::create(const std::string& destination) {
  // A folder at the name would refuse the rename at the end, after all the
  // work: it is refused now. A link at the name is not followed.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  output_registry::Registry& r = output_registry::registry();
  // A name another run took in the meantime is given up for a new one.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto open = std::make_unique<Open>();
    open->destination = destination;
    const std::string temporary = output_file::temporary_name(destination, output_registry::random_suffix());
    const std::lock_guard<std::mutex> lock(r.mutex);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return std::unexpected(errno);
    }
    open->fd = fd;
    open->temporary = temporary;
    r.unfinished.push_back({temporary, destination});
    return OutputFile(std::move(open));
  }
  return std::unexpected(EEXIST);
}

int OutputFile::fd() const { return open_ ? open_->fd : -1; }

std::FILE* OutputFile::stream() {
  if (!open_ || open_->fd < 0) return nullptr;
  if (!open_->stream) open_->stream = ::fdopen(open_->fd, "wb");
  return open_->stream;
}

const std::string& OutputFile::destination() const {
  static const std::string kNone;
  return open_ ? open_->destination : kNone;
}

const std::string& OutputFile::temporary_path() const {
  static const std::string kNone;
  return open_ ? open_->temporary : kNone;
}

std::expected<void, int> OutputFile::commit() {
  if (!open_ || open_->temporary.empty()) return std::unexpected(EBADF);
  Open& o = *open_;
  int error = 0;
  if (o.stream) {
    if (std::fflush(o.stream) != 0) error = errno;
    if (std::fclose(o.stream) != 0 && error == 0) error = errno;
    o.stream = nullptr;
  } else if (::close(o.fd) != 0) {
    error = errno;
  }
  o.fd = -1;
  if (error != 0) return std::unexpected(error);  // ~Open removes the file
  output_registry::Registry& r = output_registry::registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  if (::rename(o.temporary.c_str(), o.destination.c_str()) != 0) {
    error = errno;
    ::unlink(o.temporary.c_str());
  } else {
    output_registry::note_written_locked(r, o.destination);
  }
  output_registry::forget_locked(r, o.temporary);
  o.temporary.clear();
  if (error != 0) return std::unexpected(error);
  return {};
}

namespace output_file {

std::string temporary_name(const std::string& destination, const std::string& suffix) {
  const std::size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
  // Within the 255 bytes a name may take, with the dots and the suffix.
  constexpr std::size_t kBaseKept = 200;
  if (base.size() > kBaseKept) base.resize(kBaseKept);
  return folder + "." + base + "." + suffix;
}

void handle_interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the run was started with ignored (nohup, a background job
    // of a script) stays ignored.
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s);
  }
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread([set] {
      for (;;) {
        int s = 0;
        if (sigwait(&set, &s) == 0) output_registry::end_by_signal(s);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to hand them to: the signals act as they did.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void remove_unfinished() {
  output_registry::Registry& r = output_registry::registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  for (const output_registry::Unfinished& f : r.unfinished) ::unlink(f.temporary.c_str());
  r.unfinished.clear();
}

}  // namespace output_file
}  // namespace vorn_graphics
