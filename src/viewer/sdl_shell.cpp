/*
 * Runs the viewer's window on SDL2, OpenGL and Dear ImGui. run_sdl_window sets a session up step
 * by step, then loops: it gathers events into the toolkit, runs the caller's frame against it,
 * draws, and only then carries out the window commands the frame left behind. SdlToolkit turns
 * toolkit calls into ImGui calls and keeps what lasts one frame, such as keys, dropped paths and
 * the area no panel has taken. Repaint requests and textures may outlive the window, so each
 * shares a small object that tells it whether the session still exists. The loop sleeps when no
 * frame is due.
 */
#include "viewer/sdl_shell.h"

#include "viewer/window_module.h"

// The shell uses no vector intrinsics: without this SDL's CPU-feature
// header brings in every x86 intrinsic header, which costs more to parse
// than the rest of this source.
#define SDL_DISABLE_IMMINTRIN_H
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/numeric.h"

namespace vorn_viewer {

namespace {

using Clock = std::chrono::steady_clock;

// The part of a display that windows may take, in desktop points.
std::optional<Rect> display_usable_area(int display) {
  SDL_Rect r;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  // SDL gives a corner and a size, Rect wants two corners: x 0, y 32, w 1920, h 1048 becomes (0,
  // 32) to (1920, 1080).
  return Rect{{static_cast<float>(r.x), static_cast<float>(r.y)},
              {static_cast<float>(r.x + r.w), static_cast<float>(r.y + r.h)}};
}

// The few GL calls of the frame itself, looked up at run time like the
// ImGui backend's own: the program links no GL library, so that the modes
// without a window start on machines without one.
using GlViewportFn = void (*)(int, int, int, int);
using GlClearColorFn = void (*)(float, float, float, float);
using GlClearFn = void (*)(unsigned);
constexpr unsigned kGlColorBufferBit = 0x00004000;

// What textures need of GL, looked up the same way.
struct GlTextureFns {
  void (*gen_textures)(int, unsigned*) = nullptr;
  void (*delete_textures)(int, const unsigned*) = nullptr;
  void (*bind_texture)(unsigned, unsigned) = nullptr;
  void (*tex_parameteri)(unsigned, unsigned, int) = nullptr;
  void (*pixel_storei)(unsigned, int) = nullptr;
  void (*tex_image_2d)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
  void (*get_integerv)(unsigned, int*) = nullptr;
  // Checked once at start-up and again by load_texture; the texture destructor calls through the
  // table without a check of its own.
  bool ok() const {
    return gen_textures && delete_textures && bind_texture && tex_parameteri && pixel_storei && tex_image_2d &&
           get_integerv;
  }
};
constexpr unsigned kGlTexture2d = 0x0DE1;
constexpr unsigned kGlTextureBinding2d = 0x8069;
constexpr unsigned kGlTextureMagFilter = 0x2800;
constexpr unsigned kGlTextureMinFilter = 0x2801;
constexpr unsigned kGlTextureWrapS = 0x2802;
constexpr unsigned kGlTextureWrapT = 0x2803;
constexpr int kGlLinear = 0x2601;
constexpr int kGlClampToEdge = 0x812F;
constexpr unsigned kGlUnpackRowLength = 0x0CF2;
constexpr unsigned kGlUnpackAlignment = 0x0CF5;
constexpr unsigned kGlRgba = 0x1908;
constexpr unsigned kGlUnsignedByte = 0x1401;

// Leaves fn null when the name is not found, so the caller has to test the result. Call it only
// once a GL context is current.
template <class F>
void load_gl(F& fn, const char* name) {
  fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Whether the GL context the textures live in still exists: a texture
// released after the window has gone has nothing left to delete.
struct GlLife {
  // A plain flag without a lock: it relies on textures being released on the GUI thread, the one
  // that ends the session.
  bool alive = true;
  GlTextureFns fns;
};

// Owns one GL texture name. It shares the GlLife instead of pointing into the session, so the flag
// can still be read after the session is gone.
class GlTexture final : public GuiTexture {
 public:
  GlTexture(std::shared_ptr<GlLife> life, unsigned id, Vec2 size) : life_(std::move(life)), id_(id), size_(size) {}
  ~GlTexture() override {
    if (life_->alive) life_->fns.delete_textures(1, &id_);
  }
  Vec2 size() const override { return size_; }
  // ImGui's texture id is pointer-sized; going through uintptr_t widens the 32-bit GL name first.
  ImTextureID imgui_id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id_)); }

