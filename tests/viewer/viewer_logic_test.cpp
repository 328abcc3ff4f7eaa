// The viewer's state, geometry and input steps, driven through the toolkit
// stand-in: no window and no display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "viewer/fake_toolkit.h"
#include "viewer/viewer.h"

namespace vorn_viewer_test {
namespace {

using vorn_viewer::PageMsg;
using vorn_viewer::StoredPage;
using vorn_viewer::ViewerMsg;
using vorn_viewer::ViewerApp;
namespace vg = vorn_viewer::view_geometry;

StoredPage page(std::uint32_t w, std::uint32_t h, double dpi = 72.0) {
  StoredPage p;
  p.width = w;
  p.height = h;
  p.dpi = dpi;
  p.page_number = 1;
  return p;
}

struct App : ::testing::Test {
  // The interpreter side's ends, and the viewer channel the relay would feed.
  vorn_viewer::ViewerChannels channels = vorn_viewer::create_channels();
  vorn_common::Channel<ViewerMsg> viewer = vorn_common::unbounded_channel<ViewerMsg>();
  ViewerApp app{std::move(viewer.receiver), std::move(channels.window), std::nullopt, nullptr, false};
  FakeToolkit ui;

  // Frames until the condition holds (the preparation worker runs on its
  // own thread), at most a few seconds.
  template <class F>
  bool frames_until(F done) {
    for (int i = 0; i < 500; ++i) {
      app.update(ui);
      ui.next_frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void show(std::vector<StoredPage> pages, Vec2 avail) {
    app.pages = std::move(pages);
    app.avail = avail;
    app.last_avail = avail;
  }
};

// ---- view geometry ----

TEST(ViewGeometry, FitIgnoresNanAndZeroSizes) {
  EXPECT_FLOAT_EQ(vg::fit(1000, 500, {500, 500}), 0.5f);
  EXPECT_FLOAT_EQ(vg::fit(500, 1000, {500, 500}), 0.5f);
  EXPECT_FLOAT_EQ(vg::fit(0, 500, {500, 500}), 1.0f);
  EXPECT_FLOAT_EQ(vg::fit(100, 200, {NAN, 500}), 2.5f);
}

TEST(ViewGeometry, InitialWindowSize) {
  const Vec2 letter = vg::initial_window_size(std::nullopt);
  EXPECT_NEAR(letter.x, 921.09f, 0.01f);
  EXPECT_FLOAT_EQ(letter.y, 1224.0f);
  // 1192 x 4 > 2176: the width is capped and the height follows.
  const Vec2 wide = vg::initial_window_size(std::pair{400.0, 100.0});
  EXPECT_FLOAT_EQ(wide.x, 2176.0f);
  EXPECT_FLOAT_EQ(wide.y, 576.0f);
}

TEST(ViewGeometry, WindowTitleUsesTheFileName) {
  EXPECT_EQ(vg::window_title("/tmp/x/file.ps"), "vorn \xE2\x80\x94 file.ps");
  EXPECT_EQ(vg::window_title("file.ps"), "vorn \xE2\x80\x94 file.ps");
  EXPECT_EQ(vg::window_title("dir/sub/"), "vorn \xE2\x80\x94 sub");
  EXPECT_EQ(vg::window_title("/"), "vorn \xE2\x80\x94 /");
  EXPECT_EQ(vg::window_title("a/.."), "vorn \xE2\x80\x94 a/..");
  EXPECT_EQ(vg::window_title("bad\xFF.ps"), "vorn \xE2\x80\x94 bad\xEF\xBF\xBD.ps");
}

TEST_F(App, ViewportParams) {
  struct Case {
    const char* name;
    float zoom;
    Vec2 pan;
    float ppp;
    double x, y, w, h;
    std::uint32_t ow, oh;
  };
  // A 1000 x 500 page in a 500 x 500 panel fits at 0.5.
  const Case cases[] = {
      {"fit", 1, {0, 0}, 1, 0, 0, 1000, 500, 500, 250},
      {"fit at 2 pixels a point", 1, {0, 0}, 2, 0, 0, 1000, 500, 1000, 500},
      {"zoomed and panned", 2, {-100, -50}, 1, 100, 0, 500, 500, 500, 500},
      {"panned past the end", 2, {-2000, 0}, 1, 500, 0, 500, 500, 500, 500},
      {"panned before the start", 2, {300, 0}, 1, 0, 0, 500, 500, 500, 500},
  };
  show({page(1000, 500)}, {500, 500});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.zoom = c.zoom;
    app.pan = c.pan;
    const auto v = app.compute_viewport_params(500, 500, c.ppp);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->page_index, 0u);
    EXPECT_DOUBLE_EQ(v->x, c.x);
    EXPECT_DOUBLE_EQ(v->y, c.y);
    EXPECT_DOUBLE_EQ(v->w, c.w);
    EXPECT_DOUBLE_EQ(v->h, c.h);
    EXPECT_EQ(v->out_width, c.ow);
    EXPECT_EQ(v->out_height, c.oh);
    EXPECT_DOUBLE_EQ(v->dpi, 72.0);
  }
}

TEST_F(App, ViewportParamsNoneWithoutPageOrPanel) {
  EXPECT_FALSE(app.compute_viewport_params(500, 500, 1).has_value());
  show({page(1000, 500)}, {500, 500});
  EXPECT_FALSE(app.compute_viewport_params(0, 0, 1).has_value());
  // Less than half a device pixel high.
  EXPECT_FALSE(app.compute_viewport_params(500, 500, 0.001f).has_value());
}

// ---- window sizing ----

TEST_F(App, SizeWindowToSquarePageOnSmallMonitor) {
  show({page(300, 300)}, {});
  ui.monitor = Vec2{1000, 800};
  ui.bottom_panel = 32;
  app.size_window_to_page(ui);
  ASSERT_EQ(ui.inner_sizes.size(), 1u);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].x, 648.0f);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].y, 680.0f);
  ASSERT_TRUE(app.pending_window_pos.has_value());
  EXPECT_FLOAT_EQ(app.pending_window_pos->x, 176.0f);
  EXPECT_FLOAT_EQ(app.pending_window_pos->y, 60.0f);
  // Positioned the first time only.
  app.pending_window_pos.reset();
  app.size_window_to_page(ui);
  EXPECT_EQ(ui.inner_sizes.size(), 2u);
  EXPECT_FALSE(app.pending_window_pos.has_value());
}

