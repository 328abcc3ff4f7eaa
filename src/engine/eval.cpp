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

// A plain load of the flag's address: no reference count is touched.
bool cancelled(const Context& ctx) noexcept {
  const std::atomic<bool>* flag = ctx.cancel.get();
  return flag != nullptr && flag->load(std::memory_order_relaxed);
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

namespace {

// What the loop would pop next, when it can run here at once: a
// Continuation, an executable array or a Loop entry on top of the stack
// above `floor`. Anything else (and a cancelled run, which the loop must
// see when it pops) goes back to the loop.
[[gnu::always_inline]] inline bool next_runs_here(const Context& ctx, std::size_t floor) noexcept {
  if (ctx.exec_stack.size() <= floor) return false;
  const PsObject& top = ctx.exec_stack.peek();
  if (top.push_as_data()) [[unlikely]]
    return false;
  const bool runs = top.is(ObjType::Continuation) || top.is(ObjType::Loop) ||
                    (top.is(ObjType::Array) && top.executable());
  return runs && !cancelled(ctx);
}

// Executable objects of these types in a procedure go to the execution
// stack: the loop executes them.
constexpr bool runs_from_exec_stack(ObjType t) noexcept {
  constexpr std::uint32_t kMask = 1u << static_cast<unsigned>(ObjType::String) | 1u << static_cast<unsigned>(ObjType::Dict) |
                                  1u << static_cast<unsigned>(ObjType::File) | 1u << static_cast<unsigned>(ObjType::Save) |
                                  1u << static_cast<unsigned>(ObjType::Font) | 1u << static_cast<unsigned>(ObjType::GState);
  return static_cast<unsigned>(t) < 32 && ((kMask >> static_cast<unsigned>(t)) & 1u) != 0;
}

}  // namespace

Status run_procedure(Context& ctx, EntityId e, std::uint32_t off, std::uint32_t n, std::uint8_t attrs,
                     std::size_t floor) {
  // One pass of the outer loop per procedure window. A procedure that calls
  // another (through a name, or through an operator such as ifelse that
  // pushed it), and the rest of a caller once a callee ends, run in this
  // same call instead of going back to the loop: the execution stack holds
  // exactly what it would if the loop had popped each of them.
  for (;;) {
    if (n != 0) {
      const vorn_core::ArrayStore& half = ctx.arrays.half(e);
      // Checked once here; after every operator the elements are found
      // again (an operator may allocate, moving the store's buffer, or even
      // rewrite this very procedure).
      const PsObject* el = ctx.arrays.get(e, off, n).data();
// The rest of the window being run, from element `next` on. A macro, not a
// lambda: capturing the window's variables would keep them out of
// registers.
#define VORN_REST_FROM(next) PsObject::continuation(e, off, n, (next), attrs)
      std::uint32_t i = 0;
      for (; i < n; ++i) {
        // Read through the pointer, field by field, in the order of what is
        // most common: the whole object is needed only to push it.
        const PsObject* px = el + i;
        const ObjType t = px->type();
        std::uint16_t op;
        if (t == ObjType::Name && px->executable()) {
          const vorn_core::NameId id = px->as_name();
          PsObject v;
          if (const PsObject* cached = ctx.cached_value(id)) [[likely]] {
            // An operator, the common answer, needs only its index.
            if (cached->is(ObjType::Operator) && cached->executable()) [[likely]] {
              op = cached->op_index();
              goto call;
            }
            v = *cached;
          } else if (const std::optional<PsObject> found = ctx.dict_load(id)) {
            v = *found;
          } else {
            ctx.error_command = id;
            if (i + 1 < n && !ctx.exec_stack.push(VORN_REST_FROM(i + 1))) return kStackOverflow;
            return kUndefined;
          }
          if (v.is(ObjType::Operator) && v.executable()) [[likely]] {
            op = v.op_index();
          } else if (!v.executable()) {
            // A value (a variable, true, null) goes on the operand stack; the
            // loop would take the rest next, so the rest goes on here, unless
            // the run is cancelled or the rest would not have found room.
            if (i + 1 < n && (!ctx.exec_stack.has_room() || cancelled(ctx))) [[unlikely]] {
              if (!ctx.exec_stack.push(VORN_REST_FROM(i + 1))) return kStackOverflow;
              return push_operand(ctx, v);
            }
            if (!ctx.op_stack.push(v)) [[unlikely]] {
              if (i + 1 < n) (void)ctx.exec_stack.push(VORN_REST_FROM(i + 1));  // room tested above
              return kStackOverflow;
            }
            continue;
          } else {
            if (i + 1 < n && !ctx.exec_stack.push(VORN_REST_FROM(i + 1))) return kStackOverflow;
            // A procedure runs here, in the place the loop would have
            // popped it from.
            if (!v.is(ObjType::Array) || cancelled(ctx)) [[unlikely]]
              return push_exec(ctx, v);
            if (!ctx.exec_stack.has_room()) [[unlikely]]
              return kStackOverflow;
            e = v.entity();
            off = v.view_offset();
            n = v.view_length();
            attrs = kContinuationAttrs;
            goto next_window;
          }
        } else if (t == ObjType::Operator) {
          op = px->op_index();
        } else if (px->executable() && runs_from_exec_stack(t)) [[unlikely]] {
          const PsObject x = *px;
          if (i + 1 < n && !ctx.exec_stack.push(VORN_REST_FROM(i + 1))) return kStackOverflow;
          return push_exec(ctx, x);
        } else {
          // Numbers, booleans, marks, null, literal names and nested
          // procedures are data.
          if (!ctx.op_stack.push(*px)) [[unlikely]]
            return kStackOverflow;
          continue;
        }

      call:
        const std::size_t depth = ctx.exec_stack.size();
        const Status s = call_operator(ctx, op);
        if (s == kStatusOk) [[likely]] {
          if (ctx.exec_stack.size() <= depth) [[likely]] {
            el = half.data_of(e.index()) + off;
            continue;
          }
          // The operator pushed work: the rest of this procedure goes below
          // it. In tail position nothing is left behind.
          if (i + 1 >= n) goto next_entry;
          // One procedure pushed (if, ifelse, exec): the loop would pop it
          // at once, so it runs here, with the rest below it as insert_at
          // would have put it.
          if (ctx.exec_stack.size() == depth + 1 && ctx.exec_stack.has_room() && next_runs_here(ctx, depth) &&
              ctx.exec_stack.peek().is(ObjType::Array)) {
            const PsObject pushed = ctx.exec_stack.pop();
            (void)ctx.exec_stack.push(VORN_REST_FROM(i + 1));  // the place just freed
            e = pushed.entity();
            off = pushed.view_offset();
            n = pushed.view_length();
            attrs = kContinuationAttrs;
            goto next_window;
          }
          if (auto r = ctx.exec_stack.insert_at(depth, VORN_REST_FROM(i + 1)); !r) return to_status(r.error());
          goto next_entry;
        }
        // A handler that returns normally from the error resumes behind the
        // failing element.
        if (i + 1 < n && !ctx.exec_stack.push(VORN_REST_FROM(i + 1))) return kStackOverflow;
        return s;
      }
    }
  next_entry:
    // The window is done or has pushed work: the entry on top is what the
    // loop would pop next.
    for (;;) {
      if (!next_runs_here(ctx, floor)) return kStatusOk;
      const PsObject top = ctx.exec_stack.pop();
      if (top.is(ObjType::Loop)) {
        PsObject body;
        if (const Status s = loop_round(ctx, top, body); s != kStatusOk) return s;
        if (!body.is(ObjType::Array)) continue;  // the loop is over
        e = body.entity();
        off = body.view_offset();
        n = body.view_length();
        attrs = kContinuationAttrs;
      } else {
        e = top.entity();
        off = top.view_offset();
        n = top.view_length();
        attrs = top.is(ObjType::Continuation) ? top.attrs() : kContinuationAttrs;
      }
      break;
    }
  next_window:;
  }
#undef VORN_REST_FROM
}

}  // namespace detail

