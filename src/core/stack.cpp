/*
 * Holds the stack's slower paths: inserting, growing and the fatal stop. The limit is checked
 * before the buffer grows, so a refused push leaves everything as it was.
 */
#include "core/stack.h"

#include "common/fatal.h"

namespace vorn_core {

Stack::Stack(std::size_t limit, std::size_t reserve) : limit_(limit) {
  buf_.resize(kGuardPlaces + reserve);
  update_room();
}

void Stack::underflow() { vorn_common::fatal("object stack read below its bottom"); }

PsResult Stack::insert_at(std::size_t i, PsObject o) {
  if (i > size_) vorn_common::fatal("Stack::insert_at past the top");
  if (size_ >= limit_) return std::unexpected(PsError::StackOverflow);
  if (size_ == places_held()) grow();
  // Taken after grow, which may move the buffer.
  PsObject* const b = bottom();
  // Runs from the top down, so each object is copied before its place is overwritten.
  for (std::size_t k = size_; k > i; --k) b[k] = b[k - 1];
  b[i] = o;
  ++size_;
  return {};
}

PsResult Stack::push_slow(PsObject o) {
  if (size_ >= limit_) return std::unexpected(PsError::StackOverflow);
  if (size_ == places_held()) grow();
  bottom()[size_++] = o;
  return {};
}

void Stack::grow() {
  // Resize value-initialises the new places, which are written before they
  // are read.
  buf_.resize(kGuardPlaces + (places_held() < 8 ? 16 : places_held() * 2));
  update_room();
}

}  // namespace vorn_core
