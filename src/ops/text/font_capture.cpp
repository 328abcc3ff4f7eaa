// Fonts frozen for the text records: the entries of a font dictionary that
// a device writing text reads (program, encoding, metrics, collection), as
// values that no restore can take away.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/hash.h"
#include "graphics/captured_font.h"
#include "ops/op_helpers.h"
#include "ops/text/font_capture.h"
#include "ops/text/show_ops.h"

namespace vorn_ops::show_ops {

namespace {
namespace font_freeze {

using vorn_core::DictKey;
using vorn_core::EntityId;
using vorn_core::ObjType;
using vorn_core::PsObject;
using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;
using Kind = FrozenValue::Kind;
using Key = vorn_graphics::FontCaptures::Key;

// The keys of a font dictionary that the writer reads. Everything else
// (glyph procedures, metrics overrides, the interpreter's own entries) is
// left in VM.
constexpr std::array<std::string_view, 13> kFontKeys = {
    "Encoding", "CharStrings",   "Private",        "_CFFData",       "_cff_global_subrs", "CFFData",   "FontFile",
    "FontBBox", "sfnts",         "FDepVector",     "CIDSystemInfo",  "GlyphDirectory",    "FontName"};
// A CIDFont brings its kind, its matrix and its font dictionaries with
// their selection too, from which the writer makes a CFF program of the
// glyphs of one of Type 1 charstrings. (Other fonts leave their matrix
// behind: each scaled copy of a font freezes alike.)
constexpr std::array<std::string_view, 4> kCidFontKeys = {"CIDFontType", "FontMatrix", "_cff_fd_array",
                                                          "_cff_fd_select"};

// How far below a font dictionary values are frozen: a font's values nest
// two or three deep (Private, its Subrs, their strings); the bound stops a
// dictionary that holds itself.
constexpr int kMaxDepth = 5;

using Part = vorn_graphics::FontCaptures::Part;

// Whether the dictionary or array still holds what it held when it was
// frozen: the same row, save id and count of writes.
bool part_holds(const Context& ctx, const Part& part) {
  const EntityId id{part.key.entity};
  const std::size_t rows = part.array ? ctx.arrays.half(id).entity_count()
                                      : (id.is_global() ? ctx.dicts.global : ctx.dicts.local).entity_count();
  if (id.index() >= rows) return false;
  const vorn_core::EntityMeta& meta = part.array ? ctx.arrays.meta(id) : ctx.dicts.meta(id);
  return meta.save_id == part.key.save_id && meta.writes == part.writes;
}

class Freezer {
 public:
  Freezer(Context& ctx, vorn_graphics::FontCaptures& captures) : ctx_(ctx), captures_(captures) {}

  std::shared_ptr<const FrozenDict> font(EntityId d, int depth) {
    // A descendant font is a part of its parent's capture.
    if (depth > 0) note_part(Key{d.raw, ctx_.dicts.meta(d).save_id}, ctx_.dicts.meta(d).writes, false);
    auto out = std::make_shared<FrozenDict>();
    for (const std::string_view key : kFontKeys) {
      const auto v = ctx_.dicts.get(d, ctx_.names, key);
      if (!v) continue;
      if (key == "FDepVector" && v->is(ObjType::Array)) {
        // The descendants are fonts of their own.
        note_part(Key{v->entity().raw, ctx_.arrays.meta(v->entity()).save_id}, ctx_.arrays.meta(v->entity()).writes,
                  true);
        auto list = std::make_shared<FrozenArray>();
        if (depth < kMaxDepth)
          for (const PsObject& item : copy_items(*v)) {
            FrozenValue f;
            if (item.is(ObjType::Dict)) {
              f.kind = Kind::Dict;
              f.dict = font(item.entity(), depth + 1);
            }
            list->push_back(std::move(f));
          }
        FrozenValue a;
        a.kind = Kind::Array;
        a.array = captures_.shared_part(std::shared_ptr<const FrozenArray>(std::move(list)));
        out->named.emplace(std::string(key), std::move(a));
        continue;
      }
      out->named.emplace(std::string(key), value(*v, depth + 1));
    }
    if (ctx_.dicts.get(d, ctx_.names, "CIDFontType"))
      for (const std::string_view key : kCidFontKeys)
        if (const auto v = ctx_.dicts.get(d, ctx_.names, key)) out->named.emplace(std::string(key), value(*v, depth + 1));
    // A descendant is a part like any other; the font itself is the
    // capture's, shared through by_content.
    if (depth > 0) return captures_.shared_part(std::move(out));
    return out;
  }

