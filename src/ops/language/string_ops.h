#pragma once
// String construction and search: string, search and anchorsearch.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::string_ops {

Status op_string(Context& ctx);
Status op_search(Context& ctx);
Status op_anchorsearch(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::string_ops
