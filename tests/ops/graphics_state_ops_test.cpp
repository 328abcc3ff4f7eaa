// Graphics state operators: the gsave stack and save entries, gstate
// objects, line parameters, initgraphics and the clip elements that
// replacing a whole state appends.

#include <gtest/gtest.h>

#include <memory>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_test::Ps;
using vorn_test::PsCase;
namespace state_lists {

// What a clip operator leaves: a device path, one more link of the clip
// chain and one more clip generation.
void set_clip(Context& ctx, double x) {
  // A triangle with its corner at x. Each x gives a different path, so a test can tell which of
  // several clips came back.
  PsPath p{vorn_geometry::MoveTo{x, 0}, vorn_geometry::LineTo{x + 10, 0}, vorn_geometry::LineTo{x, 10},
           vorn_geometry::ClosePath{}};
  ctx.gstate.clip_path = std::make_shared<const PsPath>(std::move(p));
  // The new link takes the path stored just above. With the two lines swapped it would record the
  // previous clip instead.
  ctx.gstate.clip_chain = extend_clip_chain(ctx.gstate.clip_chain, ctx.gstate.clip_path, {});
  // The count alone does not identify a clip: two branches of the gsave stack can reach the same
  // number with different paths.
  ++ctx.gstate.clip_generation;
}

// Reduces a list to the kinds of its elements in painting order, so that one comparison checks
// both how many there are and their sequence.
std::vector<std::size_t> list_kinds(const DisplayList& l) {
  std::vector<std::size_t> k;
  for (const auto& e : l.elements) k.push_back(e.kind());
  return k;
}

}  // namespace state_lists

