#include "ops/graphics/userpath_ops.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "common/numeric.h"
#include "core/binary_token.h"
#include "core/graphics_state.h"
#include "ops/graphics/insideness_ops.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/op_helpers.h"
#include "ops/op_table.h"

namespace vorn_ops::userpath_ops {

using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;

// Defined with the other operators below; a user path calls it directly.
Status op_setbbox(Context& ctx);

namespace {
namespace userpath_running {

// The built-in operators a user path reaches. They are called through the
// operator table by their fixed index, not looked up through the
// dictionary stack, so a program that redefines `moveto` or `fill` does not
// change what a user path means.
enum UserpathOp : std::uint8_t {
  kSetbbox = 0,
  kMoveto,
  kRmoveto,
  kLineto,
  kRlineto,
  kCurveto,
  kRcurveto,
  kArc,
  kArcn,
  kArct,
  kClosepath,
  kUcache,
  kFill,
  kEofill,
  kStroke,
  kGsave,
  kGrestore,
  kOperatorCount
};
constexpr std::string_view kOperatorNames[kOperatorCount] = {
    "setbbox", "moveto",    "rmoveto", "lineto", "rlineto", "curveto", "rcurveto", "arc",      "arcn",
    "arct",    "closepath", "ucache",  "fill",   "eofill",  "stroke",  "gsave",    "grestore",
};
// Operands each encoded operator code takes.
constexpr std::uint8_t kArity[12] = {4, 2, 2, 2, 2, 6, 6, 5, 5, 5, 0, 0};

const std::array<std::uint16_t, kOperatorCount>& operator_indices() {
  static const std::array<std::uint16_t, kOperatorCount> indices = [] {
    std::array<std::uint16_t, kOperatorCount> r{};
    const auto ops = builtin_operators();
    for (std::size_t i = 0; i < kOperatorCount; ++i) {
      const auto it = std::find_if(ops.begin(), ops.end(), [&](const OpDef& d) { return d.name == kOperatorNames[i]; });
      r[i] = static_cast<std::uint16_t>(it - ops.begin());
    }
    return r;
  }();
  return indices;
}

Status call(Context& ctx, UserpathOp op) {
  if (op == kSetbbox) return op_setbbox(ctx);
  const std::uint16_t index = operator_indices()[op];
  if (index >= ctx.operators.size() || ctx.operators[index].handler == nullptr) return fail(PsError::Unregistered);
  return ctx.operators[index].handler(ctx);
}

// A user path operand passes the first check: an array or packed array.
bool shape_ok(const PsObject& o) { return o.is_array_like(); }

void newpath(vorn_core::GraphicsState& gs) {
  gs.path.clear();
  gs.current_point.reset();
  gs.bbox.reset();
}

// The gsave of ufill and its kin, and the grestores that bring the gsave
// stack back to where it was before it: also past entries a user-path
// procedure pushed and left.
struct UserpathSaved {
  std::size_t depth = 0;
};

std::expected<UserpathSaved, Status> gsave(Context& ctx) {
  UserpathSaved s{ctx.gstate_stack.size()};
  const Status st = call(ctx, kGsave);
  if (st != kStatusOk) return std::unexpected(st);
  return s;
}

void grestore(Context& ctx, const UserpathSaved& saved) {
  while (ctx.gstate_stack.size() > saved.depth) {
    const std::size_t before = ctx.gstate_stack.size();
    (void)call(ctx, kGrestore);
    if (ctx.gstate_stack.size() >= before) break;  // held by a frame or a save
  }
}

// CTM := R(M × CTM), the rule of concat.
void concat(Context& ctx, const Matrix& m) { ctx.gstate.ctm = ctx.gstate.ctm.multiply(m); }

// The optional matrix operand of ustroke, ustrokepath and inustroke: a
// literal or executable Array (not packed) of six numbers over an array or
// packed array.
std::optional<Matrix> matrix_operand(const Context& ctx, std::size_t min_operands) {
  const Stack& st = ctx.op_stack;
  if (st.size() < std::max<std::size_t>(2, min_operands)) return std::nullopt;
  const PsObject top = st.peek(0);
  if (!top.is(ObjType::Array) || top.view_length() != 6 || !st.peek(1).is_array_like()) return std::nullopt;
  const auto el = ctx.arrays.view(top);
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!el[i].is_number()) return std::nullopt;
    v[i] = el[i].number();
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Status run_encoded(Context& ctx, std::span<const PsObject> operands, std::span<const std::uint8_t> codes) {
  std::size_t next = 0;
  auto run_code = [&](std::uint8_t code) -> Status {
    const std::size_t k = kArity[code];
    if (operands.size() - next < k) return kRangeCheck;
    const std::size_t base = ctx.op_stack.size();
    for (std::size_t i = 0; i < k; ++i) {
      if (!ctx.op_stack.push(operands[next + i])) {
        ctx.op_stack.truncate(base);
        return kStackOverflow;
      }
    }
    next += k;
    const Status st = call(ctx, static_cast<UserpathOp>(code));
    // A failing operator leaves its operands; they are ours, not the
    // program's, so they go.
    if (st != kStatusOk && ctx.op_stack.size() >= base + k) ctx.op_stack.truncate(base);
    return st;
  };
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint8_t b = codes[i];
    if (b <= 11) {
      VORN_TRY(run_code(b));
    } else if (b < 32) {
      return kRangeCheck;
    } else {
      if (i + 1 >= codes.size() || codes[i + 1] > 11) return kRangeCheck;
      const std::uint8_t code = codes[++i];
      for (int n = b - 32; n > 0; --n)
        VORN_TRY(run_code(code));
    }
  }
  return kStatusOk;
}

// A procedure user path, run. A packed procedure runs through an array view
// of the same elements: the engine runs only arrays as procedures.
Status run_procedure(Context& ctx, const PsObject& userpath) {
  PsObject proc = userpath;
  if (proc.is(ObjType::PackedArray)) {
    proc = PsObject::array(userpath.entity(), userpath.view_offset(), userpath.view_length());
    proc.set_attrs(userpath.attrs());
  }
  return ctx.exec_sync(proc);
}

// The two parts of an encoded user path: a literal array of the operands
// (an array, a packed array or an encoded number string) and the string of
// operator codes.
struct EncodedUserpath {
  PsObject operands;
  PsObject codes;
};

std::optional<EncodedUserpath> encoded_parts(const Context& ctx, const PsObject& userpath) {
  if (!userpath.is(ObjType::Array) || userpath.view_length() != 2) return std::nullopt;
  const auto pair = ctx.arrays.view(userpath);
  const PsObject operands = pair[0], codes = pair[1];
  if (!(operands.is_array_like() || operands.is(ObjType::String)) || !codes.is(ObjType::String)) return std::nullopt;
  return EncodedUserpath{operands, codes};
}

// Pops the user path operand (checked by the caller) and interprets it
// between a gsave and the grestores, with a fresh path; `body` runs after
// a successful interpretation, still inside.
template <class Body>
Status inside_gsave(Context& ctx, const PsObject& userpath, Body&& body) {
  auto saved = gsave(ctx);
  if (!saved) return saved.error();
  newpath(ctx.gstate);
  Status st = uappend_userpath(ctx, userpath);
  if (st == kStatusOk) st = body();
  grestore(ctx, *saved);
  return st;
}

Status fill(Context& ctx, UserpathOp fill_op) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject up = ctx.op_stack.peek();
  if (!shape_ok(up)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return inside_gsave(ctx, up, [&] { return call(ctx, fill_op); });
}

Status in_fill(Context& ctx, bool nonzero) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject up = st.peek(0), y = st.peek(1), x = st.peek(2);
  if (!shape_ok(up) || !y.is_number() || !x.is_number()) return kTypeCheck;
  st.pop_n(3);
  return inside_gsave(ctx, up, [&] {
    (void)ctx.op_stack.push(PsObject::real(x.number()));
    if (!ctx.op_stack.push(PsObject::real(y.number()))) return kStackOverflow;
    return nonzero ? insideness_ops::op_infill(ctx) : insideness_ops::op_ineofill(ctx);
  });
}

// A user-space coordinate of upath: through the rounded inverse, rounded.
void to_user(const Matrix& inv, double x, double y, double& ux, double& uy) {
  inv.apply(x, y, ux, uy);
  ux = vorn_common::round10(ux);
  uy = vorn_common::round10(uy);
}

}  // namespace userpath_running
}  // namespace