 private:
  std::shared_ptr<GlLife> life_;
  unsigned id_;
  Vec2 size_;
};

// A line wheel notch, in points of scrolling.
constexpr float kPointsPerWheelNotch = 40.0f;

// Works on keycodes, so it follows the keyboard layout and ignores modifiers: Shift with the '='
// key of a US layout arrives as Equals, not Plus. Keypad keys share the value of their main-block
// twins, and a key not listed gives nothing.
std::optional<Key> key_of(SDL_Keycode k) {
  switch (k) {
    case SDLK_q: return Key::Q;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_EQUALS: return Key::Equals;
    case SDLK_KP_EQUALS: return Key::Equals;
    case SDLK_PLUS: return Key::Plus;
    case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_MINUS: return Key::Minus;
    case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_0: case SDLK_KP_0: return Key::Num0;
    case SDLK_1: case SDLK_KP_1: return Key::Num1;
    case SDLK_2: case SDLK_KP_2: return Key::Num2;
    case SDLK_3: case SDLK_KP_3: return Key::Num3;
    case SDLK_4: case SDLK_KP_4: return Key::Num4;
    case SDLK_5: case SDLK_KP_5: return Key::Num5;
    case SDLK_6: case SDLK_KP_6: return Key::Num6;
    case SDLK_7: case SDLK_KP_7: return Key::Num7;
    case SDLK_SPACE: return Key::Space;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_PAGEUP: return Key::PageUp;
    default: return std::nullopt;
  }
}

// Wakes the loop from any thread; does nothing once the loop has ended.
struct Waker {
  // Held over both the alive check and the push, so that the session cannot shut SDL down between
  // the two.
  std::mutex mutex;
  bool alive = true;
  Uint32 event_type = 0;

  // Posts an event of the registered type. It carries no data; its arrival alone ends the loop's
  // wait and makes frames due.
  void wake() {
    std::lock_guard lock(mutex);
    if (!alive) return;
    SDL_Event e{};
    e.type = event_type;
    SDL_PushEvent(&e);
  }
};

// Everything torn down in reverse order on every exit path.
struct SdlSession {
  // Each flag or handle is set only after its step succeeded, so the destructor undoes just what
  // was reached. If creating the GL context fails, for instance, only the window and SDL itself
  // are torn down.
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false;
  bool imgui_sdl = false;
  bool imgui_gl = false;
  // Shared with the repaint requesters handed out, so a worker may still call one after the
  // session has ended.
  std::shared_ptr<Waker> waker;
  std::shared_ptr<GlLife> gl_life = std::make_shared<GlLife>();

  ~SdlSession() {
    // Has to come before the context is deleted: a texture released from here on must make no GL
    // call.
    gl_life->alive = false;
    if (waker) {
      // Waits for a wake in progress to finish; later ones see the flag and leave SDL alone.
      std::lock_guard lock(waker->mutex);
      waker->alive = false;
    }
    // The ImGui backends go before the ImGui context they are attached to, and that before the GL
    // context, the window and SDL.
    if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
    if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
  }
};

