// Matrix operators: where results are rounded to ten decimals and where
// matrices are stored as given, the operand checks and their order, and
// the device matrix of initmatrix.

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/graphics_state.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_geometry::Matrix;
using vorn_test::Ps;
using vorn_test::PsCase;

namespace matrix_setup {

// Binds the name in userdict to an array of the numbers with the access.
void define_array(Ps& ps, std::string_view name, std::vector<double> values, std::uint8_t access) {
  std::vector<PsObject> el;
  for (double v : values) el.push_back(PsObject::real(v));
  PsObject a = *ps.ctx().new_array(el);
  a.set_access(access);
  ps.ctx().dicts.put(ps.ctx().well_known_dicts.userdict, ps.ctx().names.intern(name), a);
}

// A page-device dictionary with the given entries (PostScript text
// defining them), installed in the graphics state.
void install_page_device(Ps& ps, std::string_view entries) {
  ps.result("/pd 4 dict def pd begin " + std::string(entries) + " end");
  ps.ctx().gstate.page_device = ps.ctx().dict_load(ps.ctx().names.intern("pd"))->entity();
}

}  // namespace matrix_setup

TEST(MatrixOps, RotateGivesExactZerosAndRoundedTrigonometry) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("90 rotate");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{0, 1, -1, 0, 0, 0}));
  EXPECT_EQ(ps.result("90 matrix rotate"), "[0.0 1.0 -1.0 0.0 0.0 0.0]");
  EXPECT_EQ(ps.result("30 matrix rotate"), "[0.8660254038 0.5 -0.5 0.8660254038 0.0 0.0]");
  ps.result("initmatrix 90 rotate 90 rotate 90 rotate 90 rotate");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{1, 0, 0, 1, 0, 0}));
}

