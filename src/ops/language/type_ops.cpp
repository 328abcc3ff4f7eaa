/*
 * Implements the PostScript operators that query or change an object's type, executable flag and
 * access, and those that convert between numbers, names and strings. Operators peek at their
 * operands and finish their checks before they change the stack, so a refused call leaves the
 * operands in place. cvi and cvr share one parser for number text, which tries a 32-bit integer
 * first and a real second. cvs and cvrs turn a value into text and write it over the start of a
 * caller's string, after a copy-on-write step that may move string bytes. The table at the end
 * pairs the PostScript names with the functions.
 */
#include "ops/language/type_ops.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "common/numeric.h"
#include "common/text.h"
#include "ops/op_helpers.h"

namespace vorn_ops::type_ops {

namespace attr = vorn_core::attr;

namespace {
namespace type_conversion {

// ---- The number text of cvi and cvr ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only s is folded, and only its ASCII capitals, so word must be given in lower case: "INF"
// matches "inf", but a capital in word could never match.
bool equals_word(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The decimal real grammar over the whole text; nothing when it does not
// match.
std::optional<double> parse_decimal_real(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here and applied at the very end. A second sign is then neither digit
  // nor point, so "+-5" is refused.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view body = s.substr(i);
  if (equals_word(body, "inf") || equals_word(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // The sign is dropped for NaN: "-nan" and "nan" give the same value.
  if (equals_word(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::size_t int_len = i - int_start;
  std::size_t frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t f = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_len = i - f;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while ".", a lone sign
  // and the empty text do not.
  if (int_len + frac_len == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const std::size_t e = i;
    while (i < s.size() && is_digit(s[i])) {
      // Digits past the cap are still consumed but no longer counted. The largest value reached is
      // 9999999999 (from 999999999 and one more 9), so a very long exponent cannot overflow the
      // 64-bit integer.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are not numbers.
    if (i == e) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  const std::string_view text = s.substr(int_start);
  // from_chars leaves v untouched when the result is out of range, so the branch below has to set
  // it.
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the doubles: infinite when the first significant digit lies
    // above the units, else too small for even a subnormal.
    const std::string_view digits = s.substr(int_start, int_len + (frac_len > 0 ? frac_len + 1 : 0));
    // Positions count digits only, not the point. For "0.001e400" the first non-zero digit is at
    // position 3 and int_len is 1, so the magnitude is 1 - 3 + 400 = 398 and the result infinite;
    // "1e-400" gives 1 - 0 - 400 = -399 and so 0.
    std::int64_t position = 0, first = -1;
    for (char c : digits) {
      if (c == '.') continue;
      if (c != '0' && first < 0) first = position;
      ++position;
    }
    const std::int64_t magnitude = static_cast<std::int64_t>(int_len) - first + exponent;
    v = first >= 0 && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of zero: "-0.0" gives negative zero.
  return negative ? -v : v;
}

// cvi of a real: truncated; outside the 32-bit range, or NaN, rangecheck.
std::optional<std::int32_t> real_to_int(double v) {
  // Truncating before the range test lets 2147483647.9 pass as 2147483647. The test is written as
  // a negated "within range" because comparisons with NaN are false, which sends NaN to the
  // refusal.
  const double t = std::trunc(v);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::nullopt;
  return vorn_common::sat_cast<std::int32_t>(t);
}

// ---- Writing a text into a string operand ----

// Writes the text over the first bytes of the string (copy-on-write first)
// and replaces the operands (the top `taken` objects) by the substring.
// The text must not lie in the string store (the copy-on-write step may
// move it).
Status write_text(Context& ctx, std::size_t taken, const PsObject& str, std::string_view text) {
  // The text is never cut to fit: a string shorter than the text is a rangecheck, raised before
  // anything is written.
  if (text.size() > str.view_length()) return kRangeCheck;
  const auto n = static_cast<std::uint32_t>(text.size());
  if (auto r = ctx.cow_check_string(str.entity(), str.view_offset(), n); !r) return fail(r.error());
  if (n > 0) std::memcpy(ctx.strings.get_mut(str.entity(), str.view_offset(), n).data(), text.data(), n);
  // The lowest operand's slot is reused for the result, so no push is needed that could find the
  // stack full.
  ctx.op_stack.pop_n(taken - 1);
  // The result shares the operand's storage: writing "12" into a ten-byte string answers a
  // two-byte view of its start.
  ctx.op_stack.peek_mut() = str.subview(0, n);
  return kStatusOk;
}

// The access byte that rcheck, wcheck, readonly and noaccess read: the
// dictionary's own for a dictionary, else the object's.
std::uint8_t access_of(const Context& ctx, const PsObject& o) {
  return o.is(ObjType::Dict) ? ctx.dicts.access(o.entity()) : o.access();
}

// Types outside this list make the access operators answer typecheck.
bool has_access_bits(const PsObject& o) {
  switch (o.type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::File:
    case ObjType::Dict:
      return true;
    default:
      return false;
  }
}

}  // namespace type_conversion
}  // namespace

// Trims the white space by whole code points, then tries the integer form and falls back to the
// real grammar. Malformed UTF-8 anywhere is an error, even after a complete number.
std::expected<ParsedNumber, PsError> parse_number_text(std::span<const std::uint8_t> bytes) {
  // Well-formed UTF-8 throughout, and the positions of the first and last
  // code points that are not white space.
  std::size_t begin = bytes.size(), end = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto cp = vorn_common::decode_utf8(bytes, i);
    if (!cp) return std::unexpected(PsError::SyntaxError);
    if (!vorn_common::is_unicode_white_space(cp->first)) {
      // begin equal to the size means that nothing but white space has been seen yet. end moves on
      // with each later code point, so inner white space stays in the text and "1 2" fails in the
      // grammar.
      if (begin == bytes.size()) begin = i;
      end = i + cp->second;
    }
    i += cp->second;
  }
  // Empty or all-white input leaves begin at the size and end at 0. Past this test s has at least
  // one byte, which the reads of s[0] rely on.
  if (begin >= end) return std::unexpected(PsError::SyntaxError);
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()) + begin, end - begin);

  // A sign and digits only, within 32 bits: an integer.
  {
    std::size_t i = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '+' || s[0] == '-') i = 1;
    if (i < s.size()) {
      std::int64_t v = 0;
      bool digits_only = true;
      for (std::size_t k = i; k < s.size(); ++k) {
        if (!type_conversion::is_digit(s[k])) {
          digits_only = false;
          break;
        }
        // Once v exceeds 2147483648 it stops growing, which avoids overflow on long digit runs and
        // still fails the range test below.
        if (v <= 2147483648LL) v = v * 10 + (s[k] - '0');
      }
      if (digits_only) {
        const std::int64_t signed_v = negative ? -v : v;
        // "-2147483648" is an integer, but "2147483648" falls through and comes back as a real:
        // cvr accepts it, cvi answers rangecheck.
        if (signed_v >= -2147483648LL && signed_v <= 2147483647LL)
          return ParsedNumber{true, static_cast<std::int32_t>(signed_v), 0.0};
      }
    }
  }
  const auto real = type_conversion::parse_decimal_real(s);
  if (!real) return std::unexpected(PsError::SyntaxError);
  return ParsedNumber{false, 0, *real};
}

Status op_type(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const vorn_core::NameId n = ctx.names.intern(ctx.op_stack.peek().type_name());
  // The type name is pushed as an executable name.
  ctx.op_stack.peek_mut() = PsObject::name(n, true);
  return kStatusOk;
}

Status op_cvx(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  ctx.op_stack.peek_mut().set_executable(true);
  return kStatusOk;
}

Status op_cvlit(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  ctx.op_stack.peek_mut().set_executable(false);
  return kStatusOk;
}

Status op_xcheck(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  ctx.op_stack.peek_mut() = PsObject::boolean(ctx.op_stack.peek().executable());
  return kStatusOk;
}

Status op_rcheck(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  if (!type_conversion::has_access_bits(o)) return kTypeCheck;
  const std::uint8_t a = type_conversion::access_of(ctx, o);
  ctx.op_stack.peek_mut() = PsObject::boolean(a == attr::kReadOnly || a == attr::kUnlimited);
  return kStatusOk;
}

Status op_wcheck(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  if (!type_conversion::has_access_bits(o)) return kTypeCheck;
  ctx.op_stack.peek_mut() = PsObject::boolean(type_conversion::access_of(ctx, o) == attr::kUnlimited);
  return kStatusOk;
}

// Dictionaries are refused, and an object without access stays so: execute-only would give back a
// right already removed.
Status op_executeonly(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  PsObject& o = ctx.op_stack.peek_mut();
  if (!type_conversion::has_access_bits(o) || o.is(ObjType::Dict)) return kTypeCheck;
  if (o.access() == attr::kNoAccess) return kInvalidAccess;
  o.set_access(attr::kExecuteOnly);
  return kStatusOk;
}

Status op_noaccess(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  PsObject& o = ctx.op_stack.peek_mut();
  if (!type_conversion::has_access_bits(o)) return kTypeCheck;
  if (o.is(ObjType::Dict)) {
    // A dictionary must still have unlimited access, so a read-only one is refused here; the other
    // types may go to no access from any level.
    if (ctx.dicts.access(o.entity()) != attr::kUnlimited) return kInvalidAccess;
    ctx.dicts.set_access(o.entity(), attr::kNoAccess);
    return kStatusOk;
  }
  o.set_access(attr::kNoAccess);
  return kStatusOk;
}

Status op_readonly(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  PsObject& o = ctx.op_stack.peek_mut();
  if (!type_conversion::has_access_bits(o)) return kTypeCheck;
  const std::uint8_t a = type_conversion::access_of(ctx, o);
  // Read-only would widen either of these levels. An object that is already read-only passes and
  // stays as it is.
  if (a == attr::kNoAccess || a == attr::kExecuteOnly) return kInvalidAccess;
  // The level goes into the dictionary store, not the object on the stack, so other references to
  // the same dictionary see it too.
  if (o.is(ObjType::Dict)) ctx.dicts.set_access(o.entity(), attr::kReadOnly);
  else o.set_access(attr::kReadOnly);
  return kStatusOk;
}

Status op_cvi(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  switch (o.type()) {
    case ObjType::Integer: return kStatusOk;
    case ObjType::Real: {
      const auto i = type_conversion::real_to_int(o.as_real());
      if (!i) return kRangeCheck;
      ctx.op_stack.peek_mut() = PsObject::integer(*i);
      return kStatusOk;
    }
    case ObjType::String: {
      if (!o.readable()) return kInvalidAccess;
      const auto n = parse_number_text(ctx.strings.view(o));
      if (!n) return fail(n.error());
      if (n->is_integer) {
        ctx.op_stack.peek_mut() = PsObject::integer(n->integer);
        return kStatusOk;
      }
      // Text in real form is truncated like a real operand: "1e3" gives 1000, while "inf" and
      // "nan" end in rangecheck.
      const auto i = type_conversion::real_to_int(n->real);
      if (!i) return kRangeCheck;
      ctx.op_stack.peek_mut() = PsObject::integer(*i);
      return kStatusOk;
    }
    default: return kTypeCheck;
  }
}

Status op_cvr(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  switch (o.type()) {
    case ObjType::Real: return kStatusOk;
    case ObjType::Integer: ctx.op_stack.peek_mut() = PsObject::real(o.as_int()); return kStatusOk;
    case ObjType::String: {
      if (!o.readable()) return kInvalidAccess;
      const auto n = parse_number_text(ctx.strings.view(o));
      if (!n) return fail(n.error());
      // A double holds each 32-bit integer exactly, so the cast loses nothing.
      ctx.op_stack.peek_mut() = PsObject::real(n->is_integer ? static_cast<double>(n->integer) : n->real);
      return kStatusOk;
    }
    default: return kTypeCheck;
  }
}

Status op_cvn(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  const vorn_core::NameId n = ctx.names.intern(ctx.strings.view(s));
  // The name inherits the string's executable flag: an executable string gives an executable name.
  ctx.op_stack.peek_mut() = PsObject::name(n, s.executable());
  return kStatusOk;
}

Status op_cvs(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject str = st.peek(0);
  const PsObject any = st.peek(1);
  if (!str.is(ObjType::String)) return kTypeCheck;
  if (!str.writable()) return kInvalidAccess;
  // The bytes of a string that may not be read are not handed out through
  // cvs either.
  if (any.is(ObjType::String) && !any.readable()) return kInvalidAccess;
  // Backs the text of numbers, so it must outlive the write below.
  char scratch[text_forms::kRealTextCapacity];
  const std::string_view text = text_forms::cvs_text_view(ctx, any, scratch);
  // For other types the text lies outside the string store, as write_text requires.
  if (!any.is(ObjType::String)) return type_conversion::write_text(ctx, 2, str, text);
  // A string operand's bytes are read again after the copy-on-write step,
  // which may move them; they may even be the destination's own.
  if (text.size() > str.view_length()) return kRangeCheck;
  // The length is kept apart because text may dangle after the next step; from there on only n is
  // used.
  const auto n = static_cast<std::uint32_t>(text.size());
  if (auto r = ctx.cow_check_string(str.entity(), str.view_offset(), n); !r) return fail(r.error());
  // memmove, because source and destination may overlap when both operands view the same storage.
  if (n > 0) std::memmove(ctx.strings.get_mut(str.entity(), str.view_offset(), n).data(), ctx.strings.view(any).data(), n);
  ctx.op_stack.pop_n(1);
  ctx.op_stack.peek_mut() = str.subview(0, n);
  return kStatusOk;
}

Status op_cvrs(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject str = st.peek(0);
  const PsObject radix = st.peek(1);
  const PsObject num = st.peek(2);
  if (!str.is(ObjType::String)) return kTypeCheck;
  if (!str.writable()) return kInvalidAccess;
  if (!radix.is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t r = radix.as_int();
  // format_radix would clamp a bad radix silently, so it has to be refused here.
  if (r < 2 || r > 36) return kRangeCheck;
  if (!num.is_number()) return kTypeCheck;
  std::string text;
  if (r == 10) {
    // Radix 10 alone keeps the sign and the fraction: -1 gives "-1" here but "FFFFFFFF" in radix
    // 16.
    text = num.is(ObjType::Integer) ? std::to_string(num.as_int()) : format_real(num.as_real());
  } else {
    // Integers as their unsigned 32-bit pattern; reals clamped into
    // 0 ... 4294967295 and truncated (NaN gives 0).
    const std::uint32_t v = num.is(ObjType::Integer) ? static_cast<std::uint32_t>(num.as_int())
                                                     : vorn_common::sat_cast<std::uint32_t>(num.as_real());
    text = format_radix(v, r);
  }
  // text is a local string outside the string store, so the copy-on-write step cannot move it. The
  // 3 covers the number, the radix and the string.
  return type_conversion::write_text(ctx, 3, str, text);
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"type", op_type},       {"cvx", op_cvx},       {"cvlit", op_cvlit},     {"cvn", op_cvn},
    {"cvs", op_cvs},         {"cvrs", op_cvrs},     {"cvi", op_cvi},         {"cvr", op_cvr},
    {"xcheck", op_xcheck},   {"executeonly", op_executeonly}, {"noaccess", op_noaccess},
    {"readonly", op_readonly}, {"rcheck", op_rcheck}, {"wcheck", op_wcheck},
};
}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::type_ops
