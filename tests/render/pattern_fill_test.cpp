#include "render/pattern_fill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "render/transparency.h"
#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::Target;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::PatternFillParams;

// A 4 x 4 cell on a lattice of 10 x 10, its origin at (3, 2), over the
// whole of a 40 x 40 target.
PatternFillParams red_squares() {
  PatternFillParams p;
  p.path = rect_path(0, 0, 40, 40);
  p.matrix = {1, 0, 0, 1, 3, 2};
  p.bbox = {0, 0, 4, 4};
  p.x_step = 10;
  p.y_step = 10;
  p.paint_type = 1;
  p.cell.push(fill(rect_path(0, 0, 4, 4), 1, 0, 0));
  return p;
}

DisplayElement as_element(PatternFillParams p) { return DisplayElement::PatternFill{std::move(p)}; }

bool red(Rgba8 p) { return p == Rgba8{255, 0, 0, 255}; }
bool clear(Rgba8 p) { return p == Rgba8{0, 0, 0, 0}; }

void expect_squares(const Target& t) {
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const bool inside = (x + 10 - 3) % 10 < 4 && (y + 10 - 2) % 10 < 4;
      ASSERT_EQ(red(t.at(x, y)), inside) << x << "," << y;
      if (!inside) {
        ASSERT_TRUE(clear(t.at(x, y))) << x << "," << y;
      }
    }
  }
}

TEST(PatternFill, VectorTilesHaveThePhaseAndStepOfTheLattice) {
  Target t(40, 40);
  t.draw(as_element(red_squares()));
  expect_squares(t);
}

TEST(PatternFill, TiledCellStampsTheSameLattice) {
  // A group in the cell has it drawn once into a tile and stamped.
  PatternFillParams p = red_squares();
  DisplayList inner;
  inner.push(fill(rect_path(0, 0, 4, 4), 1, 0, 0));
  p.cell = DisplayList{};
  p.cell.push(transparency_test::group(inner, {0, 0, 4, 4}, true, false, 0, 1.0));
  ASSERT_FALSE(pattern_cell_is_vector(p.cell));
  Target t(40, 40);
  t.draw(as_element(p));
  expect_squares(t);
}

TEST(PatternFill, ClipResetInsideTheCellStaysInTheCell) {
  PatternFillParams p = red_squares();
  p.cell = DisplayList{};
  p.cell.push(render_test::clip(rect_path(0, 0, 2, 4)));
  p.cell.push(DisplayElement::InitClip{});
  p.cell.push(fill(rect_path(0, 0, 8, 8), 1, 0, 0));  // larger than the cell
  Target t(40, 40);
  t.draw(as_element(p));
  expect_squares(t);
}

TEST(PatternFill, UncolouredAndColouredPaints) {
  PatternFillParams p = red_squares();
  p.paint_type = 2;
  Target black(40, 40);
  black.draw(as_element(p));
  EXPECT_EQ(black.at(4, 3), (Rgba8{0, 0, 0, 255}));
  p.color = vorn_graphics::DeviceColor::from_rgb(0, 0, 1);
  Target blue(40, 40);
  blue.draw(as_element(p));
  EXPECT_EQ(blue.at(4, 3), (Rgba8{0, 0, 255, 255}));
  // A coloured cell's alpha plays no part when the cells are drawn as paths.
  PatternFillParams half = red_squares();
  std::get<DisplayElement::Fill>(half.cell.elements[0].v).params.alpha = 0.5;
  Target opaque(40, 40);
  opaque.draw(as_element(half));
  EXPECT_EQ(opaque.at(4, 3), (Rgba8{255, 0, 0, 255}));
}

TEST(PatternFill, CellFillsHaveHardEdges) {
  PatternFillParams p = red_squares();
  p.cell = DisplayList{};
  p.cell.push(fill(rect_path(0.3, 0.3, 3.6, 3.4), 1, 0, 0));
  Target t(40, 40);
  t.draw(as_element(p));
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const auto a = t.at(x, y).a;
      ASSERT_TRUE(a == 0 || a == 255) << x << "," << y << " " << int{a};
    }
  }
}