TEST(MatrixOps, Cases) {
  Ps ps;
  matrix_setup::define_array(ps, "ro", {1, 2, 3, 4, 5, 6}, attr::kReadOnly);
  matrix_setup::define_array(ps, "na", {1, 0, 0, 1, 0, 0}, attr::kNoAccess);
  const PsCase cases[] = {
      {"matrix", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
      {"1 2 [1 2 3 4 5 6] transform", "12.0 16.0"},
      {"1 2 [1 2 3 4 5 6] dtransform", "7.0 10.0"},
      {"10 20 translate 1 1 transform", "11.0 21.0"},
      {"2 4 scale 4 4 itransform 4 4 idtransform", "2.0 1.0 2.0 1.0"},
      {"10 20 matrix translate", "[1.0 0.0 0.0 1.0 10.0 20.0]"},
      {"2 3 matrix scale", "[2.0 0.0 0.0 3.0 0.0 0.0]"},
      {"[1 0 0 1 10 20] [2 0 0 2 0 0] matrix concatmatrix", "[2.0 0.0 0.0 2.0 20.0 40.0]"},
      {"[1 0 0 1 10 20] concat [2 0 0 2 0 0] concat matrix currentmatrix", "[2.0 0.0 0.0 2.0 10.0 20.0]"},
      {"[4 0 0 4 8 8] setmatrix 1 1 itransform", "-1.75 -1.75"},
      {"[1 2 3 4 5 6] setmatrix matrix currentmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0]"},
      {"3 3 scale matrix defaultmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
      {"[1 2 3 4 5 6] identmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
      // Operand checks and their order.
      {"[1 2 3] setmatrix", "[1 2 3] !rangecheck"},
      {"[1 2 3 4 5 (x)] setmatrix", "[1 2 3 4 5 (x)] !typecheck"},
      {"5 setmatrix", "5 !typecheck"},
      {"setmatrix", "!stackunderflow"},
      {"[1 2 3] currentmatrix", "[1 2 3] !rangecheck"},
      {"1 translate", "1 !stackunderflow"},
      {"1 matrix translate", "1 [1.0 0.0 0.0 1.0 0.0 0.0] !stackunderflow"},
      {"(a) 1 translate", "(a) 1 !typecheck"},
      {"1 (a) translate", "1 (a) !typecheck"},
      {"1 2 [0 0] translate", "1 2 [0 0] !rangecheck"},
      {"(a) 2 [(x) 0 0 0 0 0] scale", "(a) 2 [(x) 0 0 0 0 0] !typecheck"},
      {"(a) rotate", "(a) !typecheck"},
      {"matrix rotate", "[1.0 0.0 0.0 1.0 0.0 0.0] !stackunderflow"},
      {"(a) matrix rotate", "(a) [1.0 0.0 0.0 1.0 0.0 0.0] !typecheck"},
      {"rotate", "!stackunderflow"},
      {"[1 0 0 1 0 0] [0 0 0] matrix concatmatrix", "[1 0 0 1 0 0] [0 0 0] [1.0 0.0 0.0 1.0 0.0 0.0] !rangecheck"},
      {"1 matrix matrix concatmatrix", "1 [1.0 0.0 0.0 1.0 0.0 0.0] [1.0 0.0 0.0 1.0 0.0 0.0] !typecheck"},
      {"[0 0 0 0 0 0] matrix invertmatrix", "[0 0 0 0 0 0] [1.0 0.0 0.0 1.0 0.0 0.0] !undefinedresult"},
      {"matrix [0 0] invertmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0] [0 0] !rangecheck"},
      {"0 0 scale 1 1 itransform", "1 1 !undefinedresult"},
      // A singular CTM is found before the operands are looked at.
      {"0 0 scale (a) (b) itransform", "(a) (b) !undefinedresult"},
      {"0 0 scale (a) (b) idtransform", "(a) (b) !undefinedresult"},
      {"1 [0 0 0 0 0 0] itransform", "1 [0 0 0 0 0 0] !stackunderflow"},
      {"1 (b) [0 0 0 0 0 0] itransform", "1 (b) [0 0 0 0 0 0] !undefinedresult"},
      {"1 (b) [1 0 0 1 0 0] itransform", "1 (b) [1 0 0 1 0 0] !typecheck"},
      {"1 [1 0 0 1 0 0] transform", "1 [1 0 0 1 0 0] !stackunderflow"},
      {"1 2 [1 0 0] transform", "1 2 [1 0 0] !rangecheck"},
      // Read-only matrices are read, never written.
      {"ro setmatrix matrix currentmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0]"},
      {"ro concat 0 0 transform", "5.0 6.0"},
      {"0 0 ro transform 1 0 ro dtransform", "5.0 6.0 1.0 2.0"},
      {"6 8 ro itransform 1 2 ro idtransform", "1.0 0.0 1.0 0.0"},
      {"ro currentmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      {"ro identmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      {"1 1 ro translate", "1 1 [1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      {"1 1 ro scale", "1 1 [1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      {"1 ro rotate", "1 [1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      {"matrix ro matrix concatmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0]"},
      {"ro ro invertmatrix", "[1.0 2.0 3.0 4.0 5.0 6.0] [1.0 2.0 3.0 4.0 5.0 6.0] !invalidaccess"},
      // Not readable: refused before the operand count is looked at.
      {"na transform", "[1.0 0.0 0.0 1.0 0.0 0.0] !invalidaccess"},
      {"na setmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0] !invalidaccess"},
  };
  for (const auto& c : cases) {
    ps.ctx().gstate.ctm = Matrix{};
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

TEST(MatrixOps, PackedArraysAreNotMatrices) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject six[] = {PsObject::integer(1), PsObject::integer(0), PsObject::integer(0),
                          PsObject::integer(1), PsObject::integer(0), PsObject::integer(0)};
  const PsObject packed = PsObject::packed_array(*ctx.arrays.allocate_from(six), 0, 6);
  for (const char* program : {"setmatrix", "concat", "currentmatrix", "matrix exch dup concatmatrix"}) {
    ps.result("1 2");
    (void)ctx.op_stack.push(packed);
    EXPECT_EQ(ps.run(program), vorn_core::kStatusOk);
    EXPECT_NE(ps.take_output().find("typecheck"), std::string::npos) << program;
  }
  // On top of translate it selects the plain form, which refuses it as ty.
  ps.result("1 2");
  (void)ctx.op_stack.push(packed);
  EXPECT_EQ(ps.run("translate"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.op_stack.size(), 3u);
  EXPECT_EQ(ctx.gstate.ctm, Matrix{});
}

TEST(MatrixOps, RoundingOnlyWhereMatricesAreComputed) {
  Ps ps;
  Context& ctx = ps.ctx();
  const double v = 0.123456789012345;
  const std::string vt = "0.123456789012345";
  ps.result("[" + vt + " 0 0 1 " + vt + " 0] setmatrix");
  EXPECT_EQ(ctx.gstate.ctm.a, v) << "setmatrix stores as given";
  EXPECT_EQ(ctx.gstate.ctm.tx, v);
  ps.result("1 1 scale");
  EXPECT_EQ(ctx.gstate.ctm.a, 0.1234567890) << "a composed matrix is rounded";
  EXPECT_EQ(ctx.gstate.ctm.tx, 0.1234567890);
  EXPECT_EQ(ps.result(vt + " 0 matrix translate"), "[1.0 0.0 0.0 1.0 " + vt + " 0.0]");
  EXPECT_EQ(ps.result(vt + " 1 matrix scale"), "[" + vt + " 0.0 0.0 1.0 0.0 0.0]");
  ctx.gstate.ctm = Matrix{};
  EXPECT_EQ(ps.result(vt + " 0 transform"), "0.123456789 0.0");
  // -b·k and -c·k of zero entries are negative zeros.
  EXPECT_EQ(ps.result("[3 0 0 3 0 0] matrix invertmatrix"), "[0.3333333333 -0.0 -0.0 0.3333333333 0.0 0.0]");
  // The inverse is rounded before it maps, and the point after.
  EXPECT_EQ(ps.result("[3 0 0 3 0 0] setmatrix 1 0 itransform"), "0.3333333333 0.0");
  EXPECT_EQ(ps.result("[3 0 0 3 0 0] setmatrix 2 0 itransform"), "0.6666666666 0.0");
}

TEST(MatrixOps, InvertmatrixOfADiagonalMatrix) {
  Ps ps;
  ps.result("[2 0 0 2 0 0] [9 9 9 9 9 9] invertmatrix");
  const auto el = ps.ctx().arrays.view(ps.ctx().op_stack.peek());
  const double expected[] = {0.5, 0, 0, 0.5, 0, 0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(el[i].is(ObjType::Real));
    EXPECT_EQ(el[i].as_real(), expected[i]) << i;
  }
}

TEST(MatrixOps, InitmatrixUsesThePageDevice) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Without a page device: back to the default matrix.
  ctx.gstate.default_matrix = Matrix{2, 0, 0, 2, 0, 0};
  ps.result("5 5 scale initmatrix");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{2, 0, 0, 2, 0, 0}));

  matrix_setup::install_page_device(ps, "/PageSize [612 792] def /HWResolution [300 300] def");
  ps.result("initmatrix");
  // a and d are the plain quotients, not rounded; the height is whole.
  const Matrix device{300.0 / 72, 0, 0, -(300.0 / 72), 0, 3300};
  EXPECT_EQ(ctx.gstate.ctm, device);
  EXPECT_EQ(ctx.gstate.default_matrix, device);
  EXPECT_EQ(ps.result("72 0 translate matrix currentmatrix"), "[4.1666666667 0.0 0.0 -4.1666666667 300.0 3300.0]");

  // The page's top edge lies on the first row's: a page 100.3 points tall
  // at 72 dpi (100 pixels) has its origin 100.3 pixels down.
  matrix_setup::install_page_device(ps, "/PageSize [10 100.3] def /HWResolution [72 72.0] def");
  ps.result("initmatrix");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{1, 0, 0, -1, 0, 100.3}));
  // Orientation 1 turns the page a quarter counterclockwise on its medium:
  // the user space's x axis runs up the device, from its right edge.
  matrix_setup::install_page_device(ps, "/PageSize [10 100.3] def /HWResolution [72 72.0] def /Orientation 1 def");
  ps.result("initmatrix");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{0, -1, -1, 0, 100.3, 10}));

  matrix_setup::install_page_device(ps, "/PageSize [612 792] def /HWResolution [300 300] def /.NullDevice true def");
  ps.result("initmatrix");
  EXPECT_EQ(ctx.gstate.ctm, Matrix{});
  EXPECT_EQ(ctx.gstate.default_matrix, Matrix{});

  // A malformed entry gives no device matrix: the default matrix stays.
  matrix_setup::install_page_device(ps, "/PageSize [612] def /HWResolution [300 300] def");
  ctx.gstate.default_matrix = Matrix{3, 0, 0, 3, 0, 0};
  ps.result("initmatrix");
  EXPECT_EQ(ctx.gstate.ctm, (Matrix{3, 0, 0, 3, 0, 0}));
}

TEST(MatrixOps, WritesAreUndoneByRestore) {
  Ps ps;
  EXPECT_EQ(ps.result("/m matrix def 2 2 scale save m currentmatrix pop 1 1 m translate pop restore m"),
            "[1.0 0.0 0.0 1.0 0.0 0.0]");
  EXPECT_EQ(ps.result("m currentmatrix"), "[2.0 0.0 0.0 2.0 0.0 0.0]");
}

TEST(MatrixOps, MatrixAtTheStackLimitIsMadeAndLost) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("");
  const std::size_t arrays = ctx.arrays.local.entity_count();
  ctx.op_stack.set_limit(0);
  EXPECT_EQ(ps.run("matrix"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.arrays.local.entity_count(), arrays + 1);
  EXPECT_TRUE(ctx.op_stack.empty());
}

}  // namespace
