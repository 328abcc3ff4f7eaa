// save and restore: the invalidrestore checks (operand, execution and
// dictionary stacks, group depth), what restore brings back (VM contents,
// graphics state, clip elements, user parameters), glyph-cache pruning,
// deep nesting; and the other VM operators.

#include <gtest/gtest.h>

#include <memory>

#include "core/context.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/ps_test_util.h"
#include "ops/language/vm_ops.h"

namespace {

using namespace vorn_core;
using vorn_graphics::DisplayElement;
using vorn_test::Ps;
using vorn_test::PsCase;

TEST(VmOps, Cases) {
  Ps ps;
  const PsCase cases[] = {
      {"save restore", ""},
      {"save (abc) exch restore", "(abc) -save- !invalidrestore"},
      {"save [1] exch restore", "[1] -save- !invalidrestore"},
      {"save dup restore", "-save- -save- !invalidrestore"},
      // Global objects made after the save do not count.
      {"save true setglobal 1 dict exch restore currentglobal", "<<>> false"},
      {"save false setglobal (x) true setglobal exch restore", "(x) -save- !invalidrestore"},
      // Objects made before the save do not count either.
      {"/s (abc) def save s exch restore s", "(abc) (abc)"},
      {"/s (abc) def save s 0 88 put restore s", "(abc)"},
      {"1 restore", "1 !typecheck"},
      {"restore", "!stackunderflow"},
      {"1 setglobal", "1 !typecheck"},
      {"true setglobal currentglobal false setglobal currentglobal", "true false"},
      {"3 vmreclaim", "3 !rangecheck"},
      {"-2 vmreclaim 2 vmreclaim", ""},
      {"1.0 vmreclaim", "1.0 !typecheck"},
      {"1 gcheck /n gcheck", "true true"},
      {"currentdict gcheck", "false"},
      {"systemdict begin currentdict gcheck end", "true"},
      {"(x) gcheck true setglobal (y) gcheck false setglobal", "false true"},
      {"save gcheck", "true"},
      // The packing flag and the allocation mode come back too.
      {"save true setpacking true setglobal restore currentpacking currentglobal", "false false"},
  };
  // Each program on a fresh interpreter: a refused restore leaves its level
  // open, and the allocation mode as the program set it.
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

TEST(VmOps, Vmstatus) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("vmstatus");
  ASSERT_EQ(ctx.op_stack.size(), 3u);
  EXPECT_EQ(ctx.op_stack.at(0), PsObject::integer(0));
  EXPECT_TRUE(ctx.op_stack.at(1).is(ObjType::Integer));
  EXPECT_EQ(ctx.op_stack.at(2), PsObject::integer(1000000));
  ps.result("save save vmstatus");
  EXPECT_EQ(ctx.op_stack.at(2), PsObject::integer(2));
  ctx.op_stack.set_limit(ctx.op_stack.size() + 2);
  EXPECT_EQ(ps.run("vmstatus"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.op_stack.size(), 5u) << "nothing pushed without room for three";
}

TEST(VmOps, DictionaryStackCheck) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("save 1 dict begin restore"), "-save- !invalidrestore");
  EXPECT_EQ(ctx.dict_stack.size(), 4u);
  ps.result("end");
  // A dictionary made before the save may stay; restore cuts the stack.
  EXPECT_EQ(ps.result("/d 1 dict def save d begin restore countdictstack"), "3");
  // systemdict and globaldict are not looked at.
  EXPECT_EQ(ps.result("save true setglobal 1 dict begin false setglobal restore countdictstack"), "3");
}

TEST(VmOps, ExecutionStackCheck) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("save");
  // A string made after the save, waiting on the execution stack to be
  // scanned further.
  const PsObject rest = ctx.new_string(" 1")->cvx();
  (void)ctx.exec_stack.push(rest);
  EXPECT_EQ(ps.call("restore"), to_status(PsError::InvalidRestore));
  EXPECT_EQ(ps.stack(), "-save-");
  EXPECT_EQ(ctx.save_stack.depth(), 1u);
  ctx.exec_clear();
  EXPECT_EQ(ps.call("restore"), kStatusOk);
  // Through PostScript: the rest of an executable string made after the
  // save is on the execution stack while restore runs.
  EXPECT_EQ(ps.result("save (restore 1) cvx exec"), "-save- 1 !invalidrestore");
}

TEST(VmOps, RestoringAnUnwoundLevel) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("save save");
  const PsObject inner = ctx.op_stack.pop();
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_TRUE(ctx.save_stack.empty());
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(inner);
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "-save-");
  EXPECT_NE(ps.take_output().find("invalidrestore"), std::string::npos);
}

