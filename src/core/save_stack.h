#pragma once
// The active save levels of an interpreter: one SaveLevel per save, with its
// snapshot of the graphics state and the interpreter settings, and one
// SaveRecord per copy-on-write copy made while it was the innermost level.
// How levels are pushed and undone is the Context's save and restore.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "common/box.h"
#include "core/entity_table.h"
#include "core/error.h"
#include "core/object.h"

namespace vorn_core {

struct GraphicsState;
struct GstateEntry;

// Store of a copied entity.
enum class SaveKind : std::uint8_t { String = 0, Array = 1, Dict = 2 };

// A dictionary copied whole at its first write under a level.
struct SaveRecord {
  std::uint32_t entity = 0;  // index of the local entity that was written
  EntityId copy;             // the entity holding the saved contents
  SaveKind kind = SaveKind::String;
  std::uint32_t prev_level = 0;  // the entity's save level before the copy raised it
};

// Strings and arrays are saved by blocks rather than whole: a write into a
// large entity saves the blocks it changes, so that memory grows with what
// a level writes, not with the size of what it writes into (a program that
// nests thousands of saves, each writing one element of one large array,
// would otherwise hold a copy of the array per level).
inline constexpr std::uint32_t kSavedStringBlock = 1024;  // bytes
inline constexpr std::uint32_t kSavedArrayBlock = 64;     // elements

// The old contents of one block (or of a whole entity) of an older local
// entity, saved before a level's first write into it.
struct SavedBlock {
  std::uint32_t entity = 0;      // index of the local entity
  std::uint32_t first = 0;       // first element saved, counted in the entity
  std::uint32_t count = 0;       // elements saved
  std::uint32_t level = 0;       // the level that saved it
  std::uint32_t prev_level = 0;  // the entity's save level before `raised`
  std::size_t at = 0;            // where the saved elements begin in SavedElements::elements
  // This save completed the entity at the level, whose save level then
  // went to the level's: later writes at the level are not checked again.
  bool raised = false;
  bool one_of_many = false;  // one block of an entity of several: listed in SavedElements::saved
};

// A block of an entity saved at a level; with the block left 0, the
// entity at the level (SavedElements::counts). Levels count from 1, so a
// key of level 0 marks a free slot of a SavedBlockTable.
struct SavedBlockKey {
  std::uint32_t level = 0;
  std::uint32_t entity = 0;
  std::uint32_t block = 0;
  bool operator==(const SavedBlockKey&) const = default;
};

// Keys of saved blocks, each with a count, open-addressed with linear
// probing and deleted by shifting the entries after back: saving a block
// and giving it back at restore allocate nothing once the table has grown,
// and a restore that gives back thousands of blocks touches one flat
// buffer, not a node per block.
class SavedBlockTable {
 public:
  struct Slot {
    SavedBlockKey key;  // level 0: free
    std::uint32_t count = 0;
  };

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return slots_.size(); }
  std::size_t bytes() const noexcept { return slots_.size() * sizeof(Slot); }

