#pragma once
// A push onto a display list of one kind of element (DisplayElement::Fill,
// ::Image, ...) for the reader's stages that build lists of their own (a
// group's content, an image's or a shading's elements). The element is made
// from the kind in content/page_elements.cpp, beside the interpreter's own
// hand-over, which instantiates this for every kind, so that a source that
// only builds elements never instantiates the element variant's move and
// destroy code. The kind is moved in: only the rvalue forms are made.

#include <type_traits>

#include "graphics/shared_types.h"

namespace vorn_geometry {
struct PsPath;
}  // namespace vorn_geometry
namespace vorn_graphics {
struct AxialShadingParams;
struct DisplayList;
struct FillParams;
struct ImageParams;
struct MeshShadingParams;
struct PatchShadingParams;
struct RadialShadingParams;
}  // namespace vorn_graphics

namespace vorn_pdf_reader::element_push {

template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void push_kind(vorn_graphics::DisplayList& list, Kind&& kind);

// The element of the kind that holds exactly these records (a Fill, an
// Image, one of the four shadings), for a stage that makes only such
// elements: it needs the records, not the element variant that holds them.
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::FillParams&& params,
                  vorn_geometry::PsPath&& path);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::ImageParams&& params,
                  vorn_graphics::SharedBytes samples);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::AxialShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::RadialShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::MeshShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::PatchShadingParams&& params);

}  // namespace vorn_pdf_reader::element_push
