#pragma once
// A toolkit stand-in for the viewer's logic tests: the frame's input is
// set by the test, the commands the viewer sends are recorded.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/gui_toolkit.h"

namespace vorn_viewer_test {

using vorn_viewer::Color;
using vorn_viewer::Key;
using vorn_viewer::Rect;
using vorn_viewer::Vec2;

// A texture of the fake store: it keeps its pixels for the test to look at.
struct FakeTexture final : vorn_viewer::GuiTexture {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  Vec2 size() const override { return {static_cast<float>(width), static_cast<float>(height)}; }
};

class FakeToolkit final : public vorn_viewer::GuiToolkit {
 public:
  // ---- what the test sets ----
  std::optional<Vec2> monitor;
  std::optional<Rect> usable;
  std::optional<float> ppp;
  double time = 0;
  Rect screen{{0, 0}, {800, 600}};
  float bottom_panel = 0;  // height taken by the bottom panel so far
  std::array<bool, vorn_viewer::kKeyCount> keys{};
  bool pressed = false, released = false, double_clicked = false;
  std::optional<Vec2> pointer;
  float scroll = 0;
  std::vector<std::string> dropped;
  float char_width = 8;
  float content = 1000;  // the bottom panel's room for the status row

  // ---- what the viewer sent ----
  bool closed = false;
  std::vector<std::string> titles;
  std::vector<Vec2> inner_sizes;
  std::vector<Vec2> outer_positions;
  int repaints = 0;
  std::vector<std::string> labels;
  // Every texture loaded, alive or released.
  std::vector<std::weak_ptr<FakeTexture>> textures;
  struct Draw {
    vorn_viewer::TextureHandle texture;
    Rect rect;
  };
  std::vector<Draw> draws;
  struct Fill {
    Rect rect;
    Color color;
  };
  std::vector<Fill> fills;
  // The minimap's area answers with this.
  Interaction minimap_interaction;
  std::vector<Rect> interaction_rects;
  // The password field: what it holds after the frame's typing, whether it
  // loses the focus; which button is clicked.
  std::optional<std::string> typed;
  bool field_loses_focus = false;
  bool field_took_focus = false;
  std::string clicked_button;
  std::vector<std::string> dialogs;

  std::size_t live_textures() const {
    std::size_t n = 0;
    for (const auto& t : textures) n += t.expired() ? 0 : 1;
    return n;
  }

  void press(Key k) { keys[static_cast<std::size_t>(k)] = true; }
  // Clears the input of the previous frame.
  void next_frame() {
    keys.fill(false);
    pressed = released = double_clicked = false;
    scroll = 0;
    dropped.clear();
    labels.clear();
    draws.clear();
    fills.clear();
    interaction_rects.clear();
    dialogs.clear();
  }

  std::optional<Vec2> monitor_size() const override { return monitor; }
  std::optional<Rect> usable_area() const override { return usable; }
  std::optional<float> native_pixels_per_point() const override { return ppp; }
  double input_time() const override { return time; }
  Rect screen_rect() const override { return screen; }
  Rect available_rect() const override { return {screen.min, {screen.max.x, screen.max.y - bottom_panel}}; }
  void close() override { closed = true; }
  void set_title(std::string t) override { titles.push_back(std::move(t)); }
  void set_inner_size(Vec2 s) override { inner_sizes.push_back(s); }
  void set_outer_position(Vec2 p) override { outer_positions.push_back(p); }
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::milliseconds) override { ++repaints; }
  vorn_viewer::RepaintRequester repaint_requester() override {
    return [] {};
  }
  bool key_pressed(Key k) const override { return keys[static_cast<std::size_t>(k)]; }
  bool primary_pressed() const override { return pressed; }
  bool primary_released() const override { return released; }
  bool primary_double_clicked() const override { return double_clicked; }
  std::optional<Vec2> pointer_pos() const override { return pointer; }
  float scroll_delta_y() const override { return scroll; }
  std::vector<std::string> dropped_files() const override { return dropped; }
  void begin_bottom_panel(float min_height) override { bottom_panel = min_height; }
  void end_bottom_panel() override {}
  Rect begin_central_panel() override { return available_rect(); }
  void end_central_panel() override {}
  void centered_label(std::string_view text) override { labels.emplace_back(text); }
  void fill_rect(const Rect& r, Color c) override { fills.push_back({r, c}); }
  void fill_rounded_rect(const Rect& r, Color c, float) override { fills.push_back({r, c}); }
  void stroke_rect(const Rect&, Color, float) override {}
  void draw_texture(const vorn_viewer::TextureHandle& t, const Rect& r) override { draws.push_back({t, r}); }
  void begin_row() override {}
  void end_row() override {}
  void label(std::string_view text, std::optional<Color>) override { labels.emplace_back(text); }
  // Every byte of a text as wide as the next.
  float text_width(std::string_view text) const override { return static_cast<float>(text.size()) * char_width; }
  float content_width() const override { return content; }
  void separator(float) override {}
  void add_space(float) override {}
  void begin_dialog(std::string_view title) override { dialogs.emplace_back(title); }
  void end_dialog() override {}
  TextFieldState password_field(std::string& text, float, bool take_focus) override {
    if (typed) text = *typed;
    field_took_focus = field_took_focus || take_focus;
    return {field_loses_focus};
  }
  bool button(std::string_view text) override { return text == clicked_button; }
  Interaction interact(std::string_view id, const Rect& r) override {
    interaction_rects.push_back(r);
    return id == "minimap" ? minimap_interaction : Interaction{};
  }
  vorn_viewer::TextureHandle load_texture(std::string_view name, std::uint32_t w, std::uint32_t h,
                                          std::span<const std::uint8_t> rgba) override {
    auto t = std::make_shared<FakeTexture>();
    t->name = name;
    t->width = w;
    t->height = h;
    t->pixels.assign(rgba.begin(), rgba.end());
    textures.push_back(t);
    return t;
  }
};

}  // namespace vorn_viewer_test
