// The glyph caches of the text operators: outlines by name, glyph index
// and CID, and the elements and widths of Type 3 glyphs, each bounded, and
// each kept only while the font program its glyphs were drawn from stays
// as it was.

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/glyph_cache.h"
#include "graphics/display_list.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_core::GlyphProgram;
using vorn_core::NameId;

namespace glyph_caching {

using vorn_core::ObjType;
using vorn_core::PsObject;

// The parts of a program noted at most: a font holds a few dozen
// dictionaries and arrays, a bitmap font one array per glyph. Past them a
// program is not whole, and its glyphs are not kept from show to show:
// checking as many parts at every show would cost more than drawing the
// glyphs again.
constexpr std::size_t kMaxProgramParts = std::size_t{1} << 14;

std::array<std::uint64_t, 2> dict_writes(const Context& ctx) {
  return {ctx.dicts.local.write_count(), ctx.dicts.global.write_count()};
}
std::array<std::uint64_t, 2> array_writes(const Context& ctx) {
  return {ctx.arrays.local.write_count(), ctx.arrays.global.write_count()};
}

GlyphProgram::Part part_of(EntityId entity, const vorn_core::EntityMeta& meta) {
  return {entity, meta.save_id, meta.writes};
}

// The font dictionary's program: what the font holds (CharStrings,
// Private, Encoding, sfnts, GlyphDirectory, FDArray, BuildChar, a Type 3
// font's dictionary of glyph procedures), what those hold but procedures
// (Subrs, the dictionaries of FDArray), and so on down to the Subrs of
// their Private dictionaries, each part once however often it is held.
// The strings of every level but the font's own are watched (charstrings,
// sfnts, Subrs), not the font's (its names, a buffer its procedures write
// into). The procedures of a Type 3 font draw its glyphs, so their
// elements are followed too (the procedures a glyph procedure holds, the
// arrays and strings it paints from); another font's procedures draw
// nothing and stay unnoted.
GlyphProgram program_of(Context& ctx, EntityId font) {
  const auto type = ctx.dicts.get(font, ctx.well_known(vorn_core::WellKnown::FontType));
  const bool procedures_draw = type && type->is(ObjType::Integer) && type->as_int() == 3;
  GlyphProgram program;
  program.dicts.push_back(part_of(font, ctx.dicts.meta(font)));
  std::unordered_set<std::uint32_t> dicts_seen{font.raw}, arrays_seen;
  std::vector<PsObject> level{PsObject::dict(font)};
  std::vector<PsObject> next;
  for (int depth = 1; !level.empty() && program.whole; ++depth) {
    const auto note = [&](const PsObject& v) {
      if (v.is(ObjType::String)) {
        if (depth > 1) ctx.strings.watch(v.entity());
        return;
      }
      const bool dict = v.is(ObjType::Dict);
      if (!dict && !v.is(ObjType::Array) && !v.is(ObjType::PackedArray)) return;
      if (!dict && depth > 1 && v.executable() && !procedures_draw) return;
      if (!(dict ? dicts_seen : arrays_seen).insert(v.entity().raw).second) return;
      if (program.dicts.size() + program.arrays.size() >= kMaxProgramParts) {
        program.whole = false;
        return;
      }
      if (dict) {
        program.dicts.push_back(part_of(v.entity(), ctx.dicts.meta(v.entity())));
        next.push_back(v);
      } else {
        program.arrays.push_back(part_of(v.entity(), ctx.arrays.meta(v.entity())));
        if (!v.executable() || procedures_draw) next.push_back(v);
      }
    };
    next.clear();
    for (const PsObject& container : level) {
      if (container.is(ObjType::Dict)) {
        ctx.dicts.entry(container.entity()).map.for_each([&](const vorn_core::DictKey&, const PsObject& v) { note(v); });
      } else {
        for (const PsObject& v : ctx.arrays.view(container)) note(v);
      }
      if (!program.whole) break;
    }
    level.swap(next);
  }
  program.dict_writes = dict_writes(ctx);
  program.array_writes = array_writes(ctx);
  program.string_writes = ctx.strings.watched_writes();
  if (!program.whole) {
    // Counts no store reaches, so that every show finds the program
    // changed and drops the glyphs.
    program.dicts.clear();
    program.arrays.clear();
    program.dict_writes = {~std::uint64_t{0}, ~std::uint64_t{0}};
    program.string_writes = ~std::uint64_t{0};
  }
  return program;
}

// The row of a part as it is now; none when a restore dropped it.
const vorn_core::EntityMeta* row_of(const Context& ctx, const GlyphProgram::Part& part, bool arrays) {
  const std::size_t rows =
      arrays ? ctx.arrays.half(part.entity).entity_count() : ctx.dicts.half(part.entity).entity_count();
  if (part.entity.index() >= rows) return nullptr;
  return arrays ? &ctx.arrays.meta(part.entity) : &ctx.dicts.meta(part.entity);
}

// Whether each part is still the row it was, unwritten since.
bool parts_hold(const Context& ctx, const std::vector<GlyphProgram::Part>& parts, bool arrays) {
  for (const GlyphProgram::Part& part : parts) {
    const vorn_core::EntityMeta* meta = row_of(ctx, part, arrays);
    if (!meta || meta->save_id != part.save_id || meta->writes != part.writes) return false;
  }
  return true;
}

// The counts of writes of the parts taken again, as they are now; false
// when a part is no longer the row it was.
bool parts_taken_again(const Context& ctx, std::vector<GlyphProgram::Part>& parts, bool arrays) {
  for (GlyphProgram::Part& part : parts) {
    const vorn_core::EntityMeta* meta = row_of(ctx, part, arrays);
    if (!meta || meta->save_id != part.save_id) return false;
    part.writes = meta->writes;
  }
  return true;
}

// Whether the program is as it was, some store having been written since
// it was last found so; the store counts are taken again when it is.
[[gnu::noinline]] bool program_holds(const Context& ctx, GlyphProgram& program) {
  if (ctx.strings.watched_writes() != program.string_writes) return false;
  const std::array<std::uint64_t, 2> dicts_now = dict_writes(ctx);
  const std::array<std::uint64_t, 2> arrays_now = array_writes(ctx);
  if (dicts_now != program.dict_writes && !parts_hold(ctx, program.dicts, false)) return false;
  if (arrays_now != program.array_writes && !parts_hold(ctx, program.arrays, true)) return false;
  program.dict_writes = dicts_now;
  program.array_writes = arrays_now;
  return true;
}

// At every show: while no store was written, five comparisons.
bool program_unchanged(const Context& ctx, GlyphProgram& program) {
  return (dict_writes(ctx) == program.dict_writes && array_writes(ctx) == program.array_writes &&
          ctx.strings.watched_writes() == program.string_writes) ||
         program_holds(ctx, program);
}

// The cache emptied, its program taken as it is now; a program that is
// not whole, which may have changed in any part since the last show, is
// kept as it is (taking it again would find it no smaller).
[[gnu::noinline]] void start_again(Context& ctx, vorn_core::GlyphCache& cache, EntityId owner) {
  ctx.glyph_cache_outlines -= std::min(ctx.glyph_cache_outlines, cache.outline_count());
  ctx.glyph_cache_type3_weight -= std::min(ctx.glyph_cache_type3_weight, cache.type3_weight);
  GlyphProgram program = cache.program.whole ? program_of(ctx, owner) : std::move(cache.program);
  cache = vorn_core::GlyphCache{};
  cache.program = std::move(program);
}

// The cache of a font, made (with its program taken) on first use.
vorn_core::GlyphCache& cache_of(Context& ctx, EntityId owner) {
  const auto [at, made] = ctx.glyph_caches.try_emplace(owner);
  if (made) at->second.program = program_of(ctx, owner);
  return at->second;
}

void make_room_for_outline(Context& ctx) {
  if (ctx.glyph_cache_outlines < kGlyphCacheCap) return;
  for (auto& [font, cache] : ctx.glyph_caches) {
    cache.by_name.clear();
    cache.by_gid.clear();
    cache.by_cid.clear();
  }
  ctx.glyph_cache_outlines = 0;
}

// The entry of a font's cache under a key, copied, or nothing.
template <auto Map, class Key>
auto cached(const Context& ctx, EntityId owner, const Key& key) {
  using Entries = std::remove_cvref_t<decltype(std::declval<const vorn_core::GlyphCache&>().*Map)>;
  std::optional<typename Entries::mapped_type> out;
  if (const auto c = ctx.glyph_caches.find(owner); c != ctx.glyph_caches.end()) {
    const Entries& entries = c->second.*Map;
    if (const auto e = entries.find(key); e != entries.end()) out = e->second;
  }
  return out;
}

// The entry of a font's cache under a key itself, or nullptr.
template <auto Map, class Key>
auto cached_entry(const Context& ctx, EntityId owner, const Key& key) {
  using Entries = std::remove_cvref_t<decltype(std::declval<const vorn_core::GlyphCache&>().*Map)>;
  const typename Entries::mapped_type* out = nullptr;
  if (const auto c = ctx.glyph_caches.find(owner); c != ctx.glyph_caches.end()) {
    const Entries& entries = c->second.*Map;
    if (const auto e = entries.find(key); e != entries.end()) out = &e->second;
  }
  return out;
}

// An outline kept under a key of one of a font's outline maps, counted
// once however often it is kept again; the entry kept.
template <auto Map, class Key>
const vorn_core::CachedGlyph& cache_outline(Context& ctx, EntityId owner, const Key& key, vorn_core::CachedGlyph g) {
  make_room_for_outline(ctx);
  const auto [at, added] = (cache_of(ctx, owner).*Map).insert_or_assign(key, std::move(g));
  if (added) ++ctx.glyph_cache_outlines;
  return at->second;
}

// Roughly the bytes a Type 3 entry keeps alive: its elements, their path
// segments and image samples.
std::size_t type3_weight(const vorn_core::CachedType3Glyph& g) {
  using vorn_graphics::DisplayElement;
  std::size_t w = sizeof(vorn_core::Type3Key) + sizeof(vorn_core::CachedType3Glyph) + kType3EntryOverhead;
  for (const DisplayElement& e : g.elements) {
    w += sizeof(DisplayElement);
    if (const auto* f = e.get_if<DisplayElement::Fill>()) w += f->path.size() * sizeof(vorn_geometry::PathSegment);
    if (const auto* k = e.get_if<DisplayElement::Stroke>()) w += k->path.size() * sizeof(vorn_geometry::PathSegment);
    if (const auto* i = e.get_if<DisplayElement::Image>(); i && i->samples) w += i->samples->size();
  }
  return w;
}

constexpr std::size_t kType3WidthWeight = sizeof(std::uint8_t) + sizeof(std::array<double, 2>) + kType3EntryOverhead;

// Past the cap every Type 3 entry and width goes, as the outlines do.
void make_room_for_type3(Context& ctx, std::size_t weight) {
  if (ctx.glyph_cache_type3_weight + weight <= kType3CacheCap) return;
  for (auto& [font, cache] : ctx.glyph_caches) {
    cache.type3.clear();
    cache.type3_widths.clear();
    cache.type3_weight = 0;
  }
  ctx.glyph_cache_type3_weight = 0;
}

}  // namespace glyph_caching
}  // namespace

