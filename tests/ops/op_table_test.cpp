// The operator table: no name twice, a handler for every name, the names
// the start-up program needs, the shared bodies and the first errordict.

#include "core/context.h"
#include "ops/op_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli/startup.h"
#include "common/version.h"
#include "core/tokenizer.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;

std::optional<PsObject> systemdict_entry(Context& ctx, std::string_view name) {
  return ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern(name));
}
PsObject systemdict_value(Context& ctx, std::string_view name) {
  return systemdict_entry(ctx, name).value_or(PsObject::null());
}

// `[` and `<<` are marks in systemdict, not operators.
TEST(OpTable, BracketsAreMarks) {
  Ps ps;
  EXPECT_EQ(ps.result("systemdict ([) cvn get type systemdict (<<) cvn get type"), "marktype marktype");
}

TEST(OpTable, EveryNameOnceWithAHandler) {
  std::set<std::string_view> seen;
  for (const auto ops : {vorn_ops::builtin_operators(), vorn_ops::pdf_authoring_operators()}) {
    for (const vorn_ops::OpDef& d : ops) {
      EXPECT_FALSE(d.name.empty());
      EXPECT_TRUE(seen.insert(d.name).second) << "twice: " << d.name;
      EXPECT_NE(d.handler, nullptr) << d.name;
    }
  }
}

// The start-up program's text: the resource files and the line that runs
// the first of them.
std::vector<std::string> startup_texts() {
  std::vector<std::string> texts{std::string(vorn_cli::startup::kStartupProgram)};
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(VORN_RESOURCE_DIR))
    if (e.is_regular_file() && e.path().extension() == ".ps") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

// A name the start-up program executes is an operator of the table (or
// another name the bare systemdict holds), unless the program defines it
// itself: then it appears as a literal name somewhere in its text.
TEST(OpTable, NamesTheStartupProgramUsesExist) {
  Ps ps;
  Context& ctx = ps.ctx();
  std::set<std::string> executed, literal;
  const auto texts = startup_texts();
  ASSERT_GT(texts.size(), 5u);
  for (const std::string& text : texts) {
    Tokenizer tokens(text);
    while (true) {
      ScanResult r = tokens.next_token();
      ASSERT_TRUE(r) << error_name(r.error()) << " at " << tokens.position();
      if (!*r) break;
      if (const auto* n = (*r)->get_if<Token::Name>()) executed.insert(n->bytes);
      if (const auto* n = (*r)->get_if<Token::ImmediateName>()) executed.insert(n->bytes);
      if (const auto* n = (*r)->get_if<Token::LiteralName>()) literal.insert(n->bytes);
      if ((*r)->kind() == Token::kBinary) FAIL() << "binary token in the start-up program";
    }
  }
  std::size_t operators = 0;
  for (const std::string& n : executed) {
    if (literal.contains(n)) continue;
    const auto v = systemdict_entry(ctx, n);
    EXPECT_TRUE(v) << n << " is neither built in nor defined by the start-up program";
    if (v && v->is(ObjType::Operator)) ++operators;
  }
  EXPECT_GT(operators, 100u);
}

TEST(OpTable, PdfAuthoringOperators) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("pdfmark"), "!undefined");
  const std::size_t builtin = ctx.operators.size();
  vorn_ops::register_pdf_authoring_ops(ctx);
  const auto pdf = vorn_ops::pdf_authoring_operators();
  ASSERT_EQ(ctx.operators.size(), builtin + pdf.size());
  for (std::size_t i = 0; i < pdf.size(); ++i) {
    EXPECT_EQ(*ctx.names.bytes(ctx.operators[builtin + i].name), pdf[i].name);
    EXPECT_EQ(systemdict_value(ctx, pdf[i].name), PsObject::op(static_cast<std::uint16_t>(builtin + i)));
  }
  for (std::string_view n : {"pdfmark", "setdistillerparams", "currentdistillerparams"})
    EXPECT_TRUE(ctx.dict_load(ctx.names.intern(n))->is(ObjType::Operator)) << n;
}

TEST(OpTable, SharedBodiesAreStillTwoOperators) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject pop = systemdict_value(ctx, "pop"), sip = systemdict_value(ctx, ".setinteractivepaint");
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
  EXPECT_EQ(ps.result("version"), "(" + std::string(vorn_common::kVersion) + ")");
}

}  // namespace
