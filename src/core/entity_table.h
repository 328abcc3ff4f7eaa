#pragma once
// One half (global or local) of a VM store: a flat buffer of elements and
// an entity table saying where each entity's elements begin. Strings
// (bytes) and arrays (PsObjects) share this code. Both only grow, except
// that a restore cuts the local half back to where it stood at the save
// (truncate): what was made since then is gone.
//
// Spans returned by get/get_mut point into the buffer and are invalidated by
// any later allocation or copy-on-write copy in the same half: copy what you
// need first, or index again after growing.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "core/error.h"
#include "core/object.h"

namespace vorn_core {

// The save that is innermost when an entity is allocated (0 and 0 when no
// save is active). The level is 32-bit so it cannot wrap with deep nesting.
struct SaveStamp {
  std::uint32_t save_id = 0;
  std::uint32_t save_level = 0;
};

struct EntityMeta {
  std::uint32_t offset = 0;      // first element in the buffer (dictionaries: record index)
  std::uint32_t length = 0;      // element count (0 for dictionaries)
  std::uint32_t save_id = 0;     // save in force at allocation, 0 when none
  std::uint32_t save_level = 0;  // level at allocation or at the last copy-on-write copy
  std::uint8_t global = 0;
  std::uint8_t free = 0;  // reclaimed by a collection: nothing refers to the row, which waits for reuse
  // A copy of the contents is kept elsewhere (a font's capture): writes to
  // it count in FlatStore::watched_write_count too.
  std::uint8_t watched = 0;
  // Writes to this entity (writable views, elements set, storage given
  // back by restore), for caches of what one entity holds: while the
  // count and the row's save id stay, its contents have not changed.
  std::uint32_t writes = 0;
};
static_assert(sizeof(EntityMeta) == 24, "one row per entity: the flags sit in the padding");

// Where a collection moved the storage of a store half: positions from the
// pinned floor on slide down over what was freed, in order. Marks of
// positions (a save's, a synchronous run's) go through `map`, so that what
// lay below a mark before lies below it after.
class StorageRemap {
 public:
  // A run of live storage [from, to) that now begins at `at`.
  struct Run {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t at = 0;
  };
  StorageRemap() = default;
  StorageRemap(std::uint64_t floor, std::vector<Run> runs, std::uint64_t end)
      : floor_(floor), runs_(std::move(runs)), end_(end) {}

  // The new position of an old boundary position.
  std::uint64_t map(std::uint64_t pos) const noexcept;

 private:
  std::uint64_t floor_ = ~std::uint64_t{0};  // nothing moved: every position stays
  std::vector<Run> runs_;                    // by `from`, disjoint
  std::uint64_t end_ = 0;                    // the size after the collection
};

// All storage of the VM stores together (element buffers, entity rows,
// dictionary records and their tables) stays within one budget for the
// process: a quarter of physical memory, at least 1 GiB and at most
// 16 GiB. An allocation past it answers VMerror, which a program can catch,
// instead of growing until the machine runs out of memory.
std::size_t vm_budget_bytes() noexcept;
// Another budget for the process from now on (0: the default again), for
// programs that embed the interpreter beside other work, and for tests.
void set_vm_budget_bytes(std::size_t bytes) noexcept;
// Bytes the stores hold now (capacity, not use).
std::size_t vm_bytes_held() noexcept;
// Whether `more` bytes beyond what is held fit in the budget.
bool vm_room_for(std::size_t more) noexcept;

// Sets the budget for a scope and puts the one before back at its end.
class ScopedVmBudget {
 public:
  explicit ScopedVmBudget(std::size_t bytes) noexcept : before_(vm_budget_bytes()) { set_vm_budget_bytes(bytes); }
  ~ScopedVmBudget() { set_vm_budget_bytes(before_); }
  ScopedVmBudget(const ScopedVmBudget&) = delete;
  ScopedVmBudget& operator=(const ScopedVmBudget&) = delete;

