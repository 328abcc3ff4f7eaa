/*
 * Draws one page of images and shadings through several render routes and requires the same bytes
 * from each. A shared page builder puts every element at known coordinates, so the expected colour
 * of a pixel can be worked out by hand. The first test renders the page in bands into a memory
 * sink, compares that with the region renderer, then samples pixels inside and just outside each
 * shape and writes the result out as a picture. The second sends the same page through a device
 * three ways and compares the recorded pages. Moving an element in the builder means reworking the
 * sampled coordinates.
 */
#include <gtest/gtest.h>

#include <memory>

#include "graphics/device.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render/banded_render.h"
#include "render/pixmill_device.h"
#include "render/region_render.h"
#include "render/render_picture.h"
#include "render_test_util.h"

namespace {

using vorn_graphics::Bytes;
using vorn_graphics::DeviceColor;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::ImageColorSpace;

namespace picture_pieces {
using Px = std::array<std::uint8_t, 4>;

// The image matrix takes the unit square to sample space without a flip, so the first sample row
// lies at y0, the smallest y. The matrix ctm then stretches the unit square to dw by dh at (x0,
// y0). The samples are moved into a shared constant buffer, so copies of the element can share
// them.
DisplayElement image_element(ImageColorSpace cs, std::uint32_t w, std::uint32_t h, Bytes samples, double x0, double y0,
                             double dw, double dh, bool interpolate) {
  DisplayElement::Image im;
  im.params.color_space = std::move(cs);
  im.params.width = w;
  im.params.height = h;
  im.params.image_matrix = {static_cast<double>(w), 0, 0, static_cast<double>(h), 0, 0};
  im.params.ctm = {dw, 0, 0, dh, x0, y0};
  im.params.interpolate = interpolate;
  im.samples = std::make_shared<const Bytes>(std::move(samples));
  return im;
}

vorn_graphics::PsPath rect_element(double x0, double y0, double x1, double y1) {
  return {vorn_geometry::MoveTo{x0, y0}, vorn_geometry::LineTo{x1, y0}, vorn_geometry::LineTo{x1, y1},
          vorn_geometry::LineTo{x0, y1}, vorn_geometry::ClosePath{}};
}

vorn_graphics::ColorStop stop(double pos, double r, double g, double b) {
  vorn_graphics::ColorStop s;
  s.color = DeviceColor::from_rgb(r, g, b);
  s.position = pos;
  return s;
}

vorn_graphics::ShadingVertex vertex(double x, double y, double r, double g, double b) {
  vorn_graphics::ShadingVertex v;
  v.point = {x, y};
  v.color = DeviceColor::from_rgb(r, g, b);
  return v;
}

// Images of several kinds, shadings with and without extends and a clip,
// a Gouraud triangle and a Coons patch, crossing band boundaries.
DisplayList page() {
  DisplayList list;
  list.push(image_element(ImageColorSpace::DeviceGray{}, 4, 2, Bytes{0, 60, 120, 180, 240, 200, 160, 120}, 10, 10, 40,
                          30, false));
  Bytes rgb;
  // With i up to 7 the red byte reaches 210 and the blue byte falls to 45, so neither cast wraps.
  for (int i = 0; i < 8; ++i) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i * 30), 90, static_cast<std::uint8_t>(255 - i * 30)});
  list.push(image_element(ImageColorSpace::DeviceRGB{}, 4, 2, rgb, 60, 10, 40, 30, true));
  // Each row of the mask is one byte, read from the high bit, and only the first four bits count.
  // With this polarity set bits are painted: row 0 paints columns 0 and 2, row 1 columns 1 and 3.
  // Each sample covers 10 by 15 pixels, so x = 115 is painted and x = 125 is not.
  ImageColorSpace::StencilMask st;
  st.color = DeviceColor::from_rgb(0.9, 0.1, 0.1);
  st.polarity = true;
  list.push(image_element(st, 4, 2, Bytes{0b10100000, 0b01010000}, 110, 10, 40, 30, false));
  // The key range 100 to 150 drops the samples of 128 and keeps those of 20, which gives a
  // checkerboard of drawn and undrawn cells.
  DisplayElement keyed = image_element(ImageColorSpace::DeviceGray{}, 4, 2, Bytes{20, 128, 20, 128, 128, 20, 128, 20},
                                       155, 10, 40, 30, false);
  std::get<DisplayElement::Image>(keyed.v).params.mask_color = Bytes{100, 150};
  list.push(std::move(keyed));

  // The clip is wider than the axis of the next shading, which runs from x = 30 to x = 70. The
  // strips from 10 to 30 and from 70 to 90 can therefore only be coloured by the two extends.
  DisplayElement::Clip clip;
  clip.path = rect_element(10, 50, 90, 80);
  list.push(std::move(clip));
  DisplayElement::AxialShading ax;
  ax.params.stops = {stop(0, 1, 0.8, 0), stop(1, 0, 0.3, 0.8)};
  ax.params.coords = {30, 0, 70, 0};
  ax.params.extend_start = true;
  ax.params.extend_end = true;
  list.push(std::move(ax));
  // Lifts the clip again. The elements that follow lie outside that rectangle and would not appear
  // if it still held.
  list.push(DisplayElement::InitClip{});
  // Neither extend is set, so only points that project between the ends of the axis are painted.
  // For (96, 46) the offset from the start is (-4, -4), and its product with the axis (20, 30) is
  // -200, before the start, although the point is inside the box. The point (110, 65) gives 650 of
  // 1300, the middle of the ramp.
  DisplayElement::AxialShading diag;
  diag.params.stops = {stop(0, 0.2, 0.6, 0.2), stop(1, 0.9, 0.9, 0.2)};
  diag.params.coords = {100, 50, 120, 80};
  diag.params.bbox = vorn_graphics::Rect4{95, 45, 125, 85};
  list.push(std::move(diag));
  DisplayElement::RadialShading rad;
  rad.params.stops = {stop(0, 1, 1, 1), stop(1, 0.5, 0, 0.5)};
  rad.params.coords = {170, 65, 0, 170, 65, 18};
  list.push(std::move(rad));

  DisplayElement::MeshShading mesh;
  mesh.params.triangles.push_back(
      vorn_graphics::ShadingTriangle{{vertex(10, 100, 1, 0, 0), vertex(90, 100, 0, 1, 0), vertex(50, 155, 0, 0, 1)}});
  list.push(std::move(mesh));
  DisplayElement::PatchShading patch;
  vorn_graphics::ShadingPatch p;
  // A Coons patch over (110, 100)-(190, 155) with a bowed upper edge.
  p.points = {{110, 100}, {110, 118}, {110, 137}, {110, 155}, {137, 155}, {163, 155},
              {190, 155}, {190, 137}, {190, 118}, {190, 100}, {163, 90},  {137, 90}};
  // The four colours belong to the corner points at indices 0, 3, 6 and 9, in that order. Blue
  // thus sits at (190, 155), which is why the test looks for it at pixel (189, 154).
  p.colors = {DeviceColor::from_rgb(1, 0, 0), DeviceColor::from_rgb(1, 1, 0), DeviceColor::from_rgb(0, 0, 1),
              DeviceColor::from_rgb(0, 1, 1)};
  patch.params.patches.push_back(std::move(p));
  list.push(std::move(patch));
  return list;
}

