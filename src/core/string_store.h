#pragma once
// Strings in virtual memory: a global and a local half, each a flat byte
// buffer with its entity table. A string object views a window (offset,
// length) of an entity, so several objects can share one entity and see
// each other's writes. The stores only grow, but for the restore, which
// drops the local entities made since its save.
//
// Writers (get_mut, put_byte) do no save bookkeeping: ask the Context for
// its copy-on-write check first. Spans are invalidated by any later
// allocation or copy in the same half.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/entity_table.h"

namespace vorn_core {

class StringStore : public FlatStore<std::uint8_t> {
 public:
  using FlatStore::FlatStore;

  std::uint8_t get_byte(std::uint32_t index, std::uint32_t i) const { return get_element(index, i); }
  void put_byte(std::uint32_t index, std::uint32_t i, std::uint8_t b) { set_element(index, i, b); }
};

class DualStringStore {
 public:
  StringStore global{true};
  StringStore local{false};

  StringStore& half(EntityId e) noexcept { return e.is_global() ? global : local; }
  const StringStore& half(EntityId e) const noexcept { return e.is_global() ? global : local; }

  // New zero-filled entity in the half the flag names.
  std::expected<EntityId, PsError> allocate_with(std::uint32_t length, SaveStamp stamp, bool to_global) {
    return (to_global ? global : local).allocate_with(length, stamp);
  }
  // Local half, save id 0 and level 0, whatever the allocation mode.
  std::expected<EntityId, PsError> allocate_from(std::span<const std::uint8_t> bytes) {
    return local.allocate_from_with(bytes, SaveStamp{});
  }
  std::expected<EntityId, PsError> allocate_from(std::string_view bytes) { return allocate_from(as_bytes(bytes)); }
  std::expected<EntityId, PsError> allocate_from_with(std::span<const std::uint8_t> bytes, SaveStamp stamp,
                                                      bool to_global) {
    return (to_global ? global : local).allocate_from_with(bytes, stamp);
  }

  std::span<const std::uint8_t> get(EntityId e, std::uint32_t offset, std::uint32_t length) const {
    return half(e).get(e.index(), offset, length);
  }
  std::span<std::uint8_t> get_mut(EntityId e, std::uint32_t offset, std::uint32_t length) {
    return half(e).get_mut(e.index(), offset, length);
  }
  std::uint8_t get_byte(EntityId e, std::uint32_t i) const { return half(e).get_byte(e.index(), i); }
  void put_byte(EntityId e, std::uint32_t i, std::uint8_t b) { half(e).put_byte(e.index(), i, b); }

  // The bytes a string object views.
  std::span<const std::uint8_t> view(const PsObject& s) const { return get(s.entity(), s.view_offset(), s.view_length()); }
  std::span<std::uint8_t> view_mut(const PsObject& s) { return get_mut(s.entity(), s.view_offset(), s.view_length()); }

  const EntityMeta& meta(EntityId e) const { return half(e).meta(e.index()); }
  void watch(EntityId e) { half(e).watch(e.index()); }
  // Writes to watched strings of both halves (FlatStore::watch).
  std::uint64_t watched_writes() const noexcept {
    return local.watched_write_count() + global.watched_write_count();
  }

  static std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
};

}  // namespace vorn_core
