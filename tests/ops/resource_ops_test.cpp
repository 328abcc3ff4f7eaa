// Resource operators over hand-built categories: native lookups in the
// local and global resource dictionaries, category procedures, dictionary
// keys, resourceforall with its templates, and resources surviving
// restore.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/ps_test_util.h"
#include "ops/language/resource_ops.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// Widget: a native category (no procedures). Proc: every operation is a
// procedure that shows it ran with the category dictionary current.
// Stopper: a FindResource that stops.
constexpr std::string_view kResCategories =
    "/Widget 5 dict /Category defineresource pop "
    "/Proc 5 dict begin "
    "  /FindResource { /Category load exch pop } def "
    "  /DefineResource { pop pop (defined) } def "
    "  /UndefineResource { pop /undefined-by-proc } def "
    "  /ResourceStatus { pop false false } def "
    "currentdict end /Category defineresource pop "
    "/Stopper 1 dict begin /FindResource { stop } def currentdict end /Category defineresource pop";

TEST(ResourceOps, NativeCategory) {
  Ps ps;
  ps.result(kResCategories);
  const PsCase cases[] = {
      {"/Widget /Category findresource /Category get", "/Widget"},
      {"/NoSuch /Category findresource", "/NoSuch /Category !undefinedresource"},
      {"/x 5 /NoSuchCategory defineresource", "/x 5 /NoSuchCategory !undefinedresource"},
      {"/a 42 /Widget defineresource", "42"},
      {"/a /Widget findresource", "42"},
      // Global allocation mode sees only global definitions.
      {"true setglobal /a /Widget findresource false setglobal", "/a /Widget !undefinedresource"},
      {"true setglobal /g 7 /Widget defineresource pop false setglobal /g /Widget findresource", "7"},
      {"/g 8 /Widget defineresource pop /g /Widget findresource true setglobal /g /Widget findresource "
       "false setglobal",
       "8 7"},
      {"/a /Widget resourcestatus /zz /Widget resourcestatus /a /NoCat resourcestatus", "1 15000 true false false"},
      // undefineresource in global mode removes the local definition too.
      {"true setglobal /g /Widget undefineresource false setglobal /g /Widget resourcestatus", "false"},
      {"(s) 1 /Widget defineresource pop /s /Widget findresource", "1"},
      {"/a findresource", "/a !stackunderflow"},
      {"/a (Widget) findresource", "/a (Widget) !typecheck"},
      {"null /Widget findresource", "null /Widget !typecheck"},
      {"null /Category findresource", "null /Category !typecheck"},
      {"null 1 /Widget defineresource", "null 1 /Widget !typecheck"},
      {"1 /Widget defineresource", "1 /Widget !stackunderflow"},
      {"/a /NoCat undefineresource", "/a /NoCat !undefinedresource"},
      {"null /Widget resourcestatus", "null /Widget !typecheck"},
      {"categoryimpdict /Widget known categoryimpdict /Nope known", "true false"},
      // A category dictionary made by a definition is local, also inside
      // GlobalResources; one made by globalresourcedict is global.
      {"/Widget globalresourcedict exch gcheck /Fresh localresourcedict exch gcheck", "true false true false"},
      {"/Other globalresourcedict exch gcheck", "true true"},
      {"5 globalresourcedict", "5 !typecheck"},
      {"/Fresh localresourcedict pop /Fresh localresourcedict pop eq", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ResourceOps, CategoryProcedures) {
  Ps ps;
  ps.result(kResCategories);
  const PsCase cases[] = {
      {"/k /Proc findresource countdictstack", "/Proc 3"},
      {"/k 5 /Proc defineresource", "(defined)"},
      {"/k /Proc undefineresource", "/undefined-by-proc"},
      {"/k /Proc resourcestatus", "false false"},
      // A stop passes the DictPop entry, which still takes the category
      // dictionary off the dictionary stack.
      {"{ /k /Stopper findresource } stopped countdictstack", "/k true 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ResourceOps, DictionaryKeysBecomeNames) {
  Ps ps;
  ps.result(kResCategories);
  const PsCase cases[] = {
      {"<< /FontName /MyProcs >> dup /Widget defineresource pop /MyProcs /Widget resourcestatus", "1 15000 true"},
      {"<< /FID 77 >> 5 /Widget defineresource pop 77 /Widget findresource", "5"},
      // Without FontName and FID the key becomes the digits of the handle,
      // which the dictionary then carries as its FontName.
      {"<< >> dup 6 /Widget defineresource pop /FontName get dup type exch /Widget findresource", "nametype 6"},
      // A category procedure sees the name.
      {"<< /FontName /P1 >> 1 /Proc defineresource", "(defined)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(ResourceOps, ResourcesSurviveRestore) {
  Ps ps;
  ps.result(kResCategories);
  EXPECT_EQ(ps.result("save /k 1 /Widget defineresource pop /W2 1 dict /Category defineresource pop "
                      "true setglobal /gk 2 /Widget defineresource pop false setglobal restore "
                      "/k /Widget findresource /W2 /Category findresource /Category get /gk /Widget findresource"),
            "1 /W2 2");
  // The next "job" sees them too.
  EXPECT_EQ(ps.result("save restore /k /Widget resourcestatus"), "1 15000 true");
}

TEST(ResourceOps, Resourceforall) {
  Ps ps;
  ps.result("/Lst 1 dict /Category defineresource pop");
  ps.result("[/Std /Std1 /Std12 /abc /aXbYc /abcd /b /B /ninebytes] { 0 /Lst defineresource pop } forall");
  const PsCase cases[] = {
      {"(*) {cvn} 100 string /Lst resourceforall", "/B /Std /Std1 /Std12 /aXbYc /abc /abcd /b /ninebytes"},
      {"(Std?) {cvn} 100 string /Lst resourceforall", "/Std1"},
      {"(a*b*c) {cvn} 100 string /Lst resourceforall", "/aXbYc /abc"},
      {"(*b*) {cvn} 100 string /Lst resourceforall", "/aXbYc /abc /abcd /b /ninebytes"},
      {"() {cvn} 100 string /Lst resourceforall", ""},
      {"(nine*) {cvn} 5 string /Lst resourceforall", "/nineb"},
      {"(nine*) {length} () /Lst resourceforall", "0"},
      {"(*) {cvn exit} 100 string /Lst resourceforall 1", "/B 1"},
      {"(*) {} () 5 resourceforall", "(*) {} () 5 !typecheck"},
      {"(*) {} 5 /Lst resourceforall", "(*) {} 5 /Lst !typecheck"},
      {"(*) 5 () /Lst resourceforall", "(*) 5 () /Lst !typecheck"},
      {"(*) [1] () /Lst resourceforall", "(*) [1] () /Lst !typecheck"},
      {"5 {} () /Lst resourceforall", "5 {} () /Lst !typecheck"},
      {"{} () /Lst resourceforall", "{} () /Lst !stackunderflow"},
      // A read-only scratch string is not written; an unreadable template
      // is not read.
      {"(*) {} (abc) readonly /Lst resourceforall", "(*) {} (abc) /Lst !invalidaccess"},
      {"(*) executeonly {} () /Lst resourceforall", "(*) {} () /Lst !invalidaccess"},
      {"(*) {cvn} 10 string /NoCategory resourceforall", ""},
      // Global allocation mode enumerates only global definitions.
      {"true setglobal /G1 1 /Lst defineresource pop (*) {cvn} 100 string /Lst resourceforall false setglobal",
       "/G1"},
      // Font adds the names of FontDirectory.
      {"FontDirectory /F1 1 put (*) {cvn} 100 string /Font resourceforall", "/F1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  // A full operand stack ends the enumeration.
  ps.result("");
  ps.ctx().op_stack.set_limit(5);
  EXPECT_EQ(ps.result("(*) {cvn} 100 string /Lst resourceforall"), "/B /G1 /Std /Std1 /Std12 !stackoverflow");
}

TEST(ResourceOps, ErrorInsideResourceforallProcPropagates) {
  Ps ps(Ps::Options{.keep_errordict = true});
  ps.result("/Lst 1 dict /Category defineresource pop /a 1 /Lst defineresource pop /b 2 /Lst defineresource pop");
  EXPECT_EQ(ps.result("{ (*) {cvn nosuchname} 100 string /Lst resourceforall } stopped"), "/a /nosuchname true");
}

TEST(ResourceOps, TemplateMatching) {
  struct MatchCase {
    const char* name;
    const char* pattern;
    bool match;
  };
  const MatchCase cases[] = {
      {"", "*", true},        {"abc", "*", true},      {"", "", true},          {"a", "", false},
      {"", "?", false},       {"Std1", "Std?", true},  {"Std", "Std?", false},  {"Std12", "Std?", false},
      {"abc", "a*b*c", true}, {"aXbYc", "a*b*c", true}, {"abcd", "a*b*c", false}, {"Times-Roman", "Times*", true},
      {"aaab", "*ab", true},  {"abab", "*ab*ab", true}, {"ab", "**", true},      {"ab", "a**", true},
      {"ABC", "abc", false},  {"a?c", "a?c", true},    {"mississippi", "*sip*", true},
  };
  auto bytes = [](const char* s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s), std::char_traits<char>::length(s));
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorn_ops::resource_ops::template_matches(bytes(c.name), bytes(c.pattern)), c.match)
        << c.name << " ~ " << c.pattern;
}

}  // namespace
