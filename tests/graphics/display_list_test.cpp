#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/list_holding.h"

using namespace vorn_graphics;
using E = DisplayElement;

namespace {
E fill_at(double x) {
  E::Fill f;
  f.path.push_back(vorn_geometry::MoveTo{x, 0});
  f.path.push_back(vorn_geometry::LineTo{x + 1, 1});
  return E(std::move(f));
}
double fill_x(const E& e) { return std::get<vorn_geometry::MoveTo>(std::get<E::Fill>(e.v).path[0]).x; }

DisplayList list_of(int n) {
  DisplayList l;
  for (int i = 0; i < n; ++i) l.push(fill_at(i));
  return l;
}
}  // namespace

// Stops know whether a position's neighbours may be found by bisection:
// positions that never decrease and hold no NaN.
TEST(ColorStops, OrderedWhenPositionsNeverDecrease) {
  const auto at = [](std::initializer_list<double> positions) {
    std::vector<vorn_graphics::ColorStop> stops;
    for (double p : positions) {
      vorn_graphics::ColorStop s;
      s.position = p;
      stops.push_back(s);
    }
    return vorn_graphics::ColorStops(std::move(stops));
  };
  EXPECT_TRUE(at({0, 0.5, 0.5, 1}).ordered());
  EXPECT_TRUE(at({0.3}).ordered());
  EXPECT_FALSE(at({0, 0.6, 0.4, 1}).ordered());
  EXPECT_FALSE(at({0, std::nan(""), 1}).ordered());
  EXPECT_FALSE(vorn_graphics::ColorStops().ordered());
  EXPECT_TRUE(vorn_graphics::ColorStops().empty());
  EXPECT_EQ(at({0, 1}).size(), 2u);
}

TEST(DisplayList, KindNumbersFollowTheElementOrder) {
  EXPECT_EQ(E(E::Fill{}).kind(), 0u);
  EXPECT_EQ(E(E::InitClip{}).kind(), 3u);
  EXPECT_EQ(E(E::ErasePage{}).kind(), 5u);
  EXPECT_EQ(E(E::PatternFill{}).kind(), 10u);
  EXPECT_EQ(E(E::Text{}).kind(), 11u);
  EXPECT_EQ(E(E::SoftMasked{}).kind(), 14u);
  EXPECT_EQ(ImageColorSpace(ImageColorSpace::Rgba{}).kind(), 11u);
  EXPECT_EQ(ShadingColorSpace(ShadingColorSpace::CalGray{}).kind(), 5u);
  DisplayList fresh;
  EXPECT_EQ(fresh.color_mode, vorn_graphics::ColorMode::Rgb);
  EXPECT_TRUE(fresh.empty());
}

TEST(DisplayList, SplitOff) {
  DisplayList l = list_of(4);
  l.color_mode = vorn_graphics::ColorMode::Cmyk;
  DisplayList none = l.split_off(4);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.color_mode, vorn_graphics::ColorMode::Rgb);
  EXPECT_EQ(l.size(), 4u);
  DisplayList tail = l.split_off(1);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(fill_x(tail.elements[0]), 1.0);
  EXPECT_EQ(fill_x(tail.elements[2]), 3.0);
  EXPECT_EQ(tail.color_mode, vorn_graphics::ColorMode::Rgb);
  EXPECT_EQ(l.size(), 1u);
  EXPECT_EQ(l.color_mode, vorn_graphics::ColorMode::Cmyk);
  DisplayList all = l.split_off(0);
  EXPECT_EQ(all.size(), 1u);
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.color_mode, vorn_graphics::ColorMode::Cmyk);
}

TEST(DisplayList, ElementsFrom) {
  const DisplayList l = list_of(3);
  EXPECT_TRUE(l.elements_from(3).empty());
  ASSERT_EQ(l.elements_from(1).size(), 2u);
  EXPECT_EQ(fill_x(l.elements_from(1)[0]), 1.0);
  const auto copy = copy_elements(l.elements_from(1));
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(fill_x(copy[1]), 2.0);
}

