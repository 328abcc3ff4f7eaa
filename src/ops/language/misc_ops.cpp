/*
 * Implements a mixed family of PostScript operators and publishes them through a table that pairs
 * each operator name with its handler. The handlers check operand count, types and ranges before
 * they pop anything, so a failed check leaves the operands in place for the error report. What
 * must outlast a call lives in the Context: the packing and echo flags, the overprint setting, the
 * font number counter and the internal dictionary. The cache operators read and write shared
 * parameter dictionaries, so a value stored by one is reported by another.
 */
#include "ops/language/misc_ops.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graphics_state.h"
#include "engine/eval.h"
#include "ops/language/dict_ops.h"
#include "ops/language/stack_ops.h"
#include "ops/language/view_key.h"
#include "ops/op_helpers.h"

namespace vorn_ops::misc_ops {

namespace attr = vorn_core::attr;
using vorn_core::NameId;

namespace {
namespace miscellaneous {

constexpr Status kUnmatchedMark = fail(PsError::UnmatchedMark);

// ---- Parameters written straight into UserParams and SystemParams ----

void set_param(Context& ctx, EntityId dict, std::string_view key, std::int32_t value) {
  // A parameter changed inside save ... restore comes back with restore;
  // should the copy fail the value is not written.
  if (!ctx.cow_check_dict(dict)) return;
  ctx.dicts.put(dict, ctx.names.intern(key), PsObject::integer(value));
}

// An entry that is missing or is not an integer yields the fallback, so callers never see a lookup
// failure.
std::int32_t get_param(Context& ctx, EntityId dict, std::string_view key, std::int32_t fallback) {
  const auto v = ctx.dicts.get(dict, ctx.names.intern(key));
  return v && v->is(ObjType::Integer) ? v->as_int() : fallback;
}

// The walk of setcacheparams and setucacheparams: the integers above the
// topmost mark, deepest first, or the error.
std::expected<std::vector<std::int32_t>, Status> integers_to_mark(const Context& ctx) {
  const auto items = ctx.op_stack.items();
  if (items.empty()) return std::unexpected(kUnmatchedMark);
  // Walks down from the top of the stack, so the fault nearest the top decides the error: a
  // negative integer above a string gives rangecheck, and the string is not reached.
  for (std::size_t i = items.size(); i > 0; --i) {
    const PsObject& o = items[i - 1];
    if (o.is(ObjType::Integer)) {
      if (o.as_int() < 0) return std::unexpected(kRangeCheck);
      continue;
    }
    if (!o.is(ObjType::Mark) && !o.is(ObjType::DictMark)) return std::unexpected(kTypeCheck);
    // Here i is the index just above the mark. For mark 10 20 30 the mark is items[0] and i is 1,
    // so the copy runs over indices 1 to 3 and gives 10, 20, 30. The values are copies, which lets
    // the callers pop the stack before using them.
    std::vector<std::int32_t> values;
    for (std::size_t k = i; k < items.size(); ++k) values.push_back(items[k].as_int());
    return values;
  }
  return std::unexpected(kUnmatchedMark);
}

// Pushes the objects one at a time; stackoverflow leaves those pushed.
Status push_all(Context& ctx, std::initializer_list<PsObject> objects) {
  for (const PsObject& o : objects)
    if (!ctx.op_stack.push(o)) return kStackOverflow;
  return kStatusOk;
}

Status push(Context& ctx, const PsObject& o) { return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow; }

// Counts from ctx.start_time on the steady clock, so setting the system time does not make it
// jump. After 2147483648 ms, a little under 25 days, the result reads -2147483648.
std::int32_t elapsed_milliseconds(const Context& ctx) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ctx.start_time);
  // Wraps around like a 32-bit counter.
  return std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count())));
}

}  // namespace miscellaneous
}  // namespace

// ---- bind and packed arrays ----

