#pragma once
// Control operators. None runs a procedure itself: they check and pop their
// operands and push work on the execution stack (the procedure, a Stopped
// entry, or a Loop entry naming a new loop record), which the engine then
// performs; stop, exit and quit only answer their control outcome.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::control_ops {

std::span<const OpDef> definitions();

}  // namespace vorn_ops::control_ops
