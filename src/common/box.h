#pragma once
// Box<T>: an owned, heap-held value that copies deeply. Used for recursive
// value types (a colour space's base space, a Not expression's operand), where
// a copy must own its own parts.

#include <memory>
#include <utility>

namespace vorn_common {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(const T& v) : p_(std::make_unique<T>(v)) {}          // NOLINT: implicit by design
  Box(T&& v) : p_(std::make_unique<T>(std::move(v))) {}    // NOLINT
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&& o) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&& o) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  // A moved-from box holds nothing; only assignment or destruction may follow.
  bool valid() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vorn_common
