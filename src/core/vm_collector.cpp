// The collector of the VM stores: marks every string, array and dictionary
// that the interpreter can still reach, frees the rest and slides the
// survivors' storage together (Context::collect_garbage).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/context_core.h"
#include "core/context_files.h"
#include "core/context_fonts.h"
#include "core/context_page.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "core/loop_state.h"
#include "core/pattern_data.h"

namespace vorn_core {
namespace {
namespace collection {

constexpr std::size_t kKinds = 3;  // SaveKind: String, Array, Dict

// One byte per row of each store half: 1 once the row is reached.
class Marker {
 public:
  explicit Marker(const Context& ctx) : ctx_(ctx) {
    rows(SaveKind::String, false).assign(ctx.strings.local.entity_count(), 0);
    rows(SaveKind::String, true).assign(ctx.strings.global.entity_count(), 0);
    rows(SaveKind::Array, false).assign(ctx.arrays.local.entity_count(), 0);
    rows(SaveKind::Array, true).assign(ctx.arrays.global.entity_count(), 0);
    rows(SaveKind::Dict, false).assign(ctx.dicts.local.entity_count(), 0);
    rows(SaveKind::Dict, true).assign(ctx.dicts.global.entity_count(), 0);
    files_.assign(ctx.files.size(), 0);
  }

  // One byte per file slot: 1 once a file object of the slot is reached.
  std::vector<std::uint8_t>& files() { return files_; }

  std::vector<std::uint8_t>& rows(SaveKind kind, bool global) {
    return marks_[static_cast<std::size_t>(kind)][global ? 1 : 0];
  }

  void object(const PsObject& o) {
    switch (o.type()) {
      case ObjType::String: entity(SaveKind::String, o.entity()); break;
      case ObjType::Array:
      case ObjType::PackedArray:
      case ObjType::Continuation: entity(SaveKind::Array, o.entity()); break;
      case ObjType::Dict:
      case ObjType::DictPop: entity(SaveKind::Dict, o.entity()); break;
      case ObjType::File:
        if (o.index() < files_.size()) files_[o.index()] = 1;
        break;
      default: break;
    }
  }
  void object(const std::optional<PsObject>& o) {
    if (o) object(*o);
  }
  void key(const DictKey& k) {
    if (const auto* c = std::get_if<DictKey::Composite>(&k.v))
      entity(c->kind == DictKey::CompositeKind::Dict ? SaveKind::Dict : SaveKind::Array, c->entity);
  }

  void entity(SaveKind kind, EntityId e) {
    std::vector<std::uint8_t>& marks = rows(kind, e.is_global());
    const std::uint32_t i = e.index();
    // An id beyond the table or of a freed row names nothing any more.
    if (i >= marks.size() || marks[i] != 0 || is_free(kind, e)) return;
    marks[i] = 1;
    if (kind != SaveKind::String) pending_.push_back({kind, e});
  }

  // Every row below the count, free ones aside, as a root.
  void rows_below(SaveKind kind, bool global, std::size_t count) {
    const std::size_t n = std::min(count, rows(kind, global).size());
    for (std::size_t i = 0; i < n; ++i) entity(kind, EntityId::make(static_cast<std::uint32_t>(i), global));
  }

  void graphics_state(const GraphicsState& g) {
    color_space(g.color_space);
    object(g.pattern_dict);
    object(g.color_rendering);
    object(g.screen_proc);
    object(g.halftone_dict);
    if (g.color_screen_params)
      for (const ScreenParams& p : *g.color_screen_params) object(p.proc);
    object(g.transfer_proc);
    if (g.color_transfer_procs)
      for (const PsObject& p : *g.color_transfer_procs) object(p);
    object(g.black_generation_proc);
    object(g.undercolor_removal_proc);
    object(g.font);
    object(g.root_font);
    if (g.page_device) entity(SaveKind::Dict, *g.page_device);
  }

