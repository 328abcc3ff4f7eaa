#pragma once
// Composite access operators: elements and intervals of strings, arrays,
// packed arrays and dictionaries, and the composite forms of copy. Index
// and count operands may be reals (truncated, saturating; NaN counts as 0).

#include <cstdint>
#include <optional>
#include <span>

#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::composite_ops {

// copy with a string, array, packed array or dictionary on top (reached
// through stack_ops' copy, which also has the integer form).
Status op_copy_composite(Context& ctx);

// An index or count operand: an integer, or a real truncated towards zero
// and saturated to 32 bits (NaN gives 0); nothing for other types.
std::optional<std::int32_t> index_operand(const vorn_core::PsObject& o) noexcept;

std::span<const OpDef> definitions();

}  // namespace vorn_ops::composite_ops