 private:
  // Copied out first: freezing may intern nothing, but the spans must not
  // be held across any other store access.
  std::vector<PsObject> copy_items(const PsObject& a) {
    const auto items = ctx_.arrays.view(a);
    return std::vector<PsObject>(items.begin(), items.end());
  }

  FrozenValue value(const PsObject& v, int depth) {
    FrozenValue f;
    switch (v.type()) {
      case ObjType::Integer:
        f.kind = Kind::Integer;
        f.integer = v.as_int();
        break;
      case ObjType::Real:
        f.kind = Kind::Real;
        f.real = v.number();
        break;
      case ObjType::Boolean:
        f.kind = Kind::Boolean;
        f.boolean = v.as_bool();
        break;
      case ObjType::Name:
        f.kind = Kind::Name;
        f.bytes = name_text(v.as_name());
        break;
      case ObjType::String: {
        // Written in place later (put, putinterval), it must be frozen again.
        ctx_.strings.watch(v.entity());
        const auto b = ctx_.strings.view(v);
        f.kind = Kind::String;
        f.bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(b.data()), b.size());
        break;
      }
      case ObjType::Array:
        if (depth > kMaxDepth) break;
        f.kind = Kind::Array;
        f.array = array(v, depth);
        break;
      case ObjType::Dict:
        if (depth > kMaxDepth) break;
        f.kind = Kind::Dict;
        f.dict = dict(v.entity(), depth);
        break;
      default: break;
    }
    return f;
  }

  std::shared_ptr<const std::string> name_text(vorn_core::NameId id) {
    // Encodings name the same glyphs over and over: one string a name.
    if (const auto it = names_.find(id); it != names_.end()) return it->second;
    auto s = std::make_shared<const std::string>(ctx_.names.bytes(id).value_or(""));
    names_.emplace(id, s);
    return s;
  }

  std::shared_ptr<const FrozenArray> array(const PsObject& a, int depth) {
    const vorn_core::EntityMeta& meta = ctx_.arrays.meta(a.entity());
    const Key e{a.entity().raw, meta.save_id};
    const std::uint32_t writes = meta.writes;
    note_part(e, writes, true);
    if (const auto it = captures_.arrays.find(e);
        it != captures_.arrays.end() && it->second.offset == a.view_offset() &&
        it->second.length == a.view_length() && it->second.writes == writes &&
        it->second.string_writes == ctx_.strings.watched_writes() && holds(it->second.beneath))
      return it->second.frozen;
    auto out = std::make_shared<FrozenArray>();
    const std::vector<PsObject> items = copy_items(a);
    out->reserve(items.size());
    open_.emplace_back();
    for (const PsObject& item : items) out->push_back(value(item, depth + 1));
    std::shared_ptr<const FrozenArray> shared = captures_.shared_part(std::shared_ptr<const FrozenArray>(std::move(out)));
    captures_.arrays[e] = {a.view_offset(), a.view_length(), writes, ctx_.strings.watched_writes(), shared,
                           close_beneath()};
    return shared;
  }

  std::shared_ptr<const FrozenDict> dict(EntityId d, int depth) {
    const std::uint32_t length = ctx_.dicts.length(d);
    const vorn_core::EntityMeta& meta = ctx_.dicts.meta(d);
    const Key key{d.raw, meta.save_id};
    const std::uint32_t writes = meta.writes;
    note_part(key, writes, false);
    if (const auto it = captures_.dicts.find(key); it != captures_.dicts.end() && it->second.length == length &&
                                                   it->second.writes == writes &&
                                                   it->second.string_writes == ctx_.strings.watched_writes() &&
                                                   holds(it->second.beneath))
      return it->second.frozen;
    std::vector<std::pair<DictKey, PsObject>> entries;
    entries.reserve(length);
    ctx_.dicts.entry(d).map.for_each([&](const DictKey& k, const PsObject& v) { entries.emplace_back(k, v); });
    auto out = std::make_shared<FrozenDict>();
    open_.emplace_back();
    for (const auto& [k, v] : entries) {
      if (const auto* n = std::get_if<DictKey::Name>(&k.v)) {
        out->named.emplace(*name_text(n->id), value(v, depth + 1));
      } else if (const auto* s = std::get_if<DictKey::String>(&k.v)) {
        out->named.emplace(s->bytes, value(v, depth + 1));
      } else if (const auto* i = std::get_if<DictKey::Int>(&k.v)) {
        out->numbered.emplace(i->value, value(v, depth + 1));
      }
    }
    std::shared_ptr<const FrozenDict> shared = captures_.shared_part(std::shared_ptr<const FrozenDict>(std::move(out)));
    captures_.dicts[key] = {length, writes, ctx_.strings.watched_writes(), shared, close_beneath()};
    return shared;
  }

