// Save and restore over copy-on-write local VM.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"

namespace {

using namespace vorn_core;

std::string text(const Context& ctx, const PsObject& s) {
  auto b = ctx.strings.view(s);
  return std::string(b.begin(), b.end());
}

// Writes like an operator does: the copy-on-write check first.
void write_string(Context& ctx, const PsObject& s, std::string_view bytes) {
  ASSERT_TRUE(ctx.cow_check_string(s.entity()));
  auto out = ctx.strings.view_mut(s);
  ASSERT_EQ(out.size(), bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

void put_element(Context& ctx, const PsObject& a, std::uint32_t i, PsObject v) {
  ASSERT_TRUE(ctx.cow_check_array(a.entity()));
  ctx.arrays.set_element(a.entity(), a.view_offset() + i, v);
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

TEST(SaveRestore, LocalWritesAreUndoneNewEntitiesKept) {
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
  EXPECT_EQ(text(ctx, after), "bbb");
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
  EXPECT_TRUE(ctx.save_stack.top()->records.empty());
  ASSERT_TRUE(ctx.vm_restore(id));
  EXPECT_EQ(ctx.arrays.get_element(g.entity(), 0), PsObject::integer(42));
}

TEST(SaveRestore, NestedLevelsRestoreToTheOldest) {
  Context ctx;
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(0)});
  const std::uint32_t A = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(1));
  put_element(ctx, a, 0, PsObject::integer(11));  // one copy per level
  EXPECT_EQ(ctx.save_stack.top()->records.size(), 1u);
  const std::uint32_t B = save(ctx);
  put_element(ctx, a, 0, PsObject::integer(2));
  EXPECT_EQ(ctx.save_stack.top()->records.size(), 1u);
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
  EXPECT_TRUE(ctx.save_stack.top()->records.empty());
}

}  // namespace