TEST(PatternFill, AreaAndClipLimitThePattern) {
  PatternFillParams p = red_squares();
  p.path = rect_path(0, 0, 20, 40);
  Target t(40, 40);
  t.band.clip = ClipRect{0, 0, 40, 20};
  t.draw(as_element(p));
  EXPECT_TRUE(red(t.at(4, 3)));
  EXPECT_TRUE(clear(t.at(24, 3)));  // outside the area
  EXPECT_TRUE(clear(t.at(4, 23)));  // outside the clip
}

TEST(PatternFill, LatticeLimits) {
  RenderContext ctx;
  ctx.width = 200;
  ctx.height = 200;
  PatternFillParams p;
  p.matrix = {1, 0, 0, 1, 0, 0};
  p.x_step = 1;
  p.y_step = 1;
  p.path = rect_path(0, 0, 98, 98);  // 100 x 100 tiles with the margins
  const auto ok = pattern_lattice(p, ctx);
  ASSERT_TRUE(ok);
  EXPECT_EQ((ok->i1 - ok->i0 + 1) * (ok->j1 - ok->j0 + 1), 10000);
  p.path = rect_path(0, 0, 99, 98);  // 101 x 100
  EXPECT_FALSE(pattern_lattice(p, ctx));
  p.path = rect_path(0, 0, 98, 98);
  p.x_step = 0.005;
  EXPECT_FALSE(pattern_lattice(p, ctx));
  p.x_step = 1;
  p.path = rect_path(300, 300, 310, 310);  // outside the target
  EXPECT_FALSE(pattern_lattice(p, ctx));
  p.path = rect_path(0, 0, 10, 10);
  p.matrix = {1, 1, 1, 1, 0, 0};  // degenerate lattice
  EXPECT_FALSE(pattern_lattice(p, ctx));
}

// Cells finer than a pixel are not visited one by one: a lattice of a
// hundred million of them paints its area with their average colour, a
// tile road's cell and an uncoloured one alike, while steps shorter than
// the lattice's least still draw nothing.
TEST(PatternFill, CellsFinerThanAPixelTakeTheirAverageWithoutTiles) {
  PatternFillParams p = red_squares();
  p.path = rect_path(0, 0, 200, 200);
  p.matrix = {1, 0, 0, 1, 0, 0};
  p.bbox = {0, 0, 0.02, 0.02};
  p.x_step = 0.02;
  p.y_step = 0.02;
  p.cell = DisplayList{};
  p.cell.push(fill(rect_path(0, 0, 0.01, 0.02), 1, 0, 0));  // half of the cell
  DisplayList grouped;
  grouped.push(transparency_test::group(p.cell, {0, 0, 0.02, 0.02}, true, false, 0, 1.0));
  struct Case {
    const char* name;
    DisplayList cell;
    std::uint32_t paint_type;
    Rgba8 expected;
  };
  const Case cases[] = {
      {"vector cell", p.cell, 1, {128, 0, 0, 128}},
      {"tile road cell", grouped, 1, {128, 0, 0, 128}},
      {"uncoloured", p.cell, 2, {0, 0, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternFillParams q = p;
    q.cell = c.cell;
    q.paint_type = c.paint_type;
    q.color = vorn_graphics::DeviceColor::from_rgb(0, 0, 1);
    Target t(200, 200);
    t.draw(as_element(q));
    for (std::uint32_t y = 0; y < 200; y += 7) {
      for (std::uint32_t x = 0; x < 200; x += 7) {
        const Rgba8 got = t.at(x, y);
        ASSERT_NEAR(got.r, c.expected.r, 1) << x << "," << y;
        ASSERT_NEAR(got.g, c.expected.g, 1) << x << "," << y;
        ASSERT_NEAR(got.b, c.expected.b, 1) << x << "," << y;
        ASSERT_NEAR(got.a, c.expected.a, 1) << x << "," << y;
      }
    }
  }
  p.x_step = 0.005;
  Target none(200, 200);
  none.draw(as_element(p));
  EXPECT_TRUE(clear(none.at(100, 100)));
}

// A lattice of more tiles than are visited one by one (102 x 102 with the
// margins) is painted by its period: cells of whole pixels keep their
// pixels.
TEST(PatternFill, LatticesOfTooManyTilesArePaintedByTheirPeriod) {
  PatternFillParams p = red_squares();
  p.path = rect_path(0, 0, 200, 200);
  p.matrix = {1, 0, 0, 1, 0, 0};
  p.bbox = {0, 0, 2, 2};
  p.x_step = 2;
  p.y_step = 2;
  p.cell = DisplayList{};
  p.cell.push(fill(rect_path(0, 0, 1, 1), 1, 0, 0));
  ASSERT_FALSE(pattern_lattice(p, Target(200, 200).ctx));
  Target t(200, 200);
  t.draw(as_element(p));
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      if (x % 2 == 0 && y % 2 == 0) {
        ASSERT_TRUE(red(t.at(x, y))) << x << "," << y;
      } else {
        ASSERT_TRUE(clear(t.at(x, y))) << x << "," << y;
      }
    }
  }
}