// Where the desktop's panels leave less than 85 % of the monitor, the
// window fits what they leave, centred in it; the first window likewise
// never exceeds the room it is given.
TEST_F(App, SizeWindowToWhatTheDesktopLeaves) {
  show({page(300, 300)}, {});
  ui.monitor = Vec2{1000, 800};
  ui.usable = Rect{{0, 100}, {1000, 700}};
  ui.bottom_panel = 32;
  app.size_window_to_page(ui);
  ASSERT_EQ(ui.inner_sizes.size(), 1u);
  // Room 1000 x 600 less the 32-point bar: a page of 568 x 568.
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].x, 568.0f);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].y, 600.0f);
  ASSERT_TRUE(app.pending_window_pos.has_value());
  EXPECT_FLOAT_EQ(app.pending_window_pos->x, 216.0f);
  EXPECT_FLOAT_EQ(app.pending_window_pos->y, 100.0f);

  const auto fitted = [](Vec2 wanted, Vec2 room, Vec2 want) {
    const Vec2 got = vorn_viewer::fitted_window_size(wanted, room);
    EXPECT_NEAR(got.x, want.x, 0.01f) << wanted.x << " x " << wanted.y;
    EXPECT_NEAR(got.y, want.y, 0.01f) << wanted.x << " x " << wanted.y;
  };
  fitted({921.09f, 1224.0f}, {1280, 1024}, {770.58f, 1024});
  fitted({2176, 576}, {1280, 1024}, {1280, 338.82f});
  fitted({600, 400}, {1280, 1024}, {600, 400});
  fitted({600, 400}, {0, 0}, {600, 400});
}

