// Save and restore over copy-on-write local VM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "graphics/device.h"
#include "graphics/display_list.h"

namespace {

using namespace vorn_core;

std::string text(const Context& ctx, const PsObject& s) {
  auto b = ctx.strings.view(s);
  return std::string(b.begin(), b.end());
}

// Writes like an operator does: the copy-on-write check first.
void write_string(Context& ctx, const PsObject& s, std::string_view bytes) {
  ASSERT_TRUE(ctx.cow_check_string(s));
  auto out = ctx.strings.view_mut(s);
  ASSERT_EQ(out.size(), bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

void put_element(Context& ctx, const PsObject& a, std::uint32_t i, PsObject v) {
  ASSERT_TRUE(ctx.cow_check_array(a.entity(), a.view_offset() + i, 1));
  ctx.arrays.set_element(a.entity(), a.view_offset() + i, v);
}

// Blocks of strings or arrays the innermost level saved.
std::size_t saved_at_top(const Context& ctx, SaveKind kind) {
  const SaveLevel& top = *ctx.save_stack.top();
  return kind == SaveKind::String ? ctx.save_stack.saved_strings.blocks.size() - top.saved_strings_from
                                  : ctx.save_stack.saved_arrays.blocks.size() - top.saved_arrays_from;
}

std::uint32_t save(Context& ctx) {
  auto s = ctx.vm_save();
  EXPECT_TRUE(s);
  EXPECT_EQ(s->type(), ObjType::Save);
  EXPECT_EQ(s->attrs(), attr::kLiteral);
  return s->index();
}

TEST(SaveRestore, NoWritesChangeNothingAndTheGraphicsStateComesBack) {
  Context ctx;
  const PsObject s = *ctx.new_string("abc");
  const auto strings_before = ctx.strings.local.entity_count();
  const std::uint32_t id = save(ctx);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(ctx.gstate_stack.size(), 1u);
  EXPECT_TRUE(ctx.gstate_stack.back().made_by_save);
  ctx.gstate.line_width = 7;
  ctx.gstate.line_cap = 2;
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(ctx.gstate.line_width, 1.0);
  EXPECT_EQ(ctx.gstate.line_cap, 0);
  EXPECT_TRUE(ctx.gstate_stack.empty());
  EXPECT_EQ(text(ctx, s), "abc");
  EXPECT_EQ(ctx.strings.local.entity_count(), strings_before);
  EXPECT_TRUE(ctx.save_stack.empty());
}

TEST(SaveRestore, LocalWritesAreUndoneNewEntitiesDropped) {
  Context ctx;
  const PsObject before = *ctx.new_string("old");
  const PsObject view = before.subview(1, 2);  // a second view sees the same bytes
  const std::uint32_t id = save(ctx);
  write_string(ctx, before, "new");
  EXPECT_EQ(text(ctx, view), "ew");
  const PsObject after = *ctx.new_string("aaa");
  EXPECT_EQ(ctx.strings.meta(after.entity()).save_id, id);
  write_string(ctx, after, "bbb");
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(text(ctx, before), "old");
  EXPECT_EQ(text(ctx, view), "ld");
  // What was made since the save is gone with it.
  EXPECT_TRUE(ctx.entity_dropped(SaveKind::String, after.entity()));
  // The entity is copied again by the next save's first write.
  const std::uint32_t id2 = save(ctx);
  EXPECT_EQ(id2, 2u);  // ids are never reused
  write_string(ctx, before, "xyz");
  ASSERT_TRUE(ctx.vm_restore(id2));
  EXPECT_EQ(text(ctx, before), "old");
}

TEST(SaveRestore, GlobalWritesAreKept) {
  Context ctx;
  ctx.vm_global = true;
  const PsObject g = *ctx.new_array_nulls(2);
  ASSERT_TRUE(g.entity().is_global());
  EXPECT_EQ(g.attrs(), 0x34);
  ctx.vm_global = false;
  const std::uint32_t id = save(ctx);
  put_element(ctx, g, 0, PsObject::integer(42));
  EXPECT_TRUE(saved_at_top(ctx, SaveKind::Array) == 0);
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(ctx.arrays.get_element(g.entity(), 0), PsObject::integer(42));
}

TEST(SaveRestore, NestedLevelsRestoreToTheOldest) {
  Context ctx;
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(0)});
  const std::uint32_t A = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(1));
  put_element(ctx, a, 0, PsObject::integer(11));  // one copy per level
  EXPECT_EQ(saved_at_top(ctx, SaveKind::Array), 1u);
  const std::uint32_t B = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(2));
  EXPECT_EQ(saved_at_top(ctx, SaveKind::Array), 1u);
  EXPECT_EQ(ctx.save_stack.depth(), 2u);

  ASSERT_TRUE(ctx.vm_restore(A));
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(0));
  EXPECT_TRUE(ctx.save_stack.empty());
  auto r = ctx.vm_restore(B);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PsError::InvalidRestore);
}

