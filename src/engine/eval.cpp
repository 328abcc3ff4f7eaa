#include "engine/eval.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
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

// Whether the object is the whole array the last overflow parked.
bool is_parked_operands(const Context& ctx, const PsObject& o) {
  return ctx.parked_operands && o.is(ObjType::Array) && o.entity() == *ctx.parked_operands && o.view_offset() == 0 &&
         o.view_length() == ctx.arrays.meta(o.entity()).length;
}

// An overflowing operand stack moves into one array (local VM), which takes
// the stack's place: the handler has room and the report still shows what
// the stack held. A full execution stack lends the handler a reserve until
// the stack unwinds. Without them a program that overflows a stack could
// neither be caught by stopped nor reported.
//
// The array an earlier overflow parked, still at the bottom of the stack,
// does not go into the new one: a handler that returns lets the program
// fill the stack again over it, and every overflow would otherwise keep
// all the ones before it (a handler that only pops, under a loop that
// pushes, took 4 GB in ten seconds).
void make_room_for_handler(Context& ctx, PsError err) {
  if (!ctx.op_stack.has_room(1) || (err == PsError::StackOverflow && !ctx.op_stack.has_room(kHandlerOperandRoom))) {
    std::span<const PsObject> items = ctx.op_stack.items();
    if (!items.empty() && is_parked_operands(ctx, items.front())) items = items.subspan(1);
    const bool was_global = ctx.vm_global;
    ctx.vm_global = false;
    auto parked = ctx.new_array(items);
    ctx.vm_global = was_global;
    ctx.op_stack.clear();
    ctx.parked_operands.reset();
    if (parked) {
      (void)ctx.op_stack.push(*parked);
      ctx.parked_operands = parked->entity();
    }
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
// caller and, for the loop's sake, the procedure's own place), as plain
// stores: where the stack would have to grow first, the steps that ask
// leave the case to the slower road, which pushes as the loop would.
[[gnu::always_inline]] inline bool exec_room_for(const Context& ctx, std::size_t n) noexcept {
  return ctx.exec_stack.fits(n);
}

// An object as its two words, the first holding its tag, attributes,
// spare bits and 32-bit payload, the second its 64-bit payload: the loop
// builds the objects it makes this way, with two stores (a made object is
// copied field by field).
struct ObjectWords {
  std::uint64_t head;
  std::uint64_t tail;
};
[[gnu::always_inline]] constexpr ObjectWords words_of(const PsObject& o) noexcept {
  return std::bit_cast<ObjectWords>(o);
}
[[gnu::always_inline]] constexpr PsObject object_of(ObjectWords w) noexcept { return std::bit_cast<PsObject>(w); }
constexpr std::uint64_t head_word(ObjType type, std::uint8_t attrs, std::uint32_t payload) noexcept {
  return static_cast<std::uint64_t>(type) | static_cast<std::uint64_t>(attrs) << 8 |
         static_cast<std::uint64_t>(payload) << 32;
}
constexpr bool same_words(ObjectWords a, ObjectWords b) noexcept { return a.head == b.head && a.tail == b.tail; }
static_assert(same_words(words_of(PsObject::integer(-7)),
                         {head_word(ObjType::Integer, vorn_core::attr::kLiteral, std::bit_cast<std::uint32_t>(-7)), 0}) &&
              same_words(words_of(PsObject::boolean(true)), {head_word(ObjType::Boolean, vorn_core::attr::kLiteral, 1), 0}) &&
              same_words(words_of(PsObject::continuation(EntityId{9}, 3, 5, 0, kContinuationAttrs)),
                         {head_word(ObjType::Continuation, kContinuationAttrs, 9), 3 | std::uint64_t{5} << 32}));

// The loop reads and writes the objects of the operand stack (and the
// Continuations it pushes) a word at a time. The next step reads what this
// one wrote: a read of the very bytes a write put there gets them at once,
// where a narrower or wider read (a type byte of a 16-byte copy, say)
// waits until the write has reached the cache, many times as long. The
// head word carries the tag, the attributes and the 32-bit payload.
[[gnu::always_inline]] inline std::uint64_t load_head(const PsObject* at) noexcept {
  std::uint64_t head;
  std::memcpy(&head, static_cast<const void*>(at), sizeof head);
  return head;
}
[[gnu::always_inline]] inline std::uint64_t load_tail(const PsObject* at) noexcept {
  std::uint64_t tail;
  std::memcpy(&tail, reinterpret_cast<const unsigned char*>(at) + sizeof tail, sizeof tail);
  return tail;
}
[[gnu::always_inline]] inline ObjectWords load_words(const PsObject* at) noexcept {
  return {load_head(at), load_tail(at)};
}
[[gnu::always_inline]] inline void store_words(PsObject* at, ObjectWords words) noexcept {
  std::memcpy(static_cast<void*>(at), &words.head, sizeof words.head);
  std::memcpy(reinterpret_cast<unsigned char*>(at) + sizeof words.head, &words.tail, sizeof words.tail);
}
[[gnu::always_inline]] inline void copy_object(PsObject* to, const PsObject* from) noexcept {
  store_words(to, load_words(from));
}
// The fields of a head word.
constexpr ObjType tag_of(std::uint64_t head) noexcept { return static_cast<ObjType>(head & 0xFF); }
constexpr std::uint32_t payload_of(std::uint64_t head) noexcept { return static_cast<std::uint32_t>(head >> 32); }
// The access and executable tests of the object whose head it is.
constexpr bool head_readable(std::uint64_t head) noexcept { return object_of({head, 0}).readable(); }
constexpr bool head_writable(std::uint64_t head) noexcept { return object_of({head, 0}).writable(); }
constexpr bool head_executable(std::uint64_t head) noexcept { return object_of({head, 0}).executable(); }
// A procedure's head: an executable array.
constexpr bool head_procedure(std::uint64_t head) noexcept {
  return tag_of(head) == ObjType::Array && head_executable(head);
}
// A view's length and offset, from its tail.
constexpr std::uint32_t view_length_of(std::uint64_t tail) noexcept { return static_cast<std::uint32_t>(tail >> 32); }
constexpr std::uint32_t view_offset_of(std::uint64_t tail) noexcept { return static_cast<std::uint32_t>(tail); }
// A word kept whole in a register: its halves are taken by shifts, not by
// narrower reads of memory.
[[gnu::always_inline]] inline std::uint64_t whole(std::uint64_t word) noexcept {
  asm("" : "+r"(word));
  return word;
}
// A literal integer or boolean with that payload, written at `at`.
[[gnu::always_inline]] inline void store_small_literal(PsObject* at, ObjType type, std::uint32_t payload) noexcept {
  store_words(at, {head_word(type, vorn_core::attr::kLiteral, payload), 0});
}
// Pushes the object of those words onto a stack that fits() one more.
[[gnu::always_inline]] inline void push_words_fitting(Stack& stack, ObjectWords words) noexcept {
  const std::size_t n = stack.size();
  store_words(stack.places() + n, words);
  stack.set_size_within_room(n + 1);
}

// The procedure window being run, as the Continuation of its elements from
// the first: storage in the head word's payload, the view (start offset in
// the low half, length in the high half, as array objects hold it) in the
// tail, and the attribute byte Continuations for its rest carry.
struct Window {
  ObjectWords words;

  EntityId e() const noexcept { return EntityId{payload_of(whole(words.head))}; }
  std::uint32_t off() const noexcept { return view_offset_of(whole(words.tail)); }
  std::uint32_t n() const noexcept { return view_length_of(whole(words.tail)); }
  // The elements from `next` on, next < n (a window past its end is never
  // left behind): the offset grows by next and the length shrinks by it,
  // which neither half can carry out of.
  ObjectWords rest_words(std::uint32_t next) const noexcept {
    return {words.head, words.tail + next - (static_cast<std::uint64_t>(next) << 32)};
  }
  PsObject rest_from(std::uint32_t next) const noexcept { return object_of(rest_words(next)); }
  // A procedure (an executable array) from its start.
  void take_words(ObjectWords proc) noexcept {
    words = {(proc.head & 0xFFFFFFFF00000000u) | head_word(ObjType::Continuation, kContinuationAttrs, 0), proc.tail};
  }
  void take(const PsObject& proc) noexcept { take_words(load_words(&proc)); }
  // The rest of a procedure (a Continuation, with its own attributes).
  void take_rest(const PsObject& rest) noexcept { words = load_words(&rest); }
};

// The rest of the window whose first element is at `first`, behind the
// element at `at`.
[[gnu::always_inline]] inline ObjectWords rest_words_behind(const Window& w, const PsObject* first,
                                                           const PsObject* at) noexcept {
  return w.rest_words(static_cast<std::uint32_t>(at + 1 - first));
}
[[gnu::always_inline]] inline PsObject rest_behind(const Window& w, const PsObject* first, const PsObject* at) noexcept {
  return object_of(rest_words_behind(w, first, at));
}

// Whether the element performs that built-in operator when it runs: the
// operator itself, or a name whose cached value it is.
[[gnu::always_inline]] inline bool performs(const Context& ctx, const PsObject& element, InlineOp kind) noexcept {
  const PsObject* o = &element;
  if (o->is(ObjType::Name) && o->executable()) {
    o = ctx.cached_value(o->as_name());
    if (o == nullptr) return false;
  }
  return o->is(ObjType::Operator) && o->executable() && o->op_inline_kind() == static_cast<std::uint8_t>(kind);
}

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
// values and stays in registers; they get the window's rest behind the
// element as an object (empty when the element is the last), so that the
// window itself never leaves the loop's registers.

// An executable name, whose value is not an executable operator: `cached`
// is the cache's answer, null when it had none. For Switch, `proc` is the
// procedure to run.
[[gnu::noinline]] StepResult name_without_operator(Context& ctx, PsObject rest, vorn_core::NameId id,
                                                   const PsObject* cached, PsObject& proc) {
  Status out = kStatusOk;
  const bool more = rest.view_length() != 0;
  const std::optional<PsObject> found = cached != nullptr ? std::optional<PsObject>(*cached) : ctx.dict_load(id);
  if (!found) {
    ctx.error_command = id;
    out = more && !ctx.exec_stack.push(rest) ? kStackOverflow : kUndefined;
    return {Step::Leave, out};
  }
  const PsObject v = *found;
  if (v.is(ObjType::Operator) && v.executable()) return {Step::Entry, kStatusOk, v.op_index()};
  if (!v.executable()) {
    // A value (a variable, true, null) goes on the operand stack; the loop
    // would take the rest next, so the rest goes on here, unless the run is
    // cancelled or the rest would not have found room.
    if (more && (!ctx.exec_stack.has_room() || cancelled(ctx))) {
      out = !ctx.exec_stack.push(rest) ? kStackOverflow : push_operand(ctx, v);
      return {Step::Leave, out};
    }
    if (!ctx.op_stack.push(v)) {
      if (more) (void)ctx.exec_stack.push(rest);  // room tested above
      out = kStackOverflow;
      return {Step::Leave, out};
    }
    return {Step::Next};
  }
  if (more && !ctx.exec_stack.push(rest)) {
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
  proc = v;
  return {Step::Switch};
}

// Element i, an operator, succeeded and pushed work above `depth`: the rest
// of this procedure goes below it. In tail position nothing is left
// behind.
[[gnu::always_inline]] inline Step after_pushed_work(Context& ctx, Window& w, std::uint32_t i, std::size_t depth,
                                                    Status& out) {
  if (i + 1 >= w.n()) return Step::Entry;
  // One procedure pushed (if, ifelse, exec): the loop would pop it at once,
  // so it runs here, with the rest below it as insert_at would have put it.
  if (ctx.exec_stack.size() == depth + 1 && ctx.exec_stack.has_room() && next_runs_here(ctx, depth) &&
      ctx.exec_stack.peek().is(ObjType::Array)) {
    const PsObject pushed = ctx.exec_stack.pop();
    (void)ctx.exec_stack.push(w.rest_from(i + 1));  // the place just freed
    w.take(pushed);
    return Step::Switch;
  }
  if (auto r = ctx.exec_stack.insert_at(depth, w.rest_from(i + 1)); !r) {
    out = to_status(r.error());
    return Step::Leave;
  }
  return Step::Entry;
}

// An element failed with `s`, or must be executed through the execution
// stack (`x`, when given): the rest goes first, so that a handler that
// returns normally resumes behind it.
[[gnu::noinline]] Status leave_at(Context& ctx, PsObject rest, Status s, const PsObject* x = nullptr) {
  if (rest.view_length() != 0 && !ctx.exec_stack.push(rest)) return kStackOverflow;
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
      w.take(body);
    } else {
      if (top.is(ObjType::Continuation))
        w.take_rest(top);
      else
        w.take(top);
    }
    return Step::Switch;
  }
}

// The operand stack's top as run_procedure keeps it between two looks of
// anything else at the stack: its bottom place, the place past its top
// object and the place from which a push no longer just stores. Pointers,
// so that a step addresses the top objects without scaling a depth.
static_assert(Stack::kGuardPlaces >= 3, "ifelse looks at three operands before it counts them");
struct OperandTop {
  PsObject* base;
  PsObject* sp;
  PsObject* room;

  static OperandTop of(Stack& stack) noexcept {
    PsObject* const places = stack.places();
    return {places, places + stack.size(), places + stack.room()};
  }
  void hand_back(Stack& stack) const noexcept { stack.set_size_within_room(static_cast<std::size_t>(sp - base)); }
  // At least n objects on the stack.
  bool holds(std::ptrdiff_t n) const noexcept { return sp - base >= n; }
  bool has_room() const noexcept { return sp < room; }
  // The two top objects, when both are integers: the second from the top
  // in x. Not counted first: below the bottom lie the stack's guard places,
  // nulls, which fail the check as a missing object would.
  bool two_integers(std::int32_t& x, std::int32_t& y) const noexcept {
    const std::uint64_t a = load_head(sp - 2);
    const std::uint64_t b = load_head(sp - 1);
    if (tag_of(a) != ObjType::Integer || tag_of(b) != ObjType::Integer) return false;
    x = std::bit_cast<std::int32_t>(payload_of(a));
    y = std::bit_cast<std::int32_t>(payload_of(b));
    return true;
  }
  // The two top objects give way to a literal integer or boolean with that
  // payload, written as its two words (a copy of a made object is written
  // field by field).
  void replace_two(ObjType type, std::uint32_t payload) noexcept {
    --sp;
    store_small_literal(sp - 1, type, payload);
  }
  // Two integers or two booleans give way to what `bits` makes of their
  // 32-bit patterns or of 1 and 0; false for any other pair.
  template <typename Bits>
  [[gnu::always_inline]] bool logic_result(Bits bits) noexcept {
    const std::uint64_t a = load_head(sp - 2);
    const std::uint64_t b = load_head(sp - 1);
    if (tag_of(a) == ObjType::Integer && tag_of(b) == ObjType::Integer) {
      replace_two(ObjType::Integer, bits(payload_of(a), payload_of(b)));
      return true;
    }
    if (tag_of(a) == ObjType::Boolean && tag_of(b) == ObjType::Boolean) {
      replace_two(ObjType::Boolean, bits(payload_of(a) != 0 ? 1u : 0u, payload_of(b) != 0 ? 1u : 0u) & 1u);
      return true;
    }
    return false;
  }
  // The two top integers give way to what `overflows` computes of them,
  // unless it overflows: false then, and the stack is as it was.
  template <typename Overflows>
  [[gnu::always_inline]] bool integer_result(Overflows overflows) noexcept {
    std::int32_t x, y, v;
    if (!two_integers(x, y) || overflows(x, y, &v)) return false;
    replace_two(ObjType::Integer, std::bit_cast<std::uint32_t>(v));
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
      if (ls.all_integer) {
        // Between the limits, the control is within 32 bits.
        const std::int64_t c = ls.integer_control;
        const bool go_on = ls.integer_increment > 0 ? c <= ls.integer_limit : c >= ls.integer_limit;
        if (!go_on || !top.has_room()) return false;
        store_small_literal(top.sp++, ObjType::Integer, static_cast<std::uint32_t>(c));
        ls.integer_control = c + ls.integer_increment;
        return true;
      }
      const double c = ls.control;
      const double inc = ls.increment;
      const bool go_on = inc > 0 ? c <= ls.limit : c >= ls.limit;
      if (!go_on || !top.has_room()) return false;
      store_words(top.sp++, {head_word(ObjType::Real, vorn_core::attr::kLiteral, 0), std::bit_cast<std::uint64_t>(c)});
      ls.control = c + inc;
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
      if (ls.count >= target.view_length() || !top.has_room()) return false;
      const std::uint32_t at = target.view_offset() + static_cast<std::uint32_t>(ls.count);
      if (target.is(ObjType::String)) {
        store_small_literal(top.sp++, ObjType::Integer, ctx.strings.get_byte(target.entity(), at));
      } else {
        const PsObject element = ctx.arrays.get_element(target.entity(), at);
        store_words(top.sp++, words_of(element));
      }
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
  Window w{words_of(PsObject::continuation(e, off, n, 0, attrs))};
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
  // Whether the run is to end, as cancelled() answers it, in one load: the
  // cancel flag, or one that is set when error dispatch has given up (which
  // only a handler can bring about, so it is looked for after each).
  static constinit const std::atomic<bool> kEnded{true};
  static constinit const std::atomic<bool> kGoingOn{false};
  const std::atomic<bool>* ending = ctx.handler_limit_reached ? &kEnded
                                    : ctx.cancel             ? ctx.cancel.get()
                                                             : &kGoingOn;

  // Threaded dispatch: each step ends in a jump of its own to the step of
  // the next element, chosen by the element's type (and an operator's by
  // its inline kind), so that every jump is predicted from the step it
  // follows instead of all of them sharing one jump. Both tables cover
  // every value of the byte they are indexed by.
  static_assert(kObjTypeCount <= 32);
  static_assert(static_cast<int>(ObjType::Integer) == 4 && static_cast<int>(ObjType::Name) == 6 &&
                static_cast<int>(ObjType::String) == 7 &&
                static_cast<int>(ObjType::Array) == 8 &&
                static_cast<int>(ObjType::Dict) == 10 && static_cast<int>(ObjType::Operator) == 11 &&
                static_cast<int>(ObjType::File) == 12 && static_cast<int>(ObjType::GState) == 15);
#define VORN_TYPE_STEP(t)                                      \
  ((t) == 4                ? &&element_integer                 \
   : (t) == 6              ? &&element_name                    \
   : (t) == 8              ? &&element_array                   \
   : (t) == 11             ? &&element_operator                \
   : (t) == 7 || (t) == 10 ? &&element_runs                    \
   : (t) >= 12 && (t) <= 15 ? &&element_runs                   \
                           : &&element_data)
#define VORN_KIND_CASE(k, kind, name) (k) == static_cast<int>(InlineOp::kind) ? &&inline_##kind:
#define VORN_KIND_STEP(k) (VORN_INLINE_OPERATORS(VORN_KIND_CASE, k) &&call_handler)
#define VORN_STEPS4(step, b) step(b), step(b + 1), step(b + 2), step(b + 3)
#define VORN_STEPS16(step, b) VORN_STEPS4(step, b), VORN_STEPS4(step, b + 4), VORN_STEPS4(step, b + 8), VORN_STEPS4(step, b + 12)
#define VORN_STEPS64(step, b) \
  VORN_STEPS16(step, b), VORN_STEPS16(step, b + 16), VORN_STEPS16(step, b + 32), VORN_STEPS16(step, b + 48)
  static const void* const kByType[256] = {VORN_STEPS64(VORN_TYPE_STEP, 0), VORN_STEPS64(VORN_TYPE_STEP, 64),
                                           VORN_STEPS64(VORN_TYPE_STEP, 128), VORN_STEPS64(VORN_TYPE_STEP, 192)};
  static const void* const kByKind[256] = {VORN_STEPS64(VORN_KIND_STEP, 0), VORN_STEPS64(VORN_KIND_STEP, 64),
                                           VORN_STEPS64(VORN_KIND_STEP, 128), VORN_STEPS64(VORN_KIND_STEP, 192)};
#undef VORN_STEPS64
#undef VORN_STEPS16
#undef VORN_STEPS4
#undef VORN_KIND_STEP
#undef VORN_KIND_CASE
#undef VORN_TYPE_STEP

  // Operators, the commonest elements, go straight to their kind's step,
  // which the object itself carries.
  // The elements and the cached values are read by the byte: they were
  // written long before.
#define VORN_OPERATOR(object)                \
  do {                                       \
    opobj = &(object);                       \
    goto* kByKind[opobj->op_inline_kind()]; \
  } while (false)
#define VORN_DISPATCH()                                   \
  do {                                                    \
    if (executable_operator(*ip)) VORN_OPERATOR(*ip);     \
    goto* kByType[static_cast<std::uint8_t>(ip->type())]; \
  } while (false)
#define VORN_NEXT()                   \
  do {                                \
    if (++ip == end) goto next_entry; \
    VORN_DISPATCH();                  \
  } while (false)

  // The window's elements: the first, the one being run and the end.
  const PsObject* el = nullptr;
  const PsObject* ip = nullptr;
  const PsObject* end = nullptr;
  // The operator object being performed (the element itself, a name's
  // cached value, or `found_op`).
  const PsObject* opobj = nullptr;
  PsObject found_op;
  // What if and ifelse chose: the procedure, whether it runs, and the
  // operands it takes.
  ObjectWords chosen{};
  bool run_chosen = false;
  std::ptrdiff_t taken = 0;

  // The commonest roads into a window (a call through a name, the
  // procedure if or ifelse chose, the rest of a caller, a loop's round)
  // each enter it with a dispatch of their own, whose guess of the first
  // element's step is then made from that road alone.
#define VORN_ENTER_WINDOW()                                                           \
  do {                                                                              \
    if (w.n() == 0) goto next_entry;                                                \
    el = ctx.arrays.half(w.e()).data_of_checked_row(w.e().index()) + w.off();       \
    ip = el;                                                                        \
    end = el + w.n();                                                               \
    VORN_DISPATCH();                                                                \
  } while (false)

next_window:
  // Found here; after every operator the elements are found again (an
  // operator may allocate, moving the store's buffer, or even rewrite this
  // very procedure).
  VORN_ENTER_WINDOW();

element_integer: {
  // An integer that the arithmetic or comparison right behind it takes
  // with the integer below it: the two run as one step, the integer never
  // pushed, when the operator's result is an integer or a boolean.
  // Anything else goes the usual road, and so does an integer that finds
  // the stack full (the push would fail before the operator ran).
  if (end - ip < 2 || !executable_operator(ip[1]) || !top.has_room()) goto element_data;
  const std::uint64_t below = load_head(top.sp - 1);
  if (tag_of(below) != ObjType::Integer) goto element_data;
  const auto x = std::bit_cast<std::int32_t>(payload_of(below));
  const std::int32_t y = ip->as_int();
  std::int32_t v;
  switch (static_cast<InlineOp>(ip[1].op_inline_kind())) {
    case InlineOp::Sub:
      if (__builtin_sub_overflow(x, y, &v)) goto element_data;
      store_small_literal(top.sp - 1, ObjType::Integer, std::bit_cast<std::uint32_t>(v));
      break;
    case InlineOp::Add:
      if (__builtin_add_overflow(x, y, &v)) goto element_data;
      store_small_literal(top.sp - 1, ObjType::Integer, std::bit_cast<std::uint32_t>(v));
      break;
    case InlineOp::Mul:
      if (__builtin_mul_overflow(x, y, &v)) goto element_data;
      store_small_literal(top.sp - 1, ObjType::Integer, std::bit_cast<std::uint32_t>(v));
      break;
    case InlineOp::Lt: store_small_literal(top.sp - 1, ObjType::Boolean, x < y ? 1u : 0u); break;
    case InlineOp::Gt: store_small_literal(top.sp - 1, ObjType::Boolean, x > y ? 1u : 0u); break;
    case InlineOp::Le: store_small_literal(top.sp - 1, ObjType::Boolean, x <= y ? 1u : 0u); break;
    case InlineOp::Ge: store_small_literal(top.sp - 1, ObjType::Boolean, x >= y ? 1u : 0u); break;
    case InlineOp::Eq:
      if (!head_readable(below) || !ip->readable()) goto element_data;
      store_small_literal(top.sp - 1, ObjType::Boolean, x == y ? 1u : 0u);
      break;
    case InlineOp::Ne:
      if (!head_readable(below) || !ip->readable()) goto element_data;
      store_small_literal(top.sp - 1, ObjType::Boolean, x != y ? 1u : 0u);
      break;
    default:
      goto element_data;
  }
  ++ip;  // the operator is done as well
  VORN_NEXT();
}

element_data: {
  // Numbers, booleans, marks, null, literal names, nested procedures and
  // literal composites are data.
  if (top.has_room()) [[likely]] {
    copy_object(top.sp++, ip);
    VORN_NEXT();
  }
  goto data_past_room;
}

data_past_room:
  // The stack's growth, or its limit, is the stack's own. Past the limit
  // the rest of the procedure goes first, as for any failing element, so
  // that a handler that returns resumes behind the literal.
  top.hand_back(operands);
  if (!operands.push(*ip)) return leave_at(ctx, rest_behind(w, el, ip), kStackOverflow);
  top = OperandTop::of(operands);
  VORN_NEXT();

element_array: {
  // A procedure handed to the if or ifelse right behind it (with the other
  // procedure of an ifelse between them), after a boolean: the operator
  // runs at once, its procedures never pushed. Anything less certain (a
  // full stack, too little room to run it) goes the usual road, which
  // pushes them and then performs the operator.
  const std::uint64_t condition = load_head(top.sp - 1);
  if (!head_executable(load_head(ip)) || tag_of(condition) != ObjType::Boolean || top.room - top.sp < 2)
    goto element_data;
  const PsObject* after = nullptr;
  if (end - ip >= 3 && head_procedure(load_head(ip + 1))) {
    if (!performs(ctx, ip[2], InlineOp::IfElse)) goto element_data;
    run_chosen = true;
    if (payload_of(condition) != 0) {
      chosen = load_words(ip);
    } else {
      chosen = load_words(ip + 1);
      asm("");  // a branch, as ifelse takes it
    }
    after = ip + 2;
  } else if (end - ip >= 2 && performs(ctx, ip[1], InlineOp::If)) {
    chosen = load_words(ip);
    run_chosen = payload_of(condition) != 0;
    after = ip + 1;
  } else {
    goto element_data;
  }
  if (!exec_room_for(ctx, after + 1 != end ? 2 : 1) || ending->load(std::memory_order_relaxed)) goto element_data;
  ip = after;
  taken = 1;
  goto chosen_runs;
}

element_runs:
  // Executable strings, dictionaries, files, saves, fonts and gstates go to
  // the execution stack: the loop executes them.
  if (!ip->executable()) goto element_data;
  top.hand_back(operands);
  return leave_at(ctx, rest_behind(w, el, ip), kStatusOk, ip);

element_operator:
  // A literal operator is data like any literal object.
  goto element_data;

element_name: {
  if (!ip->executable()) goto element_data;
  const vorn_core::NameId id = ip->as_name();
  const PsObject* cached = ctx.cached_value(id);
  // A name not looked up since the last restore or change of the
  // dictionary stack is found (and cached) here, then taken as if cached.
  if (cached == nullptr) [[unlikely]]
    cached = ctx.search_value(id);
  if (cached != nullptr) [[likely]] {
    if (executable_operator(*cached)) [[likely]]
      VORN_OPERATOR(*cached);
    const bool more = ip + 1 != end;
    if (!cached->executable()) {
      // A value (a variable, true, null) goes on the operand stack, with
      // room for the rest the loop would have taken next: the rest goes on
      // here.
      if (top.has_room() && (!more || (exec_room_for(ctx, 1) && !ending->load(std::memory_order_relaxed)))) {
        copy_object(top.sp++, cached);
        VORN_NEXT();
      }
    } else if (cached->is(ObjType::Array) && exec_room_for(ctx, more ? 2 : 1) &&
               !ending->load(std::memory_order_relaxed)) {
      // A procedure called through its name, with room for the rest and
      // for the procedure the loop would have popped: it runs here.
      if (more) push_words_fitting(ctx.exec_stack, rest_words_behind(w, el, ip));
      w.take(*cached);
      VORN_ENTER_WINDOW();
    }
  }
  // The cases not taken here are name_without_operator's.
  top.hand_back(operands);
  PsObject called;
  const StepResult r = name_without_operator(ctx, rest_behind(w, el, ip), id, cached, called);
  top = OperandTop::of(operands);
  switch (r.step) {
    case Step::Next:
      VORN_NEXT();
    case Step::Switch:
      w.take(called);
      goto next_window;
    case Step::Entry:  // an operator after all
      found_op = ctx.operator_object(r.op);
      VORN_OPERATOR(found_op);
    case Step::Leave:
      return r.status;
  }
  __builtin_unreachable();
}

  // The commonest operators in their commonest case, performed here with
  // the result their handlers give; anything else (an error included) goes
  // to the handler.
inline_Dup:
  // Growing the buffer is the handler's.
  if (!top.holds(1) || !top.has_room()) goto call_handler;
  copy_object(top.sp, top.sp - 1);
  ++top.sp;
  VORN_NEXT();

inline_Exch: {
  if (!top.holds(2)) goto call_handler;
  const ObjectWords upper = load_words(top.sp - 1);
  const ObjectWords lower = load_words(top.sp - 2);
  store_words(top.sp - 1, lower);
  store_words(top.sp - 2, upper);
  VORN_NEXT();
}

inline_Pop:
  if (!top.holds(1)) goto call_handler;
  --top.sp;
  VORN_NEXT();

  // An integer result that overflows is the handler's (a real).
inline_Add:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_add_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_Sub:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_sub_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_Mul:
  if (!top.integer_result(
          [](std::int32_t x, std::int32_t y, std::int32_t* v) { return __builtin_mul_overflow(x, y, v); }))
    goto call_handler;
  VORN_NEXT();

inline_Mod: {
  // A zero divisor is the handler's error; anything mod -1 is 0 (computing
  // it would trap for -2147483648).
  std::int32_t x, y;
  if (!top.two_integers(x, y) || y == 0) goto call_handler;
  top.replace_two(ObjType::Integer, std::bit_cast<std::uint32_t>(y == -1 ? 0 : x % y));
  VORN_NEXT();
}

inline_Lt: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(ObjType::Boolean, x < y ? 1u : 0u);
  VORN_NEXT();
}

inline_Gt: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(ObjType::Boolean, x > y ? 1u : 0u);
  VORN_NEXT();
}

  // eq and ne test read access first.
inline_Eq: {
  std::int32_t x, y;
  if (!top.two_integers(x, y) || !head_readable(load_head(top.sp - 1)) || !head_readable(load_head(top.sp - 2)))
    goto call_handler;
  top.replace_two(ObjType::Boolean, x == y ? 1u : 0u);
  VORN_NEXT();
}

inline_Ne: {
  std::int32_t x, y;
  if (!top.two_integers(x, y) || !head_readable(load_head(top.sp - 1)) || !head_readable(load_head(top.sp - 2)))
    goto call_handler;
  top.replace_two(ObjType::Boolean, x != y ? 1u : 0u);
  VORN_NEXT();
}

inline_Le: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(ObjType::Boolean, x <= y ? 1u : 0u);
  VORN_NEXT();
}