TEST(DisplayListDeath, IndicesBeyondTheLengthAbort) {
  DisplayList l = list_of(2);
  EXPECT_DEATH(l.split_off(3), "split_off");
  EXPECT_DEATH((void)l.elements_from(3), "elements_from");
}

TEST(DisplayList, ClearDestroysNestedAndKeepsCapacity) {
  auto samples = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  DisplayList l;
  E::Group g;
  E::Image img;
  img.samples = samples;
  g.content.push(E(std::move(img)));
  l.push(E(std::move(g)));
  l.push(fill_at(1));
  EXPECT_EQ(samples.use_count(), 2);
  const auto cap = l.elements.capacity();
  l.clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(samples.use_count(), 1);  // the nested image is gone
  EXPECT_EQ(l.elements.capacity(), cap);
  l.push(fill_at(5));
  EXPECT_EQ(fill_x(l.elements[0]), 5.0);
}

// A page-sized list's storage outlives the list for the next one to start
// in; what it held is gone with the list, nested parts too.
TEST(DisplayList, AFreedPagesStorageComesBackEmpty) {
  auto samples = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  // The most that is kept: no storage freed before this test is kept instead.
  const std::size_t slots = (std::size_t{4} << 20) / sizeof(E);
  const E* storage = nullptr;
  {
    DisplayList page;
    page.reserve(slots);
    E::Group g;
    E::Image img;
    img.samples = samples;
    g.content.push(E(std::move(img)));
    page.push(E(std::move(g)));
    for (int i = 0; i < 100; ++i) page.push(fill_at(i));
    storage = page.elements.data();
    EXPECT_EQ(samples.use_count(), 2);
  }
  EXPECT_EQ(samples.use_count(), 1);
  DisplayList next;
  next.reserve(slots / 2);
  EXPECT_TRUE(next.empty());
  EXPECT_GE(next.elements.capacity(), slots / 2);
  EXPECT_EQ(next.elements.data(), storage);
  next.push(fill_at(7));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(fill_x(next.elements[0]), 7.0);
  // A list that holds elements already keeps its own storage.
  DisplayList other = list_of(2);
  other.reserve(slots);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(fill_x(other.elements[1]), 1.0);
}

TEST(DisplayList, CopyIsDeepWithSharedPartsShared) {
  auto samples = std::make_shared<const Bytes>(Bytes{9, 9});
  DisplayList l;
  l.color_mode = vorn_graphics::ColorMode::Cmyk;
  E::Image img;
  img.samples = samples;
  l.push(E(std::move(img)));
  E::OptionalContent oc;
  oc.visibility = OcgVisibility::Single{7, false};
  oc.content.push(fill_at(2));
  l.push(E(std::move(oc)));
  E::SoftMasked sm;
  sm.mask.push(fill_at(3));
  sm.content.push(fill_at(4));
  l.push(E(std::move(sm)));

  DisplayList c = l;
  EXPECT_EQ(c.color_mode, vorn_graphics::ColorMode::Cmyk);
  ASSERT_EQ(c.size(), 3u);
  // Image samples are shared, and survive the original.
  EXPECT_EQ(std::get<E::Image>(c.elements[0].v).samples.get(), samples.get());
  // Nested lists are owned copies.
  auto& coc = std::get<E::OptionalContent>(c.elements[1].v);
  auto& loc = std::get<E::OptionalContent>(l.elements[1].v);
  EXPECT_NE(&coc.content.elements[0], &loc.content.elements[0]);
  EXPECT_FALSE(coc.visibility.default_visible());
  std::get<E::Fill>(coc.content.elements[0].v).params.alpha = 0.5;
  EXPECT_EQ(std::get<E::Fill>(loc.content.elements[0].v).params.alpha, 1.0);
  // The soft-mask cache is one shared slot.
  auto& csm = std::get<E::SoftMasked>(c.elements[2].v);
  auto& lsm = std::get<E::SoftMasked>(l.elements[2].v);
  EXPECT_EQ(csm.mask_cache.get(), lsm.mask_cache.get());
  EXPECT_EQ(fill_x(csm.mask.elements[0]), 3.0);
  EXPECT_EQ(fill_x(csm.content.elements[0]), 4.0);
  {
    std::lock_guard<std::mutex> lock(lsm.mask_cache->mutex);
    lsm.mask_cache->slot.emplace(nullptr);  // rendered, empty
  }
  EXPECT_TRUE(csm.mask_cache->slot.has_value());
  EXPECT_FALSE(*csm.mask_cache->slot);

  l = DisplayList();  // drop the original
  EXPECT_EQ(samples.use_count(), 2);
  EXPECT_EQ(std::get<E::Image>(c.elements[0].v).samples->at(1), 9);
}

