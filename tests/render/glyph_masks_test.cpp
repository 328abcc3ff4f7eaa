#include "render/glyph_masks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/element_bounds.h"
#include "render/element_render.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PathSegment;
using vorn_graphics::DisplayElement;
using vorn_graphics::PsPath;

// A glyph of two contours in a 1000-unit glyph space: a curved bowl and a
// stem, as a shown glyph's outline comes from the glyph cache.
std::shared_ptr<const std::vector<PathSegment>> glyph_outline() {
  return std::make_shared<const std::vector<PathSegment>>(std::vector<PathSegment>{
      MoveTo{100, 0}, CurveTo{400, -50, 600, 300, 500, 600}, LineTo{300, 700}, CurveTo{50, 600, 0, 300, 100, 0},
      ClosePath{}, MoveTo{650, 0}, LineTo{760, 0}, LineTo{760, 720}, LineTo{650, 720}, ClosePath{}});
}

// The outline placed at (ox, oy) by the linear map m (a b c d).
PsPath placed(const std::vector<PathSegment>& outline, const std::array<double, 4>& m, double ox, double oy) {
  return vorn_geometry::map_path_points(std::span<const PathSegment>(outline),
                                        [&](double x, double y, double& px, double& py) {
                                          px = m[0] * x + m[2] * y + ox;
                                          py = m[1] * x + m[3] * y + oy;
                                        });
}

// A glyph's Fill element, naming the glyph or not, in an RGB colour with
// a constant opacity; its font's em spans units_per_em of its glyph space
// (0: not known).
DisplayElement glyph_fill(const std::shared_ptr<const std::vector<PathSegment>>& outline,
                          const std::array<double, 4>& m, double ox, double oy, bool named,
                          const std::array<double, 3>& rgb = {0, 0, 0}, double alpha = 1.0,
                          double units_per_em = 0) {
  DisplayElement e = render_test::fill(placed(*outline, m, ox, oy), rgb[0], rgb[1], rgb[2]);
  auto& f = std::get<DisplayElement::Fill>(e.v);
  f.params.glyph_outline = true;
  f.params.alpha = alpha;
  if (named) f.glyph = vorn_graphics::GlyphPlacement::of(outline, m, units_per_em);
  return e;
}

// The same glyph's Fill element as a show makes it: no path of its own,
// its outline placed at (ox, oy) by the glyph's map wherever it is read.
DisplayElement placing_fill(const std::shared_ptr<const std::vector<PathSegment>>& outline,
                            const std::array<double, 4>& m, double ox, double oy,
                            const std::array<double, 3>& rgb = {0, 0, 0}, double alpha = 1.0) {
  DisplayElement e = render_test::fill(PsPath{}, rgb[0], rgb[1], rgb[2]);
  auto& f = std::get<DisplayElement::Fill>(e.v);
  f.params.glyph_outline = true;
  f.params.alpha = alpha;
  f.glyph = vorn_graphics::GlyphPlacement::placing(outline, m, {ox, oy}, 0);
  return e;
}

struct Target {
  static constexpr std::uint32_t kSide = 400;
  vorn_pixmill::Pixmap pixmap = *vorn_pixmill::Pixmap::make(kSide, kSide);
  BandState band;
  RenderContext ctx;
  vorn_graphics::LayerSet layers;
  explicit Target(bool no_aa = false) {
    ctx.width = kSide;
    ctx.height = kSide;
    ctx.dpi = 72;
    ctx.layers = &layers;
    ctx.no_aa = no_aa;
  }
  void draw(const DisplayElement& e) { render_element(pixmap, band, e, ctx); }
  // The largest difference of any byte from other's, and how many pixels
  // differ at all.
  std::pair<int, std::size_t> difference(const Target& other) const {
    int most = 0;
    std::size_t pixels = 0;
    const auto a = pixmap.data(), b = other.pixmap.data();
    for (std::size_t i = 0; i < a.size(); i += 4) {
      bool differs = false;
      for (std::size_t k = 0; k < 4; ++k) {
        const int d = std::abs(int{a[i + k]} - int{b[i + k]});
        most = std::max(most, d);
        differs = differs || d != 0;
      }
      pixels += differs;
    }
    return {most, pixels};
  }
  std::size_t drawn() const {
    std::size_t n = 0;
    for (std::size_t i = 3; i < pixmap.data().size(); i += 4) n += pixmap.data()[i] != 0;
    return n;
  }
};

constexpr std::array<double, 4> kFlipped20{0.02, 0, 0, -0.02};  // a 20-unit glyph on a flipped page