inline_Ge: {
  std::int32_t x, y;
  if (!top.two_integers(x, y)) goto call_handler;
  top.replace_two(ObjType::Boolean, x >= y ? 1u : 0u);
  VORN_NEXT();
}

  // Two booleans or two integers; a single one for not.
inline_Not: {
  const std::uint64_t o = load_head(top.sp - 1);
  if (tag_of(o) == ObjType::Boolean)
    store_small_literal(top.sp - 1, ObjType::Boolean, payload_of(o) != 0 ? 0u : 1u);
  else if (tag_of(o) == ObjType::Integer)
    store_small_literal(top.sp - 1, ObjType::Integer, ~payload_of(o));
  else
    goto call_handler;
  VORN_NEXT();
}

inline_And:
  if (!top.logic_result([](std::uint32_t x, std::uint32_t y) { return x & y; })) goto call_handler;
  VORN_NEXT();

inline_Or:
  if (!top.logic_result([](std::uint32_t x, std::uint32_t y) { return x | y; })) goto call_handler;
  VORN_NEXT();

inline_Xor:
  if (!top.logic_result([](std::uint32_t x, std::uint32_t y) { return x ^ y; })) goto call_handler;
  VORN_NEXT();

  // The integer whose negation or absolute value is no integer is the
  // handler's (a real).
