#include "engine/eval.h"

#include <atomic>
#include <string>

#include "engine/internal.h"

namespace vorn_engine {

using namespace vorn_core;
using detail::kStackOverflow;
using detail::push_exec;
using detail::push_operand;

namespace {

constexpr Status kUndefined = to_status(PsError::Undefined);

bool is_internal_entry(const PsObject& o) noexcept { return static_cast<std::uint8_t>(o.type()) > 15; }

bool cancelled(const Context& ctx) noexcept {
  return ctx.cancel && ctx.cancel->load(std::memory_order_relaxed);
}

// Calls the operator with that table index; a failure records its name as
// the failing command (also for quit, stop and exit, which dispatch may
// later consume).
inline Status call_operator(Context& ctx, std::uint16_t index) {
  if (index >= ctx.operators.size()) [[unlikely]]
    return to_status(PsError::Unregistered);
  const Status s = ctx.operators[index].handler(ctx);
  if (s != kStatusOk) [[unlikely]]
    ctx.error_command = ctx.operators[index].name;
  return s;
}

void write_text(Context& ctx, std::string_view text) {
  if (!ctx.output) return;
  // A failing text output must not change what the dispatch answers.
  (void)ctx.output->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A DictPop entry met on the execution stack: its dictionary leaves the
// dictionary stack when it is on top.
void honour_dict_pop(Context& ctx, const PsObject& entry) {
  if (!ctx.dict_stack.empty() && ctx.dict_stack.back() == entry.entity()) {
    ctx.dict_stack.pop_back();
    ctx.bump_generation();
  }
}

// A stop unwinding down to `base`: true when a Stopped entry caught it (the
// stack is cut to just below that entry), false when none lies above base
// (the stack is cut back to base).
bool unwind_stop(Context& ctx, std::size_t base) {
  for (std::size_t i = ctx.exec_stack.size(); i > base; --i) {
    const PsObject e = ctx.exec_stack.at(i - 1);
    if (e.is(ObjType::DictPop)) {
      honour_dict_pop(ctx, e);
    } else if (e.is(ObjType::Stopped)) {
      ctx.exec_truncate(i - 1);
      return true;
    }
  }
  ctx.exec_truncate(base);
  return false;
}

enum class ExitEnd : std::uint8_t { Loop, Stopped, None };

// An exit unwinding down to `base`: a Loop entry ends it (cut to just below
// the entry, the loop is over); a Stopped entry met first stays (cut to just
// above it); with neither the stack is cut back to base.
ExitEnd unwind_exit(Context& ctx, std::size_t base) {
  for (std::size_t i = ctx.exec_stack.size(); i > base; --i) {
    const PsObject e = ctx.exec_stack.at(i - 1);
    if (e.is(ObjType::DictPop)) {
      honour_dict_pop(ctx, e);
    } else if (e.is(ObjType::Loop)) {
      ctx.exec_truncate(i - 1);
      return ExitEnd::Loop;
    } else if (e.is(ObjType::Stopped)) {
      ctx.exec_truncate(i);
      return ExitEnd::Stopped;
    }
  }
  ctx.exec_truncate(base);
  return ExitEnd::None;
}

// What a stop or an exit that the entry just run raised does to the
// execution stack above `base`. The loop goes on (kStatusOk) when something
// there caught it: a Stopped entry a stop (true is pushed; stackoverflow
// when it finds no room), a Loop entry an exit. Otherwise the code comes
// back unchanged and the stack is cut as unwind_stop and unwind_exit say.
// Any other code comes back untouched.
Status unwind(Context& ctx, Status s, std::size_t base) {
  switch (s) {
    case to_status(PsError::Stop):
      if (ctx.exec_stack.size() <= base || !unwind_stop(ctx, base)) return s;
      return ctx.op_stack.push(PsObject::boolean(true)) ? kStatusOk : kStackOverflow;
    case to_status(PsError::Exit):
      if (ctx.exec_stack.size() <= base || unwind_exit(ctx, base) != ExitEnd::Loop) return s;
      return kStatusOk;
    default:
      return s;
  }
}

// Synchronous runs nested in one another (an operator running a procedure
// whose operator runs a procedure ...) each hold a stretch of the thread's
// stack; the depth is a property of that stack, hence per thread.
thread_local int g_sync_nesting = 0;

// An entry popped but not executed: a Loop entry's record goes with it.
void drop_entry(Context& ctx, const PsObject& o) {
  if (o.is(ObjType::Loop)) ctx.release_loop(o.index());
}

// What an error handler needs to run: room on the operand stack for the
// command and its own work, room on the execution stack for its procedures.
constexpr std::size_t kHandlerOperandRoom = 32;
constexpr std::size_t kHandlerExecRoom = 32;
constexpr std::size_t kHandlerExecReserve = 64;

// An overflowing operand stack moves into one array (local VM), which takes
// the stack's place: the handler has room and the report still shows what
// the stack held. A full execution stack lends the handler a reserve until
// the stack unwinds. Without them a program that overflows a stack could
// neither be caught by stopped nor reported.
void make_room_for_handler(Context& ctx, PsError err) {
  if (!ctx.op_stack.has_room(1) || (err == PsError::StackOverflow && !ctx.op_stack.has_room(kHandlerOperandRoom))) {
    const bool was_global = ctx.vm_global;
    ctx.vm_global = false;
    auto parked = ctx.new_array(ctx.op_stack.items());
    ctx.vm_global = was_global;
    ctx.op_stack.clear();
    if (parked) (void)ctx.op_stack.push(*parked);
  }
  if (!ctx.exec_stack.has_room(kHandlerExecRoom)) (void)ctx.exec_stack.open_reserve(kHandlerExecReserve);
}

}  // namespace

namespace detail {

Status run_procedure(Context& ctx, EntityId e, std::uint32_t off, std::uint32_t n, std::uint8_t attrs) {
  // While one of its operators runs the procedure is on no stack: restore
  // learns of it here, so that it does not drop the procedure under us.
  struct Running {
    Context& ctx;
    std::optional<EntityId> outer;
    ~Running() { ctx.running_procedure = outer; }
  } running{ctx, ctx.running_procedure};
  ctx.running_procedure = e;
  // Elements are read through a pointer into the array store, refreshed
  // after every operator call: an operator may allocate (moving the store's
  // buffer) or even rewrite this very procedure.
  const PsObject* el = ctx.arrays.get(e, off, n).data();
  auto rest_from = [&](std::uint32_t next) { return PsObject::continuation(e, off, n, next, attrs); };
  for (std::uint32_t i = 0; i < n; ++i) {
    const PsObject x = el[i];
    std::uint16_t op;
    switch (x.type()) {
      case ObjType::Name: {
        if (!x.executable()) {
          if (!ctx.op_stack.push(x)) [[unlikely]]
            return kStackOverflow;
          continue;
        }
        const std::optional<PsObject> v = ctx.dict_load(x.as_name());
        if (!v) [[unlikely]] {
          ctx.error_command = x.as_name();
          if (i + 1 < n && !ctx.exec_stack.push(rest_from(i + 1))) return kStackOverflow;
          return kUndefined;
        }
        if (v->is(ObjType::Operator) && v->executable()) {
          op = v->op_index();
          break;
        }
        if (i + 1 < n && !ctx.exec_stack.push(rest_from(i + 1))) return kStackOverflow;
        return v->executable() ? push_exec(ctx, *v) : push_operand(ctx, *v);
      }
      case ObjType::Operator:
        op = x.op_index();
        break;
      case ObjType::String:
      case ObjType::Dict:
      case ObjType::File:
      case ObjType::Save:
      case ObjType::Font:
      case ObjType::GState:
        if (x.executable()) {
          if (i + 1 < n && !ctx.exec_stack.push(rest_from(i + 1))) return kStackOverflow;
          return push_exec(ctx, x);
        }
        [[fallthrough]];
      default:
        // Numbers, booleans, marks, null and nested procedures are data.
        if (!ctx.op_stack.push(x)) [[unlikely]]
          return kStackOverflow;
        continue;
    }

    const std::size_t depth = ctx.exec_stack.size();
    // In tail position the procedure is over before its last operator
    // runs, as if popped: a restore there may drop it.
    if (i + 1 == n) ctx.running_procedure = running.outer;
    const Status s = call_operator(ctx, op);
    if (s == kStatusOk) [[likely]] {
      if (ctx.exec_stack.size() <= depth) [[likely]] {
        if (i + 1 == n) return kStatusOk;
        el = ctx.arrays.get(e, off, n).data();
        continue;
      }
      // The operator pushed work: the rest of this procedure goes below it.
      // In tail position nothing is left behind.
      if (i + 1 < n) {
        if (auto r = ctx.exec_stack.insert_at(depth, rest_from(i + 1)); !r) return to_status(r.error());
      }
      return kStatusOk;
    }
    // A handler that returns normally from the error resumes behind the
    // failing element.
    if (i + 1 < n && !ctx.exec_stack.push(rest_from(i + 1))) return kStackOverflow;
    return s;
  }
  return kStatusOk;
}

}  // namespace detail

namespace eval {

namespace {
Status run_sync(Context& ctx, std::size_t base);
}

void install(Context& ctx) { ctx.exec_callback = &exec_sync; }

Status eval_one(Context& ctx, PsObject o) {
  switch (o.type()) {
    case ObjType::Name: {
      if (!o.executable()) return push_operand(ctx, o);
      const std::optional<PsObject> v = ctx.dict_load(o.as_name());
      if (!v) [[unlikely]] {
        ctx.error_command = o.as_name();
        return kUndefined;
      }
      if (!v->executable()) return push_operand(ctx, *v);
      // Operators and procedures run at once: pushing them would only have
      // the loop pop them again next.
      if (v->is(ObjType::Operator)) return call_operator(ctx, v->op_index());
      if (v->is(ObjType::Array)) return detail::run_array(ctx, *v);
      return push_exec(ctx, *v);
    }
    case ObjType::Operator:
      return call_operator(ctx, o.op_index());
    case ObjType::Array:
      return o.executable() ? detail::run_array(ctx, o) : push_operand(ctx, o);
    case ObjType::Continuation:
      return detail::run_procedure(ctx, o.entity(), o.view_offset(), o.view_length(), o.attrs());
    case ObjType::Loop:
      return detail::loop_step(ctx, o);
    case ObjType::String:
      return o.executable() ? detail::exec_string(ctx, o) : push_operand(ctx, o);
    case ObjType::File:
      return o.executable() ? detail::exec_file(ctx, o) : push_operand(ctx, o);
    case ObjType::Stopped:
      return push_operand(ctx, PsObject::boolean(false));
    case ObjType::NoOp:
      return kStatusOk;
    case ObjType::DictPop:
      honour_dict_pop(ctx, o);
      return kStatusOk;
    default:
      // Null, marks, booleans, numbers, packed arrays (never run), dicts,
      // saves, fonts and gstates: data, executable or not.
      return push_operand(ctx, o);
  }
}

Status eval(Context& ctx) {
  for (;;) {
    if (ctx.exec_stack.empty()) return kStatusOk;
    PsObject o = ctx.exec_stack.pop();
    if (cancelled(ctx)) [[unlikely]] {
      drop_entry(ctx, o);
      return to_status(PsError::Quit);
    }
    Status s;
    if (o.push_as_data()) [[unlikely]] {
      o.set_push_as_data(false);
      s = push_operand(ctx, o);
    } else if (o.executable() || is_internal_entry(o)) {
      s = eval_one(ctx, o);
    } else {
      s = push_operand(ctx, o);
    }
    if (s == kStatusOk) [[likely]]
      continue;

    if (s == to_status(PsError::Quit)) return kStatusOk;
    s = unwind(ctx, s, 0);
    if (s == kStatusOk) continue;
    // At the bottom a stop that nothing caught ends the run; an exit outside
    // every loop is an error.
    if (s == to_status(PsError::Stop)) return s;
    if (s == to_status(PsError::Exit)) s = to_status(PsError::InvalidExit);
    VORN_TRY(dispatch_error(ctx, s));
  }
}

Status exec_sync(Context& ctx, PsObject obj) {
  if (g_sync_nesting >= kMaxSyncNesting) return to_status(PsError::LimitCheck);
  const std::size_t base = ctx.exec_stack.size();
  if (!ctx.exec_stack.push(obj)) return kStackOverflow;
  ++g_sync_nesting;
  const Status s = run_sync(ctx, base);
  --g_sync_nesting;
  return s;
}

namespace {

Status run_sync(Context& ctx, std::size_t base) {
  while (ctx.exec_stack.size() > base) {
    if (cancelled(ctx)) [[unlikely]]
      return to_status(PsError::Quit);
    PsObject o = ctx.exec_stack.pop();
    Status s;
    if (o.push_as_data()) [[unlikely]] {
      o.set_push_as_data(false);
      if (!ctx.op_stack.push(o)) return kStackOverflow;
      continue;
    }
    if (!o.executable() && !is_internal_entry(o)) {
      if (!ctx.op_stack.push(o)) return kStackOverflow;
      continue;
    }
    s = eval_one(ctx, o);
    if (s == kStatusOk) [[likely]]
      continue;
    if (s == to_status(PsError::Quit)) return s;
    if (s == to_status(PsError::Stop) || s == to_status(PsError::Exit)) {
      // What no entry above base catches goes on to the caller.
      s = unwind(ctx, s, base);
      if (s != kStatusOk) return s;
      continue;
    }
    VORN_TRY(dispatch_error(ctx, s));
  }
  return kStatusOk;
}

}  // namespace

Status exec_procedure(Context& ctx, EntityId storage, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return kStatusOk;
  return push_exec(ctx, PsObject::continuation(storage, offset, length, 0, detail::kContinuationAttrs));
}

Status dispatch_error(Context& ctx, Status code) {
  // Only the PostScript errors are handled here; a code that names none
  // (a handler's bug) is treated as unregistered rather than trusted.
  PsError err = PsError::Unregistered;
  if (const auto e = error_from_status(code); e && is_postscript_error(*e)) err = *e;
  const std::string_view name = error_name(err);

  if (ctx.in_error_dispatch) {
    write_text(ctx, std::string("Error (in handler): ").append(name).append("\n"));
    return kStatusOk;
  }
  const NameId error_id = ctx.names.intern(name);
  const std::optional<PsObject> handler = ctx.dicts.get(ctx.well_known_dicts.errordict, error_id);
  if (!handler || !handler->executable()) {
    write_text(ctx, std::string("Error: ").append(name).append("\n"));
    return kStatusOk;
  }
  ctx.in_error_dispatch = true;
  const NameId command = ctx.error_command.value_or(error_id);
  ctx.error_command.reset();
  make_room_for_handler(ctx, err);
  if (!ctx.op_stack.push(PsObject::name(command))) return kStackOverflow;
  if (!ctx.exec_stack.push(*handler)) return kStackOverflow;
  ctx.in_error_dispatch = false;
  return kStatusOk;
}

}  // namespace eval
}  // namespace vorn_engine
