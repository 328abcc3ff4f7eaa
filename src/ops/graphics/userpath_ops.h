#pragma once
// User paths: self-contained path descriptions, as a procedure of path
// operators or in the encoded form [operands operator-string], which the
// operators here append, paint, stroke or hit-test without disturbing the
// current path (ufill and its kin work inside a gsave/grestore pair).
// User-path caching does not exist: ucache is accepted and does nothing.

#include <span>

#include "ops/op_def.h"

namespace vorn_core {
class PsObject;
}

namespace vorn_ops::userpath_ops {

// Interprets a user path into the current path: an executable array or
// packed array runs as a procedure; a literal two-element array
// [operands codes] whose operands are an array, a packed array or an
// encoded number string and whose codes are a string is decoded (codes 0
// to 11 name setbbox, moveto, rmoveto, lineto, rlineto, curveto, rcurveto,
// arc, arcn, arct, closepath and ucache; a byte n of 32 or more repeats the
// next code n - 32 times). Any other literal array or packed array runs as
// a procedure too, and is a typecheck when it leaves operands behind
// (they are taken off). Anything else, and a string of operands that is no
// encoded number string, is a typecheck; a bad code, a dangling repeat byte
// or too few operands a rangecheck. An operator's failure ends the
// interpretation with its status, its operands taken back off the stack.
Status uappend_userpath(Context& ctx, const vorn_core::PsObject& userpath);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::userpath_ops
