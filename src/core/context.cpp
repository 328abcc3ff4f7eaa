// The Context's own members: the known names and dictionaries, the
// dictionary stack and the name cache, the running loops, synchronous runs,
// the copy-on-write checks, allocation and the scanner's objects. Save and
// restore are in core/context_save.cpp, the collector in
// core/vm_collector.cpp, the sub-states' storage in core/context_parts.cpp
// and the sources of the sub-states.

#include "core/context_core.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "common/fatal.h"
#include "core/context_files.h"
#include "core/loop_state.h"
#include "core/std_streams.h"
#include "core/tokenizer.h"

#ifndef VORN_DEFAULT_PASSWORD
#error "VORN_DEFAULT_PASSWORD must come from the build settings"
#endif

namespace vorn_core {

// The order matters: build_initial_state stores the id of entry i in well_known_names[i], so a
// name's position here is the index by which the rest of the program gets its id.
const std::array<std::string_view, kWellKnownNameCount> kWellKnownNames = {
    "def",          "true",          "false",          "null",           "mark",           "FontName",
    "FontType",     "FontMatrix",    "FontBBox",       "Encoding",       "CharStrings",    "Private",
    "FID",          "PaintType",     "Subrs",          "lenIV",          ".notdef",        "Metrics",
    "FontDirectory", "FindResource", "DefineResource", "UndefineResource", "ResourceStatus", "ResourceForAll",
    "Category",     "InstanceType",  "ResourceDir",    "ResourceExtension", "BuildChar",    "BuildGlyph",
    "StrokeWidth",  "WMode",
};

// The starting value of both password parameters, stored in separate strings by
// build_initial_state.
std::string_view default_password() noexcept { return VORN_DEFAULT_PASSWORD; }

namespace {

// Initial user parameters, in order; all integers but the marked rows.
enum class ParamType : std::uint8_t { Int, Bool, String };
// value is used for Int rows, and for Bool rows as zero or nonzero. String rows ignore it and
// start empty.
struct ParamRow {
  std::string_view key;
  ParamType type;
  std::int32_t value;
};
// MaxOpStack and MaxExecStack are also matched by their text in build_initial_state. Renaming
// either row would leave its entry in stack_limit_names_ unset.
constexpr ParamRow kUserParams[] = {
    {"MaxDictStack", ParamType::Int, 0},       {"MaxExecStack", ParamType::Int, 0},
    {"MaxOpStack", ParamType::Int, 0},         {"MaxFontItem", ParamType::Int, 0},
    {"MaxFormItem", ParamType::Int, 0},        {"MaxPatternItem", ParamType::Int, 0},
    {"MaxUPathItem", ParamType::Int, 0},       {"MaxScreenItem", ParamType::Int, 0},
    {"MaxSuperScreen", ParamType::Int, 0},     {"MinFontCompress", ParamType::Int, 0},
    {"MaxLocalVM", ParamType::Int, 0},         {"VMReclaim", ParamType::Int, 0},
    {"VMThreshold", ParamType::Int, 0},        {"UCacheBLimit", ParamType::Int, 0},
    {"JobName", ParamType::String, 0},         {"ExecutionHistory", ParamType::Bool, 0},
    {"ExecutionHistorySize", ParamType::Int, 20}, {"IdiomRecognition", ParamType::Bool, 1},
    {"AccurateScreens", ParamType::Bool, 0},   {"HalftoneMode", ParamType::Int, 0},
    // Read and set by drivers around their soft masks; colour management
    // does not depend on it.
    {"OverrideICC", ParamType::Bool, 0},
};

constexpr std::pair<std::string_view, std::int32_t> kSystemIntParams[] = {
    {"MaxFontCache", 67108864},   {"MaxFormCache", 131072},     {"MaxPatternCache", 131072},
    {"MaxUPathCache", 131072},    {"MaxScreenStorage", 524288}, {"MaxDisplayList", 2097152},
    {"MaxDisplayAndSourceList", 4194304}, {"MaxSourceList", 2097152}, {"MaxImageBuffer", 524288},
    {"MaxOutlineCache", 65536},   {"MaxStoredScreenCache", 0},  {"CurFontCache", 0},
    {"CurFormCache", 0},          {"CurPatternCache", 0},       {"CurUPathCache", 0},
    {"CurScreenStorage", 0},      {"CurSourceList", 0},         {"CurStoredScreenCache", 0},
    {"CurOutlineCache", 0},       {"PageCount", 0},             {"Revision", 1},
};

constexpr std::string_view kSystemParamsPassword = "SystemParamsPassword";
constexpr std::string_view kStartJobPassword = "StartJobPassword";

}  // namespace

ContextState::ContextState() = default;
ContextState::~ContextState() = default;
ContextState::ContextState(ContextState&&) noexcept = default;
ContextState& ContextState::operator=(ContextState&&) noexcept = default;

Context::Context() : Context(StdStreams::process()) {}

// The delegated constructor finishes first, so the body can already use files and the stores. Both
// steps in the body depend on that.
Context::Context(StdStreams streams) : Context(detail::ContextParts(std::move(streams)), ContextState()) {
  output = std::make_unique<StreamSink>(files.std_streams().out);
  build_initial_state();
}


Context::~Context() = default;

// Takes over the parts and the state as they are. build_initial_state is not run, as it would
// intern and allocate a second initial content.
Context::Context(Context&& o) noexcept
    : Context(detail::ContextParts::moved_from(o), std::move(static_cast<ContextState&>(o))) {}

// The self-assignment test matters, since the contents would otherwise be moved out of and into
// the same object.
Context& Context::operator=(Context&& o) noexcept {
  if (this != &o) {
    move_contents(o);
    ContextState::operator=(std::move(o));
    // The file store calls procedure sources with a plain Context pointer. Once the contents have
    // moved, that pointer must name this object and not the one moved from.
    bind_procedure_sources();
  }
  return *this;
}

namespace {
namespace procedure_sources {

// Gives one piece of a procedure data source. True means `piece` was filled, false means the data
// has ended, and an error means the procedure itself failed.
IoResult<bool> next_piece(void* owner, PsObject proc, std::vector<std::uint8_t>& piece) {
  Context& ctx = *static_cast<Context*>(owner);
  auto got = ctx.call_data_source(proc);
  // Marked as a procedure's error, so that a reader such as the binary token parser can report it
  // as it is instead of as a general I/O failure.
  if (!got) return std::unexpected(IoError::of_procedure(got.error()));
  if (!*got) return false;
  const auto bytes = ctx.strings.view(**got);
  // The bytes are copied out of VM, because the string may be overwritten or moved when the
  // procedure runs again.
  piece.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace procedure_sources
}  // namespace

void Context::bind_procedure_sources() noexcept { files.set_procedure_caller(&procedure_sources::next_piece, this); }

// Run by the stream constructor on fresh stores. Dictionaries are filled with dicts.put directly,
// without the copy-on-write check or cache update of dict_def: no save is open yet and no lookup
// has cached anything. The dictionary stack is set last, once the dictionaries it names exist.
void Context::build_initial_state() {
  for (std::size_t i = 0; i < kWellKnownNameCount; ++i) well_known_names[i] = names.intern(kWellKnownNames[i]);

  // A string of the initial content: local VM, level 0, its own entity.
  auto local_string = [&](std::string_view bytes) {
    auto e = strings.allocate_from(bytes);
    // A constructor has no result to carry an error, and a Context without these strings could not
    // be used, so this ends the program.
    if (!e) vorn_common::fatal("cannot allocate the initial strings");
    PsObject s = PsObject::string(*e, 0, static_cast<std::uint32_t>(bytes.size()));
    s.set_attrs(attr::kNewComposite);
    return s;
  };

  WellKnownDicts& wk = well_known_dicts;
  // Dictionaries in the global half are outside what entity_dropped can report. The local ones can
  // be copied by copy_dict_slow and restored once a save is open.
  wk.systemdict = dicts.global.allocate(400, "systemdict");
  wk.globaldict = dicts.global.allocate(100, "globaldict");
  wk.userdict = dicts.local.allocate(200, "userdict");
  wk.errordict = dicts.local.allocate(50, "errordict");
  wk.dollar_error = dicts.local.allocate(20, "$error");
  wk.font_directory = dicts.local.allocate(50, "FontDirectory");
  wk.global_resources = dicts.global.allocate(20, "GlobalResources");
  wk.local_resources = dicts.local.allocate(20, "LocalResources");
  wk.category_registry = dicts.global.allocate(30, "CategoryRegistry");
  wk.user_params = dicts.local.allocate(25, "UserParams");
  for (const ParamRow& row : kUserParams) {
    PsObject v;
    switch (row.type) {
      case ParamType::Int: v = PsObject::integer(row.value); break;
      case ParamType::Bool: v = PsObject::boolean(row.value != 0); break;
      case ParamType::String: v = local_string(""); break;
    }
    const NameId key = names.intern(row.key);
    // Slot 0 is the operand stack's limit and slot 1 the execution stack's, whatever the order of
    // the rows.
    if (row.key == std::string_view("MaxOpStack")) stack_limit_names_[0] = key;
    if (row.key == std::string_view("MaxExecStack")) stack_limit_names_[1] = key;
    dicts.put(wk.user_params, key, v);
  }

  wk.system_params = dicts.local.allocate(30, "SystemParams");
  for (const auto& [key, value] : kSystemIntParams)
    dicts.put(wk.system_params, names.intern(key), PsObject::integer(value));
  dicts.put(wk.system_params, names.intern("PrinterName"), local_string("vorn"));
  dicts.put(wk.system_params, names.intern("RealFormat"), local_string("IEEE"));
  // Both password keys are kept as ids too, slot 0 for SystemParamsPassword and slot 1 for
  // StartJobPassword. Their values are separate strings, so overwriting the bytes of one leaves
  // the other as it was.
  password_names_[0] = names.intern(kSystemParamsPassword);
  dicts.put(wk.system_params, password_names_[0], local_string(default_password()));
  password_names_[1] = names.intern(kStartJobPassword);
  dicts.put(wk.system_params, password_names_[1], local_string(default_password()));
  dicts.put(wk.system_params, names.intern("LicenseID"), PsObject::integer(0));

  // The dictionaries bound in systemdict carry exactly 0x24: no global bit,
  // also for the two global ones.
  auto dict_value = [](EntityId e) {
    PsObject d = PsObject::dict(e);
    d.set_attrs(attr::kNewComposite);
    return d;
  };
  const EntityId sd = wk.systemdict;
  // systemdict holds itself, so a program can find it by name like the others.
  dicts.put(sd, names.intern("systemdict"), dict_value(wk.systemdict));
  dicts.put(sd, names.intern("userdict"), dict_value(wk.userdict));
  dicts.put(sd, names.intern("globaldict"), dict_value(wk.globaldict));
  dicts.put(sd, names.intern("errordict"), dict_value(wk.errordict));
  dicts.put(sd, names.intern("$error"), dict_value(wk.dollar_error));
  dicts.put(sd, names.intern("FontDirectory"), dict_value(wk.font_directory));
  dicts.put(sd, names.intern("true"), PsObject::boolean(true));
  dicts.put(sd, names.intern("false"), PsObject::boolean(false));
  dicts.put(sd, names.intern("null"), PsObject::null());
  dicts.put(sd, names.intern("mark"), PsObject::mark());
  // token_to_object turns "[" and "<<" into executable names, which find these marks through the
  // dictionary stack. Their closing partners are not bound here.
  dicts.put(sd, names.intern("["), PsObject::mark());
  dicts.put(sd, names.intern("<<"), PsObject::dict_mark());
  dicts.put(sd, names.intern("languagelevel"), PsObject::integer(3));
  page_count_name = names.intern(std::string_view("PageCount"));
  end_page_name = names.intern(std::string_view("EndPage"));
  null_device_name = names.intern(std::string_view(".NullDevice"));
  sfnts_name = names.intern(std::string_view("sfnts"));
  glyph_directory_name = names.intern(std::string_view("GlyphDirectory"));
  cff_global_subrs_name = names.intern(std::string_view("_cff_global_subrs"));

  // Bottom to top. Lookups start from the back, so userdict is searched first and systemdict last,
  // and dict_def writes to userdict until something else is pushed.
  dict_stack = {wk.systemdict, wk.globaldict, wk.userdict};
}

// ---------------------------------------------------------------------------
// Dictionary stack and name lookup

std::expected<DictKey, PsError> Context::make_dict_key(const PsObject& key) {
  switch (key.type()) {
    case ObjType::Boolean: return DictKey::boolean(key.as_bool());
    case ObjType::Integer: return DictKey::integer(key.as_int());
    case ObjType::Real: return DictKey::real(key.as_real());
    case ObjType::Name: return DictKey::name(key.as_name());
    // A string key becomes the name with the same bytes, so (abc) and /abc reach the same entry.
    // This interns the name if it is new, even when the key is just looked up.
    case ObjType::String: return DictKey::name(names.intern(strings.view(key)));
    case ObjType::Array:
    // Arrays are keyed by the elements they view, by place and not by content: two arrays with
    // equal elements in different entities are different keys, and so are two intervals of one
    // array.
    case ObjType::PackedArray: return DictKey::array_view(key.entity(), key.view_offset(), key.view_length());
    case ObjType::Dict: return DictKey::dict(key.entity());
    case ObjType::Operator: return DictKey::op(key.op_index());
    // Other types, null and marks among them, cannot be keys.
    default: return std::unexpected(PsError::TypeCheck);
  }
}

void Context::cache_name(NameId name, const PsObject& value) {
  // Name ids index the cache directly. The slack saves a resize for each newly interned name when
  // many are looked up in turn.
  if (name >= name_cache.size()) name_cache.resize(static_cast<std::size_t>(name) + kNameCacheSlack);
  // The current generation is stored with the value, so an entry made before a change of
  // generation can be told from a valid one.
  name_cache[name] = NameCacheEntry{dict_generation, value};
}

// Walks the stack from the top and caches what it finds. A miss is not cached, so an undefined
// name costs the full walk each time.
std::optional<PsObject> Context::dict_load_uncached(NameId name) {
  for (auto it = dict_stack.rbegin(); it != dict_stack.rend(); ++it) {
    if (auto v = dicts.get(*it, name)) {
      cache_name(name, *v);
      return v;
    }
  }
  return std::nullopt;
}

// The first lookup is made for its side effect of filling the cache, from which the value is then
// answered by pointer. Treat the pointer as short-lived: cache_name may grow the cache and so move
// its entries.
const PsObject* Context::search_value(NameId name) {
  if (!dict_load_uncached(name)) return nullptr;
  return cached_value(name);
}

// The cache is indexed by name id, so a name key goes to the name overload and other keys search
// the stack each time.
std::optional<PsObject> Context::dict_load(const DictKey& key) {
  if (const auto* n = std::get_if<DictKey::Name>(&key.v)) return dict_load(n->id);
  for (auto it = dict_stack.rbegin(); it != dict_stack.rend(); ++it)
    if (auto v = dicts.get(*it, key)) return v;
  return std::nullopt;
}

std::optional<std::pair<EntityId, PsObject>> Context::dict_where(const DictKey& key) const {
  if (const auto* n = std::get_if<DictKey::Name>(&key.v)) return dict_where(n->id);
  for (auto it = dict_stack.rbegin(); it != dict_stack.rend(); ++it)
    if (auto v = dicts.get(*it, key)) return std::pair{*it, *v};
  return std::nullopt;
}

// Walks the stack even for a cached name, because the cache knows the value but not the dictionary
// it came from. Being const, it does not fill the cache either.
std::optional<std::pair<EntityId, PsObject>> Context::dict_where(NameId name) const {
  for (auto it = dict_stack.rbegin(); it != dict_stack.rend(); ++it)
    if (auto v = dicts.get(*it, name)) return std::pair{*it, *v};
  return std::nullopt;
}

// A definition changes what lookups of its own key find and nothing else,
// so the cache keeps every other name (prolog code defines inside loops and
// procedures all the time).
template <class Key>
void Context::remember_binding(const Key& key, const PsObject& value) noexcept {
  // With a NameId key this is settled at compile time. A DictKey may hold a name as well and is
  // tested when run; other kinds of key have no cache entry to update.
  if constexpr (std::is_same_v<Key, NameId>) {
    remember_name(key, value);
  } else if (const auto* n = std::get_if<DictKey::Name>(&key.v)) {
    remember_name(n->id, value);
  }
}

template <class Key>
PsResult Context::def_in_top(const Key& key, const PsObject& value) {
  // An empty stack has no back(), so this must come first.
  if (dict_stack.empty()) return std::unexpected(PsError::DictStackUnderflow);
  const EntityId d = dict_stack.back();
  if (auto r = cow_check_dict(d); !r) return r;
  // After the copy for the save, which leaves the dictionary as it was:
  // the map found here is the one written.
  DictMap& map = dicts.entry_mut(d).map;
  // The store is asked only when the map has no space for one more entry. On refusal the map is
  // unchanged and the cache still holds the old binding.
  if (!map.fits(1) && !dicts.room_for_key(d, key)) return std::unexpected(PsError::VMError);
  map.put(key, value);
  // Caching the new value is right because the top dictionary is searched first: this definition
  // is what the next lookup must find, hiding those further down.
  remember_binding(key, value);
  return {};
}

// Replaces the value in the topmost dictionary that has the key. If none has it, the key is
// defined in the top dictionary as by def_in_top.
template <class Key>
PsResult Context::store_impl(const Key& key, const PsObject& value) {
  if (dict_stack.empty()) return std::unexpected(PsError::DictStackUnderflow);
  for (auto it = dict_stack.rbegin(); it != dict_stack.rend(); ++it) {
    if (!dicts.get(*it, key)) continue;
    const EntityId d = *it;
    if (auto r = cow_check_dict(d); !r) return r;
    // The key is known to be present, so this replaces a value and adds no entry, and the room
    // test of def_in_top is not needed.
    dicts.put(d, key, value);
    // No dictionary above this one has the key, so the stored value is also what a lookup finds.
    remember_binding(key, value);
    return {};
  }
  return def_in_top(key, value);
}

PsResult Context::dict_def(const DictKey& key, const PsObject& value) {
  // Names go through the NameId version, and so does a DictKey that holds one, so both spellings
  // of a key take the same path.
  if (const auto* n = std::get_if<DictKey::Name>(&key.v)) return def_in_top(n->id, value);
  return def_in_top(key, value);
}
PsResult Context::dict_def(NameId name, const PsObject& value) { return def_in_top(name, value); }

PsResult Context::dict_store(const DictKey& key, const PsObject& value) {
  if (const auto* n = std::get_if<DictKey::Name>(&key.v)) return store_impl(n->id, value);
  return store_impl(key, value);
}
PsResult Context::dict_store(NameId name, const PsObject& value) { return store_impl(name, value); }

// ---------------------------------------------------------------------------
// Loops

std::uint32_t Context::alloc_loop(LoopState state) {
  // Freed slots are used before the vector grows. Loop objects on the execution stack hold an
  // index and no pointer, so growth does not disturb running loops.
  if (!free_loops_.empty()) {
    const std::uint32_t i = free_loops_.back();
    free_loops_.pop_back();
    loop_states[i] = std::move(state);
    loop_live_[i] = 1;
    return i;
  }
  // The index must fit the 32 bits returned.
  if (loop_states.size() >= std::numeric_limits<std::uint32_t>::max()) vorn_common::fatal("too many running loops");
  loop_states.push_back(std::move(state));
  // loop_states and loop_live_ grow together and share their indices.
  loop_live_.push_back(1);
  return static_cast<std::uint32_t>(loop_states.size() - 1);
}

void Context::release_loop(std::uint32_t index) {
  // Releasing a free slot again does nothing. Otherwise its index would enter the free list twice
  // and two later loops would share one state.
  if (index >= loop_states.size() || !loop_live_[index]) return;
  loop_live_[index] = 0;
  // Overwritten with an empty state so that the slot lets go of what the finished loop held.
  loop_states[index] = LoopState{};
  free_loops_.push_back(index);
}

// Use this rather than exec_stack.pop() where a loop may be on top, because popping the object
// alone would leave its slot in use.
PsObject Context::exec_pop() {
  const PsObject o = exec_stack.pop();
  if (o.is(ObjType::Loop)) release_loop(o.index());
  return o;
}

void Context::exec_truncate(std::size_t n) {
  const auto items = exec_stack.items();
  // The loops are released while their objects are still on the stack, before the truncate removes
  // them. With n at or above the stack's size nothing is released.
  for (std::size_t i = n; i < items.size(); ++i)
    if (items[i].is(ObjType::Loop)) release_loop(items[i].index());
  exec_stack.truncate(n);
}

// ---------------------------------------------------------------------------
// Synchronous execution and pages

Status Context::exec_sync(PsObject obj) {
  if (exec_callback == nullptr) vorn_common::fatal("exec_sync not initialized");
  // The caller may hold ids of anything made before this point across the
  // run: a restore inside must not drop it, lest a reused row stand for it.
  sync_marks_.push_back(vm_mark());
  sync_file_marks_.push_back(files.size());
  sync_global_marks_.push_back(VmMark{strings.global.entity_count(), strings.global.element_count(),
                                      arrays.global.entity_count(), arrays.global.element_count(),
                                      dicts.global.entity_count(), dicts.global.record_count()});
  // The floors depend on the innermost mark, so they are recomputed after the push here and again
  // after the pop below.
  refresh_reuse_floors();
  // The marks come off in a destructor, so they are removed however the run ends. Nested runs
  // stack their marks, and the pops restore the outer run's.
  struct MarkPop {
    Context& ctx;
    ~MarkPop() {
      ctx.sync_marks_.pop_back();
      ctx.sync_file_marks_.pop_back();
      ctx.sync_global_marks_.pop_back();
      ctx.refresh_reuse_floors();
    }
  } pop{*this};
  return exec_callback(*this, obj);
}

// Runs the procedure and takes the string it leaves on the operand stack. No string or a
// zero-length one means the end of the data, given as an empty optional; the error case is kept
// for a failed run.
std::expected<std::optional<PsObject>, PsError> Context::call_data_source(PsObject proc) {
  const Status s = exec_sync(proc);
  // A status that is not ok but carries no error is reported as Unregistered.
  if (s != kStatusOk) return std::unexpected(error_from_status(s).value_or(PsError::Unregistered));
  if (op_stack.empty()) return std::nullopt;
  const PsObject top = op_stack.peek();
  if (!top.is(ObjType::String)) return std::nullopt;  // stays where it is
  // The string is popped even when it turns out to be empty, whereas an object of another type was
  // left on the stack above.
  op_stack.pop_n(1);
  if (top.view_length() == 0) return std::nullopt;
  return top;
}

// ---------------------------------------------------------------------------
// Save and restore

void Context::refresh_reuse_floors() noexcept {
  // With no save open nothing is ever dropped, and a reused row is as good
  // as a new one.
  VmMark floor;
  // Rows below the floor must not be handed out again. The floor is the highest of three limits:
  // with 100 local strings at the last save, 120 kept by keep_all and 150 at the start of a
  // running exec_sync, it is 150.
  if (const SaveLevel* top = save_stack.top()) {
    floor = top->vm;
    floor.string_entities = std::max(floor.string_entities, strings.local.kept_entities());
    floor.array_entities = std::max(floor.array_entities, arrays.local.kept_entities());
    floor.dict_entities = std::max(floor.dict_entities, dicts.local.kept_entities());
  }
  // A running exec_sync raises the floor even with no save open, since its caller may still hold
  // ids from before the run.
  if (!sync_marks_.empty()) floor = VmMark::max(floor, sync_marks_.back());
  strings.local.set_reuse_floor(floor.string_entities);
  arrays.local.set_reuse_floor(floor.array_entities);
  dicts.local.set_reuse_floor(floor.dict_entities);
}

VmMark Context::vm_mark() const noexcept {
  // Entity count, then element or record count, for strings, arrays and dictionaries in turn.
  // exec_sync fills its global marks in the same order.
  return VmMark{strings.local.entity_count(), strings.local.element_count(), arrays.local.entity_count(),
                arrays.local.element_count(),  dicts.local.entity_count(),    dicts.local.record_count()};
}

// Compares the index with the current count: if a restore brought the local strings back to 40,
// index 39 is still there and 40 is gone. Ask before anything new is allocated, because a dropped
// index below the new count looks alive again.
bool Context::entity_dropped(SaveKind kind, EntityId e) const noexcept {
  if (e.is_global()) return false;
  switch (kind) {
    case SaveKind::String: return e.index() >= strings.local.entity_count();
    case SaveKind::Array: return e.index() >= arrays.local.entity_count();
    case SaveKind::Dict: return e.index() >= dicts.local.entity_count();
  }
  return false;
}

void Context::keep_local_so_far() {
  strings.local.keep_all();
  arrays.local.keep_all();
  dicts.local.keep_all();
  // The kept counts enter the reuse floors, so they must be recomputed after keep_all has raised
  // them.
  refresh_reuse_floors();
}

void Context::define_lasting(EntityId dict, const DictKey& key, const PsObject& value) {
  // Must come before the put: the value may refer to local entities made since the last save,
  // which are to stay when it is restored. The put itself makes no copy for the save, so there is
  // no record from which a restore would undo it.
  keep_local_so_far();
  dicts.put(dict, key, value);
  // The cached value is dropped rather than replaced, because this dictionary may not be on the
  // stack or another may hide its entry.
  forget_key(key);
}

// Needs an open save and a local dictionary. The entity keeps its index and stays the one in use,
// while the copy holds the old content for a restore.
PsResult Context::copy_dict_slow(EntityId e) {
  SaveLevel& top = save_stack.levels.back();
  const std::uint32_t index = e.index();
  // Asked first, so that a refusal leaves the dictionary and the save records untouched.
  if (!dicts.local.room_for_copy(index)) return std::unexpected(PsError::VMError);
  const std::uint32_t prev_level = dicts.local.meta(index).save_level;
  const EntityId copy = dicts.local.cow_copy(index);
  // Raising the level marks the dictionary as already copied for this save. The former level is in
  // the record, read before it is overwritten here.
  dicts.local.set_save_level(index, top.level);
  top.records.push_back(SaveRecord{index, copy, SaveKind::Dict, prev_level});
  return {};
}

namespace {
namespace saved_blocks {

// Room in `v` for `more` further elements, within the VM budget: the
// capacity doubles, or grows to just what is needed when doubling would
// pass the budget.
template <class T>
bool reserve_more(std::vector<T>& v, std::size_t more) {
  const std::size_t needed = v.size() + more;
  if (needed <= v.capacity()) return true;
  // With 8 elements in a capacity of 8 and one more wanted, this asks for 16. If the budget
  // refuses that, 9 is tried, and only then does it fail.
  std::size_t cap = std::max(needed, 2 * v.capacity());
  if (!vm_room_for((cap - v.capacity()) * sizeof(T))) {
    cap = needed;
    if (!vm_room_for((cap - v.capacity()) * sizeof(T))) return false;
  }
  v.reserve(cap);
  return true;
}

// Saves elements [first, first + count) of the entity for the level;
// false, with nothing recorded, past the VM budget.
template <class T>
bool save_block(const FlatStore<T>& store, SavedElements<T>& saved, std::uint32_t level, std::uint32_t index,
                std::uint32_t first, std::uint32_t count, bool one_of_many) {
  // Both vectors get their room before either is changed. The inserts below then do not
  // reallocate, and a block cannot be left without its elements.
  if (!reserve_more(saved.elements, count) || !reserve_more(saved.blocks, 1)) return false;
  const std::span<const T> old = store.get(index, first, count);
  // The saved elements of all blocks share one vector, and each block remembers where its own
  // begin.
  const std::size_t at = saved.elements.size();
  saved.elements.insert(saved.elements.end(), old.begin(), old.end());
  // Recorded as not raised and with previous level 0. save_window corrects both if this block
  // completes the entity.
  saved.blocks.push_back(SavedBlock{index, first, count, level, 0, at, false, one_of_many});
  return true;
}

// The first write at `level` into elements [offset, offset + length) of an
// older local entity: saves the blocks of the window not yet saved at the
// level. Once every block of the entity is saved, its save level becomes
// the level's, so that later writes at the level are not checked again.
template <class T>
PsResult save_window(FlatStore<T>& store, SavedElements<T>& saved, std::uint32_t level, std::uint32_t index,
                     std::uint32_t offset, std::uint32_t length, std::uint32_t block) {
  // Taken by value, so the former save level is still at hand after raise has set the new one.
  const EntityMeta m = store.meta(index);
  if (length == 0 || offset >= m.length) return {};
  // Written as a subtraction so that a large length cannot wrap past the end. The test above
  // guarantees that offset is below m.length.
  length = std::min(length, m.length - offset);
  // Rounded up: 100 elements in blocks of 32 make 4 blocks, the last with 4 elements.
  const std::uint64_t blocks = (std::uint64_t{m.length} + block - 1) / block;
  // Changes the block saved last, so it may be called only straight after a successful save_block
  // for this entity.
  const auto raise = [&] {
    saved.blocks.back().raised = true;
    saved.blocks.back().prev_level = m.save_level;
    store.set_save_level(index, level);
  };
  const SavedBlockKey entity_key{level, index, 0};
  std::uint32_t* counted = blocks == 1 ? nullptr : saved.counts.find(entity_key);
  // The shortcut is closed once some blocks are saved at this level: they may have been written
  // since, and saving the whole entity would record new values as old ones. Such an entity goes
  // through the loop below.
  if (blocks == 1 || (length == m.length && counted == nullptr)) {
    // The whole entity at once: no block of it is saved at this level yet.
    if (!save_block(store, saved, level, index, 0, m.length, false)) return std::unexpected(PsError::VMError);
    raise();
    return {};
  }
  const std::uint32_t first_block = offset / block;
  // The last block is found from the last element, not the end: offset 30 and length 10 reach
  // element 39, so with blocks of 32 the window touches blocks 0 and 1.
  const std::uint32_t last_block = static_cast<std::uint32_t>((std::uint64_t{offset} + length - 1) / block);
  for (std::uint32_t b = first_block; b <= last_block; ++b) {
    const SavedBlockKey key{level, index, b};
    // A saved block already holds the values from before its first write at this level, so it must
    // not be saved again.
    if (saved.saved.contains(key)) continue;
    // The count entry is made once for an entity and level, so room for it is asked only while it
    // is missing.
    if (counted == nullptr && !vm_room_for(saved.counts.bytes_after_insert() - saved.counts.bytes()))
      return std::unexpected(PsError::VMError);
    if (!vm_room_for(saved.saved.bytes_after_insert() - saved.saved.bytes())) return std::unexpected(PsError::VMError);
    const std::uint32_t first = b * block;
    const std::uint32_t count = std::min(block, m.length - first);
    if (!save_block(store, saved, level, index, first, count, true)) return std::unexpected(PsError::VMError);
    // Entered only after the block is stored. After a failure the key is absent and the next write
    // tries again, while blocks finished earlier in the loop stay valid.
    saved.saved.insert(key);
    // The pointer stays good for the rest of the loop, as nothing further is inserted into counts.
    if (counted == nullptr) counted = &saved.counts.insert(entity_key);
    // With 4 blocks the level is raised when the fourth is saved, whichever write brings it.
    if (++*counted == blocks) {
      raise();
      break;
    }
  }
  return {};
}

}  // namespace saved_blocks
}  // namespace

// Works on the local half and needs an open save. A kind other than String is treated as an array;
// dictionaries are copied whole by copy_dict_slow instead.
PsResult Context::save_elements_slow(SaveKind kind, EntityId e, std::uint32_t offset, std::uint32_t length) {
  const std::uint32_t level = save_stack.levels.back().level;
  PsResult r;
  if (kind == SaveKind::String)
    r = saved_blocks::save_window(strings.local, save_stack.saved_strings, level, e.index(), offset, length,
                                  kSavedStringBlock);
  else
    r = saved_blocks::save_window(arrays.local, save_stack.saved_arrays, level, e.index(), offset, length,
                                  kSavedArrayBlock);
  // Measured after a failure too, since the vectors may have grown before the budget ran out.
  const std::size_t held = save_stack.saved_strings.bytes() + save_stack.saved_arrays.bytes();
  if (held != save_stack.saved_charge.bytes()) save_stack.saved_charge.set(held);
  return r;
}

// ---------------------------------------------------------------------------
// Allocation in the current VM

std::expected<PsObject, PsError> Context::new_string(std::span<const std::uint8_t> bytes) {
  // Lengths in objects are 32 bits wide, so a larger size would be cut short by the cast below.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsError::VMError);
  // The stamp ties the new entity to the current save, and vm_global picks the half. The other
  // new_ functions do the same.
  auto e = strings.allocate_from_with(bytes, save_stack.stamp(), vm_global);
  if (!e) return std::unexpected(e.error());
  return PsObject::string(*e, 0, static_cast<std::uint32_t>(bytes.size()));
}

std::expected<PsObject, PsError> Context::new_string_zeroed(std::uint32_t length) {
  auto e = strings.allocate_with(length, save_stack.stamp(), vm_global);
  if (!e) return std::unexpected(e.error());
  return PsObject::string(*e, 0, length);
}

std::expected<PsObject, PsError> Context::new_array(std::span<const PsObject> elements) {
  if (elements.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsError::VMError);
  auto e = arrays.allocate_from_with(elements, save_stack.stamp(), vm_global);
  if (!e) return std::unexpected(e.error());
  return PsObject::array(*e, 0, static_cast<std::uint32_t>(elements.size()));
}

std::expected<PsObject, PsError> Context::new_array_nulls(std::uint32_t length) {
  auto e = arrays.allocate_with(length, save_stack.stamp(), vm_global);
  if (!e) return std::unexpected(e.error());
  return PsObject::array(*e, 0, length);
}

// Unlike the string and array functions this returns a plain object, so a caller gets no VMError
// from it.
PsObject Context::new_dict(std::uint32_t capacity, std::string_view name) {
  return PsObject::dict(dicts.allocate_with(capacity, name, save_stack.stamp(), vm_global));
}

// ---------------------------------------------------------------------------
// Scanner objects

std::expected<PsObject, PsError> Context::token_to_object(Token&& token) {
  // Handles tokens that stand for one object by themselves. Names are interned here, and strings
  // are allocated in the current VM, so a string token can fail with VMError.
  switch (token.kind()) {
    case Token::kInteger: return PsObject::integer(std::get<Token::Integer>(token.v).value);
    case Token::kReal: return PsObject::real(std::get<Token::Real>(token.v).value);
    case Token::kName: {
      const auto& n = std::get<Token::Name>(token.v);
      return PsObject::name(names.intern(n.bytes), n.executable);
    }
    case Token::kLiteralName: return PsObject::name(names.intern(std::get<Token::LiteralName>(token.v).bytes));
    case Token::kImmediateName: {
      const NameId id = names.intern(std::get<Token::ImmediateName>(token.v).bytes);
      // An immediately evaluated name is replaced by its value during scanning, so it must be
      // defined by then. Later changes to the name do not affect the object made here.
      if (auto v = dict_load(id)) return *v;
      return std::unexpected(PsError::Undefined);
    }
    case Token::kString: return new_string(std::string_view(std::get<Token::String>(token.v).bytes));
    // Brackets become executable names and not marks, so what they do is decided by the dictionary
    // stack when they are executed.
    case Token::kArrayBegin: return PsObject::name(names.intern(std::string_view("[")), true);
    case Token::kArrayEnd: return PsObject::name(names.intern(std::string_view("]")), true);
    case Token::kDictBegin: return PsObject::name(names.intern(std::string_view("<<")), true);
    case Token::kDictEnd: return PsObject::name(names.intern(std::string_view(">>")), true);
    // Braces and binary tokens need more input than the one token, so the caller must deal with
    // them first. If they arrive here they are a syntax error.
    case Token::kProcBegin:
    case Token::kProcEnd:
    case Token::kBinary: break;
  }
  return std::unexpected(PsError::SyntaxError);
}

// ---------------------------------------------------------------------------
// Parameters

bool Context::password_matches(std::string_view param, std::span<const std::uint8_t> supplied) const {
  // find does not add the name, so asking about an unknown parameter leaves the name table as it
  // was.
  const auto key = names.find(param);
  // Limits the comparison to the password parameters. Other system parameters answer false even
  // when the supplied bytes equal their value.
  if (!key || !is_password_param(*key)) return false;
  const auto v = dicts.get(well_known_dicts.system_params, *key);
  if (!v || !v->is(ObjType::String)) return false;
  const auto stored = strings.view(*v);
  // Every byte is compared whatever the first difference, so the time taken
  // tells nothing about the stored value beyond its length.
  if (stored.size() != supplied.size()) return false;
  std::uint8_t diff = 0;
  // A bit set by one unequal pair stays set, so diff is zero at the end only if all bytes agree.
  for (std::size_t i = 0; i < stored.size(); ++i) diff |= static_cast<std::uint8_t>(stored[i] ^ supplied[i]);
  return diff == 0;
}

}  // namespace vorn_core
