#pragma once
// The codes a sequence of mapping entries has already decided, as disjoint
// stretches. The CMap and ToUnicode readers apply their entries last to
// first, where the first entry to reach a code is the one that wins: each
// entry then visits only the codes no later entry took, so a file of many
// overlapping ranges costs its line count, not its line count times the
// range sizes.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace vorn_pdf_reader::code_cover {

class CodeCover {
 public:
  // Calls gap(a, b) for each stretch of [lo, hi] not yet covered, in
  // ascending order, and then covers all of [lo, hi].
  template <class Gap>
  void take(std::uint32_t lo, std::uint32_t hi, Gap&& gap) {
    auto it = covered_.upper_bound(lo);
    if (it != covered_.begin()) {
      auto before = std::prev(it);
      if (before->second >= lo) it = before;
    }
    std::uint64_t at = lo;
    std::uint32_t joined_lo = lo;
    std::uint32_t joined_hi = hi;
    while (it != covered_.end() && it->first <= hi) {
      if (it->first > at) gap(std::uint32_t(at), it->first - 1);
      at = std::max<std::uint64_t>(at, std::uint64_t(it->second) + 1);
      joined_lo = std::min(joined_lo, it->first);
      joined_hi = std::max(joined_hi, it->second);
      it = covered_.erase(it);
    }
    if (at <= hi) gap(std::uint32_t(at), hi);
    covered_.emplace(joined_lo, joined_hi);
  }

 private:
  std::map<std::uint32_t, std::uint32_t> covered_;  // first code -> last code
};

}  // namespace vorn_pdf_reader::code_cover