TEST(VmOps, SaveBelongsToItsGroupDepth) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Made inside a frame, restored after it closed.
  ctx.group_frames.emplace_back();
  ps.result("save");
  ctx.group_frames.pop_back();
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "-save-");
  EXPECT_NE(ps.take_output().find("invalidrestore"), std::string::npos);
  // Back at its depth it restores, and its record goes.
  ctx.group_frames.emplace_back();
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "");
  EXPECT_TRUE(ctx.save_group_depths.empty());
  // Made outside, restored inside a frame.
  ctx.group_frames.clear();
  ps.result("save");
  ctx.group_frames.emplace_back();
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "-save-");
}

TEST(VmOps, RestoreBringsTheGraphicsStateAndItsClipBack) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("3 setlinewidth save 5 setlinewidth gsave gsave");
  ctx.gstate.clip_path = std::make_shared<const PsPath>(PsPath{vorn_geometry::MoveTo{1, 1}});
  ++ctx.gstate.clip_generation;
  EXPECT_EQ(ps.run("restore currentlinewidth"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "3.0");
  EXPECT_TRUE(ctx.gstate_stack.empty());
  ASSERT_EQ(ctx.display_list.size(), 1u);
  EXPECT_EQ(ctx.display_list.elements[0].kind(), DisplayElement::kInitClip);
  // Without a clip change nothing is appended.
  ps.result("save restore");
  EXPECT_EQ(ctx.display_list.size(), 1u);
}

TEST(VmOps, GlyphCachesOfNewerLocalFontsGo) {
  Ps ps;
  Context& ctx = ps.ctx();
  const EntityId old_local = ctx.new_dict(1).entity();
  ps.result("save");
  const EntityId new_local = ctx.new_dict(1).entity();
  ctx.vm_global = true;
  const EntityId new_global = ctx.new_dict(1).entity();
  ctx.vm_global = false;
  for (EntityId e : {old_local, new_local, new_global}) ctx.glyph_caches[e];
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.glyph_caches.size(), 2u);
  EXPECT_TRUE(ctx.glyph_caches.contains(old_local));
  EXPECT_TRUE(ctx.glyph_caches.contains(new_global));
}

TEST(VmOps, UserParametersAndTheirLimitsComeBack) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("<< /MaxOpStack 1000 >> setuserparams save << /MaxOpStack 20 >> setuserparams");
  EXPECT_EQ(ctx.op_stack.limit(), 20u);
  EXPECT_EQ(ps.run("restore currentuserparams /MaxOpStack get"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "1000");
  EXPECT_EQ(ctx.op_stack.limit(), 1000u);
  // The execution stack's limit likewise.
  ps.result("<< /MaxExecStack 300 >> setuserparams save << /MaxExecStack 60 >> setuserparams");
  EXPECT_EQ(ctx.exec_stack.limit(), 60u);
  EXPECT_EQ(ps.run("restore currentuserparams /MaxExecStack get"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "300");
  EXPECT_EQ(ctx.exec_stack.limit(), 300u);
}

TEST(VmOps, AllocDictFollowsTheAllocationMode) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("save");
  const EntityId local = vorn_ops::vm_ops::alloc_dict(ctx, 3, "pattern");
  EXPECT_FALSE(local.is_global());
  EXPECT_EQ(ctx.dicts.meta(local).save_id, 1u);
  EXPECT_EQ(ctx.dicts.get_name(local), "pattern");
  ctx.vm_global = true;
  EXPECT_TRUE(vorn_ops::vm_ops::alloc_dict(ctx, 3, "pattern").is_global());
}

