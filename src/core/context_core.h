#pragma once
// The interpreter context: the whole state of one PostScript interpreter and
// the only argument of every operator. It owns the stacks, the VM stores,
// the names, the file table, the operator table, the save levels, the
// graphics state, the page being recorded, the output device and the
// driver's settings. A Context belongs to one thread; only `cancel` and
// `page_sender` reach other threads.
//
// This header defines the Context with what nearly every operator uses (the
// stacks, the VM stores, the names, execution and save levels). The other
// sub-states are held apart and reached through members of the same names;
// a source includes the header of each sub-state it touches:
//   core/context_files.h     files, output, allow_file_writes
//   core/context_graphics.h  gstate, gstate_stack, gstate_objects, group_frames, ocgs,
//                            save_group_depths
//   core/context_page.h      device, display_list, page sizes, patterns, form_cache,
//                            marked_pictures, device_factory, vector_pages
//   core/context_fonts.h     glyph_caches, Type 3 state, cshow_pending, icc
//   core/context_job.h       pdfmarks, page_sender, job name, page filter,
//                            resource folders
// core/context.h includes them all. The running loops' records are defined
// in core/loop_state.h. The members are references declared
// here, so a source that only uses a member needs no more than the header of
// that member's type (core/graphics_state.h for gstate, core/glyph_cache.h
// for glyph_caches, core/file_store.h for files, graphics/element_list.h or
// graphics/display_list.h for display_list, ...), which is often much
// lighter than the whole sub-state. A reference
// member is not made const by a const Context: code given a const Context
// only reads them.
//
// Rules for code that works on a Context:
//  - Composite values are handles into the stores, never pointers. Spans and
//    references into the stores (string bytes, array elements, dictionary
//    entries, `loop_states`, the file table) are invalidated by allocation
//    and by copy-on-write. Above all, `exec_sync` runs arbitrary PostScript,
//    which may allocate, save, restore, define and start loops: re-read
//    everything from its handle after it returns.
//  - Every write into a local string, array or dictionary entity is preceded
//    by the matching cow_check_*; dict_def and dict_store do it themselves.
//  - Every change of the dictionary stack advances `dict_generation`
//    (bump_generation), and every change of a dictionary entry drops that
//    name's cache entry (forget_key) or advances the generation, or the name
//    cache answers stale values. dict_def, dict_store and vm_restore do it
//    themselves (a restore where it can change what a lookup finds).
//  - A Loop entry that leaves the execution stack releases its record
//    (release_loop, or exec_truncate / exec_pop, which do it).
//  - A restore drops the local entities made since its save and reuses
//    their rows. Ids held in C++ across exec_sync stay good (a restore
//    inside keeps what existed when the run began). State kept outside VM
//    that names entities either forgets dropped ones in the restore
//    (drop_local_since) or keeps them (keep_local_so_far).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/array_store.h"
#include "core/context_fwd.h"
#include "core/dict.h"
#include "core/error.h"
#include "core/name.h"
#include "core/object.h"
#include "core/save_stack.h"
#include "core/stack.h"
#include "core/string_store.h"

