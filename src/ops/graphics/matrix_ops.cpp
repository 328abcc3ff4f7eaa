/*
 * Implements the matrix operators on two kinds of target: a six-element array operand, or the CTM
 * and default matrix held in the graphics state. Operands are checked in place on the stack and
 * popped only once the checks and any store into an array have succeeded, so an operator that
 * fails leaves them where they were. Array operands go through read_matrix_from_array and
 * write_matrix_to_array, with the six entries in the order a, b, c, d, tx, ty. Operators that
 * change the CTM multiply the new matrix in so that it acts on user coordinates first and the old
 * CTM acts on its result.
 */
#include "ops/graphics/matrix_ops.h"

#include <cmath>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "ops/device/page_device_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::matrix_ops {

using vorn_common::round10;
using vorn_geometry::Matrix;
namespace attr = vorn_core::attr;

namespace {
namespace matrix_operands {

// Returned when a matrix has no inverse, by itransform, idtransform and invertmatrix.
constexpr Status kUndefinedResult = fail(PsError::UndefinedResult);
// Pi divided by 180, since std::cos and std::sin take radians: 90 degrees becomes about 1.5708.
constexpr double kDegreesToRadians = 0.017453292519943295;

// What a matrix operand must allow.
enum class MatrixUse : std::uint8_t { Read, Write };

// Type and access of a matrix operand: typecheck for anything but an Array
// (packed arrays included), invalidaccess when the use is not allowed.
Status check_matrix_operand(const PsObject& m, MatrixUse use) {
  if (!m.is(ObjType::Array)) return kTypeCheck;
  const bool ok = use == MatrixUse::Read ? m.readable() : m.writable();
  return ok ? kStatusOk : kInvalidAccess;
}

// Checks only the length, which is enough for an operand about to be overwritten: its old elements
// may be of any type. Matrices that are read get the same length check inside
// read_matrix_from_array.
Status length_six(const PsObject& m) { return m.view_length() == 6 ? kStatusOk : kRangeCheck; }

// Stores the matrix into the operand (checked by the caller): the operand
// stays on the stack as the result.
Status store_matrix(Context& ctx, const PsObject& array, const Matrix& m) {
  return to_status(write_matrix_to_array(ctx, array, m));
}

// x' = a·x + c·y + tx and y' = b·x + d·y + ty, each rounded; without the
// translation for distances.
void map_point(const Matrix& m, double x, double y, bool with_translation, double& ox, double& oy) {
  // With a=2, d=2, tx=10, ty=20 and b=c=0, the point (3, 4) maps to (16, 28) with the translation
  // and to the distance (6, 8) without it.
  if (with_translation) {
    ox = round10((m.a * x + m.c * y) + m.tx);
    oy = round10((m.b * x + m.d * y) + m.ty);
  } else {
    ox = round10(m.a * x + m.c * y);
    oy = round10(m.b * x + m.d * y);
  }
}

// Replaces the n operands on top by the two reals (n >= 2, so there is
// room).
void replace_with_pair(Stack& st, std::size_t n, double x, double y) {
  // The coordinates arrive as plain doubles already taken from the operands, so popping first
  // loses nothing. The pushes cannot overflow because at least two slots were just freed.
  st.pop_n(n);
  (void)st.push(PsObject::real(x));
  (void)st.push(PsObject::real(y));
}

// transform, dtransform, itransform and idtransform: the form is chosen by
// the type of the top operand; the inverse forms map through the rounded
// inverse of the matrix.
Status transform_common(Context& ctx, bool with_translation, bool inverse) {
  Stack& st = ctx.op_stack;
  // Only an Array on top selects the matrix form. Anything else, a packed array included, falls
  // through to the CTM form, where it fails the number check with typecheck.
  if (!st.empty() && st.peek().is(ObjType::Array)) {
    const PsObject mo = st.peek(0);
    if (!mo.readable()) return kInvalidAccess;
    if (st.size() < 3) return kStackUnderflow;
    auto m = read_matrix_from_array(ctx, mo);
    if (!m) return fail(m.error());
    Matrix use = *m;
    // The inverse is taken before x and y are examined, so a singular matrix gives undefinedresult
    // even when the coordinates are not numbers.
    if (inverse) {
      auto inv = m->invert();
      if (!inv) return kUndefinedResult;
      use = *inv;
    }
    // Below the matrix at depth 0 lie y at depth 1 and x at depth 2. In the CTM form further down
    // both sit one place higher.
    const PsObject x = st.peek(2), y = st.peek(1);
    if (!x.is_number() || !y.is_number()) return kTypeCheck;
    double ox, oy;
    map_point(use, x.number(), y.number(), with_translation, ox, oy);
    replace_with_pair(st, 3, ox, oy);
    return kStatusOk;
  }
  if (st.size() < 2) return kStackUnderflow;
  // A copy, so that inverting it for itransform leaves the CTM itself unchanged.
  Matrix use = ctx.gstate.ctm;
  if (inverse) {
    auto inv = use.invert();
    if (!inv) return kUndefinedResult;
    use = *inv;
  }
  const PsObject x = st.peek(1), y = st.peek(0);
  if (!x.is_number() || !y.is_number()) return kTypeCheck;
  double ox, oy;
  map_point(use, x.number(), y.number(), with_translation, ox, oy);
  replace_with_pair(st, 2, ox, oy);
  return kStatusOk;
}

// translate and scale: the matrix form stores the plain matrix made of the
// two numbers (not rounded); the plain form concatenates it with the CTM.
Status translate_or_scale(Context& ctx, Matrix (*make)(double, double)) {
  Stack& st = ctx.op_stack;
  if (!st.empty() && st.peek().is(ObjType::Array)) {
    if (st.size() < 3) return kStackUnderflow;
    const PsObject mo = st.peek(0);
    if (!mo.writable()) return kInvalidAccess;
    VORN_TRY(length_six(mo));
    const PsObject a = st.peek(2), b = st.peek(1);
    if (!a.is_number() || !b.is_number()) return kTypeCheck;
    // The store comes before the pop: if it fails, all three operands are still on the stack. mo
    // is a copy of the operand, so the same array can be pushed back as the result.
    VORN_TRY(store_matrix(ctx, mo, make(a.number(), b.number())));
    st.pop_n(3);
    (void)st.push(mo);
    return kStatusOk;
  }
  if (st.size() < 2) return kStackUnderflow;
  const PsObject a = st.peek(1), b = st.peek(0);
  if (!a.is_number() || !b.is_number()) return kTypeCheck;
  st.pop_n(2);
  // The new matrix acts first, then the old CTM. From an identity CTM, '10 20 translate 2 2 scale'
  // sends (x, y) to (2x+10, 2y+20), so the scale does not stretch the earlier translation.
  ctx.gstate.ctm = ctx.gstate.ctm.multiply(make(a.number(), b.number()));
  return kStatusOk;
}

// This and scaling share the signature that translate_or_scale takes as its make parameter, which
// lets the two operators use one body.
Matrix translation(double tx, double ty) { return Matrix{1, 0, 0, 1, tx, ty}; }
Matrix scaling(double sx, double sy) { return Matrix{sx, 0, 0, sy, 0, 0}; }

}  // namespace matrix_operands
}  // namespace

