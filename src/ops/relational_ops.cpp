#include "ops/relational_ops.h"

#include <bit>

#include "ops/op_support.h"

namespace vorn_ops::relational_ops {

Status op_bitshift(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  if (!st.peek(0).is(ObjType::Integer) || !st.peek(1).is(ObjType::Integer)) return kTypeCheck;
  const std::int32_t s = st.peek(0).as_int();
  const auto n = std::bit_cast<std::uint32_t>(st.peek(1).as_int());
  // On the 32-bit pattern: shifts of 32 or more leave nothing (a C++ shift
  // that far is undefined), and right shifts bring in zeros.
  std::uint32_t r = 0;
  if (s >= 0 && s < 32) r = n << s;
  if (s < 0 && s > -32) r = n >> -s;
  st.pop_n(1);
  st.peek_mut() = PsObject::integer(std::bit_cast<std::int32_t>(r));
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"bitshift", op_bitshift},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::relational_ops
