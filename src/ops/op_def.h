#pragma once
// What an operator family hands to the operator table: its names, each with
// the plain function that runs it. See op_table.h for how a family joins
// the table.

#include <string_view>

#include "core/error.h"

namespace vorn_ops {

using vorn_core::Context;
using vorn_core::OpHandler;
using vorn_core::Status;

struct OpDef {
  std::string_view name;
  OpHandler handler;
};

}  // namespace vorn_ops
