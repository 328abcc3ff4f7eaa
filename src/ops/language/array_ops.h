#pragma once
// Array construction: array, ], >>, aload, astore, reverse and printarray.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::array_ops {

std::span<const OpDef> definitions();

}  // namespace vorn_ops::array_ops
