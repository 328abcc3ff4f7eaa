/*
 * Checks what a new graphics state holds and what copying one costs, since a gsave is a plain copy
 * here. Paths are shared until one side changes, tables and clip chains are shared by pointer, and
 * dash arrays, colour components and a colour space's nested alternate are copied by value.
 * Sharing is proved by comparing addresses, independence by changing one copy and looking at the
 * other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/graphics_state.h"
#include "core/pattern_data.h"

using namespace vorn_core;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;

namespace {

TEST(GraphicsState, Defaults) {
  const GraphicsState g;
  struct Num {
    const char* what;
    double got;
    double want;
  };
  // Enumerations and integers are cast to double so that one loop covers them all, and the name
  // printed on failure tells which row broke. Exact comparison works because each expected value
  // has an exact double.
  for (const Num& n : {
           Num{"line width", g.line_width, 1.0},
           Num{"miter limit", g.miter_limit, 10.0},
           Num{"flatness", g.flatness, 1.0},
           Num{"smoothness", g.smoothness, 1.0},
           Num{"line cap", double(g.line_cap), 0},
           Num{"line join", double(g.line_join), 0},
           Num{"dash offset", g.dash_offset, 0},
           Num{"screen frequency", g.screen_frequency, 60.0},
           Num{"screen angle", g.screen_angle, 45.0},
           Num{"fill opacity", g.fill_opacity, 1.0},
           Num{"stroke opacity", g.stroke_opacity, 1.0},
           Num{"blend mode", double(g.blend_mode), 0},
           Num{"rendering intent", double(g.rendering_intent), 0},
           Num{"clip generation", double(g.clip_generation), 0},
       })
    EXPECT_EQ(n.got, n.want) << n.what;
  EXPECT_TRUE(g.text_knockout);
  EXPECT_FALSE(g.alpha_is_shape);
  EXPECT_FALSE(g.overprint);
  EXPECT_FALSE(g.stroke_adjust);
  EXPECT_EQ(g.ctm, Matrix::identity());
  EXPECT_EQ(g.default_matrix, Matrix::identity());
  EXPECT_EQ(g.color_space.kind(), 0u) << "DeviceGray";
  EXPECT_EQ(g.color, vorn_graphics::DeviceColor::from_gray(0));
  EXPECT_FALSE(g.color.cmyk);
  EXPECT_FALSE(g.font);
  EXPECT_FALSE(g.page_device);
  EXPECT_FALSE(g.current_point);
  EXPECT_FALSE(g.clip_path);
  EXPECT_TRUE(g.path.empty());
  EXPECT_TRUE(g.dash_array.empty());
  EXPECT_FALSE(g.pattern);
  EXPECT_FALSE(g.tint_table);
  EXPECT_FALSE(g.transfer.has_functions());
  EXPECT_FALSE(g.halftone.screen);
}

TEST(GraphicsState, GsaveCopiesDoNotSharePaths) {
  GraphicsState cur;
  cur.path.mut().push_back(MoveTo{1, 2});
  cur.path.mut().push_back(LineTo{3, 4});
  const GraphicsState saved = cur;  // gsave
  EXPECT_TRUE(saved.path.shares_with(cur.path)) << "no copy until one side changes";
  cur.path.clear();                  // newpath
  EXPECT_TRUE(cur.path.empty());
  ASSERT_EQ(saved.path->size(), 2u);

  // Here saved and other hold the same two-element path. Calling mut() on other must first give it
  // its own copy, so the new LineTo makes three elements there while saved keeps two.
  GraphicsState other = saved;
  other.path.mut().push_back(LineTo{5, 6});
  EXPECT_EQ(saved.path->size(), 2u);
  EXPECT_EQ(other.path->size(), 3u);
  EXPECT_FALSE(other.path.shares_with(saved.path));

  // Without another holder, changing does not copy.
  GraphicsState solo;
  solo.path.mut().push_back(MoveTo{0, 0});
  // This is the address of the path object, not of its elements, so it stays the same when
  // push_back moves the elements to larger storage and changes only if mut() replaces the whole
  // path.
  const PsPath* before = &solo.path.get();
  solo.path.mut().push_back(LineTo{1, 1});
  EXPECT_EQ(&solo.path.get(), before);
}

TEST(GraphicsState, CopiesShareTablesButNotVectors) {
  GraphicsState g;
  // One sample table serves two fields, so both checks below can compare against the same pointer.
  // Equal contents would not be enough, as a deep copy would pass too.
  auto samples = std::make_shared<const std::vector<double>>(256, 0.5);
  g.transfer.single = samples;
  g.bg_ucr.black_generation = samples;
  g.halftone.screen = std::make_shared<const vorn_graphics::HalftoneScreen>();
  g.clip_path = std::make_shared<const PsPath>(PsPath{MoveTo{0, 0}});
  g.dash_array = {3, 1};
  g.color_components = std::vector<double>{0.25};
  g.tint_table = std::make_shared<const vorn_graphics::TintLookupTable>();

  GraphicsState c = g;
  EXPECT_EQ(c.transfer.single.get(), samples.get()) << "the samples are not copied";
  EXPECT_EQ(c.bg_ucr.black_generation.get(), samples.get());
  EXPECT_EQ(c.halftone.screen.get(), g.halftone.screen.get());
  EXPECT_EQ(c.clip_path.get(), g.clip_path.get());
  EXPECT_EQ(c.tint_table.get(), g.tint_table.get());
  c.dash_array.push_back(2);
  c.color_components->push_back(1);
  EXPECT_EQ(g.dash_array.size(), 2u);
  EXPECT_EQ(g.color_components->size(), 1u);
}

TEST(ColorSpace, CopiesBoxesAndSharesParameterRecords) {
  ColorSpace::Separation sep;
  sep.name = {'S', 'p', 'o', 't'};
  sep.alternate = ColorSpace{ColorSpace::DeviceCMYK{}};
  sep.alt_components = 4;
  ColorSpace cs{std::move(sep)};
  EXPECT_EQ(cs.kind(), 9u);

  ColorSpace copy = cs;
  // The reference reaches into the copy, so the assignment below replaces only the copy's
  // alternate. The original must still report 2, the number of the DeviceCMYK it was built with; a
  // shared box would show the change there as well.
  auto& alt = std::get<ColorSpace::Separation>(copy.v).alternate;
  *alt = ColorSpace{ColorSpace::DeviceRGB{}};
  EXPECT_EQ(std::get<ColorSpace::Separation>(cs.v).alternate->kind(), 2u) << "the box was copied";

  auto params = std::make_shared<const vorn_graphics::CieAbcParams>();
  ColorSpace abc{ColorSpace::CIEBasedABC{EntityId::make(1, false), params}};
  ColorSpace abc2 = abc;
  EXPECT_EQ(std::get<ColorSpace::CIEBasedABC>(abc2.v).params.get(), params.get());

  vorn_graphics::ProfileKeyBytes key{};
  key[31] = 0xAB;
  ColorSpace icc{ColorSpace::ICCBased{key, EntityId::make(2, false), 3}};
  EXPECT_EQ(icc.kind(), 8u);
  EXPECT_EQ((*std::get<ColorSpace::ICCBased>(icc.v).profile)[31], 0xAB);

  // Kind numbers follow the variant order.
  EXPECT_EQ(ColorSpace{ColorSpace::Indexed{}}.kind(), 3u);
  EXPECT_EQ(ColorSpace{ColorSpace::CIEBasedDEFG{}}.kind(), 7u);
  EXPECT_EQ(ColorSpace{ColorSpace::DeviceN{}}.kind(), 10u);
}

}  // namespace

namespace {

TEST(PatternData, DefaultsToAnEmptyCell) {
  const vorn_core::PatternData p;
  EXPECT_TRUE(p.cell.elements.empty());
  EXPECT_EQ(p.paint_type, 1u);
}

}  // namespace

namespace {

TEST(ClipChain, SharedByCopiesBoundedAndFreedWithoutRecursion) {
  GraphicsState g;
  const SharedPath p = std::make_shared<const PsPath>(PsPath{MoveTo{0, 0}});
  // Ten calls more than the bound: the length must stop at kMaxClipChain instead of growing with
  // each call.
  for (std::uint32_t i = 0; i < kMaxClipChain + 10; ++i) g.clip_chain = extend_clip_chain(g.clip_chain, p, {});
  EXPECT_EQ(g.clip_chain->length, kMaxClipChain);
  GraphicsState c = g;  // a gsave: one pointer, no node copied
  EXPECT_EQ(c.clip_chain.get(), g.clip_chain.get());
  vorn_graphics::ClipParams eo;
  eo.fill_rule = vorn_graphics::kEvenOdd;
  // Both states start from the same full chain. The new even-odd node takes the place of the
  // newest one but links to the same older node, and g keeps its own head with the nonzero rule.
  c.clip_chain = extend_clip_chain(c.clip_chain, p, eo);
  EXPECT_EQ(c.clip_chain->older.get(), g.clip_chain->older.get()) << "past the bound the newest is replaced";
  EXPECT_EQ(c.clip_chain->params.fill_rule, vorn_graphics::kEvenOdd);
  EXPECT_EQ(g.clip_chain->params.fill_rule, vorn_graphics::kNonZero);

  // Far longer than the bound allows (made by hand): freeing it must not
  // recurse once per node, and a tail still shared stays intact.
  ClipChain longest;
  ClipChain shared_tail;
  // Moving the old head into the new node leaves each node with a single owner, except the one
  // also held by shared_tail. That one is taken at i == 10, when 11 nodes exist, so the reset
  // frees the 99,989 nodes above it and must stop there, leaving a length of 11.
  for (int i = 0; i < 100'000; ++i) {
    longest = std::make_shared<ClipNode>(p, vorn_graphics::ClipParams{}, std::move(longest));
    if (i == 10) shared_tail = longest;
  }
  longest.reset();
  ASSERT_TRUE(shared_tail);
  EXPECT_EQ(shared_tail->length, 11u);
}

}  // namespace