Status uappend_userpath(Context& ctx, const PsObject& userpath) {
  if (!userpath.is_array_like()) return kTypeCheck;
  if (userpath.executable()) return userpath_running::run_procedure(ctx, userpath);
  if (const auto encoded = userpath_running::encoded_parts(ctx, userpath)) {
    // Copied aside: the operators called may allocate, which moves storage.
    std::vector<PsObject> operand_copy;
    if (encoded->operands.is(ObjType::String)) {
      auto numbers = vorn_core::binary_token::decode_number_string(ctx.strings.view(encoded->operands));
      if (!numbers) return kTypeCheck;
      operand_copy = std::move(*numbers);
    } else {
      const auto ov = ctx.arrays.view(encoded->operands);
      operand_copy.assign(ov.begin(), ov.end());
    }
    const auto cv = ctx.strings.view(encoded->codes);
    const std::vector<std::uint8_t> code_copy(cv.begin(), cv.end());
    return userpath_running::run_encoded(ctx, operand_copy, code_copy);
  }
  // A literal procedure ({...} cvlit) is a user path as well. A path whose
  // operands outlast it is no user path: what it left goes, and the answer
  // is typecheck (as for a literal array of numbers alone).
  const std::size_t depth = ctx.op_stack.size();
  VORN_TRY(userpath_running::run_procedure(ctx, userpath.cvx()));
  if (ctx.op_stack.size() > depth) {
    ctx.op_stack.truncate(depth);
    return kTypeCheck;
  }
  return kStatusOk;
}

