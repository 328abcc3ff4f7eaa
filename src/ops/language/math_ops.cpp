/*
 * Computes the arithmetic, rounding, power, trigonometric and random-number operators on the
 * operand stack. Binary operators work out their result from the top two objects and then let
 * binary_result drop one and overwrite the other, while one-operand operators pass a function to a
 * shared wrapper. Add, subtract, multiply, negate and absolute value keep integers as integers and
 * turn to a real when the result does not fit 32 bits. Operands are checked before they are
 * replaced, so an error leaves them as they were. The random operators share one 32-bit state in
 * the context.
 */
#include "ops/language/math_ops.h"

#include <bit>
#include <cmath>
#include <limits>

#include "ops/op_helpers.h"

namespace vorn_ops::math_ops {

namespace {
namespace arithmetic_results {

// Angles are in degrees for programs and in radians for the C++ library; 180 times this factor is
// pi.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr Status kUndefinedResult = fail(PsError::UndefinedResult);

// Replaces the two operands (num1 below num2) by the result, in place.
inline Status binary_result(Context& ctx, PsObject r) {
  // The result arrives by value, so it is complete before its operands' slots are touched. For 7 2
  // sub, the 2 is dropped and the 7 becomes 5.
  ctx.op_stack.pop_n(1);
  ctx.op_stack.peek_mut() = r;
  return kStatusOk;
}

// Used as a template argument, so each operator gets its own instance with the other branches
// discarded at compile time.
enum class Arith { Add, Sub, Mul };

// The references a and b point into the stack. They are read for the last time while the result is
// formed, before binary_result changes those slots.
template <Arith A>
Status arith(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& a = st.peek(1);
  const PsObject& b = st.peek(0);
  if (!a.is_number() || !b.is_number()) return kTypeCheck;
  if (a.is(ObjType::Integer) && b.is(ObjType::Integer)) {
    const std::int32_t x = a.as_int(), y = b.as_int();
    // The builtins store the wrapped result here and report whether it is wrong. 2147483647 1 add
    // overflows, so r is ignored and the answer is the real 2147483648.0.
    std::int32_t r;
    bool overflow;
    if constexpr (A == Arith::Add) overflow = __builtin_add_overflow(x, y, &r);
    if constexpr (A == Arith::Sub) overflow = __builtin_sub_overflow(x, y, &r);
    if constexpr (A == Arith::Mul) overflow = __builtin_mul_overflow(x, y, &r);
    if (!overflow) [[likely]]
      return binary_result(ctx, PsObject::integer(r));
    // The exact result in double: sums and differences of 32-bit values,
    // and their products (below 2^62), are all representable.
    const double dx = x, dy = y;
    if constexpr (A == Arith::Add) return binary_result(ctx, PsObject::real(dx + dy));
    if constexpr (A == Arith::Sub) return binary_result(ctx, PsObject::real(dx - dy));
    if constexpr (A == Arith::Mul) return binary_result(ctx, PsObject::real(dx * dy));
  }
  // Reached when at least one operand is a real; the result is then a real even if it is whole, so
  // 1 2.0 add gives 3.0.
  const double dx = a.number(), dy = b.number();
  if constexpr (A == Arith::Add) return binary_result(ctx, PsObject::real(dx + dy));
  if constexpr (A == Arith::Sub) return binary_result(ctx, PsObject::real(dx - dy));
  if constexpr (A == Arith::Mul) return binary_result(ctx, PsObject::real(dx * dy));
}

// The integer operands of idiv and mod, checked: int2 first, then int1,
// then a zero divisor.
Status int_division_check(const Context& ctx) {
  // Both callers divide straight after this check, which is why the depth, the two types and the
  // zero divisor must all be settled here.
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  if (!ctx.op_stack.peek(0).is(ObjType::Integer) || !ctx.op_stack.peek(1).is(ObjType::Integer)) return kTypeCheck;
  if (ctx.op_stack.peek(0).as_int() == 0) return kUndefinedResult;
  return kStatusOk;
}

// One numeric operand in, one result out (in place).
template <class F>
Status unary(Context& ctx, F f) {
  // Gives f a numeric operand and stores what it returns in the same slot. An empty result means
  // the value lies outside the function's domain, which becomes a range error with the operand
  // unchanged.
  if (ctx.op_stack.empty()) return kStackUnderflow;
  PsObject& a = ctx.op_stack.peek_mut();
  if (!a.is_number()) return kTypeCheck;
  const std::optional<PsObject> r = f(a);
  if (!r) return kRangeCheck;
  a = *r;
  return kStatusOk;
}

// The integer −2147483648 has no integer negation: it becomes the real.
PsObject negate_int(std::int32_t v) {
  if (v == std::numeric_limits<std::int32_t>::min()) return PsObject::real(2147483648.0);
  return PsObject::integer(-v);
}

// ceiling, floor, round, truncate: integers stay exactly as they are.
template <class F>
Status rounding(Context& ctx, F f) {
  // The integer is returned as it came, so its type is kept as well: 3 floor is 3, whereas 3.0
  // floor is the real 3.0.
  return unary(ctx, [&](const PsObject& a) -> std::optional<PsObject> {
    if (a.is(ObjType::Integer)) return a;
    return PsObject::real(f(a.as_real()));
  });
}

}  // namespace arithmetic_results
}  // namespace

Status op_add(Context& ctx) { return arithmetic_results::arith<arithmetic_results::Arith::Add>(ctx); }
Status op_sub(Context& ctx) { return arithmetic_results::arith<arithmetic_results::Arith::Sub>(ctx); }
Status op_mul(Context& ctx) { return arithmetic_results::arith<arithmetic_results::Arith::Mul>(ctx); }

// Always answers a real, even for two integers that divide evenly: 6 3 div is 2.0.
Status op_div(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  if (!st.peek(0).is_number()) return kTypeCheck;
  if (!st.peek(1).is_number()) return kTypeCheck;
  const double y = st.peek(0).number();
  // Negative zero compares equal to 0.0 and is refused as well, so no infinity arises from a zero
  // divisor.
  if (y == 0.0) return arithmetic_results::kUndefinedResult;
  return arithmetic_results::binary_result(ctx, PsObject::real(st.peek(1).number() / y));
}

// The quotient is cut towards zero, as C++ integer division does: -7 2 idiv gives -3.
Status op_idiv(Context& ctx) {
  VORN_TRY(arithmetic_results::int_division_check(ctx));
  const std::int32_t x = ctx.op_stack.peek(1).as_int(), y = ctx.op_stack.peek(0).as_int();
  // The one quotient that leaves the integer range (and traps in hardware)
  // becomes a real, like every other integer result that does not fit.
  if (x == std::numeric_limits<std::int32_t>::min() && y == -1)
    return arithmetic_results::binary_result(ctx, PsObject::real(2147483648.0));
  return arithmetic_results::binary_result(ctx, PsObject::integer(x / y));
}

// The remainder takes the sign of the dividend: -5 3 mod gives -2, and 5 -3 mod gives 2.
Status op_mod(Context& ctx) {
  VORN_TRY(arithmetic_results::int_division_check(ctx));
  const std::int32_t x = ctx.op_stack.peek(1).as_int(), y = ctx.op_stack.peek(0).as_int();
  // Anything mod -1 is 0; computing it would trap for −2147483648.
  return arithmetic_results::binary_result(ctx, PsObject::integer(y == -1 ? 0 : x % y));
}

// Integers go through negate_int for the sake of the lowest value; reals just change sign.
Status op_neg(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    if (a.is(ObjType::Integer)) return arithmetic_results::negate_int(a.as_int());
    return PsObject::real(-a.as_real());
  });
}

