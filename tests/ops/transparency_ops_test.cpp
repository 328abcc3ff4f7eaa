// Opacity, blend mode and flag operators; transparency groups, soft masks
// and optional-content sections and the elements they leave.

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/path_query_test_util.h"
#include "ops/graphics/transparency_ops.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_test::PathBuilder;
using vorn_test::Ps;
using vorn_test::PsCase;

// Drives the opacity, blend, group, soft mask and optional-content operators with small programs,
// then inspects the operand stack, the graphics state and the elements produced. A begin operator
// pushes a frame on group_frames, and elements collect there until the matching close turns the
// frame into one element of the enclosing frame or of the page's display list. Tests push elements
// straight into the innermost frame in place of painting. Frames must close innermost first, and a
// soft mask passes through begin, end and clear in that order.
TEST(Transparency, SettersAndGetters) {
  const PsCase cases[] = {
      {"currentfillopacity currentstrokeopacity", "1.0 1.0"},
      {"1 setfillopacity currentfillopacity", "1.0"},
      {"0.25 setstrokeopacity currentstrokeopacity currentfillopacity", "0.25 1.0"},
      {"1.5 setfillopacity", "1.5 !rangecheck"},
      {"-0.1 setstrokeopacity", "-0.1 !rangecheck"},
      {"(x) setfillopacity", "(x) !typecheck"},
      {"setstrokeopacity", "!stackunderflow"},
      {"currentblendmode", "/Normal"},
      {"/Compatible setblendmode currentblendmode", "/Normal"},
      {"/Multiply setblendmode currentblendmode", "/Multiply"},
      {"/Luminosity setblendmode currentblendmode", "/Luminosity"},
      {"/Foo setblendmode", "/Foo !rangecheck"},
      {"(Multiply) setblendmode", "(Multiply) !typecheck"},
      {"currentalphaisshape currenttextknockout", "false true"},
      {"true setalphaisshape false settextknockout currentalphaisshape currenttextknockout", "true false"},
      {"1 setalphaisshape", "1 !typecheck"},
      {"settextknockout", "!stackunderflow"},
  };
  // Opacity and blend mode stay in the graphics state between programs, so each case gets its own
  // interpreter to start from the defaults.
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
  Ps nan;
  // NaN compares false with both 0 and 1, so a test for "below 0 or above 1" alone would let it
  // through; the setter has to refuse it explicitly.
  ASSERT_TRUE(nan.ctx().op_stack.push(vorn_core::PsObject::real(std::nan(""))));
  // The operand is already on the stack, so run is used here; it reports an ok status even though
  // the program raised an error, which is visible in the output text.
  EXPECT_EQ(nan.run("setfillopacity"), vorn_core::kStatusOk);
  EXPECT_NE(nan.take_output().find("rangecheck"), std::string::npos);
  EXPECT_EQ(nan.ctx().op_stack.size(), 1u);
  EXPECT_EQ(nan.ctx().gstate.fill_opacity, 1.0);
  Ps ps;
  EXPECT_EQ(ps.run("/Screen setblendmode 0.5 setfillopacity 0.75 setstrokeopacity true setalphaisshape"),
            vorn_core::kStatusOk);
  // The state holds the blend mode as a number: Normal is 0, Multiply 1 and Screen 2.
  EXPECT_EQ(ps.ctx().gstate.blend_mode, 2);
  EXPECT_EQ(ps.ctx().gstate.fill_opacity, 0.5);
  EXPECT_EQ(ps.ctx().gstate.stroke_opacity, 0.75);
  EXPECT_TRUE(ps.ctx().gstate.alpha_is_shape);
}

// The list must not be empty, because a failed EXPECT records the count and carries on to front().
// ASSERT cannot be used in a function that returns a value. The reference lasts only as long as
// the list's element does.
const DisplayElement& only_element(const DisplayList& list) {
  EXPECT_EQ(list.elements.size(), 1u);
  return list.elements.front();
}

