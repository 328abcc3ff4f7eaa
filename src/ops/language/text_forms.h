#pragma once
// The text forms of numbers and objects that the interpreter shares.
//
// Three forms of a real number, each kept where it belongs:
//   format_real           cvs, cvrs in radix 10, and the one-line object
//                         form (=, ==, pstack): six decimals at most, an
//                         integral value below 1e10 keeps one ".0".
//   format_real_shortest  printarray and numbers the job driver writes into
//                         PostScript text: the shortest digits that read
//                         back as the same double, never an exponent, no
//                         point for integral values ("2", "-0").
//   (the start-up program's own == procedures have a third, in PostScript.)
// Three forms of an object:
//   write_obj_equal       the native one-line form of =, ==, pstack and the
//                         job driver's stack listings.
//   printarray_text       printarray's summary: nested arrays not opened.
//   cvs_text              what cvs writes: the bytes of names, strings and
//                         operator names unchanged, "--nostringval--" for
//                         composites.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/object.h"

namespace vorn_core {
class Context;
class ByteSink;
}  // namespace vorn_core

namespace vorn_ops::text_forms {

using vorn_core::Context;
using vorn_core::PsObject;

// x rounded to six decimals; below 1e10 an integral result is written with
// one decimal (3.0, -0.0), anything else in plain positional notation with
// the trailing zeros dropped (0.5, 1e20 as twenty-one digits and ".0").
// Infinities and NaN give "inf", "-inf" and "NaN".
std::string format_real(double x);
// Room for every text of format_real: the six-decimal digits of the
// largest double take about 316 bytes.
inline constexpr std::size_t kRealTextCapacity = 400;
// The same text written into `out`, without allocating; answers its length.
std::size_t format_real_to(double x, std::span<char, kRealTextCapacity> out);

// The shortest decimal that reads back as the same double, in positional
// notation: 2.0 gives "2", 0.1 "0.1", 1e20 twenty-one digits, -0.0 "-0";
// infinities and NaN give "inf", "-inf" and "nan".
std::string format_real_shortest(double x);

// The value, taken as unsigned, in the radix (2 to 36; others are clamped
// into that range) with upper-case letters; 0 gives "0".
std::string format_radix(std::uint32_t value, int radix);

// The text cvs writes for the object (no access test: the operator makes
// it).
std::string cvs_text(const Context& ctx, const PsObject& obj);
// The same without a copy: a view of a literal, of the name table, of
// `scratch` (numbers), or of a string operand's own bytes, which the next
// move of the string store (an allocation, a copy-on-write step) leaves
// dangling: read a string operand again after such a step.
std::string_view cvs_text_view(const Context& ctx, const PsObject& obj, std::span<char, kRealTextCapacity> scratch);

// Most bytes one write_obj_equal call writes by default: an array that
// holds the same sub-array many times over (a chain of doublings) would
// otherwise take exponential time. The text is cut there and ends in "...".
inline constexpr std::size_t kMaxObjEqualBytes = std::size_t{16} << 20;

// Appends the one-line text form of the object: null, -mark-, true,
// 12, 1.5, /lit, exe, (bytes as stored), [1 {x}], -dict-, --add--,
// -fontID:3-, --nostringval-- for the rest. Nested arrays are written in
// full; one already being written further out (an array that contains
// itself) is written as [...] or {...}. Bytes are written raw, with no
// access test and no newline.
void write_obj_equal(const Context& ctx, const PsObject& obj, std::string& out,
                     std::size_t max_bytes = kMaxObjEqualBytes);
// The same into a byte sink; write failures are ignored.
void write_obj_equal(const Context& ctx, const PsObject& obj, vorn_core::ByteSink& sink);
std::string obj_equal_text(const Context& ctx, const PsObject& obj);

// printarray's line for an array or packed array: "[", the elements
// separated by one space, "]"; reals in the shortest form, nested arrays
// as [...] or {...} without their contents, other composites as
// -<type name>-. No access test, no newline.
std::string printarray_text(const Context& ctx, const PsObject& array);

}  // namespace vorn_ops::text_forms
