#pragma once
// A set of page numbers kept as sorted, disjoint, non-adjacent closed
// intervals, so that a range such as 1-2000000000 costs one entry instead of
// two billion members. Membership answers as a set of the numbers would.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

namespace vorn_core {

class PageSelection {
 public:
  using Interval = std::pair<std::int32_t, std::int32_t>;  // first, last (inclusive)

  PageSelection() = default;
  PageSelection(std::initializer_list<std::int32_t> pages) {
    for (std::int32_t p : pages) insert(p);
  }
  // From a plain set of pages (small selections written out in tests).
  PageSelection(const std::set<std::int32_t>& pages) {  // NOLINT: implicit on purpose
    for (std::int32_t p : pages) insert(p);
  }

  // Adds every number from first to last; nothing when first > last.
  // Overlapping and touching intervals merge.
  void insert(std::int32_t first, std::int32_t last);
  void insert(std::int32_t page) { insert(page, page); }

  bool contains(std::int32_t page) const noexcept;
  // 1 or 0, as a std::set<int> answers.
  std::size_t count(std::int32_t page) const noexcept { return contains(page) ? 1 : 0; }
  bool empty() const noexcept { return intervals_.empty(); }
  // The intervals, lowest first.
  const std::vector<Interval>& intervals() const noexcept { return intervals_; }

  bool operator==(const PageSelection&) const = default;

 private:
  std::vector<Interval> intervals_;
};

}  // namespace vorn_core