// Only negative integers need negate_int, so -2147483648 abs is the real 2147483648.0 and other
// integers remain integers.
Status op_abs(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    if (a.is(ObjType::Integer))
      return a.as_int() < 0 ? arithmetic_results::negate_int(a.as_int()) : PsObject::integer(a.as_int());
    return PsObject::real(std::fabs(a.as_real()));
  });
}

// Goes up for either sign: 3.2 gives 4.0 and -4.8 gives -4.0.
Status op_ceiling(Context& ctx) {
  return arithmetic_results::rounding(ctx, [](double v) { return std::ceil(v); });
}
// Goes down for either sign: 3.2 gives 3.0 and -4.8 gives -5.0.
Status op_floor(Context& ctx) {
  return arithmetic_results::rounding(ctx, [](double v) { return std::floor(v); });
}
// Halves go up, towards positive infinity: -2.5 gives -2.0.
Status op_round(Context& ctx) {
  return arithmetic_results::rounding(ctx, [](double v) { return std::floor(v + 0.5); });
}
// Drops the fraction, moving towards zero: -4.8 gives -4.0, where floor would give -5.0.
Status op_truncate(Context& ctx) {
  return arithmetic_results::rounding(ctx, [](double v) { return std::trunc(v); });
}

// Zero is accepted and a negative operand is a range error. The result is a real even for a
// perfect square: 9 sqrt is 3.0.
Status op_sqrt(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    const double x = a.number();
    if (x < 0) return std::nullopt;
    return PsObject::real(std::sqrt(x));
  });
}

// Zero is refused along with negative values, since the logarithm has no finite value there.
Status op_ln(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    const double x = a.number();
    if (x <= 0) return std::nullopt;
    return PsObject::real(std::log(x));
  });
}

// Base 10, with the same domain as ln: 100 log gives 2.0.
Status op_log(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    const double x = a.number();
    if (x <= 0) return std::nullopt;
    return PsObject::real(std::log10(x));
  });
}

// The operand is in degrees, so 30 sin gives about 0.5.
Status op_sin(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    return PsObject::real(std::sin(a.number() * arithmetic_results::kDegreesToRadians));
  });
}

// The operand is in degrees, so 60 cos gives about 0.5.
Status op_cos(Context& ctx) {
  return arithmetic_results::unary(ctx, [](const PsObject& a) -> std::optional<PsObject> {
    return PsObject::real(std::cos(a.number() * arithmetic_results::kDegreesToRadians));
  });
}

