// The interpreter context: initial content, dictionary-stack lookup with the
// name cache, loop records, synchronous execution, page hand-over and the
// text output writers.

#include "core/context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "core/graphics_state.h"
#include "core/loop_state.h"
#include "core/shared_writer.h"
#include "graphics/device.h"
#include "graphics/display_list.h"
#include "graphics/page_tuple.h"

namespace {

using namespace vorn_core;
using vorn_common::unbounded_channel;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

// Dereferences the lookup without a check, so the id must already belong to this context's name
// table. Copies the bytes into a string, so the result does not depend on the table's storage.
std::string name_text(const Context& ctx, NameId id) { return std::string(*ctx.names.bytes(id)); }

// Interning adds the name when it is new and so uses up the next id. Tests that count names or
// check that a name is absent must go through find instead.
NameId name(Context& ctx, std::string_view s) { return ctx.names.intern(s); }

std::string string_text(const Context& ctx, const PsObject& s) {
  auto b = ctx.strings.view(s);
  return std::string(b.begin(), b.end());
}

// Looks the key up with find, not intern, so asking for an unknown key leaves the name table as it
// was. An empty answer has two causes: the name was never interned, or it was interned but the
// dictionary has no entry for it.
std::optional<PsObject> param(const Context& ctx, EntityId dict, std::string_view key) {
  auto id = ctx.names.find(key);
  if (!id) return std::nullopt;
  return ctx.dicts.get(dict, *id);
}

// ---------------------------------------------------------------------------
// Initial content

TEST(ContextNew, StacksAndDictionaryStack) {
  Context ctx;
  const auto& wk = ctx.well_known_dicts;
  // The stack is listed bottom first, so index 2 is the top: with nothing else pushed, dict_def
  // writes to userdict, and systemdict is the last one searched.
  ASSERT_EQ(ctx.dict_stack.size(), 3u);
  EXPECT_EQ(ctx.dict_stack[0], wk.systemdict);
  EXPECT_EQ(ctx.dict_stack[1], wk.globaldict);
  EXPECT_EQ(ctx.dict_stack[2], wk.userdict);

  // Integers 0 to 499 fill the operand stack to its limit of 500. The next push must fail with
  // StackOverflow and leave the size at 500, so a refused push does not disturb the content.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(ctx.op_stack.push(PsObject::integer(i)));
  auto over = ctx.op_stack.push(PsObject::integer(500));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), PsError::StackOverflow);
  EXPECT_EQ(ctx.op_stack.size(), 500u);

  // The execution stack has a smaller limit of its own: 250 entries go in and the next is refused.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(ctx.exec_stack.push(PsObject::noop()));
  EXPECT_FALSE(ctx.exec_stack.push(PsObject::noop()));

  EXPECT_EQ(ctx.line_count, 1u);
  EXPECT_EQ(ctx.type3_mode, 2);
  EXPECT_EQ(ctx.page_width_px, 612u);
  EXPECT_EQ(ctx.page_height_px, 792u);
  EXPECT_TRUE(ctx.init_mode);
  EXPECT_FALSE(ctx.vm_global);
  // Save ids are handed out from 1, while the dictionaries made at construction carry save_id 0,
  // so no later save shares their stamp.
  EXPECT_EQ(ctx.save_stack.next_id(), 1u);
  EXPECT_EQ(ctx.dict_generation, 0u);
  EXPECT_TRUE(ctx.name_cache.empty());
  EXPECT_TRUE(ctx.display_list.empty());
  EXPECT_EQ(ctx.display_list.color_mode, vorn_graphics::ColorMode::Rgb);
  EXPECT_EQ(ctx.gstate.line_width, 1.0);
  EXPECT_FALSE(ctx.gstate.page_device.has_value());
  EXPECT_EQ(ctx.files.size(), 3u);
  EXPECT_FALSE(ctx.device);
  EXPECT_FALSE(ctx.device_factory);
  EXPECT_FALSE(ctx.page_sender.has_value());
}

// Pins the id of each name that construction creates. Interning one more name early shifts the id
// of everything after it, so a change in construction order shows up here as a run of mismatches.
TEST(ContextNew, NameIdsComeInCreationOrder) {
  Context ctx;
  const char* well_known[] = {"def", "true", "false", "null", "mark", "FontName", "FontType", "FontMatrix",
                              "FontBBox", "Encoding", "CharStrings", "Private", "FID", "PaintType", "Subrs",
                              "lenIV", ".notdef", "Metrics", "FontDirectory", "FindResource", "DefineResource",
                              "UndefineResource", "ResourceStatus", "ResourceForAll", "Category", "InstanceType",
                              "ResourceDir", "ResourceExtension", "BuildChar", "BuildGlyph", "StrokeWidth",
                              "WMode"};
  // For the first 32 names the id, the position in this list and the index into well_known_names
  // are the same number. For example NotDef is entry 16 and has id 16, so the WellKnown
  // enumerators must stay in the order of interning.
  for (NameId i = 0; i < 32; ++i) {
    EXPECT_EQ(name_text(ctx, i), well_known[i]) << i;
    EXPECT_EQ(ctx.well_known_names[i], i);
  }
  EXPECT_EQ(ctx.well_known(WellKnown::NotDef), 16u);
  EXPECT_EQ(ctx.well_known(WellKnown::WMode), 31u);

  // Then the parameter keys as they are inserted, then the new systemdict
  // keys, then the page device's EndPage and .NullDevice and the font keys
  // every show compares; keys that are well-known names keep their early
  // ids.
  std::vector<std::string> later = {
      "MaxDictStack", "MaxExecStack", "MaxOpStack", "MaxFontItem", "MaxFormItem", "MaxPatternItem",
      "MaxUPathItem", "MaxScreenItem", "MaxSuperScreen", "MinFontCompress", "MaxLocalVM", "VMReclaim",
      "VMThreshold", "UCacheBLimit", "JobName", "ExecutionHistory", "ExecutionHistorySize", "IdiomRecognition",
      "AccurateScreens", "HalftoneMode", "OverrideICC",
      "MaxFontCache", "MaxFormCache", "MaxPatternCache", "MaxUPathCache", "MaxScreenStorage", "MaxDisplayList",
      "MaxDisplayAndSourceList", "MaxSourceList", "MaxImageBuffer", "MaxOutlineCache", "MaxStoredScreenCache",
      "CurFontCache", "CurFormCache", "CurPatternCache", "CurUPathCache", "CurScreenStorage", "CurSourceList",
      "CurStoredScreenCache", "CurOutlineCache", "PageCount", "Revision", "PrinterName", "RealFormat",
      "SystemParamsPassword", "StartJobPassword", "LicenseID",
      "systemdict", "userdict", "globaldict", "errordict", "$error", "[", "<<", "languagelevel",
      "EndPage", ".NullDevice", "sfnts", "GlyphDirectory", "_cff_global_subrs"};
  // The list holds 21 user parameter keys, 26 system parameter keys, 8 systemdict keys and 5
  // further names, 60 in all, so the table must hold 92. The size is asserted first so that an
  // extra name at the end is noticed and a short table stops the test before the loop.
  ASSERT_EQ(ctx.names.size(), 32 + later.size());
  for (std::size_t i = 0; i < later.size(); ++i) EXPECT_EQ(name_text(ctx, NameId(32 + i)), later[i]) << i;
}

