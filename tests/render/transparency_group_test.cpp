#include "render/transparency_group.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/to_byte.h"
#include "render/transparency.h"
#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::cmyk_fill;
using transparency_test::group;
using transparency_test::Target;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

DisplayList list_of(std::initializer_list<DisplayElement> items) {
  DisplayList l;
  for (const auto& e : items) l.push(e);
  return l;
}

bool near_px(Rgba8 a, Rgba8 b, int tol = 1) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
         std::abs(a.a - b.a) <= tol;
}

TEST(TransparencyGroup, RegionCropsBelowThreeQuartersOfTheTarget) {
  RenderContext ctx;
  ctx.width = 100;
  ctx.height = 100;
  struct Case {
    vorn_graphics::Rect4 box;
    GroupRegion want;
  };
  const Case cases[] = {
      {{0, 0, 86, 86}, {0, 0, 86, 86, false}},     // 7396 < 7500
      {{0, 0, 87, 87}, {0, 0, 100, 100, true}},    // 7569: the whole target
      {{200, 200, 300, 300}, {0, 0, 100, 100, true}},  // outside
      {{10, 10, 10, 40}, {0, 0, 100, 100, true}},  // empty
      {{-5.5, 20.2, 30.1, 40}, {0, 20, 31, 20, false}},
  };
  for (const Case& c : cases) {
    const GroupRegion r = group_region(c.box, ctx, true);
    EXPECT_EQ(r.x0, c.want.x0);
    EXPECT_EQ(r.y0, c.want.y0);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
    EXPECT_EQ(r.whole, c.want.whole);
  }
  // Soft masks take the clamped box as it is.
  const GroupRegion m = group_region({200, 200, 300, 300}, ctx, false);
  EXPECT_EQ(m.w, 0u);
}

TEST(TransparencyGroup, IsolatedGroupWithConstantAlpha) {
  Target t(20, 20);
  t.draw(group(list_of({fill(rect_path(5, 5, 15, 15), 1, 0, 0)}), {5, 5, 15, 15}, true, false, 0, 0.5));
  EXPECT_TRUE(near_px(t.at(10, 10), Rgba8{128, 0, 0, 128})) << int{t.at(10, 10).r} << " " << int{t.at(10, 10).a};
  EXPECT_EQ(t.at(2, 2), (Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(t.at(17, 10), (Rgba8{0, 0, 0, 0}));
}

TEST(TransparencyGroup, NonIsolatedNormalGroupLeavesUntouchedPixelsAlone) {
  Target t(20, 20);
  t.draw(fill(rect_path(0, 0, 20, 20), 0.2, 0.4, 0.6));
  const std::vector<std::uint8_t> before(t.pixmap.data().begin(), t.pixmap.data().end());
  t.draw(group(list_of({fill(rect_path(4, 4, 8, 8), 0, 1, 0)}), {0, 0, 12, 12}, false, false, 0, 1.0));
  EXPECT_EQ(t.at(5, 5), (Rgba8{0, 255, 0, 255}));
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      if (x >= 4 && x < 8 && y >= 4 && y < 8) continue;
      const std::size_t i = (std::size_t{y} * 20 + x) * 4;
      ASSERT_EQ(0, std::memcmp(&before[i], &t.pixmap.data()[i], 4)) << x << "," << y;
    }
  }
}

TEST(TransparencyGroup, NonIsolatedMultiplyGroupRemovesItsBackdrop) {
  // Gray backdrop on the left half only: where the backdrop is transparent
  // the group shows its own colour; where the content leaves nothing the
  // target is unchanged.
  Target t(20, 20);
  t.draw(fill(rect_path(0, 0, 10, 20), 0.5, 0.5, 0.5));
  t.draw(group(list_of({fill(rect_path(5, 0, 15, 10), 1, 0, 0)}), {0, 0, 20, 20}, false, false, 1, 1.0));
  EXPECT_TRUE(near_px(t.at(7, 5), Rgba8{128, 0, 0, 255}));    // red x gray
  EXPECT_TRUE(near_px(t.at(12, 5), Rgba8{255, 0, 0, 255}));   // red over nothing
  EXPECT_EQ(t.at(7, 15), (Rgba8{128, 128, 128, 255}));        // no content: unchanged
  EXPECT_EQ(t.at(17, 15), (Rgba8{0, 0, 0, 0}));
}