 public:
  // The dictionaries and arrays frozen so far, each once.
  std::vector<vorn_graphics::FontCaptures::Part> parts;

 private:
  void note_part(const Key& key, std::uint32_t writes, bool is_array) {
    const Part part{key, writes, is_array};
    for (std::vector<Part>& beneath : open_)
      if (beneath.empty() || !(beneath.back() == part)) beneath.push_back(part);
    // Each once, however many values share it (a large font's arrays are
    // many: no search through the list).
    if (!noted_[is_array ? 1 : 0].insert(std::uint64_t{key.entity} | (std::uint64_t{key.save_id} << 32)).second)
      return;
    parts.push_back(part);
  }
  std::array<std::unordered_set<std::uint64_t>, 2> noted_;

  // A frozen dictionary or array taken again holds when what was frozen
  // with it does; those are then parts of this capture too, so that a
  // write to a Subrs array inside a Private dictionary taken again is seen.
  bool holds(const std::vector<Part>& beneath) {
    for (const Part& part : beneath)
      if (!part_holds(ctx_, part)) return false;
    for (const Part& part : beneath) note_part(part.key, part.writes, part.array);
    return true;
  }
  // The dictionaries and arrays noted since the dictionary or array being
  // frozen was opened (open_.emplace_back()), which it is frozen with.
  std::vector<Part> close_beneath() {
    std::vector<Part> beneath = std::move(open_.back());
    open_.pop_back();
    return beneath;
  }
  // One list for each dictionary and array being frozen, outermost first.
  std::vector<std::vector<Part>> open_;

  Context& ctx_;
  vorn_graphics::FontCaptures& captures_;
  std::unordered_map<vorn_core::NameId, std::shared_ptr<const std::string>> names_;
};

}  // namespace font_freeze
}  // namespace

namespace {
namespace font_freeze {

// The write counts of the two halves of the dictionary and array stores.
std::array<std::uint64_t, 2> dict_writes(const Context& ctx) {
  return {ctx.dicts.local.write_count(), ctx.dicts.global.write_count()};
}
std::array<std::uint64_t, 2> array_writes(const Context& ctx) {
  return {ctx.arrays.local.write_count(), ctx.arrays.global.write_count()};
}
// Compared count by count: at every show, where a call to compare bytes
// costs more than the comparison.
bool same_counts(const std::array<std::uint64_t, 2>& a, const std::array<std::uint64_t, 2>& b) {
  return a[0] == b[0] && a[1] == b[1];
}

// Whether every dictionary and array the capture froze still holds what
// it held: the same row, save id and count of writes. The dictionaries or
// the arrays of a half are looked at only when that half of their store
// was written at all since they were last found so: a program that defines
// in its own (local) dictionary between shows leaves a font's global
// parts unread.
bool parts_unchanged(const Context& ctx, vorn_graphics::FontCaptures::Font& font) {
  const std::array<std::uint64_t, 2> dicts_now = dict_writes(ctx);
  const std::array<std::uint64_t, 2> arrays_now = array_writes(ctx);
  for (std::size_t group = 0; group < 4; ++group) {
    const std::size_t half = group % 2;
    if (group < 2 ? dicts_now[half] == font.dict_writes[half] : arrays_now[half] == font.array_writes[half])
      continue;
    for (std::size_t i = font.part_groups[group]; i < font.part_groups[group + 1]; ++i)
      if (!part_holds(ctx, (*font.parts)[i])) return false;
  }
  font.dict_writes = dicts_now;
  font.array_writes = arrays_now;
  return true;
}

// What a capture of the font dictionary reads of it (the keys Freezer::font
// reads), in the words the interpreter holds the objects in: for each key
// whether it is there, then the object, and for a string the save in force
// when it was made, which tells a string made again in a place a restore
// freed from the one frozen there.
// Held in place: a font dictionary of every page's Tf is read so.
class Source {
 public:
  Source(const Context& ctx, EntityId d) {
    static_assert(sizeof(PsObject) == 2 * sizeof(std::uint64_t));
    for (const std::string_view key : kFontKeys) add(ctx, d, key);
    if (ctx.dicts.get(d, ctx.names, "CIDFontType"))
      for (const std::string_view key : kCidFontKeys) add(ctx, d, key);
  }
  std::span<const std::uint64_t> words() const { return {words_.data(), size_}; }
  std::uint64_t hash() const { return vorn_core::hash::hash_bytes(words_.data(), size_ * sizeof(std::uint64_t)); }

