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
  explicit Stack(std::size_t limit = 500, std::size_t reserve = 0);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t limit() const noexcept { return limit_; }
  // A limit below the depth keeps the objects but refuses pushes.
  void set_limit(std::size_t limit) noexcept {
    limit_ = limit;
    reserve_ = 0;
    update_room();
  }
  // Lends `n` places beyond the limit, so that an error handler can run on a
  // stack that overflowed. The loan ends when truncate or clear bring the
  // depth back to the limit. False, with nothing changed, while a loan runs.
  bool open_reserve(std::size_t n) noexcept {
    if (reserve_ != 0 || n == 0) return false;
    reserve_ = n;
    limit_ += n;
    update_room();
    return true;
  }
  bool reserve_open() const noexcept { return reserve_ != 0; }
  bool has_room(std::size_t n = 1) const noexcept { return size_ + n <= limit_ && size_ + n >= n; }

  // Every executed object passes through here: the common case is a compare
  // and a store, with the buffer's growth kept out of line. Forced inline:
  // the large operator sources would otherwise call these.
  [[gnu::always_inline]] PsResult push(PsObject o) {
    if (size_ >= room_) [[unlikely]]
      return push_slow(o);
    bottom()[size_++] = o;
    return {};
  }
  [[gnu::always_inline]] PsObject pop() {
    if (size_ == 0) [[unlikely]]
      underflow();
    return bottom()[--size_];
  }
  // Drops the top n objects.
  [[gnu::always_inline]] void pop_n(std::size_t n) {
    if (n > size_) [[unlikely]]
      underflow();
    size_ -= n;
  }
  // Whether n more objects go onto the stack by plain stores (within the
  // limit and the buffer's present size), as places() are written.
  [[gnu::always_inline]] bool fits(std::size_t n) const noexcept { return size_ + n <= room_; }
  // The object at `depth` from the top (0 is the top).
  [[gnu::always_inline]] const PsObject& peek(std::size_t depth = 0) const {
    if (depth >= size_) [[unlikely]]
      underflow();
    return bottom()[size_ - 1 - depth];
  }
  [[gnu::always_inline]] PsObject& peek_mut(std::size_t depth = 0) {
    if (depth >= size_) [[unlikely]]
      underflow();
    return bottom()[size_ - 1 - depth];
  }
  // The object at position i counted from the bottom.
  const PsObject& at(std::size_t i) const {
    if (i >= size_) [[unlikely]]
      underflow();
    return bottom()[i];
  }

  // Drops every object above depth n; a stack no deeper than n is unchanged.
  void truncate(std::size_t n) noexcept {
    if (n < size_) size_ = n;
    if (reserve_ != 0) [[unlikely]]
      end_reserve_when_back();
  }
  // Inserts at position i from the bottom (0 below everything, the depth
  // appends). Fails at the limit without change; i beyond the depth is a
  // programming error.
  PsResult insert_at(std::size_t i, PsObject o);
  void clear() noexcept {
    size_ = 0;
    if (reserve_ != 0) [[unlikely]]
      end_reserve_when_back();
  }

  // Bottom first.
  std::span<const PsObject> items() const noexcept { return {bottom(), size_}; }

  // For a loop that keeps the top in registers across many pushes and pops
  // and hands it back before anything else sees the stack: the places, the
  // depth below which a push just stores, and the depth to set back (at
  // most room()). Any other push, pop or growth invalidates the places.
  // Below the bottom place lie kGuardPlaces nulls, which nothing writes:
  // such a loop may read the objects an operator takes before it counts
  // them, where its checks of their types fail on a null.
  static constexpr std::size_t kGuardPlaces = 3;
  PsObject* places() noexcept { return bottom(); }
  std::size_t room() const noexcept { return room_; }
  void set_size_within_room(std::size_t n) noexcept { size_ = n; }

  // How many frame marks of the kind the stack holds, counted up to `cap`.
  std::size_t count_marks(FrameMark m, std::size_t cap) const noexcept {
    std::size_t n = 0;
    for (std::size_t i = size_; i > 0 && n < cap; --i)
      if (bottom()[i - 1].is_frame_mark(m)) ++n;
    return n;
  }

 private:
  PsObject* bottom() noexcept { return buf_.data() + kGuardPlaces; }
  const PsObject* bottom() const noexcept { return buf_.data() + kGuardPlaces; }
  [[noreturn]] static void underflow();
  // At the limit (overflow) or at the end of the buffer (which grows).
  [[gnu::noinline]] PsResult push_slow(PsObject o);
  // Doubles the buffer (at least 16 places).
  void grow();
  // Places for objects in the buffer (none in a moved-from stack's).
  std::size_t places_held() const noexcept { return buf_.size() > kGuardPlaces ? buf_.size() - kGuardPlaces : 0; }
  void update_room() noexcept { room_ = limit_ < places_held() ? limit_ : places_held(); }
  void end_reserve_when_back() noexcept {
    if (size_ + reserve_ <= limit_) {
      limit_ -= reserve_;
      reserve_ = 0;
      update_room();
    }
  }

  // The guard places, then the stack in places [0, size_) from bottom();
  // the rest of the buffer is room to grow into.
  std::vector<PsObject> buf_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // the smaller of the limit and the buffer's size: below it a push just stores
  std::size_t limit_;
  std::size_t reserve_ = 0;  // places lent beyond the limit by open_reserve
};

}  // namespace vorn_core
