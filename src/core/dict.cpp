/*
 * Implements dictionaries as open-addressed hash tables with linear probing, and a store that
 * keeps many of them in rows. A key is first turned into a probe, a fixed-size key plus its hash;
 * the text of a string key lives in a side array and the slot holds its index. In the store an
 * entity row carries an offset into the record array, so copying, swapping and compacting change
 * offsets while the row index stays valid. Code that changes capacity recharges afterwards, so
 * that the memory accounted for follows the storage held.
 */
#include "core/dict.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/hash.h"
#include "core/name.h"
#include "core/row_freeing.h"

namespace vorn_core {
namespace {

std::uint64_t string_hash(std::string_view s) noexcept {
  return hash::hash_bytes(s.data(), s.size()) ^ 0x5bd1e9955bd1e995ull;
}

// Smallest power of two whose three quarters hold n entries.
std::size_t capacity_for(std::size_t n) {
  // Capacities stay powers of two because probing wraps with a mask of capacity minus one. Six
  // entries fit in 8 slots (24 < 24 fails), while seven give 24 < 28 and so 16 slots.
  std::size_t cap = 8;
  while (cap * 3 < n * 4) cap *= 2;
  return cap;
}

}  // namespace

DictMap::DictMap(std::uint32_t entries) {
  // With zero entries no table is allocated; insert makes the first one, and lookups must test for
  // this state before they probe.
  if (entries > 0) slots_.resize(capacity_for(entries));
  recharge();
}

DictMap::DictMap(const DictMap& o)
    : slots_(o.slots_), size_(o.size_), strings_(o.strings_), free_strings_(o.free_strings_), key_bytes_(o.key_bytes_) {
  recharge();
}

DictMap& DictMap::operator=(const DictMap& o) {
  if (this != &o) {
    slots_ = o.slots_;
    size_ = o.size_;
    strings_ = o.strings_;
    free_strings_ = o.free_strings_;
    key_bytes_ = o.key_bytes_;
    recharge();
  }
  return *this;
}

// Counts capacities, not sizes, since unused room is held too. key_bytes_ adds the text lengths of
// the string keys now in the table.
std::size_t DictMap::footprint() const noexcept {
  return slots_.capacity() * sizeof(Slot) + strings_.capacity() * sizeof(std::string) +
         free_strings_.capacity() * sizeof(std::uint32_t) + key_bytes_;
}

// Predicts the slot bytes that adding this many entries would cost; the text of string keys is not
// included. With 6 entries in 8 slots, one more gives 24 < 28, so the answer is 8 further slots.
std::size_t DictMap::growth_bytes(std::size_t more) const noexcept {
  if (fits(more)) return 0;
  const std::size_t cap = slots_.size();
  const std::size_t n = size_ + more;
  // The table doubles (from 8) until three quarters of it hold them all.
  std::size_t grown = cap == 0 ? 8 : cap;
  while (grown * 3 < n * 4) grown *= 2;
  return (grown - cap) * sizeof(Slot);
}

std::size_t DictMap::table_bytes(std::size_t entries) noexcept {
  return entries == 0 ? 0 : capacity_for(entries) * sizeof(Slot);
}

// Must yield the same key and hash as make_probe does for a name, or entries stored through one
// path would be missed through the other.
DictMap::Probe DictMap::name_probe(NameId id) {
  Probe p;
  p.key.kind = kNameKind;
  p.key.a = id;
  p.hash = fixed_hash(kNameKind, 0, id, 0);
  return p;
}

// The variant index serves as the slot kind, and key_at switches on the same numbers to rebuild
// the key. Reordering the variant means changing both switches.
DictMap::Probe DictMap::make_probe(const DictKey& k) const {
  Probe p;
  p.key.kind = static_cast<std::uint8_t>(k.v.index());
  switch (k.v.index()) {
    case 0: p.key.a = std::get<DictKey::Name>(k.v).id; break;
    // The bit pattern is kept, so -1 is stored as 0xFFFFFFFF and key_at casts it back unchanged.
    case 1: p.key.a = std::bit_cast<std::uint32_t>(std::get<DictKey::Int>(k.v).value); break;
    case 2: p.key.b = std::get<DictKey::Real>(k.v).bits; break;
    case 3: p.key.a = std::get<DictKey::Bool>(k.v).value; break;
    case 4: p.str = std::get<DictKey::String>(k.v).bytes; break;
    case 5: p.key.a = std::get<DictKey::Operator>(k.v).index; break;
    default: {
      const auto& c = std::get<DictKey::Composite>(k.v);
      p.key.sub = static_cast<std::uint8_t>(c.kind);
      p.key.a = c.entity.raw;
      // Offset goes in the low half and length in the high half: offset 16 and length 3 become
      // 0x0000000300000010.
      p.key.b = static_cast<std::uint64_t>(c.offset) | (static_cast<std::uint64_t>(c.length) << 32);
      break;
    }
  }
  p.hash = p.key.kind == kStringKind ? string_hash(p.str) : fixed_hash(p.key.kind, p.key.sub, p.key.a, p.key.b);
  return p;
}

// Recomputes the hash from the stored key, as slots do not keep it. It has to agree with
// make_probe, because rehash and remove place entries by this value and find_slot searches by the
// other.
std::uint64_t DictMap::slot_hash(const SlotKey& k) const {
  return k.kind == kStringKind ? string_hash(strings_[k.a]) : fixed_hash(k.kind, k.sub, k.a, k.b);
}

bool DictMap::matches(const SlotKey& s, const Probe& p) const {
  if (s.kind != p.key.kind) return false;
  // String keys are compared by text, since a probe does not know the index its string may have in
  // strings_.
  if (s.kind == kStringKind) return strings_[s.a] == p.str;
  return s.a == p.key.a && s.b == p.key.b && s.sub == p.key.sub;
}

// Returns the slot holding the key, or the empty slot where its probe run ends and where it could
// be inserted. The table must exist and have an empty slot, or the loop would not end; the
// three-quarters limit in insert keeps one free.
std::size_t DictMap::find_slot(const Probe& p) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(p.hash) & mask;
  while (slots_[i].key.kind != kEmpty && !matches(slots_[i].key, p)) i = (i + 1) & mask;
  return i;
}

