#include "core/entity_table.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/row_freeing.h"

namespace vorn_core {
namespace {

// Element storage of one half stays below 4 GiB: strings reach the 32-bit
// offset limit there, arrays (16 bytes an element) long before. A program
// asking for more gets VMerror instead of exhausting the machine.
template <class T>
constexpr std::size_t kMaxElements = (std::size_t{1} << 32) / sizeof(T) - 1;

std::atomic<std::size_t> g_vm_held{0};

// A long job that once held much and now little gives the memory back; a
// small tail stays allocated for the next round of the same size, and so
// does the room the half held before this cut (`recent` elements): a
// program that makes and drops large objects over and over reuses that
// room, where handing it back made the system map and clear it afresh for
// every object (200 temporary arrays of 10,000,000 elements spent 15 s in
// the kernel). What a round left unused goes back at the next cut. Keeping
// the larger buffer when the smaller cannot be had is correct too.
template <class T>
void give_back_tail(ElementBuffer<T>& elements, std::size_t recent) {
  constexpr std::size_t kKeepBytes = std::size_t{16} << 20;
  const std::size_t cap = elements.capacity();
  const std::size_t keep =
      std::max({elements.size() + elements.size() / 2, kKeepBytes / sizeof(T), std::min(recent, cap)});
  if ((cap - elements.size()) * sizeof(T) <= kKeepBytes || cap <= 2 * elements.size() || keep >= cap) return;
  if (elements.reallocate(keep)) {
    g_vm_held.fetch_sub(cap * sizeof(T), std::memory_order_relaxed);
    g_vm_held.fetch_add(elements.capacity() * sizeof(T), std::memory_order_relaxed);
  }
}
std::atomic<std::size_t> g_vm_budget{0};  // 0 until first asked for

std::size_t compute_vm_budget() noexcept {
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  std::size_t quarter = 4 * kGiB;
  if (pages > 0 && page_size > 0)
    quarter = static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(page_size);
  return std::clamp(quarter, kGiB, 16 * kGiB);
}

// Grows the buffer to n elements within the budget, answering false when
// the memory cannot be had. The capacity grows by half again (or just to n
// when that would pass the budget), so the budget counts what the buffer
// really holds.
template <class T>
bool grow_to(ElementBuffer<T>& v, std::size_t n) {
  if (n <= v.capacity()) {
    v.resize(n);
    return true;
  }
  const std::size_t old_cap = v.capacity();
  const std::size_t budget = vm_budget_bytes() / sizeof(T);
  const std::size_t held = g_vm_held.load(std::memory_order_relaxed) / sizeof(T);
  const std::size_t room = budget > held ? budget - held + old_cap : old_cap;
  if (n > room) return false;
  const std::size_t wanted = std::max(n, old_cap + old_cap / 2);
  const std::size_t cap = std::min(wanted, room);
  if (!v.reallocate(cap)) return false;
  g_vm_held.fetch_add((v.capacity() - old_cap) * sizeof(T), std::memory_order_relaxed);
  v.resize(n);
  return true;
}

}  // namespace

std::size_t vm_budget_bytes() noexcept {
  const std::size_t budget = g_vm_budget.load(std::memory_order_relaxed);
  if (budget != 0) [[likely]]
    return budget;
  std::size_t unset = 0;
  g_vm_budget.compare_exchange_strong(unset, compute_vm_budget(), std::memory_order_relaxed);
  return g_vm_budget.load(std::memory_order_relaxed);
}

void set_vm_budget_bytes(std::size_t bytes) noexcept {
  g_vm_budget.store(bytes != 0 ? bytes : compute_vm_budget(), std::memory_order_relaxed);
}

std::size_t vm_bytes_held() noexcept { return g_vm_held.load(std::memory_order_relaxed); }

bool vm_room_for(std::size_t more) noexcept {
  if (more == 0) return true;
  const std::size_t budget = vm_budget_bytes();
  const std::size_t held = g_vm_held.load(std::memory_order_relaxed);
  return held <= budget && more <= budget - held;
}

void VmCharge::set(std::size_t bytes) noexcept {
  if (bytes > bytes_)
    g_vm_held.fetch_add(bytes - bytes_, std::memory_order_relaxed);
  else if (bytes < bytes_)
    g_vm_held.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
  bytes_ = bytes;
}

template <class T>
FlatStore<T>::~FlatStore() {
  g_vm_held.fetch_sub(elements_.capacity() * sizeof(T), std::memory_order_relaxed);
}

template <class T>
FlatStore<T>::FlatStore(FlatStore&& o) noexcept
    : elements_(std::move(o.elements_)),
      entities_(std::move(o.entities_)),
      rows_charge_(std::move(o.rows_charge_)),
      writes_(o.writes_),
      watched_writes_(o.watched_writes_),
      kept_entities_(o.kept_entities_),
      kept_elements_(o.kept_elements_),
      free_rows_(std::move(o.free_rows_)),
      free_count_(o.free_count_),
      reuse_floor_(o.reuse_floor_),
      churn_(o.churn_),
      global_(o.global_) {
  o.elements_ = {};
}

template <class T>
FlatStore<T>& FlatStore<T>::operator=(FlatStore&& o) noexcept {
  if (this != &o) {
    g_vm_held.fetch_sub(elements_.capacity() * sizeof(T), std::memory_order_relaxed);
    elements_ = std::move(o.elements_);
    entities_ = std::move(o.entities_);
    rows_charge_ = std::move(o.rows_charge_);
    writes_ = o.writes_;
    watched_writes_ = o.watched_writes_;
    kept_entities_ = o.kept_entities_;
    kept_elements_ = o.kept_elements_;
    free_rows_ = std::move(o.free_rows_);
    free_count_ = o.free_count_;
    reuse_floor_ = o.reuse_floor_;
    churn_ = o.churn_;
    global_ = o.global_;
    o.elements_ = {};
  }
  return *this;
}

template <class T>
std::expected<std::uint32_t, PsError> FlatStore<T>::append_row(std::uint32_t offset, std::uint32_t length,
                                                               SaveStamp s, bool reuse) {
  churn_ += static_cast<std::uint64_t>(length) * sizeof(T) + sizeof(EntityMeta);
  if (reuse && !free_rows_.empty() && free_rows_.back() >= reuse_floor_) {
    const std::uint32_t row = free_rows_.back();
    free_rows_.pop_back();
    --free_count_;
    entities_[row] = EntityMeta{offset, length, s.save_id, s.save_level, static_cast<std::uint8_t>(global_)};
    return row;
  }
  if (entities_.size() > EntityId::kMaxIndex) return std::unexpected(PsError::VMError);
  if (entities_.size() == entities_.capacity()) {
    // Many small or empty entities cost their rows alone: those count too.
    const std::size_t cap = entities_.capacity();
    const std::size_t grown = std::max<std::size_t>(64, cap * 2);
    if (!vm_room_for((grown - cap) * sizeof(EntityMeta))) return std::unexpected(PsError::VMError);
    try {
      entities_.reserve(grown);
    } catch (const std::bad_alloc&) {
      return std::unexpected(PsError::VMError);
    }
    rows_charge_.set(entities_.capacity() * sizeof(EntityMeta));
  }
  entities_.push_back(EntityMeta{offset, length, s.save_id, s.save_level, static_cast<std::uint8_t>(global_)});
  return static_cast<std::uint32_t>(entities_.size() - 1);
}

template <class T>
std::expected<EntityId, PsError> FlatStore<T>::allocate_with(std::uint32_t length, SaveStamp stamp) {
  const std::size_t at = elements_.size();
  if (at + length > kMaxElements<T>) return std::unexpected(PsError::VMError);
  if (!grow_to(elements_, at + length)) return std::unexpected(PsError::VMError);
  auto row = append_row(static_cast<std::uint32_t>(at), length, stamp, true);
  if (!row) {
    elements_.resize(at);
    return std::unexpected(row.error());
  }
  note_unstamped(stamp);
  return id_of(*row);
}

template <class T>
std::expected<EntityId, PsError> FlatStore<T>::allocate_from_with(std::span<const T> src, SaveStamp stamp) {
  const std::size_t at = elements_.size();
  const std::size_t n = src.size();
  if (n > kMaxElements<T> || at + n > kMaxElements<T>) return std::unexpected(PsError::VMError);
  // The source may be a view of this buffer, which the resize below moves:
  // remember its position instead of its address.
  const auto base = reinterpret_cast<std::uintptr_t>(elements_.data());
  const auto p = reinterpret_cast<std::uintptr_t>(src.data());
  const bool inside = n > 0 && p >= base && p < base + at * sizeof(T);
  const std::size_t from = inside ? (p - base) / sizeof(T) : 0;
  if (!grow_to(elements_, at + n)) return std::unexpected(PsError::VMError);
  auto row = append_row(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n), stamp, true);
  if (!row) {
    elements_.resize(at);
    return std::unexpected(row.error());
  }
  if (n > 0) {
    const T* s = inside ? elements_.data() + from : src.data();
    std::memcpy(static_cast<void*>(elements_.data() + at), s, n * sizeof(T));
  }
  note_unstamped(stamp);
  return id_of(*row);
}

