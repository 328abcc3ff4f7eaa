/*
 * Keeps the save levels in step with the gsave stack. A push notes where the level's saved blocks
 * begin and copies only the gsave entries above the previous save's own entry. cut hands the
 * removed levels back, and restore_graphics moves a level's snapshot out, so each level can be
 * given back once.
 */
#include "core/save_stack.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/graphics_state.h"

namespace vorn_core {

// Out of line: the levels' graphics states are made, copied and destroyed
// here, where their type is complete.
SaveLevel::SaveLevel() = default;
SaveLevel::SaveLevel(const GraphicsState& current) : gstate(current) {}
SaveLevel::~SaveLevel() = default;
SaveLevel::SaveLevel(SaveLevel&&) noexcept = default;
SaveLevel& SaveLevel::operator=(SaveLevel&&) noexcept = default;

void SaveLevel::restore_graphics(GraphicsState& current, std::vector<GstateEntry>& current_stack) {
  current = std::move(*gstate);
  // A stack already shorter than the base is kept whole; an erase starting past its end would be
  // undefined.
  const std::size_t keep = std::min(gstate_stack_base, current_stack.size());
  current_stack.erase(current_stack.begin() + static_cast<std::ptrdiff_t>(keep), current_stack.end());
  for (GstateEntry& e : gstate_stack) current_stack.push_back(std::move(e));
}

SaveStack::SaveStack(std::uint32_t first_id) : next_id_(first_id) {}
SaveStack::~SaveStack() = default;
SaveStack::SaveStack(SaveStack&&) noexcept = default;
SaveStack& SaveStack::operator=(SaveStack&&) noexcept = default;

std::optional<std::size_t> SaveStack::find(std::uint32_t id) const noexcept {
  // Stops at the first id not below the one sought: with ids 2, 5 and 9, a search for 6 lands on 9
  // and finds nothing.
  const auto it = std::lower_bound(levels.begin(), levels.end(), id,
                                   [](const SaveLevel& l, std::uint32_t v) { return l.id < v; });
  if (it == levels.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - levels.begin());
}

SaveLevel& SaveStack::push(SaveLevel level) {
  // Read before the level is added, so the first level gets 1 and 0 stays free for "no save".
  level.level = static_cast<std::uint32_t>(levels.size() + 1);
  level.saved_strings_from = saved_strings.blocks.size();
  level.saved_arrays_from = saved_arrays.blocks.size();
  levels.push_back(std::move(level));
  return levels.back();
}

SaveLevel& SaveStack::push_with_graphics(SaveLevel level, const GraphicsState& current,
                                         std::vector<GstateEntry>& current_stack) {
  // The + 1 steps over the entry the previous save pushed for itself: with its base 0 and 2
  // entries kept, that entry is at position 2 and the new base is 3.
  std::size_t base = 0;
  if (const SaveLevel* prev = top())
    base = std::min(prev->gstate_stack_base + prev->gstate_stack.size() + 1, current_stack.size());
  level.gstate_stack_base = base;
  level.gstate_stack.assign(current_stack.begin() + static_cast<std::ptrdiff_t>(base), current_stack.end());
  SaveLevel& pushed = push(std::move(level));
  const std::size_t held = held_path_segments(current_stack, current);
  // Added after the snapshot was taken, so restore_graphics leaves this entry out.
  current_stack.emplace_back(current, true, held);
  return pushed;
}

std::vector<SaveLevel> SaveStack::cut(std::size_t pos) {
  std::vector<SaveLevel> removed;
  if (pos >= levels.size()) return removed;
  removed.reserve(levels.size() - pos);
  for (std::size_t i = pos; i < levels.size(); ++i) removed.push_back(std::move(levels[i]));
  levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(pos), levels.end());
  return removed;
}

}  // namespace vorn_core
