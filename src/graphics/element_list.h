#pragma once
// The DisplayList record with its element type only declared, for headers
// and sources that hold, move or hand lists on without looking inside them.
// What an element is, and copying or walking a list, is in
// graphics/display_list.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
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
  // An element made in place from one of its kinds (DisplayElement::Fill,
  // ::Clip, ...), moved in. Made once for every kind in display_list.cpp,
  // so that a source that builds elements never makes the element variant's
  // constructors and destructor. Only the forms that take a kind's rvalue
  // are made: a const or lvalue kind goes to the overloads above, through a
  // whole element.
  template <class Kind>
    requires(std::is_same_v<Kind, std::remove_cvref_t<Kind>> && !std::is_same_v<Kind, DisplayElement>)
  void push(Kind&& kind);
  // Deep copies of a run of elements (which may be part of this list) onto
  // the end.
  void push_copies(std::span<const DisplayElement> run);
  // Room for `count` elements. An empty list takes the storage a freed
  // list left behind where it has the room: a page's list then starts in
  // memory the previous page's list had already touched.
  void reserve(std::size_t count);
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
  // The same count out of line, for the sources that see the element record
  // only declared and ask rarely (once a page device, a Type 3 glyph run).
  std::size_t length() const;
  bool empty() const { return elements.empty(); }
};

// Whoever reads a list's elements on other threads while the thread that
// builds the list goes on adding to it: told, on the building thread,
// before any list of that thread moves its storage or lets elements go, so
// that it can stop reading them first. It acts only for the storage it
// reads.
class ListReaders {
 public:
  virtual ~ListReaders() = default;
  // The storage at `data` is about to move (the list grows); its elements
  // stay as they are.
  virtual void storage_moves(const DisplayElement* data) = 0;
  // It has moved from `from` to `to`, its elements as they were.
  virtual void storage_moved(const DisplayElement* from, const DisplayElement* to) = 0;
  // The elements from `first` on of the storage at `data` are about to be
  // changed or to go (or the storage to be freed, with `first` 0).
  virtual void elements_go(const DisplayElement* data, std::size_t first) = 0;
};

// The readers told of this thread's lists (none by default); set by a
// device while it reads the page being built, reset when it stops.
void set_list_readers(ListReaders* readers);
ListReaders* list_readers();

}  // namespace vorn_graphics