 private:
  std::size_t before_;
};

// The share of vm_bytes_held() that one piece of storage outside the
// element buffers holds (a dictionary's table, a store's rows). The owner
// sets it to what it holds after each change; whether a growth may happen
// is asked of vm_room_for first, where the caller can still refuse it.
// Moving hands the share over; destruction gives it back.
class VmCharge {
 public:
  VmCharge() = default;
  VmCharge(VmCharge&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  VmCharge& operator=(VmCharge&& o) noexcept {
    if (this != &o) {
      set(0);
      bytes_ = o.bytes_;
      o.bytes_ = 0;
    }
    return *this;
  }
  VmCharge(const VmCharge&) = delete;
  VmCharge& operator=(const VmCharge&) = delete;
  ~VmCharge() { set(0); }

  void set(std::size_t bytes) noexcept;
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// The element buffer of a store half. Its elements are trivially
// copyable, so it grows and shrinks with realloc: the C library maps a
// large buffer by itself and moves its pages rather than copying them, so
// the allocation after a large string does not need room for two copies
// of it. The capacity changes only when asked (reallocate).
template <class T>
class ElementBuffer {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr std::size_t kShortClear = 32;

 public:
  ElementBuffer() = default;
  ElementBuffer(ElementBuffer&& o) noexcept : p_(o.p_), size_(o.size_), cap_(o.cap_) { o.release(); }
  ElementBuffer& operator=(ElementBuffer&& o) noexcept {
    if (this != &o) {
      std::free(p_);
      p_ = o.p_;
      size_ = o.size_;
      cap_ = o.cap_;
      o.release();
    }
    return *this;
  }
  ElementBuffer(const ElementBuffer&) = delete;
  ElementBuffer& operator=(const ElementBuffer&) = delete;
  ~ElementBuffer() { std::free(p_); }

  T* data() noexcept { return p_; }
  const T* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  T& operator[](std::size_t i) noexcept { return p_[i]; }
  const T& operator[](std::size_t i) const noexcept { return p_[i]; }

  // Room for exactly `cap` elements, never fewer than size(); false, with
  // nothing changed, when the memory cannot be had.
  bool reallocate(std::size_t cap) noexcept {
    if (cap < size_) cap = size_;
    if (cap == cap_) return true;
    if (cap == 0) {
      std::free(p_);
      release();
      return true;
    }
    void* q = std::realloc(p_, cap * sizeof(T));
    if (q == nullptr) return false;
    p_ = static_cast<T*>(q);
    cap_ = cap;
    return true;
  }
  // n elements, at most capacity(); the new ones are default elements.
  void resize(std::size_t n) noexcept {
    if (n > size_) {
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        // The bytes of a short string, the commonest allocation, are
        // cleared with a few fixed stores rather than a call: the room
        // past n up to the capacity holds nothing yet.
        if (n - size_ <= kShortClear && cap_ - size_ >= kShortClear) {
          std::memset(p_ + size_, 0, kShortClear);
          size_ = n;
          return;
        }
      }
      std::uninitialized_value_construct(p_ + size_, p_ + n);
    }
    size_ = n;
  }

 private:
  void release() noexcept {
    p_ = nullptr;
    size_ = 0;
    cap_ = 0;
  }

  T* p_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

template <class T>
class FlatStore {
 public:
  explicit FlatStore(bool global) : global_(global) {}
  ~FlatStore();
  FlatStore(FlatStore&& o) noexcept;
  FlatStore& operator=(FlatStore&& o) noexcept;
  FlatStore(const FlatStore&) = delete;
  FlatStore& operator=(const FlatStore&) = delete;

  bool is_global() const noexcept { return global_; }
  std::size_t entity_count() const noexcept { return entities_.size(); }
  std::size_t element_count() const noexcept { return elements_.size(); }

  // New entity of `length` default elements (zero bytes, literal nulls).
  // VMError, with nothing changed, when the half's elements would pass
  // 4 GiB, its entities 2^31, or the memory cannot be had.
  std::expected<EntityId, PsError> allocate_with(std::uint32_t length, SaveStamp stamp);
  // New entity holding a copy of `src`, which may lie in this very buffer.
  std::expected<EntityId, PsError> allocate_from_with(std::span<const T> src, SaveStamp stamp);

  std::span<const T> get(std::uint32_t index, std::uint32_t offset, std::uint32_t length) const {
    return {elements_.data() + window(index, offset, length), length};
  }
  std::span<T> get_mut(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
    ++writes_;
    const std::size_t at = window(index, offset, length);
    ++entities_[index].writes;
    watched_writes_ += entities_[index].watched;
    return {elements_.data() + at, length};
  }
  T get_element(std::uint32_t index, std::uint32_t i) const { return elements_[window(index, i, 1)]; }
  // Where the entity's elements begin now, unchecked: for re-reading a
  // window that get() has checked once. The check stays true while the
  // entity lives, since an entity keeps its length and the buffer holds
  // every live entity, while the elements themselves may move (allocation,
  // copy-on-write, restore). Not for a row a restore may have dropped.
  const T* data_of(std::uint32_t index) const noexcept { return elements_.data() + entities_[index].offset; }
  // The same with the row checked, for a view held by a live object (which
  // lies within its entity, as every view is made within one and an entity
  // keeps its length): the execution loop finds each procedure it enters
  // this way.
  const T* data_of_checked_row(std::uint32_t index) const { return elements_.data() + entities_[checked(index)].offset; }
  void set_element(std::uint32_t index, std::uint32_t i, const T& v) {
    ++writes_;
    const std::size_t at = window(index, i, 1);
    ++entities_[index].writes;
    watched_writes_ += entities_[index].watched;
    elements_[at] = v;
  }
  // Advances with every writable view handed out, element written and
  // storage exchanged: while it stays the same, no element of the half has
  // changed (caches of data derived from VM contents rely on it).
  std::uint64_t write_count() const noexcept { return writes_; }
  // Marks the entity as one whose contents a cache keeps a copy of. The
  // count of writes to such entities advances as write_count does: while
  // it stays, none of them changed, whatever else was written.
  void watch(std::uint32_t index) { entities_[checked(index)].watched = 1; }
  std::uint64_t watched_write_count() const noexcept { return watched_writes_; }

  // Makes the saved copy for copy-on-write: the live entity moves to a
  // fresh copy of its elements (which the pending write changes) and a new
  // entity keeps the old storage. Returns the saved copy's id, or VMError
  // (nothing changed) under the limits of allocate_with.
  std::expected<EntityId, PsError> cow_copy(std::uint32_t index);

  const EntityMeta& meta(std::uint32_t index) const { return entities_[checked(index)]; }
  void set_save_level(std::uint32_t index, std::uint32_t level) { entities_[checked(index)].save_level = level; }
  // Exchanges the storage of two entities: restore gives an entity its
  // saved copy's storage back this way.
  void swap_storage(std::uint32_t a, std::uint32_t b);

  // Drops every entity from row `entities` on and every element from
  // position `elements` on (the caller guarantees that no remaining entity
  // reaches that far), and hands memory back when the tail was large.
  // Counts beyond the current sizes change nothing.
  void truncate(std::size_t entities, std::size_t elements);

  // Every entity there is now outlives every restore: no restore cuts
  // below this point (kept_entities, kept_elements). Their save levels go
  // to 0, so that a write made under a save copies them first and the
  // restore undoes it: what they hold never outlives what it refers to.
  // An entity made with save id 0 is kept so at once.
  void keep_all() noexcept;
  std::size_t kept_entities() const noexcept { return kept_entities_; }
  std::size_t kept_elements() const noexcept { return kept_elements_; }

  // ---- Collection ----
  // Rows from this one on may take a new entity once a collection freed
  // them (below it a restore would keep the new entity where it must drop
  // it): the Context sets it to the innermost save's or synchronous run's
  // row count, and while a save is open not below kept_entities() either.
  void set_reuse_floor(std::size_t rows) noexcept { reuse_floor_ = rows; }
  bool is_free(std::uint32_t index) const noexcept { return index < entities_.size() && entities_[index].free != 0; }
  std::size_t free_count() const noexcept { return free_count_; }
  // Bytes of elements and rows allocated since the last collection.
  std::uint64_t churn() const noexcept { return churn_; }
  // Bytes the live entities hold (elements and rows).
  std::uint64_t live_bytes() const noexcept;
  // Frees every row from `floor_rows` on that `live` does not mark (live
  // has a byte per row), then slides the elements of the remaining
  // entities that lie from `floor_elements` on down over the freed ones,
  // keeping their order. Rows keep their numbers, so ids stay good. Marks
  // of element positions held elsewhere go through the answer.
  StorageRemap collect(const std::vector<std::uint8_t>& live, std::size_t floor_rows, std::size_t floor_elements);

 private:
  std::uint32_t checked(std::uint32_t index) const {
    // Compared in bytes: the count of rows would take a division by the
    // row's size, on every procedure the engine runs.
    const auto row_bytes = static_cast<std::size_t>(reinterpret_cast<const char*>(std::to_address(entities_.end())) -
                                                    reinterpret_cast<const char*>(entities_.data()));
    if (static_cast<std::size_t>(index) * sizeof(EntityMeta) >= row_bytes) [[unlikely]]
      vorn_common::fatal("unknown entity id in a VM store");
    return index;
  }
  // Buffer position of element `offset` of the entity, after checking that
  // the window lies within the buffer.
  std::size_t window(std::uint32_t index, std::uint32_t offset, std::uint32_t length) const {
    const std::uint64_t start = static_cast<std::uint64_t>(entities_[checked(index)].offset) + offset;
    if (start + length > elements_.size()) [[unlikely]]
      vorn_common::fatal("VM store access outside its buffer");
    return static_cast<std::size_t>(start);
  }
  std::expected<std::uint32_t, PsError> append_row(std::uint32_t offset, std::uint32_t length, SaveStamp s,
                                                   bool reuse);
  EntityId id_of(std::uint32_t index) const noexcept { return EntityId::make(index, global_); }

  void note_unstamped(SaveStamp s) noexcept {
    if (s.save_id == 0) keep_all();
  }

  ElementBuffer<T> elements_;
  std::vector<EntityMeta> entities_;
  VmCharge rows_charge_;  // entities_
  std::uint64_t writes_ = 0;
  std::uint64_t watched_writes_ = 0;
  std::size_t kept_entities_ = 0;
  std::size_t kept_elements_ = 0;
  std::vector<std::uint32_t> free_rows_;  // ascending
  std::size_t free_count_ = 0;
  std::size_t reuse_floor_ = 0;
  std::uint64_t churn_ = 0;
  bool global_;
};

extern template class FlatStore<std::uint8_t>;
extern template class FlatStore<PsObject>;

}  // namespace vorn_core