inline_Neg: {
  const std::uint64_t o = load_head(top.sp - 1);
  const auto x = std::bit_cast<std::int32_t>(payload_of(o));
  if (tag_of(o) != ObjType::Integer || x == std::numeric_limits<std::int32_t>::min()) goto call_handler;
  store_small_literal(top.sp - 1, ObjType::Integer, std::bit_cast<std::uint32_t>(-x));
  VORN_NEXT();
}

inline_Abs: {
  const std::uint64_t o = load_head(top.sp - 1);
  const auto x = std::bit_cast<std::int32_t>(payload_of(o));
  if (tag_of(o) != ObjType::Integer || x == std::numeric_limits<std::int32_t>::min()) goto call_handler;
  if (x < 0) store_small_literal(top.sp - 1, ObjType::Integer, std::bit_cast<std::uint32_t>(-x));
  VORN_NEXT();
}

  // A zero divisor, and the one quotient that is no integer, are the
  // handler's.
inline_Idiv: {
  std::int32_t x, y;
  if (!top.two_integers(x, y) || y == 0 || (y == -1 && x == std::numeric_limits<std::int32_t>::min()))
    goto call_handler;
  top.replace_two(ObjType::Integer, std::bit_cast<std::uint32_t>(x / y));
  VORN_NEXT();
}

