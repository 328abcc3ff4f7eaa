// Background renders, what is kept of them, and the frame's drawing, with a
// fake clock, a renderer that runs only when the test lets its threads run,
// and the toolkit stand-in's texture store.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>

#include "viewer/fake_toolkit.h"
#include "viewer/viewer.h"

namespace vorn_viewer_test {
namespace {

using namespace std::chrono_literals;
using vorn_viewer::FullPageImage;
using vorn_viewer::RegionRequest;
using vorn_viewer::StoredPage;
using vorn_viewer::ViewerApp;
using vorn_viewer::ViewerMsg;
using vorn_viewer::ViewportParams;

StoredPage test_page(std::uint32_t w, std::uint32_t h, std::uint32_t number = 1, double dpi = 72.0) {
  StoredPage p;
  p.width = w;
  p.height = h;
  p.dpi = dpi;
  p.page_number = number;
  return p;
}

// Pixel (x, y) of a raster the fake renderer draws: (x mod 256, y mod 256,
// 7, 255).
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  return px;
}

struct Pixel {
  std::uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
Pixel pixel_at(const FakeTexture& t, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &t.pixels[(std::size_t{y} * t.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
constexpr Pixel kWhite{255, 255, 255, 255};

struct Renders : ::testing::Test {
  vorn_viewer::ViewerChannels channels = vorn_viewer::create_channels();
  vorn_common::Channel<ViewerMsg> viewer = vorn_common::unbounded_channel<ViewerMsg>();
  ViewerApp app{std::move(viewer.receiver), std::move(channels.window), std::nullopt, nullptr, false};
  FakeToolkit ui;
  vorn_viewer::Instant now{std::chrono::seconds(1000)};
  // Render threads that have been started and not yet run.
  std::deque<std::function<void()>> threads;
  std::vector<RegionRequest> rendered;

  Renders() {
    app.clock = [this] { return now; };
    app.spawn = [this](std::function<void()> task) { threads.push_back(std::move(task)); };
    app.renderer = [this](const RegionRequest& r) -> std::optional<std::vector<std::uint8_t>> {
      rendered.push_back(r);
      if (r.cancel && r.cancel->load()) return std::nullopt;
      return pattern(r.out_width, r.out_height);
    };
  }

  void show(std::vector<StoredPage> pages, Vec2 avail) {
    app.pages = std::move(pages);
    app.avail = avail;
    app.last_avail = avail;
  }
  // Lets every started render thread run to its end.
  void run_threads() {
    while (!threads.empty()) {
      auto t = std::move(threads.front());
      threads.pop_front();
      t();
    }
  }
  void frame() {
    app.draw_central_panel(ui, {{0, 0}, app.avail});
    ui.next_frame();
  }
  const FakeTexture& cached_texture(std::size_t i) {
    return static_cast<const FakeTexture&>(*app.pages.at(i).cached->texture);
  }
  // Frames with the clock moving on and the threads running, until the
  // shown page has its full-page raster.
  bool settle() {
    for (int i = 0; i < 20; ++i) {
      frame();
      run_threads();
      now += 40ms;
      if (app.pages[app.page_index].fullpage && !app.view_dirty) return true;
    }
    return false;
  }
};

// A drag faster than every 30 ms starts no render; exactly one starts 30 ms
// after the last movement, off the GUI thread.
TEST_F(Renders, DebounceCollapsesABurstIntoOneRender) {
  show({test_page(200, 100)}, {200, 100});
  frame();
  // The first frame asked for the minimap's thumbnail.
  ASSERT_EQ(threads.size(), 1u);
  run_threads();
  rendered.clear();
  for (int i = 0; i < 5; ++i) {
    now += 20ms;
    app.pan.x -= 1;  // what a drag does
    app.view_dirty = true;
    app.request_render();
    frame();
  }
  EXPECT_TRUE(threads.empty());
  now += 29ms;
  frame();
  EXPECT_TRUE(threads.empty());
  now += 1ms;
  frame();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_TRUE(rendered.empty());  // nothing drawn on the GUI thread
  frame();
  EXPECT_EQ(threads.size(), 1u);  // one at a time
  run_threads();
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_EQ(rendered[0].out_width, 200u);
  EXPECT_EQ(rendered[0].out_height, 100u);
  frame();
  ASSERT_TRUE(app.pages[0].cached);
  EXPECT_EQ(cached_texture(0).name, "viewport_p1");
  EXPECT_FALSE(app.view_dirty);
  // The view has settled: the whole page follows at the same scale.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_TRUE(app.pending_fullpage.has_value());
  run_threads();
  frame();
  ASSERT_TRUE(app.pages[0].fullpage);
  EXPECT_EQ(app.pages[0].fullpage->width, 200u);
  EXPECT_EQ(app.pages[0].fullpage->height, 100u);
  EXPECT_FALSE(app.pending_fullpage.has_value());
}

// Zooming while the full-page render runs cancels it; the old raster goes
// when the next viewport render starts, and a new one follows.
TEST_F(Renders, ViewChangesCancelRunningRenders) {
  show({test_page(100, 100)}, {100, 100});
  ASSERT_TRUE(settle());
  app.zoom = 1.25f;
  app.view_dirty = true;
  app.request_render();
  now += 40ms;
  frame();
  ASSERT_EQ(threads.size(), 1u);  // the viewport render at the new scale
  EXPECT_FALSE(app.pages[0].fullpage);
  // A full-page render in flight, then a zoom.
  run_threads();
  frame();
  ASSERT_TRUE(app.fullpage_rx.connected());
  const auto cancel = app.render_cancel;
  app.zoom = 1.5f;
  app.view_dirty = true;
  app.request_render();
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(app.fullpage_rx.connected());
  EXPECT_FALSE(app.pending_fullpage.has_value());
  run_threads();  // finds its flag set and sends nothing
  frame();
  EXPECT_FALSE(app.pages[0].fullpage);
  // A viewport render cancelled the same way.
  now += 40ms;
  frame();
  ASSERT_TRUE(app.async_render_rx.connected());
  app.request_render();
  EXPECT_FALSE(app.async_render_rx.connected());
  EXPECT_FALSE(app.inflight_viewport.has_value());
  run_threads();
  EXPECT_TRUE(rendered.back().cancel->load());
  ASSERT_TRUE(settle());
  EXPECT_FLOAT_EQ(app.pages[0].fullpage->scale, 1.5f);
}

// At a scale whose raster exists, a pan is served in the same frame with no
// render thread.
TEST_F(Renders, PansAtASettledScaleAreCutFromTheRaster) {
  show({test_page(100, 100)}, {100, 100});
  app.zoom = 2;
  ASSERT_TRUE(settle());
  const std::size_t renders = rendered.size();
  app.pan = {-50, -30};
  app.view_dirty = true;
  app.request_render();
  frame();
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(rendered.size(), renders);
  EXPECT_FALSE(app.view_dirty);
  const FakeTexture& t = cached_texture(0);
  ASSERT_EQ(t.width, 100u);
  ASSERT_EQ(t.height, 100u);
  EXPECT_EQ(pixel_at(t, 0, 0), (Pixel{50, 30, 7, 255}));
  EXPECT_EQ(pixel_at(t, 99, 99), (Pixel{149, 129, 7, 255}));
}

TEST_F(Renders, CutsAreWhiteOutsideThePage) {
  show({test_page(100, 100)}, {100, 100});
  app.pages[0].fullpage = FullPageImage{pattern(200, 200), 200, 200, 2, 1};
  // Half of it beyond the right edge, the top 20 rows above the page.
  ASSERT_TRUE(app.cut_from_fullpage(ui, app.pages[0], ViewportParams{0, 75, -10, 50, 50, 100, 100, 72}));
  const FakeTexture& t = cached_texture(0);
  EXPECT_EQ(pixel_at(t, 0, 20), (Pixel{150, 0, 7, 255}));
  EXPECT_EQ(pixel_at(t, 49, 99), (Pixel{199, 79, 7, 255}));
  EXPECT_EQ(pixel_at(t, 50, 50), kWhite);
  EXPECT_EQ(pixel_at(t, 10, 19), kWhite);
  // Nothing of the raster in view: no cut.
  app.pages[0].cached.reset();
  EXPECT_FALSE(app.cut_from_fullpage(ui, app.pages[0], ViewportParams{0, 120, 0, 50, 50, 100, 100, 72}));
  EXPECT_FALSE(app.pages[0].cached);
}

TEST_F(Renders, FullPageRenderPixelLimit) {
  struct Case {
    std::uint32_t w, h;
    Vec2 avail;
    bool started;
  };
  const Case cases[] = {
      {8192, 8192, {8192, 8192}, true},     // 67,108,864 pixels exactly
      {8193, 8192, {8193, 8192}, false},    // one column more
      {10000, 10000, {9000, 9000}, false},  // 81,000,000 at scale 0.9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    app.request_render();
    show({test_page(c.w, c.h)}, c.avail);
    app.view_dirty = false;
    app.spawn_fullpage_render(ui, c.avail.x, c.avail.y, 1);
    EXPECT_EQ(app.fullpage_rx.connected(), c.started);
  }
}

TEST_F(Renders, ResultsForPagesThatAreGoneAreDropped) {
  show({test_page(100, 100), test_page(100, 100, 2)}, {100, 100});
  app.page_index = 1;
  ASSERT_TRUE(settle());
  app.pages[1].fullpage.reset();
  app.pages[1].cached.reset();
  app.view_dirty = false;
  app.spawn_fullpage_render(ui, 100, 100, 1);
  ASSERT_EQ(threads.size(), 1u);
  // The pages went (a drop) while the render ran.
  app.pages = {test_page(100, 100)};
  app.page_index = 0;
  run_threads();
  app.view_dirty = true;
  app.schedule_renders(ui, app.avail, 1);
  EXPECT_FALSE(app.pages[0].fullpage);
  EXPECT_FALSE(app.fullpage_rx.connected());
}

TEST_F(Renders, StatusTexts) {
  EXPECT_EQ(app.status_text(), "Waiting for page...");
  show({test_page(612, 792), test_page(612, 792), test_page(612, 792)}, {918, 1188});
  // 108 points to an inch of paper: 112.5 % of the paper's size on a
  // screen of 96 points an inch.
  EXPECT_EQ(app.status_text(), "Page 1 of 3+ | 108 DPI | Zoom: 112%");
  app.job_finished = true;
  EXPECT_EQ(app.status_text(), "Page 1 of 3 | 108 DPI | Zoom: 112%");
  app.job_finished = false;
  app.channel_closed = true;
  app.page_index = 2;
  app.target_dpi = 600;
  app.zoom = 2;
  EXPECT_EQ(app.status_text(), "Page 3 of 3 | 600 DPI | Zoom: 225%");
  // The bar shows it, then the help.
  app.update(ui);
  ASSERT_GE(ui.labels.size(), 2u);
  EXPECT_EQ(ui.labels[0], "Page 3 of 3 | 600 DPI | Zoom: 225%");
  EXPECT_EQ(ui.labels[1], "Space/Right: next | Left: prev | +/-: zoom | 0: fit | 1-7: DPI | Q: quit");
}

TEST_F(Renders, TheZoomIsTheSameWhateverResolutionThePageWasMadeAt) {
  // US Letter from a PDF at 150 dpi and from PostScript at 300 dpi, shown
  // at the same size: the same zoom and resolution.
  show({test_page(1275, 1650, 1, 150), test_page(2550, 3300, 2, 300)}, {637.5, 825});
  EXPECT_EQ(app.status_text(), "Page 1 of 2+ | 75 DPI | Zoom: 78%");
  app.next_page();
  EXPECT_EQ(app.status_text(), "Page 2 of 2+ | 75 DPI | Zoom: 78%");
  EXPECT_DOUBLE_EQ(app.zoom_percent(), 78.125);
  // At 96 points to the inch the paper is at its own size.
  app.avail = {816, 1056};
  EXPECT_NEAR(app.zoom_percent(), 100.0, 1e-3);
}

TEST_F(Renders, TheStatusRowFitsItsWidth) {
  show({test_page(612, 792), test_page(612, 792)}, {918, 1188});
  app.job_finished = true;
  const std::string full = "Page 1 of 2 | 108 DPI | Zoom: 112%";
  const std::string help = "Space/Right: next | Left: prev | +/-: zoom | 0: fit | 1-7: DPI | Q: quit";
  const std::string shorter_help = "Space: next | Left: prev | +/-: zoom | 0: fit | Q: quit";
  const std::string short_help = "Space: next | Left: prev | Q: quit";
  // Each byte 8 points wide, the separator 13.
  const struct {
    float room;
    std::vector<std::string> labels;
  } cases[] = {
      {8.0f * (full.size() + help.size()) + 13, {full, help}},
      {8.0f * (full.size() + help.size()) + 12, {full, shorter_help}},
      {8.0f * (full.size() + shorter_help.size()) + 12, {full, short_help}},
      {8.0f * (full.size() + short_help.size()) + 12, {full}},
      {8.0f * full.size(), {full}},
      {8.0f * full.size() - 1, {"1/2 | 112%"}},
      {40, {"1/2"}},
  };
  for (const auto& c : cases) {
    ui.next_frame();
    ui.content = c.room;
    app.draw_status_row(ui);
    EXPECT_EQ(ui.labels, c.labels) << c.room;
    float used = 0;
    for (const auto& l : ui.labels) used += ui.text_width(l);
    if (ui.labels.size() == 2) used += 13;
    EXPECT_LE(used, c.room) << c.room;
  }
  // The short forms keep the sign that more pages may come.
  app.job_finished = false;
  ui.next_frame();
  ui.content = 40;
  app.draw_status_row(ui);
  EXPECT_EQ(ui.labels, std::vector<std::string>{"1/2+"});
}

TEST_F(Renders, ProgressStripAfterOneSecond) {
  show({test_page(100, 100)}, {100, 100});
  app.view_dirty = false;
  app.spawn_fullpage_render(ui, 100, 100, 1);
  ASSERT_TRUE(app.fullpage_rx.connected());
  const auto red = [&] {
    for (const auto& f : ui.fills)
      if (f.color.r == 255 && f.color.g == 50 && f.color.b == 50) return std::optional<Rect>(f.rect);
    return std::optional<Rect>();
  };
  struct Step {
    std::chrono::milliseconds since;
    double input_time;
    bool lit;
  };
  const Step steps[] = {{900ms, 10.2, false}, {2300ms, 12.3, true}, {2700ms, 12.7, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.since.count());
    now = *app.fullpage_requested_at + s.since;
    ui.time = s.input_time;
    app.draw_progress_strip(ui, {{0, 0}, {100, 100}});
    EXPECT_EQ(red().has_value(), s.lit);
    if (s.lit) {
      EXPECT_FLOAT_EQ(red()->min.y, 94.0f);
      EXPECT_FLOAT_EQ(red()->max.x, 100.0f);
    }
    ui.next_frame();
  }
}

// The thumbnail is rendered off the GUI thread; a click on its centre
// brings the page's centre to the panel's centre.
TEST_F(Renders, MinimapClickCentresThePage) {
  show({test_page(1000, 1000)}, {500, 500});
  app.zoom = 2;  // 1000 x 1000 points in a 500 x 500 panel
  app.update_minimap(ui);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_FALSE(app.minimap);
  run_threads();
  app.update_minimap(ui);
  ASSERT_TRUE(app.minimap);
  const auto& thumb = static_cast<const FakeTexture&>(*app.minimap->texture);
  EXPECT_EQ(thumb.name, "minimap_p1");
  EXPECT_EQ(thumb.width, 160u);
  EXPECT_EQ(thumb.height, 160u);
  // Corner M = 500 - 160 - 12 on both axes; a click at its centre.
  ui.minimap_interaction = {true, false, false, Vec2{408, 408}};
  app.draw_minimap(ui, {{0, 0}, {500, 500}});
  ASSERT_EQ(ui.interaction_rects.size(), 1u);
  EXPECT_FLOAT_EQ(ui.interaction_rects[0].min.x, 328.0f);
  EXPECT_FLOAT_EQ(app.pan.x, -250.0f);
  EXPECT_FLOAT_EQ(app.pan.y, -250.0f);
  EXPECT_TRUE(app.view_dirty);
  EXPECT_TRUE(app.minimap_drag);
  ui.next_frame();
  ui.minimap_interaction = {false, false, true, std::nullopt};
  app.draw_minimap(ui, {{0, 0}, {500, 500}});
  EXPECT_FALSE(app.minimap_drag);
}

TEST_F(Renders, NoMinimapForAPageThatFitsWithinOnePoint) {
  show({test_page(1000, 1000)}, {500, 500});
  app.zoom = 501.0f / 500.0f;  // 501 x 501 points: the panel plus 1
  app.update_minimap(ui);
  run_threads();
  app.update_minimap(ui);
  ASSERT_TRUE(app.minimap);
  app.draw_minimap(ui, {{0, 0}, {500, 500}});
  EXPECT_TRUE(ui.draws.empty());
  EXPECT_TRUE(ui.interaction_rects.empty());
}

// Paging through a long document keeps one full-page raster and the
// textures of the shown page and its neighbours.
TEST_F(Renders, MemoryStaysBoundedPagingThrough200Pages) {
  std::vector<StoredPage> pages;
  for (std::uint32_t i = 1; i <= 200; ++i) pages.push_back(test_page(100, 100, i));
  show(std::move(pages), {100, 100});
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(settle()) << i;
    std::size_t rasters = 0, cached = 0;
    for (const StoredPage& p : app.pages) {
      rasters += p.fullpage ? 1 : 0;
      cached += p.cached ? 1 : 0;
    }
    ASSERT_EQ(rasters, 1u) << i;
    ASSERT_LE(cached, 3u) << i;
    // Three page textures and the minimap's.
    ASSERT_LE(ui.live_textures(), 4u) << i;
    app.next_page();
  }
  EXPECT_EQ(app.page_index, 199u);
  // Back to the previous page: its texture is still there.
  app.prev_page();
  EXPECT_TRUE(app.pages[198].cached);
}

TEST_F(Renders, PasswordDialog) {
  struct Case {
    const char* name;
    bool retry;
    std::string typed;
    bool loses_focus;
    Key key;
    const char* button;
    std::optional<std::optional<std::string>> answer;  // none: still open
  };
  const Case cases[] = {
      {"enter in the field", true, "secret", true, Key::Enter, "", std::optional<std::string>("secret")},
      {"open button", false, "pw", false, Key::Q, "Open", std::optional<std::string>("pw")},
      {"escape", false, "pw", false, Key::Escape, "", std::optional<std::string>()},
      {"cancel button", false, "pw", false, Key::Q, "Cancel", std::optional<std::string>()},
      {"typing", false, "pw", false, Key::Q, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.password_prompt = vorn_viewer::PasswordPromptState{"/x/y/locked.pdf", "", c.retry, true};
    ui.typed = c.typed;
    ui.field_loses_focus = c.loses_focus;
    ui.clicked_button = c.button;
    if (c.key != Key::Q) ui.press(c.key);
    app.draw_password_prompt(ui);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0], "Password Required");
    ASSERT_FALSE(ui.labels.empty());
    EXPECT_EQ(ui.labels[0], "'locked.pdf' is password-protected.");
    EXPECT_EQ(ui.labels.size() == 2 && ui.labels[1] == "Incorrect password \xE2\x80\x94 try again.", c.retry);
    EXPECT_TRUE(ui.field_took_focus);
    auto got = channels.worker.passwords.try_recv();
    if (c.answer) {
      EXPECT_FALSE(app.password_prompt.has_value());
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.answer);
    } else {
      ASSERT_TRUE(app.password_prompt.has_value());
      EXPECT_EQ(app.password_prompt->input, c.typed);
      EXPECT_FALSE(app.password_prompt->focus_pending);
      EXPECT_FALSE(got.has_value());
    }
    ui.next_frame();
  }
}

// The raster device's renderer behind the viewer: a page where nothing is
// drawn comes out white paper, opaque, not transparent.
TEST(ViewerRenderRegion, UndrawnPaperIsOpaqueWhite) {
  vorn_viewer::PageMsg msg;
  msg.width = 8;
  msg.height = 4;
  msg.dpi = 72;
  const auto p = vorn_viewer::prepare_page(std::move(msg), nullptr);
  RegionRequest r;
  r.list = p->list;
  r.prepared = p->prepared;
  r.icc = p->icc;
  r.images = p->images;
  r.out_width = 4;
  r.out_height = 2;
  r.w = 8;
  r.h = 4;
  r.dpi = 72;
  const auto px = vorn_viewer::render_region(r);
  ASSERT_TRUE(px);
  EXPECT_EQ(*px, std::vector<std::uint8_t>(4 * 2 * 4, 255));
  r.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(vorn_viewer::render_region(r));
}

}  // namespace
}  // namespace vorn_viewer_test