TEST(DisplayList, PatternCellAndOptionalPartsCopy) {
  E::PatternFill pf;
  pf.params.pattern_id = 42;
  pf.params.x_step = 5;
  pf.params.path.push_back(vorn_geometry::MoveTo{1, 2});
  pf.params.cell.push(fill_at(8));
  pf.params.cell.color_mode = vorn_graphics::ColorMode::Cmyk;
  pf.params.stroke = StrokeParams{};
  pf.params.stroke->dash = {1, 2};
  DisplayList l;
  l.push(E(std::move(pf)));
  E::Fill spotless;
  l.push(E(std::move(spotless)));
  const DisplayList c = l;
  const auto& cp = std::get<E::PatternFill>(c.elements[0].v).params;
  EXPECT_EQ(cp.pattern_id, 42u);
  EXPECT_EQ(cp.x_step, 5.0);
  EXPECT_EQ(cp.path.size(), 1u);
  EXPECT_EQ(cp.cell.color_mode, vorn_graphics::ColorMode::Cmyk);
  ASSERT_EQ(cp.cell.size(), 1u);
  EXPECT_EQ(fill_x(cp.cell.elements[0]), 8.0);
  ASSERT_TRUE(cp.stroke.has_value());
  EXPECT_EQ(cp.stroke->dash.size(), 2u);
  EXPECT_FALSE(cp.color.has_value());
  EXPECT_FALSE(std::get<E::Fill>(c.elements[1].v).params.spot.has_value());
}

// The common elements decide the size of every element: the rare large
// parts (a clip's or pattern's stroke, text, spot colours, per-component
// transfer and halftone) are out of line.
TEST(DisplayList, ElementsAreNoLargerThanAStroke) {
  static_assert(sizeof(E::Clip) < sizeof(E::Fill));
  static_assert(sizeof(E::PatternFill) <= sizeof(E::Fill));
  static_assert(sizeof(E::Text) < sizeof(E::Fill));
  static_assert(sizeof(E::Fill) <= sizeof(E::Stroke));
  static_assert(sizeof(DisplayElement) <= sizeof(E::Stroke) + alignof(std::max_align_t));
  static_assert(sizeof(FillParams) <= 320);  // 480 with those parts inline
}

TEST(DisplayList, OutOfLinePartsCopyDeeplyAndCompare) {
  E::Clip clip;
  EXPECT_FALSE(clip.params.stroke);
  clip.params.stroke.emplace().line_width = 3;
  E::Clip copy = clip;
  ASSERT_TRUE(copy.params.stroke);
  EXPECT_NE(&*copy.params.stroke, &*clip.params.stroke);
  copy.params.stroke->line_width = 4;
  EXPECT_EQ(clip.params.stroke->line_width, 3);
  copy.params.stroke = std::nullopt;
  EXPECT_FALSE(copy.params.stroke.has_value());
  FillParams a, b;
  a.transfer.per_component = std::array<SharedDoubles, 4>{};
  EXPECT_FALSE(a.transfer.has_functions());
  b.spot = std::optional<SpotColor>(SpotColor{{0.5}, {}});
  const FillParams c = b;
  ASSERT_TRUE(c.spot);
  EXPECT_EQ(c.spot->tints, std::vector<double>{0.5});
  E::Text text;
  text.params->font_name = "F";
  const E::Text text_copy = text;
  EXPECT_EQ(text_copy.params->font_name, "F");
}