TEST(SaveRestore, InnerRestoreKeepsTheOuterLevel) {
  Context ctx;
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(0)});
  const std::uint32_t A = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(1));
  const std::uint32_t B = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(2));
  ASSERT_TRUE(ctx.vm_restore(B));
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(1));
  put_element(ctx, a, 0, PsObject::integer(3));  // copied again for A
  ASSERT_TRUE(ctx.vm_restore(A));
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(0));
}

TEST(SaveRestore, UnknownIdChangesNothing) {
  Context ctx;
  const std::uint32_t id = save(ctx);
  ctx.packing = true;
  const auto gen = ctx.dict_generation;
  auto r = ctx.vm_restore(id + 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PsError::InvalidRestore);
  EXPECT_EQ(ctx.save_stack.depth(), 1u);
  EXPECT_TRUE(ctx.packing);
  EXPECT_EQ(ctx.dict_generation, gen);
}

TEST(SaveRestore, SettingsAndDictionaryStackComeBack) {
  Context ctx;
  ctx.object_format = 1;
  const std::uint32_t id = save(ctx);
  ctx.packing = true;
  ctx.vm_global = true;
  ctx.object_format = 3;
  const PsObject d1 = ctx.new_dict(4);
  const PsObject d2 = ctx.new_dict(4);
  ctx.dict_stack.push_back(d1.entity());
  ctx.dict_stack.push_back(d2.entity());
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_FALSE(ctx.packing);
  EXPECT_FALSE(ctx.vm_global);
  EXPECT_EQ(ctx.object_format, 1u);
  EXPECT_EQ(ctx.dict_stack.size(), 3u);

  // A stack made shallower after the save stays as it is.
  const PsObject d3 = ctx.new_dict(4);
  ctx.dict_stack.push_back(d3.entity());
  const std::uint32_t id2 = save(ctx);
  ctx.dict_stack.pop_back();
  ASSERT_TRUE(ctx.vm_restore(id2));
  EXPECT_EQ(ctx.dict_stack.size(), 3u);
}

TEST(SaveRestore, DefinitionsAreUndoneAndTheNameCacheDropped) {
  Context ctx;
  const NameId x = ctx.names.intern("x");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));
  const std::uint32_t id = save(ctx);
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(2)));
  const NameId y = ctx.names.intern("y");
  ASSERT_TRUE(ctx.dict_def(y, PsObject::integer(3)));
  EXPECT_EQ(ctx.save_stack.top()->records.size(), 1u);  // userdict copied once
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(2));
  EXPECT_EQ(ctx.dict_load(y), PsObject::integer(3));  // both cached
  const auto gen = ctx.dict_generation;
  EXPECT_EQ(ctx.name_cache[x].generation, gen);
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_GT(ctx.dict_generation, gen);
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  EXPECT_FALSE(ctx.dict_load(y));
  // systemdict lives in global VM: a definition there is kept.
  ctx.dict_stack.push_back(ctx.well_known_dicts.systemdict);
  const std::uint32_t id2 = save(ctx);
  ASSERT_TRUE(ctx.dict_def(y, PsObject::integer(4)));
  ASSERT_TRUE(ctx.vm_restore(id2));
  EXPECT_EQ(ctx.dict_load(y), PsObject::integer(4));
}

TEST(SaveRestore, ParametersInLocalVmAreUndone) {
  Context ctx;
  const EntityId up = ctx.well_known_dicts.user_params;
  const NameId key = *ctx.names.find("MaxOpStack");
  const std::uint32_t id = save(ctx);
  ASSERT_TRUE(ctx.cow_check_dict(up));
  ctx.dicts.put(up, key, PsObject::integer(300000));
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(ctx.dicts.get(up, key), PsObject::integer(0));
}