// Entity indices count separately in global and local memory: systemdict and userdict both have
// index 0 and differ in is_global. The rows of either kind therefore run without gaps, 0 to 3 for
// the global ones and 0 to 6 for the local ones, and creating a dictionary earlier would renumber
// those after it.
TEST(ContextNew, DictionariesInTheirVmWithEntityIdsInOrder) {
  Context ctx;
  const auto& wk = ctx.well_known_dicts;
  struct Row {
    EntityId id;
    const char* name;
    std::uint32_t capacity;
    bool global;
    std::uint32_t index;
  };
  const Row rows[] = {
      {wk.systemdict, "systemdict", 400, true, 0},       {wk.globaldict, "globaldict", 100, true, 1},
      {wk.userdict, "userdict", 200, false, 0},          {wk.errordict, "errordict", 50, false, 1},
      {wk.dollar_error, "$error", 20, false, 2},         {wk.font_directory, "FontDirectory", 50, false, 3},
      {wk.global_resources, "GlobalResources", 20, true, 2}, {wk.local_resources, "LocalResources", 20, false, 4},
      {wk.category_registry, "CategoryRegistry", 30, true, 3}, {wk.user_params, "UserParams", 25, false, 5},
      {wk.system_params, "SystemParams", 30, false, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.id.is_global(), r.global);
    EXPECT_EQ(r.id.index(), r.index);
    EXPECT_EQ(ctx.dicts.get_name(r.id), r.name);
    EXPECT_EQ(ctx.dicts.max_length(r.id), r.capacity);
    EXPECT_EQ(ctx.dicts.access(r.id), attr::kUnlimited);
    // Level 0 and id 0 mark a dictionary as made before any save.
    EXPECT_EQ(ctx.dicts.meta(r.id).save_level, 0u);
    EXPECT_EQ(ctx.dicts.meta(r.id).save_id, 0u);
  }
  // The counts match the rows above, 4 global and 7 local, so a dictionary that construction adds
  // without a row here fails the test.
  EXPECT_EQ(ctx.dicts.global.entity_count(), 4u);
  EXPECT_EQ(ctx.dicts.local.entity_count(), 7u);
  // The five strings of the parameters are the only strings.
  EXPECT_EQ(ctx.strings.local.entity_count(), 5u);
  EXPECT_EQ(ctx.strings.global.entity_count(), 0u);
  EXPECT_EQ(ctx.arrays.local.entity_count() + ctx.arrays.global.entity_count(), 0u);
}

TEST(ContextNew, SystemdictBindings) {
  Context ctx;
  const auto& wk = ctx.well_known_dicts;
  // Thirteen is the number of rows below, so a binding added without a row is caught by the length
  // rather than by the loop.
  EXPECT_EQ(ctx.dicts.length(wk.systemdict), 13u);
  struct Row {
    const char* key;
    ObjType type;
    std::uint8_t attrs;
  };
  // The dictionary values carry 0x24 whether the dictionary is global, as systemdict is, or local,
  // as userdict is. Which memory it belongs to is checked through the entity id, not through these
  // attributes.
  const Row rows[] = {{"systemdict", ObjType::Dict, 0x24}, {"userdict", ObjType::Dict, 0x24},
                      {"globaldict", ObjType::Dict, 0x24}, {"errordict", ObjType::Dict, 0x24},
                      {"$error", ObjType::Dict, 0x24},     {"FontDirectory", ObjType::Dict, 0x24},
                      {"true", ObjType::Boolean, 4},       {"false", ObjType::Boolean, 4},
                      {"null", ObjType::Null, 4},          {"mark", ObjType::Mark, 4},
                      {"[", ObjType::Mark, 4},             {"<<", ObjType::DictMark, 4},
                      {"languagelevel", ObjType::Integer, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    auto v = param(ctx, wk.systemdict, r.key);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type(), r.type);
    EXPECT_EQ(v->attrs(), r.attrs);
  }
  EXPECT_EQ(param(ctx, wk.systemdict, "systemdict")->entity(), wk.systemdict);
  EXPECT_EQ(param(ctx, wk.systemdict, "globaldict")->entity(), wk.globaldict);
  EXPECT_EQ(param(ctx, wk.systemdict, "$error")->entity(), wk.dollar_error);
  EXPECT_TRUE(param(ctx, wk.systemdict, "true")->as_bool());
  EXPECT_FALSE(param(ctx, wk.systemdict, "false")->as_bool());
  EXPECT_EQ(param(ctx, wk.systemdict, "languagelevel")->as_int(), 3);
  // Executing these names looks them up: through the stack they answer the
  // marks.
  EXPECT_EQ(ctx.dict_load(*ctx.names.find("<<"))->type(), ObjType::DictMark);
  // A bare Context has no name for the closing bracket. The check uses find because interning the
  // name to ask about it would make it exist.
  EXPECT_FALSE(ctx.names.find("]").has_value());
}