TEST(DisplayList, DeepNestingCopiesAndDestroysWithoutRecursion) {
  // Deep enough that recursive copy or destruction would exhaust the stack.
  constexpr int kDepth = 200000;
  DisplayList root;
  root.push(fill_at(0));
  for (int i = 0; i < kDepth; ++i) {
    E::Group g;
    g.content = std::move(root);
    root = DisplayList();
    root.push(E(std::move(g)));
    if (i % 3 == 0) {
      E::OptionalContent oc;
      oc.content = std::move(root);
      root = DisplayList();
      root.push(E(std::move(oc)));
    }
  }
  DisplayList copy = root;
  // Walk down the copy to its innermost fill.
  const DisplayList* cur = &copy;
  int levels = 0;
  while (cur->elements[0].kind() != E::kFill) {
    const DisplayList* n[2];
    ASSERT_EQ(nested_lists(cur->elements[0], n), 1u);
    cur = n[0];
    ++levels;
  }
  EXPECT_GT(levels, kDepth);
  root.clear();
  EXPECT_TRUE(root.empty());
}

// A list that is destroyed, replaced or cleared lets go of everything its
// nested lists hold, however they nest: groups in soft masks' masks and
// contents, pattern cells, optional content, wide as well as deep.
TEST(DisplayList, DestroyingAListLetsGoOfEveryNestedElement) {
  auto samples = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  const auto image = [&] {
    E::Image img;
    img.samples = samples;
    return E(std::move(img));
  };
  const auto nest = [&](int depth) {
    DisplayList inner;
    inner.push(image());
    for (int d = 0; d < depth; ++d) {
      DisplayList outer;
      outer.push(image());
      switch (d % 4) {
        case 0: {
          E::Group g;
          g.content = std::move(inner);
          outer.push(E(std::move(g)));
          break;
        }
        case 1: {
          E::SoftMasked sm;
          sm.mask = inner;
          sm.content = std::move(inner);
          outer.push(E(std::move(sm)));
          break;
        }
        case 2: {
          E::PatternFill pf;
          pf.params.cell = std::move(inner);
          outer.push(E(std::move(pf)));
          break;
        }
        default: {
          E::OptionalContent oc;
          oc.content = std::move(inner);
          outer.push(E(std::move(oc)));
          break;
        }
      }
      outer.push(image());
      inner = std::move(outer);
    }
    return inner;
  };
  for (const char* how : {"destroyed", "assigned over", "cleared"}) {
    {
      DisplayList list;
      for (int i = 0; i < 50; ++i) list.push(image());
      for (int depth : {1, 2, 3, 4, 9}) {
        DisplayList n = nest(depth);
        E::Group g;
        g.content = std::move(n);
        list.push(E(std::move(g)));
      }
      EXPECT_GT(samples.use_count(), 100) << how;
      if (std::string_view(how) == "assigned over") list = list_of(2);
      if (std::string_view(how) == "cleared") list.clear();
      if (std::string_view(how) != "destroyed") EXPECT_EQ(samples.use_count(), 1) << how;
    }
    EXPECT_EQ(samples.use_count(), 1) << how;
  }
}

