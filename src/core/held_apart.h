#pragma once
// HeldApart<T>: one T on the heap, for a sub-state of the Context that names
// a heavy record without including its header.

#include <utility>

namespace vorn_core {

// Never empty. Moving moves the contents into the target's own T, so that a
// reference bound to either T stays bound to its owner's. The members need
// T complete: each of the Context's sub-states is made, moved and destroyed
// only in its own source, where every record it holds is. A plain pointer
// rather than a unique_ptr, so that the sources that only name the sub-state
// make no smart pointer for each record.
template <class T>
class HeldApart {
 public:
  HeldApart() : p_(new T()) {}
  HeldApart(HeldApart&& o) : p_(new T(std::move(*o.p_))) {}
  HeldApart& operator=(HeldApart&& o) noexcept {
    *p_ = std::move(*o.p_);
    return *this;
  }
  HeldApart(const HeldApart&) = delete;
  HeldApart& operator=(const HeldApart&) = delete;
  ~HeldApart() {
    static_assert(sizeof(T) > 0, "HeldApart<T> is destroyed where T is incomplete");
    delete p_;
  }

  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  // The same as operator*, for code that must not make T: an operator on a
  // class whose template arguments name T looks T up among its associated
  // classes, which makes T.
  T& get() const noexcept { return *p_; }

 private:
  T* p_;
};

}  // namespace vorn_core