void bind_procedure(Context& ctx, const PsObject& proc) {
  // An explicit stack instead of recursion: nesting is as deep as a program
  // makes it. Every view is entered once, which cuts cycles (a procedure
  // that holds itself) and keeps shared sub-procedures from being walked
  // again and again.
  struct Frame {
    PsObject proc;
    // Index of the next element to visit, counted from the start of the view and not of the
    // storage.
    std::uint32_t next = 0;
    bool writable = false;  // the copy-on-write step succeeded, or nothing needs writing
  };
  std::vector<Frame> frames;
  std::unordered_set<ViewKey, ViewKeyHash> entered;

  // Pushes a frame for a procedure unless it is write-protected or already entered. It looks ahead
  // through the names first, because the copy-on-write step has to come before the first
  // replacement.
  auto enter = [&](const PsObject& p) {
    if (!p.writable()) return;
    if (!entered.insert(ViewKey::of(p)).second) return;
    // Stays true when the scan finds no operator name. That is sound because the walk looks up the
    // same names again and binding changes no dictionary, so it will find nothing to write either.
    bool writable = true;
    // The copy for save and restore only when something will change.
    const std::uint32_t n = p.view_length();
    for (std::uint32_t i = 0; i < n; ++i) {
      const PsObject e = ctx.arrays.get_element(p.entity(), p.view_offset() + i);
      if (!e.is(ObjType::Name) || !e.executable()) continue;
      const auto v = ctx.dict_load(e.as_name());
      if (v && v->is(ObjType::Operator)) {
        // One call is made for the whole view, so the scan can stop at the first name that
        // resolves to an operator. If the copy fails, the frame is still pushed, but marked as not
        // writable.
        writable = ctx.cow_check_array(p).has_value();
        break;
      }
    }
    frames.push_back(Frame{p, 0, writable});
  };

  enter(proc);
  while (!frames.empty()) {
    Frame& f = frames.back();
    // The view is used up, and an empty procedure ends here at once. The parent frame then carries
    // on from its own saved index.
    if (f.next == f.proc.view_length()) {
      frames.pop_back();
      continue;
    }
    // The index moves on before the element is handled. A nested procedure pushed below therefore
    // returns to the element after it, and the frame reference is not needed once enter has run.
    const std::uint32_t at = f.proc.view_offset() + f.next++;
    const PsObject e = ctx.arrays.get_element(f.proc.entity(), at);
    if (e.is(ObjType::Name) && e.executable()) {
      // Names stay names when the copy failed, but procedures nested in this one are still
      // entered, since each has its own copy-on-write step.
      if (!f.writable) continue;
      const auto v = ctx.dict_load(e.as_name());
      if (v && v->is(ObjType::Operator)) ctx.arrays.set_element(f.proc.entity(), at, *v);
    } else if (e.is(ObjType::Array) && e.executable()) {
      enter(e);  // may move `f`
    }
  }
}

// The operand is only peeked at, so the same object remains on the stack as the result and its
// elements change underneath it. Literal arrays and packed arrays are accepted and come back
// unchanged.
Status op_bind(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject p = ctx.op_stack.peek();
  if (p.is(ObjType::PackedArray)) return kStatusOk;
  if (!p.is(ObjType::Array)) return kTypeCheck;
  if (p.executable()) bind_procedure(ctx, p);
  return kStatusOk;
}

