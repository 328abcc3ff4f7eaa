#pragma once
// Parameter operators. User parameters are the one channel through which a
// program changes interpreter limits (MaxOpStack and MaxExecStack become the
// operand- and execution-stack limits); system, device and distiller
// parameters are accepted and reported but change nothing. The two
// password system parameters are never handed out.

#include <cstddef>
#include <span>

#include "ops/op_def.h"

namespace vorn_ops::param_ops {

// Largest stack limit the user parameters can set: a program asking for
// more gets this many entries, so that it runs out of stack before the
// process runs out of memory. The parameter keeps the value asked for.
inline constexpr std::size_t kMaxStackLimit = std::size_t{1} << 24;

// Applies MaxOpStack and MaxExecStack of UserParams as the stack limits
// (each only when it is an integer above 0). setuserparams does it on every
// call, restore after bringing earlier user parameters back; so should
// whoever else restores a save level.
void apply_stack_limits(Context& ctx);

// The six operators.
std::span<const OpDef> definitions();
// setdistillerparams (setsystemparams' body) and currentdistillerparams,
// which the table registers only in PDF output mode.
std::span<const OpDef> pdf_authoring_definitions();

}  // namespace vorn_ops::param_ops
