#pragma once
// The identity of an array view (storage, offset, length) as a hashable
// key, for the walks over nested arrays that must notice a view they have
// already met (self-containing arrays, shared sub-arrays).

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/object.h"

namespace vorn_ops {

struct ViewKey {
  std::uint32_t entity = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  static ViewKey of(const vorn_core::PsObject& a) noexcept {
    return ViewKey{a.entity().raw, a.view_offset(), a.view_length()};
  }
  friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

struct ViewKeyHash {
  std::size_t operator()(const ViewKey& k) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(k.entity) << 32) ^ k.offset;
    h ^= static_cast<std::uint64_t>(k.length) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

}  // namespace vorn_ops
