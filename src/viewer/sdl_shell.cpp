#include "viewer/sdl_shell.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "common/numeric.h"

namespace vorn_viewer {

namespace {

using Clock = std::chrono::steady_clock;

// The few GL calls of the frame itself, looked up at run time like the
// ImGui backend's own: the program links no GL library, so that the modes
// without a window start on machines without one.
using GlViewportFn = void (*)(int, int, int, int);
using GlClearColorFn = void (*)(float, float, float, float);
using GlClearFn = void (*)(unsigned);
constexpr unsigned kGlColorBufferBit = 0x00004000;

// A line wheel notch, in points of scrolling.
constexpr float kPointsPerWheelNotch = 40.0f;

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
    default: return std::nullopt;
  }
}

// Wakes the loop from any thread; does nothing once the loop has ended.
struct Waker {
  std::mutex mutex;
  bool alive = true;
  Uint32 event_type = 0;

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
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false;
  bool imgui_sdl = false;
  bool imgui_gl = false;
  std::shared_ptr<Waker> waker;

  ~SdlSession() {
    if (waker) {
      std::lock_guard lock(waker->mutex);
      waker->alive = false;
    }
    if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
    if (imgui_sdl) ImGui_ImplSDL2_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
  }
};

class SdlToolkit final : public GuiToolkit {
 public:
  SdlToolkit(SDL_Window* window, std::shared_ptr<Waker> waker) : window_(window), waker_(std::move(waker)) {}

  // ---- between frames ----
  void begin_frame_input() {
    keys_.fill(false);
    dropped_.clear();
  }
  void on_event(const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN) {
      if (const auto k = key_of(e.key.keysym.sym)) keys_[static_cast<std::size_t>(*k)] = true;
    } else if (e.type == SDL_DROPFILE) {
      if (e.drop.file) {
        dropped_.emplace_back(e.drop.file);
        SDL_free(e.drop.file);
      }
    }
  }
  void start_frame() {
    const ImGuiIO& io = ImGui::GetIO();
    screen_ = {{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
    available_ = screen_;
    repaint_now_ = false;
  }
  // Commands of the frame, carried out after it was drawn.
  bool apply_commands() {
    if (title_) SDL_SetWindowTitle(window_, title_->c_str());
    if (inner_size_)
      SDL_SetWindowSize(window_, std::max(1, vorn_common::sat_cast<int>(std::round(inner_size_->x))),
                        std::max(1, vorn_common::sat_cast<int>(std::round(inner_size_->y))));
    if (outer_pos_)
      SDL_SetWindowPosition(window_, vorn_common::sat_cast<int>(std::round(outer_pos_->x)),
                            vorn_common::sat_cast<int>(std::round(outer_pos_->y)));
    const bool changed = title_ || inner_size_ || outer_pos_;
    title_.reset();
    inner_size_.reset();
    outer_pos_.reset();
    return changed;
  }
  bool close_requested() const { return close_; }
  bool repaint_now() const { return repaint_now_; }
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
  std::optional<float> native_pixels_per_point() const override {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    if (w <= 0 || dw <= 0) return std::nullopt;
    return static_cast<float>(dw) / static_cast<float>(w);
  }
  double input_time() const override { return ImGui::GetTime(); }
  Rect screen_rect() const override { return screen_; }
  Rect available_rect() const override { return available_; }

  void close() override { close_ = true; }
  void set_title(std::string title) override { title_ = std::move(title); }
  void set_inner_size(Vec2 size) override { inner_size_ = size; }
  void set_outer_position(Vec2 pos) override { outer_pos_ = pos; }
  void request_repaint() override { repaint_now_ = true; }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    const auto at = Clock::now() + delay;
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
  }
  RepaintRequester repaint_requester() override {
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
  float scroll_delta_y() const override { return ImGui::GetIO().MouseWheel * kPointsPerWheelNotch; }
  std::vector<std::string> dropped_files() const override { return dropped_; }

  void begin_bottom_panel(float min_height) override {
    const float h = std::min(min_height, available_.max.y - available_.min.y);
    ImGui::SetNextWindowPos({available_.min.x, available_.max.y - h});
    ImGui::SetNextWindowSize({available_.max.x - available_.min.x, h});
    ImGui::Begin("##bottom_panel", nullptr, kPanelFlags);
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
    return available_;
  }
  void end_central_panel() override { ImGui::End(); }
  void centered_label(std::string_view text) override {
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 win = ImGui::GetWindowSize();
    ImGui::SetCursorPos({std::max((win.x - size.x) * 0.5f, 0.0f), std::max((win.y - size.y) * 0.5f, 0.0f)});
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  void fill_rect(const Rect& r, Color c) override {
    ImGui::GetWindowDrawList()->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, IM_COL32(c.r, c.g, c.b, c.a));
  }

 private:
  static constexpr ImGuiWindowFlags kPanelFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoFocusOnAppearing;

  SDL_Window* window_;
  std::shared_ptr<Waker> waker_;
  std::array<bool, kKeyCount> keys_{};
  std::vector<std::string> dropped_;
  Rect screen_;
  Rect available_;
  bool close_ = false;
  bool repaint_now_ = false;
  std::optional<Clock::time_point> repaint_at_;
  std::optional<std::string> title_;
  std::optional<Vec2> inner_size_;
  std::optional<Vec2> outer_pos_;
};

std::string sdl_error(const char* what) {
  const char* e = SDL_GetError();
  return std::string(what) + (e && *e ? std::string(": ") + e : std::string());
}

// DejaVu Sans at 16 px with General Punctuation (the status and dialog
// texts use U+2014); without the file the labels fall back to ImGui's own.
void load_label_font() {
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};
  ImGuiIO& io = ImGui::GetIO();
  if (std::FILE* f = std::fopen(VORN_VIEWER_FONT, "rb")) {
    std::fclose(f);
    if (io.Fonts->AddFontFromFileTTF(VORN_VIEWER_FONT, 16.0f, nullptr, kRanges)) return;
  }
  std::fprintf(stderr, "warning: cannot load the viewer font %s; using the built-in one\n", VORN_VIEWER_FONT);
  io.Fonts->AddFontDefault();
}

}  // namespace

