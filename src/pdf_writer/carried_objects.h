#pragma once
// Objects taken over from an input PDF file (graphics/carried_object.h)
// written into the file as they were read: an image XObject with its data
// still encoded, a shading with its functions.

#include <cstdint>
#include <optional>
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

// A small image that is no object of a file (an inline image of a page or
// a glyph procedure) as the content text that paints it in place,
// "BI ... ID data EI": an object of its own costs its dictionary, its
// number and its cross-reference entry, more than such an image's data.
// None for an image that readers could not take inline: one that refers
// to other objects, paints in a colour space that is no device's, is
// filtered by a codec inline images cannot name, is large, or whose data
// holds what a reader could take for its end.
std::optional<std::vector<std::uint8_t>> inline_image_text(const vorn_graphics::CarriedGraph& graph);

}  // namespace carried_objects
}  // namespace vorn_pdf_writer
