#pragma once
// Pieces of the execution loop shared by its source files; not for other
// components.

#include <atomic>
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

// The cancel flag, or a run that error dispatch has ended. A plain load of
// the flag's address: no reference count is touched.
inline bool cancelled(const Context& ctx) noexcept {
  if (ctx.handler_limit_reached) [[unlikely]]
    return true;
  const std::atomic<bool>* flag = ctx.cancel.get();
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// The attribute byte of a Continuation made from an executable array.
inline constexpr std::uint8_t kContinuationAttrs = vorn_core::attr::kExecutable | vorn_core::attr::kNewComposite;

// Executes one entry popped from the execution stack by a loop that runs
// down to `floor`: entries above it that the loop would pop next may be run
// in the same call.
Status eval_entry(Context& ctx, PsObject entry, std::size_t floor);

// Runs the procedure window (storage, start offset, length) in place from
// its first element; `attrs` is the byte that Continuations for its rest
// carry. What the loop running down to `floor` would pop next (the
// procedures it calls, the rest of its callers, rounds of loops) runs here
// as well, leaving the execution stack as the loop would have.
Status run_procedure(Context& ctx, EntityId storage, std::uint32_t offset, std::uint32_t length,
                     std::uint8_t attrs, std::size_t floor);

// Executes an executable array: nothing for an empty one.
inline Status run_array(Context& ctx, const PsObject& proc, std::size_t floor) {
  return run_procedure(ctx, proc.entity(), proc.view_offset(), proc.view_length(), kContinuationAttrs, floor);
}

// One round of the loop whose Loop entry was just popped (with
// exec_stack.pop(), so its record is still live): re-arms the entry and
// answers in `body` the procedure to run now, or releases the record when
// the loop is over (`body` then stays null).
Status loop_round(Context& ctx, PsObject entry, PsObject& body);

// One token of an executable string or file, executed or placed.
Status exec_string(Context& ctx, PsObject string);
Status exec_file(Context& ctx, PsObject file);

}  // namespace vorn_engine::detail