 private:
  void add(const Context& ctx, EntityId d, std::string_view key) {
    const auto v = ctx.dicts.get(d, ctx.names, key);
    words_[size_++] = v ? 1 : 0;
    if (!v) return;
    const auto object = std::bit_cast<std::array<std::uint64_t, 2>>(*v);
    words_[size_++] = object[0];
    words_[size_++] = object[1];
    if (v->is(ObjType::String)) words_[size_++] = ctx.strings.meta(v->entity()).save_id;
  }
  std::array<std::uint64_t, 4 * (kFontKeys.size() + kCidFontKeys.size())> words_{};
  std::size_t size_ = 0;
};

// The group of a part in Font::parts: its store, then its half.
std::size_t part_group(const vorn_graphics::FontCaptures::Part& part) {
  return (part.array ? 2 : 0) + (vorn_core::EntityId{part.key.entity}.is_global() ? 1 : 0);
}

}  // namespace font_freeze
}  // namespace

namespace {
namespace font_freeze {

// The capture of a font other than the one of the show before: found by
// its place, or frozen anew.
[[gnu::noinline]] vorn_graphics::FontCaptures::Font& capture_found_or_frozen(Context& ctx,
                                                                            vorn_graphics::FontCaptures& captures,
                                                                            vorn_core::EntityId font) {
  // Ids of the whole run: a text record kept past its document (in a form
  // cache) can never name another document's font.
  static std::atomic<std::uint32_t> next_id{1};
  if (captures.collections != ctx.gc_runs()) {
    // Kept captures stay valid (the text records hold them by id); only
    // the lookup by place can no longer be trusted.
    captures.dicts.clear();
    captures.arrays.clear();
    captures.fonts.clear();
    captures.by_source.clear();
    captures.recent = nullptr;
    captures.collections = ctx.gc_runs();
  }
  const std::uint32_t length = ctx.dicts.length(font);
  const vorn_core::EntityMeta& meta = ctx.dicts.meta(font);
  const font_freeze::Key key{font.raw, meta.save_id};
  const std::uint32_t writes = meta.writes;
  const std::uint64_t string_writes = ctx.strings.watched_writes();
  const auto holds = [&](vorn_graphics::FontCaptures::Font& f) {
    return f.length == length && f.writes == writes && f.string_writes == string_writes &&
           font_freeze::parts_unchanged(ctx, f);
  };
  if (captures.recent && captures.recent_key == key && holds(*captures.recent)) return *captures.recent;
  if (const auto it = captures.fonts.find(key); it != captures.fonts.end() && holds(it->second)) {
    captures.recent = &it->second;
    captures.recent_key = key;
    return it->second;
  }
  const font_freeze::Source source(ctx, font);
  const std::uint64_t source_hash = source.hash();
  for (auto [it, end] = captures.by_source.equal_range(source_hash); it != end; ++it) {
    // A dictionary that holds what an earlier capture froze (every page's
    // makefont copy of a font, as pdftops' Tf makes one at every change of
    // font): that capture's, under an id of its own, while its parts hold.
    const auto made = captures.fonts.find(it->second);
    if (made == captures.fonts.end() || !std::ranges::equal(made->second.source, source.words()) ||
        made->second.string_writes != string_writes || !font_freeze::parts_unchanged(ctx, made->second))
      continue;
    vorn_graphics::FontCaptures::Font shared;
    shared.length = length;
    shared.writes = writes;
    auto capture = std::make_shared<vorn_graphics::CapturedFont>(*made->second.capture);
    capture->id = next_id.fetch_add(1, std::memory_order_relaxed);
    shared.capture = capture;
    shared.parts = made->second.parts;
    shared.part_groups = made->second.part_groups;
    shared.dict_writes = made->second.dict_writes;
    shared.array_writes = made->second.array_writes;
    shared.string_writes = string_writes;
    vorn_graphics::FontCaptures::Font& entry = captures.fonts[key];
    entry = std::move(shared);
    captures.by_id[capture->id] = std::move(capture);
    captures.recent = &entry;
    captures.recent_key = key;
    return entry;
  }
  font_freeze::Freezer freezer(ctx, captures);
  std::shared_ptr<const vorn_graphics::FrozenDict> frozen = freezer.font(font, 0);
  // The dictionary keeps an id of its own (its text is its own), but what
  // it froze to is shared with the capture that froze to the same. Its
  // parts are those of the captures before that hold the same, so that
  // only captures whose digests agree are compared, and by pointers.
  const std::uint64_t digest = captures.digests.of(*frozen);
  auto capture = std::make_shared<vorn_graphics::CapturedFont>();
  bool known = false;
  for (auto [it, end] = captures.by_content.equal_range(digest); it != end && !known; ++it)
    if (vorn_graphics::frozen_values::same(*it->second->dict, *frozen)) {
      frozen = it->second->dict;
      capture->program_digest = it->second->program_digest;
      known = true;
    }
  if (!known) capture->program_digest = captures.digests.of_program(*frozen);
  capture->id = next_id.fetch_add(1, std::memory_order_relaxed);
  capture->dict = std::move(frozen);
  vorn_graphics::FontCaptures::Font& entry = captures.fonts[key];
  entry = {};
  entry.length = length;
  entry.writes = writes;
  entry.capture = capture;
  std::vector<vorn_graphics::FontCaptures::Part> parts = std::move(freezer.parts);
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return font_freeze::part_group(a) < font_freeze::part_group(b); });
  for (std::size_t group = 0, i = 0; group < 4; ++group) {
    entry.part_groups[group] = i;
    while (i < parts.size() && font_freeze::part_group(parts[i]) == group) ++i;
    entry.part_groups[group + 1] = i;
  }
  entry.parts = std::make_shared<const std::vector<vorn_graphics::FontCaptures::Part>>(std::move(parts));
  entry.dict_writes = font_freeze::dict_writes(ctx);
  entry.array_writes = font_freeze::array_writes(ctx);
  entry.string_writes = ctx.strings.watched_writes();
  entry.source.assign(source.words().begin(), source.words().end());
  captures.by_source.emplace(source_hash, key);
  captures.by_id[capture->id] = capture;
  if (!known) captures.by_content.emplace(digest, capture);
  captures.recent = &entry;
  captures.recent_key = key;
  return entry;
}

}  // namespace font_freeze
}  // namespace

