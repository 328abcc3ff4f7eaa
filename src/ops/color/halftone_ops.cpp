#include "ops/color/halftone_ops.h"

#include <cmath>
#include <memory>
#include <vector>

#include "common/numeric.h"
#include "core/context_graphics.h"
#include "ops/color/color_spaces.h"
#include "ops/op_helpers.h"

namespace vorn_ops::halftone_ops {

std::expected<vorn_graphics::SharedDoubles, PsError> sample_transfer(Context& ctx, const PsObject& proc) {
  if (proc.view_length() == 0) return nullptr;
  const PsObject p = proc;  // the caller's object may live where the procedure writes
  std::vector<double> table(256);
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    if (!ctx.op_stack.has_room()) return std::unexpected(PsError::StackOverflow);
    (void)ctx.op_stack.push(PsObject::real(x));
    if (const Status s = ctx.exec_sync(p); s != kStatusOk) return std::unexpected(color_spaces::status_error(s));
    double v = x;
    if (!ctx.op_stack.empty()) {
      const PsObject r = ctx.op_stack.pop();
      if (r.is_number()) v = vorn_common::clamp01(r.number());
    }
    table[static_cast<std::size_t>(i)] = v;
    if (!(std::fabs(v - x) <= 1e-6)) identity = false;
  }
  if (identity) return nullptr;
  return std::make_shared<const std::vector<double>>(std::move(table));
}

Status op_settransfer(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject proc = ctx.op_stack.peek();
  if (!(proc.is(ObjType::Array) || proc.is(ObjType::PackedArray)) || !proc.executable()) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.transfer_proc = proc;
  auto table = sample_transfer(ctx, proc);
  if (!table) return fail(table.error());
  ctx.gstate.transfer.single = std::move(*table);
  ctx.gstate.transfer.per_component.reset();
  return kStatusOk;
}

Status op_currenttransfer(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  if (ctx.gstate.transfer_proc) {
    (void)ctx.op_stack.push(*ctx.gstate.transfer_proc);
    return kStatusOk;
  }
  auto empty = ctx.new_array({});
  if (!empty) return fail(empty.error());
  (void)ctx.op_stack.push(empty->cvx());
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"settransfer", op_settransfer},
    {"currenttransfer", op_currenttransfer},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::halftone_ops