namespace vorn_core {

struct OpEntry {
  OpHandler handler = nullptr;
  NameId name = 0;  // recorded as the error command when the handler fails
};

// Built-in operators that the execution loop performs itself in their
// commonest case (integers, enough operands, room on the stacks), with the
// very result their handler gives; every other case calls the handler.
// The list gives each its kind and its name; X is called as X(a, kind,
// name) for each, `a` passed through.
#define VORN_INLINE_OPERATORS(X, a)                                                                        \
  X(a, Dup, "dup") X(a, Exch, "exch") X(a, Pop, "pop") X(a, Add, "add") X(a, Sub, "sub") X(a, Mul, "mul")  \
  X(a, Mod, "mod") X(a, Lt, "lt") X(a, Gt, "gt") X(a, Eq, "eq") X(a, Ne, "ne") X(a, If, "if")             \
  X(a, IfElse, "ifelse") X(a, Le, "le") X(a, Ge, "ge") X(a, Not, "not") X(a, And, "and") X(a, Or, "or")   \
  X(a, Xor, "xor") X(a, Neg, "neg") X(a, Abs, "abs") X(a, Idiv, "idiv") X(a, Cvi, "cvi")                  \
  X(a, Index, "index") X(a, Copy, "copy") X(a, Roll, "roll") X(a, Length, "length") X(a, Get, "get")      \
  X(a, Put, "put") X(a, Exec, "exec") X(a, Load, "load")
#define VORN_INLINE_OPERATOR_KIND(a, kind, name) kind,
enum class InlineOp : std::uint8_t { None = 0, VORN_INLINE_OPERATORS(VORN_INLINE_OPERATOR_KIND, 0) };
#undef VORN_INLINE_OPERATOR_KIND
// One kind for every index an Operator object can hold, so that the loop
// looks an operator up without a bounds check.
inline constexpr std::size_t kOperatorIndexCount = 0x10000;


// The engine's synchronous executor (installed by the start-up code): runs
// the object until the execution stack is back at its depth on entry and
// answers Ok, Quit (cancelled), Stop or Exit unwound to the entry depth,
// or an error whose errordict dispatch failed.
using ExecCallback = Status (*)(Context&, PsObject);

// ---- Name lookup cache ----

inline constexpr std::uint64_t kNeverFilled = ~std::uint64_t{0};

// 32 bytes, so that finding an entry is a shift.
struct alignas(32) NameCacheEntry {
  std::uint64_t generation = kNeverFilled;  // valid only while equal to Context::dict_generation
  PsObject value;
};
static_assert(sizeof(NameCacheEntry) == 32);

// How far the name cache grows past the name that made it grow.
inline constexpr std::size_t kNameCacheSlack = 64;

// ---- Known names and dictionaries ----

// The 32 names interned first: their ids are their positions.
enum class WellKnown : NameId {
  Def = 0, True, False, Null, Mark, FontName, FontType, FontMatrix, FontBBox, Encoding, CharStrings,
  Private, FID, PaintType, Subrs, LenIV, NotDef, Metrics, FontDirectory, FindResource, DefineResource,
  UndefineResource, ResourceStatus, ResourceForAll, Category, InstanceType, ResourceDir,
  ResourceExtension, BuildChar, BuildGlyph, StrokeWidth, WMode,
};
inline constexpr std::size_t kWellKnownNameCount = 32;
// The bytes of the well-known names, in id order.
extern const std::array<std::string_view, kWellKnownNameCount> kWellKnownNames;

struct WellKnownDicts {
  EntityId systemdict;
  EntityId globaldict;
  EntityId userdict;
  EntityId errordict;
  EntityId dollar_error;  // $error
  EntityId font_directory;
  EntityId global_resources;
  EntityId local_resources;
  EntityId category_registry;
  EntityId user_params;
  EntityId system_params;
};

// The value both password system parameters start with. A build setting
// (CMake cache variable VORN_DEFAULT_PASSWORD), never a literal in code.
std::string_view default_password() noexcept;

// ---- The context ----

namespace detail {

// Owns the sub-states held apart from the Context's own members. Moving a
// Context moves their contents into new storage, so that a moved-from
// Context stays valid and every member reference stays bound to its own.
struct ContextParts {
  explicit ContextParts(StdStreams streams);
  ContextParts(ContextParts&& o) noexcept;  // takes o's storage
  ~ContextParts();
  ContextParts(const ContextParts&) = delete;
  ContextParts& operator=(const ContextParts&) = delete;
  ContextParts& operator=(ContextParts&&) = delete;
  // New storage holding the moved contents of o's sub-states.
  static ContextParts moved_from(ContextParts& o);
  // Moves o's sub-state contents into this one's.
  void move_contents(ContextParts& o) noexcept;

  // Owned, and destroyed last to first by ~ContextParts: the files outlive
  // everything that writes to them. Plain pointers, so that the includers
  // of this header do not make a smart pointer for each sub-state.
  ContextFiles* files_ = nullptr;
  ContextJob* job_ = nullptr;
  ContextFonts* fonts_ = nullptr;
  ContextPage* page_ = nullptr;
  ContextGraphics* graphics_ = nullptr;

 private:
  ContextParts() noexcept;
};

}  // namespace detail

// The Context's own members: stacks and stores, execution, save levels and
// the known objects.
struct ContextState {
  // Out of line: the save levels hold graphics states.
  ContextState();
  ~ContextState();
  ContextState(ContextState&&) noexcept;
  ContextState& operator=(ContextState&&) noexcept;