std::expected<Matrix, PsError> read_matrix_from_array(const Context& ctx, const PsObject& array) {
  // Must precede the loop, which indexes elements 0 to 5 of the view without further bounds
  // checks.
  if (array.view_length() != 6) return std::unexpected(PsError::RangeCheck);
  const auto el = ctx.arrays.view(array);
  double v[6];
  for (int i = 0; i < 6; ++i) {
    if (!el[i].is_number()) return std::unexpected(PsError::TypeCheck);
    v[i] = el[i].number();
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

vorn_core::PsResult write_matrix_to_array(Context& ctx, const PsObject& array, const Matrix& m) {
  // Has to run before the first element is written, so that a failure leaves the array as it was.
  // The range starts at view_offset because the operand may be a part of a larger array, and the
  // writes below use the same offset.
  if (auto r = ctx.cow_check_array(array.entity(), array.view_offset(), 6); !r) return r;
  const double v[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
  for (std::uint32_t i = 0; i < 6; ++i) ctx.arrays.set_element(array.entity(), array.view_offset() + i, PsObject::real(v[i]));
  return {};
}

void init_matrix(Context& ctx) {
  vorn_core::GraphicsState& gs = ctx.gstate;
  if (gs.page_device) {
    const EntityId pd = *gs.page_device;
    // A page device marked as a null device gets the identity for both matrices, and this is
    // tested before device_matrix is asked. A missing entry, or one that is not a boolean, counts
    // as false.
    if (const auto v = ctx.dicts.get(pd, ctx.names, ".NullDevice"); v && v->is(ObjType::Boolean) && v->as_bool()) {
      gs.ctm = Matrix::identity();
      gs.default_matrix = Matrix::identity();
      return;
    }
    if (const auto m = page_device_ops::device_matrix(ctx)) {
      gs.ctm = *m;
      gs.default_matrix = *m;
      return;
    }
  }
  // Reached without a page device, or when device_matrix yields nothing. The default matrix is
  // kept and only the CTM is reset to it.
  gs.ctm = gs.default_matrix;
}

Status op_matrix(Context& ctx) {
  // The identity matrix in a, b, c, d, tx, ty order. Each call creates a new array from it, so a
  // program can write into one result without changing another.
  const PsObject ident[6] = {PsObject::real(1), PsObject::real(0), PsObject::real(0),
                             PsObject::real(1), PsObject::real(0), PsObject::real(0)};
  auto a = ctx.new_array(ident);
  if (!a) return fail(a.error());
  return ctx.op_stack.push(*a) ? kStatusOk : kStackOverflow;
}

namespace {
namespace matrix_operands {

// identmatrix, currentmatrix, defaultmatrix: the matrix into the operand.
Status fill_operand(Context& ctx, const Matrix& m) {
  // Nothing is popped or pushed here: the operand array is filled in place and is already where
  // the result belongs.
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject mo = ctx.op_stack.peek();
  VORN_TRY(check_matrix_operand(mo, MatrixUse::Write));
  VORN_TRY(length_six(mo));
  return store_matrix(ctx, mo, m);
}

// setmatrix and concat: a readable matrix operand, read whole.
std::expected<Matrix, Status> read_operand(Context& ctx) {
  // Leaves the operand on the stack. setmatrix and concat pop it themselves once the read has
  // succeeded, so an error keeps it there.
  if (ctx.op_stack.empty()) return std::unexpected(kStackUnderflow);
  const PsObject mo = ctx.op_stack.peek();
  if (const Status s = check_matrix_operand(mo, MatrixUse::Read); s != kStatusOk) return std::unexpected(s);
  auto m = read_matrix_from_array(ctx, mo);
  if (!m) return std::unexpected(fail(m.error()));
  return *m;
}

}  // namespace matrix_operands
}  // namespace

Status op_identmatrix(Context& ctx) { return matrix_operands::fill_operand(ctx, Matrix::identity()); }
Status op_currentmatrix(Context& ctx) { return matrix_operands::fill_operand(ctx, ctx.gstate.ctm); }
Status op_defaultmatrix(Context& ctx) { return matrix_operands::fill_operand(ctx, ctx.gstate.default_matrix); }

Status op_setmatrix(Context& ctx) {
  auto m = matrix_operands::read_operand(ctx);
  if (!m) return m.error();
  // Replaces the CTM outright, where concat multiplies into it. The default matrix is not touched.
  ctx.op_stack.pop_n(1);
  ctx.gstate.ctm = *m;
  return kStatusOk;
}

Status op_initmatrix(Context& ctx) {
  init_matrix(ctx);
  return kStatusOk;
}

Status op_translate(Context& ctx) { return matrix_operands::translate_or_scale(ctx, matrix_operands::translation); }
Status op_scale(Context& ctx) { return matrix_operands::translate_or_scale(ctx, matrix_operands::scaling); }

Status op_rotate(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject top = st.peek();
  const bool matrix_form = top.is(ObjType::Array);
  // The type of the top operand is judged before the stack depth, so a lone string gives typecheck
  // while a lone array gives stackunderflow.
  if (!matrix_form && !top.is_number()) return kTypeCheck;
  if (matrix_form) {
    if (st.size() < 2) return kStackUnderflow;
    if (!top.writable()) return kInvalidAccess;
    VORN_TRY(matrix_operands::length_six(top));
    if (!st.peek(1).is_number()) return kTypeCheck;
  }
  const double theta = (matrix_form ? st.peek(1) : top).number() * matrix_operands::kDegreesToRadians;
  // Cosine and sine are rounded because std::cos of 90 degrees in radians is about 6e-17, not
  // zero. With the rounding, 90 gives the matrix 0 1 -1 0 0 0, which turns (1, 0) into (0, 1).
  const double c = round10(std::cos(theta));
  const double s = round10(std::sin(theta));
  const double ns = round10(-std::sin(theta));
  const Matrix r{c, s, ns, c, 0, 0};
  if (matrix_form) {
    VORN_TRY(matrix_operands::store_matrix(ctx, top, r));
    st.pop_n(2);
    (void)st.push(top);
    return kStatusOk;
  }
  st.pop_n(1);
  ctx.gstate.ctm = ctx.gstate.ctm.multiply(r);
  return kStatusOk;
}

Status op_concat(Context& ctx) {
  auto m = matrix_operands::read_operand(ctx);
  if (!m) return m.error();
  ctx.op_stack.pop_n(1);
  ctx.gstate.ctm = ctx.gstate.ctm.multiply(*m);
  return kStatusOk;
}

Status op_concatmatrix(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject m1 = st.peek(2), m2 = st.peek(1), m3 = st.peek(0);
  if (!m1.is(ObjType::Array) || !m2.is(ObjType::Array) || !m3.is(ObjType::Array)) return kTypeCheck;
  if (!m3.writable() || !m2.readable() || !m1.readable()) return kInvalidAccess;
  // Both sources are copied into local matrices before anything is stored, so m3 may be the same
  // array as m1 or m2.
  auto a = read_matrix_from_array(ctx, m1);
  if (!a) return fail(a.error());
  auto b = read_matrix_from_array(ctx, m2);
  if (!b) return fail(b.error());
  VORN_TRY(matrix_operands::length_six(m3));
  // m1 first, then m2.
  VORN_TRY(matrix_operands::store_matrix(ctx, m3, b->multiply(*a)));
  st.pop_n(3);
  (void)st.push(m3);
  return kStatusOk;
}

Status op_invertmatrix(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject m1 = st.peek(1), m2 = st.peek(0);
  if (!m1.is(ObjType::Array) || !m2.is(ObjType::Array)) return kTypeCheck;
  if (!m1.readable()) return kInvalidAccess;
  if (!m2.writable()) return kInvalidAccess;
  auto a = read_matrix_from_array(ctx, m1);
  if (!a) return fail(a.error());
  VORN_TRY(matrix_operands::length_six(m2));
  // Computed from the local copy of m1, so m1 and m2 may be the same array. A singular matrix
  // returns before the store and leaves m2 unwritten.
  const auto inv = a->invert();
  if (!inv) return matrix_operands::kUndefinedResult;
  VORN_TRY(matrix_operands::store_matrix(ctx, m2, *inv));
  st.pop_n(2);
  (void)st.push(m2);
  return kStatusOk;
}

// The two flags are with_translation and inverse: the distance forms drop tx and ty, and the i
// forms go from device space back to user space.
Status op_transform(Context& ctx) { return matrix_operands::transform_common(ctx, true, false); }
Status op_dtransform(Context& ctx) { return matrix_operands::transform_common(ctx, false, false); }
Status op_itransform(Context& ctx) { return matrix_operands::transform_common(ctx, true, true); }
Status op_idtransform(Context& ctx) { return matrix_operands::transform_common(ctx, false, true); }

namespace {
// Pairs each operator name with its function. The table has static storage, so the span that
// definitions() returns stays valid for the life of the program.
constexpr OpDef kMatrixDefinitions[] = {
    {"matrix", op_matrix},
    {"identmatrix", op_identmatrix},
    {"currentmatrix", op_currentmatrix},
    {"setmatrix", op_setmatrix},
    {"defaultmatrix", op_defaultmatrix},
    {"initmatrix", op_initmatrix},
    {"translate", op_translate},
    {"scale", op_scale},
    {"rotate", op_rotate},
    {"concat", op_concat},
    {"concatmatrix", op_concatmatrix},
    {"invertmatrix", op_invertmatrix},
    {"transform", op_transform},
    {"itransform", op_itransform},
    {"dtransform", op_dtransform},
    {"idtransform", op_idtransform},
};
}  // namespace

std::span<const OpDef> definitions() { return kMatrixDefinitions; }

}  // namespace vorn_ops::matrix_ops
