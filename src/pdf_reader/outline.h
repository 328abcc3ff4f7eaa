#pragma once
// The document outline (bookmarks) as a tree of items. The entries are
// linked lists in the file, so the walk guards against cycles and size,
// and records one parse warning wherever it stops a chain early.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

  // Outlines nest as deep as their files make them: an item is moved and
  // destroyed without recursion, and never copied.
  OutlineItem() = default;
  OutlineItem(const OutlineItem&) = delete;
  OutlineItem& operator=(const OutlineItem&) = delete;
  OutlineItem(OutlineItem&&) noexcept = default;
  OutlineItem& operator=(OutlineItem&& o) noexcept;
  ~OutlineItem();
};

namespace outline {

// What the items of an outline may take in memory (each item's record, its
// title and the text of its destination or action): about what the
// longest page list the reader keeps takes, and far more than the largest
// outlines of real documents (tens of thousands of items) need. The items
// past it are left out, with a warning on standard error that counts them.
inline constexpr std::size_t kMaxOutlineBytes = std::size_t{1} << 27;

// The top-level items; empty when the document has no usable outline.
// `pages`: the object numbers of the page dictionaries in page order. The
// walk takes each node once (a node met again is a cycle, which ends its
// chain) and needs no recursion at any depth.
std::vector<OutlineItem> parse_outline_tree(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                            const WarningSink& warnings, std::size_t budget = kMaxOutlineBytes);

// Calls `visit(item, level)` for every item of the trees in order, each
// before its children (the top level is 1), without recursion.
template <class Visit>
void walk_items(std::span<const OutlineItem> items, Visit&& visit) {
  struct Level {
    std::span<const OutlineItem> items;
    std::size_t next = 0;
  };
  std::vector<Level> open{{items}};
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.items.size()) {
      open.pop_back();
      continue;
    }
    const OutlineItem& item = level.items[level.next++];
    visit(item, open.size());
    if (!item.children.empty()) open.push_back({item.children});  // `level` is not used after this
  }
}

}  // namespace outline
}  // namespace vorn_pdf_reader
