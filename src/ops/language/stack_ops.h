#pragma once
// Stack operators: rearrange the operand stack without looking inside the
// objects. `copy` picks the stack or the composite form by the top
// operand.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::stack_ops {

// Also the handler of `.setinteractivepaint` (misc_ops).
Status op_pop(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::stack_ops
