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
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::shading_ops {

// Stitching functions nest at most this deep; a deeper (or self-referring)
// one answers limitcheck.
inline constexpr int kMaxFunctionDepth = 32;

// A sampled function's file DataSource gives at most this many bytes; a
// Size that asks for more answers limitcheck.
inline constexpr std::uint64_t kMaxFunctionFileBytes = std::uint64_t{1} << 28;

// The samples of the sampled functions whose DataSource is a file (a
// ReusableStreamDecode filter over a procedure, say), by function
// dictionary: read when the shading that uses them is made, from where the
// file stands, as many bytes as Size asks for or up to its end.
struct FunctionData {
  std::vector<std::pair<vorn_core::EntityId, std::vector<std::uint8_t>>> files;
  const std::vector<std::uint8_t>* find(vorn_core::EntityId function) const;
};
// The files of the function and of the functions it stitches; ioerror
// when one cannot be read.
std::expected<FunctionData, vorn_core::PsError> read_function_data(Context& ctx, const vorn_core::PsObject& function);

// The outputs of the function for the inputs (at least one). A sampled
// function with a file DataSource takes its samples from `files`
// (typecheck when they hold none for it).
std::expected<std::vector<double>, vorn_core::PsError> evaluate_ps_function(const Context& ctx,
                                                                            vorn_core::EntityId function,
                                                                            std::span<const double> inputs,
                                                                            const FunctionData& files = {});

// The numbers of an Array entry (Integers and Reals by value, anything else
// 0); nothing when the key is absent or its value is not an Array.
std::optional<std::vector<double>> get_dict_float_vec(const Context& ctx, vorn_core::EntityId dict,
                                                      std::string_view key);
// `count` elements of an array from `offset` on, converted the same way.
std::vector<double> extract_float_array(const Context& ctx, vorn_core::EntityId array, std::uint32_t offset,
                                        std::uint32_t count);

}  // namespace vorn_ops::shading_ops