TEST(TransparencyGroup, BoxFromBBoxClipOrPage) {
  struct Case {
    const char* dict;
    vorn_geometry::Matrix ctm;
    vorn_graphics::Rect4 box;
  };
  // With this matrix x' = 100 - 2y and y' = 2x, so corner (10, 20) goes to (60, 20) and (30, 40)
  // to (20, 60), giving the box 20 20 60 60. Entries of BBox past the fourth are ignored.
  const Case cases[] = {
      {"<< >>", {}, {0, 0, 612, 792}},
      {"<< /BBox [10 20 30 40] >>", {}, {10, 20, 30, 40}},
      // The four corners through the CTM: a quarter turn and a scale of 2.
      {"<< /BBox [10 20 30 40 99] >>", {0, 2, -2, 0, 100, 0}, {20, 20, 60, 60}},
  };
  for (const Case& c : cases) {
    Ps ps;
    // The matrix must be in place before the group begins, since the box is stored already
    // transformed.
    ps.ctx().gstate.ctm = c.ctm;
    EXPECT_EQ(ps.result(std::string(c.dict) + " begintransparencygroup"), "") << c.dict;
    ASSERT_EQ(ps.ctx().group_frames.size(), 1u);
    EXPECT_EQ(ps.ctx().group_frames.back().group.bbox, c.box) << c.dict;
  }
  // The clip path's extent, when there is one.
  Ps ps;
  ps.ctx().gstate.clip_path = std::make_shared<const vorn_geometry::PsPath>(PathBuilder{}.square(5, 6, 10).p);
  EXPECT_EQ(ps.run("<< >> begintransparencygroup"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.ctx().group_frames.back().group.bbox, (vorn_graphics::Rect4{5, 6, 15, 16}));
  // The page through the default matrix of a 300 dpi device.
  Ps hi;
  // The page of 612 by 792 scales by 300/72 to 2550 by 3300. The matrix flips y, so the page's top
  // lands at 0 and its bottom at 3300, and the box must still come out with its smaller values
  // first.
  hi.ctx().gstate.default_matrix = {300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};
  EXPECT_EQ(hi.run("<< >> begintransparencygroup"), vorn_core::kStatusOk);
  EXPECT_EQ(hi.ctx().group_frames.back().group.bbox, (vorn_graphics::Rect4{0, 0, 2550, 3300}));
}

TEST(TransparencyGroup, ColourSpaceFlagsAndChecks) {
  // Too few BBox numbers are a rangecheck, while a packed array or an entry that is no number is a
  // typecheck. An unusable CS is a rangecheck whatever its type. A failed begin leaves the
  // dictionary on the stack and opens no frame.
  const PsCase cases[] = {
      {"<< /BBox [0 0 100] >> begintransparencygroup", "<<>> !rangecheck"},
      {"<< /BBox 0 0 1 1 4 packedarray >> begintransparencygroup", "<<>> !typecheck"},
      {"<< /BBox [0 0 1 (x)] >> begintransparencygroup", "<<>> !typecheck"},
      {"<< /CS /Lab >> begintransparencygroup", "<<>> !rangecheck"},
      {"<< /CS [] >> begintransparencygroup", "<<>> !rangecheck"},
      {"<< /CS 3 >> begintransparencygroup", "<<>> !rangecheck"},
      {"[] begintransparencygroup", "[] !typecheck"},
      {"begintransparencygroup", "!stackunderflow"},
      {"endtransparencygroup", "!rangecheck"},
  };
  for (const PsCase& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_TRUE(ps.ctx().group_frames.empty()) << c.program;
  }
  using F = vorn_graphics::ColorFamily;
  struct Cs {
    const char* dict;
    F family;
    bool isolated, knockout;
  };
  // An array colour space is judged by its first name, and ICCBased stays Unspecified even when N
  // is 3. An Isolated value that is not a boolean counts as false and raises no error.
  const Cs spaces[] = {
      {"<< /CS /DeviceGray /Isolated true >>", F::Gray, true, false},
      {"<< /CS [/CalRGB << >>] /Knockout true /Isolated 1 >>", F::Rgb, false, true},
      {"<< /CS /DeviceCMYK >>", F::Cmyk, false, false},
      {"<< /CS [/ICCBased << /N 3 >>] >>", F::Unspecified, false, false},
  };
  for (const Cs& c : spaces) {
    Ps ps;
    ASSERT_EQ(ps.result(std::string(c.dict) + " begintransparencygroup"), "") << c.dict;
    const auto& g = ps.ctx().group_frames.back().group;
    EXPECT_EQ(g.color_family, c.family) << c.dict;
    EXPECT_EQ(g.isolated, c.isolated) << c.dict;
    EXPECT_EQ(g.knockout, c.knockout) << c.dict;
  }
}

TEST(TransparencyGroup, AlphaAndBlendAreReadWhenTheGroupCloses) {
  Ps ps;
  // This element is on the page before the group opens, so the finished group must appear after
  // it, at index 1.
  ps.ctx().display_list.push(DisplayElement{DisplayElement::ErasePage{}});
  ASSERT_EQ(ps.result("<< /BBox [0 0 10 10] >> begintransparencygroup"), "");
  // Painting inside goes to the frame; a nested group lands in it.
  ps.ctx().group_frames.back().elements.push(DisplayElement{DisplayElement::InitClip{}});
  // The inner group closes while the outer one is open, so it becomes the second element of the
  // outer frame and not an element of the page. Its opacity is set after its begin and still
  // counts.
  ASSERT_EQ(ps.result("<< >> begintransparencygroup .5 setfillopacity endtransparencygroup"), "");
  ASSERT_EQ(ps.result("0.25 setfillopacity /Multiply setblendmode endtransparencygroup"), "");
  const DisplayList& page = ps.ctx().display_list;
  ASSERT_EQ(page.elements.size(), 2u);
  const auto& outer = std::get<DisplayElement::Group>(page.elements[1].v);
  EXPECT_EQ(outer.params.alpha, 0.25);
  EXPECT_EQ(outer.params.blend_mode, 1);
  EXPECT_EQ(outer.params.bbox, (vorn_graphics::Rect4{0, 0, 10, 10}));
  ASSERT_EQ(outer.content.elements.size(), 2u);
  EXPECT_EQ(outer.content.elements[0].v.index(), DisplayElement::kInitClip);
  const auto& inner = std::get<DisplayElement::Group>(outer.content.elements[1].v);
  // Multiply is set only after the inner group has closed, so that group keeps Normal.
  EXPECT_EQ(inner.params.alpha, 0.5);
  EXPECT_EQ(inner.params.blend_mode, 0);
  EXPECT_TRUE(ps.ctx().group_frames.empty());
}

TEST(TransparencyGroup, ClosesOnlyAtItsOwnGsaveDepth) {
  Ps ps;
  // The extra gsave puts the state stack one level deeper than where the group began. The close is
  // refused and the frame stays open, so the next program can close it after a grestore.
  EXPECT_EQ(ps.result("<< >> begintransparencygroup gsave endtransparencygroup"), "!rangecheck");
  EXPECT_EQ(ps.ctx().group_frames.size(), 1u);
  EXPECT_EQ(ps.result("grestore endtransparencygroup"), "");
  EXPECT_TRUE(ps.ctx().group_frames.empty());
  // grestore does not cross the frame's depth.
  EXPECT_EQ(ps.result("gsave << >> begintransparencygroup grestore endtransparencygroup grestore"), "");
  // The grestore inside the group leaves the outer gsave alone; the one after the close takes it
  // off. Had the first crossed the frame, the close would have failed.
  EXPECT_TRUE(ps.ctx().gstate_stack.empty());
  // Only the innermost frame, and only by its own operator.
  EXPECT_EQ(ps.result("<< /Name /L >> defineocg beginoptionalcontent << >> begintransparencygroup "
                      "endoptionalcontent"),
            "!rangecheck");
  EXPECT_EQ(ps.result("endtransparencygroup endoptionalcontent"), "");
  EXPECT_TRUE(ps.ctx().group_frames.empty());
}

TEST(TransparencyGroup, NestingIsBounded) {
  Ps ps;
  // defineocg leaves the name /L on the stack for beginoptionalcontent to take, so each run opens
  // two frames, and half the limit in runs fills it exactly.
  const std::string open = "<< >> begintransparencygroup << /Name /L >> defineocg beginoptionalcontent";
  for (std::size_t i = 0; i < vorn_ops::transparency_ops::kMaxGroupNesting / 2; ++i) ASSERT_EQ(ps.result(open), "");
  EXPECT_EQ(ps.ctx().group_frames.size(), vorn_ops::transparency_ops::kMaxGroupNesting);
  // Groups, optional content and soft masks count against one shared limit, and a refused begin
  // leaves its operand in place.
  EXPECT_EQ(ps.result("<< >> begintransparencygroup"), "<<>> !limitcheck");
  EXPECT_EQ(ps.result("/L beginoptionalcontent"), "/L !limitcheck");
  EXPECT_EQ(ps.result("<< /Subtype /Alpha /BBox [0 0 1 1] >> beginsoftmask"), "<<>> !limitcheck");
  // Closing one makes room again.
  EXPECT_EQ(ps.result("endoptionalcontent << >> begintransparencygroup"), "");
  EXPECT_EQ(ps.ctx().group_frames.size(), vorn_ops::transparency_ops::kMaxGroupNesting);
}

TEST(SoftMask, ThreeStagesAndTheirValues) {
  Ps ps;
  // The clip square starts at (1, 2) with side 3, so the recorded clip bounds are 1 2 4 5, kept
  // apart from the mask's own box.
  ps.ctx().gstate.clip_path = std::make_shared<const vorn_geometry::PsPath>(PathBuilder{}.square(1, 2, 3).p);
  ASSERT_EQ(ps.result("<< /Subtype /Luminosity /BBox [0 0 10 10] /BC [0 0 0 1] /TR {1 exch sub} >> beginsoftmask"),
            "");
  EXPECT_EQ(ps.result("clearsoftmask"), "!rangecheck");  // endsoftmask comes first
  // Until endsoftmask, elements belong to the mask; after it, they belong to the content being
  // masked. Two different kinds of element are pushed so that the checks below can tell the lists
  // apart.
  ps.ctx().group_frames.back().elements.push(DisplayElement{DisplayElement::ErasePage{}});
  ASSERT_EQ(ps.result("endsoftmask"), "");
  EXPECT_EQ(ps.result("endsoftmask"), "!rangecheck");
  ps.ctx().group_frames.back().elements.push(DisplayElement{DisplayElement::InitClip{}});
  ASSERT_EQ(ps.result("clearsoftmask"), "");
  // Nothing reaches the page before clearsoftmask, which delivers mask and content together in a
  // single element.
  const auto& m = std::get<DisplayElement::SoftMasked>(only_element(ps.ctx().display_list).v);
  EXPECT_TRUE(m.params.luminosity);
  EXPECT_TRUE(m.params.invert_transfer);
  EXPECT_FALSE(m.params.backdrop_fill);
  EXPECT_EQ(m.params.backdrop, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(m.params.bbox, (vorn_graphics::Rect4{0, 0, 10, 10}));
  EXPECT_EQ(m.params.clip_bounds, (vorn_graphics::Rect4{1, 2, 4, 5}));
  ASSERT_EQ(m.mask.elements.size(), 1u);
  EXPECT_EQ(m.mask.elements[0].v.index(), DisplayElement::kErasePage);
  ASSERT_EQ(m.content.elements.size(), 1u);
  EXPECT_EQ(m.content.elements[0].v.index(), DisplayElement::kInitClip);
  // The cache object exists from the start, but its slot is empty until something fills it.
  ASSERT_TRUE(m.mask_cache);
  EXPECT_FALSE(m.mask_cache->slot.has_value());
  EXPECT_TRUE(ps.ctx().group_frames.empty());
}

TEST(SoftMask, BackdropTransferAndChecks) {
  struct Case {
    const char* entries;
    std::optional<std::array<double, 3>> backdrop;
    bool invert;
  };
  // One number is grey, three are RGB and four are CMYK: 0.5 0 1 0.5 gives (1 - 0.5)(1 - 0.5) =
  // 0.25, then (1 - 0)(1 - 0.5) = 0.5, then 0. An unusable BC leaves the backdrop unset and raises
  // no error. Only a procedure that subtracts its input from 1 counts as inverting; the same items
  // in a literal array do not.
  const Case cases[] = {
      {"/BC [0.5]", {{0.5, 0.5, 0.5}}, false},
      {"/BC [0.1 0.2 0.3]", {{0.1, 0.2, 0.3}}, false},
      {"/BC [0.5 0 1 0.5]", {{0.25, 0.5, 0}}, false},
      {"/BC [1 2]", std::nullopt, false},
      {"/BC [(a)]", std::nullopt, false},
      {"/BC 1", std::nullopt, false},
      {"/TR {1.0 exch sub}", std::nullopt, true},
      {"/TR {2 exch sub}", std::nullopt, false},
      {"/TR {1 exch add}", std::nullopt, false},
      {"/TR [1 /exch /sub]", std::nullopt, false},
      {"/TR /Identity", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Ps ps;
    const std::string dict = std::string("<< /Subtype /Alpha /BBox [0 0 1 1] ") + c.entries + " >>";
    ASSERT_EQ(ps.result(dict + " beginsoftmask"), "") << c.entries;
    // The parameters are read from the frame while the mask is still open, before any element is
    // built from them.
    const auto& p = ps.ctx().group_frames.back().soft_mask;
    EXPECT_EQ(p.backdrop, c.backdrop) << c.entries;
    EXPECT_EQ(p.invert_transfer, c.invert) << c.entries;
    EXPECT_FALSE(p.luminosity);
    EXPECT_FALSE(p.clip_bounds);
  }
  // Here a missing BBox is an error, unlike for a transparency group, which falls back to the clip
  // or the page.
  const PsCase errors[] = {
      {"<< /BBox [0 0 1 1] >> beginsoftmask", "<<>> !undefined"},
      {"<< /Subtype (Alpha) /BBox [0 0 1 1] >> beginsoftmask", "<<>> !typecheck"},
      {"<< /Subtype /Shape /BBox [0 0 1 1] >> beginsoftmask", "<<>> !rangecheck"},
      {"<< /Subtype /Alpha >> beginsoftmask", "<<>> !undefined"},
      {"<< /Subtype /Alpha /BBox [0 0] >> beginsoftmask", "<<>> !rangecheck"},
      {"1 beginsoftmask", "1 !typecheck"},
      {"endsoftmask", "!rangecheck"},
      {"clearsoftmask", "!rangecheck"},
  };
  for (const PsCase& c : errors) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_TRUE(ps.ctx().group_frames.empty());
  }
}

// The form drawing drivers use: OverrideICC read and set around the mask,
// `[bool] dict [box]` to begin it, `[int]` to end it, and the mask lasts
// until the grestore or restore past the level it began at.
TEST(SoftMask, DriverFormsLastLikeAGraphicsStateParameter) {
  const PsCase params[] = {
      {"currentuserparams /OverrideICC get", "false"},
      {"<< /OverrideICC true >> setuserparams currentuserparams /OverrideICC get", "true"},
  };
  for (const PsCase& c : params) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
  // The leading boolean is optional, and the box may come as four operands or as the dictionary's
  // BBox; all three forms must give the same result.
  const char* const opened[] = {
      "gsave true << /Subtype /Luminosity >> 0 0 10 10 .begintransparencymaskgroup",
      "gsave << /Subtype /Luminosity >> 0 0 10 10 .begintransparencymaskgroup",
      "gsave << /Subtype /Luminosity /BBox [0 0 10 10] >> .begintransparencymaskgroup",
  };
  for (const char* open : opened) {
    Ps ps;
    // The balanced gsave and grestore return to the level the mask began at without going past it,
    // so they must not end the mask.
    ASSERT_EQ(ps.result(std::string(open) + " gsave grestore 0 .endtransparencymask"), "") << open;
    ASSERT_EQ(ps.ctx().group_frames.size(), 1u) << open;
    ps.ctx().group_frames.back().elements.push(DisplayElement{DisplayElement::InitClip{}});
    // This grestore undoes the gsave from before the mask, which closes the frame and delivers the
    // element. The count of 0 shows that no operand was left behind.
    ASSERT_EQ(ps.result("grestore count"), "0") << open;
    EXPECT_TRUE(ps.ctx().group_frames.empty()) << open;
    const auto& m = std::get<DisplayElement::SoftMasked>(only_element(ps.ctx().display_list).v);
    EXPECT_TRUE(m.params.luminosity);
    EXPECT_EQ(m.params.bbox, (vorn_graphics::Rect4{0, 0, 10, 10})) << open;
    EXPECT_EQ(m.content.elements.size(), 1u);
  }
  // A restore ends it too, and a mask never ended masks nothing drawn.
  Ps ps;
  EXPECT_EQ(ps.result("save true << /Subtype /Alpha >> 1 2 3 4 .begintransparencymaskgroup "
                      ".endtransparencymask restore count"),
            "0");
  // The masked element is delivered even though nothing was painted under the mask; this run also
  // ends the mask without the optional integer.
  EXPECT_EQ(ps.ctx().display_list.elements.size(), 1u);
  EXPECT_EQ(ps.result("gsave << /Subtype /Alpha >> 1 2 3 4 .begintransparencymaskgroup grestore count"), "0");
  EXPECT_TRUE(ps.ctx().group_frames.empty());
  // The operators' own masks stay until clearsoftmask.
  EXPECT_EQ(ps.result("gsave << /Subtype /Alpha /BBox [0 0 1 1] >> beginsoftmask endsoftmask grestore"), "");
  EXPECT_EQ(ps.ctx().group_frames.size(), 1u);
  const PsCase errors[] = {
      {"(x) 0 0 1 1 .begintransparencymaskgroup", "(x) 0 0 1 1 !typecheck"},
      {"<< /Subtype /Alpha >> 0 0 (1) 1 .begintransparencymaskgroup", "<<>> 0 0 (1) 1 !typecheck"},
      {"0 1 .begintransparencymaskgroup", "0 1 !stackunderflow"},
      {"<< /Subtype /Alpha >> .begintransparencymaskgroup", "<<>> !undefined"},
      {"0 .endtransparencymask", "0 !rangecheck"},
  };
  for (const PsCase& c : errors) {
    // The interpreter above still has a frame open, so the error cases need new ones for the
    // empty-frames check to mean anything.
    Ps fresh;
    EXPECT_EQ(fresh.result(c.program), c.expected) << c.program;
    EXPECT_TRUE(fresh.ctx().group_frames.empty());
  }
}

TEST(OptionalContent, GroupsByNameWithIdsAndVisibility) {
  Ps ps;
  EXPECT_EQ(ps.result("<< /Name (Layer1) >> defineocg"), "/Layer1");
  // Numbers start at 0 and go up with each definition, so defining Layer1 again gives the name
  // number 1 and replaces its visibility. The section below must therefore record 1 and false.
  EXPECT_EQ(ps.ctx().ocgs.at(ps.ctx().names.intern("Layer1")).number, 0u);
  EXPECT_EQ(ps.result("<< /Name /Layer1 /DefaultVisible false >> defineocg"), "/Layer1");
  ASSERT_EQ(ps.result("/Layer1 beginoptionalcontent"), "");
  ps.ctx().group_frames.back().elements.push(DisplayElement{DisplayElement::ErasePage{}});
  ASSERT_EQ(ps.result("endoptionalcontent"), "");
  const auto& oc = std::get<DisplayElement::OptionalContent>(only_element(ps.ctx().display_list).v);
  const auto& single = std::get<vorn_graphics::OcgVisibility::Single>(oc.visibility.v);
  EXPECT_EQ(single.ocg, 1u);
  EXPECT_FALSE(single.default_visible);
  EXPECT_EQ(oc.content.elements.size(), 1u);

  const PsCase errors[] = {
      {"/Nope beginoptionalcontent", "/Nope !undefined"},
      {"(Layer1) beginoptionalcontent", "(Layer1) !typecheck"},
      {"<< >> defineocg", "<<>> !undefined"},
      {"<< /Name 5 >> defineocg", "<<>> !typecheck"},
      {"<< /Name /X /DefaultVisible 1 >> defineocg", "<<>> !typecheck"},
      {"endoptionalcontent", "!rangecheck"},
  };
  for (const PsCase& c : errors) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // With the counter at its 32-bit maximum a further definition is refused, since wrapping round
  // to 0 would hand out a number already in use.
  ps.ctx().ocg_counter = 0xFFFFFFFFu;
  EXPECT_EQ(ps.result("<< /Name /Last >> defineocg"), "<<>> !limitcheck");
}

}  // namespace
