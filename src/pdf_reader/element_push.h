#pragma once
// The push onto a display list of the element that holds exactly some
// records (a Fill, an Image, one of the four shadings), for a stage that
// makes only such elements: it needs the records, not the element variant
// that holds them. The element is made in content/page_elements.cpp. A
// stage that holds an element's kind hands it to DisplayList::push.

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

void push_records(vorn_graphics::DisplayList& list, vorn_graphics::FillParams&& params,
                  vorn_geometry::PsPath&& path);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::ImageParams&& params,
                  vorn_graphics::SharedBytes samples);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::AxialShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::RadialShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::MeshShadingParams&& params);
void push_records(vorn_graphics::DisplayList& list, vorn_graphics::PatchShadingParams&& params);

}  // namespace vorn_pdf_reader::element_push
