#pragma once
// `shfill`: a shading dictionary turned into one display element over the
// current clip. Function-based shadings (type 1) become a 256 x 256 RGB
// image, axial and radial ones (types 2 and 3) ramps of 65 colour stops,
// meshes and patch meshes (types 4 to 7) the triangles and patches of the
// graphics model's decoders. Nothing is rasterized here.
//
// Colour functions and tint transforms that are procedures run on the
// caller's operand stack; what they leave on an error stays there. On
// every error the dictionary stays on the stack and nothing is appended.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "graphics/paint_records.h"
#include "ops/op_def.h"

namespace vorn_core {
struct ColorSpace;
}

namespace vorn_ops::shading_ops {

using vorn_core::ColorSpace;
using vorn_core::EntityId;
using vorn_core::PsError;
using vorn_graphics::ColorStop;
using vorn_graphics::DeviceColor;
using vorn_graphics::Matrix6;
using vorn_graphics::Rect4;
using vorn_graphics::ShadingColorSpace;

// Pixels a side of the image a function-based shading becomes.
inline constexpr int kType1Side = 256;
// Stops of the ramp of an axial or radial shading.
inline constexpr int kRampStops = 65;

// The colour space recorded with an element, for writers that name it.
ShadingColorSpace capture_shading_color_space(const Context& ctx, const ColorSpace& space);
// Components of the space (for Separation and DeviceN: of its alternate)
// as a device colour.
DeviceColor components_to_device_color(std::span<const double> components, const ColorSpace& space,
                                       vorn_graphics::IccCache& icc);
// Tints through the tint transform of a Separation or DeviceN space: the
// alternate's components. Other spaces give the components back.
std::expected<std::vector<double>, PsError> convert_tint_color(Context& ctx, std::span<const double> components,
                                                               const ColorSpace& space);
// `count` stops of the function (a dictionary or a procedure) evenly over
// [t0, t1], the first at t0 and the last at t1.
std::expected<std::vector<ColorStop>, PsError> sample_function_stops(Context& ctx, const vorn_core::PsObject& function,
                                                                     std::uint32_t components, const ColorSpace& space,
                                                                     double t0, double t1, int count);
std::optional<Rect4> get_dict_bbox(const Context& ctx, EntityId dict);
// The Background of a shading dictionary as a colour of its ColorSpace;
// nothing without one (or with one that is no array). shfill paints no
// background: only a shading pattern's fills do.
std::expected<std::optional<DeviceColor>, PsError> shading_background(Context& ctx, EntityId shading);
std::array<bool, 2> get_dict_extend(const Context& ctx, EntityId dict);
// The numbers of mesh vertex records (`leading` numbers, then the tint
// components) with the tints converted to the alternate space's
// components; the new component count.
std::expected<std::pair<std::vector<double>, std::uint32_t>, PsError> convert_vertex_array_colors(
    Context& ctx, std::span<const double> numbers, std::uint32_t components, const ColorSpace& space,
    std::size_t leading);

// shfill itself: makepattern paints a shading pattern's cell with it.
Status op_shfill(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::shading_ops