// Along the baseline, at quarter pixels; across it, on whole pixels.
TEST(GlyphMasks, CachedGlyphsPaintAsTheirPathsAtQuarterPixelOrigins) {
  const auto outline = glyph_outline();
  for (const bool no_aa : {false, true}) {
    for (const auto& [ox, oy] : {std::pair{10.0, 30.0}, {40.25, 60.0}, {70.75, 90.0}}) {
      clear_glyph_masks();
      Target cached(no_aa), plain(no_aa);
      cached.draw(glyph_fill(outline, kFlipped20, ox, oy, true));
      plain.draw(glyph_fill(outline, kFlipped20, ox, oy, false));
      EXPECT_GT(plain.drawn(), 100u);
      const auto [most, pixels] = cached.difference(plain);
      EXPECT_EQ(pixels, 0u) << ox << "," << oy << " no_aa " << no_aa << " most " << most;
      EXPECT_EQ(glyph_mask_stats().scans, 1u);
    }
  }
}

// Opaque and translucent colours over a painted background, a glyph over
// an earlier copy of itself, and glyphs cut by the edges of the target:
// inside, the coverage is composited as the path's fill composites it; at
// an edge, as the same coverage shows whole further in.
TEST(GlyphMasks, CachedGlyphsCompositeAsTheirPathsInEveryColourAndAtTheEdges) {
  const auto outline = glyph_outline();
  struct Colour {
    std::array<double, 3> rgb;
    double alpha;
  };
  const Colour colours[] = {{{0, 0, 0}, 1.0}, {{0.8, 0.1, 0.3}, 1.0}, {{0.2, 0.4, 1.0}, 0.5}, {{1, 1, 1}, 0.2}};
  const DisplayElement background = render_test::fill(
      PsPath{MoveTo{0, 0}, LineTo{400, 0}, LineTo{400, 400}, LineTo{0, 400}, ClosePath{}}, 0.3, 0.7, 0.5);
  // An origin on an edge, and the whole pixels that move it inside.
  struct Edge {
    double x, y;
    int dx, dy;
  };
  const Edge edges[] = {{-8.5, 100.25, 20, 0}, {150.75, 8.5, 0, 20}, {392.25, 190, -20, 0}, {-6.25, 5.75, 20, 20}};
  for (const Colour& c : colours) {
    clear_glyph_masks();
    Target cached, plain;
    cached.draw(background);
    plain.draw(background);
    for (const auto& [ox, oy] : {std::pair{100.5, 250.0}, {103.5, 252.0}, {200.25, 300.0}}) {
      cached.draw(glyph_fill(outline, kFlipped20, ox, oy, true, c.rgb, c.alpha));
      plain.draw(glyph_fill(outline, kFlipped20, ox, oy, false, c.rgb, c.alpha));
    }
    const auto [most, pixels] = cached.difference(plain);
    EXPECT_EQ(pixels, 0u) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2] << " alpha " << c.alpha << " most "
                          << most;
    EXPECT_EQ(glyph_mask_stats().scans, 2u);
    EXPECT_EQ(glyph_mask_stats().hits, 1u);
    for (const Edge& e : edges) {
      Target cut, whole;
      cut.draw(background);
      whole.draw(background);
      cut.draw(glyph_fill(outline, kFlipped20, e.x, e.y, true, c.rgb, c.alpha));
      whole.draw(glyph_fill(outline, kFlipped20, e.x + e.dx, e.y + e.dy, true, c.rgb, c.alpha));
      std::size_t differ = 0, painted = 0;
      for (std::uint32_t y = 0; y < Target::kSide; ++y) {
        for (std::uint32_t x = 0; x < Target::kSide; ++x) {
          const std::int64_t wx = std::int64_t{x} + e.dx, wy = std::int64_t{y} + e.dy;
          if (wx < 0 || wy < 0 || wx >= Target::kSide || wy >= Target::kSide) continue;
          const auto a = cut.pixmap.pixel(x, y);
          const auto b = whole.pixmap.pixel(static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy));
          differ += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
          painted += a.r != cut.pixmap.pixel(399, 399).r;
        }
      }
      EXPECT_EQ(differ, 0u) << "edge origin " << e.x << "," << e.y << " alpha " << c.alpha;
      EXPECT_GT(painted, 10u) << "edge origin " << e.x << "," << e.y;
    }
  }
}