// Fifteen keys are zero, four have the values checked one by one, JobName is an empty string and
// OverrideICC is covered by the count alone, which makes 21.
TEST(ContextNew, UserParamsHoldTwentyOneEntries) {
  Context ctx;
  const EntityId up = ctx.well_known_dicts.user_params;
  EXPECT_EQ(ctx.dicts.length(up), 21u);
  for (const char* key : {"MaxDictStack", "MaxExecStack", "MaxOpStack", "MaxFontItem", "MaxFormItem",
                          "MaxPatternItem", "MaxUPathItem", "MaxScreenItem", "MaxSuperScreen", "MinFontCompress",
                          "MaxLocalVM", "VMReclaim", "VMThreshold", "UCacheBLimit", "HalftoneMode"}) {
    auto v = param(ctx, up, key);
    ASSERT_TRUE(v) << key;
    EXPECT_EQ(*v, PsObject::integer(0)) << key;
  }
  EXPECT_EQ(*param(ctx, up, "ExecutionHistorySize"), PsObject::integer(20));
  EXPECT_EQ(*param(ctx, up, "ExecutionHistory"), PsObject::boolean(false));
  EXPECT_EQ(*param(ctx, up, "IdiomRecognition"), PsObject::boolean(true));
  EXPECT_EQ(*param(ctx, up, "AccurateScreens"), PsObject::boolean(false));
  auto job = param(ctx, up, "JobName");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->type(), ObjType::String);
  EXPECT_EQ(job->attrs(), 0x24);
  EXPECT_EQ(job->view_length(), 0u);
  EXPECT_FALSE(job->entity().is_global());
  // The two misses differ: MaxLocalVMX was never interned, so the name search already fails, while
  // PageCount is a known name that has no entry in this dictionary.
  EXPECT_FALSE(param(ctx, up, "MaxLocalVMX"));
  EXPECT_FALSE(param(ctx, up, "PageCount"));  // a system parameter
}

// The 22 integers in the table and the four strings checked after them make up the 26 entries. The
// Cur counters and PageCount start at 0.
TEST(ContextNew, SystemParamsHoldTwentySixEntries) {
  Context ctx;
  const EntityId sp = ctx.well_known_dicts.system_params;
  EXPECT_EQ(ctx.dicts.length(sp), 26u);
  const std::pair<const char*, int> ints[] = {
      {"MaxFontCache", 67108864}, {"MaxFormCache", 131072}, {"MaxPatternCache", 131072},
      {"MaxUPathCache", 131072}, {"MaxScreenStorage", 524288}, {"MaxDisplayList", 2097152},
      {"MaxDisplayAndSourceList", 4194304}, {"MaxSourceList", 2097152}, {"MaxImageBuffer", 524288},
      {"MaxOutlineCache", 65536}, {"MaxStoredScreenCache", 0}, {"CurFontCache", 0}, {"CurFormCache", 0},
      {"CurPatternCache", 0}, {"CurUPathCache", 0}, {"CurScreenStorage", 0}, {"CurSourceList", 0},
      {"CurStoredScreenCache", 0}, {"CurOutlineCache", 0}, {"PageCount", 0}, {"Revision", 1}, {"LicenseID", 0}};
  for (const auto& [key, value] : ints) EXPECT_EQ(*param(ctx, sp, key), PsObject::integer(value)) << key;
  for (const auto& [key, text] : {std::pair{"PrinterName", "vorn"}, std::pair{"RealFormat", "IEEE"}}) {
    auto v = param(ctx, sp, key);
    ASSERT_TRUE(v && v->is(ObjType::String)) << key;
    EXPECT_EQ(v->attrs(), 0x24);
    EXPECT_EQ(string_text(ctx, *v), text);
  }
  // Each string is an entity of its own, created at save level 0.
  std::vector<std::uint32_t> entities;
  for (const char* key : {"PrinterName", "RealFormat", "SystemParamsPassword", "StartJobPassword"})
    entities.push_back(param(ctx, sp, key)->entity().index());
  // Local string 0 is JobName's, since the user parameters are filled first and the context starts
  // with five local strings. The four strings here follow it in the order they were inserted.
  EXPECT_EQ(entities, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(ContextNew, PasswordsAreASettingNeverHandedOut) {
  Context ctx;
  const EntityId sp = ctx.well_known_dicts.system_params;
  const std::string pw(default_password());
  // Asserted rather than expected, because the next line reads the first character.
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_TRUE(pw[0] >= '0' && pw[0] <= '9');
  for (const char* key : {"SystemParamsPassword", "StartJobPassword"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ctx.is_password_param(*ctx.names.find(key)));
    // The dictionary holds the password as an ordinary string, so a plain read returns it. Code
    // that lists parameters has is_password_param to tell these keys from the others.
    EXPECT_EQ(string_text(ctx, *param(ctx, sp, key)), pw);
    EXPECT_TRUE(ctx.password_matches(key, DualStringStore::as_bytes(pw)));
    // The comparison covers the whole length: the right password with one character added does not
    // match, and neither does an empty one.
    EXPECT_FALSE(ctx.password_matches(key, DualStringStore::as_bytes(pw + "1")));
    EXPECT_FALSE(ctx.password_matches(key, {}));
  }
  EXPECT_FALSE(ctx.is_password_param(*ctx.names.find("PrinterName")));
  // Only the two password parameters can be compared.
  EXPECT_FALSE(ctx.password_matches("PrinterName", DualStringStore::as_bytes(std::string_view("vorn"))));
  EXPECT_FALSE(ctx.password_matches("NoSuchParameter", DualStringStore::as_bytes(pw)));
}

// ---------------------------------------------------------------------------
// Dictionary stack and name lookup

class Lookup : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty name cache
  // and with userdict on top of the dictionary stack.
  Context ctx;
  EntityId userdict() const { return ctx.well_known_dicts.userdict; }
  // Interns the name before the search, so a failed load still leaves the name in the table.
  std::optional<PsObject> load(std::string_view s) { return ctx.dict_load(name(ctx, s)); }
};

TEST_F(Lookup, RedefinitionIsSeenAtOnce) {
  const NameId x = name(ctx, "x");
  const NameId y = name(ctx, "y");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));
  ASSERT_TRUE(ctx.dict_def(y, PsObject::integer(5)));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));  // now a cache hit
  EXPECT_EQ(ctx.dict_load(y), PsObject::integer(5));
  // The generation is a stamp shared by all cache entries: an entry counts while its stamp equals
  // the current one. Keeping the old value here lets the next checks show that dict_def refreshed
  // x in place instead of making the whole cache stale.
  const auto gen = ctx.dict_generation;
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(2)));
  // Only the redefined name's entry changes, to the value a search now
  // finds; the other names stay cached.
  EXPECT_EQ(ctx.dict_generation, gen);
  EXPECT_EQ(ctx.name_cache[x].generation, gen);
  EXPECT_EQ(ctx.name_cache[x].value, PsObject::integer(2));
  EXPECT_EQ(ctx.name_cache[y].generation, gen);
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(2));
  EXPECT_EQ(ctx.dict_load(y), PsObject::integer(5));
  // store, in whichever dictionary holds the name, does the same.
  const PsObject d = ctx.new_dict(4);
  // dict_stack is changed directly here, which the cache cannot notice, so the generation must be
  // bumped by hand after every push or pop.
  ctx.dict_stack.push_back(d.entity());
  ctx.bump_generation();
  // Loading both names again fills their entries under the new generation. Without this, the later
  // check that y stays cached across the store would have nothing to look at.
  EXPECT_EQ(ctx.dict_load(y), PsObject::integer(5));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(2));
  ASSERT_TRUE(ctx.dict_store(x, PsObject::integer(3)));  // into userdict, below d
  EXPECT_EQ(ctx.name_cache[x].generation, ctx.dict_generation);
  EXPECT_EQ(ctx.name_cache[x].value, PsObject::integer(3));
  EXPECT_EQ(ctx.name_cache[y].generation, ctx.dict_generation);
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(3));
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(4)));  // shadows it in d
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(4));
  ASSERT_TRUE(ctx.dict_store(DictKey::name(x), PsObject::integer(6)));  // the one in d
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(6));
  ctx.dict_stack.pop_back();
  ctx.bump_generation();
  // Popping d uncovers the 3 that was stored in userdict. The later 4 and 6 went into d and are
  // gone with it, which shows that neither write reached the dictionary below.
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(3));
}