TEST(SaveRestore, GsaveStackIsSnapshot) {
  Context ctx;
  ctx.gstate.line_width = 2;
  ctx.gstate_stack.push_back(GstateEntry{ctx.gstate, false});
  const std::uint32_t id = save(ctx);
  ASSERT_EQ(ctx.gstate_stack.size(), 2u);
  EXPECT_TRUE(ctx.gstate_stack[1].made_by_save);
  EXPECT_EQ(ctx.gstate_stack[1].state.line_width, 2.0);
  ctx.gstate_stack.push_back(GstateEntry{ctx.gstate, false});
  ctx.gstate_stack.front().state.line_width = 9;
  ASSERT_TRUE(ctx.vm_restore(id));
  ASSERT_EQ(ctx.gstate_stack.size(), 1u);
  EXPECT_EQ(ctx.gstate_stack[0].state.line_width, 2.0);
  EXPECT_FALSE(ctx.gstate_stack[0].made_by_save);
}

TEST(SaveRestore, AllocationStampsFollowTheInnermostSave) {
  Context ctx;
  const PsObject s0 = *ctx.new_string("a");
  EXPECT_EQ(ctx.strings.meta(s0.entity()).save_level, 0u);
  save(ctx);
  const std::uint32_t inner = save(ctx);
  const PsObject s2 = *ctx.new_string("b");
  EXPECT_EQ(ctx.strings.meta(s2.entity()).save_level, 2u);
  EXPECT_EQ(ctx.strings.meta(s2.entity()).save_id, inner);
  const PsObject d = ctx.new_dict(3, "mine");
  EXPECT_EQ(ctx.dicts.meta(d.entity()).save_level, 2u);
  EXPECT_EQ(ctx.dicts.get_name(d.entity()), "mine");
  // Written at its own level: nothing to copy.
  write_string(ctx, s2, "c");
  EXPECT_TRUE(saved_at_top(ctx, SaveKind::String) == 0);
}

// Sizes of every local half, to compare before a save and after its
// restore.
struct Sizes {
  std::size_t strings, string_bytes, arrays, array_elements, dicts, dict_records;
  bool operator==(const Sizes&) const = default;
};
Sizes sizes(const Context& ctx) {
  return {ctx.strings.local.entity_count(), ctx.strings.local.element_count(), ctx.arrays.local.entity_count(),
          ctx.arrays.local.element_count(),  ctx.dicts.local.entity_count(),    ctx.dicts.local.record_count()};
}

TEST(SaveRestore, RestoreCutsTheStoresBackToTheirSizesAtTheSave) {
  Context ctx;
  const PsObject s = *ctx.new_string("keep");
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(1), PsObject::integer(2)});
  const PsObject d = ctx.new_dict(4, "old");
  const Sizes before = sizes(ctx);
  const std::uint32_t outer = save(ctx);
  // New objects, copies of old ones written after the save, a nested level.
  (void)*ctx.new_string_zeroed(30000);
  (void)*ctx.new_array_nulls(100);
  (void)ctx.new_dict(10, "new");
  write_string(ctx, s, "KEEP");
  put_element(ctx, a, 1, PsObject::integer(20));
  ASSERT_TRUE(ctx.cow_check_dict(d.entity()));
  ctx.dicts.put(d.entity(), ctx.names.intern("k"), *ctx.new_string("v"));
  save(ctx);
  (void)*ctx.new_string("inner");
  write_string(ctx, s, "kEEP");
  EXPECT_NE(sizes(ctx), before);

  ASSERT_TRUE(ctx.vm_restore(outer));
  EXPECT_EQ(sizes(ctx), before);
  EXPECT_EQ(text(ctx, s), "keep");
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 1), PsObject::integer(2));
  EXPECT_EQ(ctx.dicts.length(d.entity()), 0u);

  // The rows are reused: a new entity takes the first dropped one and
  // reads only its own contents.
  const PsObject fresh = *ctx.new_string("fresh");
  EXPECT_EQ(fresh.entity().index(), before.strings);
  EXPECT_EQ(text(ctx, fresh), "fresh");
  const PsObject nulls = *ctx.new_array_nulls(3);
  EXPECT_EQ(ctx.arrays.get_element(nulls.entity(), 0), PsObject::null());
}

