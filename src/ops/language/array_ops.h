#pragma once
// Array construction: array, ], >>, aload, astore, reverse and printarray.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::array_ops {

Status op_array(Context& ctx);
Status op_aload(Context& ctx);
Status op_astore(Context& ctx);
Status op_reverse(Context& ctx);
Status op_printarray(Context& ctx);
// `]`
Status op_array_end(Context& ctx);
// `>>`
Status op_dict_end(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::array_ops
