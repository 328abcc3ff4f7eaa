#pragma once
// Colour-space operands turned into the graphics state's ColorSpace value:
// a family name, or an array whose first element names the family. The
// parsers copy what they need out of the operand (CIE parameters, lookup
// strings, colorant names), so later changes to the operand do not change
// the space; procedures (Indexed lookups, tint transforms) are kept as
// objects and run by the callers: the decode tables and the lookup table
// here, the tint table by the colour operators.
//
// Nothing here pops or pushes operands or changes the graphics state,
// except resolve_indexed_proc_lookup, which runs the lookup procedure on
// the caller's operand stack.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/graphics_state.h"
#include "core/object.h"
#include "graphics/color.h"
#include "ops/op_def.h"

namespace vorn_core {
class NameTable;
}

namespace vorn_ops::color_spaces {

using vorn_core::ColorSpace;
using vorn_core::EntityId;
using vorn_core::PsError;
using vorn_core::PsObject;

// A profile read from a DataSource file is at most this long; a longer
// stream (or one that never ends) gives no profile.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 26;

// The family name of a space kind ("DeviceGray" ... "Pattern"), by variant
// number; empty for a number past the last family.
std::string_view family_name(std::size_t kind) noexcept;
// The variant number of a family name, compared as exact bytes.
std::optional<std::size_t> family_kind(std::string_view name) noexcept;
// DeviceGray, DeviceRGB or DeviceCMYK for kinds 0 to 2.
ColorSpace device_space(std::size_t kind);

// How many components a colour of the space has: 1, 3 or 4 for the
// device and CIE families, n for ICCBased, one index for Indexed, one tint
// for Separation, one per colorant for DeviceN.
std::uint32_t component_count(const ColorSpace& space) noexcept;

// The process channels (the CMYK channel mask of the paint records) that
// painting in the space puts ink on, for overprint: all four for
// DeviceCMYK and four-component ICCBased spaces, an Indexed space's base's,
// the union of the colorants Separation and DeviceN name, and none for
// every other space, whose colours are not inks.
std::uint8_t painted_channels(const ColorSpace& space) noexcept;

// The process inks a Separation or DeviceN colour of these tints puts
// down, which overprinting leaves the other inks beside (the colour's
// reserved_cmyk), by the colorants' names as painted_channels reads them;
// none for other spaces, and none for a DeviceN space given other than one
// tint a colorant.
std::optional<vorn_graphics::Cmyk> process_inks(const ColorSpace& space, std::span<const double> tints);

// Whether painting in the space makes no marks at all: a Separation space
// of the colorant None, or a DeviceN space every colorant of which is None.
bool makes_no_marks(const ColorSpace& space) noexcept;

struct ResolvedSpace {
  ColorSpace space;
  std::uint32_t components = 0;
};

// Any operand: the family dispatch. Neither the array's access nor the
// procedures are looked at here.
std::expected<ResolvedSpace, PsError> resolve_color_space_from_obj(Context& ctx, const PsObject& operand);

// Element k of the operand is the array element at offset + k; the caller
// has checked the array's length.
std::expected<ColorSpace, PsError> parse_indexed_colorspace(Context& ctx, EntityId array, std::uint32_t offset);
std::expected<ColorSpace, PsError> parse_separation_colorspace(Context& ctx, EntityId array, std::uint32_t offset);
std::expected<ColorSpace, PsError> parse_devicen_colorspace(Context& ctx, EntityId array, std::uint32_t offset);
std::expected<ColorSpace, PsError> parse_iccbased_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                             std::uint32_t length);
std::expected<ColorSpace, PsError> parse_cie_a_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                          std::uint32_t length);
std::expected<ColorSpace, PsError> parse_cie_abc_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                            std::uint32_t length);
std::expected<ColorSpace, PsError> parse_cie_def_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                            std::uint32_t length);
std::expected<ColorSpace, PsError> parse_cie_defg_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                             std::uint32_t length);

// The alternate of a Separation or DeviceN space: one of the three device
// names, with its component count.
std::expected<std::pair<ColorSpace, std::uint32_t>, PsError> parse_alt_space_name(const vorn_core::NameTable& names,
                                                                                  const PsObject& element);

// The numbers of an array entry (integers converted, other elements 0), or
// a copy of the defaults when the entry is missing or not an array. The
// caller decides whether the length suffices.
std::vector<double> get_cie_float_array(const Context& ctx, EntityId dict, std::string_view key,
                                        std::span<const double> defaults);
// The first N numbers of the entry, or the defaults when it holds fewer.
template <std::size_t N>
std::array<double, N> get_cie_numbers(const Context& ctx, EntityId dict, std::string_view key,
                                      const std::array<double, N>& defaults) {
  const std::vector<double> v = get_cie_float_array(ctx, dict, key, defaults);
  if (v.size() < N) return defaults;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
  return out;
}

// The white point a CIE space has when its own is not usable.
inline constexpr std::array<double, 3> kDefaultWhitePoint{0.9505, 1.0, 1.089};

// RangeABC, MatrixABC, RangeLMN, MatrixLMN and WhitePoint of a CIE
// dictionary, each with its default; no decode tables.
vorn_graphics::CieAbcParams extract_cie_abc_params(const Context& ctx, EntityId dict);

// The colour a space starts with when it is set.
vorn_graphics::DeviceColor default_color_for_space(const ColorSpace& space, Context& ctx);

// An Indexed space whose lookup is a procedure, with the procedure run once
// per index into a byte table; every other space comes back unchanged. The
// procedure runs on the caller's operand stack.
std::expected<ColorSpace, PsError> resolve_indexed_proc_lookup(Context& ctx, const ColorSpace& space);

}  // namespace vorn_ops::color_spaces
