// What one frame draws: the status row, the page with its transition and
// progress strip, the minimap, and the password dialog.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "viewer/viewer.h"

namespace vorn_viewer {

using view_geometry::displayed_size;
using view_geometry::round_to_u32;

namespace {

using namespace std::chrono_literals;

constexpr Color kPageBackground{200, 200, 200, 255};
constexpr Color kProgressLit{255, 50, 50, 255};
constexpr Color kMinimapBacking{0, 0, 0, 160};
constexpr Color kViewBoxOutline{60, 140, 255, 255};
// The view box lightens what lies under it, as (110, 110, 110) at alpha
// 40 premultiplied would; straight alpha comes closest with white at
// 110 / 255.
constexpr Color kViewBoxFill{255, 255, 255, 110};
constexpr Color kRetryColor{255, 0, 0, 255};
constexpr float kProgressStripHeight = 6.0f;
constexpr float kMinimapMargin = 12.0f;
constexpr float kPasswordFieldWidth = 280.0f;

constexpr const char* kHelp = "Space/Right: next | Left: prev | +/-: zoom | 0: fit | 1-7: DPI | Q: quit";
// What a narrower status row says instead, longest first.
constexpr const char* kShorterHelp = "Space: next | Left: prev | +/-: zoom | 0: fit | Q: quit";
constexpr const char* kShortHelp = "Space: next | Left: prev | Q: quit";
// The separator between the status and the help: its spacing on each side
// and its line.
constexpr float kSeparatorSpacing = 6.0f;
// Spacing on both sides plus a line one wide: 2 * 6 + 1 = 13. The fit test in status_row_texts
// relies on it matching what draw_status_row passes to the separator.
constexpr float kSeparatorWidth = 2 * kSeparatorSpacing + 1.0f;

// The resolution the toolkit's points stand for on a screen of nominal
// density: a page shown at that many points per inch of paper is at 100 %.
constexpr double kNominalScreenDpi = 96.0;

}  // namespace

// Gives 0 without a current page. A page made at 192 DPI and shown at scale 0.5 has 0.5 * 192 = 96
// points per inch, so 100 %.
double ViewerApp::zoom_percent() const {
  const StoredPage* p = current_page();
  if (!p) return 0.0;
  // Points per page pixel times page pixels per inch: points per inch of
  // paper, whatever resolution the page was made at.
  return static_cast<double>(current_fit() * zoom) * p->dpi / kNominalScreenDpi * 100.0;
}

// Counts within the current document when there is one, else over all pages. With page_index 5 in
// a document whose first page is 4 and which has 3 pages so far, the result is 2 and "3+" until
// that document is finished. The subtraction is unsigned, so page_index must not lie below
// first_page.
std::pair<std::size_t, std::string> ViewerApp::page_position() const {
  std::size_t number = page_index + 1;
  std::size_t total = pages.size();
  bool finished = channel_closed || job_finished;
  if (const ViewerDocument* d = current_document()) {
    number = page_index - d->first_page + 1;
    total = d->page_count;
    finished = channel_closed || d->finished;
  }
  // More pages may still come while the job runs.
  return {number, std::to_string(total) + (finished ? "" : "+")};
}

std::string ViewerApp::status_text() const {
  const StoredPage* p = current_page();
  if (!p) return "Waiting for page...";
  const auto [number, count] = page_position();
  const float fit = current_fit();
  // A set target resolution is shown as it is; otherwise it follows from the scale. A 144 DPI page
  // at fit 0.5 and zoom 2 reads 144 DPI, with a zoom of 150 %.
  const double resolution = target_dpi ? *target_dpi : static_cast<double>(zoom) * fit * p->dpi;
  char buf[160];
  std::snprintf(buf, sizeof buf, "Page %zu of %s | %.0f DPI | Zoom: %.0f%%", number, count.c_str(), resolution,
                zoom_percent());
  return buf;
}

// Tries the texts from longest to shortest and returns the first that fits, giving up all help
// before it shortens the status. The last form, such as "3/12+", is returned unmeasured, so the
// row is never empty but may still be wider than the room.
std::pair<std::string, std::string> ViewerApp::status_row_texts(const GuiToolkit& ui) const {
  const std::string full = status_text();
  const StoredPage* p = current_page();
  if (!p) return {full, {}};
  const float room = ui.content_width();
  const auto fits = [&](const std::string& status, const std::string& help) {
    float w = ui.text_width(status);
    if (!help.empty()) w += kSeparatorWidth + ui.text_width(help);
    return w <= room;
  };
  for (const char* help : {kHelp, kShorterHelp, kShortHelp})
    if (fits(full, help)) return {full, help};
  if (fits(full, {})) return {full, {}};
  // Narrower still: the page and zoom alone, then the page alone.
  const auto [number, count] = page_position();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%zu/%s | %.0f%%", number, count.c_str(), zoom_percent());
  if (fits(buf, {})) return {buf, {}};
  std::snprintf(buf, sizeof buf, "%zu/%s", number, count.c_str());
  return {buf, {}};
}

void ViewerApp::draw_status_row(GuiToolkit& ui) const {
  ui.begin_row();
  const auto [status, help] = status_row_texts(ui);
  ui.label(status);
  if (!help.empty()) {
    ui.separator(kSeparatorSpacing);
    ui.label(help);
  }
  ui.end_row();
}

// The order matters: avail is set from the panel before the page, strip and minimap are drawn, as
// all three place themselves by it. The page comes first because the other two lie over it.
void ViewerApp::draw_central_panel(GuiToolkit& ui, const Rect& panel) {
  if (pages.empty()) {
    ui.centered_label(job_finished ? "No pages rendered. Drop a file to open it."
                                   : "Waiting for first page to render...");
    return;
  }
  if (resize_pending) {
    // Cleared before the call, so one request resizes the window once and not on every frame.
    resize_pending = false;
    size_window_to_page(ui);
  }
  avail = {panel.max.x - panel.min.x, panel.max.y - panel.min.y};
  panel_resize_check();
  schedule_renders(ui, avail, pixels_per_point);
  draw_page(ui, panel);
  draw_progress_strip(ui, panel);
  update_minimap(ui);
  draw_minimap(ui, panel);
}

void ViewerApp::draw_page(GuiToolkit& ui, const Rect& panel) {
  if (page_index >= pages.size()) return;
  const StoredPage& p = pages[page_index];
  const float scale = current_fit() * zoom;
  const Vec2 d = displayed_size(p, scale);
  const Vec2 o = view_geometry::centring_offset(avail, d);
  const Vec2 t = panel.min;
  // The old texture is stretched to the new page's size and centred, with pan left out. Without
  // such a texture nothing is drawn.
  if (!p.cached) {
    // The previous page stays until this one has a render of its own.
    if (transition_texture)
      ui.draw_texture(transition_texture, {{t.x + o.x, t.y + o.y}, {t.x + o.x + d.x, t.y + o.y + d.y}});
    return;
  }
  transition_texture.reset();
  const Rect page_rect{{t.x + o.x + pan.x, t.y + o.y + pan.y}, {t.x + o.x + pan.x + d.x, t.y + o.y + pan.y + d.y}};
  const CachedRender& c = *p.cached;
  // The cached render may cover just part of the page; its x, y, w and h are page pixels. At scale
  // 0.5 a region with x 200 and w 400 starts 100 points right of the page's left edge and is 200
  // wide.
  const Vec2 rmin{page_rect.min.x + static_cast<float>(c.x) * scale, page_rect.min.y + static_cast<float>(c.y) * scale};
  const Vec2 rsize{static_cast<float>(c.w) * scale, static_cast<float>(c.h) * scale};
  const Rect region{rmin, {rmin.x + rsize.x, rmin.y + rsize.y}};
  const bool overlaps = region.min.x <= panel.max.x && region.min.y <= panel.max.y && region.max.x >= panel.min.x &&
                        region.max.y >= panel.min.y;
  ui.fill_rect(page_rect, kPageBackground);
  // A region at most one point wide or high, or one off the panel, does not place the texture; it
  // is then stretched over the whole page.
  if (rsize.x > 1.0f && overlaps)
    ui.draw_texture(c.texture, rsize.y > 1.0f ? region : page_rect);
  else
    ui.draw_texture(c.texture, page_rect);
}

void ViewerApp::draw_progress_strip(GuiToolkit& ui, const Rect& panel) {
  if (!fullpage_rx.connected() && !async_render_rx.connected()) return;
  // The full-page request's time takes precedence over the other one, and the strip appears only
  // after a second of waiting, so quick renders don't make it flash.
  const std::optional<Instant> t = fullpage_requested_at ? fullpage_requested_at : render_requested_at;
  if (!t || clock() - *t < 1s) return;
  const double time = ui.input_time();
  // Lit in the first half of each second of input time: at 12.3 it shows, at 12.7 it does not.
  if (time - std::floor(time) < 0.5)
    ui.fill_rect({{panel.min.x, panel.min.y + avail.y - kProgressStripHeight},
                  {panel.min.x + avail.x, panel.min.y + avail.y}},
                 kProgressLit);
  // Asked for in the dark half too, or the blinking would stop until some other event caused a
  // frame.
  ui.request_repaint_after(50ms);
}

void ViewerApp::draw_minimap(GuiToolkit& ui, const Rect& panel) {
  if (!minimap || minimap->page_index != page_index || page_index >= pages.size() || !minimap->texture) return;
  const StoredPage& p = pages[page_index];
  const Vec2 d = displayed_size(p, current_fit() * zoom);
  // A page that fits needs no minimap; the one point of slack keeps rounding in the displayed size
  // from bringing it up.
  if (!(d.x > avail.x + 1.0f || d.y > avail.y + 1.0f)) return;
  const Vec2 s = minimap->texture->size();
  const Vec2 m{panel.max.x - s.x - kMinimapMargin, panel.max.y - s.y - kMinimapMargin};
  ui.fill_rounded_rect({{m.x - 2, m.y - 2}, {m.x + s.x + 2, m.y + s.y + 2}}, kMinimapBacking, 4.0f);
  ui.draw_texture(minimap->texture, {m, {m.x + s.x, m.y + s.y}});
  const Vec2 o = view_geometry::centring_offset(avail, d);
  // Start and length of the visible part as fractions of the page. With pan -300, offset 0, a page
  // 1000 long and 400 available, they are 0.3 and 0.4. Capping the length at 1 - f0 keeps the box
  // inside the minimap.
  const auto axis = [](float pn, float off, float disp, float av) {
    const float f0 = std::clamp(-(pn + off) / disp, 0.0f, 1.0f);
    return std::pair{f0, std::clamp(av / disp, 0.0f, 1.0f - f0)};
  };
  const auto [fx, fsx] = axis(pan.x, o.x, d.x, avail.x);
  const auto [fy, fsy] = axis(pan.y, o.y, d.y, avail.y);
  const Rect box{{m.x + fx * s.x, m.y + fy * s.y}, {m.x + (fx + fsx) * s.x, m.y + (fy + fsy) * s.y}};
  ui.stroke_rect(box, kViewBoxOutline, 1.5f);
  ui.fill_rect(box, kViewBoxFill);

  const GuiToolkit::Interaction it = ui.interact("minimap", {m, {m.x + s.x, m.y + s.y}});
  if ((it.dragged || it.clicked) && it.pointer && s.x > 0 && s.y > 0) {
    // The point under the pointer comes to the panel's centre, on each axis
    // the page overflows; elsewhere the page stays centred.
    const float f_x = std::clamp((it.pointer->x - m.x) / s.x, 0.0f, 1.0f);
    const float f_y = std::clamp((it.pointer->y - m.y) / s.y, 0.0f, 1.0f);
    // With 400 available, a page 1000 wide and the pointer at 0.5, pan becomes 200 - 500 = -300;
    // at offset 0 the view box then spans 0.3 to 0.7, centred on the pointer.
    if (d.x > avail.x) pan.x = avail.x * 0.5f - d.x * f_x;
    if (d.y > avail.y) pan.y = avail.y * 0.5f - d.y * f_y;
    view_dirty = true;
    request_render();
    minimap_drag = true;
  }
  if (it.drag_stopped) minimap_drag = false;
}

// Needs password_prompt to be set, as it is dereferenced unchecked. The prompt stays over frames
// until it is submitted or cancelled; either way one answer is sent and the prompt removed, a
// cancel sending a default PasswordAnswer.
void ViewerApp::draw_password_prompt(GuiToolkit& ui) {
  PasswordPromptState& pp = *password_prompt;
  ui.begin_dialog("Password Required");
  ui.label("'" + view_geometry::display_name(pp.file_name) + "' is password-protected.");
  if (pp.retry) ui.label("Incorrect password \xE2\x80\x94 try again.", kRetryColor);
  ui.add_space(6.0f);
  const GuiToolkit::TextFieldState field = ui.password_field(pp.input, kPasswordFieldWidth, pp.focus_pending);
  // Focus is requested for one frame only; asking again each time would keep pulling it back to
  // the field.
  pp.focus_pending = false;
  // Enter counts only in the frame where the field loses focus, so pressing it while focus is
  // elsewhere does not submit the text.
  bool submitted = field.lost_focus && ui.key_pressed(Key::Enter);
  ui.add_space(6.0f);
  ui.begin_row();
  if (ui.button("Open")) submitted = true;
  const bool cancel_clicked = ui.button("Cancel");
  ui.end_row();
  const bool cancelled = cancel_clicked || ui.key_pressed(Key::Escape);
  ui.end_dialog();
  // Handled after the dialog is closed, since reset() destroys the state pp refers to. Submitting
  // wins if Escape arrives in the same frame.
  if (submitted) {
    (void)password_tx.send(PasswordAnswer{std::move(pp.input)});
    password_prompt.reset();
  } else if (cancelled) {
    (void)password_tx.send(PasswordAnswer{});
    password_prompt.reset();
  }
}

}  // namespace vorn_viewer