TEST_F(App, SizeWindowWithoutMonitorAndMinimumSize) {
  // A narrow page: 1024 x 768 limit, raised to 400 points wide, no position.
  show({page(100, 1000)}, {});
  app.size_window_to_page(ui);
  ASSERT_EQ(ui.inner_sizes.size(), 1u);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].x, 400.0f);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].y, 768.0f);
  EXPECT_TRUE(app.window_positioned);
  EXPECT_FALSE(app.pending_window_pos.has_value());
  // A wide page is never lower than 300 points.
  app.pages = {page(4000, 100)};
  app.size_window_to_page(ui);
  EXPECT_FLOAT_EQ(ui.inner_sizes[1].x, 1024.0f);
  EXPECT_FLOAT_EQ(ui.inner_sizes[1].y, 300.0f);
}

TEST_F(App, SizeWindowKeepsSizeForDegeneratePages) {
  for (const StoredPage& p : {page(0, 100), page(100, 0), page(100, 100, 0.0), page(100, 100, -5.0)}) {
    app.pages = {p};
    app.size_window_to_page(ui);
  }
  app.pages.clear();
  app.size_window_to_page(ui);
  EXPECT_TRUE(ui.inner_sizes.empty());
  EXPECT_FALSE(app.window_positioned);
}

// ---- zoom ----

TEST_F(App, ZoomKeysClamp) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 900;
  ui.press(Key::Equals);
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1000.0f);
  ui.next_frame();
  ui.press(Key::Plus);
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1000.0f);
  ui.next_frame();
  app.zoom = 1.1f;
  ui.press(Key::Minus);
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(App, ResolutionKeysSetTargetDpi) {
  struct Case {
    double page_dpi;
    Key key;
    float zoom;
    double target;
  };
  // 1000-pixel pages in a 500-point panel fit at 0.5.
  const Case cases[] = {
      {150, Key::Num1, 2.0f, 150},  // base 75
      {600, Key::Num1, 1.0f, 150},  // base 300: never below fit
      {150, Key::Num3, 8.0f, 600},
      {150, Key::Num7, 128.0f, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    show({page(1000, 1000, c.page_dpi)}, {500, 500});
    app.zoom = 1;
    app.target_dpi.reset();
    ui.next_frame();
    ui.press(c.key);
    app.keyboard_step(ui);
    EXPECT_FLOAT_EQ(app.zoom, c.zoom);
    ASSERT_TRUE(app.target_dpi.has_value());
    EXPECT_DOUBLE_EQ(*app.target_dpi, c.target);
  }
  // Any other zoom change forgets the chosen resolution.
  ui.next_frame();
  ui.press(Key::Minus);
  app.keyboard_step(ui);
  EXPECT_FALSE(app.target_dpi.has_value());
  // Without a page the keys do nothing.
  app.pages.clear();
  app.zoom = 1;
  ui.next_frame();
  ui.press(Key::Num4);
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  EXPECT_FALSE(app.target_dpi.has_value());
}

TEST_F(App, WheelZoomsByAQuarterANotch) {
  show({page(1000, 1000)}, {500, 500});
  ui.scroll = 40;
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1.25f);
  ui.scroll = 80;
  app.keyboard_step(ui);
  EXPECT_NEAR(app.zoom, 1.25f * 1.5625f, 1e-5f);
  ui.scroll = 0.4f;
  const float before = app.zoom;
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, before);
  ui.scroll = -4000;
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  ui.scroll = 400000;
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1000.0f);
}

// The page pixel under a panel point.
Vec2 page_point_under(const ViewerApp& app, Vec2 c) {
  const StoredPage& p = app.pages[app.page_index];
  const float s = vg::fit(p.width, p.height, app.avail) * app.zoom;
  const Vec2 o = vg::centring_offset(app.avail, {p.width * s, p.height * s});
  return {(c.x - o.x - app.pan.x) / s, (c.y - o.y - app.pan.y) / s};
}

