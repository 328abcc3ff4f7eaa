#pragma once
// Dictionaries in virtual memory. Each dictionary is a record (name, map,
// capacity, access) in the global or the local half, named by an EntityId
// like strings and arrays. The map is open-addressed: a lookup by name is
// one hash of the 32-bit id and, usually, one slot compare. Dictionaries
// grow as long as the VM budget allows; the capacity is only recorded. A
// restore drops the local dictionaries made since its save
// (DictStore::truncate).
//
// Every table and record counts against the VM budget (VmCharge). Writers
// neither refuse a growth nor do save bookkeeping or access checks: the
// dictionary operators check access, ask the store whether the budget has
// room (room_for_dict, room_for_key, ...) and the Context for its
// copy-on-write check first, and answer VMerror or the other error before
// anything changes.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/entity_table.h"
#include "core/hash.h"
#include "core/object.h"

namespace vorn_core {

class NameTable;

// The key of a dictionary entry. Reals compare by bit pattern (0.0 and -0.0
// are two keys) and never equal an Int; a Composite key is the identity of
// a view (entity, offset, length) together with the kind of entity, so an
// empty array and a dictionary with the same index are two keys.
struct DictKey {
  struct Name {
    NameId id = 0;
    bool operator==(const Name&) const = default;
  };
  struct Int {
    std::int32_t value = 0;
    bool operator==(const Int&) const = default;
  };
  struct Real {
    std::uint64_t bits = 0;
    bool operator==(const Real&) const = default;
  };
  struct Bool {
    std::uint8_t value = 0;
    bool operator==(const Bool&) const = default;
  };
  struct String {
    std::string bytes;
    bool operator==(const String&) const = default;
  };
  struct Operator {
    std::uint16_t index = 0;
    bool operator==(const Operator&) const = default;
  };
  // Array covers arrays and packed arrays (one store); Dict is offset 0,
  // length 0.
  enum class CompositeKind : std::uint8_t { Array = 0, Dict = 1 };
  struct Composite {
    EntityId entity;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    CompositeKind kind = CompositeKind::Array;
    bool operator==(const Composite&) const = default;
  };

  // Alternative index: 0 Name, 1 Int, 2 Real, 3 Bool, 4 String, 5 Operator,
  // 6 Composite.
  using Variant = std::variant<Name, Int, Real, Bool, String, Operator, Composite>;
  Variant v;

  // The makers are templates only so that a source that makes no key does
  // not make the variant's constructors and destructor.
  template <class Key = DictKey>
  static Key name(NameId id) { return Key{Name{id}}; }
  template <class Key = DictKey>
  static Key integer(std::int32_t i) { return Key{Int{i}}; }
  template <class Key = DictKey>
  static Key real(double d) { return Key{Real{std::bit_cast<std::uint64_t>(d)}}; }
  template <class Key = DictKey>
  static Key boolean(bool b) { return Key{Bool{static_cast<std::uint8_t>(b ? 1 : 0)}}; }
  template <class Key = DictKey>
  static Key string(std::string_view bytes) { return Key{String{std::string(bytes)}}; }
  template <class Key = DictKey>
  static Key op(std::uint16_t index) { return Key{Operator{index}}; }
  template <class Key = DictKey>
  static Key array_view(EntityId e, std::uint32_t offset, std::uint32_t length) {
    return Key{Composite{e, offset, length, CompositeKind::Array}};
  }
  template <class Key = DictKey>
  static Key dict(EntityId e) { return Key{Composite{e, 0, 0, CompositeKind::Dict}}; }

  std::size_t kind() const noexcept { return v.index(); }
  bool operator==(const DictKey&) const = default;
};

// Open-addressing map from DictKey to PsObject, linear probing, deletion by
// backward shift (no tombstones). Enumeration follows the slot order, which
// depends on the hashes and the history of insertions.
class DictMap {
 public:
  // Room for `entries` entries without growing; 0 allocates nothing.
  explicit DictMap(std::uint32_t entries = 0);
  // A copy counts its own storage against the budget.
  DictMap(const DictMap& o);
  DictMap& operator=(const DictMap& o);
  DictMap(DictMap&&) noexcept = default;
  DictMap& operator=(DictMap&&) noexcept = default;
  ~DictMap() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Bytes the map holds (its table, its string keys).
  std::size_t footprint() const noexcept;
  // Whether `more` new keys fit the table as it is (the check every
  // definition makes first).
  bool fits(std::size_t more) const noexcept { return (size_ + more) * 4 <= slots_.size() * 3; }
  // Bytes the table would grow by to take `more` new keys (0 when they fit).
  std::size_t growth_bytes(std::size_t more) const noexcept;
  // Bytes of the table a map of `entries` keys has.
  static std::size_t table_bytes(std::size_t entries) noexcept;
  // Places of the table held, and whether a copy of `o` made by assignment
  // into this map would use its storage as it is (tables of one size).
  std::size_t table_places() const noexcept { return slots_.capacity(); }
  bool holds_table_of(const DictMap& o) const noexcept { return slots_.capacity() == o.slots_.size(); }
  // Storage kept for later use counts against no budget.
  void drop_charge() noexcept { charge_.set(0); }

