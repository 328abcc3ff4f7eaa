#include "core/save_stack.h"

#include <algorithm>
#include <utility>

#include "core/graphics_state.h"

namespace vorn_core {

// Out of line: the levels' graphics states are destroyed here, where their
// type is complete.
SaveStack::SaveStack(std::uint32_t first_id) : next_id_(first_id) {}
SaveStack::~SaveStack() = default;
SaveStack::SaveStack(SaveStack&&) noexcept = default;
SaveStack& SaveStack::operator=(SaveStack&&) noexcept = default;

std::optional<std::size_t> SaveStack::find(std::uint32_t id) const noexcept {
  const auto it = std::lower_bound(levels.begin(), levels.end(), id,
                                   [](const SaveLevel& l, std::uint32_t v) { return l.id < v; });
  if (it == levels.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - levels.begin());
}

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