// What an element holds: its slot, the storage of what it owns (a path as
// reserved, a mesh's parts and their components) and its nested lists,
// walked without recursion however deep.
TEST(DisplayList, HeldByCountsSlotsStorageAndNestedElements) {
  const std::uint64_t slot = sizeof(DisplayElement);
  E::Fill f;
  f.path.reserve(10);
  f.path.push_back(vorn_geometry::MoveTo{0, 0});
  const E fill(std::move(f));
  const Holding one = held_by(fill);
  EXPECT_EQ(one.elements, 1u);
  EXPECT_EQ(one.bytes, slot + heap_block_bytes(10 * sizeof(PathSegment)));
  EXPECT_EQ(held_by(E(E::InitClip{})).bytes, slot);

  E::MeshShading m;
  m.params.triangles.resize(3);
  for (auto& t : m.params.triangles)
    for (auto& v : t.vertices) v.components = {0.5};
  const Holding mesh = held_by(E(std::move(m)));
  EXPECT_EQ(mesh.elements, 4u);
  EXPECT_EQ(mesh.bytes, slot + heap_block_bytes(3 * sizeof(ShadingTriangle)) + 9 * heap_block_bytes(8));

  // Stops count for every element that holds them, shared or not.
  std::vector<vorn_graphics::ColorStop> stops(5);
  for (auto& s : stops) s.components = {0.1, 0.2};
  E::AxialShading a;
  a.params.stops = std::move(stops);
  const E ramp(std::move(a));
  const E shared = ramp;
  EXPECT_EQ(std::get<E::AxialShading>(shared.v).params.stops.begin(),
            std::get<E::AxialShading>(ramp.v).params.stops.begin());
  const std::uint64_t ramp_bytes =
      slot + heap_block_bytes(5 * sizeof(vorn_graphics::ColorStop)) + 5 * heap_block_bytes(16);
  EXPECT_EQ(held_by(ramp).bytes, ramp_bytes);
  EXPECT_EQ(held_by(shared).bytes, ramp_bytes);

  constexpr int kDepth = 100000;
  DisplayList root;
  root.push(fill);
  for (int i = 0; i < kDepth; ++i) {
    E::Group g;
    g.content = std::move(root);
    root = DisplayList();
    root.push(E(std::move(g)));
  }
  root.push(fill);
  const Holding deep = held_by(root);
  EXPECT_EQ(deep.elements, kDepth + 2u);
  // Copies keep paths of their own length.
  EXPECT_EQ(deep.bytes, kDepth * slot + 2 * (slot + heap_block_bytes(sizeof(PathSegment))));
  EXPECT_EQ(heap_block_bytes(0), 0u);
  EXPECT_EQ(heap_block_bytes(1), 32u);
  EXPECT_EQ(heap_block_bytes(40), 48u);
}

// A text record counts its own block and the storage of its codes and font
// name, and its glyph parts (a glyph shown by name, the advances, the
// Type 3 glyphs) only where it has them; a copy holds parts of its own,
// which a writer that moves the copy's advances changes alone.
TEST(DisplayList, ATextRecordCountsAndCopiesItsGlyphPartsAsItsOwn) {
  const std::uint64_t slot = sizeof(DisplayElement);
  E::Text plain;
  plain.params->codes = "codes longer than the string's own room";
  plain.params->font_name = "NimbusRoman-Regular-Longer-Name";
  const std::uint64_t plain_bytes = slot + heap_block_bytes(sizeof(TextParams)) +
                                    heap_block_bytes(plain.params->codes.capacity()) +
                                    heap_block_bytes(plain.params->font_name.capacity());
  EXPECT_FALSE(plain.params->glyph_parts);
  EXPECT_TRUE(plain.params->glyph_name().empty());
  EXPECT_TRUE(plain.params->advances().empty());
  EXPECT_TRUE(plain.params->procedure_glyphs().empty());
  EXPECT_EQ(held_by(E(plain)).bytes, plain_bytes);

  E::Text shown = plain;
  TextGlyphParts& parts = shown.params->glyph_parts_to_set();
  parts.glyph_name = "a glyph name longer than the room";
  parts.advances = {{1.5, 0}, {2.5, 0}, {3.5, 0}};
  parts.procedure_glyphs.resize(2);
  EXPECT_EQ(held_by(E(shown)).bytes,
            plain_bytes + heap_block_bytes(sizeof(TextGlyphParts)) + heap_block_bytes(parts.glyph_name.capacity()) +
                heap_block_bytes(parts.advances.capacity() * sizeof(parts.advances[0])) +
                heap_block_bytes(parts.procedure_glyphs.capacity() * sizeof(ProcedureGlyph)));
  EXPECT_FALSE(plain.params->glyph_parts);

  E::Text copy = shown;
  ASSERT_TRUE(copy.params->glyph_parts);
  EXPECT_NE(&*copy.params->glyph_parts, &*shown.params->glyph_parts);
  copy.params->glyph_parts->advances[1] = {9, 9};
  copy.params->glyph_parts->procedure_glyphs.clear();
  EXPECT_EQ(shown.params->advances()[1], (std::array<double, 2>{2.5, 0}));
  EXPECT_EQ(shown.params->procedure_glyphs().size(), 2u);
  EXPECT_EQ(copy.params->glyph_name(), shown.params->glyph_name());

  // Parts freed with their records come back for the next, empty.
  for (int round = 0; round < 3; ++round) {
    std::vector<E::Text> page(100, shown);
    for (const E::Text& t : page) EXPECT_EQ(t.params->advances().size(), 3u);
  }
  E::Text fresh;
  EXPECT_TRUE(fresh.params->glyph_parts_to_set().advances.empty());
  EXPECT_TRUE(fresh.params->glyph_name().empty());
}

