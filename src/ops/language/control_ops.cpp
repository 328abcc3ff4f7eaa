/*
 * Checks the operands of the control operators and turns them into entries on the execution stack,
 * without running anything itself. Conditionals push the chosen procedure, while loops fill a loop
 * record and push one entry that refers to it. Room on the execution stack is tested before
 * operands are popped, so an overflow leaves them in place and a later push can ignore its result.
 * The last operators report on the execution stack itself, using one shared filter so that the
 * count and the listing agree.
 */
#include "ops/language/control_ops.h"

#include <algorithm>
#include <string_view>

#include "core/loop_state.h"
#include "ops/op_helpers.h"

namespace vorn_ops::control_ops {

using vorn_core::LoopKind;
using vorn_core::LoopState;
namespace attr = vorn_core::attr;

namespace {
namespace control_flow {

// Starts a loop: its record, and one Loop entry naming it. The caller has
// checked that the execution stack has room.
void start_loop(Context& ctx, LoopState state) {
  PsObject entry = PsObject::loop(ctx.alloc_loop(std::move(state)));
  // The entry is given executable and unlimited attributes, the same as the marker op_stopped
  // pushes.
  entry.set_attrs(attr::kExecutable | attr::kUnlimited);
  (void)ctx.exec_stack.push(entry);
}

// The text execstack shows for an entry that is no object of its own.
std::string_view entry_label(ObjType t) {
  // An empty label tells op_execstack that the entry has no fixed text and must be shown in
  // another way.
  switch (t) {
    case ObjType::Stopped: return "-stopped-";
    case ObjType::Loop: return "-loop-";
    case ObjType::DictPop: return "-dictend-";
    default: return {};
  }
}

// A continuation is judged by its entity alone, because op_execstack shows it as an array over
// that same entity.
bool refers_to_local(const PsObject& e) {
  if (e.is(ObjType::Continuation)) return !e.entity().is_global();
  return refers_to_local_vm(e);
}

// The entries programs see: the NoOp marks the engine and the page cycle
// leave below what they schedule are their own bookkeeping.
bool shown_entry(const PsObject& e) { return !e.is(ObjType::NoOp); }

// Walks the whole stack with the filter op_execstack also applies, so the number found here is
// exactly the number of objects it collects.
std::size_t shown_entry_count(const Context& ctx) {
  const auto items = ctx.exec_stack.items();
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), shown_entry));
}

}  // namespace control_flow
}  // namespace

// Moves the top object, whatever its type, to the execution stack. Room is tested first, since the
// object would be lost if it were popped and then not pushed.
Status op_exec(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  (void)ctx.exec_stack.push(ctx.op_stack.pop());
  return kStatusOk;
}

// Both operands are popped whether or not the condition holds. Room for the procedure is required
// even when the condition is false.
Status op_if(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  // Past the depth test: the top objects read in place.
  const PsObject* top = st.items().data() + st.size() - 1;
  // These are copies, not references into the stack, because both are still read after the pop
  // below.
  const PsObject proc = top[0];
  const PsObject cond = top[-1];
  if (!is_procedure(proc) || !cond.is(ObjType::Boolean)) return kTypeCheck;
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  st.pop_n(2);
  if (cond.as_bool()) (void)ctx.exec_stack.push(proc);
  return kStatusOk;
}

Status op_ifelse(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject* top = st.items().data() + st.size() - 1;
  // References are enough here: the chosen procedure is pushed before the operands are popped, so
  // the slots are still live when they are read.
  const PsObject& p2 = top[0];
  const PsObject& p1 = top[-1];
  const PsObject& cond = top[-2];
  if (!is_procedure(p1) || !is_procedure(p2) || !cond.is(ObjType::Boolean)) return kTypeCheck;
  // The room test is the push's own; the operands go only once it passed.
  if (!ctx.exec_stack.push(cond.as_bool() ? p1 : p2)) return kStackOverflow;
  st.pop_n(3);
  return kStatusOk;
}

