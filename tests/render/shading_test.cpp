#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "pixmill/pixmap.h"
#include "render/render_picture.h"
#include "render/shading_common.h"
#include "render/shading_render.h"

namespace {

using vorn_graphics::ColorStop;
using vorn_graphics::DeviceColor;
using vorn_render::ShadingTarget;
using vorn_render_test::pixel_at;
namespace pd = vorn_render;
using Px = std::array<std::uint8_t, 4>;

ColorStop shade_stop(double pos, double r, double g, double b) {
  ColorStop s;
  s.color = DeviceColor::from_rgb(r, g, b);
  s.position = pos;
  return s;
}

vorn_pixmill::Pixmap shade_page(std::uint32_t w, std::uint32_t h) { return *vorn_pixmill::Pixmap::make(w, h); }

vorn_graphics::AxialShadingParams shade_axial(double x0, double y0, double x1, double y1, bool es, bool ee) {
  vorn_graphics::AxialShadingParams p;
  p.stops = {shade_stop(0, 1, 0, 0), shade_stop(1, 0, 0, 1)};
  p.coords = {x0, y0, x1, y1};
  p.extend_start = es;
  p.extend_end = ee;
  return p;
}

ShadingTarget shade_target() { return ShadingTarget{}; }

}  // namespace

TEST(AxialShading, ExtendsAlongADeviceAxis) {
  auto page = shade_page(100, 20);
  pd::render_axial_shading(page, shade_axial(20, 0, 80, 0, false, true), shade_target(), false);
  EXPECT_EQ(pixel_at(page, 19, 10)[3], 0);  // before the start column
  EXPECT_EQ(pixel_at(page, 20, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(page, 50, 10)[3], 255);
  EXPECT_EQ(pixel_at(page, 99, 10), (Px{0, 0, 255, 255}));  // extended to the raster's edge
  // Reversed axis, nothing extended: only the columns between the ends.
  auto rev = shade_page(100, 20);
  pd::render_axial_shading(rev, shade_axial(80, 0, 20, 0, false, false), shade_target(), false);
  EXPECT_EQ(pixel_at(rev, 19, 5)[3], 0);
  EXPECT_EQ(pixel_at(rev, 20, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(rev, 79, 5)[3], 255);
  EXPECT_EQ(pixel_at(rev, 80, 5)[3], 0);
  // A single stop is one flat colour; half alpha blends over what is there.
  auto flat = shade_page(10, 10);
  auto one = shade_axial(0, 0, 10, 0, true, true);
  one.stops = {shade_stop(0, 0, 1, 0)};
  pd::render_axial_shading(flat, one, shade_target(), false);
  EXPECT_EQ(pixel_at(flat, 9, 9), (Px{0, 255, 0, 255}));
  auto half = shade_page(10, 10);
  one.alpha = 0.5;
  pd::render_axial_shading(half, one, shade_target(), false);
  EXPECT_EQ(pixel_at(half, 3, 3), (Px{0, 128, 0, 128}));
  EXPECT_TRUE(vorn_render_test::write_picture("axial_horizontal.png", page));
}

TEST(AxialShading, DiagonalAxisAndTurnedBox) {
  // Diagonal without extends: the gradient strategy paints only the band
  // between the perpendiculars through the ends.
  auto page = shade_page(100, 100);
  pd::render_axial_shading(page, shade_axial(30, 30, 70, 70, false, false), shade_target(), false);
  EXPECT_EQ(pixel_at(page, 10, 10)[3], 0);
  EXPECT_EQ(pixel_at(page, 90, 90)[3], 0);
  EXPECT_EQ(pixel_at(page, 50, 50)[3], 255);
  EXPECT_EQ(pixel_at(page, 80, 20)[3], 255);  // (80 + 20) / 2 lies between the ends
  const auto mid = pixel_at(page, 50, 50);
  EXPECT_NEAR(mid[0], 128, 8);
  EXPECT_NEAR(mid[2], 128, 8);
  EXPECT_TRUE(vorn_render_test::write_picture("axial_diagonal.png", page));
  // Both extended: the whole raster, per pixel.
  auto full = shade_page(100, 100);
  pd::render_axial_shading(full, shade_axial(30, 30, 70, 70, true, true), shade_target(), false);
  EXPECT_EQ(pixel_at(full, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(full, 99, 99), (Px{0, 0, 255, 255}));
  EXPECT_TRUE(vorn_render_test::write_picture("axial_diagonal_extended.png", full));
  // A bbox under a 45° rotation bounds the per-pixel strategy to the
  // rotated square, edges included.
  auto turned = shade_page(100, 100);
  auto tp = shade_axial(0, 0, 20, 0, true, true);
  tp.bbox = vorn_graphics::Rect4{0, 0, 20, 20};
  const double c = std::sqrt(0.5);
  tp.ctm = {c * 2, c * 2, -c * 2, c * 2, 50, 20};
  pd::render_axial_shading(turned, tp, shade_target(), false);
  EXPECT_EQ(pixel_at(turned, 50, 50)[3], 255);  // inside the diamond
  EXPECT_EQ(pixel_at(turned, 25, 25)[3], 0);    // inside the box's bounds, outside the diamond
  EXPECT_TRUE(vorn_render_test::write_picture("axial_turned_bbox.png", turned));
}

TEST(AxialShading, PolygonHalfPlane) {
  const std::array<float, 2> sq[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const auto cut = pd::clip_polygon_halfplane(sq, 1, 0, 4, 0);
  ASSERT_EQ(cut.size(), 4u);
  for (const auto& p : cut) EXPECT_GE(p[0], 4.0f);
  EXPECT_TRUE(pd::clip_polygon_halfplane(sq, 1, 0, 20, 0).empty());
  EXPECT_TRUE(pd::clip_polygon_halfplane({}, 1, 0, 0, 0).empty());
}

namespace {
vorn_graphics::RadialShadingParams shade_radial(std::array<double, 6> coords, bool es, bool ee) {
  vorn_graphics::RadialShadingParams p;
  p.stops = {shade_stop(0, 1, 1, 0), shade_stop(1, 0, 0.5, 0)};
  p.coords = coords;
  p.extend_start = es;
  p.extend_end = ee;
  return p;
}
}  // namespace

TEST(RadialShading, DiscsConesAndExtends) {
  auto disc = shade_page(60, 60);
  auto p = shade_radial({30, 30, 0, 30, 30, 20}, false, false);
  pd::render_radial_shading(disc, p, shade_target());
  EXPECT_EQ(pixel_at(disc, 30, 30), (Px{255, 255, 0, 255}));
  EXPECT_EQ(pixel_at(disc, 30, 49)[3], 255);
  EXPECT_EQ(pixel_at(disc, 30, 51)[3], 0);
  EXPECT_EQ(pixel_at(disc, 2, 2)[3], 0);
  EXPECT_TRUE(vorn_render_test::write_picture("radial_disc.png", disc));
  auto ext = shade_page(60, 60);
  p.extend_end = true;
  p.alpha = 0.3;  // has no effect: radial shadings are opaque
  pd::render_radial_shading(ext, p, shade_target());
  EXPECT_EQ(pixel_at(ext, 2, 2), (Px{0, 128, 0, 255}));
  EXPECT_EQ(pixel_at(ext, 30, 30), (Px{255, 255, 0, 255}));
  EXPECT_TRUE(vorn_render_test::write_picture("radial_disc_extended.png", ext));

  // A cone: start circle outside the end circle; where both parameters
  // fit the larger wins, and the extension before the start stops at the
  // apex (radius never negative).
  auto cone = shade_page(100, 60);
  auto c = shade_radial({20, 30, 5, 70, 30, 20}, true, false);
  pd::render_radial_shading(cone, c, shade_target());
  EXPECT_EQ(pixel_at(cone, 70, 30)[3], 255);
  EXPECT_EQ(pixel_at(cone, 89, 30)[3], 255);  // on the end circle's side
  EXPECT_EQ(pixel_at(cone, 1, 30)[3], 0);     // beyond the apex (s < −1/3)
  EXPECT_EQ(pixel_at(cone, 8, 30)[3], 255);   // extended before the start
  EXPECT_TRUE(vorn_render_test::write_picture("radial_cone.png", cone));

  // A clip byte of 0 keeps the pixel and its side-buffer values.
  auto clipped = shade_page(8, 8);
  auto mask = vorn_pixmill::Mask::make(8, 8);
  for (std::uint32_t i = 0; i < 32; ++i) mask->data_mut()[i] = 255;  // rows 0-3
  std::vector<float> side(8 * 8 * 4, 0.25f);
  ShadingTarget tg;
  tg.clip = mask->as_ref();
  tg.cmyk = side;
  pd::render_radial_shading(clipped, shade_radial({4, 4, 0, 4, 4, 100}, false, false), tg);
  EXPECT_EQ(pixel_at(clipped, 4, 2)[3], 255);
  EXPECT_EQ(pixel_at(clipped, 4, 6)[3], 0);
  EXPECT_EQ(side[(6 * 8 + 4) * 4], 0.25f);
  EXPECT_NE(side[(2 * 8 + 4) * 4], 0.25f);
  // Two equal circles draw nothing.
  auto none = shade_page(8, 8);
  pd::render_radial_shading(none, shade_radial({4, 4, 2, 4, 4, 2}, true, true), shade_target());
  EXPECT_EQ(pixel_at(none, 4, 4)[3], 0);
}

namespace {
vorn_graphics::ShadingVertex shade_vertex(double x, double y, double r, double g, double b,
                                          std::vector<double> comps = {}) {
  vorn_graphics::ShadingVertex v;
  v.point = {x, y};
  v.color = DeviceColor::from_rgb(r, g, b);
  v.components = std::move(comps);
  return v;
}
vorn_graphics::ShadingTriangle shade_tri(vorn_graphics::ShadingVertex a, vorn_graphics::ShadingVertex b,
                                         vorn_graphics::ShadingVertex c) {
  return vorn_graphics::ShadingTriangle{{std::move(a), std::move(b), std::move(c)}};
}
}  // namespace

TEST(MeshShading, TrianglesFillWithTheirCornerColours) {
  auto page = shade_page(64, 64);
  vorn_graphics::MeshShadingParams m;
  // Two triangles sharing the diagonal of the square (4, 4)-(60, 60).
  m.triangles.push_back(shade_tri(shade_vertex(4, 4, 1, 0, 0), shade_vertex(60, 4, 0, 1, 0),
                                  shade_vertex(60, 60, 0, 0, 1)));
  m.triangles.push_back(shade_tri(shade_vertex(4, 4, 1, 0, 0), shade_vertex(4, 60, 1, 1, 1),
                                  shade_vertex(60, 60, 0, 0, 1)));
  pd::render_mesh_shading(page, m, shade_target());
  const auto near_red = pixel_at(page, 5, 6);
  EXPECT_GT(near_red[0], 240);
  const auto near_green = pixel_at(page, 58, 5);
  EXPECT_GT(near_green[1], 220);
  const auto near_blue = pixel_at(page, 59, 58);
  EXPECT_GT(near_blue[2], 220);
  const auto near_white = pixel_at(page, 5, 58);
  EXPECT_GT(near_white[0] + near_white[1] + near_white[2], 3 * 220);
  // Every pixel centre of the square is covered, nothing outside.
  int holes = 0, spills = 0;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const bool inside = x >= 4 && x < 60 && y >= 4 && y < 60;
      const auto a = pixel_at(page, x, y)[3];
      holes += inside && a != 255;
      spills += !inside && a != 0;
    }
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(spills, 0);
  EXPECT_TRUE(vorn_render_test::write_picture("mesh_gouraud.png", page));

  // Clockwise and counter-clockwise vertex orders paint the same pixels;
  // a sliver paints nothing.
  auto cw = shade_page(16, 16), ccw = shade_page(16, 16);
  vorn_graphics::MeshShadingParams a, b;
  a.triangles.push_back(shade_tri(shade_vertex(1, 1, 1, 0, 0), shade_vertex(14, 3, 0, 1, 0), shade_vertex(5, 14, 0, 0, 1)));
  b.triangles.push_back(shade_tri(shade_vertex(1, 1, 1, 0, 0), shade_vertex(5, 14, 0, 0, 1), shade_vertex(14, 3, 0, 1, 0)));
  b.triangles.push_back(shade_tri(shade_vertex(0, 0, 1, 1, 1), shade_vertex(8, 8, 1, 1, 1), shade_vertex(16, 16, 1, 1, 1)));
  pd::render_mesh_shading(cw, a, shade_target());
  pd::render_mesh_shading(ccw, b, shade_target());
  EXPECT_TRUE(std::equal(cw.data().begin(), cw.data().end(), ccw.data().begin()));
}

TEST(MeshShading, ColourTablesComponentsAndSideBuffer) {
  auto tri = [](std::vector<double> c0, std::vector<double> c1, std::vector<double> c2) {
    vorn_graphics::MeshShadingParams m;
    m.triangles.push_back(shade_tri(shade_vertex(0, 0, 1, 0, 0, std::move(c0)), shade_vertex(40, 0, 1, 0, 0, std::move(c1)),
                                    shade_vertex(0, 40, 1, 0, 0, std::move(c2))));
    return m;
  };
  // Two entries: linear between them along the parametric value.
  auto two = tri({0}, {1}, {0});
  two.color_table = std::make_shared<const std::vector<DeviceColor>>(
      std::vector<DeviceColor>{DeviceColor::from_gray(0), DeviceColor::from_gray(1)});
  auto page = shade_page(40, 40);
  pd::render_mesh_shading(page, two, shade_target());
  EXPECT_NEAR(pixel_at(page, 20, 2)[0], 130, 2);  // u ≈ 20.5 / 40
  EXPECT_EQ(pixel_at(page, 0, 5)[0], pixel_at(page, 0, 30)[0]);
  // One entry gives its colour; no entries means no table (vertex colours).
  auto one = tri({0.3}, {0.7}, {0.9});
  one.color_table = std::make_shared<const std::vector<DeviceColor>>(std::vector<DeviceColor>{DeviceColor::from_rgb(0, 0, 1)});
  auto p1 = shade_page(40, 40);
  pd::render_mesh_shading(p1, one, shade_target());
  EXPECT_EQ(pixel_at(p1, 5, 5), (Px{0, 0, 255, 255}));
  one.color_table = std::make_shared<const std::vector<DeviceColor>>();
  pd::render_mesh_shading(p1, one, shade_target());
  EXPECT_EQ(pixel_at(p1, 5, 5), (Px{255, 0, 0, 255}));
  // A vertex without components reads 0.
  auto missing = tri({}, {1}, {});
  missing.color_table = two.color_table;
  auto p2 = shade_page(40, 40);
  pd::render_mesh_shading(p2, missing, shade_target());
  EXPECT_LT(pixel_at(p2, 0, 0)[0], 6);

  // DeviceCMYK vertices record their interpolated components; RGB meshes
  // the complement without black.
  auto cmyk = tri({0.2, 0.4, 0.6, 0.8}, {0.2, 0.4, 0.6, 0.8}, {0.2, 0.4, 0.6, 0.8});
  cmyk.color_space = vorn_graphics::ShadingColorSpace::DeviceCMYK{};
  std::vector<float> side(40 * 40 * 4, 0.0f);
  ShadingTarget tg;
  tg.cmyk = side;
  auto p3 = shade_page(40, 40);
  pd::render_mesh_shading(p3, cmyk, tg);
  EXPECT_FLOAT_EQ(side[(5 * 40 + 5) * 4 + 3], 0.8f);
  auto rgb = tri({}, {}, {});
  pd::render_mesh_shading(p3, rgb, tg);
  EXPECT_FLOAT_EQ(side[(5 * 40 + 5) * 4 + 0], 0.0f);
  EXPECT_FLOAT_EQ(side[(5 * 40 + 5) * 4 + 1], 1.0f);
  EXPECT_FLOAT_EQ(side[(5 * 40 + 5) * 4 + 3], 0.0f);
}

namespace {
// A patch over [x0, x1] × [y0, y1] with straight boundaries (control
// points at thirds), in stream order; corners red, green, blue, white at
// (u, v) = (0, 0), (0, 1), (1, 1), (1, 0).
vorn_graphics::ShadingPatch shade_patch(double x0, double y0, double x1, double y1, bool tensor) {
  vorn_graphics::ShadingPatch p;
  auto at = [&](double u, double v) { return std::array<double, 2>{x0 + (x1 - x0) * u, y0 + (y1 - y0) * v}; };
  // p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10 (u is the first index).
  const double t[] = {0, 1.0 / 3, 2.0 / 3, 1};
  const int ij[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  for (const auto& k : ij) p.points.push_back(at(t[k[0]], t[k[1]]));
  if (tensor) {
    const int inner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    for (const auto& k : inner) p.points.push_back(at(t[k[0]], t[k[1]]));
  }
  p.colors = {DeviceColor::from_rgb(1, 0, 0), DeviceColor::from_rgb(0, 1, 0), DeviceColor::from_rgb(0, 0, 1),
              DeviceColor::from_rgb(1, 1, 1)};
  return p;
}
}  // namespace

TEST(PatchShading, GridsAndCornerColours) {
  // Grid density follows the patch's size on the raster.
  // A patch of a few pixels is a grid of one or two steps, not eight.
  EXPECT_EQ(pd::patch_grid_steps(shade_patch(0, 0, 2, 2, false), vorn_graphics::kIdentity6, 1, 1), 1u);
  EXPECT_EQ(pd::patch_grid_steps(shade_patch(0, 0, 2, 2, false), vorn_graphics::kIdentity6, 2, 2), 2u);
  EXPECT_EQ(pd::patch_grid_steps(shade_patch(0, 0, 1000, 800, false), vorn_graphics::kIdentity6, 1, 1), 64u);
  EXPECT_EQ(pd::patch_grid_steps(shade_patch(0, 0, 40, 40, false), vorn_graphics::kIdentity6, 1, 1), 20u);
  std::vector<vorn_graphics::ShadingTriangle> tris;
  pd::patch_triangles(shade_patch(0, 0, 2, 2, false), 8, {}, nullptr, vorn_graphics::kIntentRelativeColorimetric, tris);
  EXPECT_EQ(tris.size(), 128u);
  // A Coons patch with straight boundaries is the bilinear surface: the
  // grid vertex at (u, v) = (0.25, 0.5) lies at a quarter of x, half of y.
  tris.clear();
  pd::patch_triangles(shade_patch(10, 20, 50, 100, false), 4, {}, nullptr, vorn_graphics::kIntentRelativeColorimetric,
                      tris);
  const auto& v = tris[2 * (1 * 4 + 2)].vertices[0];  // g[1][2]
  EXPECT_NEAR(v.point[0], 20, 1e-9);
  EXPECT_NEAR(v.point[1], 60, 1e-9);
  EXPECT_NEAR(v.color.rgb[0], 0.75 * 0.5 + 0.25 * 0.5, 1e-12);  // red and white corners weigh (1-u)(1-v), u(1-v)

  for (bool tensor : {false, true}) {
    auto page = shade_page(64, 64);
    vorn_graphics::PatchShadingParams p;
    p.patches.push_back(shade_patch(4, 4, 60, 60, tensor));
    vorn_graphics::ShadingPatch short_patch;
    short_patch.points.resize(11);
    p.patches.push_back(short_patch);  // too few points: skipped
    pd::render_patch_shading(page, p, shade_target());
    EXPECT_GT(pixel_at(page, 4, 4)[0], 240);
    EXPECT_LT(pixel_at(page, 4, 4)[1], 15);
    EXPECT_GT(pixel_at(page, 5, 59)[1], 230);   // corner 1 at v = 1
    EXPECT_GT(pixel_at(page, 59, 59)[2], 230);  // corner 2
    const auto w = pixel_at(page, 59, 4);       // corner 3
    EXPECT_GT(w[0] + w[1] + w[2], 3 * 230);
    int holes = 0, spills = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        const bool inside = x >= 4 && x < 60 && y >= 4 && y < 60;
        const auto a = pixel_at(page, x, y)[3];
        holes += inside && a != 255;
        spills += !inside && a != 0;
      }
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(spills, 0);
    EXPECT_TRUE(vorn_render_test::write_picture(tensor ? "patch_tensor.png" : "patch_coons.png", page));
  }
}

TEST(ShadingSideBuffer, OverprintedRampsMixInks) {
  // Cyan only over a side buffer holding magenta: the cyan joins the
  // magenta and the pixel shows the mixture.
  auto page = shade_page(8, 4);
  auto ax = shade_axial(0, 0, 8, 0, true, true);
  ax.stops = {shade_stop(0, 0.5, 1, 1)};
  ax.overprint = true;
  ax.painted_channels = 1;
  std::vector<float> side(8 * 4 * 4, 0.0f);
  for (std::size_t i = 1; i < side.size(); i += 4) side[i] = 1.0f;
  ShadingTarget tg;
  tg.cmyk = side;
  pd::render_axial_shading(page, ax, tg, false);
  EXPECT_FLOAT_EQ(side[(1 * 8 + 3) * 4 + 0], 0.5f);
  EXPECT_FLOAT_EQ(side[(1 * 8 + 3) * 4 + 1], 1.0f);
  EXPECT_EQ(pixel_at(page, 3, 1), (Px{128, 0, 255, 255}));

  // A radial ramp overprinting an already inked pixel over an empty side
  // buffer darkens it by its own ink instead of replacing it.
  auto inked = shade_page(8, 8);
  for (std::size_t i = 0; i < inked.data().size(); i += 4) {
    inked.data_mut()[i] = 200;
    inked.data_mut()[i + 1] = 200;
    inked.data_mut()[i + 2] = 100;
    inked.data_mut()[i + 3] = 255;
  }
  auto r = shade_radial({4, 4, 0, 4, 4, 100}, false, false);
  r.stops = {shade_stop(0, 0.5, 1, 1)};
  r.overprint = true;
  r.painted_channels = 1;
  std::vector<float> empty(8 * 8 * 4, 0.0f);
  ShadingTarget rt;
  rt.cmyk = empty;
  pd::render_radial_shading(inked, r, rt);
  EXPECT_EQ(pixel_at(inked, 5, 5), (Px{100, 200, 100, 255}));
  EXPECT_FLOAT_EQ(empty[(5 * 8 + 5) * 4], 0.5f);
}

// A mesh drawn band by band (the target's offset moving down the page)
// paints what it paints in one piece: patches outside a band are passed
// over without being evaluated, and none that reaches it is lost.
TEST(PatchShading, BandsPaintWhatTheWholePagePaints) {
  constexpr std::uint32_t kW = 96, kH = 96, kBand = 16;
  vorn_graphics::PatchShadingParams p;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      auto patch = shade_patch(c * 16.0, r * 16.0, c * 16.0 + 16, r * 16.0 + 16, (r + c) % 2 == 1);
      // Bow the top and the right sides outward, past the patch's box.
      patch.points[4][1] += 5;
      patch.points[5][1] += 5;
      patch.points[7][0] += 4;
      patch.points[8][0] += 4;
      p.patches.push_back(patch);
    }
  auto whole = shade_page(kW, kH);
  pd::render_patch_shading(whole, p, shade_target());
  for (std::uint32_t top = 0; top < kH; top += kBand) {
    auto band = shade_page(kW, kBand);
    ShadingTarget t;
    t.offset_y = static_cast<float>(top);
    pd::render_patch_shading(band, p, t);
    for (std::uint32_t y = 0; y < kBand; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) ASSERT_EQ(pixel_at(band, x, y), pixel_at(whole, x, top + y)) << x << " " << top + y;
  }
}

// Long thin triangles across the raster paint exactly the pixel centres
// inside them, as a test of every pixel finds them.
TEST(MeshShading, ThinTrianglesPaintTheCentresInside) {
  constexpr std::uint32_t kW = 200, kH = 150;
  const double tris[][6] = {{0.5, 0.5, 199.5, 149.5, 199.5, 147.0}, {3, 140, 197, 2, 198, 6},
                            {10, 75.5, 190, 75.5, 100, 76.25},       {50, 0, 52, 150, 51, 10},
                            {-40, -10, 240, 160, 239, 158}};
  for (const auto& t : tris) {
    auto page = shade_page(kW, kH);
    vorn_graphics::MeshShadingParams m;
    m.triangles.push_back(shade_tri(shade_vertex(t[0], t[1], 1, 0, 0), shade_vertex(t[2], t[3], 0, 1, 0),
                                    shade_vertex(t[4], t[5], 0, 0, 1)));
    pd::render_mesh_shading(page, m, shade_target());
    // Inside: on the same side of every edge as the opposite vertex.
    auto side = [](double ax, double ay, double bx, double by, double px, double py) {
      return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    int wrong = 0, painted = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double s0 = side(t[0], t[1], t[2], t[3], px, py), s1 = side(t[2], t[3], t[4], t[5], px, py),
                     s2 = side(t[4], t[5], t[0], t[1], px, py);
        const bool inside = (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
        const bool clear = std::fabs(s0) > 1e-6 && std::fabs(s1) > 1e-6 && std::fabs(s2) > 1e-6;
        const bool is_painted = pixel_at(page, x, y)[3] == 255;
        painted += is_painted;
        wrong += clear && inside != is_painted;
      }
    EXPECT_EQ(wrong, 0) << t[0] << " " << t[1];
    EXPECT_GT(painted, 0) << t[0] << " " << t[1];
  }
}

// Overlapping triangles: each pixel shows the last triangle over it, also
// where three overlap and where a later one covers an earlier one whole.
TEST(MeshShading, LaterTrianglesWinWhereTheyOverlap) {
  auto page = shade_page(40, 40);
  vorn_graphics::MeshShadingParams m;
  m.triangles.push_back(shade_tri(shade_vertex(0, 0, 1, 0, 0), shade_vertex(40, 0, 1, 0, 0), shade_vertex(0, 40, 1, 0, 0)));
  m.triangles.push_back(shade_tri(shade_vertex(10, 0, 0, 1, 0), shade_vertex(40, 30, 0, 1, 0), shade_vertex(10, 30, 0, 1, 0)));
  m.triangles.push_back(shade_tri(shade_vertex(12, 2, 0, 0, 1), shade_vertex(20, 2, 0, 0, 1), shade_vertex(12, 10, 0, 0, 1)));
  m.triangles.push_back(shade_tri(shade_vertex(0, 20, 1, 1, 1), shade_vertex(8, 20, 1, 1, 1), shade_vertex(0, 28, 1, 1, 1)));
  pd::render_mesh_shading(page, m, shade_target());
  EXPECT_EQ(pixel_at(page, 2, 2), (Px{255, 0, 0, 255}));      // the first alone
  EXPECT_EQ(pixel_at(page, 15, 20), (Px{0, 255, 0, 255}));    // the second over the first
  EXPECT_EQ(pixel_at(page, 14, 4), (Px{0, 0, 255, 255}));     // the third over both
  EXPECT_EQ(pixel_at(page, 2, 22), (Px{255, 255, 255, 255})); // the last over the first
  EXPECT_EQ(pixel_at(page, 35, 35)[3], 0);                    // none
}

// A patch's grid has as many steps as its shape and its colours need, and
// never more than its size asks: a flat patch of one colour is two
// triangles however large it is.
TEST(PatchShading, GridStepsFollowShapeAndColour) {
  const auto one_colour = [](vorn_graphics::ShadingPatch p) {
    for (auto& c : p.colors) c = DeviceColor::from_rgb(0.2, 0.4, 0.6);
    return p;
  };
  const auto id = vorn_graphics::kIdentity6;
  EXPECT_EQ(pd::patch_steps(one_colour(shade_patch(0, 0, 1000, 800, false)), id, 1, 1), 1u);
  EXPECT_EQ(pd::patch_steps(one_colour(shade_patch(0, 0, 1000, 800, true)), id, 1, 1), 1u);
  // Red, green, blue and white corners twist green by 2: 12 steps keep the
  // colours within a level; a patch of 10 pixels asks at most 5.
  EXPECT_EQ(pd::patch_steps(shade_patch(0, 0, 200, 200, false), id, 1, 1), 12u);
  EXPECT_EQ(pd::patch_steps(shade_patch(0, 0, 10, 10, false), id, 1, 1), 5u);
  // A side bowed out by 30 pixels needs some 16 steps to stay within a
  // quarter pixel of its curve (by the bound on the surface's bends), and
  // more at twice the scale.
  auto bowed = one_colour(shade_patch(0, 0, 200, 200, false));
  bowed.points[1][0] -= 40;
  bowed.points[2][0] -= 40;
  const std::uint32_t at_1 = pd::patch_steps(bowed, id, 1, 1), at_2 = pd::patch_steps(bowed, id, 2, 2);
  EXPECT_GE(at_1, 8u);
  EXPECT_LE(at_1, 20u);
  EXPECT_GT(at_2, at_1);
  EXPECT_LE(at_2, pd::patch_grid_steps(bowed, id, 2, 2));
}

// On a grid that coarse, a patch with straight sides still paints its
// bilinear colours at every pixel, and its curved sides where they run.
TEST(PatchShading, CoarseGridsPaintTheSurface) {
  auto page = shade_page(128, 128);
  vorn_graphics::PatchShadingParams p;
  p.patches.push_back(shade_patch(0, 0, 128, 128, false));
  pd::render_patch_shading(page, p, shade_target());
  int off = 0;
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) {
      const double u = (x + 0.5) / 128, v = (y + 0.5) / 128;
      // Corners red (0, 0), green (0, 1), blue (1, 1), white (1, 0).
      const double r = (1 - u) * (1 - v) + u * (1 - v);
      const double g = (1 - u) * v + u * (1 - v);
      const double b = u * v + u * (1 - v);
      const auto px = pixel_at(page, x, y);
      const double want[3] = {r, g, b};
      for (int k = 0; k < 3; ++k) off += std::abs(px[k] - static_cast<int>(want[k] * 255 + 0.5)) > 2;
    }
  EXPECT_EQ(off, 0);

  // A side bowed outward: the pixels out to the curve are painted, those
  // past it are not.
  auto bowed_page = shade_page(128, 128);
  vorn_graphics::PatchShadingParams q;
  auto bowed = shade_patch(20, 10, 120, 110, false);
  bowed.points[1][0] -= 24;  // the side u = 0 bulges to x = 20 - 18 at v = 0.5
  bowed.points[2][0] -= 24;
  q.patches.push_back(bowed);
  pd::render_patch_shading(bowed_page, q, shade_target());
  EXPECT_EQ(pixel_at(bowed_page, 3, 60)[3], 255);
  EXPECT_EQ(pixel_at(bowed_page, 0, 60)[3], 0);
  EXPECT_EQ(pixel_at(bowed_page, 10, 12)[3], 0);
  EXPECT_EQ(pixel_at(bowed_page, 20, 12)[3], 255);
}

// The stop around a position, found by bisection in ordered stops, is the
// one the walk up from the second stop finds, at every kind of position:
// before the first stop, on a stop, on a doubled stop, between, past the
// last, and NaN; unordered stops are walked.
TEST(ShadingStops, BisectionFindsWhatTheWalkFinds) {
  const auto walk = [](const vorn_graphics::ColorStops& stops, double t) {
    std::size_t j = 1;
    while (j < stops.size() && !(stops[j].position >= t)) ++j;
    return j;
  };
  const vorn_graphics::ColorStops ordered = {shade_stop(0, 0, 0, 0), shade_stop(0.25, 0, 0, 0),
                                             shade_stop(0.25, 1, 0, 0), shade_stop(0.5, 0, 1, 0),
                                             shade_stop(1, 0, 0, 1)};
  const vorn_graphics::ColorStops unordered = {shade_stop(0, 0, 0, 0), shade_stop(0.6, 0, 0, 0),
                                               shade_stop(0.3, 1, 0, 0), shade_stop(1, 0, 0, 1)};
  ASSERT_TRUE(ordered.ordered());
  ASSERT_FALSE(unordered.ordered());
  for (const double t : {-1.0, 0.0, 0.1, 0.25, 0.3, 0.5, 0.75, 1.0, 2.0, std::nan("")}) {
    EXPECT_EQ(vorn_render::shading_detail::first_stop_at_or_past(ordered, t), walk(ordered, t)) << t;
    EXPECT_EQ(vorn_render::shading_detail::first_stop_at_or_past(unordered, t), walk(unordered, t)) << t;
  }
}