namespace period_cache {

// A fill painted by its period: cells half a unit wide (finer than a
// pixel at scale 1) and 6 units tall, each a red bar and a blue line, over
// the whole of a 40 x 40 target.
PatternFillParams bars() {
  PatternFillParams p;
  p.path = rect_path(0, 0, 40, 40);
  p.matrix = {1, 0, 0, 1, 0.3, 0.2};
  p.bbox = {0, 0, 0.5, 6};
  p.x_step = 0.5;
  p.y_step = 6;
  p.paint_type = 1;
  p.color = vorn_graphics::DeviceColor::from_rgb(0, 0.6, 0);
  p.cell.push(fill(rect_path(0, 0, 0.25, 2.5), 1, 0, 0));
  p.cell.push(render_test::stroke(vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 4}, vorn_geometry::LineTo{0.5, 4}},
                                  0.3, 0, 0, 1));
  return p;
}

struct Setup {
  float scale = 1;
  double dpi = 72;
};

std::vector<std::uint8_t> pixels(const Target& t) {
  const auto data = t.pixmap.data();
  return {data.begin(), data.end()};
}

// The fill drawn on a target of its own.
std::vector<std::uint8_t> drawn(const PatternFillParams& p, Setup setup) {
  Target t(40, 40);
  t.ctx.scale_x = t.ctx.scale_y = setup.scale;
  t.ctx.dpi = setup.dpi;
  t.draw(as_element(p));
  return pixels(t);
}

// The same on a thread that has drawn nothing before, whose kept periods
// are none.
std::vector<std::uint8_t> drawn_first(const PatternFillParams& p, Setup setup) {
  std::vector<std::uint8_t> out;
  std::thread([&] { out = drawn(p, setup); }).join();
  return out;
}

}  // namespace period_cache

