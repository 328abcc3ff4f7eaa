#include "core/save_stack.h"

#include <utility>

#include "core/graphics_state.h"

namespace vorn_core {

// Out of line: the levels' graphics states are destroyed here, where their
// type is complete.
SaveStack::SaveStack(std::uint32_t first_id) : next_id_(first_id) {}

SaveLevel& SaveStack::push(SaveLevel level) {
  level.level = static_cast<std::uint32_t>(levels.size() + 1);
  levels.push_back(std::move(level));
  return levels.back();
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
