// Dictionary operators: entries, the dictionary stack, access and the VM
// rule, start-up mode.

#include <gtest/gtest.h>

#include "core/context.h"
#include "ops/language/dict_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

void define_in_userdict(Ps& ps, std::string_view name, PsObject value) {
  ps.ctx().dicts.put(ps.ctx().well_known_dicts.userdict, ps.ctx().names.intern(name), value);
}

PsObject local_array(Ps& ps, std::uint32_t n) { return *ps.ctx().new_array_nulls(n); }

TEST(DictOps, Cases) {
  Ps ps;
  const PsCase cases[] = {
      {"/x 1 def x", "1"},
      {"/x 1 def /x load", "1"},
      {"/x 1 def /x 2 def x currentdict /x get", "2 2"},
      {"(a) 1 def /a load", "1"},
      {"/a 2 def (a) load", "2"},
      {"5 (five) def 5 load", "(five)"},
      {"1.5 true def 1.5 load", "true"},
      {"null 1 def", "null 1 !typecheck"},
      {"1 def", "1 !stackunderflow"},
      {"/nosuch load", "/nosuch !undefined"},
      {"null load", "null !typecheck"},
      {"load", "!stackunderflow"},
      // store replaces where the key is, else defines on top
      {"/s 1 def /d 1 dict def d begin /s 2 store end s d /s known", "2 false"},
      {"/d 1 dict def d begin /t 3 store end d /t known", "true"},
      {"1 store", "1 !stackunderflow"},
      // what a lookup finds right after each way of binding the name again
      {"/x 0 def 1 1 4 { /x exch def x } for", "1 2 3 4"},
      {"/x 1 def 1 dict begin x /x 2 def x end x", "1 2 1"},
      {"/x 1 def 1 dict begin /x 2 def /x 3 store x end x", "3 1"},
      {"/y 1 def 1 dict begin y /y 5 store y end y", "1 5 5"},
      {"(z) 4 def z (z) 6 def z /z 7 store z", "4 6 7"},
      {"/d 2 dict def d begin 1 dict begin d begin /w 1 def end w end end", "1"},
      {"/x 1 def x currentdict /x 2 put x currentdict /x undef /x where", "1 2 false"},
      // and after a restore, which gives dictionaries on the stack and off
      // it their old contents back
      {"/d 1 dict def /x 1 def x save d /k 1 put restore x d /k known", "1 1 false"},
      {"/x 1 def x save /x 2 def x exch restore x", "1 2 1"},
      {"/d 1 dict def d begin /x 1 def x save /x 2 def x exch restore x end", "1 2 1"},
      {"/x 1 def x /sv save def 1 dict begin /x 2 def x end sv restore x", "1 2 1"},
      {"/d 2 dict def /x 1 def x save d begin /x 2 def x end exch restore x d begin x end", "1 2 1 1"},
      {"/x 1 def /e 1 dict def e begin /y 5 def end x save e begin y /y 6 def y end 3 -1 roll restore x "
       "e begin y end",
       "1 5 6 1 5"},
      {"/x 1 def x save /made 2 def restore x /made where", "1 1 false"},
      {"null 1 store", "null 1 !typecheck"},
      // known, where
      {"/k 1 def currentdict /k known currentdict /nope known", "true false"},
      {"1 /k known", "1 /k !typecheck"},
      {"currentdict null known", "<<>> null !typecheck"},
      {"/nope where", "false"},
      {"null where", "null !typecheck"},
      // undef
      {"/u 1 def currentdict /u undef currentdict /u known", "false"},
      {"currentdict /never undef", ""},
      {"1 /u undef", "1 /u !typecheck"},
      {"currentdict null undef", "<<>> null !typecheck"},
      // dict, maxlength
      {"10 dict maxlength", "10"},
      {"10 dict dup begin /a 1 def end maxlength", "10"},
      {"1 dict dup begin /a 1 def /b 2 def end maxlength", "2"},
      {"1 dict dup begin /a 1 def /b 2 def end dup length exch maxlength ge", "true"},
      {"0 dict dup begin /a 1 def /b 2 def /c 3 def end maxlength", "3"},
      {"-1 dict", "-1 !rangecheck"},
      {"(a) dict", "(a) !typecheck"},
      {"1 maxlength", "1 !typecheck"},
      // begin, end, the dictionary stack
      {"countdictstack", "3"},
      {"end", "!dictstackunderflow"},
      {"1 dict begin countdictstack end countdictstack", "4 3"},
      {"1 begin", "1 !typecheck"},
      {"begin", "!stackunderflow"},
      {"1 dict begin 1 dict begin cleardictstack countdictstack", "3"},
      // dictname: the name a dictionary was defined under
      {"/mydict 3 dict def mydict dictname", "/mydict"},
      {"3 dict dictname", "/"},
      {"/a 3 dict def /b a def a dictname", "/b"},
      {"(sd) 3 dict def sd dictname", "/"},  // a key made of a string names nothing
      {"1 dictname", "1 !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(DictOps, WhereFindsTheTopmostHolder) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("/q 1 def /q where"), "<<>> true");
  EXPECT_EQ(ctx.op_stack.peek(1).entity(), ctx.well_known_dicts.userdict);
  EXPECT_EQ(ctx.op_stack.peek(1).attrs(), attr::kNewComposite);
  EXPECT_EQ(ps.result("/languagelevel where pop"), "<<>>");
  EXPECT_EQ(ctx.op_stack.peek().entity(), ctx.well_known_dicts.systemdict);
  // No room for the second result: the stack stays as it was.
  ctx.op_stack.set_limit(1);
  EXPECT_EQ(ps.result("/q where"), "/q !stackoverflow");
  EXPECT_EQ(ps.result("/nope where"), "false");
}

TEST(DictOps, DictionaryStackLimit) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.run("/d 1 dict def"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("246 { d begin } repeat countdictstack"), "249");
  EXPECT_EQ(ps.result("d begin countdictstack"), "250");
  EXPECT_EQ(ps.result("d begin countdictstack"), "<<>> 250 !dictstackoverflow");
  EXPECT_EQ(ctx.dict_stack.size(), 250u);
  EXPECT_EQ(ps.result("cleardictstack countdictstack"), "3");
}

TEST(DictOps, CurrentdictAndDictstack) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.result("currentdict"), "<<>>");
  EXPECT_EQ(ctx.op_stack.peek().entity(), ctx.well_known_dicts.userdict);
  // Into a window that begins at element 2 of a ten-element array.
  const PsObject big = local_array(ps, 10);
  define_in_userdict(ps, "win", big.subview(2, 5));
  ps.result("win dictstack");
  ASSERT_EQ(ctx.op_stack.size(), 1u);
  const PsObject got = ctx.op_stack.peek();
  EXPECT_EQ(got.view_offset(), big.view_offset() + 2);
  EXPECT_EQ(got.view_length(), 3u);
  EXPECT_EQ(ctx.arrays.get_element(big.entity(), 2).entity(), ctx.well_known_dicts.systemdict);
  EXPECT_EQ(ctx.arrays.get_element(big.entity(), 4).entity(), ctx.well_known_dicts.userdict);
  EXPECT_TRUE(ctx.arrays.get_element(big.entity(), 5).is(ObjType::Null));

  define_in_userdict(ps, "two", local_array(ps, 2));
  EXPECT_EQ(ps.result("two dictstack"), "[null null] !rangecheck");
  EXPECT_EQ(ps.result("5 dictstack"), "5 !typecheck");
  PsObject ro = local_array(ps, 4);
  ro.set_access(attr::kReadOnly);
  define_in_userdict(ps, "ro", ro);
  EXPECT_EQ(ps.result("ro dictstack"), "[null null null null] !invalidaccess");

  // With an empty dictionary stack, currentdict has nothing to give.
  ctx.op_stack.clear();
  const auto saved = ctx.dict_stack;
  ctx.dict_stack.clear();
  EXPECT_EQ(ps.call("currentdict"), to_status(PsError::DictStackUnderflow));
  ctx.op_stack.push(PsObject::name(ctx.names.intern("a")));
  ctx.op_stack.push(PsObject::integer(1));
  EXPECT_EQ(ps.call("def"), to_status(PsError::DictStackUnderflow));
  EXPECT_EQ(ctx.op_stack.size(), 2u);
  ctx.dict_stack = saved;
}

