/*
 * Creates dictionaries, reads and changes their entries, and maintains the dictionary stack. That
 * stack holds bare entity ids with the current dictionary at the back, so an object is built anew
 * whenever one is handed to a program. Changes to entries go through access, global/local and key
 * checks before the operands are popped. Pushing or popping dictionaries bumps the lookup
 * generation, because the same name may then resolve differently. During initialization def and
 * store skip their access and VM checks.
 */
#include "ops/language/dict_ops.h"

#include <algorithm>
#include <cstdint>

#include "ops/op_helpers.h"

namespace vorn_ops::dict_ops {

using vorn_core::DictKey;
namespace attr = vorn_core::attr;

namespace {
namespace dictionary_operands {

// Dictionary objects handed out for dictionaries already on the stack.
PsObject dict_object(EntityId e) {
  // The id carries no attributes, so the object gets those of a new composite. Restrictions on the
  // dictionary are unaffected, as they are looked up by entity.
  PsObject d = PsObject::dict(e);
  d.set_attrs(attr::kNewComposite);
  return d;
}

// The access and VM checks of def and store against the target dictionary.
Status check_target(const Context& ctx, EntityId target, const PsObject& value) {
  // Writing demands unlimited access, which is more than the readability that known and begin ask
  // for. The error does not tell which of the two rules was broken.
  if (ctx.dicts.access(target) != attr::kUnlimited) return kInvalidAccess;
  if (target.is_global() && refers_to_local_vm(value)) return kInvalidAccess;
  return kStatusOk;
}

}  // namespace dictionary_operands
}  // namespace

// Defines a key in the current dictionary. Value and key stay on the stack until the definition
// has succeeded, so any error leaves both for the error handler.
Status op_def(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject value = st.peek(0);
  const PsObject key = st.peek(1);
  if (!ctx.init_mode) {
    if (ctx.dict_stack.empty()) return fail(PsError::DictStackUnderflow);
    // The check looks at the back of the stack, the current dictionary. It needs the empty test
    // above, since back() on an empty vector is undefined.
    VORN_TRY(dictionary_operands::check_target(ctx, ctx.dict_stack.back(), value));
  }
  // A name, the commonest key, needs no general key made of it.
  if (key.is(ObjType::Name)) {
    // A dictionary defined under a name takes that name as its own.
    if (value.is(ObjType::Dict)) ctx.dicts.set_name(value.entity(), ctx.names.bytes(key.as_name()).value_or(""));
    if (auto r = ctx.dict_def(key.as_name(), value); !r) return fail(r.error());
    st.pop_n(2);
    return kStatusOk;
  }
  // Keys other than names take the general route, where an object that cannot be a key is refused
  // with the key maker's error.
  auto k = ctx.make_dict_key(key);
  if (!k) return fail(k.error());
  if (auto r = ctx.dict_def(*k, value); !r) return fail(r.error());
  st.pop_n(2);
  return kStatusOk;
}

// The value found replaces the key in its slot, so the operator cannot overflow the stack. It
// searches the dictionary stack and does not execute what it finds.
Status op_load(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  auto k = ctx.make_dict_key(ctx.op_stack.peek());
  if (!k) return fail(k.error());
  const auto v = ctx.dict_load(*k);
  if (!v) return fail(PsError::Undefined);
  ctx.op_stack.peek_mut() = *v;
  return kStatusOk;
}

// Replaces a value where the key is already defined on the dictionary stack, and otherwise defines
// it in the current dictionary. The target is worked out first so that its access can be checked
// before anything changes.
Status op_store(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject value = st.peek(0);
  auto k = ctx.make_dict_key(st.peek(1));
  if (!k) return fail(k.error());
  if (!ctx.init_mode) {
    std::optional<EntityId> target;
    // If the key is found in userdict while another dictionary is current, userdict is the one
    // checked; an unknown key leads to the check of the current dictionary.
    if (auto w = ctx.dict_where(*k)) target = w->first;
    else if (!ctx.dict_stack.empty()) target = ctx.dict_stack.back();
    if (!target) return fail(PsError::DictStackUnderflow);
    VORN_TRY(dictionary_operands::check_target(ctx, *target, value));
  }
  if (auto r = ctx.dict_store(*k, value); !r) return fail(r.error());
  st.pop_n(2);
  return kStatusOk;
}

// Looks in the one dictionary given and not along the dictionary stack. A missing key is an
// ordinary false, but an object that cannot be a key is an error.
Status op_known(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject d = st.peek(1);
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, d.entity())) return kInvalidAccess;
  auto k = ctx.make_dict_key(st.peek(0));
  if (!k) return fail(k.error());
  const bool known = ctx.dicts.known(d.entity(), *k);
  st.pop_n(1);
  st.peek_mut() = PsObject::boolean(known);
  return kStatusOk;
}

// The number of results varies: a found key gives its dictionary and true, an unknown one just
// false.
Status op_where(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  auto k = ctx.make_dict_key(st.peek());
  if (!k) return fail(k.error());
  const auto w = ctx.dict_where(*k);
  if (!w) {
    st.peek_mut() = PsObject::boolean(false);
    return kStatusOk;
  }
  // Two results replace one operand, so one more slot is needed. Testing for it before the key is
  // overwritten keeps the operand intact on overflow.
  if (!st.has_room()) return kStackOverflow;
  st.peek_mut() = dictionary_operands::dict_object(w->first);
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

Status op_undef(Context& ctx) { return undef_entry(ctx, true); }

// Removes an entry without first asking whether it exists. Even with the access check off, the
// type, key and copy-on-write checks remain, and the operands are popped after the last of them.
Status undef_entry(Context& ctx, bool check_access) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject d = st.peek(1);
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  if (check_access && ctx.dicts.access(d.entity()) != attr::kUnlimited) return kInvalidAccess;
  auto k = ctx.make_dict_key(st.peek(0));
  if (!k) return fail(k.error());
  if (auto r = ctx.cow_check_dict(d.entity()); !r) return fail(r.error());
  st.pop_n(2);
  ctx.dicts.remove(d.entity(), *k);
  // Whatever was remembered for this key is dropped together with the entry, as is done when a
  // dictionary entry is put.
  ctx.forget_key(*k);
  return kStatusOk;
}

