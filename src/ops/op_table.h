#pragma once
// The operator table: makes every built-in operator reachable from
// PostScript by name.
//
// An operator's name is written once, in its family's table. How a family
// joins the table:
//   1. The family is one module, ops/<area>/<family>_ops.{h,cpp}, namespace
//      vorn_ops::<family>_ops. Each operator is a plain function
//        Status op_<name>(Context&)
//      defined in the source (a dot or other characters in the name are
//      dropped or spelled out: `.quitwithcode` is op_quitwithcode). A
//      handler checks everything before it changes anything and leaves its
//      operands in place on every error; ops/op_helpers.h has the common
//      checks over the Context's core, and the source adds the header of
//      each other sub-state it touches (core/context_graphics.h and the
//      others; see core/context_core.h). The header declares a handler only
//      when another file calls it.
//   2. The source lists the family's names with their handlers, in the
//      order they are to be registered, and the header declares the list:
//        namespace { constexpr OpDef kDefinitions[] = {{"name", op_name}, ...}; }
//        std::span<const OpDef> definitions() { return kDefinitions; }
//   3. The family adds its definitions to kRegistrationOrder in
//      op_table.cpp: one line, at the end, so that no existing operator
//      moves. (kPdfAuthoringOrder instead for names that exist only in PDF
//      output mode.)
// That is all: nothing else lists the names. Each name takes the next
// operator index in registration order. A name defined twice ends the
// program when the table is built.
//
// Tests of the operators run PostScript text through vorn_test::Ps
// (tests/ops/ps_test_util.h) and compare what it leaves;
// tests/ops/op_table_test.cpp checks the table as a whole.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops {

// Registers the built-in operators in systemdict, fills the first errordict
// with '{stop}' for every error name and sets systemdict's /version. Called
// once, when the interpreter is made.
void build_system_dict(Context& ctx);

// Adds pdfmark, setdistillerparams and currentdistillerparams after the
// built-in operators. Only PDF output mode calls it, once, before the first
// job.
void register_pdf_authoring_ops(Context& ctx);

// Adds the pdfmark of the raster, viewer and null devices, which paints
// the pictures drivers define with it and drops every other kind: drivers
// that find no pdfmark take roads that leave those pictures empty. The
// other modes call it, once, before the first job.
void register_picture_pdfmark(Context& ctx);

// Every built-in operator in registration order (a name's position is its
// operator index), and those of PDF output mode, with the handlers the
// tables give them.
std::span<const OpDef> builtin_operators();
std::span<const OpDef> pdf_authoring_operators();

// Does nothing and succeeds (no operand is checked, taken or pushed).
Status op_noop(Context& ctx);

}  // namespace vorn_ops
