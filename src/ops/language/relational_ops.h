#pragma once
// Relational, boolean and bitwise operators, and the two comparisons behind
// them.

#include <expected>
#include <span>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::relational_ops {

// The equality of eq and ne: numbers by value (1 and 1.0 are equal, NaN
// equals nothing), names and strings by their bytes (also with each
// other), both kinds of mark with each other, arrays, dictionaries, files
// and operators by identity, packed arrays by identity or element by
// element; saves, fonts and gstates never. Never fails.
bool objects_equal(const Context& ctx, const vorn_core::PsObject& a, const vorn_core::PsObject& b);

// The ordering of gt, ge, lt and le for a (the deeper operand) and b: -1,
// 0 or 1. Strings by their unsigned bytes (a prefix is the smaller), numbers
// by value; typecheck for other pairs, invalidaccess for an unreadable
// string, undefinedresult for a NaN.
std::expected<int, vorn_core::PsError> objects_compare(const Context& ctx, const vorn_core::PsObject& a,
                                                      const vorn_core::PsObject& b);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::relational_ops
