#pragma once
// The DisplayList record with its element type only declared, for headers
// and sources that hold, move or hand lists on without looking inside them.
// What an element is, and copying or walking a list, is in
// graphics/display_list.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn_graphics {

struct DisplayElement;

// The colour model a page composites in.
enum class ColorMode : std::uint8_t { Rgb, Cmyk };

struct DisplayList {
  std::vector<DisplayElement> elements;
  ColorMode color_mode = ColorMode::Rgb;

  DisplayList();
  DisplayList(const DisplayList& other);
  DisplayList(DisplayList&& other) noexcept;
  DisplayList& operator=(const DisplayList& other);
  DisplayList& operator=(DisplayList&& other) noexcept;
  ~DisplayList();

  void push(DisplayElement&& e);
  void push(const DisplayElement& e);
  // Length goes to 0 first, then the former elements are destroyed in order;
  // capacity is kept.
  void clear();
  // Moves elements [at, end) into a new list (colour mode 0). at > size()
  // is a caller error and aborts.
  DisplayList split_off(std::size_t at);
  // Elements [i, end); i > size() aborts.
  std::span<const DisplayElement> elements_from(std::size_t i) const;

  // Inline, and needing the element's size: a template, so that a source
  // calling it without graphics/display_list.h fails to compile.
  template <class Element = DisplayElement>
  std::size_t size() const {
    return static_cast<const std::vector<Element>&>(elements).size();
  }
  bool empty() const { return elements.empty(); }
};

}  // namespace vorn_graphics
