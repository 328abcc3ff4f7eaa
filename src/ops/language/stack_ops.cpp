#include "ops/language/stack_ops.h"

#include <algorithm>
#include <vector>

#include "ops/language/composite_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::stack_ops {

namespace {
namespace stack_search {

// Depth from the top of the topmost Mark or DictMark, if any.
std::optional<std::size_t> find_mark(const Context& ctx) {
  const auto items = ctx.op_stack.items();
  for (std::size_t i = items.size(); i > 0; --i) {
    const ObjType t = items[i - 1].type();
    if (t == ObjType::Mark || t == ObjType::DictMark) return items.size() - i;
  }
  return std::nullopt;
}

}  // namespace stack_search
}  // namespace

Status op_pop(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_exch(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  std::swap(ctx.op_stack.peek_mut(0), ctx.op_stack.peek_mut(1));
  return kStatusOk;
}

Status op_dup(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject top = ctx.op_stack.peek();
  return ctx.op_stack.push(top) ? kStatusOk : kStackOverflow;
}

namespace {
namespace stack_search {

// copy with an integer on top: the top n objects again.
Status copy_top_n(Context& ctx) {
  Stack& st = ctx.op_stack;
  const std::int32_t n = st.peek().as_int();
  if (n < 0) return kRangeCheck;
  if (static_cast<std::size_t>(n) > st.size() - 1) return kStackOverflow;
  st.pop_n(1);
  if (n == 0) return kStatusOk;
  // A private copy first: the pushes may move the stack's storage.
  const auto items = st.items();
  const std::vector<PsObject> copies(items.end() - n, items.end());
  for (const PsObject& o : copies)
    if (!st.push(o)) return kStackOverflow;  // n and the copies so far stay as they are
  return kStatusOk;
}

}  // namespace stack_search
}  // namespace

// The composite form for a string, array, packed array or dictionary on
// top, the stack form for an integer, else typecheck.
Status op_copy(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  switch (ctx.op_stack.peek().type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::Dict:
      return composite_ops::op_copy_composite(ctx);
    case ObjType::Integer: return stack_search::copy_top_n(ctx);
    default:
      return kTypeCheck;
  }
}

Status op_index(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject& top = st.peek();
  if (!top.is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t n = top.as_int();
  if (n < 0 || st.size() < 2 || static_cast<std::size_t>(n) > st.size() - 2) return kRangeCheck;
  st.peek_mut(0) = st.peek(static_cast<std::size_t>(n) + 1);
  return kStatusOk;
}

Status op_roll(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& nobj = st.peek(1);
  if (!nobj.is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t n = nobj.as_int();
  if (n < 0) return kRangeCheck;
  const PsObject& jobj = st.peek(0);
  if (!jobj.is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t j = jobj.as_int();
  if (st.size() < static_cast<std::size_t>(n) + 2) return kRangeCheck;
  st.pop_n(2);
  if (n == 0) return kStatusOk;
  // j rem n keeps j's sign; the final mod is taken on a non-negative value.
  const std::int64_t s = ((static_cast<std::int64_t>(j) % n) + n) % n;
  if (s == 0) return kStatusOk;
  // Rotating right by s: the object at slice index i moves to (i + s) mod n.
  PsObject* first = &st.peek_mut(static_cast<std::size_t>(n) - 1);
  std::rotate(first, first + (n - s), first + n);
  return kStatusOk;
}

Status op_clear(Context& ctx) {
  ctx.op_stack.clear();
  return kStatusOk;
}

Status op_count(Context& ctx) {
  const auto depth = static_cast<std::int32_t>(ctx.op_stack.size());
  return ctx.op_stack.push(PsObject::integer(depth)) ? kStatusOk : kStackOverflow;
}

Status op_mark(Context& ctx) { return ctx.op_stack.push(PsObject::mark()) ? kStatusOk : kStackOverflow; }

Status op_cleartomark(Context& ctx) {
  const auto m = stack_search::find_mark(ctx);
  if (!m) return fail(PsError::UnmatchedMark);
  ctx.op_stack.pop_n(*m + 1);
  return kStatusOk;
}

Status op_counttomark(Context& ctx) {
  const auto m = stack_search::find_mark(ctx);
  if (!m) return fail(PsError::UnmatchedMark);
  return ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(*m))) ? kStatusOk : kStackOverflow;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"pop", op_pop},
    {"dup", op_dup},
    {"exch", op_exch},
    {"copy", op_copy},
    {"index", op_index},
    {"roll", op_roll},
    {"clear", op_clear},
    {"count", op_count},
    {"mark", op_mark},
    {"cleartomark", op_cleartomark},
    {"counttomark", op_counttomark},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::stack_ops
