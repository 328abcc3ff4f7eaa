#pragma once
// A push onto a display list of one kind of element (DisplayElement::Fill,
// ::Image, ...) for the reader's stages that build lists of their own (a
// group's content, an image's or a shading's elements). The element is made
// from the kind in content/page_elements.cpp, beside the interpreter's own
// hand-over, which instantiates this for every kind, so that a source that
// only builds elements never instantiates the element variant's move and
// destroy code. The kind is moved in: only the rvalue forms are made.

#include <type_traits>

namespace vorn_graphics {
struct DisplayList;
}  // namespace vorn_graphics

namespace vorn_pdf_reader::element_push {

template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void push_kind(vorn_graphics::DisplayList& list, Kind&& kind);

}  // namespace vorn_pdf_reader::element_push
