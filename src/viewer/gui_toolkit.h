#pragma once
// What the viewer asks of the GUI toolkit and its window, and nothing more.
// The application logic talks only to this interface, so that everything
// but the painting itself runs in tests without a window or a display;
// the SDL2 / Dear ImGui shell implements it for the real window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_viewer {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vec2&) const = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
};

// A window size made smaller, both axes alike, until it fits `room` (never
// larger): a window never starts taller or wider than the screen has room
// for, and the page in it is fitted to what it has.
inline Vec2 fitted_window_size(Vec2 wanted, Vec2 room) {
  if (!(room.x > 0.0f) || !(room.y > 0.0f) || !(wanted.x > 0.0f) || !(wanted.y > 0.0f)) return wanted;
  float f = 1.0f;
  if (room.x / wanted.x < f) f = room.x / wanted.x;
  if (room.y / wanted.y < f) f = room.y / wanted.y;
  return {wanted.x * f, wanted.y * f};
}

// 8-bit colour components, not premultiplied.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The keys the viewer reacts to. A key counts as pressed in the frame in
// which the toolkit reports it going down (key repeat included).
enum class Key : std::uint8_t {
  Q,
  Escape,
  Equals,
  Plus,
  Minus,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Space,
  ArrowRight,
  ArrowLeft,
  ArrowUp,
  ArrowDown,
  Enter,
  Backspace,
  PageDown,
  PageUp,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::PageUp) + 1;

// A texture held by the toolkit; released when the last handle goes.
class GuiTexture {
 public:
  virtual ~GuiTexture() = default;
  virtual Vec2 size() const = 0;
};
using TextureHandle = std::shared_ptr<GuiTexture>;

// A repaint request that any thread may call.
using RepaintRequester = std::function<void()>;

class GuiToolkit {
 public:
  virtual ~GuiToolkit() = default;

  // ---- viewport information ----
  // Monitor size in points, once the toolkit knows it.
  virtual std::optional<Vec2> monitor_size() const = 0;
  // The part of the monitor that windows may take (without the desktop's
  // panels), in points of the desktop, once the toolkit knows it.
  virtual std::optional<Rect> usable_area() const = 0;
  // Device pixels per point of the window, when known.
  virtual std::optional<float> native_pixels_per_point() const = 0;
  // Seconds since the toolkit started.
  virtual double input_time() const = 0;
  // The whole window, and what the panels added so far in this frame leave.
  virtual Rect screen_rect() const = 0;
  virtual Rect available_rect() const = 0;

  // ---- viewport commands, carried out after the frame ----
  virtual void close() = 0;
  virtual void set_title(std::string title) = 0;
  virtual void set_inner_size(Vec2 size) = 0;
  virtual void set_outer_position(Vec2 pos) = 0;
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // For worker threads: wakes the GUI loop for another frame.
  virtual RepaintRequester repaint_requester() = 0;

  // ---- input of this frame ----
  virtual bool key_pressed(Key key) const = 0;
  virtual bool primary_pressed() const = 0;
  virtual bool primary_released() const = 0;
  virtual bool primary_double_clicked() const = 0;
  // The pointer's position in the window in points; none outside it.
  virtual std::optional<Vec2> pointer_pos() const = 0;
  // Vertical scroll of this frame in points, positive when the content is
  // to move down.
  virtual float scroll_delta_y() const = 0;
  // Paths of the files dropped onto the window in this frame, in order.
  virtual std::vector<std::string> dropped_files() const = 0;

  // ---- panels and painting ----
  // A panel along the bottom edge at least min_height points high; what
  // follows until end_bottom_panel goes into it.
  virtual void begin_bottom_panel(float min_height) = 0;
  virtual void end_bottom_panel() = 0;
  // The panel that takes the rest of the window, with no margin; returns
  // its rectangle.
  virtual Rect begin_central_panel() = 0;
  virtual void end_central_panel() = 0;
  // A label centred in the current panel, in the default font.
  virtual void centered_label(std::string_view text) = 0;
  virtual void fill_rect(const Rect& r, Color c) = 0;
  virtual void fill_rounded_rect(const Rect& r, Color c, float corner_radius) = 0;
  virtual void stroke_rect(const Rect& r, Color c, float width) = 0;
  // Draws the whole texture, untinted, stretched over r.
  virtual void draw_texture(const TextureHandle& texture, const Rect& r) = 0;

  // ---- layout and widgets of the current panel or window ----
  // Widgets between these go side by side.
  virtual void begin_row() = 0;
  virtual void end_row() = 0;
  // A label in the proportional font (16 points), optionally coloured.
  virtual void label(std::string_view text, std::optional<Color> color = std::nullopt) = 0;
  // The width in points a label of the text takes, in that font.
  virtual float text_width(std::string_view text) const = 0;
  // The width in points the current panel leaves for its widgets.
  virtual float content_width() const = 0;
  // A separator across the row with `spacing` points around it.
  virtual void separator(float spacing) = 0;
  virtual void add_space(float points) = 0;
  // A window of its own, centred on the screen, neither collapsible nor
  // resizable.
  virtual void begin_dialog(std::string_view title) = 0;
  virtual void end_dialog() = 0;
  struct TextFieldState {
    bool lost_focus = false;  // the field gave up the keyboard focus this frame
  };
  // A one-line field whose characters are hidden, `width` points wide,
  // editing `text`; takes the keyboard focus when asked.
  virtual TextFieldState password_field(std::string& text, float width, bool take_focus) = 0;
  // True when the button was clicked with the primary button.
  virtual bool button(std::string_view text) = 0;
  // An area that senses clicks and drags of the primary button.
  struct Interaction {
    bool clicked = false;
    bool dragged = false;
    bool drag_stopped = false;
    std::optional<Vec2> pointer;  // the pointer's position during it
  };
  virtual Interaction interact(std::string_view id, const Rect& r) = 0;

  // ---- textures (GUI thread only) ----
  // Loads width x height RGBA pixels (not premultiplied, rows top to
  // bottom) with linear filtering; the texture lives as long as its
  // handles.
  virtual TextureHandle load_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba) = 0;
};

}  // namespace vorn_viewer