  // The count kept under the key, or null when the key is absent.
  std::uint32_t* find(const SavedBlockKey& k) noexcept {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(k);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.key.level == 0) return nullptr;
      if (s.key == k) return &s.count;
    }
  }
  bool contains(const SavedBlockKey& k) noexcept { return find(k) != nullptr; }

  // Bytes the table would take after one more insertion: its own size, or
  // twice it when the insertion makes it grow.
  std::size_t bytes_after_insert() const noexcept {
    return needs_growth() ? std::max<std::size_t>(kFirstCapacity, 2 * slots_.size()) * sizeof(Slot) : bytes();
  }

  // The count of the key, inserted with 0 when absent. The key's level is
  // never 0.
  std::uint32_t& insert(const SavedBlockKey& k) {
    if (needs_growth()) grow();
    std::size_t i = home(k);
    for (;; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.key.level == 0) break;
      if (s.key == k) return s.count;
    }
    slots_[i] = Slot{k, 0};
    ++size_;
    return slots_[i].count;
  }

  void erase(const SavedBlockKey& k) noexcept {
    if (size_ == 0) return;
    std::size_t hole = home(k);
    for (;; hole = (hole + 1) & mask()) {
      if (slots_[hole].key.level == 0) return;
      if (slots_[hole].key == k) break;
    }
    // Entries after the hole whose probe started at or before it move back
    // into it, so that no search stops short at a free slot.
    for (std::size_t j = (hole + 1) & mask(); slots_[j].key.level != 0; j = (j + 1) & mask()) {
      const std::size_t h = home(slots_[j].key);
      const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
  }

  // Empties the table, keeping its buffer.
  void clear() noexcept {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

  // Gives the buffer back once the table is empty.
  void release() noexcept {
    if (size_ == 0) std::vector<Slot>().swap(slots_);
  }

 private:
  static constexpr std::size_t kFirstCapacity = 64;

  std::size_t mask() const noexcept { return slots_.size() - 1; }
  // At most half full, so that probes stay short.
  bool needs_growth() const noexcept { return 2 * (size_ + 1) > slots_.size(); }
  std::size_t home(const SavedBlockKey& k) const noexcept {
    std::uint64_t h = (std::uint64_t{k.level} << 32 | k.entity) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.block * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & mask();
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(kFirstCapacity, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.key.level == 0) continue;
      std::size_t i = home(s.key);
      while (slots_[i].key.level != 0) i = (i + 1) & mask();
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// What the open levels saved of one store, oldest level first: the blocks
// in the order they were saved, their old elements back to back, and, of
// entities of several blocks, which blocks each level saved and how many.
// An entity of one block, or one written whole before any of its blocks
// was saved, is saved whole at once. One record for all levels (each knows
// where its blocks begin), so that save and restore allocate nothing once
// it has grown.
template <class T>
struct SavedElements {
  std::vector<SavedBlock> blocks;
  std::vector<T> elements;
  SavedBlockTable saved;   // the blocks saved at each level (their counts unused)
  SavedBlockTable counts;  // how many blocks of each entity each level saved

  // Bytes held, for the VM budget.
  std::size_t bytes() const noexcept {
    return blocks.capacity() * sizeof(SavedBlock) + elements.capacity() * sizeof(T) + saved.bytes() + counts.bytes();
  }
};

// How far the local halves of the stores reached at one moment: a save, or
// the start of a synchronous run. A restore cuts them back to its save's
// mark, never below the mark of a synchronous run still under way (its
// caller may hold ids from before).
struct VmMark {
  std::size_t string_entities = 0;
  std::size_t string_elements = 0;
  std::size_t array_entities = 0;
  std::size_t array_elements = 0;
  std::size_t dict_entities = 0;
  std::size_t dict_records = 0;

  // The larger of each count.
  static VmMark max(const VmMark& a, const VmMark& b) noexcept {
    return {std::max(a.string_entities, b.string_entities), std::max(a.string_elements, b.string_elements),
            std::max(a.array_entities, b.array_entities),   std::max(a.array_elements, b.array_elements),
            std::max(a.dict_entities, b.dict_entities),     std::max(a.dict_records, b.dict_records)};
  }
};

struct SaveLevel {
  // Out of line, with the snapshot's members below: the level holds
  // graphics states, which only core/save_stack.cpp sees of the save's
  // code.
  SaveLevel();
  // With its snapshot of the graphics state made at once, rather than a
  // default state made and then replaced.
  explicit SaveLevel(const GraphicsState& current);
  ~SaveLevel();
  SaveLevel(SaveLevel&&) noexcept;
  SaveLevel& operator=(SaveLevel&&) noexcept;

  // Gives the snapshot back: the graphics state, and the gsave stack cut
  // back to gstate_stack_base and refilled with the level's entries.
  void restore_graphics(GraphicsState& current, std::vector<GstateEntry>& current_stack);

  // Current state at the save; held on the heap so that the stack's users
  // need not see the graphics state's definition.
  vorn_common::Box<GraphicsState> gstate;
  std::vector<SaveRecord> records;      // dictionaries, in the order the copies were made
  // Where the level's blocks begin in the stack's saved strings and arrays.
  std::size_t saved_strings_from = 0;
  std::size_t saved_arrays_from = 0;
  // The gsave stack before the save's own entry is pushed, from position
  // `gstate_stack_base` up. The entries below that (up to and including the
  // previous save's own entry) cannot change while the previous level is
  // open, since grestore and grestoreall stop at an entry made by save; so
  // a level keeps only what was pushed since, and deep nesting costs each
  // save one state copy, not a copy of the whole stack.
  std::vector<GstateEntry> gstate_stack;
  std::size_t gstate_stack_base = 0;
  std::size_t dict_depth = 0;
  std::uint32_t file_count = 0;  // file slots at the save: the restore closes the newer local ones
  std::size_t pattern_count = 0;  // patterns made before the save: a restore forgets the later ones' PaintProcs
  VmMark vm;                     // the stores at the save: the restore drops what came after
  std::uint32_t id = 0;
  std::uint32_t object_format = 0;
  // Position on the save stack counted from 1; 32-bit so that deep nesting
  // cannot wrap it and silently stop copy-on-write.
  std::uint32_t level = 0;
  bool packing = false;
  bool vm_global = false;
};

class SaveStack {
 public:
  // Numbering starts at `first_id`: 1 for an interpreter.
  explicit SaveStack(std::uint32_t first_id = 1);
  // Out of line: the levels hold graphics states.
  ~SaveStack();
  SaveStack(SaveStack&&) noexcept;
  SaveStack& operator=(SaveStack&&) noexcept;
  SaveStack(const SaveStack&) = delete;
  SaveStack& operator=(const SaveStack&) = delete;

  // Oldest first.
  std::vector<SaveLevel> levels;
  // The blocks of older strings and arrays that the levels saved.
  SavedElements<std::uint8_t> saved_strings;
  SavedElements<PsObject> saved_arrays;
  VmCharge saved_charge;  // the budget's share of them

  bool empty() const noexcept { return levels.empty(); }
  std::size_t depth() const noexcept { return levels.size(); }
  SaveLevel* top() noexcept { return levels.empty() ? nullptr : &levels.back(); }
  const SaveLevel* top() const noexcept { return levels.empty() ? nullptr : &levels.back(); }

  // The id the next save gets (1 in a new stack).
  std::uint32_t next_id() const noexcept { return next_id_; }
  // Takes the next id. Ids are never reused: once the 32-bit ids are used
  // up every further save answers limitcheck.
  std::expected<std::uint32_t, PsError> take_id() noexcept {
    if (next_id_ == 0) return std::unexpected(PsError::LimitCheck);
    return next_id_++;
  }

  // Pushes a level, numbering it with its position counted from 1.
  SaveLevel& push(SaveLevel level);
  // Pushes a level as push does, with the snapshot of the gsave entries
  // pushed since the previous level's own entry, then pushes the gsave
  // entry made by save. The level holds its snapshot of `current` already
  // (SaveLevel(current)).
  SaveLevel& push_with_graphics(SaveLevel level, const GraphicsState& current,
                                std::vector<GstateEntry>& current_stack);

  // Position of the level with the id. Ids grow from the bottom of the
  // stack to its top, so the search halves: restoring the innermost of
  // many nested saves costs no walk over the others.
  std::optional<std::size_t> find(std::uint32_t id) const noexcept;

  // Removes the levels from `pos` upwards and hands them back, oldest
  // first.
  std::vector<SaveLevel> cut(std::size_t pos);

  // Save id and level of the innermost save, which new entities carry (0
  // and 0 when no save is active).
  SaveStamp stamp() const noexcept {
    if (levels.empty()) return {};
    return {levels.back().id, levels.back().level};
  }

  // The Save object of a save id: literal, unlimited.
  static constexpr PsObject save_object(std::uint32_t id) noexcept { return PsObject::save(id); }

 private:
  // 0 once every id up to 4294967295 has been given.
  std::uint32_t next_id_ = 1;
};

}  // namespace vorn_core
