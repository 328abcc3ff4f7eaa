// Background renders of the shown page: the viewport render after the view
// has settled, the full-page raster that later pans at the same scale are
// cut from, the minimap's thumbnail, and what is kept of them. Every
// texture is made here, on the GUI thread; the render threads only draw and
// send pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/numeric.h"
#include "render/banded_render.h"
#include "render/region_render.h"
#include "viewer/viewer.h"

namespace vorn_viewer {

using view_geometry::displayed_size;
using view_geometry::round_to_u32;

namespace {

using namespace std::chrono_literals;

constexpr auto kDebounce = 30ms;
// A cached render serves a view whose rectangle differs by less than this
// (page pixels) on each side.
constexpr double kCachedTolerance = 0.01;
// A full-page raster serves a view whose scale and pixels per point differ
// by at most this.
constexpr float kScaleTolerance = 0.001f;
constexpr std::uint64_t kMaxFullPagePixels = 67'108'864;
// The thumbnail's box in points.
constexpr double kMinimapWidth = 160.0;
constexpr double kMinimapHeight = 200.0;

bool cached_is_current(const CachedRender& c, const ViewportParams& v) {
  return std::fabs(c.x - v.x) < kCachedTolerance && std::fabs(c.y - v.y) < kCachedTolerance &&
         std::fabs(c.w - v.w) < kCachedTolerance && std::fabs(c.h - v.h) < kCachedTolerance &&
         c.out_width == v.out_width && c.out_height == v.out_height;
}

bool fullpage_serves(const FullPageImage& f, float scale, float ppp) {
  return std::fabs(f.scale - scale) <= kScaleTolerance && std::fabs(f.pixels_per_point - ppp) <= kScaleTolerance;
}

RegionRequest request_for(const StoredPage& p, bool no_aa) {
  RegionRequest r;
  r.list = p.list;
  r.prepared = p.prepared;
  r.icc = p.icc;
  r.images = p.images;
  r.dpi = p.dpi;
  r.no_aa = no_aa;
  return r;
}

std::string texture_name(const char* prefix, std::uint32_t page_number) {
  return prefix + std::to_string(page_number);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> render_region(const RegionRequest& r) {
  // A page without its list (never prepared) has nothing to draw.
  if (!r.list || !r.prepared) return std::nullopt;
  const vorn_render::Viewport view{r.x, r.y, r.w, r.h};
  std::optional<std::vector<std::uint8_t>> px;
  if (r.cancel)
    px = vorn_render::render_region_prepared_parallel_cancellable(*r.list, *r.prepared, r.out_width, r.out_height,
                                                                  r.icc.get(), view, r.dpi, r.images.get(), r.no_aa,
                                                                  *r.cancel);
  else
    px = vorn_render::render_region_prepared_parallel(*r.list, *r.prepared, r.out_width, r.out_height, r.icc.get(),
                                                      view, r.dpi, r.images.get(), r.no_aa);
  // Shown, the page is opaque: paper where nothing was drawn, not the
  // window's grey background.
  if (px) vorn_render::composite_over_white(*px);
  return px;
}

void spawn_thread(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void ViewerApp::evict_far_pages() {
  // Only the shown page is panned over, so only it needs its raster; its
  // neighbours keep their textures for the transition and a quick return.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i == page_index) continue;
    pages[i].fullpage.reset();
    if (i + 1 < page_index || i > page_index + 1) pages[i].cached.reset();
  }
}

void ViewerApp::schedule_renders(GuiToolkit& ui, Vec2 a, float ppp) {
  if (page_index >= pages.size()) return;
  evict_far_pages();

  if (fullpage_rx.connected()) {
    auto r = fullpage_rx.try_recv();
    if (!r && r.error() == vorn_common::ChannelError::Empty) {
      ui.request_repaint();
    } else {
      // A result for a page that is gone is dropped with the receiver.
      if (r && r->page_index < pages.size())
        pages[r->page_index].fullpage =
            FullPageImage{std::move(r->pixels), r->width, r->height, r->scale, r->pixels_per_point};
      fullpage_rx.disconnect();
      pending_fullpage.reset();
      fullpage_requested_at.reset();
    }
  }

  if (async_render_rx.connected()) {
    auto r = async_render_rx.try_recv();
    if (r) {
      if (r->page_index < pages.size()) {
        StoredPage& p = pages[r->page_index];
        p.cached = CachedRender{ui.load_texture(texture_name("viewport_p", p.page_number), r->out_width,
                                                r->out_height, r->pixels),
                                r->x, r->y, r->w, r->h, r->out_width, r->out_height};
      }
      async_render_rx.disconnect();
      inflight_viewport.reset();
      spawn_fullpage_render(ui, a.x, a.y, ppp);
      if (const auto v = compute_viewport_params(a.x, a.y, ppp)) {
        const StoredPage& p = pages[v->page_index];
        if (!p.cached || !cached_is_current(*p.cached, *v)) view_dirty = true;
      }
    } else {
      if (r.error() == vorn_common::ChannelError::Disconnected) {
        async_render_rx.disconnect();
        inflight_viewport.reset();
      }
      ui.request_repaint();
    }
  }

  if (!view_dirty) {
    spawn_fullpage_render(ui, a.x, a.y, ppp);
    return;
  }

  const Instant now = clock();
  if (!render_requested_at) render_requested_at = now;
  const auto v = compute_viewport_params(a.x, a.y, ppp);
  if (!v) return;
  StoredPage& p = pages[v->page_index];
  if (p.cached && cached_is_current(*p.cached, *v)) {
    view_dirty = false;
    render_requested_at.reset();
    spawn_fullpage_render(ui, a.x, a.y, ppp);
    return;
  }
  const float scale = view_geometry::fit(p.width, p.height, a) * zoom;
  // At a settled scale a pan is a copy out of the raster, in this frame.
  if (p.fullpage && fullpage_serves(*p.fullpage, scale, ppp) && cut_from_fullpage(ui, p, *v)) return;
  const auto waited = now - *render_requested_at;
  if (waited < kDebounce) {
    ui.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(kDebounce - waited));
    return;
  }
  if (async_render_rx.connected()) return;
  if (p.fullpage && !fullpage_serves(*p.fullpage, scale, ppp)) p.fullpage.reset();

  RegionRequest req = request_for(p, no_aa);
  req.out_width = v->out_width;
  req.out_height = v->out_height;
  req.x = v->x;
  req.y = v->y;
  req.w = v->w;
  req.h = v->h;
  req.cancel = render_cancel;
  auto ch = vorn_common::unbounded_channel<AsyncRenderResult>();
  async_render_rx = std::move(ch.receiver);
  inflight_viewport = *v;
  render_requested_at.reset();
  spawn([req = std::move(req), tx = std::move(ch.sender), render = renderer, repaint = ui.repaint_requester(),
         index = v->page_index] {
    if (auto px = render(req))
      (void)tx.send(AsyncRenderResult{std::move(*px), index, req.x, req.y, req.w, req.h, req.out_width,
                                      req.out_height});
    repaint();
  });
  ui.request_repaint();
}

bool ViewerApp::cut_from_fullpage(GuiToolkit& ui, StoredPage& page, const ViewportParams& v) {
  const FullPageImage& f = *page.fullpage;
  if (f.pixels.size() < std::size_t{f.width} * f.height * 4) return false;
  const auto origin = [](std::uint32_t raster, double at, std::uint32_t page_size) -> std::int64_t {
    return vorn_common::sat_cast<std::int32_t>(std::round(static_cast<double>(raster) * at / page_size));
  };
  const std::int64_t x0 = origin(f.width, v.x, page.width);
  const std::int64_t y0 = origin(f.height, v.y, page.height);
  const std::int64_t ow = v.out_width, oh = v.out_height;
  const std::int64_t sx0 = std::max<std::int64_t>(x0, 0), sx1 = std::min<std::int64_t>(x0 + ow, f.width);
  const std::int64_t sy0 = std::max<std::int64_t>(y0, 0), sy1 = std::min<std::int64_t>(y0 + oh, f.height);
  if (sx0 >= sx1 || sy0 >= sy1) return false;
  // Opaque white where the view lies beyond the page.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 4, 255);
  const std::int64_t dx = sx0 - x0;
  const std::int64_t span = sx1 - sx0;
  for (std::int64_t sy = sy0; sy < sy1; ++sy) {
    const std::int64_t dy = sy - y0;
    if (dy < 0 || dy >= oh || dx < 0 || dx + span > ow) continue;
    std::memcpy(buf.data() + static_cast<std::size_t>((dy * ow + dx) * 4),
                f.pixels.data() + static_cast<std::size_t>((sy * f.width + sx0) * 4),
                static_cast<std::size_t>(span * 4));
  }
  page.cached = CachedRender{ui.load_texture(texture_name("viewport_p", page.page_number), v.out_width,
                                             v.out_height, buf),
                             v.x, v.y, v.w, v.h, v.out_width, v.out_height};
  view_dirty = false;
  render_requested_at.reset();
  return true;
}

void ViewerApp::spawn_fullpage_render(GuiToolkit& ui, float panel_w, float panel_h, float ppp) {
  if (page_index >= pages.size() || fullpage_rx.connected() || view_dirty || async_render_rx.connected()) return;
  const StoredPage& p = pages[page_index];
  const float scale = view_geometry::fit(p.width, p.height, {panel_w, panel_h}) * zoom;
  if (p.fullpage && std::fabs(p.fullpage->scale - scale) < kScaleTolerance &&
      std::fabs(p.fullpage->pixels_per_point - ppp) < kScaleTolerance)
    return;
  const std::uint32_t ow = round_to_u32(static_cast<float>(p.width) * scale * ppp);
  const std::uint32_t oh = round_to_u32(static_cast<float>(p.height) * scale * ppp);
  if (ow == 0 || oh == 0 || std::uint64_t{ow} * oh > kMaxFullPagePixels) return;

  RegionRequest req = request_for(p, no_aa);
  req.out_width = ow;
  req.out_height = oh;
  req.w = p.width;
  req.h = p.height;
  req.cancel = render_cancel;
  auto ch = vorn_common::unbounded_channel<FullPageRenderResult>();
  fullpage_rx = std::move(ch.receiver);
  pending_fullpage = std::pair{scale, ppp};
  fullpage_requested_at = clock();
  spawn([req = std::move(req), tx = std::move(ch.sender), render = renderer, repaint = ui.repaint_requester(),
         index = page_index, scale, ppp] {
    if (auto px = render(req))
      (void)tx.send(FullPageRenderResult{std::move(*px), index, req.out_width, req.out_height, scale, ppp});
    repaint();
  });
}

void ViewerApp::update_minimap(GuiToolkit& ui) {
  if (page_index >= pages.size()) return;
  const StoredPage& p = pages[page_index];
  if (minimap_rx.connected()) {
    auto r = minimap_rx.try_recv();
    if (!r && r.error() == vorn_common::ChannelError::Empty) {
      ui.request_repaint();
    } else {
      // Kept only while it is still the thumbnail of the shown page.
      if (r && r->page_index == page_index && r->list == p.list)
        minimap = MinimapState{ui.load_texture(texture_name("minimap_p", p.page_number), r->width, r->height,
                                               r->pixels),
                               page_index};
      minimap_rx.disconnect();
      minimap_pending = nullptr;
    }
  }
  if ((minimap && minimap->page_index == page_index) || p.width == 0 || p.height == 0) return;
  if (minimap_rx.connected() && minimap_pending == p.list.get()) return;
  const double m = std::min(kMinimapWidth / p.width, kMinimapHeight / p.height);
  const auto tw = vorn_common::sat_cast<std::uint32_t>(std::round(p.width * m));
  const auto th = vorn_common::sat_cast<std::uint32_t>(std::round(p.height * m));
  if (tw == 0 || th == 0) return;
  // Even a thumbnail of a heavy page takes long enough to stall a frame:
  // it is drawn on a thread of its own like the other renders.
  RegionRequest req = request_for(p, no_aa);
  req.out_width = tw;
  req.out_height = th;
  req.w = p.width;
  req.h = p.height;
  auto ch = vorn_common::unbounded_channel<MinimapResult>();
  minimap_rx = std::move(ch.receiver);
  minimap_pending = p.list.get();
  spawn([req = std::move(req), tx = std::move(ch.sender), render = renderer, repaint = ui.repaint_requester(),
         index = page_index] {
    if (auto px = render(req))
      (void)tx.send(MinimapResult{std::move(*px), req.out_width, req.out_height, index, req.list});
    repaint();
  });
}

}  // namespace vorn_viewer