inline_Cvi:
  if (tag_of(load_head(top.sp - 1)) != ObjType::Integer) goto call_handler;
  VORN_NEXT();

  // The stack forms: n objects counted from the top.
inline_Index: {
  const std::uint64_t n = load_head(top.sp - 1);
  const auto count = std::bit_cast<std::int32_t>(payload_of(n));
  if (tag_of(n) != ObjType::Integer || count < 0 || !top.holds(static_cast<std::ptrdiff_t>(count) + 2))
    goto call_handler;
  copy_object(top.sp - 1, top.sp - 2 - count);
  VORN_NEXT();
}

inline_Copy: {
  // The composite forms are the handler's.
  const std::uint64_t n = load_head(top.sp - 1);
  const std::ptrdiff_t count = std::bit_cast<std::int32_t>(payload_of(n));
  if (tag_of(n) != ObjType::Integer || count < 0) goto call_handler;
  if (!top.holds(count + 1) || top.room - (top.sp - 1) < count) goto call_handler;
  --top.sp;
  for (std::ptrdiff_t k = 0; k < count; ++k) copy_object(top.sp + k, top.sp - count + k);
  top.sp += count;
  VORN_NEXT();
}

inline_Roll: {
  // The few objects a program rolls at a time; longer rolls are the
  // handler's.
  constexpr std::int64_t kRolledHere = 16;
  const std::uint64_t n = load_head(top.sp - 2);
  const std::uint64_t j = load_head(top.sp - 1);
  const std::int64_t count = std::bit_cast<std::int32_t>(payload_of(n));
  if (tag_of(n) != ObjType::Integer || tag_of(j) != ObjType::Integer || count < 0 || count > kRolledHere ||
      !top.holds(count + 2))
    goto call_handler;
  const std::int64_t by = std::bit_cast<std::int32_t>(payload_of(j));
  top.sp -= 2;
  if (count > 0) {
    // j rem n keeps j's sign; the final mod is taken on a non-negative
    // value. Rotating right by s: the object at slice index i moves to
    // (i + s) mod n.
    const std::int64_t shift = ((by % count) + count) % count;
    if (shift != 0) {
      PsObject* const first = top.sp - count;
      ObjectWords rolled[kRolledHere];
      for (std::int64_t k = 0; k < count; ++k) rolled[k] = load_words(first + k);
      for (std::int64_t k = 0; k < count; ++k) store_words(first + (k + shift) % count, rolled[k]);
    }
  }
  VORN_NEXT();
}

  // Arrays, packed arrays and strings; dictionaries, names and every case
  // of access or range are the handler's.