// Takes initial value, increment, limit and procedure, the last on top, and only records them; no
// value is compared with the limit here, so a loop record is made even for an empty range.
Status op_for(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 4) return kStackUnderflow;
  const PsObject proc = st.peek(0);
  const PsObject limit = st.peek(1);
  const PsObject inc = st.peek(2);
  const PsObject init = st.peek(3);
  if (!is_procedure(proc) || !init.is_number() || !inc.is_number() || !limit.is_number()) return kTypeCheck;
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  st.pop_n(4);
  LoopState ls;
  ls.kind = LoopKind::For;
  ls.proc = proc;
  // One real among the three numbers puts all of them on the real side. 1 2 5 is kept as integers,
  // whereas 1 0.5 3 is kept as 1.0, 0.5 and 3.0.
  ls.all_integer = init.is(ObjType::Integer) && inc.is(ObjType::Integer) && limit.is(ObjType::Integer);
  if (ls.all_integer) {
    ls.integer_control = init.as_int();
    ls.integer_increment = inc.as_int();
    ls.integer_limit = limit.as_int();
  } else {
    ls.control = init.number();
    ls.increment = inc.number();
    ls.limit = limit.number();
  }
  control_flow::start_loop(ctx, std::move(ls));
  return kStatusOk;
}

// The count must be an integer; a real such as 3.0 is a type error, unlike the index operands of
// the composite operators.
Status op_repeat(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject proc = st.peek(0);
  const PsObject n = st.peek(1);
  if (!is_procedure(proc) || !n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < 0) return kRangeCheck;
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  st.pop_n(2);
  // Zero repetitions consume the operands and create no loop record. The test for a negative count
  // came earlier, so the conversion to unsigned below is exact.
  if (n.as_int() == 0) return kStatusOk;
  LoopState ls;
  ls.kind = LoopKind::Repeat;
  ls.proc = proc;
  ls.count = static_cast<std::uint64_t>(n.as_int());
  control_flow::start_loop(ctx, std::move(ls));
  return kStatusOk;
}

// Needs only a procedure: the record carries no count, limit or target, so nothing in it ends the
// loop.
Status op_loop(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject proc = ctx.op_stack.peek();
  if (!is_procedure(proc)) return kTypeCheck;
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  ctx.op_stack.pop_n(1);
  LoopState ls;
  ls.kind = LoopKind::Loop;
  ls.proc = proc;
  control_flow::start_loop(ctx, std::move(ls));
  return kStatusOk;
}

// The procedure is checked before the target, and the target before the room. A dictionary is
// judged by its own access, the other containers by that of the object on the stack.
Status op_forall(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject proc = st.peek(0);
  const PsObject target = st.peek(1);
  if (!is_procedure(proc)) return kTypeCheck;
  switch (target.type()) {
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::String:
      if (!target.readable()) return kInvalidAccess;
      break;
    case ObjType::Dict:
      if (!dict_readable(ctx, target.entity())) return kInvalidAccess;
      break;
    default:
      return kTypeCheck;
  }
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  st.pop_n(2);
  LoopState ls;
  ls.kind = LoopKind::Forall;
  ls.proc = proc;
  // The record keeps the target object, so the loop can still reach the container after its
  // operand has been popped.
  ls.target = target;
  ls.count = 0;
  // Keys added after the start are not visited.
  if (target.is(ObjType::Dict)) ls.dict_keys = ctx.dicts.keys(target.entity());
  control_flow::start_loop(ctx, std::move(ls));
  return kStatusOk;
}

// These three change no stack. Their outcome travels back as an error status, so the caller must
// tell them from real failures.
Status op_exit(Context&) { return fail(PsError::Exit); }
Status op_stop(Context&) { return fail(PsError::Stop); }
Status op_quit(Context&) { return fail(PsError::Quit); }

