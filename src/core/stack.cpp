#include "core/stack.h"

#include "common/fatal.h"

namespace vorn_core {

Stack::Stack(std::size_t limit, std::size_t reserve) : limit_(limit) {
  buf_.resize(reserve);
  update_room();
}

void Stack::underflow() { vorn_common::fatal("object stack read below its bottom"); }

PsResult Stack::insert_at(std::size_t i, PsObject o) {
  if (i > size_) vorn_common::fatal("Stack::insert_at past the top");
  if (size_ >= limit_) return std::unexpected(PsError::StackOverflow);
  if (size_ == buf_.size()) grow();
  for (std::size_t k = size_; k > i; --k) buf_[k] = buf_[k - 1];
  buf_[i] = o;
  ++size_;
  return {};
}

PsResult Stack::push_slow(PsObject o) {
  if (size_ >= limit_) return std::unexpected(PsError::StackOverflow);
  if (size_ == buf_.size()) grow();
  buf_[size_++] = o;
  return {};
}

void Stack::grow() {
  // Resize value-initialises the new places, which are written before they
  // are read.
  buf_.resize(buf_.size() < 8 ? 16 : buf_.size() * 2);
  update_room();
}

}  // namespace vorn_core