namespace eval {

namespace {
Status run_sync(Context& ctx, std::size_t base);
}

void install(Context& ctx) { ctx.exec_callback = &exec_sync; }

Status eval_one(Context& ctx, PsObject o) { return detail::eval_entry(ctx, o, ctx.exec_stack.size()); }

}  // namespace eval

namespace detail {

Status eval_entry(Context& ctx, PsObject o, std::size_t floor) {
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
      if (v->is(ObjType::Array)) return run_array(ctx, *v, floor);
      return push_exec(ctx, *v);
    }
    case ObjType::Operator:
      return call_operator(ctx, o.op_index());
    case ObjType::Array:
      return o.executable() ? run_array(ctx, o, floor) : push_operand(ctx, o);
    case ObjType::Continuation:
      return run_procedure(ctx, o.entity(), o.view_offset(), o.view_length(), o.attrs(), floor);
    case ObjType::Loop: {
      PsObject body;
      if (const Status s = loop_round(ctx, o, body); s != kStatusOk) return s;
      return body.is(ObjType::Array) ? run_array(ctx, body, floor) : kStatusOk;
    }
    case ObjType::String:
      return o.executable() ? exec_string(ctx, o) : push_operand(ctx, o);
    case ObjType::File:
      return o.executable() ? exec_file(ctx, o) : push_operand(ctx, o);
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

}  // namespace detail

namespace eval {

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
      s = detail::eval_entry(ctx, o, 0);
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
    s = detail::eval_entry(ctx, o, base);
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