  // ======== Stacks ========
  Stack op_stack{500, 256};          // limit 500 until MaxOpStack is set
  Stack exec_stack{250, 250};        // limit 250 until MaxExecStack is set
  std::vector<EntityId> dict_stack;  // bottom first; the bottom three are permanent

  // ======== VM, names ========
  DualStringStore strings;
  DualArrayStore arrays;
  DualDictStore dicts;
  NameTable names;

  // ======== Execution ========
  // Running loops, indexed by Loop entries. Free records are reused. The
  // record is only declared here (core/loop_state.h defines it).
  std::vector<LoopState> loop_states;
  std::vector<OpEntry> operators;        // an Operator object holds an index
  // Per operator index (kOperatorIndexCount of them), set only for the
  // built-in handler of that name; None for every other index.
  std::vector<InlineOp> inline_ops = std::vector<InlineOp>(kOperatorIndexCount, InlineOp::None);
  ExecCallback exec_callback = nullptr;  // see exec_sync
  std::shared_ptr<std::atomic<bool>> cancel;  // null: none
  // The procedure whose elements the engine is running in place (not on the
  // execution stack while one of its operators runs); restore refuses while
  // it is newer than the save.
  std::optional<EntityId> running_procedure;
  std::optional<NameId> error_command;
  bool in_error_dispatch = false;
  // The array the last overflow of the operand stack moved the stack into
  // (the engine's, for its error handler), kept until the next overflow.
  std::optional<EntityId> parked_operands;
  // Error handlers failed inside one another until the dispatch gave up:
  // the run ends as a cancelled one does, and the job driver reports the
  // error recorded in $error. Cleared when a run starts.
  bool handler_limit_reached = false;
  std::optional<std::int32_t> quit_requested;
  // A page the device could not write (a PNG file that cannot be created,
  // say): the job fails and the run ends with exit code 1.
  bool output_failed = false;
  // The warning that the file table's descriptor budget is spent was given.
  bool warned_open_files = false;
  std::uint32_t line_count = 1;
  bool echo = false;
  std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
  // The whole state of rand's generator: rrand answers it and srand sets
  // it, so `rrand srand` resumes the sequence where it was.
  std::uint32_t rand_state = 0;

  // ======== Save and restore ========
  SaveStack save_stack{1};
  std::uint64_t job_save_depth = 0;
  bool vm_global = false;          // allocate new composites in global VM
  bool packing = false;
  std::uint32_t object_format = 0;
  bool init_mode = true;           // def and store skip their access checks while set

  // ======== Known objects ========
  std::vector<NameCacheEntry> name_cache;  // indexed by NameId
  std::uint64_t dict_generation = 0;
  std::array<NameId, kWellKnownNameCount> well_known_names{};
  WellKnownDicts well_known_dicts{};
  std::optional<EntityId> internaldict;
  // Interned once: under a page selection every painting operator looks
  // both up in the page device, and every one whether it is the null
  // device's.
  NameId end_page_name = 0;
  NameId page_count_name = 0;
  NameId null_device_name = 0;
  // Interned once too: every show compares these entries of a font and the
  // font whose glyph cache it shares (font_info.cpp, glyph_cache_owner).
  NameId sfnts_name = 0;
  NameId glyph_directory_name = 0;
  NameId cff_global_subrs_name = 0;

 protected:
  // One mark per synchronous run under way, innermost last, of the local
  // halves and (for the collector) of the global ones.
  std::vector<VmMark> sync_marks_;
  std::vector<VmMark> sync_global_marks_;
  // The file slots there were when each synchronous run began: a
  // collection under way in one closes none of them.
  std::vector<std::size_t> sync_file_marks_;
  // The collector runs once the stores have taken this many bytes since
  // its last run.
  std::uint64_t gc_next_churn_ = std::uint64_t{8} << 20;
  std::uint64_t gc_runs_ = 0;
  std::vector<std::uint8_t> loop_live_;       // per loop_states index: 1 in use
  std::vector<std::uint32_t> free_loops_;     // released indices, reused last first
  std::array<NameId, 2> password_names_{~NameId{0}, ~NameId{0}};
  std::array<NameId, 2> stack_limit_names_{~NameId{0}, ~NameId{0}};
};

class Context : private detail::ContextParts, public ContextState {
 public:
  // A complete new interpreter state: the dictionaries, names and
  // parameters of a fresh interpreter, the dictionary stack [systemdict,
  // globaldict, userdict], empty stacks (operand limit 500, execution limit
  // 250), files over the process's standard streams, output on standard
  // output. Cannot fail.
  Context();
  // The same over the given standard streams (tests inject pipes); the
  // text output goes to `streams.out`.
  explicit Context(StdStreams streams);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;