template <class T>
std::expected<EntityId, PsError> FlatStore<T>::cow_copy(std::uint32_t index) {
  const EntityMeta m = entities_[checked(index)];
  const std::size_t at = elements_.size();
  if (at + m.length > kMaxElements<T>) return std::unexpected(PsError::VMError);
  if (static_cast<std::uint64_t>(m.offset) + m.length > at) vorn_common::fatal("VM store entity outside its buffer");
  // Grow first, then copy within the buffer by position (the old elements
  // move with the resize).
  if (!grow_to(elements_, at + m.length)) return std::unexpected(PsError::VMError);
  auto row = append_row(m.offset, m.length, SaveStamp{m.save_id, m.save_level}, false);
  if (!row) {
    elements_.resize(at);
    return std::unexpected(row.error());
  }
  entities_.back().global = m.global;
  if (m.length > 0)
    std::memcpy(static_cast<void*>(elements_.data() + at), elements_.data() + m.offset, m.length * sizeof(T));
  entities_[index].offset = static_cast<std::uint32_t>(at);
  return EntityId::make(*row, m.global != 0);
}

template <class T>
void FlatStore<T>::swap_storage(std::uint32_t a, std::uint32_t b) {
  EntityMeta& x = entities_[checked(a)];
  EntityMeta& y = entities_[checked(b)];
  ++writes_;
  ++x.writes;
  ++y.writes;
  watched_writes_ += x.watched | y.watched;
  std::swap(x.offset, y.offset);
  std::swap(x.length, y.length);
}

