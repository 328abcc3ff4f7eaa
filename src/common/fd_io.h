#pragma once
// Reads and writes on a file descriptor that retry when a signal interrupts
// them. A failure is the system's error number; callers give it the error
// type of their own layer.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace vorn_common::fd_io {

// One read of at most dst.size() bytes: the count read, 0 at end of file.
inline std::expected<std::size_t, int> read_some(int fd, std::span<std::uint8_t> dst) {
  for (;;) {
    const ssize_t got = ::read(fd, dst.data(), dst.size());
    if (got >= 0) return std::size_t(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Writes all of the bytes. A write that makes no progress fails with 0.
inline std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (w == 0) return std::unexpected(0);
    p += w;
    n -= std::size_t(w);
  }
  return {};
}

}  // namespace vorn_common::fd_io