// Expects tightly packed rows of four bytes per pixel. There is no range check, so x must be below
// w and y within the picture. Widening y first makes the index arithmetic run in std::size_t.
Px pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * w + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace picture_pieces
}  // namespace

TEST(DisplayListPicture, ImagesAndShadingsInBandsAndRegions) {
  const DisplayList list = picture_pieces::page();
  const std::uint32_t W = 200, H = 160;
  vorn_render::MemorySink sink;
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  ASSERT_TRUE(vorn_render::render_banded_to_sink(W, H, 24, list, sink, 72, cache, false, layers));
  const std::vector<std::uint8_t>& banded = sink.rgba;
  ASSERT_EQ(banded.size(), std::size_t{W} * H * 4);
  const auto region = vorn_render::render_to_rgba_viewport(list, W, H, &cache, false, 72);
  // The loop below indexes both buffers with one counter, so unequal sizes have to end the test
  // here.
  ASSERT_EQ(region.size(), banded.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < banded.size(); ++i) differ += banded[i] != region[i];
  EXPECT_EQ(differ, 0u);

  // Alpha 0 is what tells an undrawn pixel from painted white: the centre of the radial shading
  // has the same colour bytes but alpha 255.
  const picture_pieces::Px white{255, 255, 255, 0};  // undrawn: shown over white
  // The gray image fills exactly (10, 10)-(50, 40), drawn nearest.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 10, 10), (picture_pieces::Px{0, 0, 0, 255}));
  // Column (49 - 10) / 10 = 3 and row (39 - 10) / 15 = 1 select the last sample, 120.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 49, 39), (picture_pieces::Px{120, 120, 120, 255}));
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 9, 20), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 50, 20), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 30, 40), white);
  // The interpolated image also stays in its box.
  EXPECT_NE(picture_pieces::pixel_at(banded, W, 60, 10), white);
  EXPECT_NE(picture_pieces::pixel_at(banded, W, 99, 39), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 100, 25), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 59, 25), white);
  // Stencil: painted squares only; colour keys leave their pixels.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 115, 15), (picture_pieces::Px{230, 26, 26, 255}));
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 125, 15), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 160, 15), (picture_pieces::Px{20, 20, 20, 255}));
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 170, 15), white);
  // The extended axial shading is held by its clip rectangle.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 10, 60), (picture_pieces::Px{255, 204, 0, 255}));
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 89, 60), (picture_pieces::Px{0, 77, 204, 255}));
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 9, 60), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 90, 60), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 50, 80), white);
  // The diagonal ramp without extends ends at the perpendiculars.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 96, 46), white);
  EXPECT_NE(picture_pieces::pixel_at(banded, W, 110, 65), white);
  // Radial: white centre, nothing outside the end circle.
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 170, 65), (picture_pieces::Px{255, 255, 255, 255}));
  EXPECT_NE(picture_pieces::pixel_at(banded, W, 170, 75), white);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 170, 84), white);
  // Mesh and patch corners.
  EXPECT_GT(picture_pieces::pixel_at(banded, W, 11, 100)[0], 240);
  EXPECT_GT(picture_pieces::pixel_at(banded, W, 88, 100)[1], 230);
  EXPECT_GT(picture_pieces::pixel_at(banded, W, 50, 153)[2], 220);
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 5, 100), white);
  EXPECT_GT(picture_pieces::pixel_at(banded, W, 111, 100)[0], 240);
  // The upper edge is a cubic with end points at y = 100 and both control points at y = 90.
  // Halfway, at x = 150, it reaches (100 + 3 * 90 + 3 * 90 + 100) / 8 = 92.5, so row 93 is covered
  // there and row 89 is not.
  EXPECT_NE(picture_pieces::pixel_at(banded, W, 150, 93), white);  // the bowed edge
  EXPECT_EQ(picture_pieces::pixel_at(banded, W, 150, 89), white);
  const picture_pieces::Px blue = picture_pieces::pixel_at(banded, W, 189, 154);
  EXPECT_GT(blue[2], 230);
  EXPECT_LT(blue[0], 25);

  auto pic = vorn_pixmill::Pixmap::from_vec(banded, *vorn_pixmill_path::IntSize::from_wh(W, H));
  ASSERT_TRUE(pic);
  EXPECT_TRUE(vorn_render_test::write_picture("display_list_images_shadings.png", *pic));
}