TEST_F(App, ZoomTowardCursorKeepsThePointUnderIt) {
  // Larger than the panel on both axes from the first step on; on an axis
  // where it is not, the page stays centred instead.
  show({page(1000, 1000)}, {500, 500});
  const Vec2 cursor{200, 300};
  for (float z : {1.25f, 2.0f, 7.5f, 3.0f}) {
    SCOPED_TRACE(z);
    const Vec2 before = page_point_under(app, cursor);
    app.zoom_toward_cursor(cursor.x, cursor.y, z);
    EXPECT_FLOAT_EQ(app.zoom, z);
    const Vec2 after = page_point_under(app, cursor);
    EXPECT_NEAR(after.x, before.x, 1e-3f);
    EXPECT_NEAR(after.y, before.y, 1e-3f);
  }
  app.zoom_toward_cursor(cursor.x, cursor.y, 1.0f);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(App, ZoomTowardCursorOffThePageIsClamped) {
  show({page(1000, 1000)}, {500, 500});
  // Far right of the page, beyond the panel: the unclamped pan would push
  // the page's left edge past the panel's; the clamp keeps it in range.
  app.zoom_toward_cursor(5000, 250, 2.0f);
  EXPECT_FLOAT_EQ(app.pan.x, -500.0f);
  EXPECT_GE(app.pan.y, -500.0f);
  EXPECT_LE(app.pan.y, 0.0f);
  // No panel yet: only the zoom changes.
  app.avail = {0, 0};
  app.pan = {};
  app.zoom_toward_cursor(10, 10, 3.0f);
  EXPECT_FLOAT_EQ(app.zoom, 3.0f);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(App, KeyZoomGoesTowardThePointer) {
  show({page(1000, 1000)}, {500, 500});
  ui.pointer = Vec2{400, 100};
  const Vec2 before = page_point_under(app, *ui.pointer);
  ui.press(Key::Equals);
  app.keyboard_step(ui);
  const Vec2 after = page_point_under(app, *ui.pointer);
  EXPECT_NEAR(after.x, before.x, 1e-3f);
  EXPECT_NEAR(after.y, before.y, 1e-3f);
  EXPECT_TRUE(app.view_dirty);
  EXPECT_TRUE(app.render_requested_at.has_value());
}

// ---- pan ----

TEST_F(App, ClampPanCompensatesResizes) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 4;  // displayed 2000 x 2000
  app.pan = {-100, -100};
  // The panel grows 100 points wider: fit stays 0.5 (the height limits).
  app.clamp_pan(600, 500);
  EXPECT_FLOAT_EQ(app.pan.x, -50.0f);
  EXPECT_FLOAT_EQ(app.pan.y, -100.0f);
  // Then ranges: [A - D, 0].
  app.pan = {-5000, 300};
  app.last_avail = {};
  app.clamp_pan(500, 500);
  EXPECT_FLOAT_EQ(app.pan.x, -1500.0f);
  EXPECT_FLOAT_EQ(app.pan.y, 0.0f);
}

TEST_F(App, ClampPanZeroWhenThePageFits) {
  show({page(1000, 250)}, {500, 500});
  app.zoom = 1.5f;  // displayed 750 x 187.5: only x is larger than the panel
  app.pan = {-100, -40};
  app.clamp_pan(500, 500);
  EXPECT_FLOAT_EQ(app.pan.x, -100.0f);
  EXPECT_FLOAT_EQ(app.pan.y, 0.0f);
  app.zoom = 1;
  app.pan = {-100, -40};
  app.clamp_pan(500, 500);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
  app.pages.clear();
  app.zoom = 3;
  app.pan = {-100, -40};
  app.clamp_pan(500, 500);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(App, PanelResizeCheck) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 4;
  app.pan = {-100, -100};
  app.view_dirty = false;
  app.avail = {500.5f, 500.5f};  // 0.5 points squared: no resize
  app.panel_resize_check();
  EXPECT_FALSE(app.view_dirty);
  app.avail = {600, 500};
  app.panel_resize_check();
  EXPECT_TRUE(app.view_dirty);
  EXPECT_FLOAT_EQ(app.pan.x, -50.0f);
  EXPECT_EQ(app.last_avail, (Vec2{600, 500}));
}

TEST_F(App, ArrowKeysPanOnlyWhenZoomedIn) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 1.005f;
  app.pan = {};
  ui.press(Key::ArrowDown);
  app.keyboard_step(ui);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
  app.zoom = 2;
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.pan.y, -50.0f);
  ui.next_frame();
  ui.press(Key::ArrowUp);
  app.keyboard_step(ui);
  app.keyboard_step(ui);
  EXPECT_FLOAT_EQ(app.pan.y, 0.0f);  // clamped at the top
}

