/*
 * Compares and combines the top operands of the stack. Equality first tries a shallow test and
 * walks elements only for packed arrays it cannot settle, while ordering reduces each pair to -1,
 * 0, 1 or an error that the four operators then read. The binary operators compute their result
 * before touching the stack, then pop one operand and overwrite the other. An error therefore
 * leaves both operands in place, and success needs no extra room.
 */
#include "ops/language/relational_ops.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "ops/op_helpers.h"
#include "ops/language/view_key.h"

namespace vorn_ops::relational_ops {

namespace {
namespace comparison {

// Elementwise is not a verdict: it tells the caller that two packed arrays of equal length still
// have to be walked.
enum class Equality { Equal, Unequal, Elementwise };

std::span<const std::uint8_t> name_bytes(const Context& ctx, vorn_core::NameId id) {
  // An id without bytes is treated as an empty name.
  const std::string_view s = ctx.names.bytes(id).value_or(std::string_view{});
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool same_bytes(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  // memcmp must not be given a null pointer even for zero bytes, and an empty span may hold one,
  // so empty spans are settled before the call.
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

// Everything but the element walk of two packed arrays.
Equality shallow_equal(const Context& ctx, const PsObject& a, const PsObject& b) {
  auto answer = [](bool v) { return v ? Equality::Equal : Equality::Unequal; };
  switch (a.type()) {
    case ObjType::Null: return answer(b.is(ObjType::Null));
    case ObjType::Mark:
    case ObjType::DictMark: return answer(b.is(ObjType::Mark) || b.is(ObjType::DictMark));
    case ObjType::Boolean: return answer(b.is(ObjType::Boolean) && a.as_bool() == b.as_bool());
    case ObjType::Integer:
      if (b.is(ObjType::Integer)) return answer(a.as_int() == b.as_int());
      // A double holds every 32-bit integer exactly, so 16777217 stays different from 16777216.0.
      return answer(b.is(ObjType::Real) && static_cast<double>(a.as_int()) == b.as_real());
    case ObjType::Real: return answer(b.is_number() && a.as_real() == b.number());
    case ObjType::Name:
      // Comparing ids is enough as long as the name table gives equal bytes a single id; the mixed
      // cases with strings have to compare the bytes.
      if (b.is(ObjType::Name)) return answer(a.as_name() == b.as_name());
      return answer(b.is(ObjType::String) && same_bytes(name_bytes(ctx, a.as_name()), ctx.strings.view(b)));
    case ObjType::String:
      if (b.is(ObjType::String)) return answer(same_bytes(ctx.strings.view(a), ctx.strings.view(b)));
      return answer(b.is(ObjType::Name) && same_bytes(ctx.strings.view(a), name_bytes(ctx, b.as_name())));
    case ObjType::Array:
      // Equal contents do not count here. Even two views of one array differ when they start at
      // different elements or have different lengths.
      return answer(b.is(ObjType::Array) && a.entity() == b.entity() && a.view_offset() == b.view_offset() &&
                    a.view_length() == b.view_length());
    case ObjType::PackedArray:
      // packed_equal depends on this length test, because its loop watches only the first array's
      // length.
      if (!b.is(ObjType::PackedArray) || a.view_length() != b.view_length()) return Equality::Unequal;
      // The same view is equal without a look inside, so a packed array holding a NaN equals
      // itself but not a separate copy.
      if (a.entity() == b.entity() && a.view_offset() == b.view_offset()) return Equality::Equal;
      return Equality::Elementwise;
    case ObjType::Dict: return answer(b.is(ObjType::Dict) && a.entity() == b.entity());
    case ObjType::Operator: return answer(b.is(ObjType::Operator) && a.op_index() == b.op_index());
    case ObjType::File: return answer(b.is(ObjType::File) && a.index() == b.index());
    default: return Equality::Unequal;  // saves, fonts, gstates and execution-stack entries
  }
}

// The pair is ordered: x with y and y with x are separate entries, which costs at most a second
// walk.
struct PairKey {
  ViewKey a, b;
  friend bool operator==(const PairKey&, const PairKey&) = default;
};
struct PairHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    const ViewKeyHash h;
    // The factor makes the order of the two views count in the hash, as it does in the comparison.
    return h(k.a) * 31 + h(k.b);
  }
};

// Packed arrays of equal length, element by element. The walk keeps its
// own stack (nesting can be as deep as a program likes) and visits each
// pair of views once: a pair met again is either known equal already or
// being compared further out, so sharing cannot make the walk exponential.
bool packed_equal(const Context& ctx, const PsObject& a, const PsObject& b) {
  struct Frame {
    PsObject a, b;
    std::uint32_t next = 0;
  };
  std::vector<Frame> frames{Frame{a, b, 0}};
  // The outermost pair is entered at once, so meeting it again further in does not start a second
  // walk.
  std::unordered_set<PairKey, PairHash> visited{{ViewKey::of(a), ViewKey::of(b)}};
  while (!frames.empty()) {
    Frame& f = frames.back();
    // An empty view ends here on its first turn, so two empty packed arrays are equal.
    if (f.next == f.a.view_length()) {
      frames.pop_back();
      continue;
    }
    const PsObject x = ctx.arrays.get_element(f.a.entity(), f.a.view_offset() + f.next);
    const PsObject y = ctx.arrays.get_element(f.b.entity(), f.b.view_offset() + f.next);
    // The index moves on before a frame may be pushed: push_back can reallocate the vector and
    // leave f dangling, so f must not be used after it.
    ++f.next;
    switch (shallow_equal(ctx, x, y)) {
      case Equality::Equal: break;
      // One difference settles the whole comparison. This is also why a visited pair can be
      // skipped: had it been unequal, the walk would have ended already.
      case Equality::Unequal: return false;
      case Equality::Elementwise:
        // With 20 levels that each hold the next one twice, about 20 pairs are walked instead of
        // about a million.
        if (visited.insert({ViewKey::of(x), ViewKey::of(y)}).second) frames.push_back(Frame{x, y, 0});
        break;
    }
  }
  return true;
}

Status equality(Context& ctx, bool negate) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& a = st.peek(1);
  const PsObject& b = st.peek(0);
  if (!a.readable() || !b.readable()) return kInvalidAccess;
  // Two integers, the common test in loops: no call.
  const bool eq = a.is(ObjType::Integer) && b.is(ObjType::Integer) ? a.as_int() == b.as_int()
                                                                     : objects_equal(ctx, a, b);
  st.pop_n(1);
  // For ne, negate is true: equal operands give true != true, which is false.
  st.peek_mut() = PsObject::boolean(eq != negate);
  return kStatusOk;
}

enum class Order { Gt, Ge, Lt, Le };

// The operator is a template argument, so each instance keeps just its own comparison.
template <Order O>
Status order(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  // Two integers, the case loops and recursions test: no call, no error.
  if (const PsObject &a = st.peek(1), &b = st.peek(0); a.is(ObjType::Integer) && b.is(ObjType::Integer)) {
    const std::int32_t x = a.as_int(), y = b.as_int();
    bool r = false;
    if constexpr (O == Order::Gt) r = x > y;
    if constexpr (O == Order::Ge) r = x >= y;
    if constexpr (O == Order::Lt) r = x < y;
    if constexpr (O == Order::Le) r = x <= y;
    st.pop_n(1);
    st.peek_mut() = PsObject::boolean(r);
    return kStatusOk;
  }
  const auto c = objects_compare(ctx, st.peek(1), st.peek(0));
  if (!c) return fail(c.error());
  bool r = false;
  if constexpr (O == Order::Gt) r = *c == 1;
  // "Not smaller" can stand for "greater or equal" because a NaN has already returned as an error
  // above.
  if constexpr (O == Order::Ge) r = *c != -1;
  if constexpr (O == Order::Lt) r = *c == -1;
  if constexpr (O == Order::Le) r = *c != 1;
  st.pop_n(1);
  st.peek_mut() = PsObject::boolean(r);
  return kStatusOk;
}

enum class Logic { And, Or, Xor };

// The deeper operand chooses between bitwise and boolean work, and the other must have the same
// type. For 12 and 10 the results are 8 for and, 14 for or, 6 for xor.
template <Logic L>
Status logic(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& a = st.peek(1);
  const PsObject& b = st.peek(0);
  // The result is built apart from the stack, since a and b refer to slots that the pop and the
  // write change.
  PsObject r;
  if (a.is(ObjType::Integer)) {
    if (!b.is(ObjType::Integer)) return kTypeCheck;
    const auto x = std::bit_cast<std::uint32_t>(a.as_int()), y = std::bit_cast<std::uint32_t>(b.as_int());
    std::uint32_t v = 0;
    if constexpr (L == Logic::And) v = x & y;
    if constexpr (L == Logic::Or) v = x | y;
    if constexpr (L == Logic::Xor) v = x ^ y;
    r = PsObject::integer(std::bit_cast<std::int32_t>(v));
  } else if (a.is(ObjType::Boolean)) {
    if (!b.is(ObjType::Boolean)) return kTypeCheck;
    const bool x = a.as_bool(), y = b.as_bool();
    bool v = false;
    if constexpr (L == Logic::And) v = x && y;
    if constexpr (L == Logic::Or) v = x || y;
    if constexpr (L == Logic::Xor) v = x != y;
    r = PsObject::boolean(v);
  } else {
    return kTypeCheck;
  }
  st.pop_n(1);
  st.peek_mut() = r;
  return kStatusOk;
}

}  // namespace comparison
}  // namespace