void check_glyph_cache(Context& ctx, EntityId owner) {
  const auto it = ctx.glyph_caches.find(owner);
  if (it != ctx.glyph_caches.end() && !glyph_caching::program_unchanged(ctx, it->second.program))
    glyph_caching::start_again(ctx, it->second, owner);
}

void glyph_procedure_ran(Context& ctx, EntityId owner) {
  const auto it = ctx.glyph_caches.find(owner);
  if (it == ctx.glyph_caches.end()) return;
  GlyphProgram& program = it->second.program;
  if (!program.whole) return;  // its glyphs go at the next show whatever the procedure wrote
  if (glyph_caching::parts_taken_again(ctx, program.dicts, false) &&
      glyph_caching::parts_taken_again(ctx, program.arrays, true)) {
    program.dict_writes = glyph_caching::dict_writes(ctx);
    program.array_writes = glyph_caching::array_writes(ctx);
    program.string_writes = ctx.strings.watched_writes();
  } else {
    program = glyph_caching::program_of(ctx, owner);
  }
}

const vorn_core::CachedGlyph* cached_by_name(const Context& ctx, EntityId owner, NameId glyph) {
  return glyph_caching::cached_entry<&vorn_core::GlyphCache::by_name>(ctx, owner, glyph);
}

std::optional<vorn_core::CachedGlyph> cached_by_gid(const Context& ctx, EntityId owner, std::uint16_t gid) {
  return glyph_caching::cached<&vorn_core::GlyphCache::by_gid>(ctx, owner, gid);
}