TEST(SaveRestore, AnInnerRestoreKeepsWhatTheOuterLevelMade) {
  Context ctx;
  save(ctx);
  const PsObject kept = *ctx.new_string("outer");
  const Sizes at_inner = sizes(ctx);
  const std::uint32_t inner = save(ctx);
  (void)*ctx.new_string("gone");
  write_string(ctx, kept, "OUTER");
  ASSERT_TRUE(ctx.vm_restore(inner));
  EXPECT_EQ(sizes(ctx), at_inner);
  EXPECT_EQ(text(ctx, kept), "outer");
}

// A restore run by a procedure that an operator called through exec_sync
// leaves alone what existed when the call began: the operator may still
// hold its ids.
TEST(SaveRestore, ARestoreInsideASynchronousRunKeepsWhatTheCallerHeld) {
  Context ctx;
  ctx.exec_callback = [](Context& c, PsObject save_obj) -> Status {
    (void)c.new_string("made inside");
    return c.vm_restore(save_obj.index()) ? kStatusOk : to_status(PsError::InvalidRestore);
  };
  const std::uint32_t id = save(ctx);
  const PsObject held = *ctx.new_string("held by the caller");
  const Sizes at_call = sizes(ctx);
  ASSERT_EQ(ctx.exec_sync(PsObject::save(id)), kStatusOk);
  EXPECT_TRUE(ctx.save_stack.empty());
  EXPECT_EQ(sizes(ctx), at_call);
  EXPECT_EQ(text(ctx, held), "held by the caller");
}

// An entity made without a save stamp while a save is active (the
// interpreter's own dictionaries made on first use) outlives the restore.
TEST(SaveRestore, UnstampedEntitiesOutliveTheRestore) {
  Context ctx;
  const std::uint32_t id = save(ctx);
  (void)*ctx.new_string("stamped");
  const PsObject own = PsObject::string(*ctx.strings.allocate_from(std::string_view("own")), 0, 3);
  const EntityId own_dict = ctx.dicts.allocate(5, "own");
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_FALSE(ctx.entity_dropped(SaveKind::String, own.entity()));
  EXPECT_FALSE(ctx.entity_dropped(SaveKind::Dict, own_dict));
  EXPECT_EQ(text(ctx, own), "own");
  EXPECT_EQ(ctx.dicts.get_name(own_dict), "own");
}

// Nothing outside VM keeps the id of a dropped dictionary: a reused row
// must not find the old font's glyphs or the old page device's device.
TEST(SaveRestore, IdsOfDroppedDictionariesAreForgotten) {
  Context ctx;
  const PsObject old_font = ctx.new_dict(5, "old font");
  ctx.glyph_caches[old_font.entity()];
  const std::uint32_t id = save(ctx);
  const PsObject font = ctx.new_dict(5, "font");
  const PsObject pd = ctx.new_dict(5, "pagedevice");
  ctx.glyph_caches[font.entity()];
  ctx.form_cache[font.entity()];
  ctx.device_page_device = pd.entity();
  ctx.parked_devices.push_back(ParkedDevice{pd.entity(), std::make_unique<vorn_graphics::NullDevice>(1, 1)});
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(ctx.glyph_caches.size(), 1u);
  EXPECT_TRUE(ctx.glyph_caches.contains(old_font.entity()));
  EXPECT_TRUE(ctx.form_cache.empty());
  EXPECT_FALSE(ctx.device_page_device.has_value());
  EXPECT_TRUE(ctx.parked_devices.empty());
}

