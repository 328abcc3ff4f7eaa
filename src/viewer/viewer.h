#pragma once
// The viewer's application object: the whole state of the window on the GUI
// thread, the view geometry (fit, centring, pan, the visible part of the
// page), window sizing, and the user's keys, pointer, paging and drops.
// It sees the toolkit only through GuiToolkit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "graphics/shared_types.h"
#include "viewer/channels.h"
#include "viewer/gui_toolkit.h"
#include "viewer/messages.h"

namespace vorn_graphics {
struct DisplayList;
class IccCache;
}  // namespace vorn_graphics
namespace vorn_render {
struct PreparedDisplayList;
struct ImageCache;
}  // namespace vorn_render

namespace vorn_viewer {

using Instant = std::chrono::steady_clock::time_point;

// The visible part of the current page, in the page's pixels (origin
// top-left), with the size it takes on the screen in device pixels.
struct ViewportParams {
  std::size_t page_index = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t out_width = 0, out_height = 0;
  double dpi = 0;
};

// The texture now shown for a page and the viewport it was rendered for.
struct CachedRender {
  TextureHandle texture;
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t out_width = 0, out_height = 0;
};

// A raster of the whole page, RGBA, rows top to bottom.
struct FullPageImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  float scale = 0;
  float pixels_per_point = 0;
};

// One prepared page; the shared parts are read by the render threads.
struct StoredPage {
  std::optional<CachedRender> cached;
  std::optional<FullPageImage> fullpage;
  std::shared_ptr<const vorn_graphics::DisplayList> list;
  std::shared_ptr<const vorn_render::PreparedDisplayList> prepared;
  std::shared_ptr<const vorn_graphics::IccCache> icc;
  std::shared_ptr<const vorn_render::ImageCache> images;
  double dpi = 0;
  std::uint32_t width = 0, height = 0;  // pixels at dpi
  std::uint32_t page_number = 0;        // 1-based within its job
  std::size_t document = 0;             // its input, in ViewerApp::documents
};

// One input whose pages the window holds: its pages are contiguous in
// ViewerApp::pages from `first_page` on.
struct ViewerDocument {
  std::string file_name;  // empty for pages of no named input (the executive's)
  std::size_t first_page = 0;
  std::size_t page_count = 0;
  bool finished = false;  // its job has sent its last page
};

// The result of a viewport render: the request and its pixels.
struct AsyncRenderResult {
  std::vector<std::uint8_t> pixels;
  std::size_t page_index = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t out_width = 0, out_height = 0;
};

struct FullPageRenderResult {
  std::vector<std::uint8_t> pixels;
  std::size_t page_index = 0;
  std::uint32_t width = 0, height = 0;
  float scale = 0;
  float pixels_per_point = 0;
};

// From the preparation worker to the GUI thread; the job and password
// messages pass through unchanged.
using PreparedMsg = std::variant<std::unique_ptr<StoredPage>, JobStartedMsg, JobFinishedMsg, PasswordRequestMsg>;

// The preparation worker's inputs until its thread starts.
struct PendingWorker {
  vorn_common::Receiver<ViewerMsg> viewer_rx;
  vorn_common::Sender<PreparedMsg> prepared_tx;
  CancelFlag discard_flag;
  vorn_graphics::SharedBytes system_icc;
};

// One region render: the page's shared data and what to draw. A null
// cancel flag makes it uncancellable.
struct RegionRequest {
  std::shared_ptr<const vorn_graphics::DisplayList> list;
  std::shared_ptr<const vorn_render::PreparedDisplayList> prepared;
  std::shared_ptr<const vorn_graphics::IccCache> icc;
  std::shared_ptr<const vorn_render::ImageCache> images;
  std::uint32_t out_width = 0, out_height = 0;
  double x = 0, y = 0, w = 0, h = 0;  // page pixels
  double dpi = 0;
  bool no_aa = false;
  CancelFlag cancel;
};
// Draws a region; none when it was cancelled. Runs on a render thread.
using RegionRenderFn = std::function<std::optional<std::vector<std::uint8_t>>(const RegionRequest&)>;
// Runs a task on a thread of its own.
using SpawnFn = std::function<void(std::function<void()>)>;
// The renderer of the raster device behind RegionRenderFn.
std::optional<std::vector<std::uint8_t>> render_region(const RegionRequest& request);
// A detached thread; when none can be started the program stops with
// "failed to spawn thread".
void spawn_thread(std::function<void()> task);

