#pragma once
// The device-parameter operators of the graphics state. So far the
// transfer function: its procedure is kept for currenttransfer and sampled
// once, when it is set, into the shared table that painted elements carry.

#include <expected>
#include <span>

#include "core/error.h"
#include "core/object.h"
#include "graphics/paint_records.h"
#include "ops/op_def.h"

namespace vorn_ops::halftone_ops {

// The procedure at i/255, i = 0 .. 255, each result clamped into [0, 1]
// (a result that is not a number, or none, gives the input). No table for
// an empty procedure or one that samples as the identity.
std::expected<vorn_graphics::SharedDoubles, vorn_core::PsError> sample_transfer(Context& ctx,
                                                                               const vorn_core::PsObject& proc);

Status op_settransfer(Context& ctx);
Status op_currenttransfer(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::halftone_ops