// What the interpreter keeps beyond restore (resource definitions, gstate
// objects) keeps what it refers to; a later write into a kept entity is
// still undone by the restore of its save.
TEST(SaveRestore, KeptEntitiesOutliveTheRestoreAndTheirWritesAreUndone) {
  Context ctx;
  const std::uint32_t outer = save(ctx);
  const PsObject kept = *ctx.new_string("kept");
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(1)});
  ctx.keep_local_so_far();
  const Sizes at_keep = sizes(ctx);
  const std::uint32_t inner = save(ctx);
  put_element(ctx, a, 0, *ctx.new_string("newer"));
  write_string(ctx, kept, "KEPT");
  ASSERT_TRUE(ctx.vm_restore(inner));
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(1));
  ASSERT_TRUE(ctx.vm_restore(outer));
  EXPECT_FALSE(ctx.entity_dropped(SaveKind::String, kept.entity()));
  EXPECT_EQ(text(ctx, kept), "kept");
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(1));
  EXPECT_EQ(ctx.strings.local.entity_count(), at_keep.strings);
}

}  // namespace

// ---- Saved blocks ----

namespace saved_model {

// The interpreter's strings and arrays beside a plain model of their
// contents, with one snapshot of the model per open save.
struct Entities {
  std::vector<PsObject> objects;                 // strings first, then arrays
  std::vector<std::vector<std::int32_t>> model;  // one per object: bytes or integers
  std::size_t strings = 0;
};

std::vector<std::int32_t> read(const Context& ctx, const PsObject& o) {
  std::vector<std::int32_t> v;
  if (o.is(ObjType::String)) {
    for (const std::uint8_t b : ctx.strings.view(o)) v.push_back(b);
  } else {
    for (const PsObject& e : ctx.arrays.view(o)) v.push_back(e.is(ObjType::Integer) ? e.as_int() : -1);
  }
  return v;
}

}  // namespace saved_model

// Writes of every width into strings and arrays of one block and of many,
// through their own objects and through views sharing their storage, at
// randomly nested save levels, with restores to random levels between:
// after each restore every object reads what a plain model of the same
// writes holds, and collections on the way keep what the levels saved.
TEST(SaveRestore, WritesUnderNestedSavesComeBackExactly) {
  Context ctx;
  saved_model::Entities es;
  const auto add = [&](PsObject o, std::vector<std::int32_t> m) {
    (void)ctx.op_stack.push(o);  // reachable, for the collections
    es.objects.push_back(o);
    es.model.push_back(std::move(m));
  };
  for (const std::uint32_t n : {10u, 1024u, 1025u, 5000u}) {
    const PsObject s = *ctx.new_string_zeroed(n);
    add(s, std::vector<std::int32_t>(n, 0));
  }
  es.strings = es.objects.size();
  for (const std::uint32_t n : {6u, 64u, 65u, 300u}) {
    const std::vector<PsObject> zeros(n, PsObject::integer(0));
    add(*ctx.new_array(zeros), std::vector<std::int32_t>(n, 0));
  }
  std::vector<std::vector<std::vector<std::int32_t>>> snapshots;  // per open level
  std::vector<std::uint32_t> ids;
  std::uint32_t rng = 12345;
  const auto next = [&](std::uint32_t bound) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % bound;
  };
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t what = next(100);
    if (what < 8 && ids.size() < 40) {
      snapshots.push_back(es.model);
      ids.push_back(save(ctx));
    } else if (what < 14 && !ids.empty()) {
      const std::size_t to = next(static_cast<std::uint32_t>(ids.size()));
      ASSERT_TRUE(ctx.vm_restore(ids[to]));
      es.model = snapshots[to];
      ids.resize(to);
      snapshots.resize(to);
      for (std::size_t i = 0; i < es.objects.size(); ++i)
        ASSERT_EQ(saved_model::read(ctx, es.objects[i]), es.model[i]) << "object " << i << " step " << step;
    } else if (what < 15) {
      ctx.collect_garbage(true);
    } else {
      // A window of one object, written through a view that begins at a
      // random place of the entity when `through_view`.
      const std::size_t k = next(static_cast<std::uint32_t>(es.objects.size()));
      const PsObject whole = es.objects[k];
      const std::uint32_t n = whole.view_length();
      const std::uint32_t start = next(n);
      const std::uint32_t length = 1 + next(std::min<std::uint32_t>(n - start, next(4) == 0 ? n : 70));
      const std::uint32_t view_at = next(start + 1);
      const PsObject view = whole.subview(view_at, n - view_at);
      const std::uint32_t at = view.view_offset() + (start - view_at);
      const std::int32_t value = static_cast<std::int32_t>(next(250)) + 1;
      if (k < es.strings) {
        ASSERT_TRUE(ctx.cow_check_string(view.entity(), at, length));
        auto bytes = ctx.strings.get_mut(view.entity(), at, length);
        std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(value));
      } else {
        ASSERT_TRUE(ctx.cow_check_array(view.entity(), at, length));
        for (std::uint32_t i = 0; i < length; ++i)
          ctx.arrays.set_element(view.entity(), at + i, PsObject::integer(value));
      }
      std::fill_n(es.model[k].begin() + start, length, value);
    }
  }
  if (!ids.empty()) {
    ASSERT_TRUE(ctx.vm_restore(ids.front()));
    for (std::size_t i = 0; i < es.objects.size(); ++i)
      EXPECT_EQ(saved_model::read(ctx, es.objects[i]), snapshots.front()[i]) << "object " << i;
  }
}

