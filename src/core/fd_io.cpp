#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vorn_core::fd_io {

IoResult<std::size_t> read_some(int fd, std::span<std::uint8_t> dst) {
  for (;;) {
    const ssize_t got = ::read(fd, dst.data(), dst.size());
    if (got >= 0) return std::size_t(got);
    if (errno != EINTR) return io_fail_errno(errno);
  }
}

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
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

}  // namespace vorn_core::fd_io
