#pragma once
// The glyph cache of one font dictionary, held by the Context per font and
// filled by the text operators. Outlines are kept in glyph space and shared
// by reference count, so a hit costs no copy; the caller transforms them by
// FontMatrix x CTM on every use. Type 3 glyphs keep the display elements
// their procedure emitted, in device space at the captured origin.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/hash.h"
#include "core/object.h"
#include "geometry/geometry.h"
#include "graphics/element_list.h"

namespace vorn_core {

struct CachedGlyph {
  std::shared_ptr<const std::vector<vorn_geometry::PathSegment>> path;
  std::array<double, 2> width{0, 0};  // advance (wx, wy), glyph space
};

// Only glyphs whose procedure declared a cache device are cached, each
// under the glyph-to-device matrix it was drawn with: the elements are in
// device space, so a new size or angle draws them again.
struct Type3Key {
  std::uint8_t code = 0;
  // a b c d of FontMatrix x CTM, then where FontMatrix moves the glyph
  // origin in device space (FontMatrix's translation through the CTM).
  std::array<double, 6> matrix{};
  bool operator==(const Type3Key&) const = default;
};

struct Type3KeyHash {
  std::size_t operator()(const Type3Key& k) const noexcept {
    std::uint64_t h = k.code;
    // + 0.0 makes -0.0 hash as 0.0, which it equals.
    for (const double v : k.matrix) h = hash::mix64(h ^ std::bit_cast<std::uint64_t>(v + 0.0));
    return static_cast<std::size_t>(h);
  }
};

struct CachedType3Glyph {
  std::vector<vorn_graphics::DisplayElement> elements;
  std::array<double, 2> origin{0, 0};  // device-space origin of the captured run
  std::array<double, 2> width{0, 0};   // as given to setcachedevice(2)
  // False for a glyph drawn while painting reached no page (the null
  // device): its procedure ran as it would have been cached, but what it
  // painted was never recorded, so only its width serves; where painting
  // is kept it is drawn again, and that entry takes its place.
  bool painted = true;
};

// The strings of a Type 42 font's sfnts array joined into one font, with
// what it was made from: the array's elements and the write counts of the
// string stores at the time (see FlatStore::write_count).
struct JoinedSfnts {
  std::vector<PsObject> parts;
  std::uint64_t string_writes = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
};

// What a font's cached glyphs were drawn from: the font dictionary and the
// dictionaries and arrays of its program that it holds, however deep
// (CharStrings, Private and its Subrs, sfnts, FDArray and the Private
// dictionaries and Subrs of its entries, a Type 3 font's procedures and
// Encoding), each with its row's save id and count of writes
// (EntityMeta::writes), and the write counts of the stores when all of
// them were last found so. While the counts stay, or every part does, the
// glyphs are what the font still draws; the strings of the program are
// watched (FlatStore::watch), and a write to any watched string empties the
// cache. A program of more parts than are noted is not `whole`: its glyphs
// are kept for one show at most.
struct GlyphProgram {
  struct Part {
    EntityId entity;
    std::uint32_t save_id = 0;
    std::uint32_t writes = 0;
  };
  std::vector<Part> dicts;
  std::vector<Part> arrays;
  std::array<std::uint64_t, 2> dict_writes{};   // local, global
  std::array<std::uint64_t, 2> array_writes{};  // local, global
  std::uint64_t string_writes = 0;              // of watched strings
  bool whole = true;
};

// The font a font made by makefont or scalefont was first copied from, and
// whether the two shared their glyph programs (and so one glyph cache) when
// last looked at, with the two rows' save ids and writes then: the answer
// holds while neither dictionary has been written since.
struct GlyphCacheOrigin {
  EntityId origin;
  bool looked = false;
  bool shares = false;
  std::uint32_t font_save_id = 0, font_writes = 0;
  std::uint32_t origin_save_id = 0, origin_writes = 0;
};

struct GlyphCache {
  // The outlines kept, of the three maps of outlines below.
  std::size_t outline_count() const noexcept { return by_name.size() + by_gid.size() + by_cid.size(); }

  GlyphProgram program;
  std::unordered_map<Type3Key, CachedType3Glyph, Type3KeyHash> type3;
  // The widths Type 3 glyphs declared with setcachedevice(2), by code,
  // whatever the matrix: stringwidth reuses them without running the
  // procedure again.
  std::unordered_map<std::uint8_t, std::array<double, 2>> type3_widths;
  // This cache's share of Context::glyph_cache_type3_weight.
  std::size_t type3_weight = 0;
  std::unordered_map<NameId, CachedGlyph> by_name;           // name-keyed Type 1 and CFF fonts
  std::unordered_map<std::uint16_t, CachedGlyph> by_gid;     // TrueType fonts
  std::unordered_map<std::int32_t, CachedGlyph> by_cid;      // CIDFont descendants
};

}  // namespace vorn_core