std::optional<PsObject> DictMap::lookup(const Probe& p) const {
  const std::size_t i = find_slot(p);
  if (slots_[i].key.kind == kEmpty) return std::nullopt;
  return slots_[i].value;
}

std::optional<PsObject> DictMap::get(const DictKey& key) const {
  // Also covers the map with no table, where the mask in find_slot would wrap round to a huge
  // value.
  if (size_ == 0) return std::nullopt;
  return lookup(make_probe(key));
}

// Returns true for a new key and false when a value was replaced. The search comes before the
// growth test, so replacing a value in a full table does not enlarge it.
bool DictMap::insert(const Probe& p, const PsObject& value) {
  if (!slots_.empty()) {
    const std::size_t i = find_slot(p);
    if (slots_[i].key.kind != kEmpty) {
      slots_[i].value = value;
      return false;
    }
  }
  // In 8 slots the sixth entry still fits (24 > 24 fails); the seventh gives 28 > 24 and doubles
  // the table to 16.
  if (slots_.empty() || (size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 8 : slots_.size() * 2);
  // Searched again because a rehash changes both the mask and the positions.
  const std::size_t i = find_slot(p);
  SlotKey k = p.key;
  if (k.kind == kStringKind) {
    // Places given up by remove are reused first, so strings_ grows only when none is free.
    if (!free_strings_.empty()) {
      k.a = free_strings_.back();
      free_strings_.pop_back();
      strings_[k.a].assign(p.str);
    } else {
      k.a = static_cast<std::uint32_t>(strings_.size());
      strings_.emplace_back(p.str);
    }
    key_bytes_ += p.str.size();
    recharge();
  }
  slots_[i] = Slot{k, value};
  ++size_;
  return true;
}

bool DictMap::put(const DictKey& key, const PsObject& value) { return insert(make_probe(key), value); }
bool DictMap::put(NameId name, const PsObject& value) {
  // A name already defined, the commonest case of def, is replaced where
  // the name lookup finds it, without the general key compare.
  if (size_ != 0) {
    const std::size_t mask = slots_.size() - 1;
    // Starts from the same hash as name_probe and stops at the first empty slot. Comparing the
    // kind and id is enough, as name keys differ in nothing else.
    for (std::size_t i = static_cast<std::size_t>(fixed_hash(kNameKind, 0, name, 0)) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.key.kind == kNameKind && s.key.a == name) {
        s.value = value;
        return false;
      }
      if (s.key.kind == kEmpty) break;
    }
  }
  return insert(name_probe(name), value);
}