// The minimap's thumbnail, rendered off the GUI thread; `list` tells which
// page it was made from.
struct MinimapResult {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  std::size_t page_index = 0;
  std::shared_ptr<const vorn_graphics::DisplayList> list;
};

struct MinimapState {
  TextureHandle texture;
  std::size_t page_index = 0;
};

struct PasswordPromptState {
  std::string file_name;
  std::string input;
  bool retry = false;
  bool focus_pending = true;
};

namespace view_geometry {

// Points per page pixel at zoom 1: the whole page fits the panel. A NaN
// ratio is ignored; 1 for a page of zero width or height.
float fit(std::uint32_t width, std::uint32_t height, Vec2 avail);
// The page's size on the screen in points at a scale (points per pixel).
Vec2 displayed_size(const StoredPage& p, float scale);
// Rounded and saturated.
std::uint32_t round_to_u32(float v);
// Per axis, half of what the panel has left around the displayed page.
Vec2 centring_offset(Vec2 avail, Vec2 displayed);
// The page's size in whole points (rounded, saturated): paging compares
// these to decide whether the window follows.
std::pair<std::uint32_t, std::uint32_t> size_in_points(const StoredPage& page);
// "vorn — {name}" with the path's last component, or the whole path when
// it has none; invalid UTF-8 replaced.
std::string window_title(std::string_view path);
// The path's last component, or the whole path when it has none; invalid
// UTF-8 replaced.
std::string display_name(std::string_view path);
// The window's first inner size in points, from the page's size in points
// when known (US Letter's aspect otherwise).
Vec2 initial_window_size(std::optional<std::pair<double, double>> page_size);

}  // namespace view_geometry

// Turns one page message into a prepared page: region data, colour cache
// and decoded images, built once for every later render.
std::unique_ptr<StoredPage> prepare_page(PageMsg page, const vorn_graphics::SharedBytes& system_icc);

class ViewerApp {
 public:
  ViewerApp(vorn_common::Receiver<ViewerMsg> viewer_rx, WindowEnds ends, std::optional<double> cli_dpi,
            vorn_graphics::SharedBytes system_icc, bool no_aa);
  ViewerApp(const ViewerApp&) = delete;
  ViewerApp& operator=(const ViewerApp&) = delete;
  ~ViewerApp();

  // One frame.
  void update(GuiToolkit& ui);

  // ---- pages ----
  void ensure_prep_worker(GuiToolkit& ui);
  // Drains the prepared messages without blocking, then applies the
  // first-page and quit rules.
  void receive_prepared(GuiToolkit& ui);

  // ---- view geometry ----
  const StoredPage* current_page() const;
  // The input the current page belongs to.
  const ViewerDocument* current_document() const;
  float current_fit() const;
  std::optional<ViewportParams> compute_viewport_params(float avail_w, float avail_h,
                                                        float pixels_per_point) const;
  void size_window_to_page(GuiToolkit& ui);
  void send_screen_info(GuiToolkit& ui);

  // ---- navigation ----
  void reset_view();
  void zoom_toward_cursor(float cx, float cy, float new_zoom);
  void clamp_pan(float avail_w, float avail_h);
  // Paging runs through the inputs' pages one after another: past the
  // last page of an input to the first of the next, before the first to
  // the last of the one before.
  void next_page();
  void prev_page();
  void go_to_page(std::size_t index);
  void save_transition_texture();
  void request_render();

  // ---- input steps of a frame ----
  void keyboard_step(const GuiToolkit& ui);
  void pointer_step(const GuiToolkit& ui);
  void dropped_files_step(GuiToolkit& ui);
  // The central panel's check for a changed panel size.
  void panel_resize_check();

