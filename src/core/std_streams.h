#pragma once
// The process's standard streams, each with exactly one buffer in the
// process. The file table's "%stdin", "%stdout" and "%stderr" slots and the
// interpreter's text output (`Context::output`, through `StreamSink`) all go
// through these objects, so bytes written by either come out in the order
// they were written. Tests inject their own streams over pipes or files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/io_error.h"

namespace vorn_core {

// Buffered writer over a descriptor. Safe to call from several threads.
class OutputStream {
 public:
  enum class Buffering : std::uint8_t {
    Full,  // written when the buffer fills or on flush
    Line,  // also written at the end of every write that holds a line feed
    None,  // every write goes straight to the descriptor
  };

  // A terminal gets line buffering, anything else full buffering.
  static Buffering default_buffering(int fd);

  // With `owns_fd` the descriptor is closed by the destructor.
  OutputStream(int fd, Buffering buffering, bool owns_fd = false);
  ~OutputStream();  // flushes
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Takes all the bytes. An error of the descriptor is returned; bytes still
  // held when it happened are dropped, so a dead pipe cannot grow memory.
  IoResult<void> write(std::span<const std::uint8_t> bytes);
  IoResult<void> flush();

  int fd() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Buffered reader over a descriptor. Safe to call from several threads.
class InputStream {
 public:
  // `terminal` overrides the descriptor's own answer to "is a terminal".
  explicit InputStream(int fd, std::optional<bool> terminal = std::nullopt, bool owns_fd = false);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  bool is_terminal() const;

  // One byte, or kEof.
  IoResult<int> get();
  // Bytes still buffered, else one read of the descriptor; 0 at end of file.
  IoResult<std::size_t> read(std::span<std::uint8_t> out);
  // Appends bytes up to and including the next line feed, or up to end of
  // file; answers how many were appended (0 at end of file).
  IoResult<std::size_t> read_line(std::vector<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The process-wide streams over descriptors 0, 1 and 2, made on first use.
// Standard output is flushed when the process exits normally.
std::shared_ptr<InputStream> process_stdin();
std::shared_ptr<OutputStream> process_stdout();
std::shared_ptr<OutputStream> process_stderr();
// Writes out what standard output still buffers, as its exit handler does:
// for an end of the process that runs no exit handlers.
void flush_process_stdout();

struct StdStreams {
  std::shared_ptr<InputStream> in;
  std::shared_ptr<OutputStream> out;
  std::shared_ptr<OutputStream> err;

  static StdStreams process();
};

// A place the interpreter's text output goes: writing takes all bytes and
// answers their number.
class ByteSink {
 public:
  virtual ~ByteSink();
  virtual IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;
};

// The interpreter's default text output: the same buffered stream as the
// file table's "%stdout" slot.
class StreamSink final : public ByteSink {
 public:
  explicit StreamSink(std::shared_ptr<OutputStream> stream) : stream_(std::move(stream)) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  IoResult<void> flush() override;
  const std::shared_ptr<OutputStream>& stream() const { return stream_; }

 private:
  std::shared_ptr<OutputStream> stream_;
};

}  // namespace vorn_core
