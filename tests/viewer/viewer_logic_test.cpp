// The viewer's state, geometry and input steps, driven through the toolkit
// stand-in: no window and no display.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/fake_toolkit.h"
#include "viewer/viewer.h"

namespace vorn_viewer_test {
namespace {

using vorn_viewer::StoredPage;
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
  ViewerApp app{std::nullopt, nullptr, false};
  FakeToolkit ui;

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

}  // namespace
}  // namespace vorn_viewer_test
