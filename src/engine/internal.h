#pragma once
// Pieces of the execution loop shared by its source files; not for other
// components.

#include <cstdint>

#include "core/context_core.h"

namespace vorn_engine::detail {

using vorn_core::Context;
using vorn_core::EntityId;
using vorn_core::PsError;
using vorn_core::PsObject;
using vorn_core::Status;
using vorn_core::kStatusOk;

inline constexpr Status kStackOverflow = vorn_core::to_status(PsError::StackOverflow);

inline Status push_operand(Context& ctx, const PsObject& o) {
  return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow;
}
inline Status push_exec(Context& ctx, const PsObject& o) {
  return ctx.exec_stack.push(o) ? kStatusOk : kStackOverflow;
}

// The attribute byte of a Continuation made from an executable array.
inline constexpr std::uint8_t kContinuationAttrs = vorn_core::attr::kExecutable | vorn_core::attr::kNewComposite;

// Runs the procedure window (storage, start offset, length) in place from
// its first element; `attrs` is the byte that Continuations for its rest
// carry.
Status run_procedure(Context& ctx, EntityId storage, std::uint32_t offset, std::uint32_t length,
                     std::uint8_t attrs);

// Executes an executable array: nothing for an empty one.
inline Status run_array(Context& ctx, const PsObject& proc) {
  if (proc.view_length() == 0) return kStatusOk;
  return run_procedure(ctx, proc.entity(), proc.view_offset(), proc.view_length(), kContinuationAttrs);
}

// One round of the loop whose Loop entry was just popped (with
// exec_stack.pop(), so its record is still live): re-arms the entry and
// runs the body, or releases the record when the loop is over.
Status loop_step(Context& ctx, PsObject entry);

// One token of an executable string or file, executed or placed.
Status exec_string(Context& ctx, PsObject string);
Status exec_file(Context& ctx, PsObject file);

}  // namespace vorn_engine::detail