TEST_F(Lookup, PushedDictionaryShadowsUntilPopped) {
  const NameId x = name(ctx, "x");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  // The capacity of 10 leaves room for the definitions the test makes in d.
  const PsObject d = ctx.new_dict(10);
  ctx.dict_stack.push_back(d.entity());  // begin
  ctx.bump_generation();
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(7)));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(7));
  auto where = ctx.dict_where(x);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->first, d.entity());
  ctx.dict_stack.pop_back();  // end
  // Without this bump the entry filled by the load inside d would still be current, and the next
  // load would answer 7 from a dictionary no longer on the stack.
  ctx.bump_generation();
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  EXPECT_EQ(ctx.dict_where(x)->first, userdict());
}

TEST_F(Lookup, RemovalAndClearedStackLeaveNoStaleValue) {
  const NameId x = name(ctx, "x");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));
  EXPECT_TRUE(ctx.dict_load(x));
  // Removing through the dictionary store does not touch the name cache. The 1 cached by the load
  // above would keep answering if the generation were not bumped on the next line.
  ctx.dicts.remove(userdict(), DictKey::name(x));  // undef
  ctx.bump_generation();
  EXPECT_FALSE(ctx.dict_load(x));

  const PsObject d = ctx.new_dict(10);
  ctx.dict_stack.push_back(d.entity());
  ctx.bump_generation();
  const NameId y = name(ctx, "y");
  ASSERT_TRUE(ctx.dict_def(y, PsObject::boolean(true)));
  EXPECT_TRUE(ctx.dict_load(y));
  // Keeps the three dictionaries every Context starts with and drops whatever lies above them,
  // here d with the definition of y.
  ctx.dict_stack.resize(3);  // cleardictstack
  ctx.bump_generation();
  EXPECT_FALSE(ctx.dict_load(y));
  EXPECT_FALSE(ctx.dict_where(y));
}

TEST_F(Lookup, CacheGrowsPastTheNameOnlyOnAHit) {
  const NameId miss = name(ctx, "nowhere");
  EXPECT_FALSE(ctx.dict_load(miss));
  EXPECT_TRUE(ctx.name_cache.empty());  // absence is not cached

  // The fillers push the id of the last name well past the early ones. Construction uses ids 0 to
  // 91, so nowhere gets 92, the fillers 93 to 292 and far 293.
  for (int i = 0; i < 200; ++i) name(ctx, "filler" + std::to_string(i));
  const NameId far = name(ctx, "far");
  ASSERT_TRUE(ctx.dict_def(far, PsObject::integer(5)));
  EXPECT_EQ(ctx.dict_load(far), PsObject::integer(5));
  // The cache grows to 64 entries past the name that was hit, so with id 293 it has 357. The slack
  // lets names interned soon afterwards be cached without growing it again.
  EXPECT_EQ(ctx.name_cache.size(), std::size_t{far} + 64);
  EXPECT_EQ(ctx.name_cache[far].generation, ctx.dict_generation);
  // Entries never filled carry the all-ones stamp and a literal null.
  EXPECT_EQ(ctx.name_cache[far + 1].generation, kNeverFilled);
  EXPECT_EQ(ctx.name_cache[far + 1].value, PsObject::null());
  // A lower name fits without growing.
  EXPECT_TRUE(ctx.dict_load(ctx.well_known(WellKnown::True)));
  EXPECT_EQ(ctx.name_cache.size(), std::size_t{far} + 64);
}