  std::optional<PsObject> get(const DictKey& key) const;
  // The name lookup: one hash of the id, then slot compares.
  std::optional<PsObject> get(NameId name) const {
    if (size_ == 0) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(fixed_hash(kNameKind, 0, name, 0)) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.key.kind == kNameKind && s.key.a == name) return s.value;
      if (s.key.kind == kEmpty) return std::nullopt;
    }
  }
  bool contains(const DictKey& key) const { return get(key).has_value(); }
  // Inserts, or replaces the value of an equal key (the stored key is
  // kept). True when the key was new.
  bool put(const DictKey& key, const PsObject& value);
  bool put(NameId name, const PsObject& value);
  // True when the key was present.
  bool remove(const DictKey& key);

  std::vector<DictKey> keys() const;
  // f(DictKey, const PsObject&) for every entry, in map order; the map must
  // not change during the walk.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].key.kind != kEmpty) f(key_at(i), slots_[i].value);
  }
  // The objects the map holds, for the collector: value(const PsObject&)
  // for every value, composite_key(EntityId, bool is_dict) for every key
  // that names an array view or a dictionary.
  template <class V, class K>
  void trace(V&& value, K&& composite_key) const {
    for (const Slot& s : slots_) {
      if (s.key.kind == kEmpty) continue;
      if (s.key.kind == kCompositeKind)
        composite_key(EntityId{s.key.a}, s.key.sub == static_cast<std::uint8_t>(DictKey::CompositeKind::Dict));
      value(s.value);
    }
  }

 private:
  static constexpr std::uint8_t kEmpty = 0xFF;
  static constexpr std::uint8_t kNameKind = 0;
  static constexpr std::uint8_t kStringKind = 4;
  static constexpr std::uint8_t kCompositeKind = 6;
  static std::uint64_t fixed_hash(std::uint8_t kind, std::uint8_t sub, std::uint32_t a, std::uint64_t b) noexcept {
    const std::uint64_t tag = static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(sub) << 8);
    return hash::mix64((static_cast<std::uint64_t>(a) | (tag << 32)) ^ (b * 0x9E3779B97F4A7C15ull));
  }
  struct SlotKey {
    std::uint8_t kind = kEmpty;  // DictKey alternative index
    std::uint8_t sub = 0;        // Composite kind
    std::uint16_t zero = 0;
    std::uint32_t a = 0;         // id, value, index; String: side-table index
    std::uint64_t b = 0;         // real bits; Composite: offset | length << 32
  };
  struct Slot {
    SlotKey key;
    PsObject value;
  };
  struct Probe {
    SlotKey key;
    std::string_view str;
    std::uint64_t hash;
  };

  Probe make_probe(const DictKey& k) const;
  static Probe name_probe(NameId id);
  std::uint64_t slot_hash(const SlotKey& k) const;
  bool matches(const SlotKey& s, const Probe& p) const;
  // The slot holding the key, or the empty slot where it belongs.
  std::size_t find_slot(const Probe& p) const;
  std::optional<PsObject> lookup(const Probe& p) const;
  bool insert(const Probe& p, const PsObject& value);
  void rehash(std::size_t capacity);
  DictKey key_at(std::size_t slot) const;

  void recharge() noexcept { charge_.set(footprint()); }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  // Bytes of String keys; a removed key's entry is freed and reused.
  std::vector<std::string> strings_;
  std::vector<std::uint32_t> free_strings_;
  std::size_t key_bytes_ = 0;  // of the live String keys
  VmCharge charge_;
};

// One dictionary.
struct DictEntry {
  std::string name;                        // answered by dictname; def of a dict may replace it
  DictMap map;
  std::uint32_t max_length = 0;            // capacity at creation; never limits the map
  std::uint8_t access = attr::kUnlimited;  // the dictionary's own access

  // The most entries a new dictionary's table makes room for at once,
  // whatever its capacity: a large capacity costs memory only as it fills.
  static constexpr std::uint32_t kInitialRoom = 64;