// Leaves no deletion marker: the gap is closed by moving later entries back, so find_slot may go
// on treating an empty slot as the end of a run.
bool DictMap::remove(const DictKey& key) {
  if (size_ == 0) return false;
  const Probe p = make_probe(key);
  std::size_t hole = find_slot(p);
  if (slots_[hole].key.kind == kEmpty) return false;
  if (slots_[hole].key.kind == kStringKind) {
    const std::uint32_t s = slots_[hole].key.a;
    key_bytes_ -= strings_[s].size();
    // Swapping with a fresh string gives up the buffer, which clear() could keep. The place itself
    // stays in strings_, because other slots refer to their strings by index.
    std::string().swap(strings_[s]);
    free_strings_.push_back(s);
    recharge();
  }
  // Backward shift: pull later members of the probe run into the hole
  // whenever the hole lies between their home slot and their slot.
  const std::size_t mask = slots_.size() - 1;
  std::size_t j = hole;
  for (;;) {
    j = (j + 1) & mask;
    if (slots_[j].key.kind == kEmpty) break;
    const std::size_t home = static_cast<std::size_t>(slot_hash(slots_[j].key)) & mask;
    // Masked distances make this work across the end of the table. With hole 2 and j 4, an entry
    // whose home is 2 moves (2 >= 2), but one whose home is 3 stays (1 >= 2 fails), since slot 2
    // lies before its home and a search would miss it there.
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
  --size_;
  return true;
}

// The capacity must be a power of two with room for the present entries. Keys are already
// distinct, so each goes to the first empty slot without a comparison, and string indexes stay
// valid because strings_ is untouched.
void DictMap::rehash(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (const Slot& s : old) {
    if (s.key.kind == kEmpty) continue;
    std::size_t i = static_cast<std::size_t>(slot_hash(s.key)) & mask;
    while (slots_[i].key.kind != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
  recharge();
}

// Reverses make_probe. The slot must be occupied, as keys() makes sure before calling.
DictKey DictMap::key_at(std::size_t slot) const {
  const SlotKey& k = slots_[slot].key;
  switch (k.kind) {
    case 0: return DictKey::name(k.a);
    case 1: return DictKey::integer(std::bit_cast<std::int32_t>(k.a));
    case 2: return DictKey{DictKey::Real{k.b}};
    case 3: return DictKey{DictKey::Bool{static_cast<std::uint8_t>(k.a)}};
    case 4: return DictKey::string(strings_[k.a]);
    case 5: return DictKey::op(static_cast<std::uint16_t>(k.a));
    default:
      return DictKey{DictKey::Composite{EntityId{k.a}, static_cast<std::uint32_t>(k.b),
                                        static_cast<std::uint32_t>(k.b >> 32),
                                        static_cast<DictKey::CompositeKind>(k.sub)}};
  }
}

// Keys come out in slot order, not insertion order, and a rehash may change that order.
std::vector<DictKey> DictMap::keys() const {
  std::vector<DictKey> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].key.kind != kEmpty) out.push_back(key_at(i));
  return out;
}

// ---- DictStore ----

static_assert(std::is_nothrow_move_constructible_v<DictEntry>, "records move, with their charge, when the rows grow");

// Mirrors the growth steps of reserve_row and must change with them. A full array of 64 rows
// counts 64 more, an empty one counts 64, and one with room counts none.
std::size_t DictStore::row_growth_bytes() const noexcept {
  const auto step = [](std::size_t size, std::size_t cap) {
    return size < cap ? 0 : std::max<std::size_t>(64, cap * 2) - cap;
  };
  return step(records_.size(), records_.capacity()) * sizeof(DictEntry) +
         step(entities_.size(), entities_.capacity()) * sizeof(EntityMeta);
}

DictStore::DictStore(bool global) : global_(global) {}

DictEntry::DictEntry(std::uint32_t capacity, std::string_view dict_name)
    : name(dict_name), map(capacity < kInitialRoom ? capacity : kInitialRoom), max_length(capacity) {}

void DictStore::reserve_row() {
  if (records_.size() == records_.capacity()) records_.reserve(std::max<std::size_t>(64, records_.capacity() * 2));
  if (entities_.size() == entities_.capacity())
    entities_.reserve(std::max<std::size_t>(64, entities_.capacity() * 2));
}

void DictStore::recharge() noexcept {
  rows_charge_.set(records_.capacity() * sizeof(DictEntry) + entities_.capacity() * sizeof(EntityMeta));
}

bool DictStore::room_for_dict(std::uint32_t capacity, std::size_t entries) const noexcept {
  const std::size_t initial = std::min<std::uint32_t>(capacity, DictEntry::kInitialRoom);
  return vm_room_for(row_growth_bytes() + DictMap::table_bytes(std::max(initial, entries)));
}

// Counts the source's whole footprint, even where cow_copy could reuse the spare table.
bool DictStore::room_for_copy(std::uint32_t index) const noexcept {
  return vm_room_for(row_growth_bytes() + records_[meta(index).offset].map.footprint());
}

// The record is appended, while the entity row may be a freed one, taken only if the last free
// index is at or above reuse_floor_.
EntityId DictStore::allocate_with(std::uint32_t capacity, std::string_view name, SaveStamp stamp) {
  if (entities_.size() > EntityId::kMaxIndex || records_.size() >= UINT32_MAX)
    vorn_common::fatal("dictionary store full");
  reserve_row();
  records_.emplace_back(capacity, name);
  // Adds up the bytes handed out since collect last set the count to zero.
  churn_ += sizeof(DictEntry) + sizeof(EntityMeta) + records_.back().map.footprint();
  const EntityMeta row{static_cast<std::uint32_t>(records_.size() - 1), 0, stamp.save_id, stamp.save_level,
                       static_cast<std::uint8_t>(global_)};
  std::uint32_t index;
  if (!free_rows_.empty() && free_rows_.back() >= reuse_floor_) {
    index = free_rows_.back();
    free_rows_.pop_back();
    --free_count_;
    entities_[index] = row;
  } else {
    entities_.push_back(row);
    index = static_cast<std::uint32_t>(entities_.size() - 1);
  }
  recharge();
  if (stamp.save_id == 0) keep_all();
  return EntityId::make(index, global_);
}

// The existing row moves to the fresh copy and the returned id gets the old record. If row 5 used
// record 9 and there are 12 records, row 5 now points to record 12 and the new row to record 9,
// with row 5's save stamp.
EntityId DictStore::cow_copy(std::uint32_t index) {
  // Taken by value, because appending to entities_ below may move the rows.
  const EntityMeta m = meta(index);
  if (entities_.size() > EntityId::kMaxIndex || records_.size() >= UINT32_MAX)
    vorn_common::fatal("dictionary store full");
  // Copy out before appending: the append may move every record. The map
  // goes into the spare storage where it fits.
  const DictEntry& source = records_[m.offset];
  DictEntry copy = spare_map_.holds_table_of(source.map) ? DictEntry(source, std::exchange(spare_map_, DictMap()))
                                                         : DictEntry(source);
  reserve_row();
  records_.push_back(std::move(copy));
  entities_.push_back(EntityMeta{m.offset, 0, m.save_id, m.save_level, m.global});
  entities_[index].offset = static_cast<std::uint32_t>(records_.size() - 1);
  recharge();
  return EntityId::make(static_cast<std::uint32_t>(entities_.size() - 1), m.global != 0);
}

// Exchanges only the offsets; save stamps stay with their rows, and no table is copied.
void DictStore::swap_storage(std::uint32_t a, std::uint32_t b) {
  EntityMeta& x = mutable_meta(a);
  EntityMeta& y = mutable_meta(b);
  ++x.writes;
  ++y.writes;
  ++writes_;
  std::swap(x.offset, y.offset);
}

void DictStore::keep_all() noexcept {
  // Starts at the previous mark, so a repeated call walks only the rows added after it.
  for (std::size_t i = kept_entities_; i < entities_.size(); ++i) entities_[i].save_level = 0;
  kept_entities_ = entities_.size();
  kept_records_ = records_.size();
}

void DictStore::truncate(std::size_t entities, std::size_t records) {
  // Dropped rows are taken again by later dictionaries.
  if (entities < entities_.size() || records < records_.size()) ++writes_;
  if (entities < entities_.size()) {
    entities_.resize(entities);
    // Free indexes past the new end must go, or allocate_with would write to a row that is gone.
    // Stopping at the first smaller one relies on the larger indexes being at the back.
    while (!free_rows_.empty() && free_rows_.back() >= entities) {
      free_rows_.pop_back();
      --free_count_;
    }
  }
  for (std::size_t i = records; i < records_.size(); ++i) {
    DictMap& dropped = records_[i].map;
    // Keeps the largest dropped table within the size limit, for cow_copy to build its next copy
    // in.
    if (dropped.table_places() > spare_map_.table_places() && dropped.footprint() <= kSpareMapBytes) {
      spare_map_ = std::move(dropped);
      spare_map_.drop_charge();
    }
  }
  if (records < records_.size()) records_.resize(records);
  // The slack avoids reallocating at every small cut: with 1000 rows left, storage shrinks only
  // above a capacity of 6096.
  if (entities_.capacity() > 2 * entities_.size() + 4096) entities_.shrink_to_fit();
  if (records_.capacity() > 2 * records_.size() + 4096) records_.shrink_to_fit();
  recharge();
}

std::uint64_t DictStore::live_bytes() const noexcept {
  return static_cast<std::uint64_t>(records_.size()) * sizeof(DictEntry) +
         static_cast<std::uint64_t>(entities_.size() - free_count_) * sizeof(EntityMeta);
}

// Frees the unmarked rows, closes the gaps in the records and returns the mapping from old to new
// record positions, for offsets kept elsewhere.
StorageRemap DictStore::collect(const std::vector<std::uint8_t>& live, std::size_t floor_rows,
                                std::size_t floor_records) {
  churn_ = 0;
  ++writes_;
  row_freeing::free_unmarked_rows(entities_, free_rows_, free_count_, global_, live, floor_rows);
  // The records of the live dictionaries above the floor slide down over
  // the dead ones, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // record, row
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const EntityMeta& m = entities_[i];
    if (m.free == 0 && m.offset >= floor_records) order.emplace_back(m.offset, static_cast<std::uint32_t>(i));
  }
  // Ascending record order means the target is at or below the source, so a move cannot overwrite
  // a live record still waiting. It also puts rows that share a record next to each other.
  std::sort(order.begin(), order.end());
  const std::uint64_t floor = std::min<std::uint64_t>(floor_records, records_.size());
  std::vector<StorageRemap::Run> runs;
  std::uint64_t at = floor;
  for (const auto& [record, row] : order) {
    if (record >= records_.size()) vorn_common::fatal("dictionary row outside its records");
    // Each run maps old records from..to, end excluded, to a new start. With floor 0 and live
    // records 0, 1 and 4, the runs are 0..2 at 0 and 4..5 at 2. A second row on record 4 fails
    // this test, so the record moves once and both rows get offset 2.
    if (runs.empty() || record >= runs.back().to) {
      if (!runs.empty() && runs.back().to == record && runs.back().at + (runs.back().to - runs.back().from) == at) {
        ++runs.back().to;  // the run goes on
      } else {
        runs.push_back({record, std::uint64_t{record} + 1, at});
      }
      if (at != record) records_[static_cast<std::size_t>(at)] = std::move(records_[record]);
      ++at;
    }
    entities_[row].offset = static_cast<std::uint32_t>(runs.back().at + (record - runs.back().from));
  }
  const bool moved = at != records_.size();
  StorageRemap remap(floor, std::move(runs), at);
  if (moved) {
    // The kept mark is a record position too, so it has to be translated before the array is cut.
    kept_records_ = static_cast<std::size_t>(remap.map(kept_records_));
    records_.resize(static_cast<std::size_t>(at));
    if (records_.capacity() > 2 * records_.size() + 4096) records_.shrink_to_fit();
    recharge();
  }
  return remap;
}

std::optional<PsObject> DualDictStore::get(EntityId d, const NameTable& names, std::string_view key) const {
  const std::optional<NameId> name = names.find(key);
  // A text with no name id is reported as absent without a search of the dictionary.
  if (!name) return std::nullopt;
  return get(d, *name);
}

}  // namespace vorn_core