inline_Length: {
  const ObjectWords o = load_words(top.sp - 1);
  const ObjType t = tag_of(o.head);
  if ((t != ObjType::Array && t != ObjType::PackedArray && t != ObjType::String) || !head_readable(o.head))
    goto call_handler;
  store_small_literal(top.sp - 1, ObjType::Integer, view_length_of(o.tail));
  VORN_NEXT();
}

inline_Get: {
  const ObjectWords c = load_words(top.sp - 2);
  const std::uint64_t i = load_head(top.sp - 1);
  const ObjType t = tag_of(c.head);
  const auto at = std::bit_cast<std::int32_t>(payload_of(i));
  if ((t != ObjType::Array && t != ObjType::PackedArray && t != ObjType::String) || !head_readable(c.head) ||
      tag_of(i) != ObjType::Integer || at < 0 || static_cast<std::uint32_t>(at) >= view_length_of(c.tail))
    goto call_handler;
  const EntityId e{payload_of(c.head)};
  const std::uint32_t place = view_offset_of(c.tail) + static_cast<std::uint32_t>(at);
  --top.sp;
  if (t == ObjType::String) {
    store_small_literal(top.sp - 1, ObjType::Integer, ctx.strings.get_byte(e, place));
  } else {
    const PsObject element = ctx.arrays.get_element(e, place);
    store_words(top.sp - 1, words_of(element));
  }
  VORN_NEXT();
}

