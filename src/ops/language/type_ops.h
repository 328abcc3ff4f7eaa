#pragma once
// Type, attribute and conversion operators. The text forms they share with
// the rest of the interpreter (format_real, format_radix, write_obj_equal)
// live in ops/text_forms.h.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/error.h"
#include "ops/op_def.h"
#include "ops/language/text_forms.h"

namespace vorn_ops::type_ops {

using text_forms::format_radix;
using text_forms::format_real;
using text_forms::write_obj_equal;

// The number text of cvi and cvr: the bytes must be UTF-8 (else
// syntaxerror); Unicode white space around the text is ignored. An integer
// when the rest is a sign and decimal digits that fit in 32 bits, else a
// real from the decimal grammar (digits with an optional point, fraction
// and exponent, or inf, infinity, nan in any case); anything else is
// syntaxerror.
struct ParsedNumber {
  bool is_integer = false;
  std::int32_t integer = 0;
  double real = 0.0;
};
std::expected<ParsedNumber, vorn_core::PsError> parse_number_text(std::span<const std::uint8_t> bytes);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::type_ops