const vorn_core::CachedGlyph& cache_by_name(Context& ctx, EntityId owner, NameId glyph, vorn_core::CachedGlyph g) {
  return glyph_caching::cache_outline<&vorn_core::GlyphCache::by_name>(ctx, owner, glyph, std::move(g));
}

void cache_by_gid(Context& ctx, EntityId owner, std::uint16_t gid, vorn_core::CachedGlyph g) {
  glyph_caching::cache_outline<&vorn_core::GlyphCache::by_gid>(ctx, owner, gid, std::move(g));
}

std::optional<vorn_core::CachedGlyph> cached_by_cid(const Context& ctx, EntityId owner, std::int32_t cid) {
  return glyph_caching::cached<&vorn_core::GlyphCache::by_cid>(ctx, owner, cid);
}

void cache_by_cid(Context& ctx, EntityId owner, std::int32_t cid, vorn_core::CachedGlyph g) {
  glyph_caching::cache_outline<&vorn_core::GlyphCache::by_cid>(ctx, owner, cid, std::move(g));
}

const vorn_core::CachedType3Glyph* cached_type3(const Context& ctx, EntityId owner, const vorn_core::Type3Key& key) {
  const auto c = ctx.glyph_caches.find(owner);
  if (c == ctx.glyph_caches.end()) return nullptr;
  const auto g = c->second.type3.find(key);
  return g == c->second.type3.end() ? nullptr : &g->second;
}

