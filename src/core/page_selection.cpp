#include "core/page_selection.h"

#include <algorithm>

namespace vorn_core {

void PageSelection::insert(std::int32_t first, std::int32_t last) {
  if (first > last) return;
  // 64-bit arithmetic: "touching" tests at the ends of the i32 range must
  // not overflow.
  const std::int64_t lo = first, hi = last;
  // The first interval that ends at or after lo - 1 is the first that can
  // merge; every interval that starts at or before hi + 1 after it merges too.
  auto begin = std::lower_bound(intervals_.begin(), intervals_.end(), lo,
                                [](const Interval& iv, std::int64_t v) { return iv.second < v - 1; });
  auto end = begin;
  std::int64_t new_lo = lo, new_hi = hi;
  while (end != intervals_.end() && end->first <= hi + 1) {
    new_lo = std::min<std::int64_t>(new_lo, end->first);
    new_hi = std::max<std::int64_t>(new_hi, end->second);
    ++end;
  }
  const Interval merged{static_cast<std::int32_t>(new_lo), static_cast<std::int32_t>(new_hi)};
  if (begin == end) {
    intervals_.insert(begin, merged);
  } else {
    *begin = merged;
    intervals_.erase(begin + 1, end);
  }
}

bool PageSelection::contains(std::int32_t page) const noexcept {
  auto it = std::upper_bound(intervals_.begin(), intervals_.end(), page,
                             [](std::int32_t v, const Interval& iv) { return v < iv.first; });
  if (it == intervals_.begin()) return false;
  --it;
  return page <= it->second;
}

}  // namespace vorn_core
