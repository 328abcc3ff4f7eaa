// Work under a clip costs the clip's pixels: shadings are computed over the
// clip's box, groups and soft masks are drawn over what their content
// paints inside the clip, pattern cells are rendered over the part a fill
// shows. Each of these roads draws what the whole target's road draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render/pattern_fill.h"
#include "render/transparency.h"
#include "transparency_test_util.h"

namespace {

using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::Target;
using vorn_geometry::ClosePath;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::ColorStop;
using vorn_graphics::DeviceColor;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::PsPath;

constexpr std::uint32_t kSide = 64;

ColorStop stop_at(double position, double r, double g, double b) {
  ColorStop s;
  s.color = DeviceColor::from_rgb(r, g, b);
  s.position = position;
  return s;
}

// A ramp of many ordered stops, as a PDF reader samples them.
vorn_graphics::ColorStops sampled_ramp() {
  std::vector<ColorStop> stops;
  for (int i = 0; i <= 64; ++i) {
    const double t = i / 64.0;
    stops.push_back(stop_at(t, t, 1 - t, std::fabs(0.5 - t)));
  }
  return stops;
}

DisplayElement axial(bool extended, std::array<double, 4> coords) {
  DisplayElement::AxialShading a;
  a.params.stops = sampled_ramp();
  a.params.coords = coords;
  a.params.extend_start = a.params.extend_end = extended;
  return a;
}

DisplayElement radial() {
  DisplayElement::RadialShading r;
  r.params.stops = sampled_ramp();
  r.params.coords = {30, 30, 2, 34, 28, 40};
  r.params.extend_end = true;
  return r;
}

DisplayElement mesh() {
  DisplayElement::MeshShading m;
  const auto vertex = [](double x, double y, double r, double g, double b) {
    vorn_graphics::ShadingVertex v;
    v.point = {x, y};
    v.color = DeviceColor::from_rgb(r, g, b);
    return v;
  };
  m.params.triangles.push_back({{vertex(-10, -10, 1, 0, 0), vertex(80, 0, 0, 1, 0), vertex(20, 80, 0, 0, 1)}});
  m.params.triangles.push_back({{vertex(80, 0, 0, 1, 0), vertex(80, 80, 1, 1, 0), vertex(20, 80, 0, 0, 1)}});
  return m;
}

// A triangle that reaches past the target's right edge: a clip mask, not a
// rectangle, whose box is a few pixels wide.
const PsPath kEdgeTriangle{MoveTo{kSide - 7.0, 10}, LineTo{kSide + 5.0, 14}, LineTo{kSide - 4.0, 21}, ClosePath{}};
// The same clip with a speck in the far corner: its box is the whole
// target, so that nothing is cut to it.
const PsPath kEdgeTriangleAndSpeck{MoveTo{kSide - 7.0, 10}, LineTo{kSide + 5.0, 14}, LineTo{kSide - 4.0, 21},
                                   ClosePath{},      MoveTo{0.2, kSide - 1.8}, LineTo{1.8, kSide - 1.8},
                                   LineTo{1.8, kSide - 0.2}, ClosePath{}};
// A rectangle at the top left corner, partly off the target.
const PsPath kCornerBox = rect_path(-3.5, -2.25, 6.5, 5.75);

// Which pixels a clip lets through, drawn alone.
Target clip_coverage(const PsPath& clip) {
  Target t(kSide, kSide);
  t.draw(render_test::clip(clip));
  t.draw(fill(rect_path(0, 0, kSide, kSide), 1, 1, 1));
  return t;
}

bool in_speck(std::uint32_t x, std::uint32_t y) { return x < 3 && y >= kSide - 3; }

int difference(Rgba8 p, Rgba8 q) {
  return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
}

// The largest difference of any channel between the two targets, the
// speck's pixels left out.
int largest_difference(const Target& a, const Target& b) {
  int most = 0;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x)
      if (!in_speck(x, y)) most = std::max(most, difference(a.at(x, y), b.at(x, y)));
  return most;
}

float largest_ink_difference(const Target& a, const Target& b) {
  float most = 0;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x) {
      if (in_speck(x, y)) continue;
      const auto p = a.inks(x, y), q = b.inks(x, y);
      for (int k = 0; k < 4; ++k) most = std::max(most, std::fabs(p[k] - q[k]));
    }
  return most;
}

}  // namespace

