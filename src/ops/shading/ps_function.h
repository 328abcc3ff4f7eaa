#pragma once
// Function dictionaries of shadings (FunctionType 0 sampled, 2 exponential,
// 3 stitching), evaluated natively for one input vector: no PostScript
// runs and nothing on the stacks changes. The dictionary is read key by
// key at every evaluation; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::shading_ops {

// Stitching functions nest at most this deep; a deeper (or self-referring)
// one answers limitcheck.
inline constexpr int kMaxFunctionDepth = 32;

// The outputs of the function for the inputs (at least one).
std::expected<std::vector<double>, vorn_core::PsError> evaluate_ps_function(const Context& ctx,
                                                                            vorn_core::EntityId function,
                                                                            std::span<const double> inputs);

// The numbers of an Array entry (Integers and Reals by value, anything else
// 0); nothing when the key is absent or its value is not an Array.
std::optional<std::vector<double>> get_dict_float_vec(const Context& ctx, vorn_core::EntityId dict,
                                                      std::string_view key);
// `count` elements of an array from `offset` on, converted the same way.
std::vector<double> extract_float_array(const Context& ctx, vorn_core::EntityId array, std::uint32_t offset,
                                        std::uint32_t count);

}  // namespace vorn_ops::shading_ops