// A glyph fill of shown text holds no path: readers get its outline placed
// by the glyph's map, bit for bit as a fill that holds it; a change of the
// path makes the fill hold it first; the glyphs of one run share one map.
TEST(DisplayList, AFillThatPlacesItsGlyphGivesItsOutlinePlaced) {
  using vorn_geometry::ClosePath;
  using vorn_geometry::CurveTo;
  using vorn_geometry::LineTo;
  using vorn_geometry::MoveTo;
  const auto outline = std::make_shared<const std::vector<PathSegment>>(std::vector<PathSegment>{
      MoveTo{100, 0}, CurveTo{400, -50, 600, 300, 500, 600}, LineTo{300, 700}, ClosePath{}});
  const std::array<double, 4> m{0.0187, 0.0011, -0.0031, -0.0187};
  const std::array<double, 2> origin{75.3, 66.6666666667};
  E::Fill f;
  f.glyph = GlyphPlacement::placing(outline, m, origin, 1000);
  EXPECT_TRUE(f.path.empty());
  EXPECT_TRUE(f.glyph.places_path());
  const PsPath expected = vorn_geometry::map_path_points(*outline, [&](double x, double y, double& px, double& py) {
    px = m[0] * x + m[2] * y + origin[0];
    py = m[1] * x + m[3] * y + origin[1];
  });
  EXPECT_EQ(*FillPath(f), expected);
  EXPECT_EQ(f.glyph.matrix(), (std::array<float, 4>{0.0187f, 0.0011f, -0.0031f, -0.0187f}));
  EXPECT_EQ(f.glyph.units_per_em(), 1000.0f);
  // Copies of the element place the same outline by the same map.
  const E copy{E(f)};
  const auto& c = std::get<E::Fill>(copy.v);
  EXPECT_EQ(c.glyph.map, f.glyph.map);
  EXPECT_EQ(*FillPath(c), expected);
  // The glyphs of a run share a map; another size has one of its own, and
  // so has a fill that holds its path.
  EXPECT_EQ(GlyphPlacement::placing(outline, m, {1, 2}, 1000).map, f.glyph.map);
  EXPECT_NE(GlyphPlacement::placing(outline, {0.02, 0, 0, -0.02}, origin, 1000).map, f.glyph.map);
  EXPECT_NE(GlyphPlacement::of(outline, m, 1000).map, f.glyph.map);
  // Held for a change: the same path, now the fill's own, read in place.
  PsPath& held = held_path(f);
  EXPECT_EQ(held, expected);
  EXPECT_FALSE(f.glyph.places_path());
  EXPECT_EQ(f.glyph.outline, outline);
  EXPECT_EQ(f.glyph.matrix(), c.glyph.matrix());
  EXPECT_EQ(&*FillPath(f), &f.path);
  held_path(f).clear();
  EXPECT_TRUE(FillPath(f)->empty());
  // A fill of no glyph is its path.
  E::Fill plain;
  plain.path = expected;
  EXPECT_EQ(&held_path(plain), &plain.path);
  EXPECT_EQ(&*FillPath(plain), &plain.path);
}