TEST(GlyphMasks, AnEmptiedCacheScansItsGlyphsAgain) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  Target target;
  target.draw(glyph_fill(outline, kFlipped20, 40, 60, true));
  target.draw(glyph_fill(outline, kFlipped20, 90, 60, true));
  EXPECT_EQ(glyph_mask_stats().scans, 1u);
  EXPECT_EQ(glyph_mask_stats().hits, 1u);
  clear_glyph_masks();
  target.draw(glyph_fill(outline, kFlipped20, 140, 60, true));
  EXPECT_EQ(glyph_mask_stats().scans, 1u);
  EXPECT_EQ(glyph_mask_stats().hits, 0u);
}

// Threads draw from their own front tables and the shared cache; a thread
// gone leaves the entries it held to the others.
TEST(GlyphMasks, ThreadsDrawTheSameGlyphsAsOneThread) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  Target plain;
  for (int i = 0; i < 8; ++i) plain.draw(glyph_fill(outline, kFlipped20, 20 + 45 * i + 0.25 * i, 40, false));
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Target>> targets;
    for (int t = 0; t < 4; ++t) targets.push_back(std::make_unique<Target>());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 8; ++i) {
          targets[t]->draw(glyph_fill(outline, kFlipped20, 20 + 45 * i + 0.25 * i, 40, true));
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& target : targets) EXPECT_EQ(target->difference(plain).second, 0u) << "round " << round;
  }
  const GlyphMaskStats s = glyph_mask_stats();
  EXPECT_EQ(s.entries, 4u);  // four phases
  EXPECT_EQ(s.hits + s.scans, 64u);
}

// A page drawn in bands works out where each glyph fill places its glyph
// once for all its bands: glyphs across band edges paint as on a page of
// one band, and there as their paths do on the rows of their baselines,
// with one whose path was moved since it was placed and one whose path was
// mapped otherwise.
TEST(GlyphMasks, BandedPagesPaintGlyphsAsOnePageOfOneBand) {
  const auto outline = glyph_outline();
  // The named glyphs' baselines lie `across` pixels past the rows that
  // their paths are drawn on unnamed.
  const auto page = [&](bool named, double across) {
    vorn_graphics::DisplayList list;
    for (int i = 0; i < 12; ++i) {
      list.push(glyph_fill(outline, kFlipped20, 10 + 30 * i + 0.25 * (i % 4), 120 + across * (i % 4) + 12 * i, named));
    }
    DisplayElement moved = glyph_fill(outline, kFlipped20, 40, 250, named);
    std::get<DisplayElement::Fill>(moved.v).path = placed(*outline, kFlipped20, 47.25, 291 + across * 2);
    list.push(std::move(moved));
    // Filled and stroked, the fill within the first band's reach, the
    // stroke's width reaching into the second band's rows.
    list.push(glyph_fill(outline, kFlipped20, 300, 108 + across * 2, named));
    list.push(render_test::stroke(placed(*outline, kFlipped20, 300, 108 + across * 2), 44, 0.2, 0.3, 0.9));
    DisplayElement scaled = glyph_fill(outline, kFlipped20, 150, 330, named);
    std::get<DisplayElement::Fill>(scaled.v).path = placed(*outline, {0.03, 0, 0, -0.03}, 150, 330);
    list.push(std::move(scaled));
    return list;
  };
  const auto draw = [](const vorn_graphics::DisplayList& list, std::uint32_t band_height) {
    auto log = std::make_shared<render_test::SinkLog>();
    render_test::RecordingSink sink(log);
    const vorn_graphics::IccCache cache;
    const vorn_graphics::LayerSet layers;
    EXPECT_TRUE(render_banded_to_sink(400, 400, band_height, list, sink, 72, cache, false, layers));
    return log->rgba;
  };
  clear_glyph_masks();
  const std::vector<std::uint8_t> banded = draw(page(true, 0.125), 128);
  const GlyphMaskStats s = glyph_mask_stats();
  const std::vector<std::uint8_t> whole = draw(page(true, 0.125), 400);
  const std::vector<std::uint8_t> plain = draw(page(false, 0), 400);
  ASSERT_EQ(banded.size(), 400u * 400 * 4);
  EXPECT_TRUE(banded == whole);
  EXPECT_TRUE(whole == plain);
  // Four phases kept (the moved glyph at one of them); the glyphs drawn by
  // each band they reach, one across the first band's edge.
  EXPECT_EQ(s.entries, 4u);
  EXPECT_GE(s.hits + s.scans, 15u);
  std::size_t painted = 0;
  for (std::size_t i = 3; i < banded.size(); i += 4) painted += banded[i] != 0;
  EXPECT_GT(painted, 1000u);
}