// A level keeps the blocks it writes, not the entity they lie in: 5,000
// nested saves that each write one element of one 20,000-element array
// (and one byte of a 20,000,000-byte string) hold a few megabytes, where
// a copy of the whole array per level held 1.6 GB.
TEST(SaveRestore, NestedSavesHoldWhatTheyWriteNotWhatTheyWriteInto) {
  Context ctx;
  ctx.save_stack.levels.reserve(5000);
  const PsObject a = *ctx.new_array_nulls(20000);
  const PsObject s = *ctx.new_string_zeroed(20000000);
  const std::size_t before = vm_bytes_held();
  const std::uint32_t first = save(ctx);
  for (std::uint32_t i = 0; i < 5000; ++i) {
    if (i > 0) save(ctx);
    put_element(ctx, a, i * 4, PsObject::integer(static_cast<std::int32_t>(i) + 1));
    ASSERT_TRUE(ctx.cow_check_string(s.entity(), i * 4000, 1));
    ctx.strings.put_byte(s.entity(), i * 4000, 7);
  }
  EXPECT_LT(vm_bytes_held() - before, std::size_t{32} << 20);
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 4 * 4999), PsObject::integer(5000));
  ASSERT_TRUE(ctx.vm_restore(first));
  for (std::uint32_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(ctx.arrays.get_element(a.entity(), i * 4), PsObject::null()) << i;
    ASSERT_EQ(ctx.strings.get_byte(s.entity(), i * 4000), 0) << i;
  }
  EXPECT_LT(vm_bytes_held(), before + (std::size_t{1} << 20));
}

// An entity saved whole at an outer level is not saved again there after
// an inner level that wrote it is restored: a job's level does not gather
// a copy of an array for every page.
TEST(SaveRestore, AnInnerRestoreLeavesTheOuterLevelsSaveInForce) {
  Context ctx;
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(0)});
  const PsObject d = ctx.new_dict(4);
  const NameId k = ctx.names.intern("k");
  const std::uint32_t job = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(1));
  ASSERT_TRUE(ctx.cow_check_dict(d.entity()));
  ctx.dicts.put(d.entity(), k, PsObject::integer(1));
  for (int page = 0; page < 10; ++page) {
    const std::uint32_t p = save(ctx);
    put_element(ctx, a, 0, PsObject::integer(100 + page));
    ASSERT_TRUE(ctx.cow_check_dict(d.entity()));
    ctx.dicts.put(d.entity(), k, PsObject::integer(100 + page));
    ASSERT_TRUE(ctx.vm_restore(p));
    const PsObject before_page = PsObject::integer(1 + page);  // written at the job level
    EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), before_page);
    EXPECT_EQ(ctx.dicts.get(d.entity(), k), before_page);
    put_element(ctx, a, 0, PsObject::integer(2 + page));
    ASSERT_TRUE(ctx.cow_check_dict(d.entity()));
    ctx.dicts.put(d.entity(), k, PsObject::integer(2 + page));
  }
  EXPECT_EQ(saved_at_top(ctx, SaveKind::Array), 1u);
  EXPECT_EQ(ctx.save_stack.top()->records.size(), 1u);
  ASSERT_TRUE(ctx.vm_restore(job));
  EXPECT_EQ(ctx.arrays.get_element(a.entity(), 0), PsObject::integer(0));
  EXPECT_FALSE(ctx.dicts.get(d.entity(), k));
}

