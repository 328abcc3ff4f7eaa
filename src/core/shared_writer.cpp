/*
 * Appends to a byte vector held with its mutex behind a shared_ptr, so copies of the writer on
 * different threads add to, read or empty the same bytes.
 */
#include "core/shared_writer.h"

#include <utility>

namespace vorn_core {

SharedWriter::SharedWriter() : buffer_(std::make_shared<Buffer>()) {}

SharedWriter::SharedWriter(std::shared_ptr<Buffer> buffer) : buffer_(std::move(buffer)) {
  // write, contents and take dereference the buffer unchecked.
  if (!buffer_) buffer_ = std::make_shared<Buffer>();
}

IoResult<std::size_t> SharedWriter::write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(buffer_->mutex);
  buffer_->bytes.insert(buffer_->bytes.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

std::vector<std::uint8_t> SharedWriter::contents() const {
  std::lock_guard lock(buffer_->mutex);
  return buffer_->bytes;
}

std::vector<std::uint8_t> SharedWriter::take() {
  std::lock_guard lock(buffer_->mutex);
  return std::exchange(buffer_->bytes, {});
}

}  // namespace vorn_core