Status op_setpacking(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject b = ctx.op_stack.peek();
  if (!b.is(ObjType::Boolean)) return kTypeCheck;
  ctx.packing = b.as_bool();
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_currentpacking(Context& ctx) { return miscellaneous::push(ctx, PsObject::boolean(ctx.packing)); }

// Takes the n objects below the count and replaces them, together with the count, by one read-only
// array. With a b c 3 on the stack the size is 4, so the subspan starts at 4 - 1 - 3 = 0 and
// covers a, b and c. A count of 0 gives an empty packed array.
Status op_packedarray(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject count = st.peek();
  if (!count.is(ObjType::Integer)) return kTypeCheck;
  if (count.as_int() < 0) return kRangeCheck;
  const auto n = static_cast<std::uint32_t>(count.as_int());
  // The count itself occupies one slot and is left out of the comparison. The subtraction cannot
  // go below zero because the stack was found not empty.
  if (st.size() - 1 < n) return kStackUnderflow;
  const auto items = st.items();
  const auto objects = items.subspan(items.size() - 1 - n, n);
  // An array in global VM must not refer to objects in local VM, since a restore can discard those
  // while the global array lives on.
  if (ctx.vm_global && std::any_of(objects.begin(), objects.end(), [](const PsObject& o) { return refers_to_local_vm(o); }))
    return kInvalidAccess;
  // Allocated while the operands are still on the stack: the span points into the stack, and a
  // failed allocation must leave them there.
  auto a = ctx.new_array(objects);
  if (!a) return fail(a.error());
  PsObject packed = PsObject::packed_array(a->entity(), 0, n);
  packed.set_access(attr::kReadOnly);
  // At least one slot is freed even when n is 0, so the push that follows has room and its result
  // can be ignored.
  st.pop_n(n + 1);
  (void)st.push(packed);
  return kStatusOk;
}

// ---- Miscellaneous ----

Status op_realtime(Context& ctx) {
  return miscellaneous::push(ctx, PsObject::integer(miscellaneous::elapsed_milliseconds(ctx)));
}
// Reads the same elapsed clock as realtime, so time spent waiting counts here as well.
Status op_usertime(Context& ctx) {
  return miscellaneous::push(ctx, PsObject::integer(miscellaneous::elapsed_milliseconds(ctx)));
}

// Joins the strings of an array with a separator between neighbours and writes the text into the
// destination, which is the topmost operand. The separator "-" and the strings "a" and "b" give
// "a-b", and the result is a view of the first 3 bytes of the destination. An empty array gives an
// empty string.
Status op_join(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject dest = st.peek(0);
  const PsObject array = st.peek(1);
  const PsObject sep = st.peek(2);
  if (!dest.is(ObjType::String) || !array.is(ObjType::Array) || !sep.is(ObjType::String)) return kTypeCheck;
  if (!dest.writable()) return kInvalidAccess;
  // What may not be read is not joined either.
  if (!array.readable() || !sep.readable()) return kInvalidAccess;
  // All elements are checked before any text is gathered, so a wrong element type is reported in
  // preference to a text that is too long.
  const auto elements = ctx.arrays.view(array);
  for (const PsObject& e : elements) {
    if (!e.is(ObjType::String)) return kTypeCheck;
    if (!e.readable()) return kInvalidAccess;
  }
  // The whole text first: the destination may be the separator or an
  // element.
  std::string text;
  const auto sep_bytes = ctx.strings.view(sep);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text.append(sep_bytes.begin(), sep_bytes.end());
    const auto b = ctx.strings.view(elements[i]);
    text.append(b.begin(), b.end());
    // Tested after each element, so an oversized join stops early. With room for 2 bytes, "a-b"
    // fails at the second element, before the destination has been touched.
    if (text.size() > dest.view_length()) return kRangeCheck;
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  // Only the first n bytes will be overwritten, so only that range is prepared; the rest of the
  // destination keeps its content.
  if (auto r = ctx.cow_check_string(dest.entity(), dest.view_offset(), n); !r) return fail(r.error());
  // With nothing to copy the call is skipped, because memcpy needs valid pointers even for a
  // length of 0.
  if (n > 0) std::memcpy(ctx.strings.get_mut(dest.entity(), dest.view_offset(), n).data(), text.data(), n);
  // Removes the destination and the array; the slot left on top held the separator and now takes
  // the result.
  st.pop_n(2);
  st.peek_mut() = dest.subview(0, n);
  return kStatusOk;
}

// Records the error with the stack as it was below the two operands, then removes them. The normal
// outcome is itself a failure status, Stop, so a caller must not read it as a fault in recording.
Status op_error(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject errorname = st.peek(0);
  const PsObject command = st.peek(1);
  if (auto r = vorn_engine::eval::record_error(ctx, errorname, command, st.items().first(st.size() - 2)); !r)
    return fail(r.error());
  st.pop_n(2);
  return fail(PsError::Stop);
}

Status op_setoverprint(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject b = ctx.op_stack.peek();
  if (!b.is(ObjType::Boolean)) return kTypeCheck;
  ctx.gstate.overprint = b.as_bool();
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_currentoverprint(Context& ctx) { return miscellaneous::push(ctx, PsObject::boolean(ctx.gstate.overprint)); }

// The meaning of a value depends on how many were given, with the last one going to MaxFontItem:
// mark 5 sets only that, while mark 3 5 sets MinFontCompress to 3 and MaxFontItem to 5.
Status op_setcacheparams(Context& ctx) {
  const auto values = miscellaneous::integers_to_mark(ctx);
  if (!values) return values.error();
  // The extra one is the mark.
  ctx.op_stack.pop_n(values->size() + 1);
  const auto& v = *values;
  const EntityId up = ctx.well_known_dicts.user_params, sp = ctx.well_known_dicts.system_params;
  if (v.size() == 1) {
    miscellaneous::set_param(ctx, up, "MaxFontItem", v[0]);
  } else if (v.size() == 2) {
    miscellaneous::set_param(ctx, up, "MinFontCompress", v[0]);
    miscellaneous::set_param(ctx, up, "MaxFontItem", v[1]);
  } else if (v.size() == 3) {
    miscellaneous::set_param(ctx, sp, "MaxFontCache", v[0]);
    miscellaneous::set_param(ctx, up, "MinFontCompress", v[1]);
    miscellaneous::set_param(ctx, up, "MaxFontItem", v[2]);
  }
  return kStatusOk;
}

// Pushes a mark and three integers in the order that setcacheparams expects, so the output can be
// handed straight back to restore the settings.
Status op_currentcacheparams(Context& ctx) {
  const EntityId up = ctx.well_known_dicts.user_params, sp = ctx.well_known_dicts.system_params;
  const std::int32_t size = miscellaneous::get_param(ctx, sp, "MaxFontCache", 67108864);
  const std::int32_t lower = miscellaneous::get_param(ctx, up, "MinFontCompress", 0);
  const std::int32_t upper = miscellaneous::get_param(ctx, up, "MaxFontItem", 0);
  return miscellaneous::push_all(
      ctx, {PsObject::mark(), PsObject::integer(size), PsObject::integer(lower), PsObject::integer(upper)});
}

// The seven figures are constants and do not reflect any cache activity.
Status op_cachestatus(Context& ctx) {
  return miscellaneous::push_all(
      ctx, {PsObject::integer(0), PsObject::integer(1000000), PsObject::integer(0), PsObject::integer(100000),
            PsObject::integer(0), PsObject::integer(500), PsObject::integer(100000)});
}

// Writes the same MaxFontItem entry as setcacheparams, so the later of the two calls wins and
// currentcacheparams reports it.
Status op_setcachelimit(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < 0) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  miscellaneous::set_param(ctx, ctx.well_known_dicts.user_params, "MaxFontItem", n.as_int());
  return kStatusOk;
}

Status op_setucacheparams(Context& ctx) {
  const auto values = miscellaneous::integers_to_mark(ctx);
  if (!values) return values.error();
  ctx.op_stack.pop_n(values->size() + 1);
  // Only the integer nearest the top counts: mark 1 2 3 stores 3. A bare mark leaves the parameter
  // as it is.
  if (!values->empty()) miscellaneous::set_param(ctx, ctx.well_known_dicts.user_params, "UCacheBLimit", values->back());
  return kStatusOk;
}

// Only the last number, the limit kept by setucacheparams, can vary; the four before it are
// constant zeros.
Status op_ucachestatus(Context& ctx) {
  const std::int32_t blimit = miscellaneous::get_param(ctx, ctx.well_known_dicts.user_params, "UCacheBLimit", 0);
  return miscellaneous::push_all(ctx, {PsObject::mark(), PsObject::integer(0), PsObject::integer(0),
                                       PsObject::integer(0), PsObject::integer(0), PsObject::integer(blimit)});
}

// The lowest value accepted is -1, so -2 is a rangecheck. A valid operand is dropped without being
// stored.
Status op_setvmthreshold(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < -1) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_resetfile(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::File)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_echo(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject b = ctx.op_stack.peek();
  if (!b.is(ObjType::Boolean)) return kTypeCheck;
  ctx.echo = b.as_bool();
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_exechistorystack(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject a = ctx.op_stack.peek();
  if (!a.is(ObjType::Array)) return kTypeCheck;
  // No execution history is kept: an empty view at the storage's start.
  PsObject r = PsObject::array(a.entity(), 0, 0);
  // The empty result keeps the attributes of the operand instead of those of a newly made array.
  r.set_attrs(a.attrs());
  ctx.op_stack.peek_mut() = r;
  return kStatusOk;
}

Status op_nextfid(Context& ctx) {
  // The counter moves on before the push, so a stack overflow skips a number and the next call
  // does not hand out the same one.
  const std::uint32_t id = ctx.next_font_id++;
  return miscellaneous::push(ctx, PsObject::font(id));
}

Status op_systemundef(Context& ctx) { return dict_ops::undef_entry(ctx, false); }

Status op_internaldict(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() != kInternalDictPassword) return kInvalidAccess;
  // Created at the first successful request and kept in the Context, so later calls return the
  // same dictionary with whatever was stored in it.
  if (!ctx.internaldict) ctx.internaldict = ctx.dicts.allocate(50, "internaldict");
  ctx.op_stack.peek_mut() = PsObject::dict(*ctx.internaldict);
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"bind", op_bind},
    {"setpacking", op_setpacking},
    {"currentpacking", op_currentpacking},
    {"packedarray", op_packedarray},
    {"realtime", op_realtime},
    {"usertime", op_usertime},
    {"join", op_join},
    {".error", op_error},
    {"setoverprint", op_setoverprint},
    {"currentoverprint", op_currentoverprint},
    {"setcacheparams", op_setcacheparams},
    {"currentcacheparams", op_currentcacheparams},
    {"cachestatus", op_cachestatus},
    {"setcachelimit", op_setcachelimit},
    {"setvmthreshold", op_setvmthreshold},
    {"ucachestatus", op_ucachestatus},
    {"setucacheparams", op_setucacheparams},
    {"resetfile", op_resetfile},
    {".nextfid", op_nextfid},
    {".systemundef", op_systemundef},
    // Removes its operand like pop: the very same body, a second operator.
    {".setinteractivepaint", stack_ops::op_pop},
    {"echo", op_echo},
    {"exechistorystack", op_exechistorystack},
    {"internaldict", op_internaldict},
};
}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::misc_ops
