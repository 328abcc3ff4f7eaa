/*
 * Runs the viewer's window frame by frame: a worker thread prepares incoming pages, the GUI thread
 * drains them into a page list, and input changes a zoom and pan from which the visible part of
 * the page is computed. ViewerApp::update fixes the order within a frame: page intake, dropped
 * files, acknowledgement, then keys, pointer and drawing. Zoom multiplies the scale that fits the
 * page into the panel, so 1 shows the whole page. After a drop two flags work together: the shared
 * discard_flag stops the worker preparing old pages, and `discarding` drops those already queued,
 * until a job start marked `replaces` ends both.
 */
#include "viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/numeric.h"
#include "common/text.h"

namespace vorn_viewer {

using view_geometry::displayed_size;
using view_geometry::round_to_u32;

namespace {


constexpr float kMaxZoom = 1000.0f;
constexpr float kZoomStep = 1.25f;
// Scrolling this far equals one kZoomStep; 80 points zoom by 1.25 squared, about 1.56.
constexpr float kWheelPointsPerStep = 40.0f;
constexpr float kArrowPanStep = 50.0f;
// Just above 1, so a zoom that differs from the fit only by rounding does not make the arrow keys
// pan.
constexpr float kArrowPanMinZoom = 1.01f;
// The 32-point status bar the window leaves below the page.
constexpr float kStatusBarHeight = 32.0f;
constexpr float kMonitorShare = 0.85f;

// The resolutions of keys 1 to 7.
struct ResolutionKey {
  Key key;
  double dpi;
};
constexpr ResolutionKey kResolutionKeys[] = {
    {Key::Num1, 150}, {Key::Num2, 300}, {Key::Num3, 600}, {Key::Num4, 1200},
    {Key::Num5, 2400}, {Key::Num6, 4800}, {Key::Num7, 9600},
};


// The part of a path after its last separator, ignoring trailing
// separators and "." components; none for a root, an empty path or one
// that ends in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  // Removing "/." can expose further separators, hence the loop: "a/b/./" becomes "a/b/.", then
  // "a/b", and the name is "b".
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return std::nullopt;
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

}  // namespace

// ---- view geometry ----

namespace view_geometry {

std::uint32_t round_to_u32(float v) { return vorn_common::sat_cast<std::uint32_t>(std::round(v)); }

Vec2 displayed_size(const StoredPage& p, float scale) {
  return {static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale};
}

// The largest scale at which the whole page fits: 2000 by 1000 pixels in a 1000 by 800 panel give
// 0.5 and 0.8, so 0.5. A page without extent gets 1 instead of a division by zero.
float fit(std::uint32_t width, std::uint32_t height, Vec2 avail) {
  if (width == 0 || height == 0) return 1.0f;
  const float rx = avail.x / static_cast<float>(width);
  const float ry = avail.y / static_cast<float>(height);
  // std::min hands back its first argument when that is NaN, so an unusable axis is set aside here
  // and the other one decides.
  if (std::isnan(rx)) return ry;
  if (std::isnan(ry)) return rx;
  return std::min(rx, ry);
}

// A page larger than the panel gets offset 0 on that axis, which leaves its position to the pan
// alone; a 600-point page in 1000 points gets 200.
Vec2 centring_offset(Vec2 avail, Vec2 displayed) {
  return {std::max((avail.x - displayed.x) * 0.5f, 0.0f), std::max((avail.y - displayed.y) * 0.5f, 0.0f)};
}

std::pair<std::uint32_t, std::uint32_t> size_in_points(const StoredPage& page) {
  const auto pts = [&](std::uint32_t px) {
    // 72 points make an inch, so 2550 pixels at 300 dpi are 612 points. go_to_page compares these
    // sizes, so one paper size scanned at two resolutions counts as equal.
    return vorn_common::sat_cast<std::uint32_t>(std::round(static_cast<double>(px) * 72.0 / page.dpi));
  };
  return {pts(page.width), pts(page.height)};
}

std::string display_name(std::string_view path) {
  // A path without a usable last component, such as "/", is shown whole.
  return vorn_common::lossy_utf8(last_component(path).value_or(path));
}

std::string window_title(std::string_view path) { return "vorn \xE2\x80\x94 " + display_name(path); }

// Keeps the page's width-to-height ratio at a height of 1192 unless the width would pass 2176. A
// ratio of 0.5 gives 596 by 1224; a ratio of 2 would need 2384, so it gives 2176 by 1120. The
// status bar is added after the ratio is applied, so the page area keeps its shape.
Vec2 initial_window_size(std::optional<std::pair<double, double>> page_size) {
  const float a = page_size ? static_cast<float>(page_size->first / page_size->second) : 0.77272725f;
  if (1192.0f * a <= 2176.0f) return {1192.0f * a, 1192.0f + kStatusBarHeight};
  return {2176.0f, 2176.0f / a + kStatusBarHeight};
}

}  // namespace view_geometry

// ---- pages ----

namespace {

// The preparation worker: one thread for the viewer's life, ending when the
// message channel closes or the GUI side is gone.
void run_prep_worker(PendingWorker w, RepaintRequester repaint) {
  for (;;) {
    auto msg = w.viewer_rx.recv();
    if (!msg) return;
    std::optional<PreparedMsg> out;
    if (auto* page = std::get_if<PageMsg>(&*msg)) {
      // Checked before the page is prepared, to spare that work. Only pages are dropped here: job
      // starts and finishes still go on to receive_prepared, which filters them itself.
      if (w.discard_flag->load(std::memory_order_relaxed)) continue;
      out.emplace(prepare_page(std::move(*page), w.system_icc));
    } else if (auto* started = std::get_if<JobStartedMsg>(&*msg)) {
      // Only the job of a dropped file ends the discarding a drop began:
      // jobs of the command line that the drop cancelled come before it.
      if (started->replaces) w.discard_flag->store(false, std::memory_order_relaxed);
      out.emplace(std::move(*started));
    } else if (std::holds_alternative<JobFinishedMsg>(*msg)) {
      out.emplace(JobFinishedMsg{});
    } else {
      out.emplace(std::get<PasswordRequestMsg>(std::move(*msg)));
    }
    // Sending fails once the GUI side has dropped its receiver, as quit does; that ends the
    // thread. The repaint comes after the send so that the frame it causes finds the message
    // queued.
    if (!w.prepared_tx.send(std::move(*out))) return;
    repaint();
  }
}

}  // namespace

void ViewerApp::ensure_prep_worker(GuiToolkit& ui) {
  // The worker starts in the first frame that gets here, because its repaint requester comes from
  // the toolkit. Emptying pending_worker makes later calls do nothing.
  if (!pending_worker) return;
  PendingWorker w = std::move(*pending_worker);
  pending_worker.reset();
  // The shared_ptr lets the closure be copied even if the worker's channel ends can only be moved,
  // and lets the non-mutable lambda still move the worker out.
  spawn_thread([w = std::make_shared<PendingWorker>(std::move(w)), repaint = ui.repaint_requester()] {
    run_prep_worker(std::move(*w), repaint);
  });
}

// Drains the queue without waiting and changes the shown page only afterwards, because a later
// message in the same batch may replace everything that came before it.
void ViewerApp::receive_prepared(GuiToolkit& ui) {
  const bool had_pages = !pages.empty();
  bool job_started = false;
  std::optional<std::size_t> advance_to;
  while (prepared_rx.connected()) {
    auto msg = prepared_rx.try_recv();
    if (!msg) {
      // Only a disconnect means that no more will come; any other error just ends this frame's
      // drain.
      if (msg.error() == vorn_common::ChannelError::Disconnected) channel_closed = true;
      break;
    }
    if (auto* page = std::get_if<std::unique_ptr<StoredPage>>(&*msg)) {
      // Skips the page but keeps draining, since the replacing job's start may be further along in
      // the queue.
      if (discarding) continue;
      // Pages that came without a job start (the executive's) are an input
      // of no name.
      if (documents.empty()) documents.push_back(ViewerDocument{{}, pages.size(), 0, false});
      ViewerDocument& doc = documents.back();
      StoredPage& stored = pages.emplace_back(std::move(**page));
      stored.document = documents.size() - 1;
      ++doc.page_count;
      // The user paged past the end for this input.
      if (advance_pending && doc.page_count == 1 && pages.size() > 1) {
        // Only remembered here; the move happens after the drain, unless a replacing job clears it
        // first.
        advance_to = pages.size() - 1;
        advance_pending = false;
      }
    } else if (auto* started = std::get_if<JobStartedMsg>(&*msg)) {
      if (started->replaces) {
        pages.clear();
        documents.clear();
        page_index = 0;
        view_dirty = true;
        // Also cancels the render in flight, whose result would belong to a page that is gone.
        request_render();
        minimap.reset();
        discarding = false;
        ack_pending = false;
        advance_pending = false;
        advance_to.reset();
        titled_document.reset();
        job_started = true;
      } else if (discarding) {
        continue;
      }
      // Until this input finishes, next_page on its last page neither acknowledges nor advances.
      job_finished = false;
      // An input that showed nothing leaves no document behind.
      if (!documents.empty() && documents.back().page_count == 0)
        documents.back() = ViewerDocument{std::move(started->file_name), pages.size(), 0, false};
      else
        documents.push_back(ViewerDocument{std::move(started->file_name), pages.size(), 0, false});
    } else if (std::holds_alternative<JobFinishedMsg>(*msg)) {
      if (discarding) continue;
      job_finished = true;
      if (!documents.empty()) documents.back().finished = true;
      // The input the user moved on to showed nothing: on to the next.
      if (advance_pending && (documents.empty() || documents.back().page_count == 0)) ack_pending = true;
    } else {
      auto& req = std::get<PasswordRequestMsg>(*msg);
      password_prompt = PasswordPromptState{std::move(req.file_name), {}, req.retry, true};
    }
  }
  // True for the first page shown and for the first page of a replacing job. If that job's start
  // arrives without a page, the list is empty, so had_pages is false next frame and the page is
  // caught then.
  if ((!had_pages || job_started) && !pages.empty()) {
    page_index = 0;
    reset_view();
    size_window_to_page(ui);
  } else if (advance_to) {
    go_to_page(*advance_to);
  }
  // The channel ended with nothing to show; update acts on this at the start of the next frame.
  if (channel_closed && pages.empty()) quit_requested = true;
}

// ---- ViewerApp ----

ViewerApp::ViewerApp(vorn_common::Receiver<ViewerMsg> viewer_rx, WindowEnds ends, std::optional<double> dpi,
                     vorn_graphics::SharedBytes icc, bool no_aa_)
    : cli_dpi(dpi),
      no_aa(no_aa_),
      screen_info_tx(std::move(ends.screen)),
      ack_tx(std::move(ends.acknowledgements)),
      dropped_path_tx(std::move(ends.dropped_paths)),
      password_tx(std::move(ends.passwords)),
      shared_cancel(std::move(ends.cancel)) {
  auto prepared = vorn_common::unbounded_channel<PreparedMsg>();
  prepared_rx = std::move(prepared.receiver);
  // Only prepares the worker; no thread runs yet. discard_flag is passed on without a move because
  // dropped_files_step sets it later from the GUI side.
  pending_worker = PendingWorker{std::move(viewer_rx), std::move(prepared.sender), discard_flag, std::move(icc)};
}

ViewerApp::~ViewerApp() = default;

// Null while the list is empty. The pointer must not be kept across a change to pages, such as a
// drop that clears it.
const StoredPage* ViewerApp::current_page() const {
  return page_index < pages.size() ? &pages[page_index] : nullptr;
}

const ViewerDocument* ViewerApp::current_document() const {
  const StoredPage* p = current_page();
  return p && p->document < documents.size() ? &documents[p->document] : nullptr;
}

float ViewerApp::current_fit() const {
  const StoredPage* p = current_page();
  return p ? view_geometry::fit(p->width, p->height, avail) : 1.0f;
}

// Gives the visible part in page pixels and its size in device pixels. A 1000 by 2000 page in a
// 500 by 500 panel at zoom 2 has fit 0.25 and scale 0.5. With pan.y at -100 the part starts at 0,
// 200 and measures 1000 by 1000; at two pixels per point the output is 1000 by 1000.
std::optional<ViewportParams> ViewerApp::compute_viewport_params(float avail_w, float avail_h,
                                                                 float ppp) const {
  const StoredPage* p = current_page();
  if (!p) return std::nullopt;
  const Vec2 a{avail_w, avail_h};
  const float scale = view_geometry::fit(p->width, p->height, a) * zoom;
  const Vec2 d = displayed_size(*p, scale);
  const Vec2 o = view_geometry::centring_offset(a, d);
  const auto visible_origin = [](float pan_o, float disp, float av) {
    // A positive page origin means an empty margin before the page, so the visible part starts at
    // 0; the upper bound keeps it from running past the far edge.
    return std::clamp(-pan_o, 0.0f, std::max(disp - av, 0.0f));
  };
  const float vx = visible_origin(pan.x + o.x, d.x, a.x);
  const float vy = visible_origin(pan.y + o.y, d.y, a.y);
  const float sw = std::min({a.x, d.x - vx, d.x});
  const float sh = std::min({a.y, d.y - vy, d.y});
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
  if (!(sw > 0.0f) || !(sh > 0.0f)) return std::nullopt;
  const std::uint32_t ow = round_to_u32(sw * ppp);
  const std::uint32_t oh = round_to_u32(sh * ppp);
  if (ow == 0 || oh == 0) return std::nullopt;
  const double s = scale;
  return ViewportParams{page_index, vx / s, vy / s, sw / s, sh / s, ow, oh, p->dpi};
}

void ViewerApp::size_window_to_page(GuiToolkit& ui) {
  const StoredPage* p = current_page();
  // The negated test also refuses a NaN dpi, which would otherwise spread into the window size.
  if (!p || p->width == 0 || p->height == 0 || !(p->dpi > 0.0)) return;
  const double wpt = static_cast<double>(p->width) * 72.0 / p->dpi;
  const double hpt = static_cast<double>(p->height) * 72.0 / p->dpi;
  const float a = static_cast<float>(wpt / hpt);
  const std::optional<Vec2> monitor = ui.monitor_size();
  Vec2 m = monitor ? Vec2{monitor->x * kMonitorShare, monitor->y * kMonitorShare} : Vec2{1024.0f, 768.0f};
  // Never past what the desktop leaves to windows, where it says.
  const std::optional<Rect> usable = ui.usable_area();
  if (usable) m = Vec2{std::min(m.x, usable->max.x - usable->min.x), std::min(m.y, usable->max.y - usable->min.y)};
  const Rect screen = ui.screen_rect();
  const Rect avail_rect = ui.available_rect();
  // What the window needs beside the page area. It is taken off the limit before the page is
  // fitted and added back to the result.
  const Vec2 chrome{(screen.max.x - screen.min.x) - (avail_rect.max.x - avail_rect.min.x),
                    (screen.max.y - screen.min.y) - (avail_rect.max.y - avail_rect.min.y)};
  const Vec2 room{m.x - chrome.x, m.y - chrome.y};
  // Fits the page ratio into the room: 1000 by 800 with ratio 0.75 needs a width of only 600, so
  // the height decides and the page gets 600 by 800.
  const Vec2 page = room.x < a * room.y ? Vec2{room.x, room.x / a} : Vec2{a * room.y, room.y};
  const Vec2 size{std::max(page.x + chrome.x, 400.0f), std::max(page.y + chrome.y, 300.0f)};
  // Centres the window only once; later calls change its size but leave its position alone.
  if (!window_positioned) {
    if (usable)
      pending_window_pos = Vec2{usable->min.x + std::max((usable->max.x - usable->min.x - size.x) * 0.5f, 0.0f),
                                usable->min.y + std::max((usable->max.y - usable->min.y - size.y) * 0.5f, 0.0f)};
    else if (monitor)
      pending_window_pos = Vec2{std::max((monitor->x - size.x) * 0.5f, 0.0f), std::max((monitor->y - size.y) * 0.5f, 0.0f)};
    window_positioned = true;
  }
  ui.set_inner_size(size);
}

void ViewerApp::send_screen_info(GuiToolkit& ui) {
  if (screen_info_sent) return;
  ScreenInfo info;
  if (cli_dpi) {
    info = ExplicitDpi{*cli_dpi};
  } else if (const auto m = ui.monitor_size()) {
    // Converts the width from points to device pixels and takes the window's share: 1600 points at
    // two pixels per point give 2720.
    info = ScreenWidth{static_cast<double>(m->x) * static_cast<double>(pixels_per_point) * 0.85};
  } else {
    // Nothing is marked as sent, so the next frame asks for the monitor again.
    return;
  }
  // The channel holds this one message: sending never waits.
  vorn_common::Sender<ScreenInfo> tx = std::move(screen_info_tx);
  (void)tx.try_send(info);
  // The sender has been moved away, so this flag must keep later frames from reaching it.
  screen_info_sent = true;
}

void ViewerApp::send_acknowledgement() {
  if (!ack_pending) return;
  // A rendezvous: taken only while the job driver waits for it; until
  // then it is offered again every frame, never waited for.
  const auto sent = ack_tx.try_send(Acknowledgement{});
  if (sent || sent.error() != vorn_common::ChannelError::Full) ack_pending = false;
  // Nothing waits any more: no input follows.
  if (!sent && sent.error() != vorn_common::ChannelError::Full) advance_pending = false;
}

void ViewerApp::update_title(GuiToolkit& ui) {
  const StoredPage* p = current_page();
  if (!p || p->document >= documents.size() || titled_document == p->document) return;
  // Recorded even when the document has no name, so the previous title stays and the check is not
  // repeated every frame.
  titled_document = p->document;
  const std::string& name = documents[p->document].file_name;
  if (!name.empty()) ui.set_title(view_geometry::window_title(name));
}

void ViewerApp::quit(GuiToolkit& ui) {
  // Makes the preparation worker's next send fail, which ends its thread.
  prepared_rx.disconnect();
  screen_info_tx.disconnect();
  ack_tx.disconnect();
  dropped_path_tx.disconnect();
  ui.close();
}

// ---- navigation ----

void ViewerApp::request_render() {
  render_requested_at = clock();
  render_cancel->store(true, std::memory_order_relaxed);
  // A new flag instead of clearing the old one: whoever still holds the old one must go on seeing
  // it set.
  render_cancel = std::make_shared<std::atomic<bool>>(false);
  // Dropping the receivers keeps a late result for the old view from being taken for the new one.
  async_render_rx.disconnect();
  inflight_viewport.reset();
  fullpage_rx.disconnect();
  pending_fullpage.reset();
  fullpage_requested_at.reset();
}

void ViewerApp::reset_view() {
  zoom = 1.0f;
  target_dpi.reset();
  pan = {};
  view_dirty = true;
  request_render();
  minimap.reset();
}

void ViewerApp::zoom_toward_cursor(float cx, float cy, float new_zoom) {
  const StoredPage* p = current_page();
  // Without a page or a panel size there is no point to hold still, and the ratio below would
  // divide by zero.
  if (!p || (avail.x == 0.0f && avail.y == 0.0f)) {
    zoom = new_zoom;
    return;
  }
  const float f = view_geometry::fit(p->width, p->height, avail);
  const float s = f * zoom;
  const float s2 = f * new_zoom;
  const Vec2 o = view_geometry::centring_offset(avail, displayed_size(*p, s));
  const Vec2 o2 = view_geometry::centring_offset(avail, displayed_size(*p, s2));
  const float r = s2 / s;
  // Keeps the page point under the cursor in place. With the page's edge at 100, the cursor at 300
  // and r = 2, the edge moves to -100, so the distance of 200 becomes 400. The new centring offset
  // is taken off because pan is stored without it.
  pan.x = r * (pan.x + o.x) + (1.0f - r) * cx - o2.x;
  pan.y = r * (pan.y + o.y) + (1.0f - r) * cy - o2.y;
  zoom = new_zoom;
  if (new_zoom <= 1.0f) pan = {};
  // Must follow the assignment to zoom, which clamp_pan reads.
  clamp_pan(avail.x, avail.y);
}

void ViewerApp::clamp_pan(float aw, float ah) {
  const StoredPage* p = current_page();
  if (!p || zoom <= 1.0f) {
    pan = {};
    return;
  }
  const Vec2 a{aw, ah};
  const Vec2 d = displayed_size(*p, view_geometry::fit(p->width, p->height, a) * zoom);
  const auto axis = [](float& pn, float av, float last, float disp) {
    // Keeps the centre of the view when the panel changes size at the same scale: from 800 to 1000
    // points a pan of -300 becomes -200, and page position 700 stays in the middle.
    if (last > 0.0f && disp > av) pn += (av - last) * 0.5f;
    // Pan runs from 0, the near edge, down to av - disp, the far edge. The test for a page that
    // fits also keeps the clamp's lower bound below its upper one.
    pn = av >= disp ? 0.0f : std::clamp(pn, av - disp, 0.0f);
  };
  axis(pan.x, a.x, last_avail.x, d.x);
  axis(pan.y, a.y, last_avail.y, d.y);
}

void ViewerApp::save_transition_texture() {
  const StoredPage* p = current_page();
  if (p && p->cached) transition_texture = p->cached->texture;
}

void ViewerApp::next_page() {
  if (page_index + 1 >= pages.size()) {
    // On the last page with no more input to come, going forward closes the viewer.
    if (channel_closed) {
      quit_requested = true;
    } else if (job_finished && !pages.empty()) {
      // The job driver of a multi-file run waits with the next input
      // until the user has seen this one; its first page then shows.
      ack_pending = true;
      advance_pending = true;
    }
    return;
  }
  go_to_page(page_index + 1);
}

void ViewerApp::prev_page() {
  // Going back withdraws the wish to move on, so the next input's first page will not pull the
  // user forward.
  advance_pending = false;
  if (page_index == 0 || page_index >= pages.size()) return;
  go_to_page(page_index - 1);
}

void ViewerApp::go_to_page(std::size_t index) {
  if (index >= pages.size() || page_index >= pages.size() || index == page_index) return;
  // Must come before page_index changes, since it takes the texture of the current page.
  save_transition_texture();
  const auto before = view_geometry::size_in_points(pages[page_index]);
  page_index = index;
  if (view_geometry::size_in_points(pages[page_index]) != before) resize_pending = true;
  reset_view();
}

// ---- input steps ----

void ViewerApp::apply_zoom(const GuiToolkit& ui, float new_zoom) {
  if (const auto c = ui.pointer_pos()) zoom_toward_cursor(c->x, c->y, new_zoom);
  else zoom = new_zoom;
  // A zoom step leaves any fixed resolution, so the resolution keys set target_dpi only after this
  // call.
  target_dpi.reset();
  view_dirty = true;
  request_render();
}

void ViewerApp::keyboard_step(const GuiToolkit& ui) {
  if (ui.key_pressed(Key::Q) || ui.key_pressed(Key::Escape)) {
    quit_requested = true;
    return;
  }
  if (ui.key_pressed(Key::Equals) || ui.key_pressed(Key::Plus)) apply_zoom(ui, std::min(zoom * kZoomStep, kMaxZoom));
  if (ui.key_pressed(Key::Minus)) apply_zoom(ui, std::max(zoom / kZoomStep, 1.0f));
  if (ui.key_pressed(Key::Num0)) reset_view();
  if (const StoredPage* p = current_page()) {
    // The resolution the page has at zoom 1: a 600 dpi page with fit 0.25 gives 150, so the key
    // for 300 dpi asks for zoom 2. Results below 1 are raised to the fit.
    const double base = static_cast<double>(current_fit()) * p->dpi;
    for (const ResolutionKey& rk : kResolutionKeys) {
      if (!ui.key_pressed(rk.key)) continue;
      apply_zoom(ui, std::max(static_cast<float>(rk.dpi / base), 1.0f));
      target_dpi = rk.dpi;
      minimap.reset();
    }
  }
  const float dy = ui.scroll_delta_y();
  if (std::fabs(dy) > 0.5f)
    apply_zoom(ui, std::clamp(zoom * std::pow(kZoomStep, dy / kWheelPointsPerStep), 1.0f, kMaxZoom));
  if (ui.key_pressed(Key::Space) || ui.key_pressed(Key::ArrowRight) || ui.key_pressed(Key::Enter) ||
      ui.key_pressed(Key::PageDown))
    next_page();
  if (ui.key_pressed(Key::ArrowLeft) || ui.key_pressed(Key::Backspace) || ui.key_pressed(Key::PageUp)) prev_page();
  if (zoom > kArrowPanMinZoom) {
    const auto arrow = [&](Key k, float step) {
      if (!ui.key_pressed(k)) return;
      // A positive step moves the page down and so shows what lies above; clamp_pan stops it at
      // the page's edge.
      pan.y += step;
      clamp_pan(avail.x, avail.y);
      view_dirty = true;
      request_render();
    };
    arrow(Key::ArrowUp, kArrowPanStep);
    arrow(Key::ArrowDown, -kArrowPanStep);
  }
}

void ViewerApp::pointer_step(const GuiToolkit& ui) {
  // A drag begun on the minimap owns the pointer until release, so it does not pan the page as
  // well.
  if (minimap_drag) {
    if (ui.primary_released()) {
      minimap_drag = false;
      dragging = false;
      drag_last_pos.reset();
    }
    return;
  }
  if (ui.primary_pressed()) {
    dragging = true;
    drag_last_pos = ui.pointer_pos();
  }
  // Tested after the press, so a press and release within one frame leave no drag behind.
  if (ui.primary_released()) {
    dragging = false;
    drag_last_pos.reset();
  } else if (dragging) {
    if (const auto p = ui.pointer_pos()) {
      if (drag_last_pos && *p != *drag_last_pos) {
        pan.x += p->x - drag_last_pos->x;
        pan.y += p->y - drag_last_pos->y;
        clamp_pan(avail.x, avail.y);
        view_dirty = true;
        request_render();
      }
      // Stored even without movement; if the press had no position, the first one seen becomes the
      // start and causes no jump.
      drag_last_pos = p;
    }
  }
  if (ui.primary_double_clicked()) reset_view();
}

void ViewerApp::panel_resize_check() {
  const float dx = avail.x - last_avail.x;
  const float dy = avail.y - last_avail.y;
  // Changes of up to one point are ignored, but last_avail stays as it was, so small ones add up
  // until they count.
  if (dx * dx + dy * dy <= 1.0f) return;
  clamp_pan(avail.x, avail.y);
  view_dirty = true;
  // Updated only after clamp_pan, which needs the old size to keep the view centred.
  last_avail = avail;
}

void ViewerApp::dropped_files_step(GuiToolkit& ui) {
  const std::vector<std::string> paths = ui.dropped_files();
  if (paths.empty()) return;
  ui.set_title(view_geometry::window_title(paths.back()));
  if (dropped_path_tx.connected()) {
    // Asks the running job to stop; the dropped paths are sent further down.
    if (shared_cancel) shared_cancel->store(true, std::memory_order_relaxed);
    if (password_prompt) {
      // The open request still gets a reply, a default PasswordAnswer, instead of being left
      // unanswered.
      password_prompt.reset();
      (void)password_tx.send(PasswordAnswer{});
    }
    // Must be set before the paths are sent. Set afterwards, it could undo the clearing done by
    // the new job's start and make the worker discard the pages just asked for.
    discard_flag->store(true, std::memory_order_relaxed);
    pages.clear();
    documents.clear();
    titled_document.reset();
    advance_pending = false;
    ack_pending = false;
    page_index = 0;
    view_dirty = true;
    minimap.reset();
    discarding = true;
    for (const std::string& p : paths) (void)dropped_path_tx.send(p);
  }
  channel_closed = false;
}

// ---- the frame ----

void ViewerApp::update(GuiToolkit& ui) {
  // A quit asked for during one frame is carried out at the start of the next, before anything is
  // drawn.
  if (quit_requested) {
    quit(ui);
    return;
  }
  // Read before send_screen_info, which needs it for the width in pixels; 1 stands in when the
  // toolkit gives none.
  pixels_per_point = ui.native_pixels_per_point().value_or(1.0f);
  ui.begin_bottom_panel(kStatusBarHeight);
  ui.add_space(4.0f);
  draw_status_row(ui);
  ui.end_bottom_panel();
  send_screen_info(ui);
  ensure_prep_worker(ui);
  receive_prepared(ui);
  dropped_files_step(ui);
  // receive_prepared may have set this through size_window_to_page, so the new position is applied
  // in the same frame as the new size.
  if (pending_window_pos) {
    ui.set_outer_position(*pending_window_pos);
    pending_window_pos.reset();
  }
  // Comes after the drop handling, which withdraws a pending acknowledgement. One asked for by a
  // key press below goes out in the next frame.
  send_acknowledgement();
  // An open password prompt holds the view and the keys of the frame: the
  // Escape that cancels it must not also quit the viewer.
  if (password_prompt) {
    draw_password_prompt(ui);
    if (password_prompt) {
      ui.request_repaint_after(std::chrono::milliseconds(100));
      return;
    }
    // The prompt has just closed: the view is drawn in a new frame at once, and this frame's keys
    // stay unused.
    ui.request_repaint();
    return;
  }
  keyboard_step(ui);
  pointer_step(ui);

  const Rect panel = ui.begin_central_panel();
  draw_central_panel(ui, panel);
  ui.end_central_panel();
  // Runs after the input steps, so the title follows a page change made in this frame.
  update_title(ui);
  // While input may still come, a frame runs at least about every 100 ms, which also offers a
  // waiting acknowledgement again.
  if (!channel_closed) ui.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace vorn_viewer