TEST(DictOps, AccessOfTheTargetDictionary) {
  Ps ps;
  Context& ctx = ps.ctx();
  const PsObject ro = ctx.new_dict(4);
  ctx.dicts.put(ro.entity(), ctx.names.intern("r"), PsObject::integer(1));
  ctx.dicts.set_access(ro.entity(), attr::kReadOnly);
  define_in_userdict(ps, "ro", ro);
  const PsObject na = ctx.new_dict(4);
  ctx.dicts.set_access(na.entity(), attr::kNoAccess);
  define_in_userdict(ps, "na", na);
  const PsObject xo = ctx.new_dict(4);
  ctx.dicts.set_access(xo.entity(), attr::kExecuteOnly);
  define_in_userdict(ps, "xo", xo);
  const PsCase cases[] = {
      {"ro begin /a 1 def end", "/a 1 !invalidaccess"},
      {"ro begin /r 2 store end", "/r 2 !invalidaccess"},
      {"ro begin r end", "1"},
      {"ro /r known", "true"},
      {"ro /r undef", "<<>> /r !invalidaccess"},
      {"ro maxlength", "4"},
      {"na begin", "<<>> !invalidaccess"},
      {"xo begin", "<<>> !invalidaccess"},
      {"na /r known", "<<>> /r !invalidaccess"},
      {"xo maxlength", "<<>> !invalidaccess"},
      {"na dictname", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  // After start-up systemdict is read-only.
  ctx.dicts.set_access(ctx.well_known_dicts.systemdict, attr::kReadOnly);
  EXPECT_EQ(ps.result("systemdict begin /foo 1 def end"), "/foo 1 !invalidaccess");
}

TEST(DictOps, GlobalDictionariesRefuseLocalValues) {
  Ps ps;
  Context& ctx = ps.ctx();
  ctx.vm_global = true;
  EXPECT_EQ(ps.run("/g 1 dict def /gs (global) def"), vorn_core::kStatusOk);
  ctx.vm_global = false;
  EXPECT_TRUE(ctx.dict_load(ctx.names.intern("g"))->entity().is_global());
  const PsCase cases[] = {
      {"g begin /s (abc) def end", "/s (abc) !invalidaccess"},
      {"g begin /i 5 def i end", "5"},
      {"g begin /p { 1 } def end", "/p {1} !invalidaccess"},
      {"g begin /d 1 dict def end", "/d <<>> !invalidaccess"},
      {"g begin /n /name def /o //add def /z null def end", ""},
      {"g begin /gs2 gs def end", ""},
      {"g begin /i (abc) store end", "/i (abc) !invalidaccess"},
      // Only the value counts: a local key is fine.
      {"g begin (localkey) 1 def end", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // A local dictionary takes anything.
  EXPECT_EQ(ps.result("/l 1 dict def l begin /g2 g def /s (abc) def end"), "");
  // dict allocates in the current VM, with the global bit set there.
  ctx.vm_global = true;
  ps.result("1 dict");
  ctx.vm_global = false;
  EXPECT_TRUE(ctx.op_stack.peek().entity().is_global());
  EXPECT_NE(ctx.op_stack.peek().attrs() & attr::kGlobal, 0);
}

TEST(DictOps, StartupModeSkipsTheChecks) {
  Ps ps(Ps::Options{.startup_mode = true});
  Context& ctx = ps.ctx();
  ctx.dicts.set_access(ctx.well_known_dicts.systemdict, attr::kReadOnly);
  EXPECT_EQ(ps.result("systemdict begin /foo (local) def /add2 1 store end foo"), "(local)");
  // The key check stays.
  EXPECT_EQ(ps.result("null 1 def"), "null 1 !typecheck");
}

TEST(DictOps, ChangesAdvanceTheLookupGeneration) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Changes of the dictionary stack can change what any name finds.
  const char* const programs[] = {"1 dict begin", "end", "1 dict begin cleardictstack"};
  for (const char* p : programs) {
    const std::uint64_t before = ctx.dict_generation;
    ps.result(p);
    EXPECT_GT(ctx.dict_generation, before) << p;
  }
  // Readers leave it alone.
  ps.result("/a 1 def");
  const std::uint64_t after_def = ctx.dict_generation;
  ps.result("/a load /a where pop pop currentdict /a known pop countdictstack pop 1 dict pop currentdict pop");
  EXPECT_EQ(ctx.dict_generation, after_def);
}

// A change of one entry can change what only its own name finds: that
// name's cache entry goes (or, where def and store bind it in the topmost
// dictionary holding it, takes the very value a search finds), every other
// name stays answered by the cache, and each lookup still finds the new
// binding.
TEST(DictOps, EntryChangesDropOnlyTheirOwnName) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/a 1 def /b 2 def /d 4 dict def");
  const NameId a = *ctx.names.find("a");
  const NameId b = *ctx.names.find("b");
  const struct {
    const char* program;
    const char* then;  // what `a` gives afterwards
  } cases[] = {
      {"/a 3 def", "3"},
      {"/a 4 store", "4"},
      {"userdict /a 5 put", "5"},
      {"(a) 6 def", "6"},
      {"currentdict /a undef", "!undefined"},
      {"<< /a 7 >> userdict copy pop", "7"},
      {"d begin /a 8 def", "8"},
      {"/a 9 store end", "7"},  // stored into d, which has gone
      {"d /a 10 put d begin", "10"},
      {"end", "7"},
  };
  for (const auto& c : cases) {
    ps.result("a pop b pop");  // both cached
    ASSERT_LT(std::size_t{std::max(a, b)}, ctx.name_cache.size());
    const std::uint64_t gen = ctx.dict_generation;
    ps.result(c.program);
    if (ctx.dict_generation == gen) {
      const NameCacheEntry& entry = ctx.name_cache[a];
      if (entry.generation != kNeverFilled) {
        EXPECT_EQ(entry.generation, gen) << c.program;
        const auto found = ctx.dict_where(a);
        ASSERT_TRUE(found.has_value()) << c.program;
        EXPECT_EQ(entry.value, found->second) << c.program;
      }
      EXPECT_EQ(ctx.name_cache[b].generation, gen) << c.program;
    }
    EXPECT_EQ(ps.result("a"), c.then) << c.program;
    EXPECT_EQ(ps.result("b"), "2") << c.program;
    ctx.op_stack.clear();
    if (std::string_view(c.then) == "!undefined") ps.result("/a 1 def");
  }
}

TEST(DictOps, UndefUnderSaveIsUndoneByRestore) {
  Ps ps;
  Context& ctx = ps.ctx();
  EXPECT_EQ(ps.run("/keep 1 def"), vorn_core::kStatusOk);
  auto save = ctx.vm_save();
  ASSERT_TRUE(save);
  EXPECT_EQ(ps.result("currentdict /keep undef /keep where"), "false");
  ASSERT_TRUE(ctx.vm_restore(save->index()));
  EXPECT_EQ(ps.result("keep"), "1");
}

// Dictionaries count against the VM budget: a new dictionary, an entry
// that makes a table grow, a copy and a copy-on-write copy past it answer
// VMerror, which stopped catches, with the stores as they were. The
// budget is lowered to what the stores hold plus `room`.
TEST(DictOps, DictionariesPastTheVmBudgetAnswerVMerror) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* program;
    std::size_t room;
    const char* expected;
  } cases[] = {
      {"{ 200000 { 10 dict pop } repeat } stopped", kMiB, "10 /VMerror true"},
      {"{ 200000 { << /a 1 /b 2 >> pop } repeat } stopped", kMiB, "-dictmark- /a 1 /b 2 /VMerror true"},
      {"/d 0 dict def { 0 1 199999 { d exch 0 put } for } stopped 5 2 roll pop pop pop", kMiB, "/VMerror true"},
      {"0 dict begin { 0 1 199999 { 0 def } for } stopped 4 2 roll pop pop end", kMiB, "/VMerror true"},
      // Many empty strings cost their rows: those count as well.
      {"{ 200000 { 0 string pop } repeat } stopped", kMiB, "0 /VMerror true"},
      // big holds 100,000 entries, a table of 8 MiB.
      {"{ big 0 dict copy } stopped", 4 * kMiB, "<<>> <<>> /VMerror true"},
      {"/sv save def { big 0 1 put } stopped sv restore big 0 get", 4 * kMiB, "<<>> 0 1 /VMerror true 0"},
      // One budget for all: a string does not fit beside a dictionary.
      {"/big2 0 dict def 0 1 99999 { big2 exch 0 put } for { 6000000 string pop } stopped", 12 * kMiB,
       "6000000 /VMerror true"},
      // With room, the same copies are made.
      {"big 0 dict copy length /sv save def big 0 1 put big 0 get sv restore big 0 get", 20 * kMiB,
       "100000 1 0"},
  };
  for (const auto& c : cases) {
    Ps ps(Ps::Options{.keep_errordict = true});
    // The handler leaves the error's name where stopped returns.
    ASSERT_EQ(ps.result("errordict /VMerror { pop /VMerror stop } put "
                        "/big 0 dict def 0 1 99999 { big exch 0 put } for"),
              "");
    std::string out;
    {
      const ScopedVmBudget budget(vm_bytes_held() + c.room);
      out = ps.result(c.program);
    }
    EXPECT_EQ(out, c.expected) << c.program;
    // The interpreter goes on, and what was there reads as it was.
    EXPECT_EQ(ps.result("big length big 99999 get 1 dict length"), "100000 0 0") << c.program;
  }
}

}  // namespace