TEST(DisplayListPicture, WholeViewportAndImmediateDrawTheSameImagesAndShadings) {
  // The page handed over whole (one band), in viewport mode (the region
  // renderer with its image cache) and element by element through the
  // device's immediate operations.
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int way = 0; way < 3; ++way) {
    auto factory = std::make_unique<render_test::RecordingFactory>();
    // The shared page log is taken before the factory is moved into the device, because the
    // factory pointer is empty afterwards.
    auto pages = factory->pages;
    vorn_render::PixmillDevice dev(200, 160, std::move(factory));
    if (way == 2) {
      vorn_graphics::device::replay_to_device(picture_pieces::page(), dev);
      ASSERT_TRUE(dev.show_page_named("immediate.png"));
    } else {
      // The mode is chosen before the page is handed over: way 0 leaves it off and way 1 turns it
      // on.
      dev.viewport_mode = way == 1;
      ASSERT_TRUE(dev.replay_and_show(picture_pieces::page(), "page.png"));
      ASSERT_TRUE(dev.finish());
    }
    // Exactly one page must have been recorded, otherwise the access to the first entry below
    // could read past the end or compare the wrong page.
    ASSERT_EQ(pages->size(), 1u);
    pictures.push_back((*pages)[0].log->rgba);
  }
  ASSERT_EQ(pictures[0].size(), std::size_t{200} * 160 * 4);
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_TRUE(pictures[0] == pictures[2]);
  EXPECT_EQ(picture_pieces::pixel_at(pictures[0], 200, 10, 10), (picture_pieces::Px{0, 0, 0, 255}));
}
