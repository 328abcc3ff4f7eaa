// The operator table: every built-in name, in order, bound in systemdict to
// its operator; the shared bodies; the first errordict; and the names that
// still answer `unregistered`.

#include "ops/op_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;

// The names whose handler is still the placeholder, in registration order.
// Every issue that builds operators takes their names out: this list only
// ever gets shorter, until it is empty.
const std::vector<std::string_view> kStillUnregistered = {
    "setscreen", "currentscreen", "setcolorscreen", "currentcolorscreen",
    "sethalftone", "currenthalftone", "setcolortransfer",
    "currentcolortransfer", "setblackgeneration", "currentblackgeneration", "setundercolorremoval",
    "currentundercolorremoval", "setcolorrendering", "currentcolorrendering", "setrenderingintent",
    "currentrenderingintent", "setsmoothness", "currentsmoothness", "settrapparams", "currenttrapparams",
    "makepattern", "setpattern", "execform", "image", "imagemask", "colorimage", "shfill", ".loadfont",
    "definefont", "undefinefont", "findfont", "scalefont", "makefont", "setfont", "currentfont", "rootfont",
    "selectfont", "composefont", "show", "ashow", "widthshow", "awidthshow", "kshow", "stringwidth", "charpath",
    "cshow", "xshow", "yshow", "xyshow", "setcachedevice", "setcachedevice2", "setcharwidth", "glyphshow",
    ".cff_startdata", ".loadsystemfont", ".loadbinarysystemfont", ".loadbinaryfontfile",
};
const std::vector<std::string_view> kPdfStillUnregistered = {"pdfmark"};

std::vector<std::string_view> placeholder_names(const Context& ctx, std::size_t from = 0) {
  std::vector<std::string_view> out;
  for (std::size_t i = from; i < ctx.operators.size(); ++i)
    if (ctx.operators[i].handler == vorn_ops::op_unregistered) out.push_back(*ctx.names.bytes(ctx.operators[i].name));
  return out;
}

TEST(OpTable, EveryNameInOrder) {
  Ps ps;
  Context& ctx = ps.ctx();
  const auto names = vorn_ops::builtin_operator_names();
  ASSERT_EQ(names.size(), 375u);
  ASSERT_EQ(ctx.operators.size(), 375u);
  EXPECT_EQ(names.front(), "pop");
  EXPECT_EQ(names[1], "dup");
  EXPECT_EQ(names[2], "exch");
  EXPECT_EQ(names[3], "copy");
  EXPECT_EQ(names.back(), "b5");
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(seen.insert(names[i]).second) << "twice: " << names[i];
    EXPECT_EQ(*ctx.names.bytes(ctx.operators[i].name), names[i]);
    const auto v = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.operators[i].name);
    ASSERT_TRUE(v) << names[i];
    EXPECT_EQ(*v, PsObject::op(static_cast<std::uint16_t>(i))) << names[i];
    EXPECT_EQ(v->attrs(), attr::kExecutable | attr::kUnlimited);
  }
  // `[` and `<<` are marks, not operators.
  EXPECT_FALSE(seen.count("[") || seen.count("<<"));
  EXPECT_TRUE(ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern("["))->is(ObjType::Mark));
}

TEST(OpTable, NamesStillUnregistered) {
  Ps ps;
  EXPECT_EQ(placeholder_names(ps.ctx()), kStillUnregistered);
  // The placeholder answers the error and leaves the stack alone.
  ps.result("1 2");
  EXPECT_EQ(vorn_ops::op_unregistered(ps.ctx()), to_status(PsError::Unregistered));
  EXPECT_EQ(ps.stack(), "1 2");
}

TEST(OpTable, PdfAuthoringOperators) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("pdfmark"), "!undefined");
  vorn_ops::register_pdf_authoring_ops(ctx);
  ASSERT_EQ(ctx.operators.size(), 378u);
  const auto pdf = vorn_ops::pdf_authoring_operator_names();
  for (std::size_t i = 0; i < pdf.size(); ++i) EXPECT_EQ(*ctx.names.bytes(ctx.operators[375 + i].name), pdf[i]);
  EXPECT_EQ(placeholder_names(ctx, 375), kPdfStillUnregistered);
  EXPECT_TRUE(ctx.dict_load(ctx.names.intern("pdfmark"))->is(ObjType::Operator));
}

TEST(OpTable, SharedBodiesAreStillTwoOperators) {
  Ps ps;
  Context& ctx = ps.ctx();
  auto op_of = [&](std::string_view n) { return *ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern(n)); };
  const PsObject pop = op_of("pop"), sip = op_of(".setinteractivepaint");
  EXPECT_NE(pop, sip);
  EXPECT_EQ(ctx.operators[pop.op_index()].handler, ctx.operators[sip.op_index()].handler);
  // The accepted-and-ignored names touch nothing, not even an empty stack.
  EXPECT_EQ(ps.result("break pauseexechistory resumeexechistory ucache settrapzone letter legal a4 a3 b5"), "");
  EXPECT_EQ(ps.result("1 (a) a4"), "1 (a)");
}

TEST(OpTable, CopyDispatch) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("copy"), "!stackunderflow");
  EXPECT_EQ(ps.result("1 2 2 copy"), "1 2 1 2");
  EXPECT_EQ(ps.result("1 2.0 copy"), "1 2.0 !typecheck");
  ctx.op_stack.clear();
  ctx.op_stack.push(PsObject::gstate(0));
  EXPECT_EQ(ps.run("copy"), kStatusOk);
  EXPECT_EQ(ctx.op_stack.size(), 1u);
  EXPECT_EQ(ps.take_output(), "Error: typecheck\n");
}

TEST(OpTable, FirstErrordictAndVersion) {
  Ps ps(Ps::Options{.keep_errordict = true});
  Context& ctx = ps.ctx();
  const EntityId ed = ctx.well_known_dicts.errordict;
  EXPECT_EQ(ctx.dicts.length(ed), 27u);
  for (std::uint8_t c = 0; c <= 26; ++c) {
    const auto h = ctx.dicts.get(ed, ctx.names.intern(error_name(static_cast<PsError>(c))));
    ASSERT_TRUE(h) << error_name(static_cast<PsError>(c));
    EXPECT_EQ(ps.show(*h), "{stop}");
    EXPECT_FALSE(h->entity().is_global());
  }
  // Every error runs '{stop}' before the start-up program's handlers.
  EXPECT_EQ(ps.result("{ 1 (a) add } stopped"), "1 (a) /add true");
  EXPECT_EQ(ps.result("version"), "(0.1.0)");
}

}  // namespace