  // The sub-states' members, by reference. A new member of a sub-state
  // goes into its struct (in its header), here, and into the binding list
  // of the Context's constructor; a member every operator may need goes
  // into ContextState instead.

  // ======== Files (core/context_files.h) ========
  FileStore& files;
  // The interpreter's text output (a ByteSink, core/std_streams.h).
  std::unique_ptr<ByteSink>& output;
  // Whether documents may change the user's files: while false (the
  // default) `deletefile`, `renamefile` and `file` with a writing mode on an
  // operating-system path answer invalidfileaccess and change nothing. The
  // command line's --allow-file-writes sets it.
  bool& allow_file_writes;
  // Whether documents may read any file the user can: while false (the
  // default) `file`, `run`, `status` and `filenameforall` reach only the
  // built-in files, the folders below (canonical paths; the run's input
  // folders) and the resource and font folders the interpreter searches
  // itself. The command line's --allow-file-reads sets it.
  bool& allow_file_reads;
  std::vector<std::string>& readable_folders;

  // ======== Graphics (core/context_graphics.h) ========
  GraphicsState& gstate;
  std::vector<GstateEntry>& gstate_stack;
  std::vector<GraphicsState>& gstate_objects;  // a GState object holds an index
  std::vector<GroupFrame>& group_frames;       // innermost last
  // Frames at or below this count were open before the innermost form or
  // pattern capture began: the procedure being captured cannot close them
  // (its list stands in for theirs while it runs).
  std::size_t& capture_frame_floor;
  // Save id -> open group frames at the save (ordered: restore cuts a tail).
  std::map<std::uint32_t, std::size_t>& save_group_depths;
  std::unordered_map<NameId, OcgRecord>& ocgs;
  std::uint32_t& ocg_counter;

  // ======== Page and device (core/context_page.h) ========
  std::unique_ptr<vorn_graphics::OutputDevice>& device;  // null: none
  // Which page-device dictionary `device` belongs to, and the device that
  // record was made for (a device installed by other means is adopted by
  // the current page device at the next look). See page_device_ops.
  std::optional<EntityId>& device_page_device;
  const vorn_graphics::OutputDevice*& device_bound;
  std::vector<ParkedDevice>& parked_devices;   // oldest first
  vorn_graphics::DisplayList& display_list;    // the page being recorded
  PageListBudget& page_list_budget;            // what display_list holds
  // Where the painting under the null device begins in display_list (set by
  // nulldevice, cleared when a real page cycle takes the list): a showpage
  // there drops what followed, so that a job on the null device runs in
  // flat memory. None when unknown, and then nothing is dropped.
  std::optional<std::size_t>& null_page_start;
  // A count of the elements left out because painting reached no page
  // that a Type 3 glyph's cache entry could not have held (shadings,
  // pattern fills, wrapped lists, text of other fonts): a glyph procedure
  // run meanwhile is cached only while the count stays, as it would be
  // where its painting is kept.
  std::uint64_t& unreplayable_discarded;
  // Pixel size of the last page device made by setpagedevice: the page
  // size when no device answers.
  std::uint32_t& page_width_px;
  std::uint32_t& page_height_px;
  // Set by the driver around its own setpagedevice programs: only then
  // may a request change the device resolution.
  bool& installing_device;
  std::uint32_t& pages_shown;  // number of the last page ended by showpage
  std::vector<PatternData>& patterns;  // a pattern's Implementation is an index
  std::unordered_map<EntityId, vorn_graphics::DisplayList>& form_cache;
  MarkedPictures& marked_pictures;  // pdfmark's /BP ... /EP pictures
  DeviceFactory& device_factory;  // empty: none
  bool& vector_pages;  // the factory's devices write vectors: no pixel limit