TEST_F(Lookup, CacheHitAnswersWithoutTheDictionaries) {
  // A write that bypasses the generation shows that a hit consults nothing
  // else, and why every writer must bump it.
  const NameId x = name(ctx, "x");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  // put writes to the dictionary alone, unlike dict_def, which also refreshes the cached entry.
  // The next load therefore still answers 1, and 2 is seen after the bump.
  ctx.dicts.put(userdict(), x, PsObject::integer(2));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(1));
  ctx.bump_generation();
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(2));
}

TEST_F(Lookup, KeysFromObjects) {
  // make_dict_key answers a key or an error. The calls below that dereference it directly pass
  // objects that have a key form.
  auto key = [&](const PsObject& o) { return ctx.make_dict_key(o); };
  ASSERT_TRUE(ctx.dict_def(*key(PsObject::integer(1)), PsObject::integer(10)));
  // An integer and a real of equal value are different keys, so 1.0 does not find what was defined
  // under 1.
  EXPECT_FALSE(ctx.dict_load(*key(PsObject::real(1.0))));
  EXPECT_EQ(ctx.dict_load(*key(PsObject::integer(1))), PsObject::integer(10));

  // The two zeros compare equal as doubles yet must be separate keys. Comparing real keys with
  // plain equality would let the second definition overwrite the first, and the load of 0.0 would
  // then answer 2.
  ASSERT_TRUE(ctx.dict_def(*key(PsObject::real(0.0)), PsObject::integer(1)));
  ASSERT_TRUE(ctx.dict_def(*key(PsObject::real(-0.0)), PsObject::integer(2)));
  EXPECT_EQ(ctx.dict_load(*key(PsObject::real(0.0))), PsObject::integer(1));
  EXPECT_EQ(ctx.dict_load(*key(PsObject::real(-0.0))), PsObject::integer(2));

  // A string key is the name of its bytes, created when new.
  const PsObject s = *ctx.new_string("abc");
  EXPECT_FALSE(ctx.names.find("abc"));
  auto ks = key(s);
  ASSERT_TRUE(ks);
  EXPECT_EQ(*ks, DictKey::name(*ctx.names.find("abc")));
  ASSERT_TRUE(ctx.dict_def(*ks, PsObject::integer(3)));
  // Loading by name finds the value defined through the string key, so a string and a name with
  // the same bytes address one entry.
  EXPECT_EQ(load("abc"), PsObject::integer(3));

  const PsObject a = *ctx.new_array_nulls(4);
  EXPECT_EQ(*key(a), DictKey::array_view(a.entity(), 0, 4));
  // An array key consists of the entity, the start and the length, so a view of two elements from
  // index 1 is another key than the whole array, although both share the same storage.
  EXPECT_EQ(*key(a.subview(1, 2)), DictKey::array_view(a.entity(), 1, 2));
  const PsObject d = ctx.new_dict(1);
  EXPECT_EQ(*key(d), DictKey::dict(d.entity()));
  EXPECT_EQ(*key(PsObject::op(9)), DictKey::op(9));
  EXPECT_EQ(*key(PsObject::boolean(true)), DictKey::boolean(true));

  // These kinds of object have no key form, and each must be refused with TypeCheck, null
  // included.
  for (const PsObject& bad : {PsObject::null(), PsObject::mark(), PsObject::dict_mark(), PsObject::file(0),
                              PsObject::save(1), PsObject::font(1), PsObject::gstate(0), PsObject::stopped(),
                              PsObject::loop(0), PsObject::noop()}) {
    auto r = key(bad);
    ASSERT_FALSE(r) << bad.type_name();
    EXPECT_EQ(r.error(), PsError::TypeCheck);
  }
}

TEST_F(Lookup, NonNameKeysAreNotCached) {
  ASSERT_TRUE(ctx.dict_def(DictKey::integer(4), PsObject::integer(40)));
  EXPECT_EQ(ctx.dict_load(DictKey::integer(4)), PsObject::integer(40));
  // The cache is indexed by name id, so an integer key has no place in it. The test loads no name
  // beforehand, which is why an empty cache proves the point.
  EXPECT_TRUE(ctx.name_cache.empty());
}

TEST_F(Lookup, StoreReplacesWhereTheKeyIs) {
  const NameId x = name(ctx, "x");
  ASSERT_TRUE(ctx.dict_def(x, PsObject::integer(1)));  // in userdict
  const PsObject d = ctx.new_dict(4);
  ctx.dict_stack.push_back(d.entity());
  ctx.bump_generation();
  // The search starts at d, the top, finds nothing there and replaces the value in userdict.
  // dict_def would have created a new entry in d instead.
  ASSERT_TRUE(ctx.dict_store(x, PsObject::integer(2)));
  EXPECT_EQ(ctx.dicts.get(userdict(), x), PsObject::integer(2));
  EXPECT_FALSE(ctx.dicts.get(d.entity(), x));
  EXPECT_EQ(ctx.dict_load(x), PsObject::integer(2));
  // A new key goes to the top dictionary.
  const NameId y = name(ctx, "y");
  ASSERT_TRUE(ctx.dict_store(DictKey::name(y), PsObject::integer(3)));
  EXPECT_EQ(ctx.dicts.get(d.entity(), y), PsObject::integer(3));
  // systemdict is searched too.
  ASSERT_TRUE(ctx.dict_store(ctx.well_known(WellKnown::True), PsObject::integer(9)));
  // systemdict is the bottom of four dictionaries here, so the store has searched the whole stack
  // before replacing the value in place.
  EXPECT_EQ(ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.well_known(WellKnown::True)), PsObject::integer(9));
}

TEST_F(Lookup, DefineWithEmptyStackUnderflows) {
  ctx.dict_stack.clear();
  // The three results are computed before the loop starts, all on the emptied stack. A store
  // underflows as a definition does, since it finds no holder of the key and no top dictionary to
  // fall back on.
  for (auto r : {ctx.dict_def(name(ctx, "x"), PsObject::integer(1)),
                 ctx.dict_def(DictKey::integer(1), PsObject::integer(1)),
                 ctx.dict_store(name(ctx, "x"), PsObject::integer(1))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PsError::DictStackUnderflow);
  }
  // Loading from an empty stack is an ordinary miss and not an error.
  EXPECT_FALSE(ctx.dict_load(name(ctx, "x")));
}