TEST_F(App, QuitKeysEndTheStep) {
  for (Key quit : {Key::Q, Key::Escape}) {
    show({page(1000, 1000)}, {500, 500});
    app.zoom = 1;
    app.quit_requested = false;
    ui.next_frame();
    ui.press(quit);
    ui.press(Key::Equals);
    app.keyboard_step(ui);
    EXPECT_TRUE(app.quit_requested);
    EXPECT_FLOAT_EQ(app.zoom, 1.0f);
    // The next frame closes the window and draws nothing.
    ui.closed = false;
    app.update(ui);
    EXPECT_TRUE(ui.closed);
  }
}

// ---- pointer ----

TEST_F(App, DragMovesThePageOneToOne) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 4;
  ui.pressed = true;
  ui.pointer = Vec2{300, 300};
  app.pointer_step(ui);
  EXPECT_TRUE(app.dragging);
  ui.next_frame();
  ui.pointer = Vec2{250, 280};
  app.pointer_step(ui);
  EXPECT_FLOAT_EQ(app.pan.x, -50.0f);
  EXPECT_FLOAT_EQ(app.pan.y, -20.0f);
  // Dragging beyond the start is clamped.
  ui.pointer = Vec2{400, 400};
  app.pointer_step(ui);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
  ui.released = true;
  app.pointer_step(ui);
  EXPECT_FALSE(app.dragging);
  EXPECT_FALSE(app.drag_last_pos.has_value());
  // Moving without the button does nothing.
  ui.next_frame();
  ui.pointer = Vec2{100, 100};
  app.pointer_step(ui);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

TEST_F(App, MinimapDragOwnsThePointerAndDoubleClickFits) {
  show({page(1000, 1000)}, {500, 500});
  app.zoom = 4;
  app.minimap_drag = true;
  ui.pressed = true;
  ui.pointer = Vec2{300, 300};
  app.pointer_step(ui);
  EXPECT_FALSE(app.dragging);
  ui.next_frame();
  ui.released = true;
  app.pointer_step(ui);
  EXPECT_FALSE(app.minimap_drag);
  ui.next_frame();
  app.pan = {-100, -100};
  ui.double_clicked = true;
  app.pointer_step(ui);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  EXPECT_EQ(app.pan, (Vec2{0, 0}));
}

// ---- paging ----

TEST_F(App, PagingResizesOnlyWhenThePointSizeChanges) {
  // Letter at 72 dpi, Letter at 150 dpi, Letter landscape.
  show({page(612, 792), page(1275, 1650, 150), page(792, 612)}, {500, 500});
  app.zoom = 3;
  app.next_page();
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_FALSE(app.resize_pending);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  app.next_page();
  EXPECT_EQ(app.page_index, 2u);
  EXPECT_TRUE(app.resize_pending);
  app.resize_pending = false;
  app.prev_page();
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_TRUE(app.resize_pending);
}

TEST_F(App, PagingAtTheEnds) {
  show({page(100, 100), page(100, 100)}, {500, 500});
  app.prev_page();
  EXPECT_EQ(app.page_index, 0u);
  app.next_page();
  app.next_page();  // last page, more may come
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_FALSE(app.quit_requested);
  app.channel_closed = true;
  app.next_page();
  EXPECT_TRUE(app.quit_requested);
  // Keys page too, and do nothing without pages.
  app.quit_requested = false;
  app.pages.clear();
  app.page_index = 0;
  app.channel_closed = false;
  ui.press(Key::Space);
  app.keyboard_step(ui);
  ui.press(Key::Backspace);
  app.keyboard_step(ui);
  EXPECT_EQ(app.page_index, 0u);
  EXPECT_FALSE(app.quit_requested);
}

TEST_F(App, PagingKeepsThePreviousTexture) {
  struct Tex final : vorn_viewer::GuiTexture {
    Vec2 size() const override { return {1, 1}; }
  };
  show({page(100, 100), page(100, 100)}, {500, 500});
  auto tex = std::make_shared<Tex>();
  app.pages[0].cached = vorn_viewer::CachedRender{tex, 0, 0, 100, 100, 100, 100};
  ui.press(Key::ArrowRight);
  app.keyboard_step(ui);
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_EQ(app.transition_texture, tex);
  ui.next_frame();
  ui.press(Key::ArrowLeft);
  app.keyboard_step(ui);
  EXPECT_EQ(app.page_index, 0u);
  EXPECT_EQ(app.transition_texture, tex);  // page 1 had none of its own
}

