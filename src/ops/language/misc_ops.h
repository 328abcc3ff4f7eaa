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

// The operand of internaldict.
inline constexpr std::int32_t kInternalDictPassword = 1183615869;

std::span<const OpDef> definitions();

}  // namespace vorn_ops::misc_ops
