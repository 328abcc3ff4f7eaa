#pragma once
// Relational, boolean and bitwise operators.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::relational_ops {

Status op_bitshift(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::relational_ops
