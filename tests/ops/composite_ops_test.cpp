// Composite access: length, get, put, getinterval, putinterval and the
// composite copy forms, with real indices, copy-on-write under save and
// the refusal to store local objects into global ones.

#include <gtest/gtest.h>

#include <limits>

#include "core/context.h"
#include "ops/language/composite_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

// A row's expected text is the operand stack after the program runs, bottom to top, with the error
// name after "!" if it failed. Rows that fail therefore also prove that the operands are still
// there, as in "(abc) 3 !rangecheck". Access attributes are not printed, so a read-only string
// looks like any other.
TEST(CompositeOps, LengthGetPut) {
  Ps ps;
  // An index may be real and is cut toward zero: 1.7 picks byte 1 (98, 'b') and -0.5 picks byte 0
  // (97, 'a'). The value put into a string is held to more: it must be an integer from 0 to 255,
  // so 1.0 is a typecheck and 256 a rangecheck. Arrays take a value of another type, as the row
  // storing (x) shows.
  const PsCase cases[] = {
      // length
      {"(abc) length [1 2] length /abc length", "3 2 3"},
      {"1 dict dup /a 1 put length", "1"},
      {"(abc) noaccess length", "(abc) !invalidaccess"},
      {"1 dict noaccess length", "<<>> !invalidaccess"},
      {"1 dict readonly length", "0"},
      {"1 length", "1 !typecheck"},
      {"length", "!stackunderflow"},
      // get
      {"(abc) 1 get (abc) 1.7 get (abc) -0.5 get", "98 98 97"},
      {"(abc) 3 get", "(abc) 3 !rangecheck"},
      {"(abc) -1 get", "(abc) -1 !rangecheck"},
      {"(abc) 1e20 get", "(abc) 1e+20 !rangecheck"},
      {"(abc) -1e20 get", "(abc) -1e+20 !rangecheck"},
      {"(abc) (nan) cvr get", "97"},  // NaN counts as 0
      {"(abc) /a get", "(abc) /a !typecheck"},
      {"(abc) executeonly 0 get", "(abc) 0 !invalidaccess"},
      {"[1 (x) /n] 2 get 7 8 2 packedarray 1 get", "/n 8"},
      {"<< /abc 1 >> (abc) get", "1"},
      {"<< 1 (one) >> 1 get", "(one)"},
      {"<< 1 (one) >> 1.0 get", "<<>> 1.0 !undefined"},  // 1 and 1.0 are two keys
      {"<< /a 1 >> /b get", "<<>> /b !undefined"},
      {"<< /a 1 >> null get", "<<>> null !typecheck"},
      {"<< /a 1 >> noaccess /a get", "<<>> /a !invalidaccess"},
      {"<< /a 1 >> readonly /a get", "1"},
      {"1 0 get", "1 0 !typecheck"},
      {"(a) get", "(a) !stackunderflow"},
      // put
      {"(abc) dup 1 120 put", "(axc)"},
      {"(abc) dup 1.9 120 put", "(axc)"},
      {"(abc) 0 256 put", "(abc) 0 256 !rangecheck"},
      {"(abc) 0 -1 put", "(abc) 0 -1 !rangecheck"},
      {"(abc) 3 0 put", "(abc) 3 0 !rangecheck"},
      {"(abc) 0 (x) put", "(abc) 0 (x) !typecheck"},
      {"(abc) 0 1.0 put", "(abc) 0 1.0 !typecheck"},
      {"(abc) /i 1 put", "(abc) /i 1 !typecheck"},
      {"(abc) readonly dup 0 65 put", "(abc) (abc) 0 65 !invalidaccess"},
      {"[1 2 3] dup 2 (x) put", "[1 2 (x)]"},
      {"[1 2 3] 3 0 put", "[1 2 3] 3 0 !rangecheck"},
      {"[1 2 3] readonly 0 0 put", "[1 2 3] 0 0 !invalidaccess"},
      {"1 2 2 packedarray 0 0 put", "p[1 2] 0 0 !typecheck"},
      {"1 dict dup /a 1 put dup /a get", "<<>> 1"},
      {"1 dict dup 5 (five) put 5 get", "(five)"},
      {"1 dict [1] 1 put", "<<>> [1] 1 !typecheck"},
      {"1 dict 1 dict 1 put", "<<>> <<>> 1 !typecheck"},
      {"1 dict null 1 put", "<<>> null 1 !typecheck"},
      {"1 dict readonly /a 1 put", "<<>> /a 1 !invalidaccess"},
      {"0 dict dup /a 1 put dup /b 2 put dup /c 3 put length", "3"},  // grows past its capacity
      {"5 0 1 put", "5 0 1 !typecheck"},
      {"[1] 0 put", "[1] 0 !stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// The first x runs before the dictionary is changed behind def's back, so a lookup remembered from
// that run would still give 1. Both put and the dictionary form of copy have to make the new value
// visible to a plain name.
TEST(CompositeOps, PutIntoTheCurrentDictionaryRefreshesLookups) {
  Ps ps;
  EXPECT_EQ(ps.result("/x 1 def x currentdict /x 2 put x"), "1 2");
  // Here copy merges /y 3 into the current dictionary and leaves that dictionary on the stack; pop
  // drops it before y is looked up again.
  EXPECT_EQ(ps.result("/y 1 def y << /y 3 >> currentdict copy pop y"), "1 3");
}

// Start plus count may reach the length but not pass it: on (abc), 3 0 gives an empty string,
// while 2 2 ends at 4 and fails. The sum must not be formed in 32 bits, where 2147483647 + 1 would
// turn negative and slip through. An interval shares storage with its parent, so a put into it
// shows in a.
TEST(CompositeOps, Intervals) {
  Ps ps;
  // In the last two rows the source must be read as it stood before the write. Writing abcd at
  // offset 1 of (abcdef) gives (aabcdf); a plain front-to-back byte loop would smear the first
  // byte into (aaaaaf). The array row moves the other way, where a back-to-front loop would go
  // wrong.
  const PsCase cases[] = {
      {"[1 2 3] 1 2 getinterval", "[2 3]"},
      {"/a [1 2 3] def a 1 2 getinterval 0 9 put a", "[1 9 3]"},
      {"(abc) 3 0 getinterval (abc) 0 3 getinterval", "() (abc)"},
      {"(abc) 1.5 1.9 getinterval", "(b)"},
      {"(abc) 2 2 getinterval", "(abc) 2 2 !rangecheck"},
      {"(abc) 0 -1 getinterval", "(abc) 0 -1 !rangecheck"},
      {"(abc) -1 1 getinterval", "(abc) -1 1 !rangecheck"},
      {"(abc) 2147483647 1 getinterval", "(abc) 2147483647 1 !rangecheck"},  // no wrap-around
      {"(abc) 1e10 1e10 getinterval", "(abc) 1e+10 1e+10 !rangecheck"},
      {"(abc) /i 1 getinterval", "(abc) /i 1 !typecheck"},
      {"(abc) 0 /n getinterval", "(abc) 0 /n !typecheck"},
      {"(abc) noaccess 0 1 getinterval", "(abc) 0 1 !invalidaccess"},
      {"1 dict 0 0 getinterval", "<<>> 0 0 !typecheck"},
      {"1 2 3 3 packedarray 1 2 getinterval dup type exch rcheck", "packedarraytype true"},
      {"{1 2 3} 1 1 getinterval xcheck", "true"},
      // putinterval
      {"(abcd) dup 1 (xy) putinterval", "(axyd)"},
      {"(abcd) 3 (xy) putinterval", "(abcd) 3 (xy) !rangecheck"},
      {"(abcd) -1 (xy) putinterval", "(abcd) -1 (xy) !rangecheck"},
      {"(abcd) dup 1.2 (xy) putinterval", "(axyd)"},
      {"[1 2 3] 0 (ab) putinterval", "[1 2 3] 0 (ab) !typecheck"},
      {"(abc) 0 [1] putinterval", "(abc) 0 [1] !typecheck"},
      {"[1 2 3] dup 1 7 8 2 packedarray putinterval", "[1 7 8]"},
      {"[1 2 3] dup 1 [] putinterval", "[1 2 3]"},
      {"(abc) 0 1 putinterval", "(abc) 0 1 !typecheck"},
      {"(abc) /i (x) putinterval", "(abc) /i (x) !typecheck"},
      {"1 2 2 packedarray 0 [1] putinterval", "p[1 2] 0 [1] !typecheck"},
      {"(abc) readonly 0 (x) putinterval", "(abc) 0 (x) !invalidaccess"},
      {"(abc) 0 (x) noaccess putinterval", "(abc) 0 (x) !invalidaccess"},
      // overlapping source and destination
      {"/s (abcdef) def s 1 s 0 4 getinterval putinterval s", "(aabcdf)"},
      {"/t [1 2 3 4] def t 0 t 1 3 getinterval putinterval t", "[2 3 4 4]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// For strings and arrays the source overwrites the front of the destination, and the result is
// only the part written: (abc) into (xyzw) returns (abc) and leaves (abcw). Dictionaries merge
// instead: the result is the whole destination, the source wins on equal keys, and the destination
// grows when needed. A packed array may be the source but not the destination.
TEST(CompositeOps, Copy) {
  Ps ps;
  const PsCase cases[] = {
      {"/d (xyzw) def (abc) d copy d", "(abc) (abcw)"},
      {"(abcd) (xy) copy", "(abcd) (xy) !rangecheck"},
      {"[1 2] [0 0 0] copy", "[1 2]"},
      {"/d [0 0 0] def [1 2] d copy pop d", "[1 2 0]"},
      {"1 2 2 packedarray [0 0] copy", "[1 2]"},
      {"[1] 1 1 packedarray copy", "[1] p[1] !typecheck"},
      {"(ab) [0 0] copy", "(ab) [0 0] !typecheck"},
      {"[1] (ab) copy", "[1] (ab) !typecheck"},
      {"[1] [0] readonly copy", "[1] [0] !invalidaccess"},
      {"[1] noaccess [0] copy", "[1] [0] !invalidaccess"},
      {"(a) executeonly (b) copy", "(a) (b) !invalidaccess"},
      {"<< /a 1 >> << /b 2 >> copy dup /a known exch /b known", "true true"},
      {"<< /a 1 >> << /a 2 >> copy /a get", "1"},
      {"<< /a 1 /b 2 >> 0 dict copy length", "2"},  // capacity does not limit
      {"<< /a 1 >> 1 dict readonly copy", "<<>> <<>> !invalidaccess"},
      {"<< /a 1 >> noaccess 1 dict copy", "<<>> <<>> !invalidaccess"},
      {"[1] 1 dict copy", "[1] <<>> !typecheck"},
      {"(abc) dup copy", "(abc)"},
      {"1 (abc) copy", "1 (abc) !typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // The result shares the destination's storage.
  EXPECT_EQ(ps.result("/d (xyzw) def (ab) d copy 0 65 put d"), "(Abzw)");
}

// Writes made after a save are undone by the restore: every writer takes
// the copy-on-write step first.
TEST(CompositeOps, WritesUnderSaveComeBackWithRestore) {
  Ps ps;
  Context& ctx = ps.ctx();
  // All three objects exist before the first save, so each write below hits storage that the save
  // has to preserve.
  ps.result("/s (abcd) def /a [1 2 3] def /d << /k 1 >> def");
  const PsCase writes[] = {
      {"s 0 120 put", ""},
      {"s 1 (yz) putinterval", ""},
      {"(QQ) s copy pop", ""},
      {"a 0 9 put", ""},
      {"a 1 [7 8] putinterval", ""},
      {"[5 5] a copy pop", ""},
      {"d /k 2 put", ""},
      {"<< /k 3 /n 4 >> d copy pop", ""},
  };
  // Each writer gets its own save and restore, so every row starts from the same contents and a
  // failure names the writer at fault.
  for (const auto& w : writes) {
    const auto save = ctx.vm_save();
    ASSERT_TRUE(save);
    EXPECT_EQ(ps.result(w.program), w.expected) << w.program;
    ASSERT_TRUE(ctx.vm_restore(save->index()));
    // The /n test catches a restore that puts old values back but leaves added keys behind; the
    // last row adds /n as well as changing /k.
    EXPECT_EQ(ps.result("s a d /k get d /n known"), "(abcd) [1 2 3] 1 false") << w.program;
  }
}

// A source that shares the destination's storage, made before a save: the
// copy-on-write step moves that storage before the write, and the bytes
// written are still the source's as it stood.
TEST(CompositeOps, OverlappingWritesUnderSave) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The rows shift both up and down, since a loop in a fixed direction would survive only one of
  // them. Copying bytes 0 to 3 onto 2 to 5 must give (ababcd); front to back in place it would
  // give (ababab).
  const PsCase cases[] = {
      {"s 1 s 0 4 getinterval putinterval s", "(aabcdf)"},
      {"s 0 s 2 4 getinterval putinterval s", "(cdefef)"},
      {"s 0 4 getinterval s 2 4 getinterval copy pop s", "(ababcd)"},
      {"s s copy pop s", "(abcdef)"},
      {"t 1 t 0 3 getinterval putinterval t", "[1 1 2 3]"},
      {"t 0 3 getinterval t 1 3 getinterval copy pop t", "[1 1 2 3]"},
      {"t 1 3 getinterval t 0 3 getinterval copy pop t", "[2 3 4 4]"},
  };
  for (const auto& c : cases) {
    // Both are rebuilt before every save, so their storage always predates it; made after the
    // save, they would not exercise the move.
    ps.result("/s (abcdef) def /t [1 2 3 4] def");
    const auto save = ctx.vm_save();
    ASSERT_TRUE(save);
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    ASSERT_TRUE(ctx.vm_restore(save->index()));
    EXPECT_EQ(ps.result("s t"), "(abcdef) [1 2 3 4]") << c.program;
  }
}

// Global VM never refers to local VM.
TEST(CompositeOps, GlobalTargetsRefuseLocalValues) {
  Ps ps;
  Context& ctx = ps.ctx();
  // The local samples cover a bare string, an array holding it and a dictionary holding it, so the
  // refusal is also tested on contents.
  ps.result("/l (local) def /la [l] def /ld << /k l >> def");
  ctx.vm_global = true;
  ps.result("/g 2 array def /gd 1 dict def");
  // Back to local allocation, so that strings and arrays written in the rows below are local; only
  // g and gd are global.
  ctx.vm_global = false;
  // The rows run in order on the same g and gd. The third fills g with [1 /n], which the later
  // rows print, and this also shows that a refused putinterval wrote nothing.
  const PsCase cases[] = {
      {"g 0 l put", "[null null] 0 (local) !invalidaccess"},
      {"g 0 la put", "[null null] 0 [(local)] !invalidaccess"},
      {"g 0 1 put g 1 /n put g", "[1 /n]"},
      {"gd /k l put", "<<>> /k (local) !invalidaccess"},
      {"gd /k 1 put gd /k get", "1"},
      {"gd l 2 put gd /local get", "2"},  // a local string as a key becomes a name
      {"g 0 la putinterval", "[1 /n] 0 [(local)] !invalidaccess"},
      {"la g copy", "[(local)] [1 /n] !invalidaccess"},
      {"ld gd copy", "<<>> <<>> !invalidaccess"},
      {"userdict /k 1 put", ""},  // a local target takes anything
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// Negative results are passed through, not refused here; the range check is left to the operators,
// as "(abc) -1 get" shows.
TEST(CompositeOps, IndexOperands) {
  using vorn_ops::composite_ops::index_operand;
  EXPECT_EQ(index_operand(PsObject::integer(-3)), -3);
  EXPECT_EQ(index_operand(PsObject::real(2.9)), 2);
  EXPECT_EQ(index_operand(PsObject::real(-2.9)), -2);
  // Values beyond 32 bits stop at the nearest limit, because converting an out-of-range double to
  // an integer is undefined in C++. A huge index then fails the range check like any other that is
  // too large.
  EXPECT_EQ(index_operand(PsObject::real(1e300)), 2147483647);
  EXPECT_EQ(index_operand(PsObject::real(-1e300)), -2147483648);
  EXPECT_EQ(index_operand(PsObject::real(std::numeric_limits<double>::quiet_NaN())), 0);
  // An empty result means the operand is no number, which is distinct from a valid index of 0.
  EXPECT_FALSE(index_operand(PsObject::boolean(true)));
}

}  // namespace