  DictEntry() = default;
  DictEntry(std::uint32_t capacity, std::string_view dict_name);
  // A copy of `o` whose map is assigned into `storage`.
  DictEntry(const DictEntry& o, DictMap&& storage)
      : name(o.name), map(std::move(storage)), max_length(o.max_length), access(o.access) {
    map = o.map;
  }
  DictEntry(const DictEntry&) = default;
  DictEntry(DictEntry&&) noexcept = default;
  DictEntry& operator=(const DictEntry&) = default;
  DictEntry& operator=(DictEntry&&) noexcept = default;
};

// One half of the dictionary store.
class DictStore {
 public:
  // Out of line, as its destructor is the records': the sources that only
  // read dictionaries would make it.
  explicit DictStore(bool global);

  bool is_global() const noexcept { return global_; }
  std::size_t entity_count() const noexcept { return entities_.size(); }

  EntityId allocate_with(std::uint32_t capacity, std::string_view name, SaveStamp stamp);
  EntityId allocate(std::uint32_t capacity, std::string_view name) { return allocate_with(capacity, name, {}); }
  // Whether the budget has room for a new dictionary of that capacity that
  // is to take `entries` keys at once.
  bool room_for_dict(std::uint32_t capacity, std::size_t entries = 0) const noexcept;
  // Whether it has room for cow_copy(index).
  bool room_for_copy(std::uint32_t index) const noexcept;

  std::optional<PsObject> get(std::uint32_t index, const DictKey& key) const { return entry(index).map.get(key); }
  std::optional<PsObject> get(std::uint32_t index, NameId key) const { return entry(index).map.get(key); }

  const DictEntry& entry(std::uint32_t index) const { return records_[meta(index).offset]; }
  DictEntry& entry_mut(std::uint32_t index) {
    EntityMeta& m = mutable_meta(index);
    ++m.writes;
    ++writes_;
    return records_[m.offset];
  }
  // The name is none of what the dictionary holds: a def that renames a
  // font (findfont's own does) leaves the caches of its contents, its
  // glyphs, as they are.
  void set_name(std::uint32_t index, std::string_view name) { records_[mutable_meta(index).offset].name.assign(name); }
  // Advances with every record handed out for writing, storage exchanged
  // and row dropped or freed: while it stays the same, no dictionary of the
  // half has changed (as FlatStore::write_count for strings and arrays).
  std::uint64_t write_count() const noexcept { return writes_; }

  // The saved copy for copy-on-write: the live entity moves to a full copy
  // of its record, a new entity keeps the old one. Returns the copy's id.
  EntityId cow_copy(std::uint32_t index);

  const EntityMeta& meta(std::uint32_t index) const {
    if (index >= entities_.size()) [[unlikely]]
      vorn_common::fatal("unknown dictionary id");
    return entities_[index];
  }
  void set_save_level(std::uint32_t index, std::uint32_t level) { mutable_meta(index).save_level = level; }
  void swap_storage(std::uint32_t a, std::uint32_t b);
  std::size_t record_count() const noexcept { return records_.size(); }
  // Drops the entities from row `entities` on and the records from
  // `records` on (restore: what was made since the save); the caller
  // guarantees that no remaining entity names a dropped record.
  void truncate(std::size_t entities, std::size_t records);
  // Every dictionary there is now outlives every restore (as the store of
  // strings and arrays does it); one made with save id 0 is kept so at
  // once.
  void keep_all() noexcept;
  std::size_t kept_entities() const noexcept { return kept_entities_; }
  std::size_t kept_records() const noexcept { return kept_records_; }

  // ---- Collection (as FlatStore's) ----
  void set_reuse_floor(std::size_t rows) noexcept { reuse_floor_ = rows; }
  bool is_free(std::uint32_t index) const noexcept { return index < entities_.size() && entities_[index].free != 0; }
  std::size_t free_count() const noexcept { return free_count_; }
  // Rough bytes allocated since the last collection: a record and the
  // table it starts with, for each new dictionary.
  std::uint64_t churn() const noexcept { return churn_; }
  std::uint64_t live_bytes() const noexcept;
  // Frees the rows from `floor_rows` on that `live` does not mark, with
  // their records, and slides the records from `floor_records` on down
  // over the freed ones. Marks of record counts go through the answer.
  StorageRemap collect(const std::vector<std::uint8_t>& live, std::size_t floor_rows, std::size_t floor_records);

 private:
  EntityMeta& mutable_meta(std::uint32_t index) {
    if (index >= entities_.size()) [[unlikely]]
      vorn_common::fatal("unknown dictionary id");
    return entities_[index];
  }

