#pragma once
// What a display list holds, in memory and in elements, for producers that
// bound the lists they make.

#include <cstdint>

namespace vorn_graphics {

struct DisplayElement;
struct DisplayList;

// What one page's display list may hold, as held_by counts it, on both
// sides (the PostScript page and the PDF reader's page): a budget in bytes,
// not a count of elements, for real pages hold millions of them (a simple
// fill takes some 630 bytes, so a million of them take about a third of it,
// with room for the list's growth).
inline constexpr std::uint64_t kPageListByteBudget = std::uint64_t{2} << 30;

// What a heap block of `bytes` takes from the allocator: the bytes, its
// header, rounded to its alignment (none for no bytes).
constexpr std::uint64_t heap_block_bytes(std::uint64_t bytes) {
  if (bytes == 0) return 0;
  const std::uint64_t block = (bytes + 8 + 15) / 16 * 16;
  return block < 32 ? 32 : block;
}

// What an element holds: its memory (its slot in a list, the paths, stops,
// mesh parts and records it owns, and its nested lists with theirs; image
// samples and other parts shared between elements are not counted), and
// its elements (itself, those of its nested lists, and each triangle and
// patch of a mesh).
struct Holding {
  std::uint64_t bytes = 0;
  std::uint64_t elements = 0;
  Holding& operator+=(const Holding& o) {
    bytes += o.bytes;
    elements += o.elements;
    return *this;
  }
};
Holding held_by(const DisplayElement& e);
Holding held_by(const DisplayList& list);

}  // namespace vorn_graphics
