#pragma once
// Channels between threads: many senders, one receiver, values moved
// through in order.
//
//   auto [tx, rx] = vorn_common::unbounded_channel<Msg>();
//   auto [tx, rx] = vorn_common::bounded_channel<Msg>(1);  // send waits for room
//   auto [tx, rx] = vorn_common::bounded_channel<Msg>(0);  // rendezvous: send
//                                                          // waits until received
//
// Disconnection: when the last Sender is gone (destroyed or `disconnect`ed),
// the receiver still gets what is queued, then `ChannelError::Disconnected`.
// When the Receiver is gone, queued values are dropped and every send fails
// with `Disconnected` (the value is dropped too). A sender blocked in a
// bounded or rendezvous send wakes up with that error.
//
// Handles are not themselves shared between threads: copy a Sender for each
// thread that sends; move the Receiver to the thread that receives.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace vorn_common {

enum class ChannelError : uint8_t {
  Disconnected,  // the other side is gone (for receiving: and nothing is left)
  Full,          // try_send: no room (rendezvous: no receiver waiting)
  Empty,         // try_recv: nothing queued
  Timeout,       // recv_timeout: nothing arrived in time
};

namespace channel_detail {

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

template <class T>
struct Shared {
  explicit Shared(size_t cap) : capacity(cap) {}
  std::mutex m;
  std::condition_variable ready;  // receiver waits for values
  std::condition_variable room;   // senders wait for room or a hand-over
  std::deque<T> queue;
  size_t capacity;                // kUnbounded, a bound, or 0 for rendezvous
  size_t senders = 1;
  bool receiver = true;
  size_t receivers_waiting = 0;
  uint64_t pushed = 0;  // values ever queued
  uint64_t taken = 0;   // values ever received
};

}  // namespace channel_detail

template <class T>
struct Channel;
template <class T>
Channel<T> make_channel(size_t capacity);

template <class T>
class Sender {
 public:
  Sender() = default;  // not connected: every send fails
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lk(s_->m);
      ++s_->senders;
    }
  }
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      Sender copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      disconnect();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { disconnect(); }

  bool connected() const { return s_ != nullptr; }

  // Drops this handle; the last one to go disconnects the receiver.
  void disconnect() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      if (--s_->senders == 0) s_->ready.notify_all();
    }
    s_.reset();
  }

  // Queues the value; with a bound, waits for room first; a rendezvous send
  // returns once the receiver has taken the value.
  std::expected<void, ChannelError> send(T value) const {
    if (!s_) return std::unexpected(ChannelError::Disconnected);
    auto& s = *s_;
    std::unique_lock lk(s.m);
    if (s.capacity != 0 && s.capacity != channel_detail::kUnbounded)
      s.room.wait(lk, [&] { return !s.receiver || s.queue.size() < s.capacity; });
    if (!s.receiver) return std::unexpected(ChannelError::Disconnected);
    const uint64_t ticket = s.pushed++;
    s.queue.push_back(std::move(value));
    s.ready.notify_one();
    if (s.capacity == 0) {
      s.room.wait(lk, [&] { return !s.receiver || s.taken > ticket; });
      if (s.taken <= ticket) return std::unexpected(ChannelError::Disconnected);
    }
    return {};
  }

  // Queues the value only if that needs no waiting; a rendezvous channel
  // takes it only when the receiver is already waiting for it.
  std::expected<void, ChannelError> try_send(T value) const {
    if (!s_) return std::unexpected(ChannelError::Disconnected);
    auto& s = *s_;
    std::lock_guard lk(s.m);
    if (!s.receiver) return std::unexpected(ChannelError::Disconnected);
    if (s.capacity == 0 ? s.receivers_waiting <= s.queue.size() : s.queue.size() >= s.capacity)
      return std::unexpected(ChannelError::Full);
    ++s.pushed;
    s.queue.push_back(std::move(value));
    s.ready.notify_one();
    return {};
  }

 private:
  template <class U>
  friend Channel<U> make_channel(size_t);
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;  // not connected: every receive reports Disconnected
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      disconnect();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { disconnect(); }

  bool connected() const { return s_ != nullptr; }

  // Drops the receiving end: queued values are destroyed, senders fail.
  void disconnect() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lk(s_->m);
      s_->receiver = false;
      dropped.swap(s_->queue);
      s_->room.notify_all();
    }
    s_.reset();
  }

  // Waits for the next value.
  std::expected<T, ChannelError> recv() const {
    if (!s_) return std::unexpected(ChannelError::Disconnected);
    auto& s = *s_;
    std::unique_lock lk(s.m);
    ++s.receivers_waiting;
    s.ready.wait(lk, [&] { return !s.queue.empty() || s.senders == 0; });
    --s.receivers_waiting;
    return take(lk, ChannelError::Disconnected);
  }

  std::expected<T, ChannelError> try_recv() const {
    if (!s_) return std::unexpected(ChannelError::Disconnected);
    std::unique_lock lk(s_->m);
    return take(lk, s_->senders == 0 ? ChannelError::Disconnected : ChannelError::Empty);
  }

  template <class Rep, class Period>
  std::expected<T, ChannelError> recv_timeout(std::chrono::duration<Rep, Period> timeout) const {
    return recv_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

  std::expected<T, ChannelError> recv_until(std::chrono::steady_clock::time_point deadline) const {
    if (!s_) return std::unexpected(ChannelError::Disconnected);
    auto& s = *s_;
    std::unique_lock lk(s.m);
    ++s.receivers_waiting;
    s.ready.wait_until(lk, deadline, [&] { return !s.queue.empty() || s.senders == 0; });
    --s.receivers_waiting;
    return take(lk, s.senders == 0 ? ChannelError::Disconnected : ChannelError::Timeout);
  }

 private:
  template <class U>
  friend Channel<U> make_channel(size_t);
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}

  std::expected<T, ChannelError> take(std::unique_lock<std::mutex>&, ChannelError if_empty) const {
    auto& s = *s_;
    if (s.queue.empty()) return std::unexpected(if_empty);
    T v = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.taken;
    if (s.capacity != channel_detail::kUnbounded) s.room.notify_all();
    return v;
  }

  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel(size_t capacity) {
  auto s = std::make_shared<channel_detail::Shared<T>>(capacity);
  return Channel<T>{Sender<T>(s), Receiver<T>(s)};
}

template <class T>
Channel<T> unbounded_channel() {
  return make_channel<T>(channel_detail::kUnbounded);
}

// Capacity 0 makes a rendezvous channel.
template <class T>
Channel<T> bounded_channel(size_t capacity) {
  return make_channel<T>(capacity);
}

}  // namespace vorn_common
