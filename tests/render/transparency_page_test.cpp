// A page with a blended group, a soft-masked element and a pattern fill,
// rendered in bands at two resolutions and with one and with eight threads.

#include <gtest/gtest.h>

#include "graphics/icc.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "render/banded_render.h"
#include "render/pool.h"
#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

// Device space of a 100 x 100 point page at k pixels a point.
DisplayList transparency_page(double k) {
  auto r = [k](double x0, double y0, double x1, double y1) { return rect_path(x0 * k, y0 * k, x1 * k, y1 * k); };
  DisplayList page;
  page.push(fill(r(0, 0, 50, 100), 0.5, 0.5, 0.5));
  DisplayList content;
  content.push(fill(r(10, 10, 60, 50), 1, 0, 0));
  page.push(transparency_test::group(content, {0, 0, 100 * k, 100 * k}, false, false, 1, 1.0));
  DisplayElement::SoftMasked sm;
  sm.params.luminosity = true;
  sm.params.bbox = {55 * k, 5 * k, 95 * k, 45 * k};
  sm.mask.push(fill(r(70, 10, 90, 40), 1, 1, 1));
  sm.content.push(fill(r(55, 5, 95, 45), 0, 0, 1));
  page.push(sm);
  vorn_graphics::PatternFillParams pat;
  pat.path = r(10, 60, 90, 90);
  pat.matrix = {k, 0, 0, k, 0, 0};
  pat.bbox = {0, 0, 10, 10};
  pat.x_step = 10;
  pat.y_step = 10;
  pat.paint_type = 1;
  pat.cell.push(fill(rect_path(0, 0, 5, 5), 0, 1, 0));
  page.push(DisplayElement::PatternFill{std::move(pat)});
  return page;
}

std::vector<std::uint8_t> render_page(double dpi, std::uint32_t threads) {
  const double k = dpi / 72.0;
  const auto side = static_cast<std::uint32_t>(std::lround(100 * k));
  thread_pool::set_thread_count(threads);
  auto log = std::make_shared<render_test::SinkLog>();
  render_test::RecordingSink sink(log);
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  const DisplayList list = transparency_page(k);
  EXPECT_TRUE(render_banded_to_sink(side, side, 32, list, sink, dpi, cache, false, layers));
  thread_pool::set_thread_count(thread_pool::kMaxThreadCount);
  return log->rgba;
}

TEST(TransparencyPage, PixelsAtTwoResolutionsAndThreadCounts) {
  for (double dpi : {72.0, 300.0}) {
    const double k = dpi / 72.0;
    const auto side = static_cast<std::uint32_t>(std::lround(100 * k));
    const std::vector<std::uint8_t> one = render_page(dpi, 1);
    const std::vector<std::uint8_t> eight = render_page(dpi, 8);
    ASSERT_EQ(one.size(), std::size_t{side} * side * 4);
    EXPECT_EQ(one, eight) << dpi;
    auto at = [&](double x, double y) {
      return render_test::pixel_at(one, side, static_cast<std::uint32_t>(x * k), static_cast<std::uint32_t>(y * k));
    };
    EXPECT_EQ(at(30, 30), (Rgba8{128, 0, 0, 255})) << dpi;     // red multiplied with gray
    EXPECT_EQ(at(52, 30), (Rgba8{255, 0, 0, 255})) << dpi;     // red where nothing lay under it
    EXPECT_EQ(at(37.5, 72.5), (Rgba8{128, 128, 128, 255})) << dpi;  // a gap between tiles, over gray
    EXPECT_EQ(at(12.5, 62.5), (Rgba8{0, 255, 0, 255})) << dpi;  // a tile
    EXPECT_EQ(at(17.5, 62.5), (Rgba8{128, 128, 128, 255})) << dpi;
    EXPECT_EQ(at(62.5, 62.5), (Rgba8{0, 255, 0, 255})) << dpi;
    EXPECT_EQ(at(95, 95), (Rgba8{255, 255, 255, 0})) << dpi;  // outside the area, undrawn
    EXPECT_EQ(at(80, 25), (Rgba8{0, 0, 255, 255})) << dpi;     // under the mask
    EXPECT_EQ(at(57, 25), (Rgba8{255, 0, 0, 255})) << dpi;     // masked out: the group's red stays
    EXPECT_EQ(at(80, 43), (Rgba8{255, 255, 255, 0})) << dpi;  // masked out over nothing
  }
}

}  // namespace
