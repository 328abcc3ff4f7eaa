#pragma once
// Box<T>: an owned, heap-held value that copies deeply. Used for recursive
// value types (a colour space's base space, a Not expression's operand), where
// a copy must own its own parts.

#include <memory>
#include <optional>
#include <utility>

namespace vorn_common {

// It holds a plain pointer rather than a unique_ptr: every record that
// holds a Box is parsed by many sources, and each smart-pointer type costs
// them its instantiation.
template <class T>
class Box {
 public:
  Box() : p_(new T()) {}
  Box(const T& v) : p_(new T(v)) {}             // NOLINT: implicit by design
  Box(T&& v) : p_(new T(std::move(v))) {}       // NOLINT
  Box(const Box& o) : p_(new T(*o.p_)) {}
  Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Box& operator=(const Box& o) {
    if (this != &o) {
      T* copy = new T(*o.p_);
      delete p_;
      p_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      delete p_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Box() {
    static_assert(sizeof(T) > 0, "Box<T> is destroyed where T is incomplete");
    delete p_;
  }

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  T* get() { return p_; }
  const T* get() const { return p_; }
  // A moved-from box holds nothing; only assignment or destruction may follow.
  bool valid() const { return p_ != nullptr; }

 private:
  T* p_;
};

// OptionalBox<T>: an optional value held on the heap, for a large member
// that is rarely set, so that the record around it stays small. Reads like
// std::optional and copies deeply.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}                                  // NOLINT: implicit by design
  OptionalBox(const T& v) : p_(std::make_unique<T>(v)) {}          // NOLINT
  OptionalBox(T&& v) : p_(std::make_unique<T>(std::move(v))) {}    // NOLINT
  OptionalBox(const std::optional<T>& v) {                         // NOLINT
    if (v) p_ = std::make_unique<T>(*v);
  }
  OptionalBox(const OptionalBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OptionalBox(OptionalBox&& o) noexcept = default;
  OptionalBox& operator=(const OptionalBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&& o) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  OptionalBox& operator=(const T& v) {
    p_ = std::make_unique<T>(v);
    return *this;
  }
  OptionalBox& operator=(T&& v) {
    p_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  ~OptionalBox() = default;

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b)
    requires requires(const T& x) { x == x; }
  {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vorn_common
