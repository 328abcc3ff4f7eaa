/*
 * Checks dictionary storage at two levels: the open-addressing map from keys to objects, and the
 * store that holds such maps in local and global records with a name, access, declared capacity
 * and save stamp. One table of key pairs feeds both the equality test and the map test, so the two
 * notions of sameness cannot drift apart. Map behaviour under load is compared with a std::map,
 * while the store tests follow a record through copying, swapping back and truncation. The memory
 * tests compare differences of a process-wide byte count, so each takes its baseline before it
 * allocates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/dict.h"

using namespace vorn_core;

namespace {

// Index 5 in the local space; the second argument chooses global, which makes EntityId::make(5,
// true) a different dictionary.
const EntityId kE5 = EntityId::make(5, false);

// Two keys and whether they must count as one; `what` labels the failing pair in the test output.
struct KeyCase {
  const char* what;
  DictKey a;
  DictKey b;
  bool same;
};

// The rule behind the table: keys are the same only if their kinds match and their contents match
// bit for bit. No numeric conversion takes place, so integer 1, real 1.0, true and operator 1 are
// four separate keys.
std::vector<KeyCase> key_cases() {
  const double nan1 = std::numeric_limits<double>::quiet_NaN();
  // Setting the lowest mantissa bit keeps the value a NaN but changes its bits. Numeric comparison
  // would call even nan1 unequal to itself, and such a key could be stored but not found again.
  const double nan2 = std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan1) | 1);
  return {
      {"same name", DictKey::name(3), DictKey::name(3), true},
      {"two names", DictKey::name(3), DictKey::name(4), false},
      {"int 1 and real 1.0", DictKey::integer(1), DictKey::real(1.0), false},
      {"0.0 and -0.0", DictKey::real(0.0), DictKey::real(-0.0), false},
      {"same reals", DictKey::real(2.5), DictKey::real(2.5), true},
      {"NaN with its own bits", DictKey::real(nan1), DictKey::real(nan1), true},
      {"NaNs with other bits", DictKey::real(nan1), DictKey::real(nan2), false},
      {"true and 1", DictKey::boolean(true), DictKey::integer(1), false},
      {"operator 1 and int 1", DictKey::op(1), DictKey::integer(1), false},
      {"name 0 and int 0", DictKey::name(0), DictKey::integer(0), false},
      {"same strings", DictKey::string("ab"), DictKey::string("ab"), true},
      {"strings of other lengths", DictKey::string("ab"), DictKey::string(std::string_view("ab\0", 3)), false},
      {"string and name", DictKey::string(""), DictKey::name(0), false},
      {"same array view", DictKey::array_view(kE5, 0, 3), DictKey::array_view(kE5, 0, 3), true},
      {"shorter interval", DictKey::array_view(kE5, 0, 3), DictKey::array_view(kE5, 0, 2), false},
      {"other offset", DictKey::array_view(kE5, 0, 3), DictKey::array_view(kE5, 1, 3), false},
      {"other array", DictKey::array_view(kE5, 0, 3), DictKey::array_view(EntityId::make(6, false), 0, 3), false},
      {"local and global index", DictKey::dict(kE5), DictKey::dict(EntityId::make(5, true)), false},
      {"empty array and dict of one index", DictKey::array_view(kE5, 0, 0), DictKey::dict(kE5), false},
      {"same dict", DictKey::dict(kE5), DictKey::dict(kE5), true},
  };
}

TEST(DictKey, EqualityCases) {
  for (const KeyCase& c : key_cases()) EXPECT_EQ(c.a == c.b, c.same) << c.what;
}

// The second put either overwrites or adds. For a same pair the size is 1 and a reads 2; for a
// differing pair the size is 2 and a still reads 1.
TEST(DictKey, MapsTreatTheCasesAlike) {
  for (const KeyCase& c : key_cases()) {
    DictMap m;
    m.put(c.a, PsObject::integer(1));
    m.put(c.b, PsObject::integer(2));
    EXPECT_EQ(m.size(), c.same ? 1u : 2u) << c.what;
    ASSERT_TRUE(m.get(c.a)) << c.what;
    EXPECT_EQ(m.get(c.a)->as_int(), c.same ? 2 : 1) << c.what;
    // Keys come back as they were stored.
    const auto keys = m.keys();
    // std::find compares with the key's own ==, so this also holds for NaN keys, which a
    // comparison of doubles would miss.
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.a), keys.end()) << c.what;
  }
}

TEST(DictStore, CapacityZeroGrowsWithoutLimit) {
  DualDictStore d;
  const EntityId e = d.allocate(0, "tiny");
  // A lookup of an absent key gives an empty result, even before anything has been stored.
  EXPECT_FALSE(d.get(e, DictKey::name(1)));
  for (int i = 0; i < 5000; ++i) d.put(e, DictKey::integer(i), PsObject::integer(i * 2));
  EXPECT_EQ(d.length(e), 5000u);
  // The declared capacity is reported as given and is not raised by growth: 0 here, against a
  // length of 5000.
  EXPECT_EQ(d.max_length(e), 0u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(d.get(e, DictKey::integer(i))->as_int(), i * 2);
  EXPECT_EQ(d.keys(e).size(), 5000u);
}

// The NameId overloads and DictKey::name must reach the same entry. Each form reads what the other
// wrote, and the length stays 1 because the second put overwrites.
TEST(DictStore, NameKeysAndTheirFastForm) {
  DualDictStore d;
  const EntityId e = d.allocate_with(400, "systemdict", {}, true);
  EXPECT_TRUE(e.is_global());
  EXPECT_EQ(d.max_length(e), 400u);
  d.put(e, NameId(7), PsObject::real(1.5));
  EXPECT_EQ(d.get(e, DictKey::name(7))->as_real(), 1.5);
  d.put(e, DictKey::name(7), PsObject::integer(2));
  EXPECT_EQ(d.get(e, NameId(7))->as_int(), 2);
  EXPECT_EQ(d.length(e), 1u);
  EXPECT_FALSE(d.get(e, NameId(8)));
}

TEST(DictStore, RemoveMissingKeyChangesNothing) {
  DualDictStore d;
  const EntityId e = d.allocate(4, "d");
  d.put(e, DictKey::name(1), PsObject::integer(1));
  d.remove(e, DictKey::name(2));
  // A string key that was never stored must be as harmless to remove as a name.
  d.remove(e, DictKey::string("nope"));
  EXPECT_EQ(d.length(e), 1u);
  EXPECT_TRUE(d.known(e, DictKey::name(1)));
}

// Random puts and removes over a small key space, so that probe runs
// collide, wrap around and shift; every step is checked against a
// reference map.
TEST(DictMap, MatchesAReferenceUnderChurn) {
  // The fixed seed makes a failure repeatable. Using raw rng() values rather than a distribution
  // keeps the sequence equal across standard libraries.
  std::mt19937 rng(12345);
  // Starts small so that growth happens during the churn. With two puts for each remove, about 200
  // of the 300 keys are present once the run settles.
  DictMap m(3);
  std::map<int, int> ref;
  // Maps each number to its own key, so the reference can be indexed by int. The remainder by 4
  // picks the kind and k itself goes into the content; of the array views, 3 and 11 are global, 7
  // and 15 local.
  auto key = [](int k) {
    switch (k % 4) {
      case 0: return DictKey::name(NameId(k));
      case 1: return DictKey::integer(k);
      case 2: return DictKey::string("k" + std::to_string(k));
      default: return DictKey::array_view(EntityId::make(NameId(k), k % 8 == 3), 0, 0);
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const int k = int(rng() % 300);
    if (rng() % 3 == 0) {
      // remove answers whether the key was there, just as erase returns 1 or 0.
      EXPECT_EQ(m.remove(key(k)), ref.erase(k) == 1);
    } else {
      // Name keys go in through the name overload half of the time, as def
      // puts them, whether new or already there.
      const bool by_id = k % 4 == 0 && step % 2 == 0;
      // put answers true only for a new key. The reference must therefore be updated after this
      // check, or contains would be true every time.
      EXPECT_EQ(by_id ? m.put(NameId(k), PsObject::integer(step)) : m.put(key(k), PsObject::integer(step)),
                !ref.contains(k));
      ref[k] = step;
    }
    ASSERT_EQ(m.size(), ref.size());
    // A full sweep also looks up absent keys, which shows entries that survive a removal or get
    // lost in a shift. Doing it every 97th step gives 207 sweeps instead of 20,000.
    if (step % 97 == 0) {
      for (int j = 0; j < 300; ++j) {
        const auto v = m.get(key(j));
        const auto it = ref.find(j);
        ASSERT_EQ(v.has_value(), it != ref.end()) << "key " << j << " at step " << step;
        if (v) {
          ASSERT_EQ(v->as_int(), it->second);
        }
        if (j % 4 == 0) {
          ASSERT_EQ(m.get(NameId(j)).has_value(), v.has_value()) << "name " << j;
        }
      }
    }
  }
  std::size_t n = 0;
  // Iteration must meet as many entries as the reference holds, and each key it hands out must be
  // found by a lookup.
  m.for_each([&](const DictKey& k, const PsObject&) {
    ++n;
    EXPECT_TRUE(m.contains(k));
  });
  EXPECT_EQ(n, ref.size());
}

// After the copy, e keeps its id and takes the new writes, while the copy preserves the contents,
// stamp and values from before. Swapping the two records then gives e its old state under the same
// id.
TEST(DictStore, CowCopyKeepsTheOldRecord) {
  DualDictStore d;
  const EntityId e = d.allocate_with(10, "userdict", SaveStamp{1, 1}, false);
  d.put(e, NameId(1), PsObject::integer(1));
  d.set_access(e, attr::kReadOnly);
  const EntityId copy = d.local.cow_copy(e.index());
  EXPECT_FALSE(copy.is_global());
  EXPECT_EQ(d.get(e, NameId(1))->as_int(), 1);
  EXPECT_EQ(d.get_name(e), "userdict");
  EXPECT_EQ(d.access(e), attr::kReadOnly);
  // The store records access but does not enforce it in put: this write succeeds although the
  // record was set read-only above.
  d.put(e, NameId(1), PsObject::integer(2));
  d.put(e, NameId(2), PsObject::integer(3));
  EXPECT_EQ(d.get(e, NameId(1))->as_int(), 2);
  EXPECT_EQ(d.get(copy, NameId(1))->as_int(), 1);
  EXPECT_FALSE(d.get(copy, NameId(2)));
  EXPECT_EQ(d.meta(copy).save_level, 1u);
  // Restore swaps the records back.
  d.local.swap_storage(e.index(), copy.index());
  EXPECT_EQ(d.get(e, NameId(1))->as_int(), 1);
  EXPECT_EQ(d.length(e), 1u);
}

TEST(DictStore, NameAndAccessBelongToTheRecord) {
  DualDictStore d;
  const EntityId e = d.allocate(1, "old");
  EXPECT_EQ(d.access(e), attr::kUnlimited);
  d.set_name(e, "new");
  d.set_access(e, attr::kNoAccess);
  EXPECT_EQ(d.get_name(e), "new");
  EXPECT_EQ(d.entry(e).access, attr::kNoAccess);
}

// Rounds two and three insert the same fifty strings into a table that was just emptied, so
// anything wrong left by removal would disturb the later lookups or removes.
TEST(DictStore, StringKeysAreReusedAfterRemoval) {
  DictMap m;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) m.put(DictKey::string("key" + std::to_string(i)), PsObject::integer(i));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(m.get(DictKey::string("key" + std::to_string(i)))->as_int(), i);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(m.remove(DictKey::string("key" + std::to_string(i))));
    ASSERT_TRUE(m.empty());
  }
}

// Dictionaries hold VM like strings and arrays do: what a table, a record
// or a copy holds counts against the budget while it lives and is given
// back when it goes.
TEST(DictStore, StorageCountsAgainstTheVmBudget) {
  // Other live objects may already hold memory, so everything below is measured against this
  // starting value.
  const std::size_t before = vm_bytes_held();
  {
    DictMap m;
    for (int i = 0; i < 100000; ++i) m.put(DictKey::integer(i), PsObject::integer(i));
    EXPECT_EQ(vm_bytes_held() - before, m.footprint());
    EXPECT_GE(m.footprint(), DictMap::table_bytes(100000));
    {
      // A copy owns storage of its own, so the count doubles, and falls back when the block ends.
      const DictMap copy = m;
      EXPECT_EQ(vm_bytes_held() - before, 2 * m.footprint());
    }
    // A move hands the storage over: the total equals one footprint, so nothing may remain counted
    // for the source.
    DictMap moved = std::move(m);
    EXPECT_EQ(vm_bytes_held() - before, moved.footprint());
    // String keys count with their bytes, and go with them.
    const std::size_t table = vm_bytes_held();
    moved.put(DictKey::string(std::string(1000, 'k')), PsObject::null());
    EXPECT_GE(vm_bytes_held() - table, 1000u);
    moved.remove(DictKey::string(std::string(1000, 'k')));
    // The small allowance leaves no space for the 1000 key bytes to stay counted.
    EXPECT_LT(vm_bytes_held() - table, 100u);
  }
  EXPECT_EQ(vm_bytes_held(), before);

  {
    DualDictStore d;
    const std::size_t empty = vm_bytes_held();
    const EntityId kept = d.allocate(10, "kept");
    const std::size_t one = vm_bytes_held();
    EXPECT_GT(one, empty) << "the record and its rows";
    // Twenty stamped dictionaries with capacity 0 grow to 10,000 keys each, so the memory comes
    // from growth and not from the declared size.
    for (std::uint32_t i = 0; i < 20; ++i) {
      const EntityId e = d.allocate_with(0, "temp", SaveStamp{1, 1}, false);
      for (int k = 0; k < 10000; ++k) d.put(e, DictKey::integer(k), PsObject::integer(k));
    }
    EXPECT_GE(vm_bytes_held() - one, 20 * DictMap::table_bytes(10000));
    // What a restore drops gives its memory back.
    d.local.truncate(1, 1);
    EXPECT_EQ(d.local.entity_count(), 1u);
    EXPECT_EQ(d.max_length(kept), 10u) << "the dictionary made before the save stays";
    // The slack allows for bookkeeping the store may keep, yet is far below what twenty tables of
    // 10,000 keys take.
    EXPECT_LT(vm_bytes_held() - one, 64u * 1024);
  }
  EXPECT_EQ(vm_bytes_held(), before);
}

// Whether a growth fits is asked before it happens: a key that fits the
// table, or is there already, needs no room; a new one that makes the
// table grow, a new record or a copy needs what it will take.
TEST(DictStore, RoomForGrowthFollowsTheBudget) {
  DualDictStore d;
  const EntityId e = d.allocate(0, "d");
  for (int k = 0; k < 5; ++k) d.put(e, DictKey::integer(k), PsObject::integer(k));  // 8 slots take 6
  EXPECT_EQ(d.entry(e).map.growth_bytes(1), 0u);
  // Growth is priced as the difference between the new table and the present one. Five keys plus
  // two make seven, one more than the six that 8 slots take.
  EXPECT_EQ(d.entry(e).map.growth_bytes(2), DictMap::table_bytes(7) - DictMap::table_bytes(6));
  {
    // A budget equal to what is held now leaves nothing to spend, so only operations that need no
    // new memory are allowed in this block.
    const ScopedVmBudget no_room(vm_bytes_held());
    EXPECT_TRUE(d.room_for_keys(e, 1));
    EXPECT_FALSE(d.room_for_keys(e, 2));
    d.put(e, DictKey::integer(5), PsObject::integer(5));  // the table is full now
    EXPECT_TRUE(d.room_for_key(e, DictKey::integer(5)));
    EXPECT_FALSE(d.room_for_key(e, DictKey::integer(7)));
    // Integer 0 is present, but name 0 is a different key, so it would need the full table to
    // grow.
    EXPECT_FALSE(d.room_for_key(e, NameId(0)));
    EXPECT_FALSE(d.room_for_dict(10, false));
    EXPECT_FALSE(d.local.room_for_copy(e.index()));
  }
  {
    const ScopedVmBudget room(vm_bytes_held() + (1u << 20));
    EXPECT_TRUE(d.room_for_key(e, DictKey::integer(7)));
    // The declared capacity reserves nothing; the last argument, the number of keys to hold, is
    // what costs. A million declared with 1000 keys fits, while 0 declared with 100,000 keys does
    // not.
    EXPECT_TRUE(d.room_for_dict(1000000, false, 1000));
    EXPECT_FALSE(d.room_for_dict(0, false, 100000)) << "a table of 100,000 keys takes more than 1 MiB";
    EXPECT_TRUE(d.local.room_for_copy(e.index()));
  }
}

TEST(DictStoreDeath, UnknownIdEndsTheProcess) {
  DualDictStore d;
  // No global dictionary exists in this store, so index 3 is out of range. The lookup ends the
  // process with a message instead of returning an empty result, which would look like an absent
  // key.
  EXPECT_DEATH((void)d.get(EntityId::make(3, true), NameId(0)), "unknown dictionary");
}

}  // namespace