// ---- pages arriving ----

PageMsg page_msg(std::uint32_t w, std::uint32_t h, double dpi, std::uint32_t number) {
  PageMsg m;
  m.width = w;
  m.height = h;
  m.dpi = dpi;
  m.page_number = number;
  return m;
}

TEST_F(App, FirstPageIsPreparedShownAndSizesTheWindow) {
  ui.monitor = Vec2{1000, 800};
  app.update(ui);
  EXPECT_EQ(ui.labels.back(), "Waiting for first page to render...");
  ASSERT_TRUE(viewer.sender.send(page_msg(300, 300, 72, 1)));
  ASSERT_TRUE(frames_until([&] { return !app.pages.empty(); }));
  EXPECT_EQ(app.pages[0].width, 300u);
  EXPECT_EQ(app.pages[0].page_number, 1u);
  ASSERT_TRUE(app.pages[0].prepared && app.pages[0].icc && app.pages[0].images && app.pages[0].list);
  // The 32-point bar is the chrome: the window of the 1000 x 800 monitor.
  ASSERT_FALSE(ui.inner_sizes.empty());
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].x, 648.0f);
  EXPECT_FLOAT_EQ(ui.inner_sizes[0].y, 680.0f);
  ASSERT_FALSE(ui.outer_positions.empty());
  EXPECT_FLOAT_EQ(ui.outer_positions[0].x, 176.0f);
  EXPECT_FLOAT_EQ(ui.outer_positions[0].y, 60.0f);
  // A second page is appended, the view stays on the first.
  app.zoom = 2;
  ASSERT_TRUE(viewer.sender.send(page_msg(300, 300, 72, 2)));
  ASSERT_TRUE(frames_until([&] { return app.pages.size() == 2; }));
  EXPECT_EQ(app.page_index, 0u);
  EXPECT_FLOAT_EQ(app.zoom, 2.0f);
}

TEST_F(App, JobMessagesAndTheClosedChannel) {
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 1)));
  ASSERT_TRUE(frames_until([&] { return app.pages.size() == 1; }));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  ASSERT_TRUE(frames_until([&] { return app.job_finished; }));
  // A dropped file's job replaces the pages.
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"next.ps", true}));
  ASSERT_TRUE(frames_until([&] { return app.pages.empty(); }));
  EXPECT_FALSE(app.job_finished);
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::PasswordRequestMsg{"/x/secret.pdf", true}));
  ASSERT_TRUE(frames_until([&] { return app.password_prompt.has_value(); }));
  EXPECT_EQ(app.password_prompt->file_name, "/x/secret.pdf");
  EXPECT_TRUE(app.password_prompt->retry);
  // Escape cancels the prompt with the empty answer.
  ui.press(Key::Escape);
  app.update(ui);
  EXPECT_FALSE(app.password_prompt.has_value());
  EXPECT_FALSE(app.quit_requested);
  ui.next_frame();
  auto answer = channels.worker.passwords.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  // The interpreter side is gone and no page exists: the viewer quits.
  viewer.sender.disconnect();
  ASSERT_TRUE(frames_until([&] { return app.channel_closed; }));
  EXPECT_TRUE(app.quit_requested);
  app.update(ui);
  EXPECT_TRUE(ui.closed);
}

TEST_F(App, DropSequence) {
  show({page(100, 100), page(100, 100)}, {500, 500});
  app.page_index = 1;
  app.channel_closed = true;
  app.password_prompt = vorn_viewer::PasswordPromptState{"a.pdf", "typed", false, false};
  ui.dropped = {"/d/one.ps", "two.pdf", "/d/three.PDF"};
  app.dropped_files_step(ui);
  ASSERT_EQ(ui.titles.size(), 1u);
  EXPECT_EQ(ui.titles[0], "vorn \xE2\x80\x94 three.PDF");
  EXPECT_TRUE(channels.worker.cancel->load());
  EXPECT_TRUE(app.discard_flag->load());
  EXPECT_FALSE(app.password_prompt.has_value());
  auto answer = channels.worker.passwords.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(app.pages.empty());
  EXPECT_EQ(app.page_index, 0u);
  EXPECT_TRUE(app.discarding);
  EXPECT_TRUE(app.view_dirty);
  EXPECT_FALSE(app.channel_closed);
  for (const char* want : {"/d/one.ps", "two.pdf", "/d/three.PDF"}) {
    auto got = channels.worker.dropped_paths.try_recv();
    ASSERT_TRUE(got.has_value()) << want;
    EXPECT_EQ(*got, want);
  }
  EXPECT_FALSE(channels.worker.dropped_paths.try_recv().has_value());
}