  void color_space(const ColorSpace& cs) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, ColorSpace::Indexed>) {
            object(s.lookup_proc);
            if (s.base.get() != nullptr) color_space(*s.base);
          } else if constexpr (std::is_same_v<S, ColorSpace::CIEBasedABC> || std::is_same_v<S, ColorSpace::CIEBasedA> ||
                               std::is_same_v<S, ColorSpace::CIEBasedDEF> ||
                               std::is_same_v<S, ColorSpace::CIEBasedDEFG> || std::is_same_v<S, ColorSpace::ICCBased>) {
            entity(SaveKind::Dict, s.dict);
          } else if constexpr (std::is_same_v<S, ColorSpace::Separation> || std::is_same_v<S, ColorSpace::DeviceN>) {
            object(s.tint_transform);
            if (s.alternate.get() != nullptr) color_space(*s.alternate);
          } else if constexpr (std::is_same_v<S, ColorSpace::Pattern>) {
            if (s.base) color_space(*s.base);
          }
        },
        cs.v);
  }

  void loop(const LoopState& l) {
    object(l.proc);
    object(l.target);
    if (l.dict_keys)
      for (const DictKey& k : *l.dict_keys) key(k);
    for (const PsObject& p : l.path_procs) object(p);
  }

  // Marks what the reached arrays and dictionaries hold, until nothing new
  // is reached.
  void drain() {
    while (!pending_.empty()) {
      const auto [kind, e] = pending_.back();
      pending_.pop_back();
      if (kind == SaveKind::Array) {
        const ArrayStore& half = ctx_.arrays.half(e);
        const EntityMeta& m = half.meta(e.index());
        for (const PsObject& o : half.get(e.index(), 0, m.length)) object(o);
      } else {
        ctx_.dicts.entry(e).map.trace([&](const PsObject& v) { object(v); },
                                      [&](EntityId k, bool is_dict) {
                                        entity(is_dict ? SaveKind::Dict : SaveKind::Array, k);
                                      });
      }
    }
  }

 private:
  bool is_free(SaveKind kind, EntityId e) const {
    switch (kind) {
      case SaveKind::String: return ctx_.strings.half(e).is_free(e.index());
      case SaveKind::Array: return ctx_.arrays.half(e).is_free(e.index());
      case SaveKind::Dict: return ctx_.dicts.half(e).is_free(e.index());
    }
    return true;
  }

  struct Pending {
    SaveKind kind;
    EntityId e;
  };
  const Context& ctx_;
  std::array<std::array<std::vector<std::uint8_t>, 2>, kKinds> marks_;
  std::vector<Pending> pending_;
  std::vector<std::uint8_t> files_;
};

// Closes the files that nothing reaches, so that a document that opens
// files and drops them does not hold every descriptor until its job ends.
// A filter reached keeps what it reads or writes; an encode filter,
// reached or not, is left to finish its data where the program or the
// restore closes it, and keeps its target. The standard files, and the
// slots there were when a synchronous run under way began, stay.
// Only the slots that may be open are walked: a closed one has nothing to
// close and no filter link (walking every slot there ever was made each
// collection of a job that opens and drops many files longer than the
// last).
void close_unreached_files(FileStore& files, std::vector<std::uint8_t>& reached, std::size_t pinned) {
  constexpr std::uint32_t kFirst = 3;
  const std::vector<std::uint32_t>& open = files.open_slots();
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    const std::uint32_t index = *it;
    if (index < kFirst || index >= reached.size()) continue;
    if (files.is_encode_filter(index)) reached[index] = 1;
    if (reached[index] == 0) continue;
    // A filter's slot is older than the filter: one pass from the newest
    // down follows a chain to its end.
    if (const auto link = files.filter_link(index); link && *link < reached.size()) reached[*link] = 1;
  }
  for (const std::uint32_t index : open) {
    if (index < std::max<std::size_t>(kFirst, pinned) || index >= reached.size()) continue;
    if (reached[index] != 0 || files.entry(index).kind() == FileKind::Closed) continue;
    (void)files.close(index);
  }
}

// A collection runs when the stores have taken as many bytes again as the
// live ones hold, and never more often than every few MiB: the work of a
// collection goes with what is live, so its share of each allocation stays
// the same however long the job runs.
constexpr std::uint64_t kMinChurn = std::uint64_t{8} << 20;

}  // namespace collection
}  // namespace

std::uint64_t Context::vm_live_bytes() const noexcept {
  return strings.local.live_bytes() + strings.global.live_bytes() + arrays.local.live_bytes() +
         arrays.global.live_bytes() + dicts.local.live_bytes() + dicts.global.live_bytes();
}

