#pragma once
// Stack operators: rearrange the operand stack without looking inside the
// objects. `copy` reaches op_copy through the table's dispatcher, which
// picks the stack or the composite form by the top operand.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::stack_ops {

Status op_pop(Context& ctx);  // also `.setinteractivepaint`
Status op_exch(Context& ctx);
Status op_dup(Context& ctx);
Status op_copy(Context& ctx);  // the integer form
Status op_index(Context& ctx);
Status op_roll(Context& ctx);
Status op_clear(Context& ctx);
Status op_count(Context& ctx);
Status op_mark(Context& ctx);
Status op_cleartomark(Context& ctx);
Status op_counttomark(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::stack_ops