TEST_F(App, DroppedPagesOfTheOldJobAreDiscarded) {
  show({page(100, 100)}, {500, 500});
  ui.dropped = {"new.ps"};
  app.dropped_files_step(ui);
  ui.next_frame();
  // The worker saw the flag: the page is not even prepared. A page that was
  // already on its way is dropped by `discarding`.
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 5)));
  app.pages.clear();
  // A job of the command line that the drop cancelled ends nothing.
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"cancelled.ps", false}));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 1)));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"new.ps", true}));
  ASSERT_TRUE(frames_until([&] { return !app.discarding; }));
  EXPECT_FALSE(app.job_finished);
  EXPECT_TRUE(app.pages.empty());
  EXPECT_FALSE(app.discard_flag->load());
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 1)));
  ASSERT_TRUE(frames_until([&] { return app.pages.size() == 1; }));
  EXPECT_EQ(app.pages[0].page_number, 1u);
}

TEST_F(App, DropAfterTheWorkerIsGoneStillClearsThePages) {
  show({page(100, 100)}, {500, 500});
  channels.worker.dropped_paths.disconnect();
  channels.worker.passwords.disconnect();
  app.password_prompt = vorn_viewer::PasswordPromptState{};
  ui.dropped = {"x.ps"};
  app.dropped_files_step(ui);
  EXPECT_TRUE(app.pages.empty());
  EXPECT_FALSE(app.password_prompt.has_value());
  // Nothing dropped: nothing happens.
  ui.next_frame();
  app.pages = {page(100, 100)};
  app.dropped_files_step(ui);
  EXPECT_EQ(app.pages.size(), 1u);
  EXPECT_EQ(ui.titles.size(), 1u);
}

TEST_F(App, ScreenInfoIsSentOnce) {
  // The monitor is not known yet: nothing in this frame.
  app.send_screen_info(ui);
  EXPECT_FALSE(app.screen_info_sent);
  ui.monitor = Vec2{1000, 800};
  app.pixels_per_point = 2;
  app.send_screen_info(ui);
  EXPECT_TRUE(app.screen_info_sent);
  auto info = channels.startup.screen.try_recv();
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(std::holds_alternative<vorn_viewer::ScreenWidth>(*info));
  EXPECT_DOUBLE_EQ(std::get<vorn_viewer::ScreenWidth>(*info).width, 1700.0);
  app.send_screen_info(ui);
  EXPECT_EQ(channels.startup.screen.try_recv().error(), vorn_common::ChannelError::Disconnected);
}

TEST(ViewerScreenInfo, ExplicitDpiNeedsNoMonitor) {
  auto channels = vorn_viewer::create_channels();
  auto viewer = vorn_common::unbounded_channel<ViewerMsg>();
  ViewerApp app(std::move(viewer.receiver), std::move(channels.window), 300.0, nullptr, false);
  FakeToolkit ui;
  app.update(ui);
  auto info = channels.startup.screen.try_recv();
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(std::holds_alternative<vorn_viewer::ExplicitDpi>(*info));
  EXPECT_DOUBLE_EQ(std::get<vorn_viewer::ExplicitDpi>(*info).dpi, 300.0);
}

TEST_F(App, PagingPastAFinishedJobStartsTheNextFile) {
  show({page(100, 100)}, {500, 500});
  app.job_finished = true;
  // The job driver waits for the word before it runs the next file.
  bool got = false;
  std::thread driver([&] { got = channels.worker.acknowledgements.recv().has_value(); });
  ui.press(Key::Space);
  app.update(ui);
  ui.next_frame();
  // Offered in the next frame or, until the driver waits, in later ones.
  const bool taken = frames_until([&] { return !app.ack_pending; });
  app.ack_tx.disconnect();  // lets a driver that still waits go
  driver.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(got);
  EXPECT_FALSE(app.quit_requested);
}