inline_Put: {
  // Into a local array or any string, when the write saves nothing first
  // (a global array's value must be looked at, and saving may fail).
  const ObjectWords c = load_words(top.sp - 3);
  const std::uint64_t i = load_head(top.sp - 2);
  const ObjectWords v = load_words(top.sp - 1);
  const auto at = std::bit_cast<std::int32_t>(payload_of(i));
  if (tag_of(i) != ObjType::Integer || at < 0 || !head_writable(c.head) ||
      static_cast<std::uint32_t>(at) >= view_length_of(c.tail))
    goto call_handler;
  const EntityId e{payload_of(c.head)};
  const std::uint32_t place = view_offset_of(c.tail) + static_cast<std::uint32_t>(at);
  if (tag_of(c.head) == ObjType::Array) {
    if (e.is_global() || ctx.array_write_saves(e)) goto call_handler;
    ctx.arrays.set_element(e, place, object_of(v));
  } else if (tag_of(c.head) == ObjType::String) {
    const auto byte = std::bit_cast<std::int32_t>(payload_of(v.head));
    if (tag_of(v.head) != ObjType::Integer || byte < 0 || byte > 255 || ctx.string_write_saves(e))
      goto call_handler;
    ctx.strings.put_byte(e, place, static_cast<std::uint8_t>(byte));
  } else {
    goto call_handler;
  }
  top.sp -= 3;
  VORN_NEXT();
}

  // A name whose value the cache knows.