// What a level saved is reached through the level alone: a string that
// only an old element held, and an array that nothing else holds any
// more, outlive a collection and read as they were after the restore.
TEST(SaveRestore, WhatALevelSavedOutlivesACollection) {
  Context ctx;
  // `other` lies below `a`: were it freed, `a` would slide into its place.
  const PsObject other = *ctx.new_array(std::vector<PsObject>(300, PsObject::integer(5)));
  const PsObject held = *ctx.new_string("only the old element holds me");
  const PsObject a = *ctx.new_array(std::vector<PsObject>(300, held));
  (void)ctx.op_stack.push(a);
  const std::uint32_t id = save(ctx);
  for (std::uint32_t i = 0; i < 300; i += 7) put_element(ctx, a, i, PsObject::integer(1));
  put_element(ctx, other, 299, PsObject::integer(6));
  // `other` is reached by nothing but the level now, and every element
  // that held the string was written.
  (void)ctx.op_stack.push(*ctx.new_string_zeroed(1 << 20));
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(a);
  for (std::uint32_t i = 0; i < 300; ++i)
    if (i % 7 != 0) put_element(ctx, a, i, PsObject::integer(2));
  ctx.collect_garbage(true);
  (void)*ctx.new_string("made after the collection");
  (void)*ctx.new_array_nulls(600);
  ASSERT_TRUE(ctx.vm_restore(id));
  for (std::uint32_t i = 0; i < 300; ++i) {
    const PsObject e = ctx.arrays.get_element(a.entity(), i);
    ASSERT_TRUE(e.is(ObjType::String)) << i;
    ASSERT_EQ(text(ctx, e), "only the old element holds me") << i;
  }
  EXPECT_EQ(ctx.arrays.get_element(other.entity(), 299), PsObject::integer(5));
}

// The table of saved blocks against an ordered model: keys of a few levels
// and entities, many of whose probes collide and wrap past the end, inserted
// and erased in a mixed order (erasing shifts the entries after a hole back),
// then erased newest level first as a restore does; in a table that stays
// at its first size, and in one that grows.
TEST(SaveRestore, TheTableOfSavedBlocksFindsWhatItHolds) {
  struct Case {
    std::uint32_t levels, entities, blocks;
    int rounds;
  };
  for (const Case c : {Case{1, 1, 31, 20000}, Case{1, 3, 10, 20000}, Case{4, 6, 120, 4000}}) {
    SCOPED_TRACE(c.blocks);
    SavedBlockTable table;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> model;
    std::uint64_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<std::uint32_t>((seed >> 33) % n);
    };
    const auto check_all = [&] {
      ASSERT_EQ(table.size(), model.size());
      for (std::uint32_t level = 1; level <= c.levels; ++level)
        for (std::uint32_t entity = 0; entity < c.entities; ++entity)
          for (std::uint32_t block = 0; block < c.blocks; ++block) {
            const auto it = model.find({level, entity, block});
            std::uint32_t* count = table.find(SavedBlockKey{level, entity, block});
            ASSERT_EQ(count != nullptr, it != model.end()) << level << " " << entity << " " << block;
            if (count) {
              ASSERT_EQ(*count, it->second);
            }
          }
    };
    for (int round = 0; round < c.rounds; ++round) {
      const SavedBlockKey k{1 + next(c.levels), next(c.entities), next(c.blocks)};
      if (next(3) == 0) {
        table.erase(k);
        model.erase({k.level, k.entity, k.block});
      } else {
        table.insert(k) = k.level * 1000 + k.block;
        model[{k.level, k.entity, k.block}] = k.level * 1000 + k.block;
      }
      if (round % 50 == 0) check_all();
    }
    check_all();
    for (std::uint32_t level = c.levels; level >= 1; --level) {
      for (auto it = model.begin(); it != model.end();) {
        if (std::get<0>(it->first) != level) {
          ++it;
          continue;
        }
        table.erase(SavedBlockKey{level, std::get<1>(it->first), std::get<2>(it->first)});
        it = model.erase(it);
      }
      check_all();
    }
    EXPECT_TRUE(table.empty());
    table.release();
    EXPECT_EQ(table.bytes(), 0u);
    EXPECT_EQ(table.find(SavedBlockKey{1, 0, 0}), nullptr);
  }
}