// The window's acknowledgements as the job driver takes them, on a
// thread of its own: each is taken only while it waits.
struct AcknowledgementTaker {
  explicit AcknowledgementTaker(vorn_common::Receiver<vorn_viewer::Acknowledgement>& rx)
      : thread([this, &rx] {
          while (!stop && taken < 8)
            if (rx.recv_timeout(std::chrono::milliseconds(20))) ++taken;
        }) {}
  ~AcknowledgementTaker() {
    stop = true;
    thread.join();
  }
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(App, PagingRunsFromOneInputIntoTheNextAndBack) {
  ui.monitor = Vec2{1000, 800};
  AcknowledgementTaker driver(channels.worker.acknowledgements);
  const std::string a_title = "vorn \xE2\x80\x94 a.ps", b_title = "vorn \xE2\x80\x94 b.pdf";
  // A key in a frame of its own.
  const auto key = [&](Key k) {
    ui.press(k);
    app.update(ui);
    ui.next_frame();
  };
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"/d/a.ps", false}));
  ASSERT_TRUE(viewer.sender.send(page_msg(2550, 3300, 300, 1)));
  ASSERT_TRUE(viewer.sender.send(page_msg(2550, 3300, 300, 2)));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  ASSERT_TRUE(frames_until([&] { return app.pages.size() == 2 && app.job_finished; }));
  ASSERT_FALSE(ui.titles.empty());
  EXPECT_EQ(ui.titles.back(), a_title);
  EXPECT_EQ(app.status_text().substr(0, 12), "Page 1 of 2 ");
  key(Key::PageDown);
  EXPECT_EQ(app.page_index, 1u);
  // Past the end: the next input is asked for, and nothing follows yet.
  key(Key::Space);
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_TRUE(app.advance_pending);
  ASSERT_TRUE(frames_until([&] { return driver.taken == 1; }));
  // An input that shows nothing is passed over: the next is asked for.
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"/d/missing.ps", false}));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  ASSERT_TRUE(frames_until([&] { return driver.taken == 2; }));
  EXPECT_EQ(app.page_index, 1u);
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"/d/b.pdf", false}));
  ASSERT_TRUE(viewer.sender.send(page_msg(1275, 1650, 150, 1)));
  ASSERT_TRUE(frames_until([&] { return app.page_index == 2; }));
  EXPECT_FALSE(app.advance_pending);
  EXPECT_EQ(ui.titles.back(), b_title);
  EXPECT_EQ(app.status_text().substr(0, 13), "Page 1 of 1+ ");
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  ASSERT_TRUE(frames_until([&] { return app.job_finished; }));
  EXPECT_EQ(app.status_text().substr(0, 12), "Page 1 of 1 ");
  EXPECT_EQ(app.documents.size(), 2u);
  // Back before the first page of b.pdf: the last page of a.ps.
  key(Key::PageUp);
  EXPECT_EQ(app.page_index, 1u);
  EXPECT_EQ(ui.titles.back(), a_title);
  EXPECT_EQ(app.status_text().substr(0, 12), "Page 2 of 2 ");
  key(Key::Backspace);
  EXPECT_EQ(app.page_index, 0u);
  key(Key::ArrowRight);
  key(Key::Enter);
  EXPECT_EQ(app.page_index, 2u);
  EXPECT_EQ(ui.titles.back(), b_title);
  EXPECT_EQ(driver.taken, 2);
}

TEST_F(App, TheFirstPageShownIsTheFirstInputsAndLaterInputsWait) {
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"a.pdf", false}));
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 1)));
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobFinishedMsg{}));
  // Pages of an input that come while the user has not paged past the
  // end (none should) do not move the view.
  ASSERT_TRUE(viewer.sender.send(vorn_viewer::JobStartedMsg{"b.pdf", false}));
  ASSERT_TRUE(viewer.sender.send(page_msg(100, 100, 72, 1)));
  ASSERT_TRUE(frames_until([&] { return app.pages.size() == 2; }));
  EXPECT_EQ(app.page_index, 0u);
  ASSERT_FALSE(ui.titles.empty());
  EXPECT_EQ(ui.titles.back(), "vorn \xE2\x80\x94 a.pdf");
}

}  // namespace
}  // namespace vorn_viewer_test