inline_Load: {
  const std::uint64_t o = load_head(top.sp - 1);
  if (tag_of(o) != ObjType::Name) goto call_handler;
  const PsObject* const value = ctx.cached_value(payload_of(o));
  if (value == nullptr) goto call_handler;
  copy_object(top.sp - 1, value);
  VORN_NEXT();
}

  // A procedure runs here, as one that if chose does.
inline_Exec:
  chosen = load_words(top.sp - 1);
  if (!head_procedure(chosen.head)) goto call_handler;
  run_chosen = true;
  taken = 1;
  goto chosen_procedure;

  // The handler would push the chosen procedure (or nothing), and the rest
  // of this one would go below it; the loop would then pop the procedure:
  // it runs here instead. The operands are checked first, then (at
  // chosen_procedure) the room both pushes need and a run not cancelled,
  // so that every other case is the handler's. Their operands are looked
  // at without counting them first, as two_integers does.
inline_If: {
  const std::uint64_t condition = load_head(top.sp - 2);
  chosen = load_words(top.sp - 1);
  if (tag_of(condition) != ObjType::Boolean || !head_procedure(chosen.head)) goto call_handler;
  run_chosen = payload_of(condition) != 0;
  taken = 2;
  goto chosen_procedure;
}

inline_IfElse: {
  const std::uint64_t condition = load_head(top.sp - 3);
  const ObjectWords when_true = load_words(top.sp - 2);
  const ObjectWords when_false = load_words(top.sp - 1);
  if (tag_of(condition) != ObjType::Boolean || !head_procedure(when_true.head) || !head_procedure(when_false.head))
    goto call_handler;
  run_chosen = true;
  // A branch, not a select: which window runs next is then guessed at once
  // rather than waited for until the condition is known.
  if (payload_of(condition) != 0) {
    chosen = when_true;
  } else {
    chosen = when_false;
    asm("");
  }
  taken = 3;
}
chosen_procedure:
  if (!exec_room_for(ctx, ip + 1 != end ? 2 : 1) || ending->load(std::memory_order_relaxed)) goto call_handler;