  // ======== Fonts and caches (core/context_fonts.h) ========
  std::unordered_map<EntityId, GlyphCache>& glyph_caches;  // by font dictionary
  // A font made by makefont or scalefont -> the font it was first copied
  // from: the copy's outlines are its origin's while both still share the
  // glyph programs.
  std::unordered_map<EntityId, GlyphCacheOrigin>& glyph_cache_origin;
  // Outlines held in all glyph caches together, against the cap.
  std::size_t& glyph_cache_outlines;
  // Roughly the bytes that the Type 3 glyphs and widths of all glyph
  // caches together keep alive, against their cap.
  std::size_t& glyph_cache_type3_weight;
  std::unordered_map<EntityId, JoinedSfnts>& joined_sfnts;  // by font dictionary
  std::optional<std::array<double, 2>>& type3_width;
  std::optional<std::array<double, 4>>& type3_vmetrics;
  std::uint8_t& type3_mode;  // 0 cache device, 1 char width only, 2 nothing
  std::optional<std::uint32_t>& cshow_pending;
  std::uint32_t& next_font_id;
  vorn_graphics::IccCache& icc;

  // ======== Job and driver settings (core/context_job.h) ========
  vorn_graphics::PdfMarkBuffer& pdfmarks;
  std::optional<vorn_common::Sender<vorn_graphics::PageTuple>>& page_sender;
  std::optional<std::string>& job_name;
  std::optional<PageSelection>& page_filter;  // none: every page
  std::optional<std::string>& font_resource_dir;
  std::optional<std::string>& resource_dir;

  NameId well_known(WellKnown n) const noexcept { return well_known_names[static_cast<NameId>(n)]; }

  // The Operator object of the table index, with the inline kind every
  // object of that operator carries.
  PsObject operator_object(std::uint16_t index) const noexcept {
    return PsObject::op(index, static_cast<std::uint8_t>(inline_ops[index]));
  }

  // ======== Dictionary stack and name lookup ========

  // The dictionary key an object stands for: strings become names (interned
  // when new); Null, marks, files, saves, fonts, gstates and the
  // execution-stack types answer TypeCheck.
  std::expected<DictKey, PsError> make_dict_key(const PsObject& key);

  // The value bound to the name in the topmost dictionary of the dictionary
  // stack that has it, through the name cache: a hit is one index and one
  // compare. A miss walks the stack and caches what it finds; absence is
  // never cached.
  [[gnu::always_inline]] std::optional<PsObject> dict_load(NameId name) {
    if (const PsObject* v = cached_value(name)) [[likely]]
      return *v;
    return dict_load_uncached(name);
  }
  // For a name the cache does not answer: the value a search of the
  // stack finds, as the cache entry the search fills; null when no
  // dictionary has the name.
  const PsObject* search_value(NameId name);
  // The cache's answer alone: the value while the name's entry is valid,
  // else null (the caller then asks dict_load).
  [[gnu::always_inline]] const PsObject* cached_value(NameId name) const noexcept {
    // The bound compared in bytes: a count of entries would take a division.
    const auto* first = reinterpret_cast<const unsigned char*>(name_cache.data());
    const auto bytes = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(std::to_address(name_cache.end())) - first);
    const std::size_t at = static_cast<std::size_t>(name) * sizeof(NameCacheEntry);
    if (at < bytes) [[likely]] {
      const NameCacheEntry& e = *reinterpret_cast<const NameCacheEntry*>(first + at);
      if (e.generation == dict_generation) [[likely]]
        return &e.value;
    }
    return nullptr;
  }
  // Names go through the cache; other keys walk the stack uncached.
  std::optional<PsObject> dict_load(const DictKey& key);

  // The topmost dictionary holding the key, with its value. Uncached.
  std::optional<std::pair<EntityId, PsObject>> dict_where(const DictKey& key) const;
  std::optional<std::pair<EntityId, PsObject>> dict_where(NameId name) const;

  // Defines the key in the top dictionary (after its copy-on-write check)
  // and drops the key's name-cache entry. DictStackUnderflow on an empty
  // stack; VMError when the copy-on-write copy cannot be made. No access or
  // capacity check: the operators do it.
  PsResult dict_def(const DictKey& key, const PsObject& value);
  PsResult dict_def(NameId name, const PsObject& value);
  // Replaces the value in the topmost dictionary that has the key (dropping
  // the key's name-cache entry), or defines it like dict_def when none has
  // it.
  PsResult dict_store(const DictKey& key, const PsObject& value);
  PsResult dict_store(NameId name, const PsObject& value);