// Needs two free slots, one for the marker and one for the object. The marker goes in first and so
// lies underneath, to be reached only once the object above it has finished or been unwound.
Status op_stopped(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.exec_stack.has_room(2)) return kStackOverflow;
  PsObject entry = PsObject::stopped();
  entry.set_attrs(attr::kExecutable | attr::kUnlimited);
  (void)ctx.exec_stack.push(entry);
  (void)ctx.exec_stack.push(ctx.op_stack.pop());
  return kStatusOk;
}

// Works as quit does, but stores the code in the context before answering. A wrong operand type
// leaves quit_requested untouched.
Status op_quitwithcode(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject code = ctx.op_stack.peek();
  if (!code.is(ObjType::Integer)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.quit_requested = code.as_int();
  return fail(PsError::Quit);
}

// Counts the entries before pushing the result on the other stack, so the result has no effect on
// the count.
Status op_countexecstack(Context& ctx) {
  const auto depth = static_cast<std::int32_t>(control_flow::shown_entry_count(ctx));
  return ctx.op_stack.push(PsObject::integer(depth)) ? kStatusOk : kStackOverflow;
}

// Fills the array from its start with the visible entries, bottom of the stack first, and answers
// the filled part. Type, access, global/local, length and copy-on-write are settled before any
// label is made.
Status op_execstack(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject array = ctx.op_stack.peek();
  if (!array.is(ObjType::Array)) return kTypeCheck;
  if (!array.writable()) return kInvalidAccess;
  const bool global = array.entity().is_global();
  // A global array may not receive a local reference from any entry, so a single one refuses the
  // whole request before anything is written.
  if (global) {
    for (const PsObject& e : ctx.exec_stack.items())
      if (control_flow::refers_to_local(e)) return kInvalidAccess;
  }
  const std::size_t n = control_flow::shown_entry_count(ctx);
  if (array.view_length() < n) return kRangeCheck;
  if (auto r = ctx.cow_check_array(array.entity(), array.view_offset(), static_cast<std::uint32_t>(n)); !r)
    return fail(r.error());

  // The entries as objects first: the label strings are allocated, which
  // may move the array store.
  std::vector<PsObject> shown;
  shown.reserve(n);
  for (const PsObject& e : ctx.exec_stack.items()) {
    if (!control_flow::shown_entry(e)) continue;
    if (const std::string_view label = control_flow::entry_label(e.type()); !label.empty()) {
      // Made in the array's VM, so a global array never holds local strings.
      const bool was_global = ctx.vm_global;
      // The VM mode is switched just for this one allocation and put back before the result is
      // tested, so a failed allocation does not leave the wrong mode behind.
      ctx.vm_global = global;
      auto s = ctx.new_string(label);
      ctx.vm_global = was_global;
      if (!s) return fail(s.error());
      shown.push_back(*s);
    } else if (e.is(ObjType::Continuation)) {
      // A continuation is shown as an executable array with the same entity, offset and length,
      // since programs have no such type of their own.
      PsObject a = PsObject::array(e.entity(), e.view_offset(), e.view_length());
      a.set_executable(true);
      shown.push_back(a);
    } else {
      shown.push_back(e);
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    ctx.arrays.set_element(array.entity(), array.view_offset() + static_cast<std::uint32_t>(i), shown[i]);
  // With a 10-element array and 4 visible entries, the result is a view of the first 4 elements;
  // the other 6 keep their values.
  ctx.op_stack.peek_mut() = array.subview(0, static_cast<std::uint32_t>(n));
  return kStatusOk;
}

namespace {
// The leading dot in .quitwithcode is part of the name under which it is looked up.
constexpr OpDef kDefinitions[] = {
    {"exec", op_exec},
    {"if", op_if},
    {"ifelse", op_ifelse},
    {"for", op_for},
    {"repeat", op_repeat},
    {"loop", op_loop},
    {"forall", op_forall},
    {"exit", op_exit},
    {"stop", op_stop},
    {"stopped", op_stopped},
    {"quit", op_quit},
    {".quitwithcode", op_quitwithcode},
    {"countexecstack", op_countexecstack},
    {"execstack", op_execstack},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::control_ops