Status op_uappend(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject up = ctx.op_stack.peek();
  if (!userpath_running::shape_ok(up)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return uappend_userpath(ctx, up);
}

Status op_ufill(Context& ctx) { return userpath_running::fill(ctx, userpath_running::kFill); }
Status op_ueofill(Context& ctx) { return userpath_running::fill(ctx, userpath_running::kEofill); }

Status op_ustroke(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const std::optional<Matrix> m = userpath_running::matrix_operand(ctx, 2);
  const PsObject up = ctx.op_stack.peek(m ? 1 : 0);
  if (!userpath_running::shape_ok(up)) return kTypeCheck;
  ctx.op_stack.pop_n(m ? 2 : 1);
  return userpath_running::inside_gsave(ctx, up, [&] {
    if (m) userpath_running::concat(ctx, *m);
    return userpath_running::call(ctx, userpath_running::kStroke);
  });
}

Status op_ustrokepath(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const std::optional<Matrix> m = userpath_running::matrix_operand(ctx, 2);
  const PsObject up = ctx.op_stack.peek(m ? 1 : 0);
  if (!userpath_running::shape_ok(up)) return kTypeCheck;
  ctx.op_stack.pop_n(m ? 2 : 1);
  userpath_running::newpath(ctx.gstate);
  VORN_TRY(uappend_userpath(ctx, up));
  if (m) userpath_running::concat(ctx, *m);
  return path_query_ops::op_strokepath(ctx);
}

Status op_inufill(Context& ctx) { return userpath_running::in_fill(ctx, true); }
Status op_inueofill(Context& ctx) { return userpath_running::in_fill(ctx, false); }

Status op_inustroke(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const std::optional<Matrix> m = userpath_running::matrix_operand(ctx, 4);
  const std::size_t at = m ? 1 : 0;
  const PsObject up = st.peek(at), y = st.peek(at + 1), x = st.peek(at + 2);
  if (!userpath_running::shape_ok(up) || !y.is_number() || !x.is_number()) return kTypeCheck;
  st.pop_n(at + 3);
  return userpath_running::inside_gsave(ctx, up, [&] {
    if (m) userpath_running::concat(ctx, *m);
    (void)ctx.op_stack.push(PsObject::real(x.number()));
    if (!ctx.op_stack.push(PsObject::real(y.number()))) return kStackOverflow;
    return insideness_ops::op_instroke(ctx);
  });
}

Status op_upath(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject flag = ctx.op_stack.peek();
  if (!flag.is(ObjType::Boolean)) return kTypeCheck;
  const vorn_core::GraphicsState& gs = ctx.gstate;
  if (gs.path.empty()) return fail(PsError::NoCurrentPoint);
  ctx.op_stack.pop_n(1);
  const std::optional<Matrix> inv = gs.ctm.invert();
  if (!inv) return fail(PsError::UndefinedResult);

  auto exec_name = [&](std::string_view n) { return PsObject::name(ctx.names.intern(n), true); };
  std::vector<PsObject> el;
  el.reserve(gs.path.size() * 3 + 6);
  if (flag.as_bool()) el.push_back(exec_name("ucache"));
  std::array<double, 4> box{};
  if (gs.bbox) {
    box = *gs.bbox;
  } else {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    box = {kInf, kInf, -kInf, -kInf};
    auto add = [&](double x, double y) {
      double ux = 0, uy = 0;
      userpath_running::to_user(*inv, x, y, ux, uy);
      box[0] = std::min(box[0], ux);
      box[1] = std::min(box[1], uy);
      box[2] = std::max(box[2], ux);
      box[3] = std::max(box[3], uy);
    };
    for (const PathSegment& s : gs.path.get()) {
      if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&s)) add(mv->x, mv->y);
      else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) add(ln->x, ln->y);
      else if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) {
        add(cv->x1, cv->y1);
        add(cv->x2, cv->y2);
        add(cv->x3, cv->y3);
      }
    }
  }
  for (double v : box) el.push_back(PsObject::real(v));
  el.push_back(exec_name("setbbox"));
  const PsObject moveto = exec_name("moveto"), lineto = exec_name("lineto"), curveto = exec_name("curveto"),
                 closepath = exec_name("closepath");
  auto point = [&](double x, double y) {
    double ux = 0, uy = 0;
    userpath_running::to_user(*inv, x, y, ux, uy);
    el.push_back(PsObject::real(ux));
    el.push_back(PsObject::real(uy));
  };
  for (const PathSegment& s : gs.path.get()) {
    if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&s)) {
      point(mv->x, mv->y);
      el.push_back(moveto);
    } else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) {
      point(ln->x, ln->y);
      el.push_back(lineto);
    } else if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&s)) {
      point(cv->x1, cv->y1);
      point(cv->x2, cv->y2);
      point(cv->x3, cv->y3);
      el.push_back(curveto);
    } else {
      el.push_back(closepath);
    }
  }
  const bool was_global = ctx.vm_global;
  ctx.vm_global = false;
  auto arr = ctx.new_array(el);
  ctx.vm_global = was_global;
  if (!arr) return fail(arr.error());
  PsObject proc = arr->cvx();
  proc.set_access(vorn_core::attr::kUnlimited);
  if (!ctx.op_stack.push(proc)) return kStackOverflow;
  return kStatusOk;
}

Status op_setbbox(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 4) return kStackUnderflow;
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const PsObject o = st.peek(3 - i);
    if (!o.is_number()) return kTypeCheck;
    v[i] = o.number();
  }
  if (v[0] > v[2] || v[1] > v[3]) return kRangeCheck;
  st.pop_n(4);
  ctx.gstate.bbox = v;
  return kStatusOk;
}

namespace {
constexpr OpDef kUserpathDefs[] = {
    {"setbbox", op_setbbox},       {"uappend", op_uappend},     {"upath", op_upath},
    {"ufill", op_ufill},           {"ueofill", op_ueofill},     {"ustroke", op_ustroke},
    {"ustrokepath", op_ustrokepath}, {"inufill", op_inufill},   {"inueofill", op_inueofill},
    {"inustroke", op_inustroke},
    // The user-path cache is not kept: ucache is accepted and ignored.
    {"ucache", op_noop},
};
}  // namespace

std::span<const OpDef> definitions() { return kUserpathDefs; }

}  // namespace vorn_ops::userpath_ops