void cache_type3(Context& ctx, EntityId owner, const vorn_core::Type3Key& key, vorn_core::CachedType3Glyph g) {
  const std::size_t weight = glyph_caching::type3_weight(g);
  // One glyph heavier than the whole cache is drawn again at each use.
  if (weight > kType3CacheCap) return;
  glyph_caching::make_room_for_type3(ctx, weight);
  vorn_core::GlyphCache& cache = glyph_caching::cache_of(ctx, owner);
  if (const auto old = cache.type3.find(key); old != cache.type3.end()) {
    const std::size_t w = std::min(cache.type3_weight, glyph_caching::type3_weight(old->second));
    cache.type3_weight -= w;
    ctx.glyph_cache_type3_weight -= std::min(ctx.glyph_cache_type3_weight, w);
    cache.type3.erase(old);
  }
  cache.type3.emplace(key, std::move(g));
  cache.type3_weight += weight;
  ctx.glyph_cache_type3_weight += weight;
}

void cache_type3(Context& ctx, EntityId owner, const vorn_core::Type3Key& key, const vorn_graphics::DisplayList& list,
                 std::size_t start, std::array<double, 2> origin, std::array<double, 2> width, bool painted) {
  if (list.size() < start) return;
  const auto added = list.elements_from(start);
  if (!std::all_of(added.begin(), added.end(), paint_ops::replays_in_glyph_entry)) return;
  vorn_core::CachedType3Glyph g{{}, origin, width, painted};
  if (painted) g.elements = vorn_graphics::copy_elements(added);
  cache_type3(ctx, owner, key, std::move(g));
}

std::optional<std::array<double, 2>> cached_type3_width(const Context& ctx, EntityId owner, std::uint8_t code) {
  return glyph_caching::cached<&vorn_core::GlyphCache::type3_widths>(ctx, owner, code);
}

void cache_type3_width(Context& ctx, EntityId owner, std::uint8_t code, std::array<double, 2> width) {
  glyph_caching::make_room_for_type3(ctx, glyph_caching::kType3WidthWeight);
  vorn_core::GlyphCache& cache = glyph_caching::cache_of(ctx, owner);
  if (!cache.type3_widths.insert_or_assign(code, width).second) return;
  cache.type3_weight += glyph_caching::kType3WidthWeight;
  ctx.glyph_cache_type3_weight += glyph_caching::kType3WidthWeight;
}

}  // namespace vorn_ops::show_ops
