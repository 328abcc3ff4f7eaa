#pragma once
// Carrying an element recorded in one device space (a pattern cell's) into
// another: the pattern renderer draws every cell element through a copy
// made here and drops it afterwards.

#include "graphics/paint_records.h"

namespace vorn_graphics {
struct DisplayElement;
}  // namespace vorn_graphics

namespace vorn_render {

// A copy of element that draws as if every point it paints were followed
// by m: carried matrices are composed with m, device-space boxes and points
// are mapped by m, nested lists are rebuilt child by child. Shared tables
// and samples stay shared. A soft-masked copy starts with an empty mask
// slot of its own, so its mask is rendered again for the new placement.
vorn_graphics::DisplayElement transform_element_ctm(const vorn_graphics::DisplayElement& element,
                                                    const vorn_graphics::Matrix6& m);

// The matrix M followed by m, each entry rounded to ten decimal places.
vorn_graphics::Matrix6 compose_ctm(const vorn_graphics::Matrix6& M, const vorn_graphics::Matrix6& m);

// The box spanned by the four mapped corners (each coordinate rounded to
// ten decimal places; NaN coordinates ignored).
vorn_graphics::Rect4 map_box(const vorn_graphics::Rect4& box, const vorn_graphics::Matrix6& m);

}  // namespace vorn_render
