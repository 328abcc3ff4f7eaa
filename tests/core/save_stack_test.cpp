/*
 * Checks how SaveStack numbers nested saves. take_id supplies an id for a SaveLevel, push stores
 * it and sets its level from the stack's depth, and find turns an id into the index that cut
 * expects. After a cut the two numbers part: ids keep counting while levels follow the depth.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "core/graphics_state.h"
#include "core/save_stack.h"

using namespace vorn_core;

namespace {

// Dereferences take_id unchecked, so the stack must still have ids left.
SaveLevel level_with_id(SaveStack& s) {
  SaveLevel l;
  l.id = *s.take_id();
  return l;
}

TEST(SaveStack, HandsOutId1FirstAndNumbersLevels) {
  SaveStack s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.next_id(), 1u);
  EXPECT_EQ(s.stamp().save_id, 0u);
  EXPECT_EQ(s.stamp().save_level, 0u);

  SaveLevel a = level_with_id(s);
  a.dict_depth = 5;
  a.gstate->line_width = 3;
  const SaveLevel& pa = s.push(std::move(a));
  EXPECT_EQ(pa.id, 1u);
  EXPECT_EQ(pa.level, 1u);
  EXPECT_EQ(pa.dict_depth, 5u);
  const SaveLevel& pb = s.push(level_with_id(s));
  EXPECT_EQ(pb.id, 2u);
  EXPECT_EQ(pb.level, 2u);
  EXPECT_EQ(s.stamp().save_id, 2u);
  EXPECT_EQ(s.stamp().save_level, 2u);
  EXPECT_EQ(SaveStack::save_object(2), PsObject::save(2));
  EXPECT_EQ(SaveStack::save_object(2).attrs(), attr::kLiteral);
}

TEST(SaveStack, CutRemovesALevelAndEveryNewerOne) {
  SaveStack s;
  for (int i = 0; i < 4; ++i) s.push(level_with_id(s));
  ASSERT_EQ(s.find(2), 1u);
  // Id 2 sits at index 1, so cut(1) takes off ids 2, 3 and 4 and returns them oldest first.
  const std::vector<SaveLevel> removed = s.cut(*s.find(2));
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed.front().id, 2u);
  EXPECT_EQ(removed.back().id, 4u);
  EXPECT_EQ(s.depth(), 1u);
  EXPECT_EQ(s.find(3), std::nullopt);
  // Ids are never reused, also after a cut.
  EXPECT_EQ(s.push(level_with_id(s)).id, 5u);
  // One level survived the cut, so id 5 lands on level 2.
  EXPECT_EQ(s.top()->level, 2u);
}

// Level numbers and the level stamped on entities must not wrap at 65535
// nested saves: a wrapped level would make copy-on-write skip entities.
static_assert(std::is_same_v<decltype(SaveLevel::level), std::uint32_t>);
static_assert(std::is_same_v<decltype(SaveStamp::save_level), std::uint32_t>);
static_assert(std::is_same_v<decltype(EntityMeta::save_level), std::uint32_t>);

TEST(SaveStack, IdsRunOutInsteadOfWrapping) {
  SaveStack s(0xFFFFFFFEu);
  EXPECT_EQ(*s.take_id(), 0xFFFFFFFEu);
  EXPECT_EQ(*s.take_id(), 0xFFFFFFFFu);
  // Asks twice, because a failed call must not restart the count either.
  for (int i = 0; i < 2; ++i) {
    const auto r = s.take_id();
    ASSERT_FALSE(r) << "a wrapped id would let a stale save object restore a newer level";
    EXPECT_EQ(r.error(), PsError::LimitCheck);
  }
}

}  // namespace
