// Writing to and closing the encode filters of the file table. Until the
// encoders are wired in, writes fail and closing only closes the slot.

#include "core/file_store.h"
#include "core/filters.h"

namespace vorn_core {

IoResult<void> FileStore::encode_write(std::uint32_t, std::span<const std::uint8_t>) {
  return io_fail(IoErrorKind::Other, "encode filter is not available");
}

IoResult<void> FileStore::close_encode_filter(std::uint32_t index) {
  FileEntry& e = entries_[index];
  close_window(e);
  e.handle_.v = FileHandle::Closed{};
  return {};
}

}  // namespace vorn_core
