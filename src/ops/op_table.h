#pragma once
// The operator table: makes every built-in operator reachable from
// PostScript by name.
//
// How an operator family joins the table:
//   1. The family is one module, ops/<family>_ops.{h,cpp}, namespace
//      vorn_ops::<family>_ops. Each operator is a plain function
//        Status op_<name>(Context&);
//      (a dot or other characters in the name are dropped or spelled out:
//      `.quitwithcode` is op_quitwithcode). A handler checks everything
//      before it changes anything and leaves its operands in place on every
//      error; ops/op_support.h has the common checks.
//   2. The module lists its names with their handlers:
//        std::span<const OpDef> definitions();   // {"name", op_name}, ...
//   3. A new family adds its definitions() to kFamilies in op_table.cpp
//      (one line). Every name must be one of the built-in names below
//      (misspelt names end the program when the table is built); a name no
//      family defines answers `unregistered` until one does.
//   4. tests/ops/op_table_test.cpp keeps the names still answering
//      `unregistered`: take the new names out of that list. Tests of the
//      operators run PostScript text through vorn_test::Ps
//      (tests/ops/ps_test_util.h) and compare what it leaves.
// The registration order, and so every operator's index, is fixed by the
// list of names in op_table.cpp, not by the families.

#include <span>
#include <string_view>

#include "ops/op_def.h"

namespace vorn_ops {

// Registers the 375 built-in operators in systemdict, fills the first
// errordict with '{stop}' for every error name and sets systemdict's
// /version. Called once, when the interpreter is made.
void build_system_dict(Context& ctx);

// Adds pdfmark, setdistillerparams and currentdistillerparams (indices 375
// to 377). Only PDF output mode calls it, once, before the first job.
void register_pdf_authoring_ops(Context& ctx);

// The built-in names in registration order (375), and the three of PDF
// output mode.
std::span<const std::string_view> builtin_operator_names();
std::span<const std::string_view> pdf_authoring_operator_names();

// The handler of every name no family has built yet: answers unregistered.
Status op_unregistered(Context& ctx);
// Does nothing and succeeds (no operand is checked, taken or pushed).
Status op_noop(Context& ctx);
// `copy`: the composite form for a string, array, packed array or
// dictionary on top, the stack form for an integer, else typecheck.
Status op_copy_dispatch(Context& ctx);

}  // namespace vorn_ops
