#pragma once
// The bounded object stack of the operand and execution stacks. A push at
// the limit fails and changes nothing; popping or peeking past the bottom is
// a programming error (operators check the depth first and answer
// stackunderflow).

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/object.h"

namespace vorn_core {

class Stack {
 public:
  explicit Stack(std::size_t limit = 500, std::size_t reserve = 0) : limit_(limit) { items_.reserve(reserve); }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  std::size_t limit() const noexcept { return limit_; }
  // A limit below the depth keeps the objects but refuses pushes.
  void set_limit(std::size_t limit) noexcept {
    limit_ = limit;
    reserve_ = 0;
  }
  // Lends `n` places beyond the limit, so that an error handler can run on a
  // stack that overflowed. The loan ends when truncate or clear bring the
  // depth back to the limit. False, with nothing changed, while a loan runs.
  bool open_reserve(std::size_t n) noexcept {
    if (reserve_ != 0 || n == 0) return false;
    reserve_ = n;
    limit_ += n;
    return true;
  }
  bool reserve_open() const noexcept { return reserve_ != 0; }
  bool has_room(std::size_t n = 1) const noexcept { return items_.size() + n <= limit_ && items_.size() + n >= n; }

  PsResult push(PsObject o) {
    if (items_.size() >= limit_) [[unlikely]]
      return std::unexpected(PsError::StackOverflow);
    items_.push_back(o);
    return {};
  }
  PsObject pop() {
    if (items_.empty()) [[unlikely]]
      underflow();
    PsObject o = items_.back();
    items_.pop_back();
    return o;
  }
  // Drops the top n objects.
  void pop_n(std::size_t n) {
    if (n > items_.size()) [[unlikely]]
      underflow();
    items_.resize(items_.size() - n);
  }
  // The object at `depth` from the top (0 is the top).
  const PsObject& peek(std::size_t depth = 0) const {
    if (depth >= items_.size()) [[unlikely]]
      underflow();
    return items_[items_.size() - 1 - depth];
  }
  PsObject& peek_mut(std::size_t depth = 0) {
    if (depth >= items_.size()) [[unlikely]]
      underflow();
    return items_[items_.size() - 1 - depth];
  }
  // The object at position i counted from the bottom.
  const PsObject& at(std::size_t i) const {
    if (i >= items_.size()) [[unlikely]]
      underflow();
    return items_[i];
  }

  // Drops every object above depth n; a stack no deeper than n is unchanged.
  void truncate(std::size_t n) noexcept {
    if (n < items_.size()) items_.resize(n);
    if (reserve_ != 0) [[unlikely]]
      end_reserve_when_back();
  }
  // Inserts at position i from the bottom (0 below everything, the depth
  // appends). Fails at the limit without change; i beyond the depth is a
  // programming error.
  PsResult insert_at(std::size_t i, PsObject o);
  void clear() noexcept {
    items_.clear();
    if (reserve_ != 0) [[unlikely]]
      end_reserve_when_back();
  }

  // Bottom first.
  std::span<const PsObject> items() const noexcept { return items_; }

 private:
  [[noreturn]] static void underflow();
  void end_reserve_when_back() noexcept {
    if (items_.size() + reserve_ <= limit_) {
      limit_ -= reserve_;
      reserve_ = 0;
    }
  }

  std::vector<PsObject> items_;
  std::size_t limit_;
  std::size_t reserve_ = 0;  // places lent beyond the limit by open_reserve
};

}  // namespace vorn_core