// A shading without a box of its own under a small clip at the target's
// edge paints, and records in the side buffer, exactly the pixels of the
// whole shading that the clip lets through.
TEST(ClippedPaint, ShadingsUnderASmallClipAreTheWholeShadingsPixels) {
  struct Case {
    const char* name;
    DisplayElement shading;
    PsPath clip;
  };
  const Case cases[] = {
      {"extended axial ramp", axial(true, {10, 5, 50, 40}), kEdgeTriangle},
      {"diagonal axial ramp, not extended", axial(false, {10, 5, 70, 40}), kEdgeTriangle},
      {"axial ramp along the rows", axial(true, {0, 0, 0, 60}), kCornerBox},
      {"radial ramp", radial(), kEdgeTriangle},
      {"mesh", mesh(), kCornerBox},
  };
  for (const Case& c : cases) {
    Target clipped(kSide, kSide, true), whole(kSide, kSide, true);
    clipped.draw(render_test::clip(c.clip));
    clipped.draw(c.shading);
    whole.draw(c.shading);
    const Target through = clip_coverage(c.clip);
    int drawn = 0;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const bool passes = through.at(x, y).a != 0;
        drawn += passes;
        ASSERT_EQ(clipped.at(x, y), passes ? whole.at(x, y) : (Rgba8{0, 0, 0, 0})) << c.name << " " << x << "," << y;
        ASSERT_EQ(clipped.inks(x, y), passes ? whole.inks(x, y) : (std::array<float, 4>{0, 0, 0, 0}))
            << c.name << " " << x << "," << y;
      }
    }
    EXPECT_GT(drawn, 8) << c.name;
  }
}

// A group as large as the page under a small clip is drawn over the part
// its content paints inside the clip; a clip whose box is the whole target
// (the same clip and a far speck) draws it over the whole page. Both give
// the same pixels and inks, whatever the group's kind; a group nested in
// the content whose box lies outside the clip's (and whose content paints
// past its box) is judged against the whole region as before.
TEST(ClippedPaint, GroupsCutToTheirClipDrawWhatTheWholeGroupDraws) {
  DisplayList shapes;
  shapes.push(axial(true, {0, 0, kSide, kSide}));
  shapes.push(transparency_test::cmyk_fill(rect_path(40, 8, 62, 30), 0.2, 0.7, 0, 0.1));
  shapes.push(fill(PsPath{MoveTo{50.3, 2.2}, LineTo{70.7, 16.6}, LineTo{45.1, 25.9}, ClosePath{}}, 0, 0.5, 1));
  DisplayList stray;  // paints past its group's box, as a PostScript group may
  stray.push(fill(rect_path(30, 0, kSide, kSide), 0.9, 0.1, 0.1));
  DisplayList with_nested = shapes;
  with_nested.push(transparency_test::group(stray, {2, 40, 12, 50}, true, false, 0, 1.0));
  DisplayList soft_mask_list;
  soft_mask_list.push(fill(rect_path(0, 0, kSide - 1.5, kSide), 0.6, 0.6, 0.6));

  struct Case {
    const char* name;
    std::function<DisplayElement()> make;
  };
  const vorn_graphics::Rect4 page{-1000, -1000, 1000, 1000};
  const Case cases[] = {
      {"isolated", [&] { return transparency_test::group(shapes, page, true, false, 0, 1.0); }},
      {"non-isolated, half opaque", [&] { return transparency_test::group(shapes, page, false, false, 0, 0.5); }},
      {"knockout", [&] { return transparency_test::group(shapes, page, true, true, 0, 1.0); }},
      {"multiply", [&] { return transparency_test::group(shapes, page, false, false, 1, 1.0); }},
      {"CMYK", [&] {
         DisplayElement g = transparency_test::group(shapes, page, true, false, 0, 1.0);
         std::get<DisplayElement::Group>(g.v).params.color_family = vorn_graphics::ColorFamily::Cmyk;
         return g;
       }},
      {"with a nested group", [&] { return transparency_test::group(with_nested, page, true, false, 0, 1.0); }},
      {"soft-masked", [&] {
         DisplayElement::SoftMasked sm;
         sm.params.bbox = page;
         sm.params.luminosity = true;
         sm.mask = soft_mask_list;
         sm.content = shapes;
         return DisplayElement(std::move(sm));
       }},
  };
  for (const bool side_buffer : {false, true}) {
    for (const Case& c : cases) {
      Target cut(kSide, kSide, side_buffer), whole(kSide, kSide, side_buffer);
      for (Target* t : {&cut, &whole}) t->draw(transparency_test::cmyk_fill(rect_path(0, 0, kSide, kSide), 0, 0, 0.3, 0));
      cut.draw(render_test::clip(kEdgeTriangle));
      whole.draw(render_test::clip(kEdgeTriangleAndSpeck));
      cut.draw(c.make());
      whole.draw(c.make());
      // Integer moves of the raster move anti-aliased edges by a level or two.
      EXPECT_LE(largest_difference(cut, whole), 4) << c.name << (side_buffer ? " with side buffer" : "");
      if (side_buffer) EXPECT_LE(largest_ink_difference(cut, whole), 0.02f) << c.name;
      // The group shows inside the triangle, and nowhere else.
      Target backdrop(kSide, kSide);
      backdrop.draw(transparency_test::cmyk_fill(rect_path(0, 0, kSide, kSide), 0, 0, 0.3, 0));
      EXPECT_NE(cut.at(kSide - 3, 14), backdrop.at(kSide - 3, 14)) << c.name;
      EXPECT_EQ(cut.at(20, 20), backdrop.at(20, 20)) << c.name;
    }
  }
}

