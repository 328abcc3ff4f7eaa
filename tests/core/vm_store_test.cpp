/*
 * Exercises the string and array stores, where an EntityId picks an entry in a local or global
 * half and a PsObject view selects a window of it by offset and length. Most tests write by one
 * route, through an id or a view, and read back by another. The copy-on-write tests take cow_copy
 * before writing and use swap_storage to put the saved contents back under the original id. The
 * last tests cover refused allocations and the memory a half holds across collections.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/array_store.h"
#include "core/string_store.h"

using namespace vorn_core;

namespace {

std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(StringStore, TwoViewsOfOneEntitySeeEachOthersWrites) {
  DualStringStore s;
  const EntityId e = *s.allocate_from("hello world");
  const PsObject whole = PsObject::string(e, 0, 11);
  const PsObject tail = whole.subview(6, 5);  // "world", as getinterval makes it
  s.put_byte(e, 6, 'W');
  EXPECT_EQ(text(s.view(tail)), "World");
  // Indexes count from the view's own start: element 4 of a view at offset 6 is byte 10 of the
  // entity.
  s.view_mut(tail)[4] = 'D';
  EXPECT_EQ(text(s.view(whole)), "hello WorlD");
  EXPECT_EQ(s.get_byte(e, 10), 'D');
}

TEST(StringStore, AllocationPicksTheHalfAndStamps) {
  DualStringStore s;
  const EntityId g = *s.allocate_with(3, SaveStamp{4, 2}, true);
  const EntityId l = *s.allocate_with(3, SaveStamp{4, 2}, false);
  EXPECT_TRUE(g.is_global());
  EXPECT_FALSE(l.is_global());
  // Each half numbers its entities from 0, so these two ids differ only in their global flag.
  EXPECT_EQ(g.index(), 0u);
  EXPECT_EQ(l.index(), 0u);
  // The count constructor is needed because a literal of NULs would convert to an empty string.
  EXPECT_EQ(text(s.get(g, 0, 3)), std::string(3, '\0'));
  const EntityMeta& m = s.meta(g);
  EXPECT_EQ(m.save_id, 4u);
  EXPECT_EQ(m.save_level, 2u);
  EXPECT_EQ(m.global, 1);
  // allocate_from always goes local with stamp 0, whatever the mode.
  const EntityId f = *s.allocate_from("x");
  EXPECT_FALSE(f.is_global());
  EXPECT_EQ(s.meta(f).save_level, 0u);
  EXPECT_EQ(s.meta(f).save_id, 0u);
}

TEST(StringStore, CopyIntoANewStringOfTheSameStore) {
  // The source view lies in the buffer that the allocation grows.
  DualStringStore s;
  const EntityId a = *s.allocate_from("abcdef");
  // Each round appends 4 bytes, reaching 6 + 200 * 4 = 806, so the buffer has many chances to move
  // while src points into it. src is fetched anew because growth can leave an older span dangling.
  for (int i = 0; i < 200; ++i) {
    auto src = s.get(a, 1, 4);
    const EntityId b = *s.allocate_from(src);
    ASSERT_EQ(text(s.get(b, 0, 4)), "bcde");
  }
}

TEST(StringStore, CowCopyKeepsTheOldBytesInTheSavedCopy) {
  DualStringStore s;
  const EntityId e = *s.allocate_from("old!");
  const PsObject view = PsObject::string(e, 1, 2);
  // The copy must precede the writes: the entity keeps its id and takes the new bytes, while the
  // copy's id holds the old ones.
  const EntityId copy = *s.local.cow_copy(e.index());
  EXPECT_FALSE(copy.is_global());
  EXPECT_EQ(text(s.get(e, 0, 4)), "old!");
  s.put_byte(e, 0, 'n');
  s.put_byte(e, 1, 'e');
  s.put_byte(e, 2, 'w');
  EXPECT_EQ(text(s.get(e, 0, 4)), "new!");
  EXPECT_EQ(text(s.view(view)), "ew") << "existing views see the live copy";
  EXPECT_EQ(text(s.get(copy, 0, 4)), "old!");
  // Restore: give the entity its saved storage back.
  s.local.swap_storage(e.index(), copy.index());
  EXPECT_EQ(text(s.get(e, 0, 4)), "old!");
}

TEST(StringStore, NestedCopiesUndoNewestFirst) {
  DualStringStore s;
  const EntityId e = *s.allocate_from("0");
  const EntityId c1 = *s.local.cow_copy(e.index());  // save A
  s.put_byte(e, 0, '1');
  const EntityId c2 = *s.local.cow_copy(e.index());  // save B
  s.put_byte(e, 0, '2');
  // c2 was taken when the byte was '1' and c1 when it was '0', so undoing B and then A steps back
  // through 2, 1, 0.
  s.local.swap_storage(e.index(), c2.index());
  EXPECT_EQ(s.get_byte(e, 0), '1');
  s.local.swap_storage(e.index(), c1.index());
  EXPECT_EQ(s.get_byte(e, 0), '0');
}

TEST(StringStore, ZeroLengthEntities) {
  DualStringStore s;
  (void)*s.allocate_from("abc");
  const EntityId z = *s.allocate_with(0, {}, false);
  EXPECT_EQ(s.meta(z).offset, 3u) << "offset is the end of the buffer";
  EXPECT_TRUE(s.get(z, 0, 0).empty());
  const EntityId c = *s.local.cow_copy(z.index());
  EXPECT_EQ(s.meta(c).length, 0u);
  const EntityId g = *s.allocate_from(std::span<const std::uint8_t>{});
  EXPECT_TRUE(s.view(PsObject::string(g, 0, 0)).empty());
}

TEST(StringStoreDeath, AccessOutsideTheBufferEndsTheProcess) {
  DualStringStore s;
  const EntityId e = *s.allocate_from("abc");
  // 2 + 5 = 7 runs past the 3 bytes held.
  EXPECT_DEATH((void)s.get(e, 2, 5), "outside its buffer");
  // An empty range at offset 0 leaves the id as the only thing to reject: one entity exists, so
  // index 9 is unknown.
  EXPECT_DEATH((void)s.get(EntityId::make(9, false), 0, 0), "unknown entity");
}

TEST(ArrayStore, NewArraysHoldLiteralNulls) {
  DualArrayStore a;
  const EntityId e = *a.allocate(3);
  for (const PsObject& o : a.get(e, 0, 3)) {
    EXPECT_EQ(o.type(), ObjType::Null);
    EXPECT_EQ(o.type_name(), "nulltype");
    EXPECT_EQ(o.attrs(), attr::kLiteral);
  }
}

TEST(ArrayStore, ViewsCopiesAndCowCopy) {
  DualArrayStore a;
  const std::vector<PsObject> src = {PsObject::integer(1), PsObject::integer(2), PsObject::integer(3)};
  const EntityId e = *a.allocate_from_with(src, SaveStamp{1, 1}, true);
  EXPECT_TRUE(e.is_global());
  const PsObject arr = PsObject::array(e, 0, 3);
  const PsObject mid = arr.subview(1, 2);
  a.set_element(e, 1, PsObject::real(2.5));
  EXPECT_EQ(a.view(mid)[0].as_real(), 2.5);

  const EntityId copy = *a.global.cow_copy(e.index());
  EXPECT_TRUE(copy.is_global()) << "the copy's id carries the entity's VM";
  a.view_mut(arr)[0] = PsObject::integer(10);
  EXPECT_EQ(a.get_element(e, 0).as_int(), 10);
  EXPECT_EQ(a.get_element(copy, 0).as_int(), 1);
  // The copy carries the stamp given to the original, not a default one.
  EXPECT_EQ(a.meta(copy).save_level, 1u);

  // Copying a window of an array into a new array of the same half.
  const EntityId dup = *a.allocate_from_with(a.get(e, 0, 3), SaveStamp{}, true);
  EXPECT_EQ(a.get_element(dup, 0).as_int(), 10);
  EXPECT_EQ(a.get_element(dup, 1).as_real(), 2.5);
}

}  // namespace

namespace {

// An allocation past what a half can hold answers VMerror and leaves the
// store as it was, so `array` and `string` can report it.
TEST(VmStores, OversizedAllocationsFailWithVMError) {
  DualStringStore s;
  const EntityId e = *s.allocate_from("0123456789");
  // 10 + (UINT32_MAX - 5) wraps to 4 in 32 bits, so a check on the wrapped sum would let this
  // through.
  const auto big = s.allocate_with(UINT32_MAX - 5, {}, false);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), PsError::VMError);
  EXPECT_EQ(s.local.entity_count(), 1u);
  EXPECT_EQ(s.local.element_count(), 10u);
  EXPECT_EQ(s.get_byte(e, 9), '9');

  DualArrayStore a;
  const auto huge = a.allocate(UINT32_MAX);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), PsError::VMError);
  EXPECT_EQ(a.local.entity_count(), 0u);
  EXPECT_TRUE(a.allocate(2).has_value());
}

}  // namespace

namespace {

// The room of a large object that a collection frees stays for the next
// one, which takes it without growing the half; a collection after a round
// that made nothing hands it back.
TEST(VmStores, FreedRoomStaysForTheNextRoundThenGoesBack) {
  ArrayStore store{false};
  constexpr std::uint32_t kElements = 4'000'000;  // 64 MB
  // The marks need one byte per entity, so the vector is sized at each call; all zeros means
  // nothing survives.
  const auto collect_all = [&] { (void)store.collect(std::vector<std::uint8_t>(store.entity_count(), 0), 0, 0); };
  const std::size_t before = vm_bytes_held();
  ASSERT_TRUE(store.allocate_with(kElements, SaveStamp{}));
  const std::size_t with_one = vm_bytes_held();
  collect_all();
  EXPECT_EQ(store.element_count(), 0u);
  EXPECT_EQ(vm_bytes_held(), with_one);
  ASSERT_TRUE(store.allocate_with(kElements, SaveStamp{}));
  EXPECT_EQ(vm_bytes_held(), with_one);
  collect_all();
  EXPECT_EQ(vm_bytes_held(), with_one);
  // Nothing was allocated since the previous collection, so this one releases the room.
  collect_all();
  // The difference is unsigned: falling below the starting figure would wrap and fail too.
  EXPECT_LE(vm_bytes_held() - before, (std::size_t{16} << 20) + 4096);
}

}  // namespace