// Levels past 65535 must neither wrap nor slow saves down: a string made
// at level 65535 and written at level 65537 gets its contents back when
// the level-65536 save is restored.
TEST(VmOps, MoreThan65535NestedSaves) {
  Ps ps;
  Context& ctx = ps.ctx();
  ctx.save_stack.levels.reserve(65540);
  ctx.gstate_stack.reserve(65540);
  // Made by the Context itself: the save operator stops at its nesting
  // limit well before, while the levels themselves must not wrap.
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(ctx.vm_save());
  EXPECT_EQ(ps.result("save"), "!limitcheck");
  ps.result("/s (abc) def");
  const auto level_65536 = ctx.vm_save();
  ASSERT_TRUE(level_65536);
  ps.result("2 setlinewidth");
  ASSERT_TRUE(ctx.vm_save());
  ps.result("s 0 88 put");
  ASSERT_EQ(ctx.save_stack.depth(), 65537u);
  EXPECT_EQ(ctx.save_stack.top()->level, 65537u);
  EXPECT_EQ(ps.result("s"), "(Xbc)");
  EXPECT_EQ(ps.result("vmstatus pop pop"), "65537");
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(*level_65536);
  EXPECT_EQ(ps.run("restore"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(ps.result("s vmstatus pop pop currentlinewidth"), "(abc) 65535 1.0");
  EXPECT_EQ(ctx.gstate_stack.size(), 65535u);
  // And all the way out.
  ASSERT_TRUE(ctx.vm_restore(1));
  EXPECT_TRUE(ctx.gstate_stack.empty());
  EXPECT_EQ(ps.result("/s where"), "false");
}

}  // namespace

namespace {

// What every writer changes in strings and arrays older than a save comes
// back with its restore, exactly: large entities written in part (their
// blocks saved one by one), writes through views that share storage,
// packed arrays that refer to written arrays, dictionaries, nested levels
// restored from the inside out and all at once, global VM left as it is.
TEST(VmOps, RestoreGivesBackEveryWriteExactly) {
  const PsCase cases[] = {
      // A 3000-byte string written in its first and last blocks, then whole.
      {"/s 3000 string def /sv save def s 0 65 put s 2999 66 put s 1000 (xyz) putinterval "
       "sv restore s 0 get s 1000 get s 2999 get",
       "0 0 0"},
      {"/s 3000 string def s 0 1 put /sv save def s 3000 string copy pop sv restore s 0 get s 2999 get", "1 0"},
      // A subarray written through its own view and read through another.
      {"/a 200 array def /v a 100 50 getinterval def /w a 90 30 getinterval def "
       "/sv save def v 0 /x put w 10 get a 100 get sv restore w 10 get",
       "/x /x null"},
      // astore, putinterval and copy across many blocks of a large array.
      {"/a 400 array def /sv save def 0 1 399 { } for a astore pop a 300 [1 2 3] putinterval "
       "[7 7] a copy pop a 0 get a 301 get sv restore a 0 get a 301 get a 399 get",
       "7 2 null null null"},
      // A packed array keeps the array it refers to, whose contents come
      // back.
      {"/a [1 2] def /p a 1 packedarray def /sv save def a 0 9 put p 0 get 0 get sv restore p 0 get 0 get", "9 1"},
      // Three levels, each writing the same element, restored from the
      // inside out; then a write at the outermost undone by its own restore.
      {"/a 100 array def /h 3 array def a 50 0 put "
       "h 0 save put a 50 1 put h 1 save put a 50 2 put h 2 save put a 50 3 put "
       "a 50 get h 2 get restore a 50 get h 1 get restore a 50 get a 50 4 put h 0 get restore a 50 get",
       "3 2 1 0"},
      // The outermost of three levels restored at once.
      {"/s 5000 string def /a 300 array def "
       "save s 4000 1 put a 290 1 put save s 4000 2 put a 290 2 put save s 0 3 put a 0 3 put "
       "pop pop restore s 4000 get s 0 get a 290 get a 0 get",
       "0 0 null null"},
      // cvs and readstring write into a string.
      {"/s 20 string def s 0 (0123456789) putinterval /sv save def 12345 s cvs pop "
       "(abc) 0 () /SubFileDecode filter s readstring pop pop sv restore s 0 10 getinterval",
       "(0123456789)"},
      // Dictionaries, and an array within one.
      {"/d << /k 1 /a [1] >> def /sv save def d /k 2 put d /n 3 put d /a get 0 5 put "
       "sv restore d /k get d /n known d /a get 0 get",
       "1 false 1"},
      // Rounds of a save, writes into the same dictionaries and a restore:
      // each round finds the contents before it, whichever copy of a
      // dictionary the last round made and dropped (one grown past its
      // table among them), and the VM in use comes back to what it was.
      {"/x 1 def /d 1 dict def 3 { save /x 2 def d /k 3 put /y 4 def x y d /k get 4 -1 roll restore } repeat "
       "x /y where d /k known",
       "2 4 3 2 4 3 2 4 3 1 false false"},
      {"/d 2 dict def /e 2 dict def "
       "2 { save 0 1 40 { d exch dup put } for e /k 1 put d length e length 3 -1 roll restore } repeat "
       "d length e length",
       "41 1 41 1 0 0"},
      // Global VM is never restored.
      {"true setglobal /g 2000 string def /ga 100 array def false setglobal "
       "/sv save def g 1500 9 put ga 70 70 put sv restore g 1500 get ga 70 get",
       "9 70"},
      // A level already restored cannot be restored again, and nothing
      // changes.
      {"/a 100 array def true setglobal /h 1 array def false setglobal "
       "save h exch 0 exch put h 0 get restore save pop a 0 1 put h 0 get restore a 0 get",
       "-save- 1 !invalidrestore"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

// The storage a restore keeps of a dropped dictionary copy, for the next
// copy of its size, counts against no budget: the memory held is the same
// before and after a round that leaves a larger one kept.
TEST(VmOps, StorageKeptForTheNextCopyIsNotCounted) {
  Ps ps;
  ASSERT_EQ(ps.result("/x 1 def /d 1 dict def 2 { save d /k 1 put restore } repeat"), "");
  const std::size_t before = vorn_core::vm_bytes_held();
  ASSERT_EQ(ps.result("save /x 2 def restore x"), "1");
  EXPECT_EQ(vorn_core::vm_bytes_held(), before);
}

}  // namespace
