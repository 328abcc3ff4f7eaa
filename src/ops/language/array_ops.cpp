/*
 * Operators that build arrays and dictionaries, move elements between arrays and the operand
 * stack, and reverse or print them. The closing brackets search down from the top for a mark and
 * take whatever lies above it. Operand types and access are checked before anything is popped, so
 * those errors leave the stack untouched. Values that refer to local VM are kept out of global
 * arrays and dictionaries, and existing storage is written only after its copy-on-write check.
 */
#include "ops/language/array_ops.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/std_streams.h"
#include "ops/op_helpers.h"
#include "ops/language/text_forms.h"

namespace vorn_ops::array_ops {

namespace {
namespace array_building {

constexpr Status kUnmatchedMark = fail(PsError::UnmatchedMark);

// Depth from the top of the first object the predicate accepts.
template <class Pred>
std::optional<std::size_t> find_from_top(const Stack& st, Pred pred) {
  // The top is the last item, so the depth is also the number of objects above the match: for a
  // mark followed by 1 and 2 it is 2, and for a mark on top it is 0.
  const auto items = st.items();
  for (std::size_t i = items.size(); i > 0; --i)
    if (pred(items[i - 1])) return items.size() - i;
  return std::nullopt;
}

bool any_local(std::span<const PsObject> objects) {
  return std::any_of(objects.begin(), objects.end(), [](const PsObject& o) { return refers_to_local_vm(o); });
}

}  // namespace array_building
}  // namespace

Status op_array(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  if (n.as_int() < 0) return kRangeCheck;
  // Multiplied in 64 bits, because the count alone may reach 2147483647.
  ctx.collect_before_allocating(std::uint64_t{sizeof(PsObject)} * static_cast<std::uint32_t>(n.as_int()));
  auto a = ctx.new_array_nulls(static_cast<std::uint32_t>(n.as_int()));
  if (!a) return fail(a.error());
  // The array overwrites the count in place, so no push can overflow here.
  ctx.op_stack.peek_mut() = *a;
  return kStatusOk;
}

Status op_array_end(Context& ctx) {
  Stack& st = ctx.op_stack;
  // Only a plain mark ends this search; one that opens a dictionary is passed over, whereas
  // op_dict_end stops at either.
  const auto depth = array_building::find_from_top(st, [](const PsObject& o) { return o.is(ObjType::Mark); });
  if (!depth) return array_building::kUnmatchedMark;
  const auto items = st.items();
  // A view into the stack itself, so the array must be made before the pop below.
  const std::span<const PsObject> elements = items.subspan(items.size() - *depth);
  if (ctx.vm_global && array_building::any_local(elements)) return kInvalidAccess;
  auto a = ctx.new_array(elements);
  if (!a) return fail(a.error());
  st.pop_n(*depth + 1);
  (void)st.push(*a);  // the mark's place is free
  return kStatusOk;
}

Status op_dict_end(Context& ctx) {
  Stack& st = ctx.op_stack;
  const auto depth = array_building::find_from_top(
      st, [](const PsObject& o) { return o.is(ObjType::Mark) || o.is(ObjType::DictMark); });
  if (!depth) return array_building::kUnmatchedMark;
  const std::size_t k = *depth;
  // Keys and values must pair up; an odd count is refused while the mark and objects are still in
  // place.
  if (k % 2 != 0) return kRangeCheck;
  const auto items = st.items();
  const std::vector<PsObject> pairs(items.end() - static_cast<std::ptrdiff_t>(k), items.end());
  // Pairs lie key first, so the odd indexes are the values.
  if (ctx.vm_global)
    for (std::size_t i = 1; i < k; i += 2)
      if (refers_to_local_vm(pairs[i])) return kInvalidAccess;
  const auto entries = static_cast<std::uint32_t>(k / 2);
  // Room is asked for before the pop because new_dict below has no error to return; six objects
  // need room for 3 entries.
  if (!ctx.dicts.room_for_dict(entries, ctx.vm_global, entries)) return fail(PsError::VMError);
  st.pop_n(k + 1);
  const PsObject d = ctx.new_dict(entries);
  for (std::size_t i = 0; i < k; i += 2) {
    // A refused key ends the operator here, with the mark and the pairs
    // already gone.
    auto key = ctx.make_dict_key(pairs[i]);
    if (!key) return fail(key.error());
    ctx.dicts.put(d.entity(), *key, pairs[i + 1]);
  }
  (void)st.push(d);
  return kStatusOk;
}

Status op_aload(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject a = st.peek();
  if (!a.is_array_like()) return kTypeCheck;
  if (!a.readable()) return kInvalidAccess;
  const auto view = ctx.arrays.view(a);
  // Copied out first, so the pushes do not depend on a view into array storage.
  const std::vector<PsObject> elements(view.begin(), view.end());
  st.pop_n(1);
  for (const PsObject& e : elements)
    if (!st.push(e)) return kStackOverflow;  // the elements pushed so far stay
  if (!st.push(a)) return kStackOverflow;
  return kStatusOk;
}

Status op_astore(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject a = st.peek();
  if (!a.is(ObjType::Array)) return kTypeCheck;
  if (!a.writable()) return kInvalidAccess;
  const std::uint32_t n = a.view_length();
  // The array itself is not counted. The size is at least 1 here, so the subtraction cannot wrap.
  if (st.size() - 1 < n) return kStackUnderflow;
  const auto items = st.items();
  // The n objects just below the array, deepest first: with 7 8 9 under an array of three, 7 goes
  // to index 0.
  const std::vector<PsObject> objects(items.end() - 1 - static_cast<std::ptrdiff_t>(n), items.end() - 1);
  // The array's own VM decides here, not the current allocation mode.
  if (a.entity().is_global() && array_building::any_local(objects)) return kInvalidAccess;
  // Must come before view_mut, and before the pop so that a failure keeps the operands.
  if (auto r = ctx.cow_check_array(a); !r) return fail(r.error());
  st.pop_n(n + 1);
  if (n > 0) std::copy(objects.begin(), objects.end(), ctx.arrays.view_mut(a).begin());
  (void)st.push(a);
  return kStatusOk;
}

Status op_reverse(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  if (!o.is(ObjType::Array) && !o.is(ObjType::String)) return kTypeCheck;
  if (!o.writable()) return kInvalidAccess;
  if (o.is(ObjType::String)) {
    // The writable view is taken only after this check, which may have to give the string its own
    // storage.
    if (auto r = ctx.cow_check_string(o); !r) return fail(r.error());
    const auto b = ctx.strings.view_mut(o);
    std::reverse(b.begin(), b.end());
  } else {
    if (auto r = ctx.cow_check_array(o); !r) return fail(r.error());
    const auto e = ctx.arrays.view_mut(o);
    std::reverse(e.begin(), e.end());
  }
  return kStatusOk;
}

Status op_printarray(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject a = ctx.op_stack.peek();
  if (!a.is(ObjType::Array)) return kTypeCheck;
  const std::string text = text_forms::printarray_text(ctx, a);
  ctx.op_stack.pop_n(1);
  // Without an output the operand is still consumed and the operator succeeds; a failed write is
  // ignored as well.
  if (ctx.output)
    (void)ctx.output->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"array", op_array},       {"aload", op_aload}, {"astore", op_astore}, {"reverse", op_reverse},
    {"printarray", op_printarray}, {"]", op_array_end}, {">>", op_dict_end},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::array_ops
