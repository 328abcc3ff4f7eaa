#pragma once
// The pdf device for callers that drive it only through the output-device
// interface: they see the factory, not the device's class and its writer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn_graphics {
class OutputDevice;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

// How the paths of fills are written: in the coordinates of the page, or
// from their first point under a translation of their own (q 1 0 0 1 x y
// cm ... Q). The second is for pages whose shapes come from a file that
// drew each one under a matrix of its own (the marks of a plot): the same
// shape drawn at many places is then the same text each time, which the
// file's compression takes in once.
enum class FillCoordinates : std::uint8_t { Page, FromFirstPoint };

namespace pdf_device {

// A PdfDevice (pdf_writer/pdf_device.h) of `width` x `height` device pixels
// at `dpi`.
std::unique_ptr<vorn_graphics::OutputDevice> make_pdf_device(std::uint32_t width, std::uint32_t height, double dpi,
                                                             FillCoordinates fills = FillCoordinates::Page);

// The PDF file a page's output name leads to (the first page shown names
// the file): cut at the last ".", a final "-" and four digits dropped,
// ".pdf" added.
std::string output_path_for(std::string_view output_name);

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
