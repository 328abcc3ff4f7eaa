/*
 * Adds up the memory and the number of elements that display elements and lists hold, for
 * budgeting. held_by goes through walk, which charges each element with own and follows nested
 * lists with a work stack. Given a SampleLedger, image sample blocks are charged when the ledger
 * first sees them; without one they are left out. text_element_holding and mesh_part_bytes give
 * the cost of a text element and of one mesh part from their parameters alone.
 */
#include "graphics/list_holding.h"

#include <vector>

#include "graphics/display_list.h"

namespace vorn_graphics {

namespace {
namespace held_memory {

// Capacity and not size, since spare room in a vector is allocated too.
std::uint64_t doubles(const std::vector<double>& v) { return heap_block_bytes(v.capacity() * sizeof(double)); }

std::uint64_t path(const PsPath& p) { return heap_block_bytes(p.capacity() * sizeof(PathSegment)); }

std::uint64_t stroke(const StrokeParams& p) { return doubles(p.dash); }

// Counted for every element that holds them, shared or not, as when each
// held a copy: the list's budget stays what it was.
std::uint64_t stops(const ColorStops& s) { return s.held_bytes(); }

// The element's record and what it owns, its nested lists apart; image
// samples with a ledger.
Holding own(const DisplayElement& e, SampleLedger* samples) {
  using E = DisplayElement;
  std::uint64_t bytes = sizeof(DisplayElement);
  std::uint64_t elements = 1;
  switch (e.kind()) {
    case E::kFill: bytes += path(std::get<E::Fill>(e.v).path); break;
    case E::kStroke: {
      const auto& s = std::get<E::Stroke>(e.v);
      bytes += path(s.path) + stroke(s.params);
      break;
    }
    case E::kClip: {
      const auto& c = std::get<E::Clip>(e.v);
      bytes += path(c.path);
      // The optional stroke is charged as a block of its own, plus the dash array it owns.
      if (c.params.stroke) bytes += heap_block_bytes(sizeof(StrokeParams)) + stroke(*c.params.stroke);
      break;
    }
    case E::kAxialShading: bytes += stops(std::get<E::AxialShading>(e.v).params.stops); break;
    case E::kRadialShading: bytes += stops(std::get<E::RadialShading>(e.v).params.stops); break;
    case E::kMeshShading: {
      const auto& t = std::get<E::MeshShading>(e.v).params.triangles;
      bytes += heap_block_bytes(t.capacity() * sizeof(ShadingTriangle));
      // Triangles count as elements as well, so a mesh of 500 adds up to 501 with its own record.
      elements += t.size();
      for (const ShadingTriangle& tri : t)
        for (const ShadingVertex& v : tri.vertices) bytes += doubles(v.components);
      break;
    }
    case E::kPatchShading: {
      const auto& p = std::get<E::PatchShading>(e.v).params.patches;
      bytes += heap_block_bytes(p.capacity() * sizeof(ShadingPatch));
      elements += p.size();
      for (const ShadingPatch& patch : p) {
        bytes += heap_block_bytes(patch.points.capacity() * sizeof(patch.points[0]));
        for (const auto& c : patch.components) bytes += doubles(c);
      }
      break;
    }
    case E::kPatternFill: {
      const auto& p = std::get<E::PatternFill>(e.v).params;
      bytes += path(p.path);
      if (p.stroke) bytes += heap_block_bytes(sizeof(StrokeParams)) + stroke(*p.stroke);
      break;
    }
    case E::kImage: {
      const auto& image = std::get<E::Image>(e.v);
      // first_sight dereferences its argument, so missing samples must be filtered out here.
      if (samples && image.samples) bytes += samples->first_sight(image.samples);
      if (samples && image.jpeg && image.jpeg->data) bytes += samples->first_sight(image.jpeg->data);
      break;
    }
    // Returned directly because that function already includes the element's record and its count
    // of 1; adding its bytes to the running total would charge the record twice.
    case E::kText: return text_element_holding(*std::get<E::Text>(e.v).params);
    default: break;
  }
  return {bytes, elements};
}

// Nested lists are not checked for repeats: a list reached by two routes is charged twice. Image
// samples differ, as the ledger recognises a block it has already charged.
Holding walk(const DisplayElement& e, SampleLedger* samples) {
  Holding held = own(e, samples);
  const DisplayList* nested[2];
  const std::size_t n = nested_lists(e, nested);
  if (n == 0) return held;
  // Nesting depth comes from the input: the lists are walked flat.
  std::vector<const DisplayList*> work(nested, nested + n);
  while (!work.empty()) {
    const DisplayList* list = work.back();
    work.pop_back();
    for (const DisplayElement& c : list->elements) {
      held += own(c, samples);
      // Reusing `nested` is fine because the first pointers were copied into `work` beforehand.
      // `list` is a copy as well, so growth of `work` does not disturb the loop.
      const std::size_t k = nested_lists(c, nested);
      work.insert(work.end(), nested, nested + k);
    }
  }
  return held;
}

}  // namespace held_memory
}  // namespace

Holding held_by(const DisplayElement& e) { return held_memory::walk(e, nullptr); }

[[gnu::hot]] Holding text_element_holding(const TextParams& t) {
  std::uint64_t bytes = sizeof(DisplayElement) + heap_block_bytes(sizeof(TextParams)) +
                        heap_block_bytes(t.codes.capacity()) + heap_block_bytes(t.font_name.capacity());
  // These parts are optional and sit in a separate block. An empty glyph name adds nothing,
  // whereas the code and font name strings above are charged whatever their length.
  if (t.glyph_parts) {
    const TextGlyphParts& parts = *t.glyph_parts;
    bytes += heap_block_bytes(sizeof(TextGlyphParts)) +
             (parts.glyph_name.empty() ? 0 : heap_block_bytes(parts.glyph_name.capacity())) +
             heap_block_bytes(parts.advances.capacity() * sizeof(parts.advances[0])) +
             heap_block_bytes(parts.procedure_glyphs.capacity() * sizeof(ProcedureGlyph));
  }
  return {bytes, 1};
}

Holding held_by(const DisplayElement& e, SampleLedger& samples) { return held_memory::walk(e, &samples); }

std::uint64_t mesh_part_bytes(int shading_type, std::size_t k) {
  const std::uint64_t components = heap_block_bytes(k * sizeof(double));
  // Types up to 5 are charged as triangles with three vertices of k components. Type 6 is charged
  // as a patch with 12 points and higher types with 16, each with four corner colours. For k = 3 a
  // triangle costs its record plus three blocks of 3 doubles.
  if (shading_type <= 5) return sizeof(ShadingTriangle) + 3 * components;
  const std::size_t points = shading_type == 6 ? 12 : 16;
  return sizeof(ShadingPatch) + heap_block_bytes(points * sizeof(std::array<double, 2>)) + 4 * components;
}

// `samples` must not be null. The ledger's entries do not keep the samples alive, so the address
// of a freed block can come back with new contents.
std::uint64_t SampleLedger::first_sight(const SharedBytes& samples) {
  auto [at, added] = seen_.try_emplace(samples.get(), samples);
  if (!added) {
    // A live entry means this block is already charged. An expired one means the address now
    // belongs to another block, so the entry is renewed and the new block charged.
    if (!at->second.expired()) return 0;
    at->second = samples;
  }
  // The samples' block, and the block that holds the vector and its count.
  return heap_block_bytes(samples->capacity()) + heap_block_bytes(sizeof(Bytes) + 2 * sizeof(long));
}

Holding held_by(const DisplayList& list) {
  Holding held;
  // Uses the overload without a ledger, so image samples are not in the sum. The DisplayList
  // object itself is not charged either, and an empty list gives a default Holding.
  for (const DisplayElement& e : list.elements) held += held_by(e);
  return held;
}

}  // namespace vorn_graphics