  // ---- renders and drawing ----
  // Collects finished renders and starts at most one viewport render and
  // one full-page render (once per frame while there is a page).
  void schedule_renders(GuiToolkit& ui, Vec2 panel, float ppp);
  void spawn_fullpage_render(GuiToolkit& ui, float panel_w, float panel_h, float ppp);
  // The region of `v` cut from the page's full-page raster as its cached
  // render; false when nothing of the raster falls inside.
  bool cut_from_fullpage(GuiToolkit& ui, StoredPage& page, const ViewportParams& v);
  // Keeps full-page rasters for the shown page only and textures for it and
  // its neighbours.
  void evict_far_pages();
  void draw_status_row(GuiToolkit& ui) const;
  // The status and help texts that fit the row's width, longest first (the
  // help empty when none fits beside the status).
  std::pair<std::string, std::string> status_row_texts(const GuiToolkit& ui) const;
  // "vorn — {file}" for the input of the page shown, when it changes.
  void update_title(GuiToolkit& ui);
  void draw_central_panel(GuiToolkit& ui, const Rect& panel);
  void draw_page(GuiToolkit& ui, const Rect& panel);
  void draw_progress_strip(GuiToolkit& ui, const Rect& panel);
  void update_minimap(GuiToolkit& ui);
  void draw_minimap(GuiToolkit& ui, const Rect& panel);
  void draw_password_prompt(GuiToolkit& ui);
  // "Page {} of {} | {:.0} DPI | Zoom: {:.0}%", or "Waiting for page...".
  // The page number and count are those within the page's input; the zoom
  // is the page's size on the screen against its size on paper, the same
  // for every input whatever resolution its pages were made at.
  std::string status_text() const;
  // The current page's number within its input and that input's page
  // count, "+" after it while more pages may come.
  std::pair<std::size_t, std::string> page_position() const;
  // The zoom of the status text, in percent.
  double zoom_percent() const;

  // ---- what renders run on; tests put stand-ins here ----
  std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
  RegionRenderFn renderer = render_region;
  SpawnFn spawn = spawn_thread;

  // ---- state (the GUI thread's alone) ----
  std::optional<double> cli_dpi;
  bool no_aa = false;
  // Unconnected ends stand for the fields that are none.
  vorn_common::Receiver<PreparedMsg> prepared_rx;
  std::optional<PendingWorker> pending_worker;
  vorn_common::Sender<ScreenInfo> screen_info_tx;
  vorn_common::Sender<Acknowledgement> ack_tx;
  vorn_common::Sender<std::string> dropped_path_tx;
  vorn_common::Sender<PasswordAnswer> password_tx;
  CancelFlag shared_cancel;

  CancelFlag discard_flag = std::make_shared<std::atomic<bool>>(false);
  CancelFlag render_cancel = std::make_shared<std::atomic<bool>>(false);

  std::vector<StoredPage> pages;
  std::vector<ViewerDocument> documents;
  std::size_t page_index = 0;
  // The user paged past the last page: the next input's first page is
  // shown as soon as it arrives.
  bool advance_pending = false;
  // The input the window title names.
  std::optional<std::size_t> titled_document;
  float zoom = 1.0f;
  Vec2 pan;
  Vec2 avail;
  Vec2 last_avail;
  std::optional<double> target_dpi;
  bool view_dirty = true;
  std::optional<ViewportParams> inflight_viewport;
  vorn_common::Receiver<AsyncRenderResult> async_render_rx;
  std::optional<Instant> render_requested_at;
  vorn_common::Receiver<FullPageRenderResult> fullpage_rx;
  std::optional<std::pair<float, float>> pending_fullpage;
  std::optional<Instant> fullpage_requested_at;
  TextureHandle transition_texture;
  std::optional<MinimapState> minimap;
  // The thumbnail being rendered, and the page it is for (while
  // minimap_rx is connected).
  vorn_common::Receiver<MinimapResult> minimap_rx;
  const vorn_graphics::DisplayList* minimap_pending = nullptr;
  bool dragging = false;
  std::optional<Vec2> drag_last_pos;
  bool minimap_drag = false;
  std::optional<PasswordPromptState> password_prompt;
  bool channel_closed = false;
  bool job_finished = false;
  bool discarding = false;
  bool screen_info_sent = false;
  bool window_positioned = false;
  std::optional<Vec2> pending_window_pos;
  bool resize_pending = false;
  bool quit_requested = false;
  // The user paged past the last page of a finished job: the next job of a
  // multi-file run may start, once the job driver waits for the word.
  bool ack_pending = false;
  float pixels_per_point = 1.0f;

 private:
  void apply_zoom(const GuiToolkit& ui, float new_zoom);
  void send_acknowledgement();
  void quit(GuiToolkit& ui);
};

}  // namespace vorn_viewer