TEST(TransparencyGroup, EveryBlendModeOverAnOpaqueBackdrop) {
  // Separable modes over an opaque backdrop, in RGB, against their formulas
  // on one channel (backdrop 0.6, source 0.3 for red).
  struct Case {
    std::uint8_t mode;
    double want;  // red result
  };
  const double b = 153 / 255.0, s = 77 / 255.0;
  const Case cases[] = {
      {1, b * s}, {2, b + s - b * s}, {4, std::min(b, s)}, {5, std::max(b, s)},
      {10, std::fabs(b - s)}, {11, b + s - 2 * b * s}, {8, 2 * b * s},
  };
  for (const Case& c : cases) {
    Target t(8, 8);
    t.draw(fill(rect_path(0, 0, 8, 8), 0.6, 0.6, 0.6));
    t.draw(group(list_of({fill(rect_path(0, 0, 8, 8), 0.3, 0.3, 0.3)}), {0, 0, 8, 8}, false, false, c.mode, 1.0));
    EXPECT_NEAR(t.at(4, 4).r, c.want * 255, 1.5) << int{c.mode};
    EXPECT_EQ(t.at(4, 4).a, 255);
  }
}

TEST(TransparencyGroup, KnockoutElementsSeeOnlyTheInitialBackdrop) {
  Target t(30, 10);
  t.draw(fill(rect_path(0, 0, 30, 10), 1, 1, 1));
  auto half = [](DisplayElement e) {
    std::get<DisplayElement::Fill>(e.v).params.alpha = 0.5;
    return e;
  };
  t.draw(group(list_of({half(fill(rect_path(0, 0, 20, 10), 1, 0, 0)), half(fill(rect_path(10, 0, 30, 10), 0, 0, 1))}),
               {0, 0, 30, 10}, false, true, 0, 1.0));
  EXPECT_TRUE(near_px(t.at(5, 5), Rgba8{255, 128, 128, 255}));   // first fill alone
  EXPECT_TRUE(near_px(t.at(15, 5), Rgba8{128, 128, 255, 255}));  // overlap: second over white only
  EXPECT_TRUE(near_px(t.at(25, 5), Rgba8{128, 128, 255, 255}));
}