// A fill painted by its period after another fill's period was drawn
// paints what it paints on a thread that drew nothing before: whatever
// its period's colours follow from (the cell's colours, the pattern's
// colour, strokes, steps, box and matrix, the target's scale and
// resolution, and the fill's size, which bounds its period's raster) keeps
// it from taking the period of the fill before.
TEST(PatternFill, AKeptPeriodServesOnlyFillsOfTheSamePeriod) {
  using period_cache::bars;
  using period_cache::Setup;
  struct Case {
    const char* name;
    std::function<void(PatternFillParams&)> first, then;  // changes to bars()
    Setup first_setup, then_setup;
  };
  const auto coloured = [](double r, double g, double b) {
    return [=](PatternFillParams& p) { p.cell.elements[0] = fill(rect_path(0, 0, 0.25, 2.5), r, g, b); };
  };
  const auto uncoloured = [](double r, double g, double b) {
    return [=](PatternFillParams& p) {
      p.paint_type = 2;
      p.color = vorn_graphics::DeviceColor::from_rgb(r, g, b);
    };
  };
  const auto none = [](PatternFillParams&) {};
  // A cell 80 units tall, whose period a fill of the whole target draws
  // at 4 raster pixels a target pixel along its height, and a small one,
  // within a smaller budget, at one.
  const auto tall = [](PatternFillParams& p) {
    p.bbox = {0, 0, 0.5, 80};
    p.y_step = 80;
    p.cell.elements[0] = fill(rect_path(0, 0, 0.25, 13.1), 1, 0, 0);
  };
  const Case cases[] = {
      {"cell colour", none, coloured(0, 0.5, 1), {}, {}},
      {"pattern colour", uncoloured(0, 0, 1), uncoloured(1, 0.5, 0), {}, {}},
      {"cell path", none, [](PatternFillParams& p) { p.cell.elements[0] = fill(rect_path(0, 0, 0.25, 3.5), 1, 0, 0); },
       {}, {}},
      {"stroke width",
       none,
       [](PatternFillParams& p) {
         p.cell.elements[1] = render_test::stroke(
             vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 4}, vorn_geometry::LineTo{0.5, 4}}, 1.2, 0, 0, 1);
       },
       {}, {}},
      {"step", none, [](PatternFillParams& p) { p.x_step = 0.6; }, {}, {}},
      {"cell box", none, [](PatternFillParams& p) { p.bbox = {0, 0, 0.5, 3}; }, {}, {}},
      {"matrix", none, [](PatternFillParams& p) { p.matrix = {1.5, 0, 0, 1.5, 0.3, 0.2}; }, {}, {}},
      {"turned matrix", none, [](PatternFillParams& p) { p.matrix = {0.8, 0.6, -0.6, 0.8, 0.3, 0.2}; }, {}, {}},
      {"matrix offset", none, [](PatternFillParams& p) { p.matrix[5] = 1.7; }, {}, {}},
      // Of the same plan: 6.2 and 6.51 pixels tall, drawn over 7.
      {"target scale", [](PatternFillParams& p) { p.y_step = 6.2; }, [](PatternFillParams& p) { p.y_step = 6.2; },
       {1, 72}, {1.05f, 72}},
      {"resolution",
       [](PatternFillParams& p) {
         p.cell.elements[1] = render_test::stroke(
             vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 4}, vorn_geometry::LineTo{0.5, 4}}, 0.05, 0, 0, 1);
       },
       [](PatternFillParams& p) {
         p.cell.elements[1] = render_test::stroke(
             vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 4}, vorn_geometry::LineTo{0.5, 4}}, 0.05, 0, 0, 1);
       },
       {1, 72}, {1, 300}},
      {"fill size",
       [&](PatternFillParams& p) {
         tall(p);
         p.path = rect_path(-20, -20, 60, 60);
       },
       [&](PatternFillParams& p) {
         tall(p);
         p.path = rect_path(10, 10, 16, 16);
       },
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternFillParams first = bars(), then = bars();
    c.first(first);
    c.then(then);
    const std::vector<std::uint8_t> expected = period_cache::drawn_first(then, c.then_setup);
    ASSERT_NE(period_cache::drawn_first(first, c.first_setup), expected) << "the case changes nothing";
    std::vector<std::uint8_t> after;
    std::thread([&] {
      period_cache::drawn(first, c.first_setup);
      after = period_cache::drawn(then, c.then_setup);
    }).join();
    EXPECT_EQ(after, expected);
  }
}

// Band threads keep their periods for themselves: eight threads painting
// the fills of many periods at once, each in an order of its own and past
// the number of periods a thread keeps (the uncoloured pattern in 80
// colours), each twice, paint what one thread painting them first does.
TEST(PatternFill, ThreadsPaintingFillsOfOnePeriodAtOnceGetItsPixels) {
  std::vector<PatternFillParams> fills;
  for (int k = 0; k < 80; ++k) {
    PatternFillParams p = period_cache::bars();
    const double x = (k % 10) * 10, y = (k / 10) * 10;
    p.path = rect_path(x + 1, y + 1, x + 9.5, y + 8.7);
    if (k % 2 == 1) {
      p.paint_type = 2;
      p.color = vorn_graphics::DeviceColor::from_rgb(k / 80.0, 0.5, 1 - k / 80.0);
    }
    if (k % 3 == 0) p.matrix = {0.8, 0.6, -0.6, 0.8, 0.3, 0.2};
    fills.push_back(std::move(p));
  }
  const auto paint = [&](std::size_t start) {
    Target t(100, 80);
    for (std::size_t k = 0; k < fills.size(); ++k) t.draw(as_element(fills[(start + k * 7) % fills.size()]));
    return period_cache::pixels(t);
  };
  std::vector<std::uint8_t> expected;
  std::thread([&] { expected = paint(0); }).join();
  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint8_t>> got(kThreads * 2);
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      got[2 * k] = paint(static_cast<std::size_t>(k) * 11);
      got[2 * k + 1] = paint(static_cast<std::size_t>(k) * 3);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads * 2; ++k) EXPECT_EQ(got[k], expected) << "thread " << k / 2 << ", pass " << k % 2;
}