TEST(GlyphMasks, OtherOriginsLandOnTheNearestQuarterPixelAlongTheBaseline) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  Target cached, plain;
  cached.draw(glyph_fill(outline, kFlipped20, 40.3, 60.6, true));
  plain.draw(glyph_fill(outline, kFlipped20, 40.25, 61, false));
  EXPECT_EQ(cached.difference(plain).second, 0u);
}

// Glyphs whose baselines lie within half a pixel of a row's edge share
// that edge: from half a pixel above it (and a hair short of that, rounding
// in the maps that took it there) to just short of half a pixel below, at
// every eighth, they paint the pixels of the glyph on the edge; half a
// pixel below and further they paint those of the next edge down. So do
// their glyphs drawn as paths (too large for the cache, or on a page that
// keeps CMYK inks), and an oblique glyph's: its slant does not move its
// baseline.
TEST(GlyphMasks, GlyphsLieOnTheNearestRowEdge) {
  const auto outline = glyph_outline();
  struct Case {
    const char* what;
    std::array<double, 4> matrix;
    bool cmyk;
  };
  const Case cases[] = {{"cached", kFlipped20, false},
                        {"oblique", {0.02, 0, 0.006, -0.02}, false},
                        {"filled as its path, too large", {0.3, 0, 0, -0.3}, false},
                        {"filled as its path beside CMYK inks", kFlipped20, true}};
  for (const Case& c : cases) {
    clear_glyph_masks();
    struct Row {
      double edge;
      std::vector<double> baselines;
    };
    const Row rows[] = {{300, {299.5, 299.5 - 0.001, 299.625, 299.75, 299.875, 300, 300.125, 300.25, 300.375, 300.49}},
                        {301, {300.5, 300.625, 300.75, 300.875, 301.25}}};
    for (const Row& row : rows) {
      Target plain;
      if (c.cmyk) plain.band.cmyk.emplace(std::size_t{Target::kSide} * Target::kSide * 4, 0.0f);
      plain.draw(glyph_fill(outline, c.matrix, 80.25, row.edge, false));
      EXPECT_GT(plain.drawn(), 100u) << c.what;
      for (const double baseline : row.baselines) {
        Target cached;
        if (c.cmyk) cached.band.cmyk.emplace(std::size_t{Target::kSide} * Target::kSide * 4, 0.0f);
        cached.draw(glyph_fill(outline, c.matrix, 80.25, baseline, true));
        const auto [most, pixels] = cached.difference(plain);
        EXPECT_EQ(pixels, 0u) << c.what << ": baseline " << baseline << " on " << row.edge << " most " << most;
        if (c.cmyk) EXPECT_TRUE(*cached.band.cmyk == *plain.band.cmyk) << c.what << ": baseline " << baseline;
      }
    }
  }
}

// A stroke of the outline a glyph fill has just filled (text filled and
// stroked) moves with the fill, onto its baseline; a stroke of another
// path does not.
TEST(GlyphMasks, AStrokeOfAGlyphsOutlineMovesWithItsFill) {
  const auto outline = glyph_outline();
  for (const double across : {0.0, 0.25, 0.375, -0.25, -0.5}) {
    clear_glyph_masks();
    Target moved, plain;
    moved.draw(glyph_fill(outline, kFlipped20, 60.25, 100 + across, true));
    moved.draw(render_test::stroke(placed(*outline, kFlipped20, 60.25, 100 + across), 1.5, 0.9, 0.1, 0.1));
    plain.draw(glyph_fill(outline, kFlipped20, 60.25, 100, false));
    plain.draw(render_test::stroke(placed(*outline, kFlipped20, 60.25, 100), 1.5, 0.9, 0.1, 0.1));
    const auto [most, pixels] = moved.difference(plain);
    EXPECT_EQ(pixels, 0u) << "baseline " << 100 + across << " most " << most;
    // Another path stroked after the glyph stays where it is.
    Target other, other_plain;
    const PsPath box{MoveTo{20, 150.5}, LineTo{80, 150.5}, LineTo{80, 180.5}, ClosePath{}};
    other.draw(glyph_fill(outline, kFlipped20, 60.25, 100 + across, true));
    other.draw(render_test::stroke(box, 1.5, 0.9, 0.1, 0.1));
    other_plain.draw(glyph_fill(outline, kFlipped20, 60.25, 100, false));
    other_plain.draw(render_test::stroke(box, 1.5, 0.9, 0.1, 0.1));
    EXPECT_EQ(other.difference(other_plain).second, 0u) << "baseline " << 100 + across;
  }
}

