#pragma once
// The output profile of a run: the colour space of the pixels a raster
// page is written in. Pages are rendered in sRGB; the transform takes each
// pixel from sRGB into the output profile on its way to the file.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "graphics/shared_types.h"

namespace vorn_graphics {

class Executor8;

struct OutputProfile {
  SharedBytes bytes;                               // the profile, for the file
  std::shared_ptr<const Executor8> from_srgb;  // 8-bit RGB in and out
};

namespace icc {

// The transform from sRGB into an RGB profile, relative colorimetric (else
// perceptual); the engine's reason when the profile is not an RGB profile
// that can take colours in.
std::expected<OutputProfile, std::string> make_output_profile(SharedBytes bytes);

// `pixels` RGBA pixels (straight colour) in place: the colour goes through
// the transform, alpha stays. False when the engine fails (the pixels are
// then as they were).
bool apply_output_profile(const OutputProfile& profile, std::span<std::uint8_t> rgba);

}  // namespace icc
}  // namespace vorn_graphics