TEST(TransparencyGroup, IsolatedKnockoutStartsTransparent) {
  Target t(10, 10);
  t.draw(fill(rect_path(0, 0, 10, 10), 0, 0, 1));
  t.draw(group(list_of({fill(rect_path(0, 0, 5, 10), 1, 0, 0)}), {0, 0, 10, 10}, true, true, 0, 1.0));
  EXPECT_EQ(t.at(2, 5), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(t.at(7, 5), (Rgba8{0, 0, 255, 255}));
}

// Knockout groups nested 24 deep, isolated and not in turn, each holding a
// rectangle and the next group: every group knocks out its rectangle by the
// shape of the groups inside it, and content that a soft mask hides (at one
// level) knocks out as much as content that shows. Shapes were drawn by a
// pass of their own for every knockout group above, twice the work at
// every level: this nesting did not end.
TEST(TransparencyGroup, NestedKnockoutGroupsKnockOutByTheirShapes) {
  constexpr int kDepth = 24, kHidden = 20;
  auto colour = [](int i) { return std::array<double, 3>{(i % 3) / 2.0, (i % 5) / 4.0, (i % 7) / 6.0}; };
  auto rect = [](int i) { return rect_path(i, i, 60 - i, 60 - i); };
  DisplayElement g = group(list_of({fill(rect(kDepth), 1, 0, 0)}), {0, 0, 60, 60}, false, true, 0, 1.0);
  for (int i = kDepth - 1; i >= 0; --i) {
    DisplayElement next = g;
    if (i == kHidden) {
      // An alpha mask that paints nothing: its content shows nowhere.
      DisplayElement::SoftMasked sm;
      sm.params.bbox = {0, 0, 60, 60};
      sm.content.push(std::move(g));
      next = std::move(sm);
    }
    const auto c = colour(i);
    g = group(list_of({fill(rect(i), c[0], c[1], c[2]), next}), {0, 0, 60, 60}, i % 2 == 0, true, 0, 1.0);
  }
  Target t(60, 60);
  t.draw(fill(rect_path(0, 0, 60, 60), 1, 1, 1));
  t.draw(g);
  for (int i = 0; i <= kHidden; ++i) {
    const auto c = colour(i);
    const Rgba8 want{vorn_common::unit_byte_round(c[0]), vorn_common::unit_byte_round(c[1]),
                     vorn_common::unit_byte_round(c[2]), 255};
    EXPECT_TRUE(near_px(t.at(i, 30), want)) << "level " << i;
  }
  for (int x = kHidden + 1; x < 30; ++x) EXPECT_EQ(t.at(x, 30), (Rgba8{255, 255, 255, 255})) << x;
}

// Non-isolated groups nested 16 deep, each holding an opaque rectangle and
// the next group shown in Multiply, on white: a normal group multiplies
// every rectangle into the next (each level shows the product of its
// colour and those around it), a knockout group shows each level's colour
// alone (each group knocks out the rectangle around it and multiplies the
// white it started from). Each group takes its backdrop out by the alpha
// of its content drawn alone, which was drawn again for it, and again for
// every such group inside: the work grew with the square of the nesting.
TEST(TransparencyGroup, NestedMultiplyGroupsTakeOutTheirBackdrops) {
  constexpr int kDepth = 16;
  auto colour = [](int i) { return std::array<int, 3>{255 - (i % 3) * 20, 255 - (i % 5) * 12, 255 - (i % 4) * 15}; };
  auto rect = [](int i) { return rect_path(i, i, 60 - i, 60 - i); };
  for (const bool knockout : {false, true}) {
    SCOPED_TRACE(knockout ? "knockout" : "normal");
    DisplayElement g = fill(rect(kDepth), 1, 1, 1);
    for (int i = kDepth - 1; i >= 0; --i) {
      const auto c = colour(i);
      g = group(list_of({fill(rect(i), c[0] / 255.0, c[1] / 255.0, c[2] / 255.0), g}), {0, 0, 60, 60}, false, knockout,
                i == 0 ? 0 : 1, 1.0);
    }
    Target t(60, 60);
    t.draw(fill(rect_path(0, 0, 60, 60), 1, 1, 1));
    t.draw(g);
    std::array<double, 3> product{1, 1, 1};
    for (int i = 0; i < kDepth; ++i) {
      const auto c = colour(i);
      for (int k = 0; k < 3; ++k) product[k] *= c[k] / 255.0;
      const Rgba8 want = knockout ? Rgba8{std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255}
                                  : Rgba8{vorn_common::unit_byte_round(product[0]), vorn_common::unit_byte_round(product[1]),
                                          vorn_common::unit_byte_round(product[2]), 255};
      EXPECT_TRUE(near_px(t.at(i, 30), want, 3)) << "level " << i << ": " << int{t.at(i, 30).r} << " "
                                                 << int{t.at(i, 30).g} << " " << int{t.at(i, 30).b};
    }
  }
}

TEST(TransparencyGroup, RedundantFillBeforeARepaintingGroup) {
  auto inner = [](double dx) {
    return group(list_of({fill(rect_path(10 + dx, 10, 20, 20), 0, 1, 0)}), {0, 0, 30, 30}, true, false, 0, 1.0);
  };
  std::vector<DisplayElement> same{fill(rect_path(10, 10, 20, 20), 1, 0, 0), inner(0.4)};
  std::vector<DisplayElement> moved{fill(rect_path(10, 10, 20, 20), 1, 0, 0), inner(0.6)};
  std::vector<DisplayElement> clipped{fill(rect_path(10, 10, 20, 20), 1, 0, 0), DisplayElement::InitClip{},
                                      render_test::clip(rect_path(0, 0, 25, 25)), inner(0)};
  std::vector<DisplayElement> narrow_clip{fill(rect_path(10, 10, 20, 20), 1, 0, 0),
                                          render_test::clip(rect_path(0, 0, 15, 25)), inner(0)};
  EXPECT_EQ(find_redundant_group_fills(same), (std::vector<bool>{true, false}));
  EXPECT_EQ(find_redundant_group_fills(moved), (std::vector<bool>{false, false}));
  EXPECT_EQ(find_redundant_group_fills(clipped), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(find_redundant_group_fills(narrow_clip), (std::vector<bool>{false, false, false}));
}

TEST(TransparencyGroup, EmptyClipChangesNeitherRasterNorInks) {
  Target t(10, 10, true);
  t.band.clip = ClipRect{3, 3, 3, 3};
  t.draw(group(list_of({cmyk_fill(rect_path(0, 0, 10, 10), 1, 0, 0, 0)}), {0, 0, 10, 10}, false, false, 0, 1.0));
  EXPECT_EQ(t.at(5, 5), (Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(t.inks(5, 5), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(TransparencyGroup, NativeCmykMultiplyGroupCompositesInCmyk) {
  Target t(10, 10, true);
  t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0.5, 0, 0, 0));
  t.draw(group(list_of({cmyk_fill(rect_path(0, 0, 5, 10), 0, 0.5, 0, 0)}), {0, 0, 10, 10}, false, false, 1, 1.0));
  // Multiply on inks: C 0.5, M 0.5; converted by the plain formula.
  EXPECT_EQ(t.at(2, 5), (Rgba8{128, 128, 255, 255}));
  EXPECT_EQ(t.inks(2, 5), (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(t.at(7, 5), (Rgba8{128, 255, 255, 255}));
  EXPECT_EQ(t.inks(7, 5), (std::array<float, 4>{0.5f, 0, 0, 0}));
}

TEST(TransparencyGroup, ForcedCmykCompositeBackOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}};
  for (const Case& c : cases) {
    ::setenv("VORN_FORCE_CMYK_COMPOSITE_BACK", c.value, 1);
    EXPECT_EQ(force_cmyk_composite_back(), c.want) << '"' << c.value << '"';
  }
  // Difference of magenta over cyan, forced into CMYK: per ink C 0.5, M 0.5,
  // and full Y and K where both are without ink: black.
  auto draw = [](Target& t) {
    t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0.5, 0, 0, 0));
    t.draw(group(list_of({cmyk_fill(rect_path(0, 0, 10, 10), 0, 0.5, 0, 0)}), {0, 0, 10, 10}, false, false, 10, 1.0));
  };
  ::setenv("VORN_FORCE_CMYK_COMPOSITE_BACK", "1", 1);
  Target t(10, 10, true);
  draw(t);
  EXPECT_EQ(t.inks(5, 5), (std::array<float, 4>{0.5f, 0.5f, 1, 1}));
  EXPECT_EQ(t.at(5, 5), (Rgba8{0, 0, 0, 255}));
  ::unsetenv("VORN_FORCE_CMYK_COMPOSITE_BACK");
  // Unforced, the group is composited in RGB and hands its inks back.
  Target u(10, 10, true);
  draw(u);
  EXPECT_TRUE(near_px(u.at(5, 5), Rgba8{127, 127, 0, 255}));
  EXPECT_EQ(u.inks(5, 5), (std::array<float, 4>{0, 0.5f, 0, 0}));
}

TEST(TransparencyGroup, NativeCmykContentClassification) {
  DisplayList cmyk = list_of({cmyk_fill(rect_path(0, 0, 1, 1), 1, 0, 0, 0), DisplayElement::InitClip{}});
  DisplayList mixed = list_of({cmyk_fill(rect_path(0, 0, 1, 1), 1, 0, 0, 0), fill(rect_path(0, 0, 1, 1), 1, 0, 0)});
  DisplayList nested = list_of({group(cmyk, {0, 0, 1, 1}, true, false, 0, 1)});
  DisplayList clips_only = list_of({render_test::clip(rect_path(0, 0, 1, 1))});
  EXPECT_TRUE(group_content_is_native_cmyk(cmyk));
  EXPECT_FALSE(group_content_is_native_cmyk(mixed));
  EXPECT_TRUE(group_content_is_native_cmyk(nested));
  EXPECT_FALSE(group_content_is_native_cmyk(clips_only));
  EXPECT_TRUE(group_only_native_cmyk_fills(cmyk.elements));
  EXPECT_FALSE(group_only_native_cmyk_fills(nested.elements));
  EXPECT_FALSE(group_only_native_cmyk_fills({}));
}

TEST(TransparencyGroup, PathsApproximatelyEqual) {
  const auto a = rect_path(0, 0, 10, 10);
  EXPECT_TRUE(paths_approximately_equal(a, rect_path(0.5, 0, 10, 9.5)));
  EXPECT_FALSE(paths_approximately_equal(a, rect_path(0.6, 0, 10, 10)));
  EXPECT_FALSE(paths_approximately_equal(a, rect_path(NAN, 0, 10, 10)));
  vorn_graphics::PsPath shorter = a;
  shorter.pop_back();
  EXPECT_FALSE(paths_approximately_equal(a, shorter));
}

TEST(TransparencyGroup, ChangedPixelAndCmykHelpers) {
  std::vector<std::uint8_t> dst(8, 9), after{1, 2, 3, 4, 5, 6, 7, 8}, before{1, 2, 3, 4, 5, 6, 7, 0};
  replace_changed_pixels(dst, after, before);
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{9, 9, 9, 9, 5, 6, 7, 8}));
  std::vector<float> cd(8, 0.0f), cs{1, 1, 1, 1, 2, 2, 2, 2};
  replace_changed_cmyk(cd, cs, after, before);
  EXPECT_EQ(cd, (std::vector<float>{0, 0, 0, 0, 2, 2, 2, 2}));
  // Only painted pixels with some ink reach the parent, inside its size.
  std::vector<float> parent(3 * 1 * 4, 7.0f);
  const std::vector<float> g{0, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0, 0, 0};
  const std::vector<std::uint8_t> rgba{9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0};
  copy_cmyk_buffer_to_parent(parent, g, rgba, 1, 0, 3, 1, 3, 1);
  EXPECT_EQ(parent, (std::vector<float>{7, 7, 7, 7, 7, 7, 7, 7, 0.5f, 0, 0, 0}));
  // Backdrop removal.
  std::vector<std::uint8_t> out(8);
  remove_group_backdrop(out, std::vector<std::uint8_t>{200, 100, 50, 255, 9, 9, 9, 9},
                        std::vector<std::uint8_t>{100, 100, 100, 255, 0, 0, 0, 0},
                        std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 0});
  // 100 * 127 / 255 rounds to 50.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{150, 50, 0, 128, 0, 0, 0, 0}));
}

}  // namespace
