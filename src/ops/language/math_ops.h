#pragma once
// Arithmetic operators and the pseudo-random generator. Integer results
// never wrap: a sum, difference, product or negation outside 32 bits is a
// real holding the exact double result.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::math_ops {

Status op_add(Context& ctx);
Status op_sub(Context& ctx);
Status op_mul(Context& ctx);
Status op_div(Context& ctx);
Status op_idiv(Context& ctx);
Status op_mod(Context& ctx);
Status op_abs(Context& ctx);
Status op_neg(Context& ctx);
Status op_ceiling(Context& ctx);
Status op_floor(Context& ctx);
Status op_round(Context& ctx);
Status op_truncate(Context& ctx);
Status op_sqrt(Context& ctx);
Status op_exp(Context& ctx);
Status op_ln(Context& ctx);
Status op_log(Context& ctx);
Status op_sin(Context& ctx);
Status op_cos(Context& ctx);
Status op_atan(Context& ctx);
Status op_rand(Context& ctx);
Status op_srand(Context& ctx);
Status op_rrand(Context& ctx);
Status op_max(Context& ctx);
Status op_min(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::math_ops
