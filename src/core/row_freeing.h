// The first step of collecting a store half, shared by the flat stores and
// the dictionary store: rows from the floor on that the mark did not reach
// become free, and the list of free rows is made again in ascending order.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/entity_table.h"

namespace vorn_core::row_freeing {

// `live` has a byte per row (rows past its end are unmarked). True when any
// row was freed.
inline bool free_unmarked_rows(std::vector<EntityMeta>& entities, std::vector<std::uint32_t>& free_rows,
                               std::size_t& free_count, bool global, const std::vector<std::uint8_t>& live,
                               std::size_t floor_rows) {
  bool freed = false;
  for (std::size_t i = floor_rows; i < entities.size(); ++i) {
    EntityMeta& m = entities[i];
    if (m.free != 0 || (i < live.size() && live[i] != 0)) continue;
    m = EntityMeta{};
    m.global = static_cast<std::uint8_t>(global);
    m.free = 1;
    ++free_count;
    freed = true;
  }
  if (freed) {
    free_rows.clear();
    free_rows.reserve(free_count);
    for (std::size_t i = 0; i < entities.size(); ++i)
      if (entities[i].free != 0) free_rows.push_back(static_cast<std::uint32_t>(i));
  }
  return freed;
}

}  // namespace vorn_core::row_freeing
