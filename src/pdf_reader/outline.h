#pragma once
// The document outline (bookmarks) as a tree of items. The entries are
// linked lists in the file, so the walk guards against cycles, depth and
// size, and records one parse warning wherever it stops a chain early.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_reader/destination.h"

namespace vorn_pdf_reader {

class Resolver;
class WarningSink;

struct OutlineItem {
  std::string title;
  std::optional<Destination> dest;
  std::optional<Action> action;
  std::optional<std::array<float, 3>> color;
  bool italic = false;
  bool bold = false;
  bool open = false;
  std::vector<OutlineItem> children;
  // The item's dictionary, for what the record does not hold.
  PdfRef object{};
};

namespace outline {

inline constexpr std::uint32_t kMaxOutlineDepth = 64;
inline constexpr std::size_t kMaxOutlineNodes = 100000;

// The top-level items; empty when the document has no usable outline.
// `pages`: the object numbers of the page dictionaries in page order.
std::vector<OutlineItem> parse_outline_tree(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                            const WarningSink& warnings);

// The items of one /Next chain.
std::vector<OutlineItem> walk_siblings(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                       std::uint32_t first_num, std::uint16_t first_gen,
                                       std::unordered_set<std::uint32_t>& visited, std::size_t& counter,
                                       std::uint32_t depth, const WarningSink& warnings);

}  // namespace outline
}  // namespace vorn_pdf_reader
