#pragma once
// The image operators: `image`, `imagemask` and `colorimage` with operands,
// and `image` and `imagemask` with an image dictionary (ImageType 1, 3 and
// 4). Each checks its operands, reads the sample data from its sources,
// and appends one Image element to the current display list; nothing is
// rasterized here.
//
// When the operands are popped differs by form and is part of the
// language: a procedure source runs with the operands already popped in the
// operand forms, with the dictionary popped in `image` and with it still on
// the stack in `imagemask`; a string or file source is read before the
// operands go. A failure while reading leaves popped what was popped.
//
// No buffer of an image may exceed image_samples::kMaxImageBytes
// (limitcheck), and a buffer that cannot be allocated is VMerror.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::image_ops {

using Matrix6 = std::array<double, 6>;

// Entries of an image dictionary. Keys are looked up without interning
// them: a name never interned is an absent key.
// An Integer, or a Real truncated toward zero (saturated, NaN 0).
std::optional<std::int32_t> dict_get_int(const Context& ctx, vorn_core::EntityId dict, std::string_view key);
// "Decode" when it is an array of numbers only (possibly empty).
std::optional<std::vector<double>> dict_get_decode(const Context& ctx, vorn_core::EntityId dict);
// The first six elements of "ImageMatrix" when they are numbers.
std::optional<Matrix6> dict_get_matrix(const Context& ctx, vorn_core::EntityId dict);
// "MaskColor" when it is an array of Integers only.
std::optional<std::vector<std::int32_t>> dict_get_mask_color(const Context& ctx, vorn_core::EntityId dict);
// A matrix operand: an array (typecheck) of at least six elements
// (rangecheck) whose first six are numbers (typecheck).
std::expected<Matrix6, vorn_core::PsError> extract_matrix(const Context& ctx, const vorn_core::PsObject& m);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::image_ops
