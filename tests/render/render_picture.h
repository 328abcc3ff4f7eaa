#pragma once
// Pictures of rendered targets for a person to look at, and small pixel
// helpers shared by the image and shading tests.

#include <array>
#include <cstdint>
#include <string>

namespace vorn_pixmill {
class Pixmap;
}

namespace vorn_render_test {

// Writes the target, shown over white, as an RGBA PNG into the test output
// folder (VORN_TEST_OUTPUT, else test-output/ in the build folder). False
// when the file cannot be written.
bool write_picture(const std::string& file_name, const vorn_pixmill::Pixmap& pixmap);

std::array<std::uint8_t, 4> pixel_at(const vorn_pixmill::Pixmap& pixmap, std::uint32_t x, std::uint32_t y);

}  // namespace vorn_render_test
