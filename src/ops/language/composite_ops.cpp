/*
 * Reads, writes, slices and copies strings, arrays, packed arrays and dictionaries lying on the
 * operand stack. The operators test the stack depth and dispatch on the container's type to
 * helpers, which check operand types, access and range in a fixed order. A change to storage is
 * preceded by the copy-on-write check for the slots or dictionary concerned, and operands are
 * popped only when no refusal can follow, so a failing operator leaves its operands in place.
 * String and array objects are views, an offset and a length into shared storage, so indices are
 * checked against the view and then shifted by its offset.
 */
#include "ops/language/composite_ops.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "ops/op_helpers.h"

namespace vorn_ops::composite_ops {

namespace attr = vorn_core::attr;
using vorn_core::DictKey;

namespace {
namespace composite_access {

constexpr Status kUndefined = fail(PsError::Undefined);

// Gives false for an empty span, so an empty source can go into a global destination.
bool any_local(std::span<const PsObject> objects) {
  return std::any_of(objects.begin(), objects.end(), [](const PsObject& o) { return refers_to_local_vm(o); });
}

// The source's n bytes or elements written at (entity, offset), after the
// destination's copy-on-write step: both are fetched only now, since that
// step may move the storage, and the move allows the two to overlap (the
// source may be the destination itself).
void move_bytes(Context& ctx, const PsObject& src, EntityId dst, std::uint32_t offset, std::uint32_t n) {
  // An empty transfer returns before any storage is fetched, so a zero-length view at the very end
  // of its storage needs no address.
  if (n == 0) return;
  std::uint8_t* to = ctx.strings.get_mut(dst, offset, n).data();
  std::memmove(to, ctx.strings.view(src).data(), n);
}
// The count n is in elements and is scaled to bytes for memmove. The caller has already done the
// access, range, global/local and copy-on-write checks; nothing is tested here.
void move_elements(Context& ctx, const PsObject& src, EntityId dst, std::uint32_t offset, std::uint32_t n) {
  if (n == 0) return;
  PsObject* to = ctx.arrays.get_mut(dst, offset, n).data();
  std::memmove(static_cast<void*>(to), ctx.arrays.view(src).data(), n * sizeof(PsObject));
}

// Index i in [0, length) of a view.
bool in_range(std::int32_t i, std::uint32_t length) { return i >= 0 && static_cast<std::uint32_t>(i) < length; }

// Element access for strings, arrays and packed arrays. For a view with offset 4 and length 3,
// index 2 reads storage slot 6, while index 3 is a range error even if the storage goes on. A
// string yields the byte as an integer.
Status get_element(Context& ctx) {
  Stack& st = ctx.op_stack;
  const PsObject c = st.peek(1);
  const auto i = index_operand(st.peek(0));
  if (!i) return kTypeCheck;
  if (!c.readable()) return kInvalidAccess;
  if (!in_range(*i, c.view_length())) return kRangeCheck;
  const auto at = c.view_offset() + static_cast<std::uint32_t>(*i);
  const PsObject r = c.is(ObjType::String) ? PsObject::integer(ctx.strings.get_byte(c.entity(), at))
                                           : ctx.arrays.get_element(c.entity(), at);
  // The index is dropped and the container's slot overwritten, so two operands become one result
  // and no room test is needed.
  st.pop_n(1);
  st.peek_mut() = r;
  return kStatusOk;
}

// Access is asked of the dictionary itself through its entity, not of the object on the stack. An
// operand that cannot become a key reports the key maker's own error, and a missing key is
// undefined.
Status get_dict(Context& ctx) {
  Stack& st = ctx.op_stack;
  const PsObject d = st.peek(1);
  if (!dict_readable(ctx, d.entity())) return kInvalidAccess;
  auto k = ctx.make_dict_key(st.peek(0));
  if (!k) return fail(k.error());
  const auto v = ctx.dicts.get(d.entity(), *k);
  if (!v) return kUndefined;
  st.pop_n(1);
  st.peek_mut() = *v;
  return kStatusOk;
}

// Stores any object in one array slot. The type of the index is judged before access, and access
// before range, which decides the error reported when several things are wrong at once.
Status put_array(Context& ctx) {
  Stack& st = ctx.op_stack;
  const PsObject a = st.peek(2);
  const PsObject v = st.peek(0);
  const auto i = index_operand(st.peek(1));
  if (!i) return kTypeCheck;
  if (!a.writable()) return kInvalidAccess;
  // A global array may not come to hold a reference into local VM, so such a value is refused
  // before anything is changed.
  if (a.entity().is_global() && refers_to_local_vm(v)) return kInvalidAccess;
  if (!in_range(*i, a.view_length())) return kRangeCheck;
  const std::uint32_t at = a.view_offset() + static_cast<std::uint32_t>(*i);
  // Only the one slot about to change is announced to copy-on-write. A failure here still finds
  // all three operands on the stack.
  if (auto r = ctx.cow_check_array(a.entity(), at, 1); !r) return fail(r.error());
  st.pop_n(3);
  ctx.arrays.set_element(a.entity(), at, v);
  return kStatusOk;
}

// Stores one byte in a string. There is no global/local test as in put_array, because a byte
// refers to nothing.
Status put_string(Context& ctx) {
  Stack& st = ctx.op_stack;
  const PsObject s = st.peek(2);
  const PsObject v = st.peek(0);
  const auto i = index_operand(st.peek(1));
  if (!i) return kTypeCheck;
  if (!s.writable()) return kInvalidAccess;
  if (!v.is(ObjType::Integer)) return kTypeCheck;
  // Values 0 and 255 are both accepted, while -1 and 256 are range errors; the later narrowing to
  // a byte therefore loses nothing.
  if (v.as_int() < 0 || v.as_int() > 255 || !in_range(*i, s.view_length())) return kRangeCheck;
  const std::uint32_t at = s.view_offset() + static_cast<std::uint32_t>(*i);
  if (auto r = ctx.cow_check_string(s.entity(), at, 1); !r) return fail(r.error());
  st.pop_n(3);
  ctx.strings.put_byte(s.entity(), at, static_cast<std::uint8_t>(v.as_int()));
  return kStatusOk;
}

// Adds or replaces one dictionary entry. Unlimited access is required, and a global dictionary
// refuses a value that refers to local VM.
Status put_dict(Context& ctx) {
  Stack& st = ctx.op_stack;
  const PsObject d = st.peek(2);
  const PsObject key = st.peek(1);
  const PsObject v = st.peek(0);
  if (key.is_array_like() || key.is(ObjType::Dict)) return kTypeCheck;
  if (ctx.dicts.access(d.entity()) != attr::kUnlimited) return kInvalidAccess;
  if (d.entity().is_global() && refers_to_local_vm(v)) return kInvalidAccess;
  auto k = ctx.make_dict_key(key);
  if (!k) return fail(k.error());
  // Room for the key is settled before copy-on-write and before the pop, so running out of room
  // leaves both the dictionary and the operands as they were.
  if (!ctx.dicts.room_for_key(d.entity(), *k)) return fail(PsError::VMError);
  if (auto r = ctx.cow_check_dict(d.entity()); !r) return fail(r.error());
  st.pop_n(3);
  // Each key written or removed is also passed to forget_key, so that lookups remembered for it do
  // not outlive the change.
  ctx.forget_key(*k);
  ctx.dicts.put(d.entity(), *k, v);
  return kStatusOk;
}

// Overwrites the start of the destination and answers just that part. Copying 3 bytes onto a
// 10-byte string leaves a 3-byte view of the same storage; the other 7 bytes stay unchanged.
Status copy_string(Context& ctx, const PsObject& src, const PsObject& dst) {
  if (!dst.writable()) return kInvalidAccess;
  if (!src.is(ObjType::String)) return kTypeCheck;
  if (dst.view_length() < src.view_length()) return kRangeCheck;
  const std::uint32_t n = src.view_length();
  if (auto r = ctx.cow_check_string(dst.entity(), dst.view_offset(), n); !r) return fail(r.error());
  move_bytes(ctx, src, dst.entity(), dst.view_offset(), n);
  ctx.op_stack.pop_n(1);
  ctx.op_stack.peek_mut() = dst.subview(0, n);
  return kStatusOk;
}

// The array form accepts an array or a packed array as source. It follows copy_string, with the
// extra rule that no local reference may enter a global destination.
Status copy_array(Context& ctx, const PsObject& src, const PsObject& dst) {
  if (!dst.writable()) return kInvalidAccess;
  if (!src.is_array_like()) return kTypeCheck;
  if (dst.view_length() < src.view_length()) return kRangeCheck;
  // The source is scanned through a view that is not kept, since the copy-on-write check below may
  // move the storage.
  if (dst.entity().is_global() && any_local(ctx.arrays.view(src))) return kInvalidAccess;
  const std::uint32_t n = src.view_length();
  if (auto r = ctx.cow_check_array(dst.entity(), dst.view_offset(), n); !r) return fail(r.error());
  move_elements(ctx, src, dst.entity(), dst.view_offset(), n);
  ctx.op_stack.pop_n(1);
  ctx.op_stack.peek_mut() = dst.subview(0, n);
  return kStatusOk;
}

// Merges the source's entries into the destination; entries already there under other keys are not
// removed. The pairs are first gathered in a vector, so the map is not changed while it is being
// walked, even when source and destination are the same dictionary.
Status copy_dict(Context& ctx, const PsObject& src, const PsObject& dst) {
  if (ctx.dicts.access(dst.entity()) != attr::kUnlimited) return kInvalidAccess;
  if (!src.is(ObjType::Dict)) return kTypeCheck;
  std::vector<std::pair<DictKey, PsObject>> entries;
  entries.reserve(ctx.dicts.length(src.entity()));
  bool local_value = false;
  ctx.dicts.entry(src.entity()).map.for_each([&](const DictKey& k, const PsObject& v) {
    local_value = local_value || refers_to_local_vm(v);
    entries.emplace_back(k, v);
  });
  if (dst.entity().is_global() && local_value) return kInvalidAccess;
  // Counted as if every key were new: at worst one doubling too early.
  if (!ctx.dicts.room_for_keys(dst.entity(), entries.size())) return fail(PsError::VMError);
  if (auto r = ctx.cow_check_dict(dst.entity()); !r) return fail(r.error());
  ctx.op_stack.pop_n(1);
  // The result is the destination itself, not a shortened view as for strings and arrays.
  ctx.op_stack.peek_mut() = dst;
  for (const auto& [k, v] : entries) {
    ctx.forget_key(k);
    ctx.dicts.put(dst.entity(), k, v);
  }
  return kStatusOk;
}

}  // namespace composite_access
}  // namespace

std::optional<std::int32_t> index_operand(const PsObject& o) noexcept {
  if (o.is(ObjType::Integer)) return o.as_int();
  // Truncation means that -0.5 becomes 0 and passes as a valid index, whereas -1.5 becomes -1 and
  // is refused by the callers' range tests.
  if (o.is(ObjType::Real)) return vorn_common::sat_cast<std::int32_t>(o.as_real());
  return std::nullopt;
}

// Replaces the object by its length: elements or bytes of the view, entries of a dictionary, or
// bytes of a name's text.
Status op_length(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  std::uint32_t n = 0;
  switch (o.type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
      if (!o.readable()) return kInvalidAccess;
      n = o.view_length();
      break;
    case ObjType::Dict:
      if (!dict_readable(ctx, o.entity())) return kInvalidAccess;
      n = ctx.dicts.length(o.entity());
      break;
    // A name for which no bytes are found counts as length 0 rather than as an error.
    case ObjType::Name: n = static_cast<std::uint32_t>(ctx.names.bytes(o.as_name()).value_or("").size()); break;
    default: return kTypeCheck;
  }
  ctx.op_stack.peek_mut() = PsObject::integer(static_cast<std::int32_t>(n));
  return kStatusOk;
}

// The container lies below the key or index, so its type picks the helper, which then checks the
// top operand.
Status op_get(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  switch (ctx.op_stack.peek(1).type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray: return composite_access::get_element(ctx);
    case ObjType::Dict: return composite_access::get_dict(ctx);
    default: return kTypeCheck;
  }
}

// Packed arrays have no case here, so storing into one is a type error whatever its access.
Status op_put(Context& ctx) {
  if (ctx.op_stack.size() < 3) return kStackUnderflow;
  switch (ctx.op_stack.peek(2).type()) {
    case ObjType::Array: return composite_access::put_array(ctx);
    case ObjType::String: return composite_access::put_string(ctx);
    case ObjType::Dict: return composite_access::put_dict(ctx);
    default: return kTypeCheck;
  }
}

// Answers a view of the same storage, so later changes through either object are seen by the
// other. The count is judged before the index.
Status op_getinterval(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject c = st.peek(2);
  if (!c.has_entity_view()) return kTypeCheck;
  if (!c.readable()) return kInvalidAccess;
  const auto count = index_operand(st.peek(0));
  if (!count) return kTypeCheck;
  if (*count < 0) return kRangeCheck;
  const auto index = index_operand(st.peek(1));
  if (!index) return kTypeCheck;
  if (*index < 0) return kRangeCheck;
  // For length 5, index 5 with count 0 passes and gives an empty view, while index 3 with count 3
  // reaches 6 and is refused.
  if (static_cast<std::uint64_t>(*index) + static_cast<std::uint64_t>(*count) > c.view_length()) return kRangeCheck;
  st.pop_n(2);
  st.peek_mut() = c.subview(static_cast<std::uint32_t>(*index), static_cast<std::uint32_t>(*count));
  return kStatusOk;
}

// Writes the whole source view into the destination from the index on, and leaves no result. The
// container types are checked first, then access, then agreement of kind, then range.
Status op_putinterval(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject dst = st.peek(2);
  const PsObject src = st.peek(0);
  if (!src.has_entity_view()) return kTypeCheck;
  const auto index = index_operand(st.peek(1));
  if (!index || !(dst.is(ObjType::String) || dst.is(ObjType::Array))) return kTypeCheck;
  if (!src.readable() || !dst.writable()) return kInvalidAccess;
  // Only string against non-string is compared, so a packed array may be written into an array.
  if (dst.is(ObjType::String) != src.is(ObjType::String)) return kTypeCheck;
  if (*index < 0) return kRangeCheck;
  // The sum is formed in 64 bits because a large index plus a large length could wrap in 32 bits
  // and pass the test.
  if (static_cast<std::uint64_t>(*index) + src.view_length() > dst.view_length()) return kRangeCheck;
  const auto at = static_cast<std::uint32_t>(*index);
  const std::uint32_t n = src.view_length();
  if (dst.is(ObjType::String)) {
    if (auto r = ctx.cow_check_string(dst.entity(), dst.view_offset() + at, n); !r) return fail(r.error());
    st.pop_n(3);
    composite_access::move_bytes(ctx, src, dst.entity(), dst.view_offset() + at, n);
    return kStatusOk;
  }
  if (dst.entity().is_global() && composite_access::any_local(ctx.arrays.view(src))) return kInvalidAccess;
  if (auto r = ctx.cow_check_array(dst.entity(), dst.view_offset() + at, n); !r) return fail(r.error());
  st.pop_n(3);
  composite_access::move_elements(ctx, src, dst.entity(), dst.view_offset() + at, n);
  return kStatusOk;
}

// Checks what concerns the source's readability, then lets the destination's type choose the
// helper, which checks that the destination can be written and that the source is of a matching
// kind.
Status op_copy_composite(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject dst = st.peek(0);
  const PsObject src = st.peek(1);
  // Tested ahead of the access checks, so a packed destination is a type error even when the
  // source is unreadable.
  if (dst.is(ObjType::PackedArray)) return kTypeCheck;
  if (src.has_entity_view() && !src.readable()) return kInvalidAccess;
  if (src.is(ObjType::Dict) && !dict_readable(ctx, src.entity())) return kInvalidAccess;
  switch (dst.type()) {
    case ObjType::String: return composite_access::copy_string(ctx, src, dst);
    case ObjType::Array: return composite_access::copy_array(ctx, src, dst);
    case ObjType::Dict: return composite_access::copy_dict(ctx, src, dst);
    default: return kTypeCheck;
  }
}

namespace {
// op_copy_composite has no entry here, as it is called by another operator and not by name.
constexpr OpDef kDefinitions[] = {
    {"length", op_length}, {"get", op_get}, {"put", op_put}, {"getinterval", op_getinterval},
    {"putinterval", op_putinterval},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::composite_ops
