#pragma once
// Arithmetic operators and the pseudo-random generator. Integer results
// never wrap: a sum, difference, product or negation outside 32 bits is a
// real holding the exact double result.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::math_ops {

std::span<const OpDef> definitions();

}  // namespace vorn_ops::math_ops
