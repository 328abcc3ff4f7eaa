#pragma once
// The glyph cache of one font dictionary, held by the Context per font and
// filled by the text operators. Outlines are kept in glyph space and shared
// by reference count, so a hit costs no copy; the caller transforms them by
// FontMatrix x CTM on every use. Type 3 glyphs keep the display elements
// their procedure emitted, in device space at the captured origin.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/object.h"
#include "geometry/geometry.h"
#include "graphics/display_list.h"

namespace vorn_core {

struct CachedGlyph {
  std::shared_ptr<const std::vector<vorn_geometry::PathSegment>> path;
  std::array<double, 2> width{0, 0};  // advance (wx, wy), glyph space
};

// Only glyphs whose procedure declared a cache device are cached, and
// only while the CTM keeps the linear part it was captured with: the
// elements are in device space, so a new size or angle draws them again.
struct CachedType3Glyph {
  std::vector<vorn_graphics::DisplayElement> elements;
  std::array<double, 2> origin{0, 0};  // device-space origin of the captured run
  std::array<double, 2> width{0, 0};   // as given to setcachedevice(2)
  std::array<double, 4> ctm{1, 0, 0, 1};  // a b c d of the CTM at capture
};

// The strings of a Type 42 font's sfnts array joined into one font, with
// what it was made from: the array's elements and the write counts of the
// string stores at the time (see FlatStore::write_count).
struct JoinedSfnts {
  std::vector<PsObject> parts;
  std::uint64_t string_writes = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
};

struct GlyphCache {
  std::unordered_map<std::uint8_t, CachedType3Glyph> type3;  // by character code
  std::unordered_map<NameId, CachedGlyph> by_name;           // name-keyed Type 1 and CFF fonts
  std::unordered_map<std::uint16_t, CachedGlyph> by_gid;     // TrueType fonts
  std::unordered_map<std::int32_t, CachedGlyph> by_cid;      // CIDFont descendants
};

}  // namespace vorn_core