bool objects_equal(const Context& ctx, const PsObject& a, const PsObject& b) {
  switch (comparison::shallow_equal(ctx, a, b)) {
    case comparison::Equality::Equal: return true;
    case comparison::Equality::Unequal: return false;
    case comparison::Equality::Elementwise: return comparison::packed_equal(ctx, a, b);
  }
  return false;
}

std::expected<int, PsError> objects_compare(const Context& ctx, const PsObject& a, const PsObject& b) {
  if (a.is(ObjType::String)) {
    if (!b.is(ObjType::String)) return std::unexpected(PsError::TypeCheck);
    if (!a.readable() || !b.readable()) return std::unexpected(PsError::InvalidAccess);
    const auto x = ctx.strings.view(a), y = ctx.strings.view(b);
    const std::size_t n = std::min(x.size(), y.size());
    // memcmp compares bytes as unsigned values and sees only the common length; with no common
    // bytes the lengths decide.
    const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
    // memcmp promises only a sign, while the order operators test for exactly 1 and -1.
    if (c != 0) return c < 0 ? -1 : 1;
    // For "ab" and "abc" the two common bytes are equal, and length 2 against 3 gives -1.
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  if (a.is_number()) {
    if (!b.is_number()) return std::unexpected(PsError::TypeCheck);
    if (a.is(ObjType::Integer) && b.is(ObjType::Integer))
      return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
    // A mixed pair is compared as doubles, which loses nothing of the integer.
    const double x = a.number(), y = b.number();
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == y) return 0;
    return std::unexpected(PsError::UndefinedResult);
  }
  return std::unexpected(PsError::TypeCheck);
}