TEST(GraphicsStateOps, Cases) {
  // Each expected string is the stack from bottom to top, followed by "!" and the error name if
  // the program failed. A refused operator leaves its operands, as in "3 !rangecheck". Numbers out
  // of range are refused by most setters here, but setflat brings them into 0.2 to 100.
  const PsCase cases[] = {
      {"gsave 2 setlinewidth grestore currentlinewidth", "1.0"},
      // The save's entry is copied, never popped: every further grestore
      // gives the state of the save again.
      {"save 5 setlinewidth gsave grestore grestore currentlinewidth", "-save- 1.0"},
      {"save 5 setlinewidth grestore 3 setlinewidth grestore currentlinewidth", "-save- 1.0"},
      {"grestore grestoreall currentlinewidth", "1.0"},
      {"2 setlinewidth gsave 3 setlinewidth gsave 4 setlinewidth grestoreall currentlinewidth", "2.0"},
      {"2 setlinewidth gsave save 3 setlinewidth gsave 4 setlinewidth grestoreall currentlinewidth",
       "-save- 2.0"},
      {"-3 setlinewidth currentlinewidth 0 setlinewidth currentlinewidth", "-3.0 0.0"},
      {"(a) setlinewidth", "(a) !typecheck"},
      {"setlinewidth", "!stackunderflow"},
      {"2 setlinecap currentlinecap 1 setlinejoin currentlinejoin", "2 1"},
      {"3 setlinecap", "3 !rangecheck"},
      {"-1 setlinejoin", "-1 !rangecheck"},
      {"1.0 setlinecap", "1.0 !typecheck"},
      {"0.5 setmiterlimit", "0.5 !rangecheck"},
      {"1 setmiterlimit currentmiterlimit", "1.0"},
      {"[3 1] 0.5 setdash currentdash", "[3.0 1.0] 0.5"},
      {"[] 2 setdash currentdash", "[] 2.0"},
      {"[0 0] 0 setdash currentdash", "[0.0 0.0] 0.0"},
      {"[-1] 0 setdash", "[-1] 0 !rangecheck"},
      {"[1 (a)] 0 setdash", "[1 (a)] 0 !typecheck"},
      {"[1] (x) setdash", "[1] (x) !typecheck"},
      {"1 2 setdash", "1 2 !typecheck"},
      {"0 setdash", "0 !stackunderflow"},
      {"0.1 setflat currentflat 1000 setflat currentflat 7 setflat currentflat", "0.2 100.0 7.0"},
      {"true setstrokeadjust currentstrokeadjust", "true"},
      {"1 setstrokeadjust", "1 !typecheck"},
      {"gstate dup 5 setlinewidth currentgstate pop 1 setlinewidth setgstate currentlinewidth", "5.0"},
      {"gstate 3 setlinewidth setgstate currentlinewidth", "1.0"},
      {"1 setgstate", "1 !typecheck"},
      {"1 currentgstate", "1 !typecheck"},
      {"setgstate", "!stackunderflow"},
  };
  for (const auto& c : cases) {
    // A fresh interpreter for each row keeps line parameters, saves and stack entries of one
    // program out of the next.
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

TEST(GraphicsStateOps, DashOperandsChecked) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject one[] = {PsObject::integer(1)};
  // The packed array is a view of one element, starting at offset 0, over storage allocated here.
  const PsObject packed = PsObject::packed_array(*ctx.arrays.allocate_from(one), 0, 1);
  ps.result("");
  (void)ctx.op_stack.push(packed);
  // The status is Ok even though setdash fails. The refusal shows only in the operands left behind
  // and in the error text of the output.
  EXPECT_EQ(ps.run("0 setdash"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "p[1] 0") << "a packed array is refused";
  EXPECT_NE(ps.take_output().find("typecheck"), std::string::npos);

  PsObject exec_only = *ctx.new_array(one);
  exec_only.set_access(attr::kExecuteOnly);
  // run keeps what is on the stack, so the operands refused above must go first, or the size check
  // below would count four objects instead of two.
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(exec_only);
  EXPECT_EQ(ps.run("0 setdash"), vorn_core::kStatusOk);
  EXPECT_NE(ps.take_output().find("invalidaccess"), std::string::npos);
  EXPECT_EQ(ctx.op_stack.size(), 2u);
  // The refused call must not have stored part of its operands: the dash is still the empty
  // default.
  EXPECT_TRUE(ctx.gstate.dash_array.empty());

  // A read-only array is fine.
  PsObject read_only = *ctx.new_array(one);
  read_only.set_access(attr::kReadOnly);
  ctx.op_stack.clear();
  (void)ctx.op_stack.push(read_only);
  EXPECT_EQ(ps.run("0 setdash"), vorn_core::kStatusOk);
  // The integer 1 of the array is kept as a real.
  EXPECT_EQ(ctx.gstate.dash_array, std::vector<double>{1.0});
}

TEST(GraphicsStateOps, CurrentdashWithRoomForOneObject) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("[2] 1 setdash");
  // The limit is lowered only now because setdash itself needs two operands on the stack.
  ctx.op_stack.set_limit(1);
  EXPECT_EQ(ps.run("currentdash"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "[2.0]") << "the array goes, the offset does not";
  EXPECT_NE(ps.take_output().find("stackoverflow"), std::string::npos);
}

TEST(GraphicsStateOps, GstateObjectsOutliveRestoreAndOverflow) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The object copies width 4 after the save. exch brings the save object to the top for restore,
  // which puts the width back to 1, and setgstate then takes 4 from the object that survived.
  EXPECT_EQ(ps.result("save 4 setlinewidth gstate exch restore setgstate currentlinewidth"), "4.0");
  // At the stack limit the copy is still made, and unreachable.
  ps.result("");
  // Taken as a base because the program above has already made one gstate object.
  const std::size_t before = ctx.gstate_objects.size();
  ctx.op_stack.set_limit(0);
  EXPECT_EQ(ps.run("gstate"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.gstate_objects.size(), before + 1);
  EXPECT_TRUE(ctx.op_stack.empty());
}

TEST(GraphicsStateOps, InitgraphicsResetsAllButDeviceAndFont) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Every value differs from its default, so a parameter that initgraphics missed would show up in
  // the read-back.
  ps.result("3 setlinewidth 2 setlinecap 5 setmiterlimit [4] 1 setdash 9 setflat true setstrokeadjust");
  ctx.gstate.font = PsObject::font(7);
  // The default matrix scales by 2 and the CTM by 5, so the check after initgraphics can tell
  // which of them was used.
  ctx.gstate.default_matrix = vorn_geometry::Matrix{2, 0, 0, 2, 0, 0};
  ctx.gstate.ctm = vorn_geometry::Matrix{5, 0, 0, 5, 1, 1};
  state_lists::set_clip(ctx, 0);
  EXPECT_EQ(ps.result("initgraphics currentlinewidth currentlinecap currentmiterlimit currentflat currentdash "
                      "currentstrokeadjust"),
            "1.0 0 10.0 1.0 [] 0.0 false");
  EXPECT_EQ(ctx.gstate.font, PsObject::font(7));
  EXPECT_FALSE(ctx.gstate.clip_path);
  // The generation goes back to zero and is not counted up, as a clip operator would do.
  EXPECT_EQ(ctx.gstate.clip_generation, 0u);
  // Without a page device the default matrix stays and becomes the CTM.
  EXPECT_EQ(ctx.gstate.ctm, (vorn_geometry::Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(ctx.gstate.default_matrix, ctx.gstate.ctm);
  // InitClip every time, whatever the clip was.
  ps.result("initgraphics");
  EXPECT_EQ(state_lists::list_kinds(ctx.display_list),
            (std::vector<std::size_t>{DisplayElement::kInitClip, DisplayElement::kInitClip}));
}

TEST(GraphicsStateOps, InitgraphicsTakesTheDeviceMatrix) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/pd 2 dict def pd begin /PageSize [612 792] def /HWResolution [150 150] def end");
  ctx.gstate.page_device = ctx.dict_load(ctx.names.intern("pd"))->entity();
  ps.result("10 10 translate initgraphics");
  // The scale is 150 / 72 pixels per point. The y axis is flipped, and the offset 792 * 150 / 72 =
  // 1650 puts the origin at the bottom of the page.
  const vorn_geometry::Matrix m{150.0 / 72, 0, 0, -(150.0 / 72), 0, 1650};
  EXPECT_EQ(ctx.gstate.ctm, m);
  EXPECT_EQ(ctx.gstate.default_matrix, m);
  EXPECT_TRUE(ctx.gstate.page_device.has_value());
}

TEST(GraphicsStateOps, ReplacingTheStateEmitsTheClip) {
  Ps ps;
  Context& ctx = ps.ctx();
  // No clip change: nothing.
  ps.result("gsave grestore");
  EXPECT_TRUE(ctx.display_list.empty());

  // The outer state has no clip: InitClip alone.
  ps.result("gsave");
  // Setting the clip directly adds no element to the display list, so whatever is found there
  // afterwards comes from grestore.
  state_lists::set_clip(ctx, 5);
  ps.result("grestore");
  EXPECT_EQ(state_lists::list_kinds(ctx.display_list), std::vector<std::size_t>{DisplayElement::kInitClip});
  ctx.display_list.clear();

  // The outer state has a clip: InitClip, then that clip in device space
  // with the identity matrix and the nonzero rule.
  state_lists::set_clip(ctx, 1);
  // A copy, since the next set_clip puts another path into the graphics state.
  const PsPath outer = *ctx.gstate.clip_path;
  ps.result("gsave");
  state_lists::set_clip(ctx, 2);
  ps.result("grestore");
  // An assertion that stops the test, because element 1 is read right after it.
  ASSERT_EQ(state_lists::list_kinds(ctx.display_list),
            (std::vector<std::size_t>{DisplayElement::kInitClip, DisplayElement::kClip}));
  const auto* clip = ctx.display_list.elements[1].get_if<DisplayElement::Clip>();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->path, outer);
  EXPECT_FALSE(clip->params.stroke.has_value());
  EXPECT_EQ(clip->params.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(clip->params.fill_rule, vorn_graphics::kNonZero);
  ctx.display_list.clear();

  // grestoreall and setgstate do the same; a frame's list takes them.
  ps.result("gstate /g exch def gsave gsave");
  state_lists::set_clip(ctx, 3);
  ps.result("grestoreall");
  // Two levels are undone at once, yet the clip is emitted once: one InitClip and one Clip, not a
  // pair per level.
  EXPECT_EQ(ctx.display_list.size(), 2u);
  ctx.group_frames.emplace_back();
  // The frame starts at the present depth of the gsave stack, which is the floor for grestore
  // while the frame is open.
  ctx.group_frames.back().gsave_depth = ctx.gstate_stack.size();
  state_lists::set_clip(ctx, 4);
  ps.result("g setgstate");
  // Still the two elements from grestoreall; those of setgstate went to the frame.
  EXPECT_EQ(ctx.display_list.size(), 2u);
  EXPECT_EQ(state_lists::list_kinds(ctx.group_frames.back().elements),
            (std::vector<std::size_t>{DisplayElement::kInitClip, DisplayElement::kClip}));
}

// A gstate object from another branch whose clips reached the same count:
// setgstate still brings its clip back.
TEST(GraphicsStateOps, SetgstateFromAnotherBranchEmitsItsClip) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("gsave");
  state_lists::set_clip(ctx, 1);
  const PsPath first = *ctx.gstate.clip_path;
  ps.result("gstate /g exch def grestore");
  state_lists::set_clip(ctx, 2);
  // The premise of the test: the clip in the object and the current one both have generation 1, so
  // comparing counts would find no change.
  ASSERT_EQ(ctx.gstate.clip_generation, 1u);
  // Drops the InitClip that grestore left when it returned to the state without a clip.
  ctx.display_list.clear();
  ps.result("g setgstate");
  ASSERT_EQ(state_lists::list_kinds(ctx.display_list),
            (std::vector<std::size_t>{DisplayElement::kInitClip, DisplayElement::kClip}));
  EXPECT_EQ(ctx.display_list.elements[1].get_if<DisplayElement::Clip>()->path, first);
  // The same state again: nothing.
  ctx.display_list.clear();
  ps.result("g setgstate");
  EXPECT_TRUE(ctx.display_list.empty());
}

TEST(GraphicsStateOps, GrestoreStopsAtTheInnermostFrame) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("gsave");
  GroupFrame frame;
  // Equal to the stack size after the gsave above, so that entry lies below the frame.
  frame.gsave_depth = 1;
  ctx.group_frames.push_back(std::move(frame));
  // The inner gsave makes the depth 2 and the first grestore brings it back to 1, undoing width 7.
  // The second finds the depth at the frame's floor, so width 8 stays.
  ps.result("gsave 7 setlinewidth grestore 8 setlinewidth grestore");
  EXPECT_EQ(ctx.gstate_stack.size(), 1u);
  EXPECT_EQ(ps.result("currentlinewidth"), "8.0") << "the second grestore is a no-op";
  // grestoreall ignores the frame.
  ps.result("grestoreall");
  EXPECT_TRUE(ctx.gstate_stack.empty());
}

}  // namespace