// Reading access is enough to make a dictionary current; writing is checked separately by the
// operators that define entries.
Status op_begin(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, d.entity())) return kInvalidAccess;
  // With 249 dictionaries open one more is accepted and makes 250; the next attempt fails and
  // keeps its operand.
  if (ctx.dict_stack.size() >= kMaxDictStack) return fail(PsError::DictStackOverflow);
  ctx.op_stack.pop_n(1);
  ctx.dict_stack.push_back(d.entity());
  ctx.bump_generation();
  return kStatusOk;
}

// The permanent dictionaries cannot be popped: with 4 on the stack the top one goes, with 3 the
// operator reports underflow.
Status op_end(Context& ctx) {
  if (ctx.dict_stack.size() <= kPermanentDicts) return fail(PsError::DictStackUnderflow);
  ctx.dict_stack.pop_back();
  ctx.bump_generation();
  return kStatusOk;
}

// The operand is a starting capacity and may be 0. Having refused negative values, the cast to
// unsigned keeps the number as it is.
Status op_dict(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < 0) return kRangeCheck;
  const auto capacity = static_cast<std::uint32_t>(n.as_int());
  // Room depends on the VM the dictionary would be made in, so the current mode is passed along
  // with the capacity.
  if (!ctx.dicts.room_for_dict(capacity, ctx.vm_global)) return fail(PsError::VMError);
  ctx.op_stack.peek_mut() = ctx.new_dict(capacity);
  return kStatusOk;
}

Status op_maxlength(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, d.entity())) return kInvalidAccess;
  // Dictionaries grow on demand, but Level 1 prologs test
  // `length ... maxlength ge` to see whether one is full: answer the capacity
  // given at creation, or the entries held once they pass it.
  const std::size_t cap = std::max<std::size_t>(ctx.dicts.max_length(d.entity()), ctx.dicts.length(d.entity()));
  // A dictionary created for 10 entries answers 10 while it holds 4, and 12 once it holds 12. The
  // cap keeps the answer within a 32-bit integer.
  ctx.op_stack.peek_mut() = PsObject::integer(static_cast<std::int32_t>(std::min<std::size_t>(cap, INT32_MAX)));
  return kStatusOk;
}

Status op_currentdict(Context& ctx) {
  if (ctx.dict_stack.empty()) return fail(PsError::DictStackUnderflow);
  return ctx.op_stack.push(dictionary_operands::dict_object(ctx.dict_stack.back())) ? kStatusOk : kStackOverflow;
}

// The permanent dictionaries are counted too.
Status op_countdictstack(Context& ctx) {
  const auto n = static_cast<std::int32_t>(ctx.dict_stack.size());
  return ctx.op_stack.push(PsObject::integer(n)) ? kStatusOk : kStackOverflow;
}

// Writes the stack into the start of the array and answers a view of just that part. An array
// shorter than the stack is refused before any element changes.
Status op_dictstack(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject a = ctx.op_stack.peek();
  if (!a.is(ObjType::Array)) return kTypeCheck;
  if (!a.writable()) return kInvalidAccess;
  const std::size_t n = ctx.dict_stack.size();
  if (a.view_length() < n) return kRangeCheck;
  if (auto r = ctx.cow_check_array(a.entity(), a.view_offset(), static_cast<std::uint32_t>(n)); !r)
    return fail(r.error());
  // Element 0 becomes the bottom dictionary and element n - 1 the current one.
  for (std::size_t i = 0; i < n; ++i)
    ctx.arrays.set_element(a.entity(), a.view_offset() + static_cast<std::uint32_t>(i),
                           dictionary_operands::dict_object(ctx.dict_stack[i]));
  ctx.op_stack.peek_mut() = a.subview(0, static_cast<std::uint32_t>(n));
  return kStatusOk;
}

// Cuts the stack back to the permanent dictionaries. The size test matters because resize would
// otherwise lengthen a shorter stack with default ids.
Status op_cleardictstack(Context& ctx) {
  if (ctx.dict_stack.size() > kPermanentDicts) ctx.dict_stack.resize(kPermanentDicts);
  ctx.bump_generation();
  return kStatusOk;
}

// Answers the text recorded for the dictionary, which op_def sets when a dictionary is defined
// under a name, turned back into a name object.
Status op_dictname(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  const std::string name = ctx.dicts.get_name(d.entity());
  ctx.op_stack.peek_mut() = PsObject::name(ctx.names.intern(name));
  return kStatusOk;
}

namespace {
// undef is listed through its wrapper, which keeps the access check on; the unchecked form of
// undef_entry has no name here.
constexpr OpDef kDefinitions[] = {
    {"dict", op_dict},
    {"begin", op_begin},
    {"end", op_end},
    {"def", op_def},
    {"load", op_load},
    {"store", op_store},
    {"known", op_known},
    {"where", op_where},
    {"maxlength", op_maxlength},
    {"currentdict", op_currentdict},
    {"countdictstack", op_countdictstack},
    {"dictstack", op_dictstack},
    {"undef", op_undef},
    {"cleardictstack", op_cleardictstack},
    {"dictname", op_dictname},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::dict_ops