// ---------------------------------------------------------------------------
// Loop records

TEST(ContextLoops, RecordsAreReleasedAndIndicesReused) {
  Context ctx;
  LoopState forall;
  forall.kind = LoopKind::Forall;
  forall.dict_keys = std::vector<DictKey>{DictKey::integer(1), DictKey::integer(2)};
  // A loop object on the execution stack carries just this index. The record itself sits in the
  // context's table until it is released.
  const std::uint32_t a = ctx.alloc_loop(forall);
  const std::uint32_t b = ctx.alloc_loop(LoopState{});
  EXPECT_NE(a, b);
  ASSERT_NE(ctx.loop_state(a), nullptr);
  EXPECT_EQ(ctx.loop_state(a)->dict_keys->size(), 2u);

  ctx.release_loop(a);
  // loop_state answers null for a released index although the slot stays in the table, so callers
  // must test the pointer instead of relying on the index being in range.
  EXPECT_EQ(ctx.loop_state(a), nullptr);
  EXPECT_FALSE(ctx.loop_states[a].dict_keys.has_value());  // snapshot freed at once
  ctx.release_loop(a);                                     // twice is harmless
  // Just b is still live. If the second release had been counted as well, the result would be 0.
  EXPECT_EQ(ctx.live_loop_count(), 1u);

  // Running the same loop again and again keeps the table small.
  for (int i = 0; i < 1000; ++i) {
    LoopState repeat;
    repeat.kind = LoopKind::Repeat;
    const std::uint32_t k = ctx.alloc_loop(repeat);
    // The freed slot is taken again before the table grows. This holds in all 1000 rounds because
    // exec_pop releases the record of the loop object it removes.
    ASSERT_EQ(k, a);
    ASSERT_TRUE(ctx.exec_stack.push(PsObject::loop(k)));
    ctx.exec_pop();
  }
  // Two slots are enough for the whole test: b keeps one, and the repeated loops share the other.
  EXPECT_EQ(ctx.loop_states.size(), 2u);
  EXPECT_EQ(ctx.loop_state(a), nullptr);
  // An index past the end of the table also answers null.
  EXPECT_EQ(ctx.loop_state(999), nullptr);
}

TEST(ContextLoops, CuttingTheExecutionStackReleasesItsLoops) {
  Context ctx;
  const std::uint32_t outer = ctx.alloc_loop(LoopState{});
  // From the bottom, the stack will hold outer, the Stopped marker, inner1, a no-op and inner2.
  // Cutting it to two entries keeps outer and the marker, and the other two loops must be released
  // even though a no-op lies between them.
  ASSERT_TRUE(ctx.exec_stack.push(PsObject::loop(outer)));
  ASSERT_TRUE(ctx.exec_stack.push(PsObject::stopped()));
  const std::uint32_t inner1 = ctx.alloc_loop(LoopState{});
  ASSERT_TRUE(ctx.exec_stack.push(PsObject::loop(inner1)));
  ASSERT_TRUE(ctx.exec_stack.push(PsObject::noop()));
  const std::uint32_t inner2 = ctx.alloc_loop(LoopState{});
  ASSERT_TRUE(ctx.exec_stack.push(PsObject::loop(inner2)));

  ctx.exec_truncate(2);  // a stop unwinding to the Stopped marker
  EXPECT_EQ(ctx.exec_stack.size(), 2u);
  EXPECT_NE(ctx.loop_state(outer), nullptr);
  EXPECT_EQ(ctx.loop_state(inner1), nullptr);
  EXPECT_EQ(ctx.loop_state(inner2), nullptr);
  ctx.exec_clear();
  // exec_clear releases the remaining outer loop too, so an abandoned execution stack leaves no
  // live records behind.
  EXPECT_EQ(ctx.live_loop_count(), 0u);
}

// ---------------------------------------------------------------------------
// Synchronous execution

Status record_and_push(Context& ctx, PsObject obj) {
  if (!ctx.op_stack.push(obj)) return to_status(PsError::StackOverflow);
  // The object is pushed before the status is chosen, so a test can see both that the executor ran
  // and that its status came back. A negative integer serves as the signal to answer Stop.
  return obj.is(ObjType::Integer) && obj.as_int() < 0 ? to_status(PsError::Stop) : kStatusOk;
}

TEST(ContextExecSync, CallsTheInstalledExecutorAndPassesItsStatus) {
  Context ctx;
  ctx.exec_callback = record_and_push;
  EXPECT_EQ(ctx.exec_sync(PsObject::integer(5)), kStatusOk);
  EXPECT_EQ(ctx.op_stack.peek(), PsObject::integer(5));
  // The executor's Stop reaches the caller unchanged. exec_sync neither swallows it nor turns it
  // into another error.
  EXPECT_EQ(ctx.exec_sync(PsObject::integer(-1)), to_status(PsError::Stop));
}

TEST(ContextExecSyncDeathTest, WithoutAnExecutorEndsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // in a plain fork, which is unreliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes if the statement ends the process with a failure and the text on standard error matches
  // the pattern.
  EXPECT_DEATH(
      {
        Context ctx;
        (void)ctx.exec_sync(PsObject::null());
      },
      "exec_sync not initialized");
}

// ---------------------------------------------------------------------------
// Pages

DisplayList sample_page() {
  // Builds an equal page on every call, so a test can move one away and compare it with a new one.
  // Cmyk is chosen because an emptied list goes back to Rgb, which makes a lost colour mode
  // visible.
  DisplayList list;
  DisplayElement::Fill fill;
  fill.path = vorn_geometry::PsPath{vorn_geometry::MoveTo{1, 2}, vorn_geometry::LineTo{3, 4}, vorn_geometry::ClosePath{}};
  fill.params.alpha = 0.5;
  list.push(DisplayElement(std::move(fill)));
  list.push(DisplayElement(DisplayElement::ErasePage{}));
  list.color_mode = vorn_graphics::ColorMode::Cmyk;
  return list;
}

