#include "core/std_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn_core {

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;
constexpr std::size_t kInputBuffer = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// OutputStream

OutputStream::Buffering OutputStream::default_buffering(int fd) {
  return ::isatty(fd) ? Buffering::Line : Buffering::Full;
}

OutputStream::OutputStream(int fd, Buffering buffering, bool owns_fd)
    : fd_(fd), buffering_(buffering), owns_fd_(owns_fd) {
  if (buffering_ != Buffering::None) buf_.reserve(kOutputBuffer);
}

OutputStream::~OutputStream() {
  (void)flush();
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

IoResult<void> OutputStream::write_fd(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_fail_errno(errno);
    }
    if (w == 0) return io_fail(IoErrorKind::WriteZero, "failed to write whole buffer");
    p += w;
    n -= std::size_t(w);
  }
  return {};
}

IoResult<void> OutputStream::flush_locked() {
  if (buf_.empty()) return {};
  auto r = write_fd(buf_.data(), buf_.size());
  buf_.clear();
  return r;
}

IoResult<void> OutputStream::write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  if (buffering_ == Buffering::None) return write_fd(bytes.data(), bytes.size());
  if (buf_.size() + bytes.size() > kOutputBuffer) {
    if (auto r = flush_locked(); !r) return r;
    if (bytes.size() >= kOutputBuffer) return write_fd(bytes.data(), bytes.size());
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  if (buffering_ == Buffering::Line && !bytes.empty() &&
      std::memchr(bytes.data(), '\n', bytes.size()) != nullptr)
    return flush_locked();
  return {};
}

IoResult<void> OutputStream::flush() {
  std::lock_guard lock(mu_);
  return flush_locked();
}

// ---------------------------------------------------------------------------
// InputStream

InputStream::InputStream(int fd, std::optional<bool> terminal, bool owns_fd)
    : fd_(fd),
      terminal_(terminal ? *terminal : ::isatty(fd) != 0),
      owns_fd_(owns_fd),
      buf_(new std::uint8_t[kInputBuffer]) {}

InputStream::~InputStream() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

IoResult<bool> InputStream::fill_locked() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get(), kInputBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail_errno(errno);
    }
    pos_ = 0;
    fill_ = std::size_t(n);
    return n > 0;
  }
}

IoResult<int> InputStream::get() {
  std::lock_guard lock(mu_);
  if (pos_ == fill_) {
    auto r = fill_locked();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return kEof;
  }
  return buf_[pos_++];
}

IoResult<std::size_t> InputStream::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  std::lock_guard lock(mu_);
  if (pos_ == fill_) {
    if (out.size() >= kInputBuffer) {
      for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_fail_errno(errno);
        return std::size_t(n);
      }
    }
    auto r = fill_locked();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return 0;
  }
  std::size_t n = std::min(out.size(), fill_ - pos_);
  std::memcpy(out.data(), buf_.get() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<std::size_t> InputStream::read_line(std::vector<std::uint8_t>& out) {
  std::lock_guard lock(mu_);
  std::size_t added = 0;
  for (;;) {
    if (pos_ == fill_) {
      auto r = fill_locked();
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) return added;
    }
    const std::uint8_t* start = buf_.get() + pos_;
    std::size_t avail = fill_ - pos_;
    const void* lf = std::memchr(start, '\n', avail);
    std::size_t take = lf ? std::size_t(static_cast<const std::uint8_t*>(lf) - start) + 1 : avail;
    out.insert(out.end(), start, start + take);
    pos_ += take;
    added += take;
    if (lf) return added;
  }
}

// ---------------------------------------------------------------------------
// Process streams

std::shared_ptr<InputStream> process_stdin() {
  static const std::shared_ptr<InputStream> s = std::make_shared<InputStream>(0);
  return s;
}

namespace {

// Plain pointers: never destroyed, since static destructors that print would
// otherwise meet a dead object. An exit handler writes out what standard
// output still buffers.
OutputStream* g_stdout = nullptr;
void flush_stdout_at_exit() {
  if (g_stdout) (void)g_stdout->flush();
}

}  // namespace

std::shared_ptr<OutputStream> process_stdout() {
  static const std::shared_ptr<OutputStream> s = [] {
    g_stdout = new OutputStream(1, OutputStream::default_buffering(1));
    std::atexit(flush_stdout_at_exit);
    return std::shared_ptr<OutputStream>(g_stdout, [](OutputStream*) {});
  }();
  return s;
}

std::shared_ptr<OutputStream> process_stderr() {
  static const std::shared_ptr<OutputStream> s =
      std::shared_ptr<OutputStream>(new OutputStream(2, OutputStream::Buffering::None), [](OutputStream*) {});
  return s;
}

StdStreams StdStreams::process() { return {process_stdin(), process_stdout(), process_stderr()}; }

// ---------------------------------------------------------------------------
// Sinks

ByteSink::~ByteSink() = default;

IoResult<std::size_t> StreamSink::write(std::span<const std::uint8_t> bytes) {
  if (auto r = stream_->write(bytes); !r) return std::unexpected(std::move(r.error()));
  return bytes.size();
}

IoResult<void> StreamSink::flush() { return stream_->flush(); }

}  // namespace vorn_core