// Rotated text keeps the quarter pixels of its origin both ways, at the
// nearest quarter; text turned a quarter, its baselines down the page,
// has them on whole columns and its quarter pixels along them.
TEST(GlyphMasks, RotatedTextKeepsItsPhase) {
  const auto outline = glyph_outline();
  const double c = 0.02 * std::cos(0.5), s = 0.02 * std::sin(0.5);
  struct Case {
    std::array<double, 4> matrix;
    double x, y, plain_x, plain_y;
  };
  const Case cases[] = {{{c, -s, -s, -c}, 150.3, 200.55, 150.25, 200.5},
                        {{c, -s, -s, -c}, 150.75, 200.25, 150.75, 200.25},
                        {{0, -0.02, -0.02, 0}, 150.6, 200.3, 151, 200.25},
                        {{0, -0.02, -0.02, 0}, 150.4, 200.3, 150, 200.25},
                        {{0, 0.02, 0.02, 0}, 150.25, 200.75, 150, 200.75}};
  for (const Case& k : cases) {
    clear_glyph_masks();
    Target cached, plain;
    cached.draw(glyph_fill(outline, k.matrix, k.x, k.y, true));
    plain.draw(glyph_fill(outline, k.matrix, k.plain_x, k.plain_y, false));
    EXPECT_GT(plain.drawn(), 100u);
    EXPECT_EQ(cached.difference(plain).second, 0u) << k.x << "," << k.y << " matrix " << k.matrix[0];
    EXPECT_EQ(glyph_mask_stats().scans, 1u);
  }
}

// Text of fewer than six pixels to the em keeps its quarter pixels across
// the baseline too; from six on, or when its em is not known, its
// baseline is on a whole pixel.
TEST(GlyphMasks, SmallTextKeepsItsQuarterPixelsAcrossTheBaseline) {
  const auto outline = glyph_outline();
  struct Case {
    double units_per_em;
    double plain_y;
  };
  // The outline at 0.02 pixels a unit, of a font of 1000 units to the em
  // (20 pixels), of 250 (5 pixels), of 350 (7) and of units not known.
  for (const auto& [units_per_em, plain_y] : {Case{1000, 101}, Case{250, 100.5}, Case{350, 101}, Case{0, 101}}) {
    clear_glyph_masks();
    Target cached, plain;
    cached.draw(glyph_fill(outline, kFlipped20, 60.25, 100.55, true, {0, 0, 0}, 1.0, units_per_em));
    plain.draw(glyph_fill(outline, kFlipped20, 60.25, plain_y, false));
    EXPECT_EQ(cached.difference(plain).second, 0u) << "units per em " << units_per_em;
  }
}

TEST(GlyphMasks, AGlyphIsScannedOncePerMapAndPhase) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  Target cached, plain;
  for (int i = 0; i < 6; ++i) {
    // Five copies at one phase, one at another, one under another map.
    const double x = 20.0 + 50 * i + (i == 5 ? 0.5 : 0.0);
    cached.draw(glyph_fill(outline, kFlipped20, x, 40, true));
    plain.draw(glyph_fill(outline, kFlipped20, x, 40, false));
  }
  constexpr std::array<double, 4> larger{0.03, 0, 0.005, -0.03};
  cached.draw(glyph_fill(outline, larger, 100, 150, true));
  plain.draw(glyph_fill(outline, larger, 100, 150, false));
  EXPECT_EQ(cached.difference(plain).second, 0u);
  const GlyphMaskStats s = glyph_mask_stats();
  EXPECT_EQ(s.scans, 3u);
  EXPECT_EQ(s.hits, 4u);
  EXPECT_EQ(s.entries, 3u);
  EXPECT_LE(s.bytes, kGlyphMaskBudget);
}

TEST(GlyphMasks, PathsThatAreNotTheNamedGlyphAndLargeGlyphsAreFilledAsPaths) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  // A path mapped since it was placed (a pattern cell's, say) keeps the
  // glyph's name but not its shape.
  DisplayElement scaled = glyph_fill(outline, kFlipped20, 30, 30, true);
  auto& f = std::get<DisplayElement::Fill>(scaled.v);
  f.path = placed(*outline, {0.04, 0, 0, -0.04}, 30, 30);
  Target a, b;
  a.draw(scaled);
  b.draw(glyph_fill(outline, {0.04, 0, 0, -0.04}, 30, 30, false));
  EXPECT_GT(b.drawn(), 100u);
  EXPECT_EQ(a.difference(b).second, 0u);
  EXPECT_EQ(glyph_mask_stats().scans, 0u);
  // 360 pixels tall: above the cached size.
  Target big, big_plain;
  big.draw(glyph_fill(outline, {0.5, 0, 0, -0.5}, 20, 380, true));
  big_plain.draw(glyph_fill(outline, {0.5, 0, 0, -0.5}, 20, 380, false));
  EXPECT_EQ(big.difference(big_plain).second, 0u);
  const GlyphMaskStats s = glyph_mask_stats();
  EXPECT_EQ(s.scans, 1u);
  EXPECT_LT(s.bytes, 1000u);  // kept as a glyph to fill, without coverage
}