void Context::collect_garbage(bool include_global, std::optional<EntityId> running) {
  collection::Marker marker(*this);

  // ---- Roots ----
  for (const PsObject& o : op_stack.items()) marker.object(o);
  for (const PsObject& o : exec_stack.items()) marker.object(o);
  for (const EntityId d : dict_stack) marker.entity(SaveKind::Dict, d);
  const WellKnownDicts& w = well_known_dicts;
  for (const EntityId d : {w.systemdict, w.globaldict, w.userdict, w.errordict, w.dollar_error, w.font_directory,
                           w.global_resources, w.local_resources, w.category_registry, w.user_params,
                           w.system_params})
    marker.entity(SaveKind::Dict, d);
  if (internaldict) marker.entity(SaveKind::Dict, *internaldict);
  if (running) marker.entity(SaveKind::Array, *running);
  if (running_procedure) marker.entity(SaveKind::Array, *running_procedure);
  if (parked_operands) marker.entity(SaveKind::Array, *parked_operands);
  if (device_page_device) marker.entity(SaveKind::Dict, *device_page_device);
  for (const ParkedDevice& p : parked_devices)
    if (p.page_device) marker.entity(SaveKind::Dict, *p.page_device);
  for (std::size_t i = 0; i < loop_states.size(); ++i)
    if (loop_live_[i]) marker.loop(loop_states[i]);
  for (const NameCacheEntry& e : name_cache)
    if (e.generation == dict_generation) marker.object(e.value);
  // The procedures of data sources: their filters call them as they are
  // read, long after `filter` returned.
  for (const std::uint32_t index : files.open_slots())
    if (const auto proc = files.source_procedure(index)) marker.object(*proc);

  marker.graphics_state(gstate);
  for (const PatternData& p : patterns) {
    if (!p.pending) continue;
    marker.object(p.pending->paint_proc);
    marker.object(p.pending->pattern);
    if (p.pending->state) marker.graphics_state(*p.pending->state);
  }
  for (const GstateEntry& e : gstate_stack) marker.graphics_state(e.state);
  for (const GraphicsState& g : gstate_objects) marker.graphics_state(g);
  for (const SaveLevel& level : save_stack.levels) {
    if (level.gstate.get() != nullptr) marker.graphics_state(*level.gstate);
    for (const GstateEntry& e : level.gstate_stack) marker.graphics_state(e.state);
    for (const SaveRecord& r : level.records) {
      marker.entity(r.kind, EntityId::make(r.entity, false));
      marker.entity(r.kind, r.copy);
    }
  }
  // A restore writes the saved blocks back: their entities stay, and so
  // does what the old elements refer to.
  for (const SavedBlock& b : save_stack.saved_strings.blocks)
    marker.entity(SaveKind::String, EntityId::make(b.entity, false));
  for (const SavedBlock& b : save_stack.saved_arrays.blocks)
    marker.entity(SaveKind::Array, EntityId::make(b.entity, false));
  for (const PsObject& o : save_stack.saved_arrays.elements) marker.object(o);

  // What a synchronous run under way started with stays: its caller may
  // hold ids of it. Without the global half, all of it stays.
  VmMark pinned_local;
  VmMark pinned_global;
  if (!sync_marks_.empty()) pinned_local = sync_marks_.back();
  if (!sync_global_marks_.empty()) pinned_global = sync_global_marks_.back();
  if (!include_global)
    pinned_global = VmMark{strings.global.entity_count(), strings.global.element_count(),
                           arrays.global.entity_count(),  arrays.global.element_count(),
                           dicts.global.entity_count(),   dicts.global.record_count()};
  marker.rows_below(SaveKind::String, false, pinned_local.string_entities);
  marker.rows_below(SaveKind::Array, false, pinned_local.array_entities);
  marker.rows_below(SaveKind::Dict, false, pinned_local.dict_entities);
  marker.rows_below(SaveKind::String, true, pinned_global.string_entities);
  marker.rows_below(SaveKind::Array, true, pinned_global.array_entities);
  marker.rows_below(SaveKind::Dict, true, pinned_global.dict_entities);
  marker.drain();
  collection::close_unreached_files(files, marker.files(),
                                    sync_file_marks_.empty() ? 0 : sync_file_marks_.back());

  // ---- Caches beside VM: their entries go with their dictionary ----
  const auto dict_freed = [&](EntityId e) {
    const std::vector<std::uint8_t>& m = marker.rows(SaveKind::Dict, e.is_global());
    return e.index() < m.size() && m[e.index()] == 0;
  };
  fonts_->drop_glyph_caches(dict_freed);
  std::erase_if(glyph_cache_origin, [&](const auto& kv) { return dict_freed(kv.first) || dict_freed(kv.second.origin); });
  std::erase_if(joined_sfnts, [&](const auto& kv) { return dict_freed(kv.first); });
  std::erase_if(form_cache, [&](const auto& kv) { return dict_freed(kv.first); });

  // ---- Sweep ----
  // One half of VM, and the marks of storage positions kept for it moved
  // to where the sweep slid the storage.
  const auto sweep = [&](bool global, const VmMark& pinned, auto&& remap_marks) {
    const auto half = [global](auto& dual) -> auto& { return global ? dual.global : dual.local; };
    const StorageRemap s = half(strings).collect(marker.rows(SaveKind::String, global),
                                                        pinned.string_entities, pinned.string_elements);
    const StorageRemap a = half(arrays).collect(marker.rows(SaveKind::Array, global),
                                                       pinned.array_entities, pinned.array_elements);
    const StorageRemap d =
        half(dicts).collect(marker.rows(SaveKind::Dict, global), pinned.dict_entities, pinned.dict_records);
    remap_marks([&](VmMark& m) {
      m.string_elements = static_cast<std::size_t>(s.map(m.string_elements));
      m.array_elements = static_cast<std::size_t>(a.map(m.array_elements));
      m.dict_records = static_cast<std::size_t>(d.map(m.dict_records));
    });
  };
  sweep(false, pinned_local, [&](const auto& remap) {
    for (SaveLevel& level : save_stack.levels) remap(level.vm);
    for (VmMark& m : sync_marks_) remap(m);
  });
  if (include_global)
    sweep(true, pinned_global, [&](const auto& remap) {
      for (VmMark& m : sync_global_marks_) remap(m);
    });

  ++gc_runs_;
  gc_next_churn_ = std::max(collection::kMinChurn, vm_live_bytes());
}

void Context::collect_before_allocating(std::uint64_t bytes) {
  // Small objects are not worth a collection of their own.
  if (bytes < collection::kMinChurn) return;
  if (gc_churn() + bytes < gc_next_churn_) return;
  collect_garbage(true);
  gc_next_churn_ = std::max(gc_next_churn_, vm_live_bytes() + bytes);
}

}  // namespace vorn_core