  // Invalidates every name-cache entry at once. Call it for every change of
  // the dictionary stack, and for changes of dictionaries whose keys are not
  // known one by one, made outside dict_def, dict_store and vm_restore.
  void bump_generation() noexcept { ++dict_generation; }
  // A binding of this name was added, replaced or removed in some
  // dictionary: what a lookup through the dictionary stack finds can only
  // have changed for this name, so only its entry goes. Call it for every
  // such change made outside dict_def and dict_store.
  void forget_name(NameId name) noexcept {
    if (name < name_cache.size()) name_cache[name].generation = kNeverFilled;
  }
  // The same for any key: only name keys are ever cached.
  void forget_key(const DictKey& key) noexcept {
    if (const auto* n = std::get_if<DictKey::Name>(&key.v)) forget_name(n->id);
  }
  // The name was just bound to `value` in the topmost dictionary of the
  // stack that holds it, where a lookup stops first: the cache entry takes
  // the value at once (a variable redefined in a loop is found again
  // without a search).
  void remember_name(NameId name, const PsObject& value) noexcept {
    if (name < name_cache.size()) name_cache[name] = NameCacheEntry{dict_generation, value};
  }

  // ======== Loops ========

  // Registers a running loop; the index goes into its Loop entry. Indices of
  // released records are reused.
  std::uint32_t alloc_loop(LoopState state);
  // The record of a live index; null for an index that is not in use.
  // Templates, as they need the record (core/loop_state.h): a source that
  // calls them without that header fails to compile.
  template <class State = LoopState>
  State* loop_state(std::uint32_t index) noexcept {
    auto& states = static_cast<std::vector<State>&>(loop_states);
    return index < loop_live_.size() && loop_live_[index] ? &states[index] : nullptr;
  }
  template <class State = LoopState>
  const State* loop_state(std::uint32_t index) const noexcept {
    const auto& states = static_cast<const std::vector<State>&>(loop_states);
    return index < loop_live_.size() && loop_live_[index] ? &states[index] : nullptr;
  }
  // Frees the record (its snapshots go at once) for reuse. Releasing an
  // index not in use does nothing.
  void release_loop(std::uint32_t index);
  // loop_live_ has a byte per record.
  std::size_t live_loop_count() const noexcept { return loop_live_.size() - free_loops_.size(); }

  // Execution-stack removal that releases the records of Loop entries:
  // pops the top entry / drops every entry above depth n / clears.
  PsObject exec_pop();
  void exec_truncate(std::size_t n);
  void exec_clear() { exec_truncate(0); }

  // ======== Synchronous execution ========

  // Runs the object through the installed executor until the execution
  // stack is back at its depth on entry, and answers its status. Without an
  // executor the process ends with "exec_sync not initialized".
  // Re-entrant: hold no reference into the Context across the call.
  Status exec_sync(PsObject obj);
  // Runs a data-source procedure once (of an image, of a filter): the
  // string it leaves on top is popped and is the next piece of its data;
  // an empty string is popped and ends the data, as does anything else
  // on top (which stays) or an empty stack (none). Its failure (an error,
  // stop, exit or quit) is the error.
  std::expected<std::optional<PsObject>, PsError> call_data_source(PsObject proc);

  // ======== Pages ========

  // Moves the page list out and leaves an empty one (colour mode 0). With a
  // page sender, first sends a copy of it with the page resolution and the
  // device's size (or page_width_px x page_height_px); a viewer that has
  // gone is ignored. Open group frames are not touched.
  vorn_graphics::DisplayList take_display_list();
  // The first HWResolution entry of the page device, 72 when there is none.
  double current_page_dpi() const;

  // ======== Save and restore ========

  // Pushes a save level (graphics state, gsave stack, dictionary-stack
  // depth, packing, allocation mode, object format) and a gsave entry made
  // by save; answers the Save object. LimitCheck only once 2^32 - 1 save
  // ids have been used.
  std::expected<PsObject, PsError> vm_save();
  // Undoes every copy-on-write copy of the level with that id and of every
  // newer level, newest first, and restores the level's snapshot; cuts the
  // dictionary stack back to its depth; invalidates the name cache. Then
  // the local halves of the stores drop what was made since the save
  // (never what a synchronous run still under way started with, nor what
  // keep_local_so_far kept), and the caches keyed by a dropped dictionary
  // go, so that a reused entity row can never show an old object.
  // InvalidRestore, with nothing changed, for an unknown id. The operator
  // checks the other reasons to refuse first: nothing on the stacks may
  // refer to what is dropped.
  PsResult vm_restore(std::uint32_t save_id);