// The loop drives one frame in a fixed order: begin_frame_input, on_event for each event,
// start_frame, the caller's frame, end_frame, apply_commands. Window commands given during the
// frame are only stored, so the window keeps its size and title while the frame is being laid out.
class SdlToolkit final : public GuiToolkit {
 public:
  SdlToolkit(SDL_Window* window, std::shared_ptr<Waker> waker, std::shared_ptr<GlLife> gl)
      : window_(window), waker_(std::move(waker)), gl_(std::move(gl)) {
    const char* trace = std::getenv("VORN_VIEWER_TRACE");
    // Only emptiness is tested, so a value of 0 switches tracing on too.
    trace_ = trace && *trace;
  }

  // ---- between frames ----
  void begin_frame_input() {
    // Runs before the events are read, so a key press or a dropped path is seen by one frame and
    // no more.
    keys_.fill(false);
    dropped_.clear();
  }
  void on_event(const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN) {
      // Key repeat also arrives as SDL_KEYDOWN, so a held key counts again. The press is recorded
      // even while a text field has the keyboard focus.
      if (const auto k = key_of(e.key.keysym.sym)) keys_[static_cast<std::size_t>(*k)] = true;
    } else if (e.type == SDL_DROPFILE) {
      if (e.drop.file) {
        // SDL sends one event per dropped file and leaves its path to the receiver, who copies and
        // then frees it.
        dropped_.emplace_back(e.drop.file);
        SDL_free(e.drop.file);
      }
    }
  }
  void start_frame() {
    const ImGuiIO& io = ImGui::GetIO();
    // DisplaySize is refreshed by the SDL2 backend's new-frame call, so start_frame has to follow
    // that. The free area starts as the whole window and shrinks as panels are added.
    screen_ = {{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
    available_ = screen_;
    repaint_now_ = false;
    labels_.clear();
    in_row_ = false;
  }
  // With VORN_VIEWER_TRACE set, the labels of a frame go to standard error
  // whenever they change: the texts a test cannot read from pixels.
  void end_frame() {
    // Compares the whole list, order included, so a still page that is redrawn prints nothing.
    if (!trace_ || labels_ == traced_labels_) return;
    for (const std::string& l : labels_) std::fprintf(stderr, "viewer label: %s\n", l.c_str());
    std::fflush(stderr);
    traced_labels_ = labels_;
  }
  // Commands of the frame, carried out after it was drawn.
  bool apply_commands() {
    // Returns whether any command was carried out, so that the loop can draw once more with the
    // new state. Sizes are rounded and kept at 1 or more: a width of 0.4 rounds to 0 and becomes
    // 1.
    if (title_) SDL_SetWindowTitle(window_, title_->c_str());
    if (inner_size_)
      SDL_SetWindowSize(window_, std::max(1, vorn_common::sat_cast<int>(std::round(inner_size_->x))),
                        std::max(1, vorn_common::sat_cast<int>(std::round(inner_size_->y))));
    if (outer_pos_)
      SDL_SetWindowPosition(window_, vorn_common::sat_cast<int>(std::round(outer_pos_->x)),
                            vorn_common::sat_cast<int>(std::round(outer_pos_->y)));
    // Has to be read before the resets below empty the three commands.
    const bool changed = title_ || inner_size_ || outer_pos_;
    title_.reset();
    inner_size_.reset();
    outer_pos_.reset();
    return changed;
  }
  bool close_requested() const { return close_; }
  bool repaint_now() const { return repaint_now_; }
  // Hands the time over and forgets it, so each request reaches the loop once.
  std::optional<Clock::time_point> take_repaint_at() {
    auto at = repaint_at_;
    repaint_at_.reset();
    return at;
  }

  // ---- GuiToolkit ----
  std::optional<Vec2> monitor_size() const override {
    const int index = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect r;
    if (index < 0 || SDL_GetDisplayBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
    return Vec2{static_cast<float>(r.w), static_cast<float>(r.h)};
  }
  std::optional<Rect> usable_area() const override { return display_usable_area(SDL_GetWindowDisplayIndex(window_)); }
  std::optional<float> native_pixels_per_point() const override {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    if (w <= 0 || dw <= 0) return std::nullopt;
    // A window 800 points wide with 1600 drawable pixels gives 2.0. Only the widths are compared.
    return static_cast<float>(dw) / static_cast<float>(w);
  }
  // ImGui advances this clock when a frame starts, so it stands still within one.
  double input_time() const override { return ImGui::GetTime(); }
  Rect screen_rect() const override { return screen_; }
  Rect available_rect() const override { return available_; }

  // Takes effect after the current frame has been drawn and its commands applied; the flag is
  // never cleared.
  void close() override { close_ = true; }
  void set_title(std::string title) override { title_ = std::move(title); }
  void set_inner_size(Vec2 size) override { inner_size_ = size; }
  void set_outer_position(Vec2 pos) override { outer_pos_ = pos; }
  void request_repaint() override { repaint_now_ = true; }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    const auto at = Clock::now() + delay;
    // The earliest request of a frame wins: 30 ms followed by 10 ms keeps the 10.
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
  }
  RepaintRequester repaint_requester() override {
    // Captures the waker, not the toolkit, so the function stays valid after both toolkit and
    // session are gone.
    return [w = waker_] { w->wake(); };
  }

  bool key_pressed(Key key) const override { return keys_[static_cast<std::size_t>(key)]; }
  bool primary_pressed() const override { return ImGui::IsMouseClicked(ImGuiMouseButton_Left); }
  bool primary_released() const override { return ImGui::IsMouseReleased(ImGuiMouseButton_Left); }
  bool primary_double_clicked() const override { return ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left); }
  std::optional<Vec2> pointer_pos() const override {
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    const ImVec2 p = ImGui::GetIO().MousePos;
    return Vec2{p.x, p.y};
  }
  // One notch up gives 40 points and one down gives -40, which matches the interface's sign:
  // positive moves the content down.
  float scroll_delta_y() const override { return ImGui::GetIO().MouseWheel * kPointsPerWheelNotch; }
  std::vector<std::string> dropped_files() const override { return dropped_; }

  // Takes its height from the foot of the free area, at most all of it. In an 800 x 600 window a
  // height of 24 puts the panel at y 576 and leaves 0 to 576 for the central panel, which
  // therefore has to come second.
  void begin_bottom_panel(float min_height) override {
    const float h = std::min(min_height, available_.max.y - available_.min.y);
    ImGui::SetNextWindowPos({available_.min.x, available_.max.y - h});
    ImGui::SetNextWindowSize({available_.max.x - available_.min.x, h});
    // ImGui reads the padding in Begin, so it is pushed just around that call and windows opened
    // later keep the default.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8, 2});
    ImGui::Begin("##bottom_panel", nullptr, kPanelFlags);
    ImGui::PopStyleVar();
    available_.max.y -= h;
  }
  void end_bottom_panel() override { ImGui::End(); }
  Rect begin_central_panel() override {
    ImGui::SetNextWindowPos({available_.min.x, available_.min.y});
    ImGui::SetNextWindowSize({available_.max.x - available_.min.x, available_.max.y - available_.min.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##central_panel", nullptr, kPanelFlags);
    ImGui::PopStyleVar(2);
    // The free area is not reduced here, so a panel begun after this one would overlap it.
    return available_;
  }
  void end_central_panel() override { ImGui::End(); }
  void centered_label(std::string_view text) override {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 win = ImGui::GetWindowSize();
    // A 100-point text in a 400-point panel starts at 150; a text wider than the panel starts at 0
    // rather than off the left edge.
    ImGui::SetCursorPos({std::max((win.x - size.x) * 0.5f, 0.0f), std::max((win.y - size.y) * 0.5f, 0.0f)});
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    labels_.emplace_back(text);
  }
  void fill_rect(const Rect& r, Color c) override {
    // Coordinates are those of the whole window, not of the panel. The shape goes into the draw
    // list of the panel or dialog now open, clipped to it, and later calls paint over earlier
    // ones.
    ImGui::GetWindowDrawList()->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, IM_COL32(c.r, c.g, c.b, c.a));
  }
  void fill_rounded_rect(const Rect& r, Color c, float radius) override {
    ImGui::GetWindowDrawList()->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, IM_COL32(c.r, c.g, c.b, c.a),
                                              radius);
  }
  void stroke_rect(const Rect& r, Color c, float width) override {
    ImGui::GetWindowDrawList()->AddRect({r.min.x, r.min.y}, {r.max.x, r.max.y}, IM_COL32(c.r, c.g, c.b, c.a), 0.0f, 0,
                                        width);
  }
  void draw_texture(const TextureHandle& texture, const Rect& r) override {
    const auto* t = dynamic_cast<const GlTexture*>(texture.get());
    // load_texture can return null; such a handle draws nothing. The draw list keeps only the GL
    // name and is rendered after the frame callback returns, so a caller has to hold the handle
    // until then.
    if (!t) return;
    ImGui::GetWindowDrawList()->AddImage(t->imgui_id(), {r.min.x, r.min.y}, {r.max.x, r.max.y});
  }

  void begin_row() override {
    in_row_ = true;
    row_first_ = true;
  }
  void end_row() override { in_row_ = false; }
  void label(std::string_view text, std::optional<Color> color) override {
    next_widget();
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(color->r, color->g, color->b, color->a));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (color) ImGui::PopStyleColor();
    labels_.emplace_back(text);
  }
  float text_width(std::string_view text) const override {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  }
  float content_width() const override { return ImGui::GetContentRegionAvail().x; }
  void separator(float spacing) override {
    // Outside a row this is ImGui's horizontal line with a gap above and below. Inside one, a
    // vertical line one text line high is drawn by hand, and the one-point dummy reserves its
    // place.
    if (!in_row_) {
      ImGui::Dummy({0, spacing});
      ImGui::Separator();
      ImGui::Dummy({0, spacing});
      return;
    }
    ImGui::SameLine(0.0f, spacing);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->AddLine({at.x, at.y}, {at.x, at.y + h}, ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy({1.0f, h});
    ImGui::SameLine(0.0f, spacing);
    // The SameLine above has already placed the cursor. Marking the next widget as first keeps
    // next_widget from calling SameLine again, which would replace the chosen spacing with the
    // default.
    row_first_ = true;
  }
  void add_space(float points) override {
    // The gap runs along the layout: across inside a row, down outside one. ImGui's own item
    // spacing comes on top.
    next_widget();
    ImGui::Dummy(in_row_ ? ImVec2{points, 0} : ImVec2{0, points});
  }
  void begin_dialog(std::string_view title) override {
    const ImGuiIO& io = ImGui::GetIO();
    // The pivot of one half puts the dialog's centre, not its corner, on the middle of the window,
    // and Always repeats this every frame, so it follows a resize.
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    const std::string t(title);
    ImGui::Begin(t.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    // Widgets of the dialog stack until it begins a row of its own, even if one was open outside.
    in_row_ = false;
  }
  void end_dialog() override { ImGui::End(); }
  TextFieldState password_field(std::string& text, float width, bool take_focus) override {
    next_widget();
    // Applies to the next widget, so nothing may come between this and the field.
    if (take_focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    ImGui::InputText("##password", &text, ImGuiInputTextFlags_Password);
    // Enter leaves the field; a press and release that came in one batch of
    // events never reach it as a press, but are a press all the same.
    const bool enter = keys_[static_cast<std::size_t>(Key::Enter)];
    // IsItemDeactivated and IsItemActive speak of the last widget, so they have to follow the
    // field directly. Leaving by a click elsewhere counts as well as Enter; the caller tells them
    // apart through key_pressed.
    return {ImGui::IsItemDeactivated() || (ImGui::IsItemActive() && enter)};
  }
  bool button(std::string_view text) override {
    next_widget();
    // ImGui wants a terminated string, which a string_view does not promise. The text is also the
    // button's identity, so two buttons in one window need different texts.
    const std::string t(text);
    return ImGui::Button(t.c_str());
  }
  Interaction interact(std::string_view id, const Rect& r) override {
    const ImVec2 size{r.max.x - r.min.x, r.max.y - r.min.y};
    // ImGui does not accept an empty button. The negated tests also turn away NaN sizes.
    if (!(size.x > 0.0f) || !(size.y > 0.0f)) return {};
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({r.min.x, r.min.y});
    const std::string t(id);
    Interaction it;
    it.clicked = ImGui::InvisibleButton(t.c_str(), size);
    // True from the press onwards, even if the pointer has not moved. On release over the area,
    // clicked and drag_stopped are true in the same frame, so a caller has to measure movement
    // itself to tell a click from a drag.
    it.dragged = ImGui::IsItemActive();
    it.drag_stopped = ImGui::IsItemDeactivated();
    if (ImGui::IsMousePosValid()) it.pointer = Vec2{ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y};
    // Puts the layout cursor back where it was, so that sensing an area does not shift the widgets
    // that follow.
    ImGui::SetCursorScreenPos(saved);
    return it;
  }

  TextureHandle load_texture(std::string_view, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba) override {
    const GlTextureFns& gl = gl_->fns;
    // The byte count is worked out in size_t: a 2 x 2 image needs 16 bytes. Too short a buffer
    // would make the GL read past its end, so it yields a null handle instead.
    if (!gl.ok() || width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4) return nullptr;
    const int w = vorn_common::sat_cast<int>(static_cast<double>(width));
    const int h = vorn_common::sat_cast<int>(static_cast<double>(height));
    int bound = 0;
    // The binding in force is remembered here and restored after the upload, so other GL code
    // finds its state unchanged.
    gl.get_integerv(kGlTextureBinding2d, &bound);
    unsigned id = 0;
    gl.gen_textures(1, &id);
    gl.bind_texture(kGlTexture2d, id);
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete without this setting.
    gl.tex_parameteri(kGlTexture2d, kGlTextureMinFilter, kGlLinear);
    gl.tex_parameteri(kGlTexture2d, kGlTextureMagFilter, kGlLinear);
    // Keeps linear filtering at the border from mixing in pixels of the opposite edge.
    gl.tex_parameteri(kGlTexture2d, kGlTextureWrapS, kGlClampToEdge);
    gl.tex_parameteri(kGlTexture2d, kGlTextureWrapT, kGlClampToEdge);
    // Rows lie back to back without padding; a row length left by another upload would skew the
    // image.
    gl.pixel_storei(kGlUnpackRowLength, 0);
    gl.pixel_storei(kGlUnpackAlignment, 1);
    gl.tex_image_2d(kGlTexture2d, 0, static_cast<int>(kGlRgba), w, h, 0, kGlRgba, kGlUnsignedByte, rgba.data());
    gl.bind_texture(kGlTexture2d, static_cast<unsigned>(bound));
    return std::make_shared<GlTexture>(gl_, id, Vec2{static_cast<float>(width), static_cast<float>(height)});
  }

 private:
  // NoBringToFrontOnFocus matters for dialogs: a click on a panel must not raise it above them.
  static constexpr ImGuiWindowFlags kPanelFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoFocusOnAppearing;

  // Side by side inside a row: every widget but the first of a run.
  void next_widget() {
    // To be called before each widget is submitted, since SameLine acts on the widget that
    // follows.
    if (!in_row_) return;
    if (!row_first_) ImGui::SameLine();
    row_first_ = false;
  }

  SDL_Window* window_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<GlLife> gl_;
  bool trace_ = false;
  std::vector<std::string> labels_;
  std::vector<std::string> traced_labels_;
  bool in_row_ = false;
  bool row_first_ = true;
  // Indexed by Key. kKeyCount is derived from the last enumerator, so a key added after PageUp
  // needs that constant changed too.
  std::array<bool, kKeyCount> keys_{};
  std::vector<std::string> dropped_;
  Rect screen_;
  Rect available_;
  bool close_ = false;
  bool repaint_now_ = false;
  std::optional<Clock::time_point> repaint_at_;
  // Commands waiting for apply_commands; a second call in the same frame replaces the first.
  std::optional<std::string> title_;
  std::optional<Vec2> inner_size_;
  std::optional<Vec2> outer_pos_;
};

// Call it right after the failure, because a later SDL call may overwrite the error text.
std::string sdl_error(const char* what) {
  const char* e = SDL_GetError();
  return std::string(what) + (e && *e ? std::string(": ") + e : std::string());
}

// DejaVu Sans at 16 px with General Punctuation (the status and dialog
// texts use U+2014); without the file the labels fall back to ImGui's own.
void load_label_font() {
  // Pairs of first and last character, ended by a zero. Static because ImGui keeps the pointer and
  // reads it later, when it builds the font atlas.
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};
  ImGuiIO& io = ImGui::GetIO();
  // Probes the file first, since ImGui can assert on a font file it cannot open.
  if (std::FILE* f = std::fopen(VORN_VIEWER_FONT, "rb")) {
    std::fclose(f);
    if (io.Fonts->AddFontFromFileTTF(VORN_VIEWER_FONT, 16.0f, nullptr, kRanges)) return;
  }
  std::fprintf(stderr, "warning: cannot load the viewer font %s; using the built-in one\n", VORN_VIEWER_FONT);
  io.Fonts->AddFontDefault();
}

// Returns nothing once the window has closed, or the reason the set-up stopped. The session is
// declared first and so destroyed last, which lets every early return clean up after itself.
std::expected<void, std::string> run_sdl_window(const NativeOptions& options, const FrameFn& frame) {
  SdlSession s;
  if (!options.app_name.empty()) SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  // A window on the user's desktop or none: without a display SDL would
  // fall back to drawing off screen or taking over the console. An
  // SDL_VIDEODRIVER setting in the environment still wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("cannot initialise video"));
  s.sdl = true;
  s.waker = std::make_shared<Waker>();
  s.waker->event_type = SDL_RegisterEvents(1);

  // These have to be set before the window is created, because SDL chooses its pixel format from
  // them. Version 3.2 core is what the shader version 150 given to the ImGui backend needs.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);

  // The first size, fitted to what the desktop leaves to windows: a window
  // taller than the screen would hide its status bar and part of the page.
  Vec2 inner = options.inner_size;
  // No window exists yet, so the first display is asked. A wish of 1000 x 1400 with 1920 x 1050
  // free is scaled by 0.75 to 750 x 1050.
  if (const auto usable = display_usable_area(0))
    inner = fitted_window_size(inner, {usable->max.x - usable->min.x, usable->max.y - usable->min.y});
  const int w = std::max(1, vorn_common::sat_cast<int>(std::round(inner.x)));
  const int h = std::max(1, vorn_common::sat_cast<int>(std::round(inner.y)));
  s.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!s.window) return std::unexpected(sdl_error("cannot create the window"));
  s.gl = SDL_GL_CreateContext(s.window);
  if (!s.gl) return std::unexpected(sdl_error("cannot create an OpenGL 3 context"));
  SDL_GL_MakeCurrent(s.window, s.gl);
  // Asks for swaps in step with the display, which paces the loop while frames follow each other
  // without a wait.
  SDL_GL_SetSwapInterval(1);
  const auto gl_viewport = reinterpret_cast<GlViewportFn>(SDL_GL_GetProcAddress("glViewport"));
  const auto gl_clear_color = reinterpret_cast<GlClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  const auto gl_clear = reinterpret_cast<GlClearFn>(SDL_GL_GetProcAddress("glClear"));
  if (!gl_viewport || !gl_clear_color || !gl_clear) return std::unexpected(std::string("OpenGL functions missing"));
  // Filled in place in the shared GlLife, where both load_texture and the texture destructors
  // look.
  GlTextureFns& tex = s.gl_life->fns;
  load_gl(tex.gen_textures, "glGenTextures");
  load_gl(tex.delete_textures, "glDeleteTextures");
  load_gl(tex.bind_texture, "glBindTexture");
  load_gl(tex.tex_parameteri, "glTexParameteri");
  load_gl(tex.pixel_storei, "glPixelStorei");
  load_gl(tex.tex_image_2d, "glTexImage2D");
  load_gl(tex.get_integerv, "glGetIntegerv");
  if (!tex.ok()) return std::unexpected(std::string("OpenGL texture functions missing"));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  s.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  // The viewer keeps no state between runs, and writes no file into the
  // folder it was started from.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  load_label_font();
  if (!ImGui_ImplSDL2_InitForOpenGL(s.window, s.gl)) return std::unexpected(std::string("cannot start the SDL2 backend"));
  s.imgui_sdl = true;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::unexpected(std::string("cannot start the OpenGL 3 backend"));
  s.imgui_gl = true;

  SdlToolkit ui(s.window, s.waker, s.gl_life);
  // ImGui sees a press and its release only in the frames after the
  // events: a few frames follow every event.
  int frames_due = 2;
  std::optional<Clock::time_point> repaint_at;
  bool open = true;
  while (open) {
    ui.begin_frame_input();
    SDL_Event e;
    // With no frame due the loop sleeps until an event or the requested time. If the time runs out
    // first, frames_due stays as it is and the code below still draws one frame.
    if (frames_due <= 0) {
      int timeout = -1;
      if (repaint_at) {
        // Rounded up so as not to wake early: 29.4 ms left waits 30. A time already past gives 0,
        // and a distant one is cut to a minute.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*repaint_at - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
      }
      const bool got = timeout < 0 ? SDL_WaitEvent(&e) != 0 : SDL_WaitEventTimeout(&e, timeout) != 0;
      if (got) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        ui.on_event(e);
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) open = false;
        frames_due = 2;
      }
      // Cleared however the wait ended; the coming frame asks again if it still needs a later
      // repaint.
      repaint_at.reset();
    }
    // Empties the queue, so a burst of events costs one frame instead of one each.
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      ui.on_event(e);
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) open = false;
      frames_due = 2;
    }
    if (!open) break;
    --frames_due;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ui.start_frame();
    frame(ui);
    ui.end_frame();
    ImGui::Render();
    // The viewport is in pixels while ImGui's sizes are in points: 800 x 600 at scale 2 gives 1600
    // x 1200.
    gl_viewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    const Color c = options.clear_color;
    gl_clear_color(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
    gl_clear(kGlColorBufferBit);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(s.window);

    // The frame just shown was laid out before its commands took effect, so at least one more
    // follows. The max keeps a larger number already due.
    if (ui.apply_commands()) frames_due = std::max(frames_due, 1);
    if (ui.close_requested()) break;
    if (ui.repaint_now()) frames_due = std::max(frames_due, 1);
    if (auto at = ui.take_repaint_at()) repaint_at = at;
  }
  return {};
}

}  // namespace
}  // namespace vorn_viewer

// The module's entry, as window_module::Entry; the only name it exports.
extern "C" __attribute__((visibility("default"))) bool vorn_viewer_window_run(
    const vorn_viewer::NativeOptions& options, const vorn_viewer::FrameFn& frame, std::string& error) {
  // The loader casts a bare dlsym pointer to Entry, where no type check is possible; this one
  // catches a changed signature when the module is built.
  static_assert(std::is_same_v<decltype(&vorn_viewer_window_run), vorn_viewer::window_module::Entry>);
  auto ran = vorn_viewer::run_sdl_window(options, frame);
  if (ran) return true;
  error = std::move(ran.error());
  return false;
}