TEST(GlyphMasks, TheCacheStaysWithinItsBudget) {
  clear_glyph_masks();
  Target target;
  constexpr std::array<double, 4> large{0.15, 0, 0, -0.15};  // about 117 x 115 pixels of coverage
  std::size_t most = 0;
  bool emptied = false;
  for (int i = 0; i < 3000; ++i) {
    // Every glyph its own outline: a font after font.
    target.draw(glyph_fill(glyph_outline(), large, 20, 170, true));
    const GlyphMaskStats s = glyph_mask_stats();
    ASSERT_LE(s.bytes, kGlyphMaskBudget);
    emptied = emptied || s.entries < most;
    most = std::max(most, s.entries);
  }
  EXPECT_TRUE(emptied);
  EXPECT_EQ(glyph_mask_stats().scans, 3000u);
  EXPECT_GT(target.drawn(), 1000u);
}

TEST(GlyphMasks, CachedGlyphsKeepTheClip) {
  const auto outline = glyph_outline();
  clear_glyph_masks();
  Target cached, plain;
  const PsPath clip{MoveTo{0, 0}, LineTo{25, 0}, LineTo{25, 400}, LineTo{0, 400}, ClosePath{}};
  DisplayElement c = DisplayElement::Clip{vorn_graphics::ClipParams{}, clip};
  cached.draw(c);
  plain.draw(c);
  cached.draw(glyph_fill(outline, kFlipped20, 10, 30, true));
  plain.draw(glyph_fill(outline, kFlipped20, 10, 30, false));
  EXPECT_EQ(cached.difference(plain).second, 0u);
  EXPECT_EQ(cached.pixmap.pixel(28, 20).a, 0);
  EXPECT_GT(cached.drawn(), 50u);
}

// Cached glyphs are written straight into the target, their paths' fills
// through the pipeline: under every kind of clip (whole-pixel and
// fractional rectangles, a curved path, an even-odd ring) whose edges cross
// them, in opaque and translucent colours, at every phase along the
// baseline and across the target's edges, both give the same bytes.
TEST(GlyphMasks, CachedGlyphsPaintAsTheirPathsUnderEveryClip) {
  const auto outline = glyph_outline();
  const DisplayElement background = render_test::fill(
      PsPath{MoveTo{0, 0}, LineTo{400, 0}, LineTo{400, 180}, LineTo{0, 180}, ClosePath{}}, 0.9, 0.6, 0.1);
  struct Clip {
    const char* what;
    std::optional<DisplayElement> element;
  };
  const Clip clips[] = {
      {"none", std::nullopt},
      {"whole-pixel rectangle", render_test::clip(PsPath{MoveTo{20, 15}, LineTo{260, 15}, LineTo{260, 47},
                                                         LineTo{20, 47}, ClosePath{}})},
      {"fractional rectangle", render_test::clip(PsPath{MoveTo{20.3, 15.6}, LineTo{259.4, 15.6},
                                                        LineTo{259.4, 46.2}, LineTo{20.3, 46.2}, ClosePath{}})},
      {"curve", render_test::clip(PsPath{MoveTo{0, 40}, CurveTo{100, -30, 200, 90, 400, 10}, LineTo{400, 400},
                                         LineTo{0, 400}, ClosePath{}})},
      {"even-odd ring", render_test::clip(PsPath{MoveTo{5, 5}, LineTo{395, 5}, LineTo{395, 60}, LineTo{5, 60},
                                                 ClosePath{}, MoveTo{60, 20}, LineTo{200, 20}, LineTo{200, 40},
                                                 LineTo{60, 40}, ClosePath{}},
                                          vorn_graphics::kEvenOdd)},
  };
  struct Colour {
    std::array<double, 3> rgb;
    double alpha;
  };
  const Colour colours[] = {{{0, 0, 0}, 1.0}, {{0.1, 0.5, 0.9}, 1.0}, {{0.8, 0.1, 0.3}, 0.6}, {{1, 1, 1}, 0.15}};
  for (const Clip& clip : clips) {
    for (const Colour& c : colours) {
      clear_glyph_masks();
      Target cached, plain;
      for (Target* t : {&cached, &plain}) {
        t->draw(background);
        if (clip.element) t->draw(*clip.element);
      }
      std::size_t k = 0;
      // Along two baselines the clip's edges cross, at the four phases,
      // clear of the target's edges (where the path's fill is cut and the
      // coverage is not: CachedGlyphsCompositeAsTheirPathsInEveryColourAndAtTheEdges).
      for (const double y : {30.0, 44.0}) {
        for (double x = 4.0; x < 300; x += 13.25, ++k) {
          cached.draw(glyph_fill(outline, kFlipped20, x, y, true, c.rgb, c.alpha));
          plain.draw(glyph_fill(outline, kFlipped20, x, y, false, c.rgb, c.alpha));
        }
      }
      const auto [most, pixels] = cached.difference(plain);
      EXPECT_EQ(pixels, 0u) << clip.what << ", alpha " << c.alpha << ", most " << most;
      EXPECT_GT(glyph_mask_stats().hits, k / 2) << clip.what;
      Target bare;
      bare.draw(background);
      if (clip.element) bare.draw(*clip.element);
      EXPECT_GT(cached.difference(bare).second, 1000u) << clip.what << ", alpha " << c.alpha;
    }
  }
}