  // How far the local stores reach now.
  VmMark vm_mark() const noexcept;
  // Whether the local entity of that kind was dropped by a restore (its row
  // is beyond the table now).
  bool entity_dropped(SaveKind kind, EntityId e) const noexcept;

  // Everything in local VM now outlives every later restore: for what the
  // interpreter keeps beyond VM's own save and restore (resource
  // definitions, gstate objects), which may refer to any of it. Later
  // writes into these entities are copied at the first write like those
  // of entities older than the save, so a restore still undoes them.
  void keep_local_so_far();
  // A definition that outlives every restore (a font in FontDirectory, a
  // font or CIDFont instance): written straight into the key table with
  // no save record, after keep_local_so_far, so that what the value refers
  // to is not given back by the next restore either.
  void define_lasting(EntityId dict, const DictKey& key, const PsObject& value);

  // Before writing into an entity: a local entity that existed before the
  // innermost save and was not yet saved at its level is saved now, so
  // that restore can give its old contents back. Strings and arrays save
  // the blocks of the elements written, [offset, offset + length) counted
  // in the entity (a view's own offset included), or a whole view; a
  // dictionary is copied whole. VMError (nothing written) when the copy
  // cannot be made; the write must then not happen.
  [[nodiscard]] PsResult cow_check_string(EntityId e, std::uint32_t offset, std::uint32_t length) {
    if (!string_write_saves(e)) [[likely]]
      return {};
    return save_elements_slow(SaveKind::String, e, offset, length);
  }
  // Whether the check above saves anything before a write into the string
  // or array entity: only for a local one older than the innermost save
  // and not yet saved at its level.
  [[nodiscard]] bool string_write_saves(EntityId e) const {
    return !e.is_global() && !save_stack.levels.empty() &&
           strings.local.meta(e.index()).save_level < save_stack.levels.back().level;
  }
  [[nodiscard]] bool array_write_saves(EntityId e) const {
    return !e.is_global() && !save_stack.levels.empty() &&
           arrays.local.meta(e.index()).save_level < save_stack.levels.back().level;
  }
  [[nodiscard]] PsResult cow_check_string(const PsObject& view) {
    return cow_check_string(view.entity(), view.view_offset(), view.view_length());
  }
  [[nodiscard]] PsResult cow_check_array(EntityId e, std::uint32_t offset, std::uint32_t length) {
    if (!array_write_saves(e)) [[likely]]
      return {};
    return save_elements_slow(SaveKind::Array, e, offset, length);
  }
  [[nodiscard]] PsResult cow_check_array(const PsObject& view) {
    return cow_check_array(view.entity(), view.view_offset(), view.view_length());
  }
  [[nodiscard]] PsResult cow_check_dict(EntityId e) {
    if (e.is_global() || save_stack.levels.empty()) [[likely]]
      return {};
    if (dicts.local.meta(e.index()).save_level >= save_stack.levels.back().level) return {};
    return copy_dict_slow(e);
  }