// A turned lattice of more tiles than are visited one by one (square dots
// on a lattice of 1.5-pixel steps turned by 30 degrees over 150 x 150
// pixels, their edges on the period raster's pixels) is painted by its
// period, each pixel taking the mean of the part of the period it covers:
// the page matches the same fill drawn at 4 times the scale and averaged
// over 4 x 4 pixels, on the whole and pixel by pixel.
TEST(PatternFill, TurnedPeriodsPaintThePartEachPixelCovers) {
  PatternFillParams p = red_squares();
  p.path = rect_path(0, 0, 150, 150);
  p.matrix = {0.866, 0.5, -0.5, 0.866, 0, 0};
  p.bbox = {0, 0, 1.5, 1.5};
  p.x_step = 1.5;
  p.y_step = 1.5;
  p.cell = DisplayList{};
  p.cell.push(fill(rect_path(0.375, 0.375, 1.125, 1.125), 0, 0, 0));
  ASSERT_FALSE(pattern_lattice(p, Target(150, 150).ctx));
  Target page(150, 150);
  page.draw(as_element(p));
  Target fine(600, 600);
  fine.ctx.scale_x = fine.ctx.scale_y = 4;
  fine.draw(as_element(p));
  double squares = 0, mean = 0, expected = 0;
  for (std::uint32_t y = 0; y < 150; ++y) {
    for (std::uint32_t x = 0; x < 150; ++x) {
      double alpha = 0;
      for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) alpha += fine.at(4 * x + i, 4 * y + j).a / 16.0;
      const double d = page.at(x, y).a - alpha;
      squares += d * d;
      mean += page.at(x, y).a;
      expected += alpha;
    }
  }
  const double n = 150.0 * 150.0;
  EXPECT_NEAR(mean / n, expected / n, 2);
  EXPECT_LT(std::sqrt(squares / n), 18);  // 36 for 4 points a pixel
}

TEST(PatternFill, DashedStrokeShowsThePatternUnderTheDashes) {
  PatternFillParams p = red_squares();
  p.cell = DisplayList{};
  p.cell.push(fill(rect_path(0, 0, 10, 10), 1, 0, 0));  // solid
  p.bbox = {0, 0, 10, 10};
  p.path = vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 20}, vorn_geometry::LineTo{40, 20}};
  vorn_graphics::StrokeParams s;
  s.line_width = 4;
  s.dash = {10, 10};
  p.stroke = s;
  Target t(40, 40);
  t.draw(as_element(p));
  EXPECT_TRUE(red(t.at(5, 20)));
  EXPECT_TRUE(clear(t.at(15, 20)));
  EXPECT_TRUE(red(t.at(25, 20)));
  EXPECT_TRUE(clear(t.at(5, 10)));
}

}  // namespace

namespace tile_rasters {

// Uncoloured cells of an anti-aliased diagonal stroke inside a 1-unit
// margin of their box, every `step` units from (3.25, 2.5), over the whole
// of a 120 x 120 target.
PatternFillParams diagonal_lines(double step) {
  PatternFillParams p;
  p.path = rect_path(0, 0, 120, 120);
  p.matrix = {1, 0, 0, 1, 3.25, 2.5};
  p.bbox = {-1, -1, step - 1, step - 1};
  p.x_step = step;
  p.y_step = step;
  p.paint_type = 2;
  p.color = vorn_graphics::DeviceColor::from_rgb(0, 0, 1);
  p.cell.push(render_test::stroke(vorn_graphics::PsPath{vorn_geometry::MoveTo{1, 1}, vorn_geometry::LineTo{6, 5}},
                                  1.5, 1, 0, 0));
  return p;
}

// The same cells drawn one by one as strokes at each tile's place: the
// whole pixel nearest it, stretched to the next tile's (the cell's box
// spans its step, so that each meets the next).
Target drawn_one_by_one(const PatternFillParams& p) {
  Target t(120, 120);
  const auto whole = [](double at) { return std::floor(at + 0.5); };
  for (int j = -2; j * p.y_step < 124; ++j) {
    for (int i = -2; i * p.x_step < 124; ++i) {
      DisplayElement e = render_test::stroke(
          vorn_graphics::PsPath{vorn_geometry::MoveTo{1, 1}, vorn_geometry::LineTo{6, 5}}, 1.5, 0, 0, 1);
      const double x = whole(3.25 + i * p.x_step), y = whole(2.5 + j * p.y_step);
      const double x_next = whole(3.25 + (i + 1) * p.x_step), y_next = whole(2.5 + (j + 1) * p.y_step);
      std::get<DisplayElement::Stroke>(e.v).params.ctm = {(x_next - x) / p.x_step, 0, 0, (y_next - y) / p.y_step, x,
                                                          y};
      t.draw(e);
    }
  }
  return t;
}

// The largest difference of any channel between the two targets.
int largest_difference(const Target& a, const Target& b) {
  int most = 0;
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      const Rgba8 p = a.at(x, y), q = b.at(x, y);
      most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    }
  }
  return most;
}

}  // namespace tile_rasters