// At every show: the font of the show before, with no collection since and
// no dictionary, array or frozen string written since its parts were found
// unchanged, is that capture's (its row holds the same dictionary: a
// restore that drops rows, and a collection, count as writes).
// So too where only a half of the dictionaries in which the capture froze
// none was written (a program defining in its own dictionary between
// shows, as dvips' pages do at every word) and the font's own dictionary
// holds: the same save id, count of writes and length.
[[gnu::hot]] vorn_graphics::FontCaptures::Font& capture_font_entry(Context& ctx, vorn_graphics::FontCaptures& captures,
                                                                   vorn_core::EntityId font) {
  if (captures.recent && captures.collections == ctx.gc_runs() && captures.recent_key.entity == font.raw &&
      captures.recent->string_writes == ctx.strings.watched_writes() &&
      font_freeze::same_counts(captures.recent->array_writes, font_freeze::array_writes(ctx))) [[likely]] {
    vorn_graphics::FontCaptures::Font& f = *captures.recent;
    const std::array<std::uint64_t, 2> dicts_now = font_freeze::dict_writes(ctx);
    if (font_freeze::same_counts(f.dict_writes, dicts_now)) [[likely]]
      return f;
    const bool parts_unwritten = (dicts_now[0] == f.dict_writes[0] || f.part_groups[0] == f.part_groups[1]) &&
                                 (dicts_now[1] == f.dict_writes[1] || f.part_groups[1] == f.part_groups[2]);
    if (parts_unwritten) {
      const vorn_core::EntityMeta& meta = ctx.dicts.meta(font);
      if (meta.save_id == captures.recent_key.save_id && meta.writes == f.writes && ctx.dicts.length(font) == f.length) {
        f.dict_writes = dicts_now;
        return f;
      }
    }
  }
  return font_freeze::capture_found_or_frozen(ctx, captures, font);
}

vorn_graphics::SharedCapturedFont capture_font(Context& ctx, vorn_graphics::FontCaptures& captures,
                                               vorn_core::EntityId font) {
  return capture_font_entry(ctx, captures, font).capture;
}

}  // namespace vorn_ops::show_ops
