/*
 * Drives the device through whole pages and compares what reaches a recording sink with pixels and
 * call sequences worked out by hand. A page goes in either as a display list through
 * replay_and_show or as immediate drawing calls ended by show_page_named. Tall pages are rendered
 * in bands on the thread pool, so a test has to call finish, drop the device or set the pool to
 * one thread before it reads them. In the recorded call strings b stands for the start of a page,
 * w for a write of rows and e for its end.
 */
#include "render/pixmill_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "render/pool.h"
#include "render_test_util.h"

namespace {

using render_test::pixel_at;
using render_test::RecordingFactory;
using render_test::Rgba8;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_render::PixmillDevice;

// The device takes ownership of the factory, so the raw pointer is good only while dev lives. The
// page log is shared instead, and a copy of it can be read after the device is gone. With the
// default fail_write_at no write fails; otherwise it is the zero-based index of the failing write
// within a page.
struct DeviceRig {
  RecordingFactory* factory = nullptr;
  std::shared_ptr<std::vector<RecordingFactory::Page>> pages;
  std::unique_ptr<PixmillDevice> dev;
  DeviceRig(std::uint32_t w, std::uint32_t h, int fail_write_at = -1) {
    auto f = std::make_unique<RecordingFactory>();
    f->fail_write_at = fail_write_at;
    factory = f.get();
    pages = f->pages;
    dev = std::make_unique<PixmillDevice>(w, h, std::move(f));
  }
};

DisplayList device_page(double x0, double y0, double x1, double y1) {
  DisplayList list;
  list.push(render_test::fill(render_test::rect_path(x0, y0, x1, y1), 0, 0, 1));
  return list;
}

TEST(PixmillDevice, BandedAndViewportModesGiveTheSamePixels) {
  // 612 x 792 is one band; the same page in viewport mode goes through the
  // region renderer; undrawn pixels are transparent white on both.
  std::vector<std::vector<std::uint8_t>> pictures;
  for (bool viewport : {false, true}) {
    DeviceRig rig(612, 792);
    rig.dev->viewport_mode = viewport;
    ASSERT_TRUE(rig.dev->replay_and_show(device_page(10, 20, 30, 40), "p.png"));
    ASSERT_TRUE(rig.dev->finish());
    ASSERT_EQ(rig.pages->size(), 1u);
    const auto& log = *(*rig.pages)[0].log;
    EXPECT_EQ(log.calls, "bwe");
    EXPECT_EQ(pixel_at(log.rgba, 612, 0, 0), (Rgba8{255, 255, 255, 0}));
    EXPECT_EQ(pixel_at(log.rgba, 612, 15, 25), (Rgba8{0, 0, 255, 255}));
    pictures.push_back(log.rgba);
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  // The immediate operations draw on a transparent page as well.
  DeviceRig rig(612, 792);
  // The list needs a name because f refers to an element inside it and must not outlive it.
  const auto list = device_page(10, 20, 30, 40);
  const auto& f = std::get<DisplayElement::Fill>(list.elements[0].v);
  rig.dev->fill_path(f.path, f.params);
  ASSERT_TRUE(rig.dev->show_page_named("i.png"));
  EXPECT_TRUE((*rig.pages)[0].log->rgba == pictures[0]);
}

// 1056 rows make five bands, hence five w between b and e. Both pages are queued before finish,
// and the names show that they are recorded in the order they were submitted.
TEST(PixmillDevice, BandedPagesRenderInTheBackground) {
  DeviceRig rig(816, 1056);
  ASSERT_TRUE(rig.dev->replay_and_show(device_page(100, 800, 200, 1000), "a.png"));
  ASSERT_TRUE(rig.dev->replay_and_show(device_page(0, 0, 10, 10), "b.png"));
  // The pages may still be rendering until finish returns, so nothing recorded is read before it.
  ASSERT_TRUE(rig.dev->finish());
  ASSERT_EQ(rig.pages->size(), 2u);
  const auto& a = *(*rig.pages)[0].log;
  EXPECT_EQ((*rig.pages)[0].name, "a.png");
  EXPECT_EQ(a.calls, "bwwwwwe");
  // Row 900 lies below the first band, so a band drawn with the wrong vertical offset or written
  // out of order would miss the blue box here.
  EXPECT_EQ(pixel_at(a.rgba, 816, 150, 900), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(a.rgba, 816, 5, 5), (Rgba8{255, 255, 255, 0}));
  EXPECT_TRUE(rig.dev->finish());  // nothing pending any more
}

TEST(PixmillDevice, APoolOfOneThreadRendersBandedPagesAtOnce) {
  // With a single thread the page is complete when replay_and_show returns, which is why the log
  // is read without a call to finish.
  vorn_render::thread_pool::set_thread_count(1);
  DeviceRig rig(816, 1056);
  ASSERT_TRUE(rig.dev->replay_and_show(device_page(100, 800, 200, 1000), "a.png"));
  ASSERT_EQ(rig.pages->size(), 1u);
  EXPECT_EQ((*rig.pages)[0].log->calls, "bwwwwwe");
  // The count belongs to the pool and not to the rig, so it would otherwise stay at one for the
  // tests that run after this one.
  vorn_render::thread_pool::set_thread_count(8);
}

TEST(PixmillDevice, ABackgroundFailureIsReportedAndTheNextPageStillWritten) {
  DeviceRig rig(816, 1056, 1);  // every page's second write_rows fails
  ASSERT_TRUE(rig.dev->replay_and_show(device_page(0, 0, 10, 10), "a.png"));
  // The first page fails in the background after its own call has returned success, so its error
  // comes out of the next call. That call still submits b.png, whose own failure is then left for
  // finish to report.
  auto r = rig.dev->replay_and_show(device_page(0, 0, 10, 10), "b.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  auto last = rig.dev->finish();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "disk full");
  ASSERT_EQ(rig.pages->size(), 2u);
  EXPECT_EQ((*rig.pages)[1].log->calls, "bww");  // the second page was rendered too
}

TEST(PixmillDevice, PagesThatCannotHaveARaster) {
  struct Case {
    std::uint32_t w, h;
    const char* error;
  };
  // The two large cases differ in shape. 600000000 pixels at 4 bytes make a single row of
  // 2400000000 bytes, more than a signed 32-bit integer holds. 5000000 x 4000 has rows of just
  // 20000000 bytes but 80000000000 bytes in all.
  const Case cases[] = {{0, 100, "page has no pixels to render"},
                        {100, 0, "page has no pixels to render"},
                        {600000000, 10, "page too large to render"},
                        {5000000, 4000, "page too large to render"}};
  for (const Case& c : cases) {
    for (bool viewport : {false, true}) {
      DeviceRig rig(c.w, c.h);
      rig.dev->viewport_mode = viewport;
      auto r = rig.dev->replay_and_show(device_page(0, 0, 10, 10), "x.png");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // The size is refused before a sink is asked for, so no page is recorded for it.
      EXPECT_TRUE(rig.pages->empty());
      // The immediate operations draw nothing and show_page says why.
      const auto list = device_page(0, 0, 10, 10);
      const auto& f = std::get<DisplayElement::Fill>(list.elements[0].v);
      rig.dev->fill_path(f.path, f.params);
      EXPECT_EQ(rig.dev->show_page().error(), c.error);
    }
  }
}

TEST(PixmillDevice, ImmediateClips) {
  DeviceRig rig(100, 100);
  const auto list = device_page(0, 0, 100, 100);
  const auto& f = std::get<DisplayElement::Fill>(list.elements[0].v);
  vorn_graphics::ClipParams outline;
  outline.stroke = vorn_graphics::StrokeParams{};
  // A width of 4 puts the outline 2 to either side of the path, so the left edge at x = 20 covers
  // 18 to 22. Pixel (20, 50) is therefore painted, while (50, 50) is inside the rectangle but off
  // its outline.
  outline.stroke->line_width = 4;
  // A stroke-outline clip clips to the outline, not to the path's inside.
  rig.dev->clip_path(render_test::rect_path(20, 20, 80, 80), outline);
  rig.dev->fill_path(f.path, f.params);
  ASSERT_TRUE(rig.dev->show_page_named("a.png"));
  const auto& a = (*rig.pages)[0].log->rgba;
  EXPECT_EQ(pixel_at(a, 100, 20, 50), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(a, 100, 50, 50).a, 0);
  // Two disjoint rectangles leave nothing to draw, also through a later mask.
  rig.dev->erase_page();
  rig.dev->clip_path(render_test::rect_path(0, 0, 10, 10), {});
  rig.dev->clip_path(render_test::rect_path(50, 50, 60, 60), {});
  // The triangle is no rectangle and overlaps both earlier clips. If it replaced the empty
  // intersection instead of narrowing it, the fill would show.
  rig.dev->clip_path(vorn_graphics::PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{100, 0},
                                           vorn_geometry::LineTo{0, 100}, vorn_geometry::ClosePath{}},
                     {});
  rig.dev->fill_path(f.path, f.params);
  ASSERT_TRUE(rig.dev->show_page_named("b.png"));
  const auto& b = (*rig.pages)[1].log->rgba;
  // Starting at 3 in steps of 4 visits the alpha byte of each pixel.
  for (std::size_t i = 3; i < b.size(); i += 4) ASSERT_EQ(b[i], 0) << i;
}

TEST(PixmillDevice, DroppingTheDeviceWaitsForItsPage) {
  auto rig = std::make_unique<DeviceRig>(816, 1056);
  ASSERT_TRUE(rig->dev->replay_and_show(device_page(0, 0, 816, 10), "a.png"));
  // This copy keeps the log alive when the rig, which holds the other reference, is destroyed.
  auto pages = rig->pages;
  rig.reset();
  ASSERT_EQ(pages->size(), 1u);
  // A closing e and five row counts mean that all five bands were written before the destructor
  // returned, though finish was not called.
  EXPECT_EQ((*pages)[0].log->calls.back(), 'e');
  EXPECT_EQ((*pages)[0].log->row_counts.size(), 5u);
}

TEST(PixmillDevice, DeeplyNestedContentDrawsDownToTheCap) {
  DisplayElement e = render_test::fill(render_test::rect_path(0, 0, 10, 10), 1, 0, 0);
  // Each turn moves the element built so far into a new group, so the red fill ends up under 400
  // levels.
  for (int i = 0; i < 400; ++i) {
    DisplayElement::Group g;
    g.params.bbox = {0, 0, 10, 10};
    g.content.push(std::move(e));
    e = std::move(g);
  }
  DisplayList list;
  list.push(std::move(e));
  // A sibling after the deep element shows that reaching the cap drops the nested content without
  // ending the page.
  list.push(render_test::fill(render_test::rect_path(20, 0, 30, 10), 0, 1, 0));
  DeviceRig rig(40, 40);
  ASSERT_TRUE(rig.dev->replay_and_show(std::move(list), "deep.png"));
  const auto& px = (*rig.pages)[0].log->rgba;
  EXPECT_EQ(pixel_at(px, 40, 5, 5).a, 0);  // deeper than the cap: not drawn
  EXPECT_EQ(pixel_at(px, 40, 25, 5), (Rgba8{0, 255, 0, 255}));
}

}  // namespace
