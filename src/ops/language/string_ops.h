#pragma once
// String construction and search: string, search and anchorsearch.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::string_ops {

std::span<const OpDef> definitions();

}  // namespace vorn_ops::string_ops
