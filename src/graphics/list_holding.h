#pragma once
// What a display list holds, in memory and in elements, for producers that
// bound the lists they make.

#include <cstdint>

namespace vorn_graphics {

struct DisplayElement;
struct DisplayList;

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
