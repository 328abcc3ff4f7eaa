#include "core/stack.h"

#include "core/fatal.h"

namespace vorn_core {

void Stack::underflow() { fatal("object stack read below its bottom"); }

PsResult Stack::insert_at(std::size_t i, PsObject o) {
  if (i > items_.size()) fatal("Stack::insert_at past the top");
  if (items_.size() >= limit_) return std::unexpected(PsError::StackOverflow);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), o);
  return {};
}

}  // namespace vorn_core