// A glyph fill that holds no path paints, on every road a fill takes, the
// bytes of the fill that holds its placed outline: from the cache at each
// phase, under a clip, filled as its path (too large, beside CMYK inks,
// overprinted), stroked after its fill, and on a page of bands that each
// take it by the extent of its placed outline.
TEST(GlyphMasks, AFillThatPlacesItsGlyphPaintsAsOneThatHoldsItsPath) {
  const auto outline = glyph_outline();
  struct Case {
    const char* what;
    std::array<double, 4> matrix;
    bool cmyk = false;
    bool overprint = false;
    bool clipped = false;
    bool stroked = false;
  };
  const Case cases[] = {{"cached", kFlipped20},
                        {"oblique", {0.02, 0, 0.006, -0.02}},
                        {"rotated", {0.02 * std::cos(0.5), 0.02 * std::sin(0.5), 0.02 * std::sin(0.5),
                                     -0.02 * std::cos(0.5)}},
                        {"under a clip", kFlipped20, false, false, true},
                        {"too large for the cache", {0.3, 0, 0, -0.3}},
                        {"beside CMYK inks", kFlipped20, true},
                        {"overprinted beside CMYK inks", kFlipped20, true, true},
                        {"filled and stroked", kFlipped20, false, false, false, true}};
  const DisplayElement clip = render_test::clip(
      PsPath{MoveTo{20.3, 15.6}, LineTo{259.4, 15.6}, LineTo{259.4, 46.2}, LineTo{20.3, 46.2}, ClosePath{}});
  for (const Case& c : cases) {
    clear_glyph_masks();
    Target placing, holding;
    for (Target* t : {&placing, &holding}) {
      if (c.cmyk) t->band.cmyk.emplace(std::size_t{Target::kSide} * Target::kSide * 4, 0.0f);
      if (c.clipped) t->draw(clip);
    }
    for (double x = 4.0; x < 300; x += 41.25) {
      const double y = c.matrix[0] > 0.1 ? 380 : 30 + x / 7;
      DisplayElement p = placing_fill(outline, c.matrix, x, y, {0.8, 0.1, 0.3});
      DisplayElement h = glyph_fill(outline, c.matrix, x, y, true, {0.8, 0.1, 0.3});
      std::get<DisplayElement::Fill>(p.v).params.overprint = c.overprint;
      std::get<DisplayElement::Fill>(h.v).params.overprint = c.overprint;
      placing.draw(p);
      holding.draw(h);
      if (c.stroked) {
        const PsPath outline_placed = placed(*outline, c.matrix, x, y);
        placing.draw(render_test::stroke(outline_placed, 1.5, 0.1, 0.1, 0.9));
        holding.draw(render_test::stroke(outline_placed, 1.5, 0.1, 0.1, 0.9));
      }
    }
    EXPECT_GT(holding.drawn(), 200u) << c.what;
    const auto [most, pixels] = placing.difference(holding);
    EXPECT_EQ(pixels, 0u) << c.what << ", most " << most;
    if (c.cmyk) {
      EXPECT_TRUE(*placing.band.cmyk == *holding.band.cmyk) << c.what;
    }
  }
  // Bands: each draws the glyphs its rows reach, one across a band's edge.
  const auto page = [&](bool places) {
    vorn_graphics::DisplayList list;
    for (int i = 0; i < 12; ++i) {
      const double x = 10 + 30 * i + 0.25 * (i % 4), y = 118 + 12.5 * i;
      list.push(places ? placing_fill(outline, kFlipped20, x, y) : glyph_fill(outline, kFlipped20, x, y, true));
    }
    return list;
  };
  const auto draw = [](const vorn_graphics::DisplayList& list) {
    auto log = std::make_shared<render_test::SinkLog>();
    render_test::RecordingSink sink(log);
    const vorn_graphics::IccCache cache;
    const vorn_graphics::LayerSet layers;
    EXPECT_TRUE(render_banded_to_sink(400, 400, 128, list, sink, 72, cache, false, layers));
    return log->rgba;
  };
  clear_glyph_masks();
  const std::vector<std::uint8_t> placing = draw(page(true)), holding = draw(page(false));
  ASSERT_EQ(placing.size(), 400u * 400 * 4);
  EXPECT_TRUE(placing == holding);
  std::size_t painted = 0;
  for (std::size_t i = 3; i < placing.size(); i += 4) painted += placing[i] != 0;
  EXPECT_GT(painted, 1000u);
}