std::expected<void, std::string> run_native(const NativeOptions& options, const FrameFn& frame) {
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

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);

  const int w = std::max(1, vorn_common::sat_cast<int>(std::round(options.inner_size.x)));
  const int h = std::max(1, vorn_common::sat_cast<int>(std::round(options.inner_size.y)));
  s.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!s.window) return std::unexpected(sdl_error("cannot create the window"));
  s.gl = SDL_GL_CreateContext(s.window);
  if (!s.gl) return std::unexpected(sdl_error("cannot create an OpenGL 3 context"));
  SDL_GL_MakeCurrent(s.window, s.gl);
  SDL_GL_SetSwapInterval(1);
  const auto gl_viewport = reinterpret_cast<GlViewportFn>(SDL_GL_GetProcAddress("glViewport"));
  const auto gl_clear_color = reinterpret_cast<GlClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  const auto gl_clear = reinterpret_cast<GlClearFn>(SDL_GL_GetProcAddress("glClear"));
  if (!gl_viewport || !gl_clear_color || !gl_clear) return std::unexpected(std::string("OpenGL functions missing"));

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

  SdlToolkit ui(s.window, s.waker);
  // ImGui sees a press and its release only in the frames after the
  // events: a few frames follow every event.
  int frames_due = 2;
  std::optional<Clock::time_point> repaint_at;
  bool open = true;
  while (open) {
    ui.begin_frame_input();
    SDL_Event e;
    if (frames_due <= 0) {
      int timeout = -1;
      if (repaint_at) {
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
      repaint_at.reset();
    }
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
    ImGui::Render();
    gl_viewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    const Color c = options.clear_color;
    gl_clear_color(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
    gl_clear(kGlColorBufferBit);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(s.window);

    if (ui.apply_commands()) frames_due = std::max(frames_due, 1);
    if (ui.close_requested()) break;
    if (ui.repaint_now()) frames_due = std::max(frames_due, 1);
    if (auto at = ui.take_repaint_at()) repaint_at = at;
  }
  return {};
}

}  // namespace vorn_viewer
