#pragma once
// The page labels of a document (the catalog's /PageLabels number tree) as
// ranges, each starting at a page and numbering the pages after it until the
// next one. The tree is walked as the name trees are: broken nodes and
// entries are skipped, a loop through references stops at the first node seen
// again, nesting at depth 63, and no more than a million ranges are taken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

struct PageLabelRange {
  std::size_t first_page = 0;  // zero-based
  // The numbering style's name (/S) as written; none labels by prefix only.
  std::optional<std::string> style;
  // The prefix (/P): the string's bytes as written.
  std::optional<std::string> prefix;
  // The number of the range's first page (/St), at least 1.
  std::int64_t start = 1;
  friend bool operator==(const PageLabelRange&, const PageLabelRange&) = default;
};

namespace page_labels {

inline constexpr std::uint32_t kMaxPageLabelDepth = 63;
inline constexpr std::size_t kMaxPageLabelRanges = 1000000;

// The ranges by their first page, each first page once (a later entry of the
// tree wins); empty when the catalog has no usable tree.
std::vector<PageLabelRange> parse_page_labels(const Resolver& resolver, const PdfDict& catalog);

}  // namespace page_labels
}  // namespace vorn_pdf_reader