// What the device works out once for an outline and map and keeps for
// the glyphs that show it again (a placing fill's extent and origin) is
// what it works out from the path of a fill that holds it, bit for bit:
// far from the page's origin, with the outline's points far apart (where
// the single-precision map takes them out of the tolerance), with points
// that are not numbers, and without points.
TEST(GlyphMasks, AFillThatPlacesItsGlyphHasTheExtentAndOriginOfItsPath) {
  const auto outline_of = [](std::vector<PathSegment> segments) {
    return std::make_shared<const std::vector<PathSegment>>(std::move(segments));
  };
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::shared_ptr<const std::vector<PathSegment>> outline;
    std::array<double, 4> matrix;
    double ox, oy;
  };
  const Case cases[] = {
      {"a glyph", glyph_outline(), kFlipped20, 40.3, 60.6},
      {"far out", glyph_outline(), {0.0213, 0.0007, -0.0031, -0.0213}, 9.7e6, -8.1e6},
      {"points far apart", outline_of({MoveTo{0, 0}, LineTo{3e7, 0}, LineTo{3e7, 5e6}, ClosePath{}}),
       {0.0213, 0, 0, -0.0213}, 50, 50},
      {"points a little apart", outline_of({MoveTo{0, 0}, LineTo{2e4, 0}, LineTo{2e4, 5e3}, ClosePath{}}),
       {0.0213, 0, 0, -0.0213}, 50, 50},
      {"a point not a number", outline_of({MoveTo{0, 0}, LineTo{nan, 10}, LineTo{10, 10}, ClosePath{}}), kFlipped20,
       50, 50},
      {"an origin not a number", glyph_outline(), kFlipped20, nan, 50},
      {"no points", outline_of({ClosePath{}}), kFlipped20, 50, 50},
  };
  const vorn_pixmill_path::Transform identity{1, 0, 0, 1, 0, 0};
  for (const Case& c : cases) {
    // Twice: worked out, then as kept.
    for (int round = 0; round < 2; ++round) {
      const DisplayElement placing = placing_fill(c.outline, c.matrix, c.ox, c.oy);
      const DisplayElement holding = glyph_fill(c.outline, c.matrix, c.ox, c.oy, true);
      const auto& p = std::get<DisplayElement::Fill>(placing.v);
      const auto& h = std::get<DisplayElement::Fill>(holding.v);
      EXPECT_EQ(element_y_bbox(placing, 72), element_y_bbox(holding, 72)) << c.what;
      EXPECT_EQ(element_full_bbox(placing, 72), element_full_bbox(holding, 72)) << c.what;
      const auto a = placed_glyph_origin(p.path, p.glyph), b = placed_glyph_origin(h.path, h.glyph);
      ASSERT_EQ(a.has_value(), b.has_value()) << c.what;
      if (a) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*a)[0]), std::bit_cast<std::uint64_t>((*b)[0])) << c.what;
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*a)[1]), std::bit_cast<std::uint64_t>((*b)[1])) << c.what;
      }
      EXPECT_EQ(glyph_on_grid(p.path, p.glyph, identity).has_value(), a.has_value()) << c.what;
    }
  }
  // The cases where the device cannot place the glyph are among them.
  EXPECT_FALSE(placed_glyph_origin({}, std::get<DisplayElement::Fill>(
                                           placing_fill(cases[2].outline, cases[2].matrix, 50, 50).v).glyph));
  EXPECT_TRUE(placed_glyph_origin({}, std::get<DisplayElement::Fill>(
                                          placing_fill(cases[3].outline, cases[3].matrix, 50, 50).v).glyph));
}

}  // namespace
