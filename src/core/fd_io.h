#pragma once
// Reads and writes on a file descriptor that retry when a signal interrupts
// them, shared by the file table and the standard streams, with the file
// table's error values.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/io_error.h"

namespace vorn_core::fd_io {

// One read of at most dst.size() bytes: the count read, 0 at end of file.
IoResult<std::size_t> read_some(int fd, std::span<std::uint8_t> dst);

// Writes all of the bytes. A write that makes no progress is WriteZero.
IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace vorn_core::fd_io