  // Bytes the rows would grow by with one more record and entity.
  std::size_t row_growth_bytes() const noexcept;
  // Grows the rows for one more record and entity, in the steps
  // row_growth_bytes counts.
  void reserve_row();
  void recharge() noexcept;

  std::vector<DictEntry> records_;
  std::vector<EntityMeta> entities_;
  VmCharge rows_charge_;  // records_ and entities_
  // The storage of the largest map a restore dropped (the copy a write
  // under the save made), for the next copy of a map of its size: a job
  // that saves, defines and restores again and again copies the same
  // dictionary each time. At most kSpareMapBytes of table.
  static constexpr std::size_t kSpareMapBytes = std::size_t{1} << 20;
  DictMap spare_map_;
  std::size_t kept_entities_ = 0;
  std::size_t kept_records_ = 0;
  std::vector<std::uint32_t> free_rows_;  // ascending
  std::size_t free_count_ = 0;
  std::size_t reuse_floor_ = 0;
  std::uint64_t churn_ = 0;
  std::uint64_t writes_ = 0;
  bool global_;
};

class DualDictStore {
 public:
  DictStore global{true};
  DictStore local{false};

  DictStore& half(EntityId e) noexcept { return e.is_global() ? global : local; }
  const DictStore& half(EntityId e) const noexcept { return e.is_global() ? global : local; }

  EntityId allocate_with(std::uint32_t capacity, std::string_view name, SaveStamp stamp, bool to_global) {
    return (to_global ? global : local).allocate_with(capacity, name, stamp);
  }
  // Local half, save id 0 and level 0.
  EntityId allocate(std::uint32_t capacity, std::string_view name) { return local.allocate(capacity, name); }

  // Whether the VM budget has room for what the operators are about to do
  // (they answer VMerror when not): a new dictionary taking `entries` keys
  // at once; `new_keys` keys more in d; the key in d, new or not.
  bool room_for_dict(std::uint32_t capacity, bool to_global, std::size_t entries = 0) const noexcept {
    return (to_global ? global : local).room_for_dict(capacity, entries);
  }
  bool room_for_keys(EntityId d, std::size_t new_keys) const noexcept {
    const DictMap& m = entry(d).map;
    return m.fits(new_keys) || vm_room_for(m.growth_bytes(new_keys));
  }
  template <class Key>
  bool room_for_key(EntityId d, const Key& key) const {
    const DictMap& m = entry(d).map;
    if (m.fits(1)) [[likely]]
      return true;
    return vm_room_for(m.growth_bytes(1)) || m.get(key).has_value();
  }

  std::optional<PsObject> get(EntityId d, const DictKey& key) const { return half(d).get(d.index(), key); }
  std::optional<PsObject> get(EntityId d, NameId key) const { return half(d).get(d.index(), key); }
  // The value under the name spelt `key`, for lookups by a key the code
  // writes out; a name never interned is in no dictionary, and the lookup
  // interns nothing.
  std::optional<PsObject> get(EntityId d, const NameTable& names, std::string_view key) const;
  void put(EntityId d, const DictKey& key, const PsObject& value) { map_mut(d).put(key, value); }
  void put(EntityId d, NameId key, const PsObject& value) { map_mut(d).put(key, value); }
  bool known(EntityId d, const DictKey& key) const { return entry(d).map.contains(key); }
  // A missing key is not an error.
  void remove(EntityId d, const DictKey& key) { map_mut(d).remove(key); }
  std::uint32_t length(EntityId d) const { return static_cast<std::uint32_t>(entry(d).map.size()); }
  std::uint32_t max_length(EntityId d) const { return entry(d).max_length; }
  // A template only so that a source that never walks the keys does not
  // make the list's destructor (the key variant's).
  template <class Key = DictKey>
  std::vector<Key> keys(EntityId d) const {
    return entry(d).map.keys();
  }

  const DictEntry& entry(EntityId d) const { return half(d).entry(d.index()); }
  DictEntry& entry_mut(EntityId d) { return half(d).entry_mut(d.index()); }
  std::uint8_t access(EntityId d) const { return entry(d).access; }
  void set_access(EntityId d, std::uint8_t access) { entry_mut(d).access = access; }
  const std::string& get_name(EntityId d) const { return entry(d).name; }
  void set_name(EntityId d, std::string_view name) { half(d).set_name(d.index(), name); }

  const EntityMeta& meta(EntityId d) const { return half(d).meta(d.index()); }

 private:
  DictMap& map_mut(EntityId d) { return entry_mut(d).map; }
};

}  // namespace vorn_core
