#pragma once
// Control operators. None runs a procedure itself: they check and pop their
// operands and push work on the execution stack (the procedure, a Stopped
// entry, or a Loop entry naming a new loop record), which the engine then
// performs; stop, exit and quit only answer their control outcome.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::control_ops {

Status op_exec(Context& ctx);
Status op_if(Context& ctx);
Status op_ifelse(Context& ctx);
Status op_for(Context& ctx);
Status op_repeat(Context& ctx);
Status op_loop(Context& ctx);
Status op_forall(Context& ctx);
Status op_exit(Context& ctx);
Status op_stop(Context& ctx);
Status op_stopped(Context& ctx);
Status op_quit(Context& ctx);
Status op_quitwithcode(Context& ctx);  // `.quitwithcode`
Status op_countexecstack(Context& ctx);
Status op_execstack(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::control_ops