// Compares the colour mode, the number and kinds of the elements and, for fills, the path and
// alpha. Elements of other kinds count as equal when their kinds agree, so differences in their
// contents go unnoticed.
bool same_page(const DisplayList& a, const DisplayList& b) {
  if (a.color_mode != b.color_mode || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a.elements[i];
    const auto& y = b.elements[i];
    if (x.kind() != y.kind()) return false;
    if (const auto* f = x.get_if<DisplayElement::Fill>()) {
      // The kinds were found equal above, so this pointer is not null.
      const auto* g = y.get_if<DisplayElement::Fill>();
      if (f->path != g->path || f->params.alpha != g->params.alpha) return false;
    }
  }
  return true;
}

// A page device whose HWResolution is the given array (none: no entry).
void set_resolution(Context& ctx, std::optional<std::vector<PsObject>> res) {
  // Each call makes a new page device dictionary and installs it, so no entry is left over from
  // the previous case. Without a resolution the key is not even interned, which the first checks
  // of the resolution test depend on.
  const PsObject pd = ctx.new_dict(4);
  if (res) {
    const PsObject a = *ctx.new_array(*res);
    ctx.dicts.put(pd.entity(), ctx.names.intern("HWResolution"), a);
  }
  ctx.gstate.page_device = pd.entity();
}

TEST(ContextPages, ResolutionOfThePageDevice) {
  Context ctx;
  EXPECT_EQ(ctx.current_page_dpi(), 72.0);  // no page device
  set_resolution(ctx, std::nullopt);
  EXPECT_EQ(ctx.current_page_dpi(), 72.0);  // the key was never interned
  struct Case {
    std::optional<std::vector<PsObject>> res;
    double dpi;
  };
  // The first element alone decides, so 150 and 300 give 150. An empty array, an element that is
  // no number and a missing entry all fall back to 72. By the last case the key has been interned,
  // unlike in the check before this table.
  const Case cases[] = {
      {std::vector{PsObject::integer(150), PsObject::integer(300)}, 150.0},
      {std::vector{PsObject::real(150.5), PsObject::integer(300)}, 150.5},
      {std::vector<PsObject>{}, 72.0},
      {std::vector{PsObject::boolean(true)}, 72.0},
      {std::nullopt, 72.0},
  };
  for (const Case& c : cases) {
    set_resolution(ctx, c.res);
    EXPECT_EQ(ctx.current_page_dpi(), c.dpi);
  }
  // The array as the object presents it: a view from its second element.
  const PsObject a = *ctx.new_array(std::vector{PsObject::integer(1), PsObject::integer(600)});
  const PsObject pd = ctx.new_dict(1);
  // The view covers just the second element, 600. Reading the underlying array from its start
  // would give 1.
  ctx.dicts.put(pd.entity(), *ctx.names.find("HWResolution"), a.subview(1, 1));
  ctx.gstate.page_device = pd.entity();
  EXPECT_EQ(ctx.current_page_dpi(), 600.0);
  // Not an array.
  ctx.dicts.put(pd.entity(), *ctx.names.find("HWResolution"), PsObject::integer(300));
  EXPECT_EQ(ctx.current_page_dpi(), 72.0);
}

TEST(ContextPages, TakeMovesThePageOutAndLeavesAnEmptyOne) {
  Context ctx;
  ctx.display_list = sample_page();
  DisplayList page = ctx.take_display_list();
  EXPECT_TRUE(same_page(page, sample_page()));
  EXPECT_TRUE(ctx.display_list.empty());
  // The fresh list is back at the default colour mode and does not inherit Cmyk from the page just
  // taken.
  EXPECT_EQ(ctx.display_list.color_mode, vorn_graphics::ColorMode::Rgb);
}

// The next page starts with room for about as many elements as the last
// one had, so that it does not grow again from nothing; a huge page does not
// leave its room held for the rest of the run.
TEST(ContextPages, TheNextPageStartsWithRoomForTheLastOnesElements) {
  Context ctx;
  ctx.display_list.elements.resize(1000, DisplayElement(DisplayElement::InitClip{}));
  DisplayList page = ctx.take_display_list();
  EXPECT_EQ(page.size(), 1000u);
  EXPECT_TRUE(ctx.display_list.empty());
  EXPECT_GE(ctx.display_list.elements.capacity(), 1000u);

  // As many elements as fill 64 MiB. After this page is taken, the new list may reserve at most 8
  // MiB but must still have room for 1000 elements, so the reservation is capped and not dropped.
  const std::size_t huge = (std::size_t{64} << 20) / sizeof(DisplayElement);
  ctx.display_list.elements.resize(huge, DisplayElement(DisplayElement::InitClip{}));
  page = ctx.take_display_list();
  EXPECT_EQ(page.size(), huge);
  EXPECT_GE(ctx.display_list.elements.capacity(), 1000u);
  EXPECT_LE(ctx.display_list.elements.capacity() * sizeof(DisplayElement), std::size_t{8} << 20);

  // An empty page leaves an empty one.
  ctx.display_list = DisplayList{};
  // The assignment discards the room reserved for the page before. With no elements in the page
  // taken, nothing is reserved for the next, hence the capacity of 0.
  page = ctx.take_display_list();
  EXPECT_EQ(ctx.display_list.elements.capacity(), 0u);
}

