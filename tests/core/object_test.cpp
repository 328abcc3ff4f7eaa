/*
 * Pins down the value layer of the interpreter: the tagged 16-byte object, the entity ids it
 * refers to, the bounded stack that holds such objects, and the error and status codes. Objects
 * are built by factory functions and read back through accessors, often against tables of expected
 * values. The stack tests mostly push integers equal to their position, so a value read back tells
 * which slot it came from. The error tests go from error to status byte and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/stack.h"

using namespace vorn_core;

namespace {

// The text does not identify a tag: both marks share one name, and the tags from Stopped to
// Continuation all answer nulltype.
TEST(PsObject, TypeNamesOfEveryTag) {
  const std::vector<std::pair<ObjType, std::string>> table = {
      {ObjType::Null, "nulltype"},         {ObjType::Mark, "marktype"},
      {ObjType::DictMark, "marktype"},     {ObjType::Boolean, "booleantype"},
      {ObjType::Integer, "integertype"},   {ObjType::Real, "realtype"},
      {ObjType::Name, "nametype"},         {ObjType::String, "stringtype"},
      {ObjType::Array, "arraytype"},       {ObjType::PackedArray, "packedarraytype"},
      {ObjType::Dict, "dicttype"},         {ObjType::Operator, "operatortype"},
      {ObjType::File, "filetype"},         {ObjType::Save, "savetype"},
      {ObjType::Font, "fonttype"},         {ObjType::GState, "gstatetype"},
      {ObjType::Stopped, "nulltype"},      {ObjType::Loop, "nulltype"},
      {ObjType::NoOp, "nulltype"},         {ObjType::DictPop, "nulltype"},
      {ObjType::Continuation, "nulltype"},
  };
  // A raised kObjTypeCount fails here until the new tag has a row; the loop alone would pass over
  // a missing one.
  ASSERT_EQ(table.size(), kObjTypeCount);
  for (const auto& [t, name] : table) EXPECT_EQ(type_name(t), name) << int(t);
}

TEST(PsObject, MadeWithTheirSpecifiedAttributes) {
  // Both ids have index 3, so rows that differ only in local and global show the effect of the VM
  // flag alone.
  const EntityId local = EntityId::make(3, false);
  const EntityId global = EntityId::make(3, true);
  struct Case {
    const char* what;
    PsObject obj;
    ObjType type;
    std::uint8_t attrs;
  };
  // The expected bytes are sums: 4 is full access, 8 executable, 0x10 global, and 0x20 appears on
  // the string, array, dictionary and file rows. A global string is 0x20 + 0x10 + 4 = 0x34, an
  // executable name 8 + 4 = 12.
  const std::vector<Case> cases = {
      {"null", PsObject{}, ObjType::Null, 4},
      {"mark", PsObject::mark(), ObjType::Mark, 4},
      {"dictmark", PsObject::dict_mark(), ObjType::DictMark, 4},
      {"int", PsObject::integer(-7), ObjType::Integer, 4},
      {"real", PsObject::real(2.5), ObjType::Real, 4},
      {"literal name", PsObject::name(9), ObjType::Name, 4},
      {"executable name", PsObject::name(9, true), ObjType::Name, 12},
      {"local string", PsObject::string(local, 0, 4), ObjType::String, 0x24},
      {"global string", PsObject::string(global, 0, 4), ObjType::String, 0x34},
      {"local array", PsObject::array(local, 1, 2), ObjType::Array, 0x24},
      {"global packed", PsObject::packed_array(global, 1, 2), ObjType::PackedArray, 0x34},
      {"local dict", PsObject::dict(local), ObjType::Dict, 0x24},
      {"file", PsObject::file(2), ObjType::File, 0x24},
      {"save", PsObject::save(1), ObjType::Save, 4},
      {"operator", PsObject::op(17), ObjType::Operator, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.obj.type(), c.type) << c.what;
    EXPECT_EQ(c.obj.attrs(), c.attrs) << c.what;
  }
}

TEST(PsObject, PayloadsRoundTrip) {
  EXPECT_EQ(PsObject::integer(INT32_MIN).as_int(), INT32_MIN);
  // Comparing values would not notice a lost sign, since -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(PsObject::real(-0.0).as_real()));
  EXPECT_TRUE(PsObject::boolean(true).as_bool());
  EXPECT_FALSE(PsObject::boolean(false).as_bool());
  // Both numbers need all 32 bits and their sum does not fit in 32, yet each must come back as
  // given.
  const PsObject s = PsObject::string(EntityId::make(7, true), 0xFFFFFFF0u, 0xFFFFFFFFu);
  EXPECT_EQ(s.entity(), EntityId::make(7, true));
  EXPECT_EQ(s.view_offset(), 0xFFFFFFF0u);
  EXPECT_EQ(s.view_length(), 0xFFFFFFFFu);
  EXPECT_EQ(PsObject::op(0xFFFF).op_index(), 0xFFFF);
  EXPECT_EQ(PsObject::gstate(12345).index(), 12345u);
  // A subview keeps the entity and the attributes.
  PsObject ro = PsObject::array(EntityId::make(2, false), 10, 20);
  // Moves the access away from the default, so that the comparison of attributes below can tell a
  // copied byte from a freshly made one.
  ro.set_access(attr::kReadOnly);
  const PsObject sub = ro.subview(5, 3);
  // The offset counts from the start of the view, not of the entity: 10 + 5 = 15.
  EXPECT_EQ(sub.view_offset(), 15u);
  EXPECT_EQ(sub.view_length(), 3u);
  EXPECT_EQ(sub.attrs(), ro.attrs());
}

TEST(PsObject, IsSmallAndCopiesAsBytes) {
  static_assert(sizeof(PsObject) == 16);
  static_assert(std::is_trivially_copyable_v<PsObject>);
  PsObject a = PsObject::real(3.25);
  PsObject b;
  // Copying the bytes is defined only because the type is trivially copyable, as asserted above.
  std::memcpy(&b, &a, sizeof a);
  EXPECT_EQ(a, b);
}

TEST(PsObject, CvxCvlitTouchOnlyTheExecutableBit) {
  for (std::uint8_t access : {attr::kNoAccess, attr::kExecuteOnly, attr::kReadOnly, attr::kUnlimited}) {
    PsObject o = PsObject::array(EntityId::make(1, true), 0, 3);
    o.set_access(access);
    // Sets one more bit besides access and global that both conversions must carry through.
    o.set_push_as_data(true);
    const PsObject x = o.cvx();
    EXPECT_TRUE(x.executable());
    // Both conversions return a changed copy, so `o` still holds the attributes to compare with.
    EXPECT_EQ(x.attrs(), o.attrs() | attr::kExecutable);
    const PsObject l = x.cvlit();
    EXPECT_FALSE(l.executable());
    EXPECT_EQ(l.attrs(), o.attrs());
    EXPECT_EQ(l.access(), access);
  }
}

TEST(PsObject, AccessChecks) {
  struct Case {
    std::uint8_t access;
    bool readable;
    bool writable;
  };
  // Access levels build up: 0 and 1 allow neither, 2 allows reading, 4 writing as well.
  for (const Case& c : {Case{0, false, false}, Case{1, false, false}, Case{2, true, false}, Case{4, true, true}}) {
    PsObject o = PsObject::string(EntityId::make(0, false), 0, 0);
    o.set_access(c.access);
    EXPECT_EQ(o.readable(), c.readable) << int(c.access);
    EXPECT_EQ(o.writable(), c.writable) << int(c.access);
    // Holds at every access level, and for a window of length 0.
    EXPECT_TRUE(o.vm_composite());
  }
}

TEST(PsObject, VmMembershipOfCompositesComesFromTheEntity) {
  PsObject s = PsObject::string(EntityId::make(1, true), 0, 1);
  // Makes the attribute disagree with the entity, which stays global; the answer must follow the
  // entity.
  s.set_attrs(s.attrs() & ~attr::kGlobal);
  EXPECT_TRUE(s.in_global_vm());
  // A file is made from a plain index, so here the flag passed in decides.
  EXPECT_TRUE(PsObject::file(3, true).in_global_vm());
  EXPECT_FALSE(PsObject::file(3, false).in_global_vm());
}

TEST(PsObject, ContinuationHoldsTheRemainingWindow) {
  const EntityId e = EntityId::make(4, false);
  // Two of the six elements from offset 10 are done, which leaves offset 10 + 2 = 12 and length 6
  // - 2 = 4.
  const PsObject c = PsObject::continuation(e, 10, 6, 2);
  EXPECT_EQ(c.type(), ObjType::Continuation);
  EXPECT_EQ(c.entity(), e);
  EXPECT_EQ(c.view_offset(), 12u);
  EXPECT_EQ(c.view_length(), 4u);
  EXPECT_TRUE(c.executable());
  // Position 9 lies past the end of 6; the length stops at 0 where an unsigned 6 - 9 would wrap to
  // a huge window.
  EXPECT_EQ(PsObject::continuation(e, 10, 6, 9).view_length(), 0u);
}

TEST(EntityId, TextFormShowsTheWholeValue) {
  EXPECT_EQ(EntityId::make(5, false).to_string(), "EntityId(5)");
  // The global flag is the top bit of the value: 2147483648 + 5. The index leaves it out.
  EXPECT_EQ(EntityId::make(5, true).to_string(), "EntityId(2147483653)");
  EXPECT_EQ(EntityId::make(5, true).index(), 5u);
}

// ---- Stack ----

TEST(Stack, PushAtTheLimitFailsAndChangesNothing) {
  Stack s(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.push(PsObject::integer(i)));
  const auto r = s.push(PsObject::integer(99));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PsError::StackOverflow);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.peek().as_int(), 2);
  // A limit lowered below the depth keeps the objects and refuses pushes.
  s.set_limit(1);
  EXPECT_EQ(s.size(), 3u);
  // Depth 3 is above the limit of 1, so a check for depth equal to the limit would let this push
  // through.
  EXPECT_FALSE(s.push(PsObject{}));
}

TEST(Stack, Truncate) {
  struct Case {
    std::size_t n;
    std::size_t depth_after;
  };
  // The argument is the depth to keep, not the number to remove; 9 is more than the 4 held and
  // changes nothing.
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{4, 4}, Case{9, 4}}) {
    Stack s(10);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.push(PsObject::integer(i)));
    s.truncate(c.n);
    ASSERT_EQ(s.size(), c.depth_after) << c.n;
    if (c.depth_after > 0) {
      // Values equal positions, so this also shows that the objects were taken from the top.
      EXPECT_EQ(s.peek().as_int(), int(c.depth_after) - 1);
    }
  }
}

TEST(Stack, InsertAt) {
  // Lists the stack from the bottom up, the same direction in which insert_at counts positions.
  auto values = [](const Stack& s) {
    std::vector<int> v;
    for (const PsObject& o : s.items()) v.push_back(o.as_int());
    return v;
  };
  Stack s(4);
  ASSERT_TRUE(s.push(PsObject::integer(1)));
  ASSERT_TRUE(s.push(PsObject::integer(2)));
  ASSERT_TRUE(s.insert_at(0, PsObject::integer(0)));  // below everything
  EXPECT_EQ(values(s), (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(s.insert_at(3, PsObject::integer(3)));  // at the depth: a push
  EXPECT_EQ(values(s), (std::vector<int>{0, 1, 2, 3}));
  // At the limit: fails, unchanged.
  const auto r = s.insert_at(1, PsObject::integer(9));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PsError::StackOverflow);
  EXPECT_EQ(values(s), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Stack, PeekAndPop) {
  Stack s(5);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.push(PsObject::integer(i)));
  // peek counts down from the top and at counts up from the bottom, so with three objects peek(2)
  // and at(0) are the same slot.
  EXPECT_EQ(s.peek(0).as_int(), 2);
  EXPECT_EQ(s.peek(2).as_int(), 0);
  EXPECT_EQ(s.at(0).as_int(), 0);
  // Replaces the 1 below the top in place; the second pop reads the 7.
  s.peek_mut(1) = PsObject::integer(7);
  EXPECT_EQ(s.pop().as_int(), 2);
  EXPECT_EQ(s.pop().as_int(), 7);
  s.pop_n(1);
  EXPECT_TRUE(s.empty());
}

TEST(StackDeath, ReadingBelowTheBottomIsAProgrammingError) {
  Stack s(2);
  // The statement runs in a child process, so the stack here is still empty and usable for the
  // next check.
  EXPECT_DEATH(s.pop(), "below its bottom");
  EXPECT_DEATH((void)s.peek(0), "below its bottom");
}

// ---- Errors ----

TEST(PsError, TextsDebugNamesAndCodes) {
  struct Case {
    PsError e;
    int code;
    const char* text;
    const char* debug;
  };
  const std::vector<Case> table = {
      {PsError::VMError, 0, "VMerror", "VMError"},
      {PsError::DictFull, 1, "dictfull", "DictFull"},
      {PsError::DictStackOverflow, 2, "dictstackoverflow", "DictStackOverflow"},
      {PsError::DictStackUnderflow, 3, "dictstackunderflow", "DictStackUnderflow"},
      {PsError::ExecStackOverflow, 4, "execstackoverflow", "ExecStackOverflow"},
      {PsError::InvalidAccess, 5, "invalidaccess", "InvalidAccess"},
      {PsError::InvalidExit, 6, "invalidexit", "InvalidExit"},
      {PsError::InvalidFileAccess, 7, "invalidfileaccess", "InvalidFileAccess"},
      {PsError::InvalidFont, 8, "invalidfont", "InvalidFont"},
      {PsError::InvalidRestore, 9, "invalidrestore", "InvalidRestore"},
      {PsError::IOError, 10, "ioerror", "IOError"},
      {PsError::LimitCheck, 11, "limitcheck", "LimitCheck"},
      {PsError::NoCurrentPoint, 12, "nocurrentpoint", "NoCurrentPoint"},
      {PsError::RangeCheck, 13, "rangecheck", "RangeCheck"},
      {PsError::StackOverflow, 14, "stackoverflow", "StackOverflow"},
      {PsError::StackUnderflow, 15, "stackunderflow", "StackUnderflow"},
      {PsError::SyntaxError, 16, "syntaxerror", "SyntaxError"},
      {PsError::Timeout, 17, "timeout", "Timeout"},
      {PsError::TypeCheck, 18, "typecheck", "TypeCheck"},
      {PsError::Undefined, 19, "undefined", "Undefined"},
      {PsError::UndefinedFilename, 20, "undefinedfilename", "UndefinedFilename"},
      {PsError::UndefinedResource, 21, "undefinedresource", "UndefinedResource"},
      {PsError::UndefinedResult, 22, "undefinedresult", "UndefinedResult"},
      {PsError::UnmatchedMark, 23, "unmatchedmark", "UnmatchedMark"},
      {PsError::Unregistered, 24, "unregistered", "Unregistered"},
      {PsError::Unsupported, 25, "unsupported", "Unsupported"},
      {PsError::ConfigurationError, 26, "configurationerror", "ConfigurationError"},
      {PsError::Quit, 27, "quit", "Quit"},
      {PsError::Stop, 28, "stop", "Stop"},
      {PsError::Exit, 29, "exit", "Exit"},
  };
  // The codes run from 0 without gaps, so the row count is also one past the highest code.
  ASSERT_EQ(table.size(), kPsErrorCount);
  for (const Case& c : table) {
    EXPECT_EQ(int(to_status(c.e)), c.code);
    EXPECT_EQ(error_name(c.e), c.text);
    EXPECT_EQ(error_debug_name(c.e), c.debug);
    EXPECT_EQ(error_from_status(to_status(c.e)), c.e);
    // Quit, Stop and Exit, 27 to 29, travel as errors do but do not count as PostScript errors.
    EXPECT_EQ(is_postscript_error(c.e), c.code <= 26) << c.text;
  }
}

// VORN_TRY returns a failure from the enclosing function and goes on after Ok.
Status run_after(Status first, int& reached) {
  VORN_TRY(first);
  ++reached;
  // Returning something other than Ok lets the caller tell that the end was reached from a status
  // merely passed on.
  return Status::TypeCheck;
}

TEST(PsError, TryPassesAFailureOn) {
  int reached = 0;
  EXPECT_EQ(run_after(Status::RangeCheck, reached), Status::RangeCheck);
  // VMError has code 0, so a macro that took zero for success would go on here and raise the
  // counter.
  EXPECT_EQ(run_after(Status::VMError, reached), Status::VMError);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(run_after(kStatusOk, reached), Status::TypeCheck);
  EXPECT_EQ(reached, 1);
}

TEST(PsError, StatusByte) {
  EXPECT_EQ(to_status(PsResult{}), kStatusOk);
  EXPECT_EQ(to_status(PsResult{std::unexpected(PsError::Stop)}), Status::Stop);
  EXPECT_EQ(int(Status::Stop), 28);
  // Success cannot be 0, which is VMError; it takes the top value of the byte instead.
  EXPECT_EQ(int(kStatusOk), 255);
  EXPECT_EQ(error_from_status(kStatusOk), std::nullopt);
  EXPECT_EQ(error_from_status(Status{30}), std::nullopt);
  // Valid bytes are 0 to 29 and 255; 30 and 254 test both ends of the gap between them.
  EXPECT_FALSE(is_valid_status(Status{30}));
  EXPECT_FALSE(is_valid_status(Status{254}));
  EXPECT_TRUE(is_valid_status(kStatusOk));
  EXPECT_TRUE(is_valid_status(Status::VMError));
  EXPECT_FALSE(failed(kStatusOk));
  EXPECT_TRUE(failed(Status::VMError));
}

}  // namespace