chosen_runs: {
  const bool more = ip + 1 != end;
  top.sp -= taken;
  // An empty procedure does nothing when the loop pops it: the rest goes on
  // at once.
  if (!run_chosen || view_length_of(chosen.tail) == 0) {
    if (more) VORN_NEXT();
    goto next_entry;
  }
  if (more) push_words_fitting(ctx.exec_stack, rest_words_behind(w, el, ip));
  w.take_words(chosen);
  VORN_ENTER_WINDOW();
}

call_handler: {
  // The compiler is told the window may have changed here, so that it reads
  // its fields again below instead of keeping what every window's first
  // look worked out of them in memory for this rarer road.
  asm("" : "+m"(w));
  top.hand_back(operands);
  const std::size_t depth = ctx.exec_stack.size();
  const auto i = static_cast<std::uint32_t>(ip - el);
  const bool last = ip + 1 == end;
  // Told here, where it may matter, rather than at every window: inline
  // steps, lookups and loop rounds neither restore nor collect. In tail
  // position the procedure is over before its last operator runs, as if
  // popped: a restore there may drop it.
  ctx.running_procedure = last ? running.outer : std::optional<EntityId>(w.e());
  const Status s = call_operator(ctx, opobj->op_index());
  if (s != kStatusOk) [[unlikely]]
    return leave_at(ctx, w.rest_from(i + 1), s);
  if (ctx.handler_limit_reached) [[unlikely]] {
    ending = &kEnded;
    asm("");  // kept a branch, not a select worked out after every handler
  }
  // Between two operators nothing is half done: the window being run is the
  // one id held here.
  if (ctx.gc_due()) [[unlikely]]
    ctx.collect_garbage(true, w.e());
  top = OperandTop::of(operands);
  if (ctx.exec_stack.size() <= depth) [[likely]] {
    // Done with the window, which that restore may have dropped: its row is
    // not read again.
    if (last) goto next_entry;
    el = ctx.arrays.half(w.e()).data_of(w.e().index()) + w.off();
    ip = el + i + 1;
    end = el + w.n();
    VORN_DISPATCH();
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
    const PsObject* const next = &ctx.exec_stack.peek();
    const ObjectWords entry = load_words(next);
    if (!object_of({entry.head, 0}).push_as_data() && !ending->load(std::memory_order_relaxed)) {
      if (tag_of(entry.head) == ObjType::Continuation) {
        w.words = entry;
        ctx.exec_stack.set_size_within_room(ctx.exec_stack.size() - 1);  // above the floor, so not empty
        VORN_ENTER_WINDOW();
      }
      // The round of a loop, the next commonest, runs here too, its entry
      // staying on the execution stack as the round would put it back.
      if (tag_of(entry.head) == ObjType::Loop) {
        LoopState* const ls = ctx.loop_state(payload_of(entry.head));
        if (ls != nullptr && loop_round_here(ctx, *ls, top)) {
          w.take(ls->proc);
          VORN_ENTER_WINDOW();
        }
      }
    }
  }
  top.hand_back(operands);
  if (take_next_entry(ctx, w, floor, out) == Step::Leave) return out;
  top = OperandTop::of(operands);
  goto next_window;

#undef VORN_ENTER_WINDOW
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
