#pragma once
// Objects taken over from an input PDF file (graphics/carried_object.h)
// written into the file as they were read: an image XObject with its data
// still encoded, a shading with its functions.

#include <cstdint>
#include <vector>

#include "graphics/carried_object.h"

namespace vorn_pdf_writer {

class PdfWriter;

namespace carried_objects {

// The number of the graph's root in the file, with every object it refers
// to written. An object whose source the file holds already is not written
// again, so an image that many pages paint is in the file once. A stream
// is written with its data as it came; data without filters is deflated.
std::uint32_t write_carried(PdfWriter& writer, const vorn_graphics::CarriedGraph& graph);

// What tells the graph from every other: where its root stands in its
// file, or, for a root that is no object of a file (an inline image), its
// dictionary and data with the objects it refers to by where they stand.
// Two graphs of one identity are written as one object.
std::vector<std::uint8_t> carried_identity(const vorn_graphics::CarriedGraph& graph);

}  // namespace carried_objects
}  // namespace vorn_pdf_writer
