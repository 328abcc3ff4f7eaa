#pragma once
// HeldApart<T>: one T on the heap, for a sub-state of the Context that names
// a heavy record without including its header.

#include <memory>
#include <utility>

namespace vorn_core {

// Never empty. Moving moves the contents into the target's own T, so that a
// reference bound to either T stays bound to its owner's. The members need
// T complete: the Context's sub-states are made, moved and destroyed only in
// core/context_parts.cpp, where every held record is.
template <class T>
class HeldApart {
 public:
  HeldApart() : p_(std::make_unique<T>()) {}
  HeldApart(HeldApart&& o) : p_(std::make_unique<T>(std::move(*o.p_))) {}
  HeldApart& operator=(HeldApart&& o) noexcept {
    *p_ = std::move(*o.p_);
    return *this;
  }
  HeldApart(const HeldApart&) = delete;
  HeldApart& operator=(const HeldApart&) = delete;
  ~HeldApart() = default;

  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vorn_core