template <class T>
void FlatStore<T>::keep_all() noexcept {
  for (std::size_t i = kept_entities_; i < entities_.size(); ++i) entities_[i].save_level = 0;
  kept_entities_ = entities_.size();
  kept_elements_ = elements_.size();
}

template <class T>
void FlatStore<T>::truncate(std::size_t entities, std::size_t elements) {
  // Dropped rows are reused by later allocations: caches of VM contents
  // must look again.
  if (entities < entities_.size() || elements < elements_.size()) ++writes_;
  if (entities < entities_.size()) {
    entities_.resize(entities);
    while (!free_rows_.empty() && free_rows_.back() >= entities) {
      free_rows_.pop_back();
      --free_count_;
    }
  }
  const std::size_t before = elements_.size();
  if (elements < elements_.size()) elements_.resize(elements);
  give_back_tail(elements_, before);
  if (entities_.capacity() > 2 * entities_.size() + 4096) {
    entities_.shrink_to_fit();
    rows_charge_.set(entities_.capacity() * sizeof(EntityMeta));
  }
}

template <class T>
std::uint64_t FlatStore<T>::live_bytes() const noexcept {
  return static_cast<std::uint64_t>(elements_.size()) * sizeof(T) +
         static_cast<std::uint64_t>(entities_.size() - free_count_) * sizeof(EntityMeta);
}

template <class T>
StorageRemap FlatStore<T>::collect(const std::vector<std::uint8_t>& live, std::size_t floor_rows,
                                   std::size_t floor_elements) {
  churn_ = 0;
  const std::size_t before = elements_.size();
  const bool freed = row_freeing::free_unmarked_rows(entities_, free_rows_, free_count_, global_, live, floor_rows);

  // The live entities above the floor in the order of their elements; they
  // slide down run by run (entities sharing elements move together).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // offset, row
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const EntityMeta& m = entities_[i];
    if (m.free == 0 && m.length > 0 && m.offset >= floor_elements)
      order.emplace_back(m.offset, static_cast<std::uint32_t>(i));
  }
  std::sort(order.begin(), order.end());
  std::vector<StorageRemap::Run> runs;
  std::uint64_t at = std::min<std::uint64_t>(floor_elements, elements_.size());
  for (const auto& [offset, row] : order) {
    EntityMeta& m = entities_[row];
    const std::uint64_t end = static_cast<std::uint64_t>(m.offset) + m.length;
    if (end > elements_.size()) vorn_common::fatal("VM store entity outside its buffer");
    if (runs.empty() || m.offset > runs.back().to) {
      runs.push_back({m.offset, end, at});
      at += m.length;
    } else if (end > runs.back().to) {  // adjacent or overlapping: the run goes on
      at += end - runs.back().to;
      runs.back().to = end;
    }
    m.offset = static_cast<std::uint32_t>(runs.back().at + (m.offset - runs.back().from));
  }
  for (const StorageRemap::Run& r : runs)
    if (r.at != r.from)
      std::memmove(static_cast<void*>(elements_.data() + r.at), elements_.data() + r.from,
                   static_cast<std::size_t>(r.to - r.from) * sizeof(T));
  const bool moved = at != elements_.size();
  StorageRemap remap(std::min<std::uint64_t>(floor_elements, elements_.size()), std::move(runs), at);
  // Empty entities hold no elements but a position, which must stay
  // within the buffer.
  if (moved)
    for (EntityMeta& m : entities_)
      if (m.free == 0 && m.length == 0 && m.offset >= floor_elements) m.offset = static_cast<std::uint32_t>(remap.map(m.offset));
  if (freed || moved) ++writes_;
  if (moved) {
    kept_elements_ = static_cast<std::size_t>(remap.map(kept_elements_));
    elements_.resize(static_cast<std::size_t>(at));
  }
  // Hand back a large freed tail, as a restore does.
  give_back_tail(elements_, before);
  return remap;
}

std::uint64_t StorageRemap::map(std::uint64_t pos) const noexcept {
  if (pos <= floor_) return pos;
  // The first run that ends at or after the position.
  const auto it = std::lower_bound(runs_.begin(), runs_.end(), pos, [](const Run& r, std::uint64_t p) { return r.to < p; });
  if (it == runs_.end()) return end_;
  if (it->from <= pos) return it->at + (pos - it->from);
  return it->at;
}

static_assert(std::is_trivially_copyable_v<PsObject>);
template class FlatStore<std::uint8_t>;
template class FlatStore<PsObject>;

}  // namespace vorn_core
