#pragma once
// The colour space a graphics state names, apart from the resolved spaces
// of color_space.h, so that the state is held without them.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_pdf_reader {

// The colour space a graphics state refers to: a device family, or any
// other name (looked up in the resources when it is not a built-in one).
struct ColorSpaceRef {
  enum class Kind : std::uint8_t { DeviceGray, DeviceRGB, DeviceCMYK, Named };
  Kind kind = Kind::DeviceGray;
  std::string name;  // Named

  static ColorSpaceRef named(std::string_view n) { return {Kind::Named, std::string(n)}; }
  bool operator==(const ColorSpaceRef&) const = default;
};

}  // namespace vorn_pdf_reader
