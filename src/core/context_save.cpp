// Save and restore of the Context: the copies undone, the files closed and
// the entities and caches dropped since the save. The levels' snapshots of
// the graphics state and the gsave stack are the save stack's
// (core/save_stack.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/context_core.h"
#include "core/context_files.h"
#include "core/context_fonts.h"
#include "core/context_page.h"
#include "core/glyph_cache.h"
#include "core/pattern_data.h"
#include "graphics/device.h"

namespace vorn_core {
namespace {
namespace saved_writes {

// Gives back the blocks that the levels from the one whose blocks begin at
// `from` saved, newest first, so that an element saved at several levels
// ends with its oldest contents; an entity a block completed gets its save
// level from before. The record is cut back to where that level began.
template <class T>
void put_back(FlatStore<T>& store, SavedElements<T>& saved, std::size_t from, std::uint32_t block) {
  // When every level's blocks go, the tables are emptied at once, unless
  // they are so sparse that clearing them costs more than the erasures.
  const auto cheaper_to_clear = [](const SavedBlockTable& t) { return t.capacity() <= 16 * t.size(); };
  const bool clear_saved = from == 0 && cheaper_to_clear(saved.saved);
  const bool clear_counts = from == 0 && cheaper_to_clear(saved.counts);
  for (std::size_t i = saved.blocks.size(); i > from; --i) {
    const SavedBlock& b = saved.blocks[i - 1];
    const std::span<T> live = store.get_mut(b.entity, b.first, b.count);
    std::copy_n(saved.elements.begin() + static_cast<std::ptrdiff_t>(b.at), b.count, live.begin());
    if (b.raised) store.set_save_level(b.entity, b.prev_level);
    if (b.one_of_many) {
      if (!clear_saved) saved.saved.erase(SavedBlockKey{b.level, b.entity, b.first / block});
      if (!clear_counts) saved.counts.erase(SavedBlockKey{b.level, b.entity, 0});
    }
  }
  if (clear_saved) saved.saved.clear();
  if (clear_counts) saved.counts.clear();
  if (from >= saved.blocks.size()) return;
  saved.elements.resize(saved.blocks[from].at);
  saved.blocks.resize(from);
  // Room for the next levels' blocks stays, unless the last ones were
  // many more than what is left.
  constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
  if (saved.elements.capacity() * sizeof(T) > kKeepBytes && saved.elements.capacity() > 2 * saved.elements.size())
    std::vector<T>(saved.elements).swap(saved.elements);
  if (saved.blocks.capacity() * sizeof(SavedBlock) > kKeepBytes && saved.blocks.capacity() > 2 * saved.blocks.size())
    std::vector<SavedBlock>(saved.blocks).swap(saved.blocks);
  // The tables of blocks go once empty, past a size that rounds of a few
  // thousand blocks fill again without growing.
  constexpr std::size_t kKeepTableBytes = std::size_t{64} << 10;
  if (saved.saved.bytes() > kKeepTableBytes) saved.saved.release();
  if (saved.counts.bytes() > kKeepTableBytes) saved.counts.release();
}

}  // namespace saved_writes
}  // namespace

std::expected<PsObject, PsError> Context::vm_save() {
  auto id = save_stack.take_id();
  if (!id) return std::unexpected(id.error());
  SaveLevel level(gstate);
  level.dict_depth = dict_stack.size();
  level.file_count = static_cast<std::uint32_t>(files.size());
  level.pattern_count = patterns.size();
  level.vm = vm_mark();
  level.id = *id;
  level.object_format = object_format;
  level.packing = packing;
  level.vm_global = vm_global;
  save_stack.push_with_graphics(std::move(level), gstate, gstate_stack);
  refresh_reuse_floors();
  return SaveStack::save_object(*id);
}

PsResult Context::vm_restore(std::uint32_t save_id) {
  const auto pos = save_stack.find(save_id);
  if (!pos) return std::unexpected(PsError::InvalidRestore);
  std::vector<SaveLevel> removed = save_stack.cut(*pos);
  const bool lookups_change = restore_changes_lookups(removed);
  for (auto level = removed.rbegin(); level != removed.rend(); ++level) {
    for (auto rec = level->records.rbegin(); rec != level->records.rend(); ++rec) {
      dicts.local.swap_storage(rec->entity, rec->copy.index());
      dicts.local.set_save_level(rec->entity, rec->prev_level);
    }
  }
  const SaveLevel& oldest = removed.front();
  SavedElements<std::uint8_t>& saved_strings = save_stack.saved_strings;
  SavedElements<PsObject>& saved_arrays = save_stack.saved_arrays;
  if (saved_strings.blocks.size() > oldest.saved_strings_from ||
      saved_arrays.blocks.size() > oldest.saved_arrays_from) {
    saved_writes::put_back(strings.local, saved_strings, oldest.saved_strings_from, kSavedStringBlock);
    saved_writes::put_back(arrays.local, saved_arrays, oldest.saved_arrays_from, kSavedArrayBlock);
    save_stack.saved_charge.set(saved_strings.bytes() + saved_arrays.bytes());
  }
  SaveLevel& restored = removed.front();
  packing = restored.packing;
  vm_global = restored.vm_global;
  object_format = restored.object_format;
  restored.restore_graphics(gstate, gstate_stack);
  if (dict_stack.size() > restored.dict_depth) dict_stack.resize(restored.dict_depth);
  // Files opened in local VM since the save go with it; without this a
  // long job (every page of a DSC document is a save level) runs out of
  // descriptors.
  // The files being executed (the program that runs this restore, an
  // executive's statement) stay open whenever they were opened.
  std::vector<std::uint32_t> running;
  for (const PsObject& e : exec_stack.items())
    if (e.is(ObjType::File)) running.push_back(e.index());
  files.close_local_since(restored.file_count, running);
  drop_local_since(restored);
  // A procedure data source left open (of a filter made in global VM)
  // whose procedure the restore dropped goes with it: its filter then
  // finds the end of its data.
  for (const std::uint32_t index : files.open_slots())
    if (const auto proc = files.source_procedure(index); proc && entity_dropped(SaveKind::Array, proc->entity()))
      (void)files.close(index);
  refresh_reuse_floors();
  if (lookups_change) ++dict_generation;
  return {};
}

// What a name finds through the dictionary stack changes with a restore
// only where the stack loses dictionaries, or one on it gets its old
// contents back or was made since the save (and goes with it): every other
// binding a lookup reaches, and the value it holds, was there before the
// save and stays.
bool Context::restore_changes_lookups(const std::vector<SaveLevel>& removed) const {
  const SaveLevel& restored = removed.front();
  if (dict_stack.size() > restored.dict_depth) return true;
  for (const EntityId d : dict_stack) {
    if (d.is_global()) continue;
    if (d.index() >= dicts.local.entity_count() || dicts.local.meta(d.index()).save_id >= restored.id) return true;
    for (const SaveLevel& level : removed)
      for (const SaveRecord& rec : level.records)
        if (rec.kind == SaveKind::Dict && rec.entity == d.index()) return true;
  }
  return false;
}

void Context::drop_local_since(const SaveLevel& restored) {
  // Caches that describe dictionaries made since the save go first, while
  // their rows can still be read.
  auto newer_dict = [&](EntityId e) {
    return !e.is_global() && (e.index() >= dicts.local.entity_count() || dicts.local.meta(e.index()).save_id >= restored.id);
  };
  fonts_->drop_glyph_caches(newer_dict);
  std::erase_if(glyph_cache_origin, [&](const auto& kv) { return newer_dict(kv.first); });
  std::erase_if(joined_sfnts, [&](const auto& kv) { return newer_dict(kv.first); });
  std::erase_if(form_cache, [&](const auto& kv) { return newer_dict(kv.first); });
  // A pattern made since the save and never painted would run a PaintProc
  // and a graphics state that the restore may free: it paints nothing now.
  for (std::size_t i = restored.pattern_count; i < patterns.size(); ++i) patterns[i].pending.reset();

  // Never below what a synchronous run under way started with, nor below
  // what was made to outlive every restore.
  VmMark keep = restored.vm;
  if (!sync_marks_.empty()) keep = VmMark::max(keep, sync_marks_.back());
  keep.string_entities = std::max(keep.string_entities, strings.local.kept_entities());
  keep.string_elements = std::max(keep.string_elements, strings.local.kept_elements());
  keep.array_entities = std::max(keep.array_entities, arrays.local.kept_entities());
  keep.array_elements = std::max(keep.array_elements, arrays.local.kept_elements());
  keep.dict_entities = std::max(keep.dict_entities, dicts.local.kept_entities());
  keep.dict_records = std::max(keep.dict_records, dicts.local.kept_records());
  strings.local.truncate(keep.string_entities, keep.string_elements);
  arrays.local.truncate(keep.array_entities, keep.array_elements);
  dicts.local.truncate(keep.dict_entities, keep.dict_records);

  // Ids of dropped dictionaries held outside VM: a reused row must not be
  // taken for them.
  auto dropped = [&](EntityId e) { return entity_dropped(SaveKind::Dict, e); };
  std::erase_if(parked_devices, [&](const ParkedDevice& p) { return p.page_device && dropped(*p.page_device); });
  if (device_page_device && dropped(*device_page_device)) device_page_device.reset();
  if (internaldict && dropped(*internaldict)) internaldict.reset();
  if (running_procedure && entity_dropped(SaveKind::Array, *running_procedure)) running_procedure.reset();
  if (parked_operands && entity_dropped(SaveKind::Array, *parked_operands)) parked_operands.reset();
}

}  // namespace vorn_core
