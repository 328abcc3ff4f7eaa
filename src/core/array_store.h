#pragma once
// Arrays and packed arrays in virtual memory: a global and a local half of
// PsObject elements, laid out like the string store (packed arrays differ
// from arrays only in the object's tag). New elements are literal nulls.
//
// Writers (get_mut, set_element) do no save bookkeeping: ask the Context
// for its copy-on-write check first. Spans are invalidated by any later
// allocation or copy in the same half.

#include <cstdint>
#include <expected>
#include <span>

#include "core/entity_table.h"

namespace vorn_core {

using ArrayStore = FlatStore<PsObject>;

class DualArrayStore {
 public:
  ArrayStore global{true};
  ArrayStore local{false};

  ArrayStore& half(EntityId e) noexcept { return e.is_global() ? global : local; }
  const ArrayStore& half(EntityId e) const noexcept { return e.is_global() ? global : local; }

  // Local half, save id 0 and level 0.
  std::expected<EntityId, PsError> allocate(std::uint32_t length) { return local.allocate_with(length, SaveStamp{}); }
  std::expected<EntityId, PsError> allocate_with(std::uint32_t length, SaveStamp stamp, bool to_global) {
    return (to_global ? global : local).allocate_with(length, stamp);
  }
  std::expected<EntityId, PsError> allocate_from(std::span<const PsObject> objects) {
    return local.allocate_from_with(objects, SaveStamp{});
  }
  std::expected<EntityId, PsError> allocate_from_with(std::span<const PsObject> objects, SaveStamp stamp,
                                                      bool to_global) {
    return (to_global ? global : local).allocate_from_with(objects, stamp);
  }

  std::span<const PsObject> get(EntityId e, std::uint32_t offset, std::uint32_t length) const {
    return half(e).get(e.index(), offset, length);
  }
  std::span<PsObject> get_mut(EntityId e, std::uint32_t offset, std::uint32_t length) {
    return half(e).get_mut(e.index(), offset, length);
  }
  PsObject get_element(EntityId e, std::uint32_t i) const { return half(e).get_element(e.index(), i); }
  void set_element(EntityId e, std::uint32_t i, const PsObject& o) { half(e).set_element(e.index(), i, o); }

  // The elements an array or packed-array object views.
  std::span<const PsObject> view(const PsObject& a) const { return get(a.entity(), a.view_offset(), a.view_length()); }
  std::span<PsObject> view_mut(const PsObject& a) { return get_mut(a.entity(), a.view_offset(), a.view_length()); }

  const EntityMeta& meta(EntityId e) const { return half(e).meta(e.index()); }
};

}  // namespace vorn_core
