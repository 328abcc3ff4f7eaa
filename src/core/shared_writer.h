#pragma once
// A text sink that appends to one byte vector shared between threads, e.g.
// to capture what the start-up program prints. Copies of a SharedWriter
// write to the same buffer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/std_streams.h"

namespace vorn_core {

class SharedWriter final : public ByteSink {
 public:
  struct Buffer {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
  };

  // Over a new, empty buffer.
  SharedWriter();
  explicit SharedWriter(std::shared_ptr<Buffer> buffer);

  // Appends every byte and answers their number; never fails.
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  // Nothing to flush: the bytes are in the buffer already.
  IoResult<void> flush() override { return {}; }

  std::vector<std::uint8_t> contents() const;
  // The bytes so far, leaving the buffer empty.
  std::vector<std::uint8_t> take();
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }

 private:
  std::shared_ptr<Buffer> buffer_;
};

}  // namespace vorn_core
