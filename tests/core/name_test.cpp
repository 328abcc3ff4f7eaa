/*
 * Checks the table that maps byte strings to numeric ids and back. Interning a string adds it or
 * returns the id it already has, finding only looks, and bytes goes from an id to its contents.
 * Ids are handed out from 0 in order of first interning, so each test predicts them from its own
 * calls on a fresh table.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/name.h"

using vorn_core::NameId;
using vorn_core::NameTable;

namespace {

using namespace std::string_view_literals;

TEST(NameTable, InternGivesDenseIdsAndIsIdempotent) {
  NameTable t;
  const NameId a = t.intern("abc");
  const NameId b = t.intern("ABC");
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(t.intern("abc"), a);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.bytes(b), "ABC");
}

TEST(NameTable, FindNeverAdds) {
  NameTable t;
  EXPECT_EQ(t.find("x"), std::nullopt);  // empty table
  t.intern("a");
  EXPECT_EQ(t.find("never"), std::nullopt);
  EXPECT_EQ(t.size(), 1u);
  // Had the failed lookup of "never" used up an id, this would be 2; "a" holds 0, so 1 follows.
  EXPECT_EQ(t.intern("next"), 1u);  // the next free id
  EXPECT_EQ(t.find("next"), 1u);
  EXPECT_EQ(t.bytes(2), std::nullopt);
}

TEST(NameTable, ArbitraryBytesAreNames) {
  NameTable t;
  const std::vector<std::string_view> names = {
      ""sv,        "\0"sv,       "\0\0"sv,    "a\0b"sv,     "a\0c"sv,
      "\x80"sv,    "\xff\xfe"sv, "\xc3\xa9"sv, "e\xcc\x81"sv, std::string_view("x", 1),
  };
  std::vector<NameId> ids;
  for (auto n : names) ids.push_back(t.intern(n));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An id equal to the position means no two entries merged: zero bytes count, and two UTF-8
    // spellings of one accented letter stay apart.
    EXPECT_EQ(ids[i], i) << "every name above is distinct";
    EXPECT_EQ(t.find(names[i]), ids[i]);
    EXPECT_EQ(t.bytes(ids[i]), names[i]);
  }
  // The span form is the same name.
  const std::uint8_t raw[] = {0x80};
  EXPECT_EQ(t.find(std::span<const std::uint8_t>(raw)), ids[5]);
}

TEST(NameTable, ManyNamesKeepTheirIdsAndBytes) {
  NameTable t;
  std::vector<std::string_view> views;
  // Enough to grow the slot table several times and to fill more than one
  // arena chunk; one name is longer than a chunk's share.
  const std::string long_name(40000, 'q');
  for (int i = 0; i < 20000; ++i) {
    const NameId id = t.intern("name" + std::to_string(i));
    ASSERT_EQ(id, NameId(i));
    // Read back only after the long name is in too, so storage that moved would show.
    views.push_back(*t.bytes(id));
  }
  const NameId lid = t.intern(long_name);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = "name" + std::to_string(i);
    ASSERT_EQ(t.find(s), NameId(i));
    ASSERT_EQ(views[i], s) << "views stay valid while the table grows";
  }
  EXPECT_EQ(t.bytes(lid), long_name);
  EXPECT_EQ(t.intern(long_name), lid);
}

}  // namespace
