/*
 * Creates zero-filled strings and splits a string around a sought one, working directly on the
 * operand stack. Both searches run the same operand check, then replace their operands with pieces
 * cut from the searched string and a boolean. Operands are overwritten only after the last check
 * that can fail, so an error return leaves them in place.
 */
#include "ops/language/string_ops.h"

#include <string.h>  // memmem

#include <cstring>

#include "ops/op_helpers.h"

namespace vorn_ops::string_ops {

namespace {
namespace string_search {

// The operand checks of search and anchorsearch.
Status search_operands(const Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& s = st.peek(1);
  const PsObject& seek = st.peek(0);
  if (!s.is(ObjType::String) || !seek.is(ObjType::String)) return kTypeCheck;
  if (!s.readable() || !seek.readable()) return kInvalidAccess;
  return kStatusOk;
}

}  // namespace string_search
}  // namespace

Status op_string(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  // Must precede the unsigned casts below, which would turn -1 into 4294967295.
  if (n.as_int() < 0) return kRangeCheck;
  ctx.collect_before_allocating(static_cast<std::uint32_t>(n.as_int()));
  auto s = ctx.new_string_zeroed(static_cast<std::uint32_t>(n.as_int()));
  if (!s) return fail(s.error());
  ctx.op_stack.peek_mut() = *s;
  return kStatusOk;
}

Status op_search(Context& ctx) {
  VORN_TRY(string_search::search_operands(ctx));
  Stack& st = ctx.op_stack;
  const PsObject str = st.peek(1);
  const auto hay = ctx.strings.view(str);
  const auto needle = ctx.strings.view(st.peek(0));
  // memmem runs in linear time whatever the bytes, so a long search of
  // hostile text cannot take quadratic time.
  std::uint32_t at = 0;
  // An empty needle skips the scan and matches at offset 0, so pre and match are empty and post is
  // the whole string.
  if (!needle.empty()) {
    const void* hit = memmem(hay.data(), hay.size(), needle.data(), needle.size());
    if (hit == nullptr) {
      st.peek_mut(0) = PsObject::boolean(false);
      return kStatusOk;
    }
    at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - hay.data());
  }
  // Tested before either operand is overwritten; it also lets the two pushes below ignore their
  // results.
  if (!st.has_room(2)) return kStackOverflow;
  const auto n = static_cast<std::uint32_t>(needle.size());
  // Searching (abcde) for (cd) gives at = 2 and n = 2: post is (e), match (cd), pre (ab). `str` is
  // a copy, so overwriting its slot is harmless.
  st.peek_mut(1) = str.subview(at + n, str.view_length() - at - n);  // post
  st.peek_mut(0) = str.subview(at, n);                                 // match
  (void)st.push(str.subview(0, at));                                   // pre
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

Status op_anchorsearch(Context& ctx) {
  VORN_TRY(string_search::search_operands(ctx));
  Stack& st = ctx.op_stack;
  const PsObject str = st.peek(1);
  const auto hay = ctx.strings.view(str);
  const auto needle = ctx.strings.view(st.peek(0));
  // The size test comes first so that memcmp cannot read past the end of a shorter string.
  const bool found =
      needle.size() <= hay.size() && (needle.empty() || std::memcmp(hay.data(), needle.data(), needle.size()) == 0);
  if (!found) {
    st.peek_mut(0) = PsObject::boolean(false);
    return kStatusOk;
  }
  if (!st.has_room(1)) return kStackOverflow;
  const auto n = static_cast<std::uint32_t>(needle.size());
  // With (abcde) and (ab), n = 2 leaves (cde) as post, under the match (ab) and true.
  st.peek_mut(1) = str.subview(n, str.view_length() - n);  // post
  st.peek_mut(0) = str.subview(0, n);                      // match
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"string", op_string},
    {"anchorsearch", op_anchorsearch},
    {"search", op_search},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::string_ops
