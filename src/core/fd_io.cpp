/*
 * Forwards to the common descriptor calls and turns their errno values into IoResult errors.
 */
#include "core/fd_io.h"

#include "common/fd_io.h"

namespace vorn_core::fd_io {

IoResult<std::size_t> read_some(int fd, std::span<std::uint8_t> dst) {
  auto got = vorn_common::fd_io::read_some(fd, dst);
  if (!got) return io_fail_errno(got.error());
  return *got;
}

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  auto written = vorn_common::fd_io::write_all(fd, bytes);
  if (written) return {};
  // An error of 0 is no errno value but marks a write that made no progress.
  if (written.error() == 0) return io_fail(IoErrorKind::WriteZero, "failed to write whole buffer");
  return io_fail_errno(written.error());
}

}  // namespace vorn_core::fd_io
