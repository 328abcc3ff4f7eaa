#pragma once
// bind and packed arrays, and the miscellaneous operators that belong to no
// other family (join, .error, .systemundef, .nextfid, internaldict, the
// clocks, the cache parameters, overprint, and those that accept their
// operands and do nothing more).

#include <span>

#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::misc_ops {

// Replaces, in place, each executable name of the procedure whose current
// value is an operator by that operator, and binds the executable arrays
// nested in it the same way. Arrays without write access are left alone
// with everything in them; names bound to anything else stay names. Each
// view is bound once per call, so a procedure that contains itself ends
// the walk there. Cannot fail.
void bind_procedure(Context& ctx, const vorn_core::PsObject& proc);

Status op_bind(Context& ctx);
Status op_setpacking(Context& ctx);
Status op_currentpacking(Context& ctx);
Status op_packedarray(Context& ctx);

Status op_realtime(Context& ctx);
Status op_usertime(Context& ctx);
Status op_join(Context& ctx);
// `.error`
Status op_error(Context& ctx);
Status op_setoverprint(Context& ctx);
Status op_currentoverprint(Context& ctx);
Status op_setcacheparams(Context& ctx);
Status op_currentcacheparams(Context& ctx);
Status op_cachestatus(Context& ctx);
Status op_setcachelimit(Context& ctx);
Status op_setvmthreshold(Context& ctx);
Status op_ucachestatus(Context& ctx);
Status op_setucacheparams(Context& ctx);
Status op_resetfile(Context& ctx);
// `.nextfid`
Status op_nextfid(Context& ctx);
// `.systemundef`
Status op_systemundef(Context& ctx);
Status op_echo(Context& ctx);
Status op_exechistorystack(Context& ctx);
Status op_internaldict(Context& ctx);

// The operand of internaldict.
inline constexpr std::int32_t kInternalDictPassword = 1183615869;

std::span<const OpDef> definitions();

}  // namespace vorn_ops::misc_ops
