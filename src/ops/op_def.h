#pragma once
// What an operator family hands to the operator table: its names, each with
// the plain function that runs it. See op_table.h for how a family joins
// the table.

#include <string_view>

#include "core/error.h"

namespace vorn_core {
class Context;
}

namespace vorn_ops {

using vorn_core::Context;
using vorn_core::Status;

// Every operator: takes the Context, answers 255 (vorn_core::kStatusOk) or
// a PsError code. Operands are checked before anything changes, and stay in
// place on every error.
using Handler = Status (*)(Context&);

struct OpDef {
  std::string_view name;
  Handler handler;
};

}  // namespace vorn_ops