// The base lies below the exponent, so 9 0.5 exp gives 3.0. The result is a real even for two
// integers.
Status op_exp(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  if (!st.peek(0).is_number()) return kTypeCheck;
  if (!st.peek(1).is_number()) return kTypeCheck;
  return arithmetic_results::binary_result(ctx, PsObject::real(std::pow(st.peek(1).number(), st.peek(0).number())));
}

// The numerator lies below the denominator, and their separate signs choose the quadrant, which a
// single quotient could not do.
Status op_atan(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  if (!st.peek(0).is_number()) return kTypeCheck;
  if (!st.peek(1).is_number()) return kTypeCheck;
  const double num = st.peek(1).number(), den = st.peek(0).number();
  // With both zero no direction is defined. One zero alone is fine: 1 0 atan gives 90.
  if (num == 0.0 && den == 0.0) return arithmetic_results::kUndefinedResult;
  double angle = std::atan2(num, den) * arithmetic_results::kRadiansToDegrees;
  // atan2 answers from -180 to 180 degrees, so the negative half is moved up: -1 0 atan is -90 at
  // first and becomes 270.
  if (angle < 0) angle += 360.0;
  // A tiny negative angle plus 360 rounds to 360 itself, outside [0, 360).
  if (angle >= 360.0) angle = 0.0;
  return arithmetic_results::binary_result(ctx, PsObject::real(angle));
}

// Two integers give an integer; a mixed pair gives a real, so 3 2.5 max is 3.0.
Status op_max(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& a = st.peek(1);
  const PsObject& b = st.peek(0);
  if (!a.is_number()) return kTypeCheck;
  if (!b.is_number()) return kTypeCheck;
  if (a.is(ObjType::Integer) && b.is(ObjType::Integer))
    return arithmetic_results::binary_result(ctx, PsObject::integer(a.as_int() > b.as_int() ? a.as_int() : b.as_int()));
  const double x = a.number(), y = b.number();
  // A NaN loses to a number on either side: if y is NaN, x is taken by the explicit test, and if x
  // is NaN, the comparison is false and y is taken.
  return arithmetic_results::binary_result(ctx, PsObject::real(x > y || std::isnan(y) ? x : y));
}

// Mirrors op_max in its checks, result types and treatment of NaN: 3 2.5 min is 2.5, and 2 2.5 min
// is the real 2.0.
Status op_min(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject& a = st.peek(1);
  const PsObject& b = st.peek(0);
  if (!a.is_number()) return kTypeCheck;
  if (!b.is_number()) return kTypeCheck;
  if (a.is(ObjType::Integer) && b.is(ObjType::Integer))
    return arithmetic_results::binary_result(ctx, PsObject::integer(a.as_int() < b.as_int() ? a.as_int() : b.as_int()));
  const double x = a.number(), y = b.number();
  return arithmetic_results::binary_result(ctx, PsObject::real(x < y || std::isnan(y) ? x : y));
}

Status op_rand(Context& ctx) {
  // A 32-bit congruential step, its state scrambled into 31 bits: the state
  // fits an integer, so that rrand can hand all of it back.
  ctx.rand_state = ctx.rand_state * 747796405u + 2891336453u;
  const std::uint32_t s = ctx.rand_state;
  // The top four bits of the state choose a shift from 4 to 19, and unsigned arithmetic wraps
  // modulo 2^32. The final shift by one leaves 0 to 2147483647, so the integer is never negative.
  std::uint32_t word = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
  word = (word >> 22) ^ word;
  // The state advances even when the push then fails.
  return ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(word >> 1))) ? kStatusOk : kStackOverflow;
}

// Any integer is a valid seed. Its bits are taken over unchanged, so -1 sets the state to
// 4294967295.
Status op_srand(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::Integer)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.rand_state = std::bit_cast<std::uint32_t>(s.as_int());
  return kStatusOk;
}

// Reads the state without advancing it. The answer may be negative, and giving it to srand
// restores the same state, so the numbers that follow repeat.
Status op_rrand(Context& ctx) {
  const PsObject state = PsObject::integer(std::bit_cast<std::int32_t>(ctx.rand_state));
  return ctx.op_stack.push(state) ? kStatusOk : kStackOverflow;
}

namespace {
// The names programs use are bound to their functions here, so a new operator must be added to
// this table to be found.
constexpr OpDef kDefinitions[] = {
    {"add", op_add},         {"sub", op_sub},   {"mul", op_mul},     {"div", op_div},
    {"idiv", op_idiv},       {"mod", op_mod},   {"abs", op_abs},     {"neg", op_neg},
    {"ceiling", op_ceiling}, {"floor", op_floor}, {"round", op_round}, {"truncate", op_truncate},
    {"sqrt", op_sqrt},       {"exp", op_exp},   {"ln", op_ln},       {"log", op_log},
    {"sin", op_sin},         {"cos", op_cos},   {"atan", op_atan},   {"rand", op_rand},
    {"srand", op_srand},     {"rrand", op_rrand}, {"max", op_max},   {"min", op_min},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::math_ops