// Tiles are copied from a raster of their cell: every upright tile lies on
// the whole pixel nearest its place, stretched to the next tile's, where its
// own stroke drawn there would be, to the pixel at whole-pixel steps and
// within a few levels at fractional ones (the stroke's width follows its
// own map, the tile's that of the cell).
TEST(PatternFill, TileRastersKeepTheTilesWhereTheirStrokesLie) {
  struct Case {
    double step;
    int most;
  };
  for (const Case c : {Case{10, 0}, Case{10.3, 20}, Case{7.77, 20}, Case{12.4534, 20}}) {
    const PatternFillParams p = tile_rasters::diagonal_lines(c.step);
    Target patterned(120, 120);
    patterned.draw(as_element(p));
    const Target one_by_one = tile_rasters::drawn_one_by_one(p);
    EXPECT_LE(tile_rasters::largest_difference(patterned, one_by_one), c.most) << c.step;
  }
}

// Fills of one cell share its rasters only where they would draw the same
// pixels: another colour, another scale or another cell draws its own.
TEST(PatternFill, TileRastersAreSharedOnlyByLikeFills) {
  PatternFillParams blue = tile_rasters::diagonal_lines(10.3);
  PatternFillParams green = blue;
  green.color = vorn_graphics::DeviceColor::from_rgb(0, 1, 0);
  PatternFillParams thick = blue;
  std::get<DisplayElement::Stroke>(thick.cell.elements[0].v).params.line_width = 3;
  PatternFillParams coloured = blue;
  coloured.paint_type = 1;
  // What each fill shows, drawn after the others on this thread: the
  // colour at the middle of a stroke, and the thick stroke's width.
  const auto middle_of_first_line = [](const PatternFillParams& p) {
    Target t(120, 120);
    t.draw(as_element(p));
    const Rgba8 q = t.at(3 + 3, 2 + 3);  // (3.25, 2.5) + (3.5, 3) on the stroke
    EXPECT_GE(q.a, 250);
    return Rgba8{static_cast<std::uint8_t>(q.r > 128 ? 255 : 0), static_cast<std::uint8_t>(q.g > 128 ? 255 : 0),
                 static_cast<std::uint8_t>(q.b > 128 ? 255 : 0), 255};
  };
  EXPECT_EQ(middle_of_first_line(blue), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(middle_of_first_line(green), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(middle_of_first_line(coloured), (Rgba8{255, 0, 0, 255}));
  Target thin(120, 120), wide(120, 120);
  thin.draw(as_element(blue));
  wide.draw(as_element(thick));
  int thin_ink = 0, wide_ink = 0;
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      thin_ink += thin.at(x, y).a;
      wide_ink += wide.at(x, y).a;
    }
  }
  EXPECT_GT(wide_ink, thin_ink * 3 / 2);
  // Twice the scale: the raster of the first scale would leave gaps.
  Target twice(240, 240);
  twice.ctx.scale_x = twice.ctx.scale_y = 2;
  twice.draw(as_element(blue));
  EXPECT_EQ(twice.at(2 * 3 + 7, 2 * 2 + 6), (Rgba8{0, 0, 255, 255}));  // (3.25, 2.5) + (3.5, 3), doubled
}