  // ======== Reclaiming storage ========
  // Strings, arrays and dictionaries that nothing reaches any more are
  // freed, their rows and storage taken by later allocations. What reaches
  // them: the three stacks, the dictionaries the Context knows, the save
  // levels with their graphics states and saved copies, the graphics
  // states and gstate objects, the running loops and procedure, and every
  // id the Context keeps for a device. The caches kept beside VM (glyphs,
  // joined sfnts, forms) do not keep a dictionary alive: their entries go
  // with it. Inside a synchronous run whatever existed when it began is
  // kept as it is, since its caller may hold ids of it.
  //
  // Only at points where no operator is half done: between the entries
  // the execution loop pops, and in operators that hold no id of their own
  // (vmreclaim). `running` is the procedure the loop runs in place.
  void collect_garbage(bool include_global, std::optional<EntityId> running = std::nullopt);
  // Whether the stores have grown enough since the last collection that
  // the loop should collect now.
  [[gnu::always_inline]] bool gc_due() const noexcept { return gc_churn() >= gc_next_churn_; }
  // Bytes the stores have taken since the last collection.
  [[gnu::always_inline]] std::uint64_t gc_churn() const noexcept {
    return strings.local.churn() + strings.global.churn() + arrays.local.churn() + arrays.global.churn() +
           dicts.local.churn() + dicts.global.churn();
  }
  // For an operator that holds no id (array and string, which take a
  // count): the collection that allocating `bytes` would make due runs
  // before the allocation instead of after it. Run after it, it finds the
  // new object live above the garbage it was made beside and slides it
  // down over that garbage: a program making and dropping large objects
  // copied each one once more (200 temporary arrays of 10,000,000
  // elements moved 32 GB). The next collection is then due once the
  // stores have taken as many bytes again as they hold with the new one.
  void collect_before_allocating(std::uint64_t bytes);
  std::uint64_t gc_runs() const noexcept { return gc_runs_; }
  // Bytes the live entities of the stores hold.
  std::uint64_t vm_live_bytes() const noexcept;

  // ======== Allocation in the current VM ========
  // In the half the allocation mode (vm_global) chooses, stamped with the
  // innermost save; objects literal with new-composite attributes (plus the
  // global bit in global VM). VMError past the store limits.

  std::expected<PsObject, PsError> new_string(std::span<const std::uint8_t> bytes);
  std::expected<PsObject, PsError> new_string(std::string_view bytes) {
    return new_string(DualStringStore::as_bytes(bytes));
  }
  std::expected<PsObject, PsError> new_string_zeroed(std::uint32_t length);
  std::expected<PsObject, PsError> new_array(std::span<const PsObject> elements);
  std::expected<PsObject, PsError> new_array_nulls(std::uint32_t length);
  PsObject new_dict(std::uint32_t capacity, std::string_view name = {});

  // ======== Scanner objects ========

  // The object of a scanned token: numbers and names as they are (an
  // executable name stays executable), strings as new strings of the
  // current VM, "[" "]" "<<" ">>" as executable names; an immediate name is
  // looked up at once through dict_load (Undefined when nothing defines
  // it). ProcBegin, ProcEnd and Binary answer SyntaxError: the callers
  // collect procedures and parse binary tokens themselves.
  std::expected<PsObject, PsError> token_to_object(Token&& token);

  // ======== Parameters ========

  // Whether the key of SystemParams is one of the two passwords, which
  // currentsystemparams, printing and logging must never show.
  bool is_password_param(NameId key) const noexcept {
    return key == password_names_[0] || key == password_names_[1];
  }
  // The user parameters "MaxOpStack" and "MaxExecStack", which every
  // restore reads back.
  NameId max_op_stack_name() const noexcept { return stack_limit_names_[0]; }
  NameId max_exec_stack_name() const noexcept { return stack_limit_names_[1]; }
  // Compares a supplied password with the system parameter "StartJobPassword"
  // or "SystemParamsPassword" without handing the stored value out. A
  // parameter that is missing or not a string matches nothing.
  bool password_matches(std::string_view param, std::span<const std::uint8_t> supplied) const;

 private:
  Context(detail::ContextParts&& parts, ContextState&& state) noexcept;
  void build_initial_state();
  // The file table runs its procedure data sources through this Context.
  void bind_procedure_sources() noexcept;
  std::optional<PsObject> dict_load_uncached(NameId name);
  void cache_name(NameId name, const PsObject& value);
  PsResult copy_dict_slow(EntityId e);
  PsResult save_elements_slow(SaveKind kind, EntityId e, std::uint32_t offset, std::uint32_t length);
  void drop_local_since(const SaveLevel& restored);
  // Whether restoring the removed levels (outermost first) can change what
  // a name finds through the dictionary stack.
  bool restore_changes_lookups(const std::vector<SaveLevel>& removed) const;
  // Rows freed by a collection are reused only above the innermost save's
  // and synchronous run's marks, where a restore drops what is made.
  void refresh_reuse_floors() noexcept;
  template <class Key>
  void remember_binding(const Key& key, const PsObject& value) noexcept;
  template <class Key>
  PsResult def_in_top(const Key& key, const PsObject& value);
  template <class Key>
  PsResult store_impl(const Key& key, const PsObject& value);
};

}  // namespace vorn_core