Status op_eq(Context& ctx) { return comparison::equality(ctx, false); }
Status op_ne(Context& ctx) { return comparison::equality(ctx, true); }
Status op_gt(Context& ctx) { return comparison::order<comparison::Order::Gt>(ctx); }
Status op_ge(Context& ctx) { return comparison::order<comparison::Order::Ge>(ctx); }
Status op_lt(Context& ctx) { return comparison::order<comparison::Order::Lt>(ctx); }
Status op_le(Context& ctx) { return comparison::order<comparison::Order::Le>(ctx); }
Status op_and(Context& ctx) { return comparison::logic<comparison::Logic::And>(ctx); }
Status op_or(Context& ctx) { return comparison::logic<comparison::Logic::Or>(ctx); }
Status op_xor(Context& ctx) { return comparison::logic<comparison::Logic::Xor>(ctx); }

Status op_not(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  // Changed in place: one operand becomes one result. An integer has all its bits flipped, so 5
  // becomes -6.
  PsObject& o = ctx.op_stack.peek_mut();
  if (o.is(ObjType::Boolean)) o = PsObject::boolean(!o.as_bool());
  else if (o.is(ObjType::Integer)) o = PsObject::integer(~o.as_int());
  else return kTypeCheck;
  return kStatusOk;
}

Status op_bitshift(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  if (!st.peek(0).is(ObjType::Integer) || !st.peek(1).is(ObjType::Integer)) return kTypeCheck;
  // The shift count is on top, the value to shift beneath it.
  const std::int32_t s = st.peek(0).as_int();
  const auto n = std::bit_cast<std::uint32_t>(st.peek(1).as_int());
  // On the 32-bit pattern: shifts of 32 or more leave nothing (a C++ shift
  // that far is undefined), and right shifts bring in zeros.
  std::uint32_t r = 0;
  // 5 shifted by 3 gives 40, and 1 shifted by 31 sets the sign bit and gives -2147483648.
  if (s >= 0 && s < 32) r = n << s;
  // The lower bound also keeps -s from overflowing for the smallest integer. Shifting -1 by -28
  // leaves the top four bits, 15.
  if (s < 0 && s > -32) r = n >> -s;
  st.pop_n(1);
  st.peek_mut() = PsObject::integer(std::bit_cast<std::int32_t>(r));
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"eq", op_eq},   {"ne", op_ne},   {"gt", op_gt},   {"ge", op_ge},   {"lt", op_lt},   {"le", op_le},
    {"and", op_and}, {"or", op_or},   {"xor", op_xor}, {"not", op_not}, {"bitshift", op_bitshift},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::relational_ops
