#pragma once
// What a display list holds, in memory and in elements, for producers that
// bound the lists they make.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "graphics/shared_types.h"

namespace vorn_graphics {

struct DisplayElement;
struct DisplayList;
struct TextParams;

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
// samples only when a SampleLedger is given, other parts shared between
// elements never), and its elements (itself, those of its nested lists,
// and each triangle and patch of a mesh).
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
// held_by of a Text element holding `text` (which nests no list and holds
// no samples), for the painting of text, which adds one at every show.
Holding text_element_holding(const TextParams& text);

// What one triangle (shading types 4 and 5) or patch (6 and 7) with `k`
// colour values a vertex or corner adds to a mesh element, as held_by
// counts it: for producers that cut a mesh to the memory left.
std::uint64_t mesh_part_bytes(int shading_type, std::size_t k);

// The image sample buffers a page's list has been counted for. Elements
// share their samples (an image drawn again from the PDF reader's image
// cache, a form or a pattern cell painted again), so each buffer counts
// once, however many elements hold it, and a page of many images ends at
// its budget as a page of many paths does.
class SampleLedger {
 public:
  // The memory of `samples` the first time this ledger sees that buffer
  // (or a new one made where a freed one was), 0 after.
  std::uint64_t first_sight(const SharedBytes& samples);
  void clear() noexcept { seen_.clear(); }

 private:
  std::unordered_map<const Bytes*, std::weak_ptr<const Bytes>> seen_;
};

// held_by, with the samples of the images the element holds (nested lists
// included) that `samples` has not seen yet, which it then has.
Holding held_by(const DisplayElement& e, SampleLedger& samples);

}  // namespace vorn_graphics