TEST(ContextPages, WithASenderEveryPageIsAlsoSent) {
  Context ctx;
  auto [tx, rx] = unbounded_channel<vorn_graphics::PageTuple>();
  ctx.page_sender = std::move(tx);
  set_resolution(ctx, std::vector{PsObject::integer(150), PsObject::integer(150)});
  // With no device installed, the sent page takes its size from these two fields. 1275 by 1650
  // pixels at 150 dpi is 8.5 by 11 inches.
  ctx.page_width_px = 1275;
  ctx.page_height_px = 1650;
  ctx.display_list = sample_page();
  // An open group keeps its elements in a frame of its own. Taking the page must neither merge
  // them into the page nor discard them.
  GroupFrame frame;
  frame.elements.push(DisplayElement(DisplayElement::InitClip{}));
  ctx.group_frames.push_back(std::move(frame));

  DisplayList page = ctx.take_display_list();
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  // The page goes out as a copy: the receiver and the caller both get the full content.
  EXPECT_TRUE(same_page(sent->list, page));
  EXPECT_TRUE(same_page(page, sample_page()));
  EXPECT_EQ(sent->dpi, 150.0);
  EXPECT_EQ(sent->width, 1275u);
  EXPECT_EQ(sent->height, 1650u);
  EXPECT_FALSE(sent->icc_profile);
  EXPECT_FALSE(sent->output_intent);
  EXPECT_EQ(ctx.group_frames.size(), 1u);  // open frames are left alone
  EXPECT_EQ(ctx.group_frames[0].elements.size(), 1u);

  // The device's size wins over the recorded one.
  ctx.device = std::make_unique<vorn_graphics::NullDevice>(10, 20);
  // The previous take left the list empty, yet a page is still sent. The sender therefore gets one
  // message per call, blank pages included.
  ctx.take_display_list();
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width, 10u);
  EXPECT_EQ(second->height, 20u);
  EXPECT_TRUE(second->list.empty());

  // A viewer that has gone is ignored.
  rx.disconnect();
  // With the receiver disconnected the send cannot succeed, but the caller must still get the page
  // back whole.
  ctx.display_list = sample_page();
  EXPECT_TRUE(same_page(ctx.take_display_list(), sample_page()));
}

// ---------------------------------------------------------------------------
// Moves

// The sub-states live apart from the Context: a move must carry their
// contents, and every Context must keep its own.
TEST(ContextMove, SubStatesGoWithTheContentsAndStayWithTheirContext) {
  Context a;
  a.gstate.line_width = 3;
  // The saved entry holds a copy of the graphics state, so the move has to carry the stack as well
  // as the current state.
  a.gstate_stack.push_back(GstateEntry{a.gstate, false});
  a.page_width_px = 100;
  a.display_list = sample_page();
  a.type3_mode = 1;
  a.job_name = "first";
  a.allow_file_writes = true;
  // Read before the move, since afterwards the count in a says nothing about what was carried
  // over.
  const std::size_t file_slots = a.files.size();

  Context b(std::move(a));
  EXPECT_EQ(b.gstate.line_width, 3);
  EXPECT_EQ(b.gstate_stack.size(), 1u);
  EXPECT_EQ(b.page_width_px, 100u);
  EXPECT_TRUE(same_page(b.display_list, sample_page()));
  EXPECT_EQ(b.type3_mode, 1);
  EXPECT_EQ(b.job_name, std::optional<std::string>("first"));
  EXPECT_TRUE(b.allow_file_writes);
  EXPECT_EQ(b.files.size(), file_slots);
  // The moved-from Context is still whole and shares nothing.
  a.gstate.line_width = 5;
  a.page_width_px = 7;
  EXPECT_EQ(b.gstate.line_width, 3);
  EXPECT_EQ(b.page_width_px, 100u);

  Context c;
  // These addresses must survive the assignment. Move assignment fills the sub-states c already
  // owns instead of taking over those of b, so pointers into c stay valid.
  const GraphicsState* own_gstate = &c.gstate;
  const std::uint32_t* own_width = &c.page_width_px;
  c = std::move(b);
  EXPECT_EQ(&c.gstate, own_gstate);
  EXPECT_EQ(&c.page_width_px, own_width);
  EXPECT_EQ(c.gstate.line_width, 3);
  EXPECT_EQ(c.page_width_px, 100u);
  EXPECT_TRUE(same_page(c.display_list, sample_page()));
  EXPECT_EQ(c.job_name, std::optional<std::string>("first"));
  // Finding a systemdict name shows that the dictionary stack, the dictionaries and the name table
  // arrived together and still fit one another.
  EXPECT_TRUE(c.dict_load(c.well_known(WellKnown::True)).has_value());
}

// ---------------------------------------------------------------------------
// Text output

TEST(SharedWriterTest, CopiesAppendToOneBufferFromAnyThread) {
  SharedWriter w;
  // Copying the writer shares its buffer and does not duplicate the bytes, so output written
  // through either object can be read through both.
  SharedWriter copy = w;
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(*copy.write(DualStringStore::as_bytes(std::string_view("ab"))), 2u);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(*w.write(DualStringStore::as_bytes(std::string_view("cd"))), 2u);
  // The thread must be finished before the contents are counted. Two writers with 1000 writes of
  // two bytes each give 4000 bytes.
  t.join();
  EXPECT_TRUE(w.flush());
  const auto all = w.contents();
  ASSERT_EQ(all.size(), 4000u);
  // Writes are whole: pairs never interleave.
  for (std::size_t i = 0; i < all.size(); i += 2)
    EXPECT_TRUE((all[i] == 'a' && all[i + 1] == 'b') || (all[i] == 'c' && all[i + 1] == 'd'));
  // take hands over the shared bytes and empties the buffer for all copies, so w sees nothing left
  // on the next line.
  EXPECT_EQ(copy.take().size(), 4000u);
  EXPECT_TRUE(w.contents().empty());
}

TEST(SharedWriterTest, CapturesTheContextOutputAndGivesItBack) {
  Context ctx;
  SharedWriter capture;
  // The context owns its output sink, so it gets a copy of the writer while capture stays with the
  // test. The exchange returns the previous sink, which must be kept to be put back.
  std::unique_ptr<ByteSink> previous = std::exchange(ctx.output, std::make_unique<SharedWriter>(capture));
  ASSERT_TRUE(ctx.output->write(DualStringStore::as_bytes(std::string_view("Init failed\n"))));
  // Putting the old sink back destroys the context's copy of the writer. The captured bytes
  // survive because capture still shares the buffer.
  ctx.output = std::move(previous);
  const auto got = capture.contents();
  EXPECT_EQ(std::string(got.begin(), got.end()), "Init failed\n");
  EXPECT_NE(dynamic_cast<StreamSink*>(ctx.output.get()), nullptr);
  // The restored sink writes to the same output stream that the file table holds as its standard
  // output.
  EXPECT_EQ(dynamic_cast<StreamSink*>(ctx.output.get())->stream(), ctx.files.std_streams().out);
}

}  // namespace
