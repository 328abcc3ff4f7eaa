/*
 * Buffers reads and writes over descriptors and gives the process one shared stream object for
 * each standard one. Each stream keeps its buffer and mutex in a State, whose _locked helpers
 * expect the caller to hold that mutex already. Output collects until the buffer would overflow, a
 * line feed arrives under line buffering, or someone flushes. Input hands out buffered bytes
 * before the descriptor is read again.
 */
#include "core/std_streams.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fd_io.h"

namespace vorn_core {

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;
constexpr std::size_t kInputBuffer = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// OutputStream

struct OutputStream::State {
  std::mutex mu;
  int fd;
  Buffering buffering;
  bool owns_fd;
  std::vector<std::uint8_t> buf;

  IoResult<void> flush_locked() {
    if (buf.empty()) return {};
    auto r = fd_io::write_all(fd, buf);
    buf.clear();
    return r;
  }
};

OutputStream::Buffering OutputStream::default_buffering(int fd) {
  return ::isatty(fd) ? Buffering::Line : Buffering::Full;
}

OutputStream::OutputStream(int fd, Buffering buffering, bool owns_fd) : s_(new State{{}, fd, buffering, owns_fd, {}}) {
  // write never lets the buffer pass this size, so later appends do not reallocate.
  if (buffering != Buffering::None) s_->buf.reserve(kOutputBuffer);
}

// An error of this last flush is lost; a caller that needs it flushes first.
OutputStream::~OutputStream() {
  (void)flush();
  if (s_->owns_fd && s_->fd >= 0) ::close(s_->fd);
}

int OutputStream::fd() const { return s_->fd; }

IoResult<void> OutputStream::write(std::span<const std::uint8_t> bytes) {
  State& s = *s_;
  std::lock_guard lock(s.mu);
  if (s.buffering == Buffering::None) return fd_io::write_all(s.fd, bytes);
  // With 60000 bytes held, a write of 10000 would pass 65536, so the 60000 go out first and the
  // 10000 are buffered. A write of 65536 or more goes straight out, but after the held bytes,
  // which keeps the order.
  if (s.buf.size() + bytes.size() > kOutputBuffer) {
    if (auto r = s.flush_locked(); !r) return r;
    if (bytes.size() >= kOutputBuffer) return fd_io::write_all(s.fd, bytes);
  }
  s.buf.insert(s.buf.end(), bytes.begin(), bytes.end());
  // Only the new bytes are searched, since held ones contain no line feed in this mode. The flush
  // also writes what follows the last line feed.
  if (s.buffering == Buffering::Line && !bytes.empty() &&
      std::memchr(bytes.data(), '\n', bytes.size()) != nullptr)
    return s.flush_locked();
  return {};
}

IoResult<void> OutputStream::flush() {
  std::lock_guard lock(s_->mu);
  return s_->flush_locked();
}

// ---------------------------------------------------------------------------
// InputStream

struct InputStream::State {
  std::mutex mu;
  int fd;
  bool terminal;
  bool owns_fd;
  std::unique_ptr<std::uint8_t[]> buf;
  // The unread bytes are those from pos up to fill; equal values mean the buffer is used up, as at
  // the start.
  std::size_t pos = 0;
  std::size_t fill = 0;

  // False at end of file.
  IoResult<bool> fill_locked() {
    // Called only when pos equals fill, as unread bytes would be overwritten. After an error both
    // stay equal, so the next call reads the descriptor again.
    auto n = fd_io::read_some(fd, {buf.get(), kInputBuffer});
    if (!n) return std::unexpected(std::move(n.error()));
    pos = 0;
    fill = *n;
    return *n > 0;
  }
};

InputStream::InputStream(int fd, std::optional<bool> terminal, bool owns_fd)
    : s_(new State{{}, fd, terminal ? *terminal : ::isatty(fd) != 0, owns_fd,
                   std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kInputBuffer])}) {}

InputStream::~InputStream() {
  if (s_->owns_fd && s_->fd >= 0) ::close(s_->fd);
}

bool InputStream::is_terminal() const { return s_->terminal; }

IoResult<int> InputStream::get() {
  State& s = *s_;
  std::lock_guard lock(s.mu);
  if (s.pos == s.fill) {
    auto r = s.fill_locked();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return kEof;
  }
  return s.buf[s.pos++];
}

IoResult<std::size_t> InputStream::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  State& s = *s_;
  std::lock_guard lock(s.mu);
  if (s.pos == s.fill) {
    // A large request skips the copy through the buffer, which is empty here, so no earlier byte
    // is overtaken.
    if (out.size() >= kInputBuffer) return fd_io::read_some(s.fd, out);
    auto r = s.fill_locked();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return 0;
  }
  // Gives fewer bytes than asked rather than reading again, which might block: 100 left and 500
  // wanted answers 100.
  const std::size_t n = std::min(out.size(), s.fill - s.pos);
  std::memcpy(out.data(), s.buf.get() + s.pos, n);
  s.pos += n;
  return n;
}

IoResult<std::size_t> InputStream::read_line(std::vector<std::uint8_t>& out) {
  State& s = *s_;
  std::lock_guard lock(s.mu);
  std::size_t added = 0;
  for (;;) {
    if (s.pos == s.fill) {
      auto r = s.fill_locked();
      // Bytes appended before the error stay in out and are already consumed.
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) return added;
    }
    const std::uint8_t* start = s.buf.get() + s.pos;
    const std::size_t avail = s.fill - s.pos;
    const void* lf = std::memchr(start, '\n', avail);
    // Without a line feed the whole rest is taken and the loop refills, so a line may be longer
    // than the buffer.
    const std::size_t take = lf ? std::size_t(static_cast<const std::uint8_t*>(lf) - start) + 1 : avail;
    out.insert(out.end(), start, start + take);
    s.pos += take;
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
// Does nothing until process_stdout has been called for the first time.
void flush_stdout_at_exit() {
  if (g_stdout) (void)g_stdout->flush();
}

}  // namespace

std::shared_ptr<OutputStream> process_stdout() {
  static const std::shared_ptr<OutputStream> s = [] {
    g_stdout = new OutputStream(1, OutputStream::default_buffering(1));
    std::atexit(flush_stdout_at_exit);
    // The deleter does nothing, so the stream outlives the static pointer and can still be written
    // to and flushed late in the exit.
    return std::shared_ptr<OutputStream>(g_stdout, [](OutputStream*) {});
  }();
  return s;
}

void flush_process_stdout() { flush_stdout_at_exit(); }

std::shared_ptr<OutputStream> process_stderr() {
  // Unbuffered, so it needs no exit handler.
  static const std::shared_ptr<OutputStream> s =
      std::shared_ptr<OutputStream>(new OutputStream(2, OutputStream::Buffering::None), [](OutputStream*) {});
  return s;
}

StdStreams StdStreams::process() { return {process_stdin(), process_stdout(), process_stderr()}; }

// ---------------------------------------------------------------------------
// Sinks

ByteSink::~ByteSink() = default;

IoResult<std::size_t> StreamSink::write(std::span<const std::uint8_t> bytes) {
  // The stream takes all the bytes or answers an error, so success means the full count.
  if (auto r = stream_->write(bytes); !r) return std::unexpected(std::move(r.error()));
  return bytes.size();
}

IoResult<void> StreamSink::flush() { return stream_->flush(); }

}  // namespace vorn_core
