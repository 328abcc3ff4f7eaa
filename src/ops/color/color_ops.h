#pragma once
// The colour operators: the current colour space and colour of the graphics
// state. The colour is resolved to a device colour when it is set (painting
// uses it as it is); the Separation and DeviceN components are kept beside
// it with the space's sampled tint transform, for the spot colour of what
// is painted. Every successful colour-setting operator clears the current
// pattern.
//
// With a page device whose UseCIEColor is true, DeviceGray, DeviceRGB and
// DeviceCMYK give way to the DefaultGray, DefaultRGB and DefaultCMYK
// instances of the ColorSpace resource category that are already defined.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ops/op_def.h"

namespace vorn_core {
struct ColorSpace;
}

namespace vorn_ops::color_ops {

// Whether the current page device asks for the CIE-based defaults.
bool is_use_cie_color(const Context& ctx);
// The defined default space that stands in for a device family
// ("DeviceGray", "DeviceRGB", "DeviceCMYK"); nothing when none is defined
// or it cannot be made, and while the decode procedures of another
// default space are being run. May run its decode procedures.
std::optional<vorn_core::ColorSpace> lookup_default_colorspace(Context& ctx, std::string_view family);
// Samples the tint transform of a current Separation or DeviceN space into
// the graphics state's tint table (none for other spaces or when sampling
// fails) and drops the spot components.
void cache_tint_table(Context& ctx);
// Takes k values a tint transform left (missing ones 0) as the colour in
// the alternate space: 1 gray, 3 RGB, 4 CMYK, anything else black.
Status set_color_from_tint_result(Context& ctx, std::uint32_t k);

// setpattern: the pattern dictionary on top (with the components of an
// uncoloured pattern below it) set as setcolor sets it, in a Pattern space
// over the current space when the current space is not a Pattern space.
Status set_pattern(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::color_ops