// Outside its clip a group leaves the pixels and the side buffer's inks as
// they were; a group whose content paints nothing (clips only) changes
// nothing at all.
TEST(ClippedPaint, WhatTheClipShutsKeepsItsInks) {
  Target t(kSide, kSide, true);
  t.draw(transparency_test::cmyk_fill(rect_path(0, 0, kSide, kSide), 1, 0, 0, 0));
  // The clip's box is the whole target; (40, 40) lies outside the clip.
  t.draw(render_test::clip(PsPath{MoveTo{0, 0}, LineTo{kSide, 0}, LineTo{0, kSide}, ClosePath{}}));
  DisplayList black;
  black.push(transparency_test::cmyk_fill(rect_path(0, 0, kSide, kSide), 0, 0, 0, 1));
  for (const bool isolated : {true, false}) {
    DisplayElement g = transparency_test::group(black, {0, 0, kSide, kSide}, isolated, false, 0, 1.0);
    std::get<DisplayElement::Group>(g.v).params.color_family = vorn_graphics::ColorFamily::Cmyk;
    t.draw(g);
    EXPECT_EQ(t.inks(5, 5), (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(t.inks(40, 40), (std::array<float, 4>{1, 0, 0, 0})) << "outside the clip";
    EXPECT_EQ(t.at(40, 40), (Rgba8{0, 255, 255, 255}));
  }
  const std::vector<std::uint8_t> pixels(t.pixmap.data().begin(), t.pixmap.data().end());
  const std::vector<float> inks = *t.band.cmyk;
  DisplayList clips_only;
  clips_only.push(render_test::clip(rect_path(2, 2, 9, 9)));
  t.draw(transparency_test::group(clips_only, {0, 0, kSide, kSide}, false, false, 3, 0.5));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), t.pixmap.data().begin()));
  EXPECT_EQ(*t.band.cmyk, inks);
}

// A fill that shows a small part of a cell as large as the page (a cell
// holding a group, rendered once and stamped) renders only that part of
// it, under a rotated matrix too: it shows what the same part of a fill of
// the whole target shows.
TEST(ClippedPaint, PatternCellsRenderThePartAFillShows) {
  DisplayList picture;
  picture.push(axial(true, {0, 0, 90, 90}));
  picture.push(fill(PsPath{MoveTo{5, 5}, LineTo{80, 20}, LineTo{30, 85}, ClosePath{}}, 0, 0, 0));
  struct Case {
    const char* name;
    vorn_graphics::Matrix6 matrix;
    double step;
  };
  const double c = std::cos(0.4), s = std::sin(0.4);
  const Case cases[] = {
      {"one cell", {1, 0, 0, 1, -3, -2}, 500},
      {"rotated, one cell", {c, s, -s, c, 8, -20}, 500},
      {"rotated, many cells", {c, s, -s, c, 8.25, -20.5}, 30},
  };
  for (const Case& k : cases) {
    vorn_graphics::PatternFillParams p;
    p.matrix = k.matrix;
    p.bbox = {0, 0, 90, 90};
    p.x_step = p.y_step = k.step;
    p.paint_type = 1;
    p.cell.push(transparency_test::group(picture, {0, 0, 90, 90}, true, false, 0, 1.0));
    ASSERT_FALSE(vorn_render::pattern_cell_is_vector(p.cell));
    vorn_graphics::PatternFillParams small = p, all = p;
    small.path = rect_path(41, 17, 53, 33);  // whole pixels: covered or not
    all.path = rect_path(0, 0, kSide, kSide);
    Target part(kSide, kSide), whole(kSide, kSide);
    part.draw(DisplayElement::PatternFill{small});
    whole.draw(DisplayElement::PatternFill{all});
    int most = 0, drawn = 0, outside = 0;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        if (x < 41 || x >= 53 || y < 17 || y >= 33) {
          outside += part.at(x, y).a != 0;
          continue;
        }
        most = std::max(most, difference(part.at(x, y), whole.at(x, y)));
        drawn += part.at(x, y).a == 255;
      }
    EXPECT_LE(most, 4) << k.name;
    EXPECT_EQ(drawn, 12 * 16) << k.name;
    EXPECT_EQ(outside, 0) << k.name;
  }
}
