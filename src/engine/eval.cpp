#include "engine/eval.h"

#include <atomic>
#include <new>
#include <string>

#include "common/numeric.h"
#include "core/loop_state.h"
#include "core/std_streams.h"
#include "engine/internal.h"

namespace vorn_engine {

using namespace vorn_core;
using detail::cancelled;
using detail::kStackOverflow;
using detail::push_exec;
using detail::push_operand;
using vorn_core::InlineOp;

namespace {

constexpr Status kUndefined = to_status(PsError::Undefined);

bool is_internal_entry(const PsObject& o) noexcept { return static_cast<std::uint8_t>(o.type()) > 15; }

// Calls the operator with that table index; a failure records its name as
// the failing command (also for quit, stop and exit, which dispatch may
// later consume).
inline Status call_operator(Context& ctx, std::uint16_t index) {
  if (index >= ctx.operators.size()) [[unlikely]]
    return to_status(PsError::Unregistered);
  Status s;
  try {
    s = ctx.operators[index].handler(ctx);
  } catch (const std::bad_alloc&) {
    // Memory the operator asked for on the program's behalf was refused:
    // the program gets VMerror, which stopped can catch, and the process
    // goes on.
    s = to_status(PsError::VMError);
  }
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

// A procedure, as if and ifelse take it.
[[gnu::always_inline]] inline bool executable_array(const PsObject& o) noexcept {
  return o.is(ObjType::Array) && o.executable();
}

// An operator object to execute: literal ones are data.
[[gnu::always_inline]] inline bool executable_operator(const PsObject& o) noexcept {
  return o.is(ObjType::Operator) && o.executable();
}

// Room for the one or two entries a call in place pushes (the rest of the
// caller and, for the loop's sake, the procedure's own place): the same
// answer as Stack::has_room for such small counts, without its guard
// against a count that wraps.
[[gnu::always_inline]] inline bool exec_room_for(const Context& ctx, std::size_t n) noexcept {
  return ctx.exec_stack.size() + n <= ctx.exec_stack.limit();
}

// The procedure window being run: storage, start offset, length, and the
// attribute byte Continuations for its rest carry.
struct Window {
  EntityId e;
  std::uint32_t off = 0;
  std::uint32_t n = 0;
  std::uint8_t attrs = 0;

  // The elements from `next` on, next < n (a window past its end is never
  // left behind).
  PsObject rest_from(std::uint32_t next) const noexcept {
    return PsObject::continuation(e, off + next, n - next, 0, attrs);
  }
  void take(const PsObject& proc, std::uint8_t a) noexcept {
    e = proc.entity();
    off = proc.view_offset();
    n = proc.view_length();
    attrs = a;
  }
};

// What run_procedure does after one of its less common steps.
enum class Step : std::uint8_t {
  Next,    // go on with the next element
  Switch,  // the window was replaced: run it from its start
  Entry,   // look at the entry on top of the execution stack (for a name:
           // call the operator `op`)
  Leave,   // return `status`
};
// Small enough to come back in a register.
struct StepResult {
  Step step;
  Status status = kStatusOk;
  std::uint16_t op = 0;
};

// The steps below are kept out of the element loop, so that it holds few
// values and stays in registers.

// Element i, an executable name, whose value is not an executable
// operator: `cached` is the cache's answer, null when it had none.
[[gnu::noinline]] StepResult name_without_operator(Context& ctx, Window& w, std::uint32_t i, vorn_core::NameId id,
                                                   const PsObject* cached) {
  Status out = kStatusOk;
  const std::optional<PsObject> found = cached != nullptr ? std::optional<PsObject>(*cached) : ctx.dict_load(id);
  const bool more = i + 1 < w.n;
  if (!found) {
    ctx.error_command = id;
    out = more && !ctx.exec_stack.push(w.rest_from(i + 1)) ? kStackOverflow : kUndefined;
    return {Step::Leave, out};
  }
  const PsObject v = *found;
  if (v.is(ObjType::Operator) && v.executable()) return {Step::Entry, kStatusOk, v.op_index()};
  if (!v.executable()) {
    // A value (a variable, true, null) goes on the operand stack; the loop
    // would take the rest next, so the rest goes on here, unless the run is
    // cancelled or the rest would not have found room.
    if (more && (!ctx.exec_stack.has_room() || cancelled(ctx))) {
      out = !ctx.exec_stack.push(w.rest_from(i + 1)) ? kStackOverflow : push_operand(ctx, v);
      return {Step::Leave, out};
    }
    if (!ctx.op_stack.push(v)) {
      if (more) (void)ctx.exec_stack.push(w.rest_from(i + 1));  // room tested above
      out = kStackOverflow;
      return {Step::Leave, out};
    }
    return {Step::Next};
  }
  if (more && !ctx.exec_stack.push(w.rest_from(i + 1))) {
    out = kStackOverflow;
    return {Step::Leave, out};
  }
  // A procedure runs here, in the place the loop would have popped it
  // from.
  if (!v.is(ObjType::Array) || cancelled(ctx)) {
    out = push_exec(ctx, v);
    return {Step::Leave, out};
  }
  if (!ctx.exec_stack.has_room()) {
    out = kStackOverflow;
    return {Step::Leave, out};
  }
  w.take(v, kContinuationAttrs);
  return {Step::Switch};
}

// Element i, an operator, succeeded and pushed work above `depth`: the rest
// of this procedure goes below it. In tail position nothing is left
// behind.
[[gnu::always_inline]] inline Step after_pushed_work(Context& ctx, Window& w, std::uint32_t i, std::size_t depth,
                                                    Status& out) {
  if (i + 1 >= w.n) return Step::Entry;
  // One procedure pushed (if, ifelse, exec): the loop would pop it at once,
  // so it runs here, with the rest below it as insert_at would have put it.
  if (ctx.exec_stack.size() == depth + 1 && ctx.exec_stack.has_room() && next_runs_here(ctx, depth) &&
      ctx.exec_stack.peek().is(ObjType::Array)) {
    const PsObject pushed = ctx.exec_stack.pop();
    (void)ctx.exec_stack.push(w.rest_from(i + 1));  // the place just freed
    w.take(pushed, kContinuationAttrs);
    return Step::Switch;
  }
  if (auto r = ctx.exec_stack.insert_at(depth, w.rest_from(i + 1)); !r) {
    out = to_status(r.error());
    return Step::Leave;
  }
  return Step::Entry;
}

// Element i failed with `s`, or must be executed through the execution
// stack (`x`, when given): the rest goes first, so that a handler that
// returns normally resumes behind it.
[[gnu::noinline]] Status leave_at(Context& ctx, const Window& w, std::uint32_t i, Status s,
                                  const PsObject* x = nullptr) {
  if (i + 1 < w.n && !ctx.exec_stack.push(w.rest_from(i + 1))) return kStackOverflow;
  return x ? push_exec(ctx, *x) : s;
}

// The window is done or has pushed work: the entry on top is what the loop
// would pop next. Switch with the window to run, or Leave.
[[gnu::always_inline]] inline Step take_next_entry(Context& ctx, Window& w, std::size_t floor, Status& out) {
  for (;;) {
    if (!next_runs_here(ctx, floor)) {
      out = kStatusOk;
      return Step::Leave;
    }
    const PsObject top = ctx.exec_stack.pop();
    if (top.is(ObjType::Loop)) {
      PsObject body;
      if (const Status s = loop_round(ctx, top, body); s != kStatusOk) {
        out = s;
        return Step::Leave;
      }
      if (!body.is(ObjType::Array)) continue;  // the loop is over
      w.take(body, kContinuationAttrs);
    } else {
      w.take(top, top.is(ObjType::Continuation) ? top.attrs() : kContinuationAttrs);
    }
    return Step::Switch;
  }
}

// The operand stack's top as run_procedure keeps it between two looks of
// anything else at the stack: its places, its depth and the depth below
// which a push just stores.
struct OperandTop {
  PsObject* places;
  std::size_t depth;
  std::size_t room;

  static OperandTop of(Stack& stack) noexcept { return {stack.places(), stack.size(), stack.room()}; }
  void hand_back(Stack& stack) const noexcept { stack.set_size_within_room(depth); }
  // The two top objects, when both are integers: the second from the top
  // in x.
  bool two_integers(std::int32_t& x, std::int32_t& y) const noexcept {
    if (depth < 2) return false;
    const PsObject& a = places[depth - 2];
    const PsObject& b = places[depth - 1];
    if (!a.is(ObjType::Integer) || !b.is(ObjType::Integer)) return false;
    x = a.as_int();
    y = b.as_int();
    return true;
  }
  // The two top objects give way to the result.
  void replace_two(const PsObject& result) noexcept {
    --depth;
    places[depth - 1] = result;
  }
  // The two top integers give way to what `overflows` computes of them,
  // unless it overflows: false then, and the stack is as it was.
  template <typename Overflows>
  [[gnu::always_inline]] bool integer_result(Overflows overflows) noexcept {
    std::int32_t x, y, v;
    if (!two_integers(x, y) || overflows(x, y, &v)) return false;
    replace_two(PsObject::integer(v));
    return true;
  }
};

// The round of the running loop `ls`, in its commonest cases, with the
// same result as loop_round but its entry left where it is on the
// execution stack (loop_round pops it and pushes it back) and what the
// round hands the body pushed onto the operand stack's top held in
// registers: true when the body is to run now. The end of the loop, a
// full operand stack and every other kind are loop_round's.
[[gnu::always_inline]] inline bool loop_round_here(Context& ctx, LoopState& ls, OperandTop& top) noexcept {
  if (!ls.proc.is(ObjType::Array)) return false;
  switch (ls.kind) {
    case LoopKind::For: {
      const double c = ls.control.number();
      const double inc = ls.increment.number();
      const bool go_on = inc > 0 ? c <= ls.limit.number() : c >= ls.limit.number();
      if (!go_on || top.depth >= top.room) return false;
      top.places[top.depth++] =
          ls.all_integer ? PsObject::integer(vorn_common::sat_cast<std::int32_t>(c)) : PsObject::real(c);
      ls.control = PsObject::real(c + inc);
      return true;
    }
    case LoopKind::Repeat:
      if (ls.count == 0) return false;
      --ls.count;
      return true;
    case LoopKind::Loop:
      return true;
    case LoopKind::Forall: {
      const PsObject& target = ls.target;
      if (!target.is(ObjType::Array) && !target.is(ObjType::PackedArray) && !target.is(ObjType::String))
        return false;
      if (ls.count >= target.view_length() || top.depth >= top.room) return false;
      const std::uint32_t at = target.view_offset() + static_cast<std::uint32_t>(ls.count);
      top.places[top.depth++] = target.is(ObjType::String)
                                    ? PsObject::integer(ctx.strings.get_byte(target.entity(), at))
                                    : ctx.arrays.get_element(target.entity(), at);
      ++ls.count;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Status run_procedure(Context& ctx, EntityId e, std::uint32_t off, std::uint32_t n, std::uint8_t attrs,
                     std::size_t floor) {
  // One procedure window at a time. A procedure that calls another (through
  // a name, or through an operator such as ifelse that pushed it), and the
  // rest of a caller once a callee ends, run in this same call instead of
  // going back to the loop: the execution stack holds exactly what it would
  // if the loop had popped each of them.
  Window w{e, off, n, attrs};
  Status out = kStatusOk;
  // While one of its operators runs the window's procedure is on no stack:
  // restore and the collector learn of it through running_procedure, set
  // before each handler, so that they do not drop the procedure under us.
  // (The rest of a caller is on the execution stack, where restore looks
  // anyway.)
  struct Running {
    Context& ctx;
    std::optional<EntityId> outer;
    ~Running() { ctx.running_procedure = outer; }
  } running{ctx, ctx.running_procedure};
  Stack& operands = ctx.op_stack;
  // The operand stack's top, in registers while data and inline operators
  // run; handed back before anything else may look at the stack (a
  // handler, a lookup that pushes, a loop round, a return) and taken again
  // after it.
  OperandTop top = OperandTop::of(operands);

  // Threaded dispatch: each step ends in a jump of its own to the step of
  // the next element, chosen by the element's type (and an operator's by
  // its inline kind), so that every jump is predicted from the step it
  // follows instead of all of them sharing one jump.
  static const void* const kByType[32] = {
      &&element_data,      &&element_data,      &&element_data,      &&element_data,  // null, marks, boolean
      &&element_data,      &&element_data,      &&element_name,      &&element_runs,  // numbers, name, string
      &&element_data,      &&element_data,      &&element_runs,      &&element_operator,  // arrays, dict, operator
      &&element_runs,      &&element_runs,      &&element_runs,      &&element_runs,  // file, save, font, gstate
      &&element_data,      &&element_data,      &&element_data,      &&element_data,  // execution-stack entries
      &&element_data,      &&element_data,      &&element_data,      &&element_data,
      &&element_data,      &&element_data,      &&element_data,      &&element_data,
      &&element_data,      &&element_data,      &&element_data,      &&element_data,
  };
  static_assert(kObjTypeCount <= 32);
  static_assert(static_cast<int>(ObjType::Name) == 6 && static_cast<int>(ObjType::String) == 7 &&
                static_cast<int>(ObjType::Dict) == 10 && static_cast<int>(ObjType::Operator) == 11 &&
                static_cast<int>(ObjType::File) == 12 && static_cast<int>(ObjType::GState) == 15);
  static const void* const kByKind[16] = {
      &&call_handler, &&inline_dup, &&inline_exch, &&inline_pop,    &&inline_add,  &&inline_sub,
      &&inline_mul,   &&inline_mod, &&inline_lt,   &&inline_gt,     &&inline_eq,   &&inline_ne,
      &&inline_if,    &&inline_ifelse, &&call_handler, &&call_handler,
  };
  static_assert(static_cast<int>(InlineOp::IfElse) == 13);

  // Operators, the commonest elements, go straight to their kind's step,
  // which the object itself carries.
#define VORN_OPERATOR(object) goto* kByKind[(object).op_inline_kind() & 15u]
#define VORN_DISPATCH()                   \
  do {                                    \
    if (executable_operator(el[i])) {     \
      op = el[i].op_index();              \
      VORN_OPERATOR(el[i]);               \
    }                                     \
    goto* kByType[static_cast<std::uint8_t>(el[i].type()) & 31u]; \
  } while (false)
#define VORN_NEXT()                    \
  do {                                 \
    if (++i == count) goto next_entry; \
    VORN_DISPATCH();                   \
  } while (false)

  const PsObject* el = nullptr;
  std::uint32_t count = 0;
  std::uint32_t i = 0;
  std::uint16_t op = 0;
  // What if and ifelse chose: the procedure, whether it runs, and the
  // operands it takes.
  PsObject chosen;
  bool run_chosen = false;
  std::size_t taken = 0;

next_window:
  count = w.n;
  if (count == 0) goto next_entry;
  // Checked once here; after every operator the elements are found again
  // (an operator may allocate, moving the store's buffer, or even rewrite
  // this very procedure).
  el = ctx.arrays.get(w.e, w.off, count).data();
  i = 0;
  VORN_DISPATCH();

element_data: {
  // Numbers, booleans, marks, null, literal names, nested procedures and
  // literal composites are data.
  if (top.depth < top.room) [[likely]] {
    top.places[top.depth++] = el[i];
    VORN_NEXT();
  }
  goto data_past_room;
}

data_past_room:
  // The stack's growth, or its limit, is the stack's own. Past the limit
  // the rest of the procedure goes first, as for any failing element, so
  // that a handler that returns resumes behind the literal.
  top.hand_back(operands);
  if (!operands.push(el[i])) return leave_at(ctx, w, i, kStackOverflow);
  top = OperandTop::of(operands);
  VORN_NEXT();

element_runs:
  // Executable strings, dictionaries, files, saves, fonts and gstates go to
  // the execution stack: the loop executes them.
  if (!el[i].executable()) goto element_data;
  top.hand_back(operands);
  return leave_at(ctx, w, i, kStatusOk, el + i);

element_operator:
  // A literal operator is data like any literal object.
  if (!el[i].executable()) goto element_data;
  op = el[i].op_index();
  VORN_OPERATOR(el[i]);

element_name: {
  if (!el[i].executable()) goto element_data;
  const vorn_core::NameId id = el[i].as_name();
  const PsObject* cached = ctx.cached_value(id);
  if (cached != nullptr) [[likely]] {
    if (executable_operator(*cached)) [[likely]] {
      op = cached->op_index();
      VORN_OPERATOR(*cached);
    }
    if (!cached->executable()) {
      // A value (a variable, true, null) goes on the operand stack, with
      // room for the rest the loop would have taken next: the rest goes on
      // here.
      if (top.depth < top.room && (i + 1 == count || (exec_room_for(ctx, 1) && !cancelled(ctx)))) {
        top.places[top.depth++] = *cached;
        VORN_NEXT();
      }
    } else if (cached->is(ObjType::Array) && exec_room_for(ctx, i + 1 < count ? 2 : 1) && !cancelled(ctx)) {
      // A procedure called through its name, with room for the rest and
      // for the procedure the loop would have popped: it runs here.
      if (i + 1 < count) (void)ctx.exec_stack.push(w.rest_from(i + 1));
      w.take(*cached, kContinuationAttrs);
      goto next_window;
    }
  }
  // The cases not taken here are name_without_operator's.
  top.hand_back(operands);
  const StepResult r = name_without_operator(ctx, w, i, id, cached);
  top = OperandTop::of(operands);
  switch (r.step) {
    case Step::Next:
      VORN_NEXT();
    case Step::Switch:
      goto next_window;
    case Step::Entry:  // an operator after all
      op = r.op;
      goto* kByKind[static_cast<std::uint8_t>(ctx.inline_ops.data()[op]) & 15u];
    case Step::Leave:
      return r.status;
  }
  __builtin_unreachable();
}

  // The commonest operators in their commonest case, performed here with
  // the result their handlers give; anything else (an error included) goes
  // to the handler.
inline_dup:
  // Growing the buffer is the handler's.
  if (top.depth < 1 || top.depth >= top.room) goto call_handler;
  top.places[top.depth] = top.places[top.depth - 1];
  ++top.depth;
  VORN_NEXT();

inline_exch:
  if (top.depth < 2) goto call_handler;
  std::swap(top.places[top.depth - 1], top.places[top.depth - 2]);
  VORN_NEXT();

inline_pop:
  if (top.depth < 1) goto call_handler;
  --top.depth;
  VORN_NEXT();

  // An integer result that overflows is the handler's (a real).
inline_add:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_add_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_sub:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_sub_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_mul:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_mul_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_mod: {
  // A zero divisor is the handler's error; anything mod -1 is 0 (computing
  // it would trap for -2147483648).
  std::int32_t x, y;
  if (!top.two_integers(x, y) || y == 0) goto call_handler;
  top.replace_two(PsObject::integer(y == -1 ? 0 : x % y));
  VORN_NEXT();
}

inline_lt: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(PsObject::boolean(x < y));
  VORN_NEXT();
}

inline_gt: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(PsObject::boolean(x > y));
  VORN_NEXT();
}

  // eq and ne test read access first.
inline_eq: {
  std::int32_t x, y;
  if (!top.two_integers(x, y) || !top.places[top.depth - 1].readable() || !top.places[top.depth - 2].readable())
    goto call_handler;
  top.replace_two(PsObject::boolean(x == y));
  VORN_NEXT();
}

inline_ne: {
  std::int32_t x, y;
  if (!top.two_integers(x, y) || !top.places[top.depth - 1].readable() || !top.places[top.depth - 2].readable())
    goto call_handler;
  top.replace_two(PsObject::boolean(x != y));
  VORN_NEXT();
}

  // The handler would push the chosen procedure (or nothing), and the rest
  // of this one would go below it; the loop would then pop the procedure:
  // it runs here instead. The operands are checked first, then (at
  // chosen_procedure) the room both pushes need and a run not cancelled,
  // so that every other case is the handler's.
inline_if: {
  if (top.depth < 2) goto call_handler;
  const PsObject* const operand = top.places + top.depth;
  if (!operand[-2].is(ObjType::Boolean) || !executable_array(operand[-1])) goto call_handler;
  run_chosen = operand[-2].as_bool();
  chosen = operand[-1];
  taken = 2;
  goto chosen_procedure;
}

inline_ifelse: {
  if (top.depth < 3) goto call_handler;
  const PsObject* const operand = top.places + top.depth;
  if (!operand[-3].is(ObjType::Boolean) || !executable_array(operand[-2]) || !executable_array(operand[-1]))
    goto call_handler;
  run_chosen = true;
  chosen = operand[-3].as_bool() ? operand[-2] : operand[-1];
  taken = 3;
}
chosen_procedure: {
  const bool more = i + 1 < count;
  if (!exec_room_for(ctx, more ? 2 : 1) || cancelled(ctx)) goto call_handler;
  top.depth -= taken;
  // An empty procedure does nothing when the loop pops it: the rest goes on
  // at once.
  if (!run_chosen || chosen.view_length() == 0) {
    if (more) VORN_NEXT();
    goto next_entry;
  }
  if (more) (void)ctx.exec_stack.push(w.rest_from(i + 1));
  w.take(chosen, kContinuationAttrs);
  goto next_window;
}

call_handler: {
  top.hand_back(operands);
  const std::size_t depth = ctx.exec_stack.size();
  // Told here, where it may matter, rather than at every window: inline
  // steps, lookups and loop rounds neither restore nor collect. In tail
  // position the procedure is over before its last operator runs, as if
  // popped: a restore there may drop it.
  ctx.running_procedure = i + 1 == count ? running.outer : std::optional<EntityId>(w.e);
  const Status s = call_operator(ctx, op);
  if (s != kStatusOk) [[unlikely]]
    return leave_at(ctx, w, i, s);
  // Between two operators nothing is half done: the window being run is the
  // one id held here.
  if (ctx.gc_due()) [[unlikely]]
    ctx.collect_garbage(true, w.e);
  top = OperandTop::of(operands);
  if (ctx.exec_stack.size() <= depth) [[likely]] {
    // Done with the window, which that restore may have dropped: its row is
    // not read again.
    if (i + 1 == count) goto next_entry;
    el = ctx.arrays.half(w.e).data_of(w.e.index()) + w.off;
    VORN_NEXT();
  }
  switch (after_pushed_work(ctx, w, i, depth, out)) {
    case Step::Switch:
      goto next_window;
    case Step::Leave:
      return out;
    default:
      goto next_entry;
  }
}

next_entry:
  // The rest of a caller, the commonest entry to take next, touches no
  // operand: it runs on with the stack's top kept here.
  if (ctx.exec_stack.size() > floor) {
    const PsObject& next = ctx.exec_stack.peek();
    if (!next.push_as_data() && !cancelled(ctx)) {
      if (next.is(ObjType::Continuation)) {
        w.take(next, next.attrs());
        (void)ctx.exec_stack.pop();
        goto next_window;
      }
      // The round of a loop, the next commonest, runs here too, its entry
      // staying on the execution stack as the round would put it back.
      if (next.is(ObjType::Loop)) {
        LoopState* const ls = ctx.loop_state(next.index());
        if (ls != nullptr && loop_round_here(ctx, *ls, top)) {
          w.take(ls->proc, kContinuationAttrs);
          goto next_window;
        }
      }
    }
  }
  top.hand_back(operands);
  if (take_next_entry(ctx, w, floor, out) == Step::Leave) return out;
  top = OperandTop::of(operands);
  goto next_window;

#undef VORN_OPERATOR
#undef VORN_NEXT
#undef VORN_DISPATCH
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
  ctx.handler_limit_reached = false;
  for (;;) {
    if (ctx.exec_stack.empty()) return kStatusOk;
    if (ctx.gc_due()) [[unlikely]]
      ctx.collect_garbage(true);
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
    if (ctx.gc_due()) [[unlikely]]
      ctx.collect_garbage(true);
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
  // Handlers that fail inside one another would nest without end: past the
  // limit the error is recorded for the report and the run ends.
  if (ctx.exec_stack.count_marks(FrameMark::ErrorHandler, kMaxHandlerNesting) >= kMaxHandlerNesting) {
    ctx.in_error_dispatch = false;
    (void)record_error(ctx, PsObject::name(error_id), PsObject::name(command), ctx.op_stack.items());
    ctx.handler_limit_reached = true;
    return to_status(PsError::Quit);
  }
  make_room_for_handler(ctx, err);
  if (!ctx.op_stack.push(PsObject::name(command))) return kStackOverflow;
  if (!ctx.exec_stack.has_room(2)) return kStackOverflow;
  (void)ctx.exec_stack.push(PsObject::frame_mark(FrameMark::ErrorHandler));
  (void)ctx.exec_stack.push(*handler);
  ctx.in_error_dispatch = false;
  return kStatusOk;
}

std::expected<void, PsError> record_error(Context& ctx, const PsObject& errorname, const PsObject& command,
                                          std::span<const PsObject> operands) {
  // In local VM whatever the allocation mode: the snapshot holds whatever
  // the stack held, local objects included, and $error is local itself.
  const bool was_global = ctx.vm_global;
  ctx.vm_global = false;
  auto ostack = ctx.new_array(operands);
  ctx.vm_global = was_global;
  if (!ostack) return std::unexpected(ostack.error());
  const EntityId e = ctx.well_known_dicts.dollar_error;
  if (auto r = ctx.cow_check_dict(e); !r) return std::unexpected(r.error());
  const auto put = [&](std::string_view key, const PsObject& v) {
    const NameId id = ctx.names.intern(key);
    ctx.forget_name(id);
    ctx.dicts.put(e, id, v);
  };
  put("newerror", PsObject::boolean(true));
  put("errorname", errorname);
  put("command", command);
  put("ostack", *ostack);
  return {};
}

}  // namespace eval
}  // namespace vorn_engine
