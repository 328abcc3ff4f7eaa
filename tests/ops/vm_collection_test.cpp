// Reclaiming VM: programs that keep references in every kind of root
// (the stacks, dictionaries, saved levels and their copies, graphics
// states and gstate objects, running loops, synchronous runs) read the
// same values after many collections; what nothing reaches is freed and
// its rows and storage are reused; save and restore still undo what they
// undo.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.h"
#include "core/file_store.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;

// A program and the stack it leaves (programs built from pieces).
struct GcCase {
  std::string program;
  std::string expected;
};

// Garbage: enough arrays and strings to fill and scatter the stores
// between the kept objects.
const std::string kGarbage = " 0 1 300 { pop 30 array pop 40 string pop 3 dict pop } for ";

TEST(VmCollection, EveryRootKeepsWhatItReaches) {
  const GcCase cases[] = {
      // Operand stack.
      {"(abc) [1 (x) [2]] <</k (v)>>" + kGarbage + "2 vmreclaim" + kGarbage + "1 vmreclaim /k get exch 1 get exch",
       "(abc) (x) (v)"},
      // userdict and the dictionary stack.
      {"/a [(s1) [(s2)]] def 5 dict begin /x (in) def" + kGarbage + "2 vmreclaim x a 1 get 0 get end", "(in) (s2)"},
      // A procedure that runs and the rest of its caller: their literals.
      {"[ (lit) /length cvx 2 /vmreclaim cvx (" + std::string(300, 'q') + ") /length cvx ] cvx exec", "3 300"},
      {"{ { 2 vmreclaim } exec (after) }" + kGarbage + "exec", "(after)"},
      // Running loops: the procedure, the array walked, a dictionary's
      // composite keys.
      {"0 [ (a) (bc) (def) ] { length add" + kGarbage + "2 vmreclaim } forall", "6"},
      {"0 3 [ 1 /add cvx 2 /vmreclaim cvx ] cvx repeat", "3"},
      {"[ << [(k)] (v) >> { exch 0 get" + kGarbage + "2 vmreclaim } forall ]", "[(v) (k)]"},
      // A dictionary key that nothing else holds.
      {"/d << [(key)] 1 >> def" + kGarbage + "2 vmreclaim d { pop 0 get } forall", "(key)"},
      // The graphics state, the gsave stack and gstate objects.
      {"[ (t) /pop cvx ] cvx settransfer" + kGarbage + "2 vmreclaim currenttransfer 0 get", "(t)"},
      {"[ (g) /pop cvx ] cvx settransfer gsave {} settransfer" + kGarbage +
           "2 vmreclaim grestore currenttransfer 0 get",
       "(g)"},
      {"gsave [ (o) /pop cvx ] cvx settransfer gstate grestore /g exch def" + kGarbage +
           "2 vmreclaim g setgstate currenttransfer 0 get",
       "(o)"},
      // A Pattern colour: the pattern dictionary and the base space's
      // procedure, held by the graphics state only.
      {"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {pop}"
       " /Mark [(pat)] >> matrix makepattern /Pattern setcolorspace setcolor" +
           kGarbage + "2 vmreclaim currentcolor /Mark get 0 get",
       "(pat)"},
      {"[/Pattern [/Separation /Spot /DeviceGray { pop (tint) pop 0 }]] setcolorspace" + kGarbage +
           "2 vmreclaim currentcolorspace 1 get 3 get 1 get",
       "(tint)"},
      // Saved levels: the saved copy, and what the level's state holds.
      {"/a [(old)] def save a 0 (new) put" + kGarbage + "2 vmreclaim a 0 get length exch restore a 0 get", "3 (old)"},
      {"/s (abcdef) def save" + kGarbage + "s 0 (XY) putinterval 2 vmreclaim restore s", "(abcdef)"},
      {"[ (level) /pop cvx ] cvx settransfer save {} settransfer" + kGarbage +
           "2 vmreclaim restore currenttransfer 0 get",
       "(level)"},
      // Global VM: kept from local VM, and freed when unreachable.
      {"true setglobal /g [(gs)] def false setglobal" + kGarbage + "2 vmreclaim g 0 get", "(gs)"},
      // Inside a synchronous run (the data procedure of image), what the
      // run started with stays, and so do its own new objects.
      {"/n 0 def 1 1 8 [1 0 0 1 0 0] { /n n 1 add def" + kGarbage + "2 vmreclaim <ff> } image n", "1"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

// Many automatic collections while kept strings, arrays and dictionaries
// are written and read between them: every kept value reads back.
TEST(VmCollection, AutomaticCollectionsKeepLiveValues) {
  Ps ps;
  const std::string program =
      "/keep [ 0 1 99 { dup 12 string cvs exch 1 add array 3 dict } for ] def "
      "0 1 1000 { 60 array pop 200 string pop 4 dict pop pop } for "
      "0 1 99 { dup 3 mul keep exch get cvi exch ne { (bad string) } if } for "
      "0 1 99 { dup 3 mul 1 add keep exch get length exch 1 add ne { (bad array) } if } for "
      "1 1 40000 { pop 70 array pop 100 string pop } for "
      "keep 299 get dup /k (kept) put /k get "
      "1 1 20000 { pop 50 array pop 300 string pop } for ";
  const std::uint64_t before = ps.ctx().gc_runs();
  EXPECT_EQ(ps.result(program + "keep length"), "(kept) 300");
  EXPECT_GT(ps.ctx().gc_runs(), before + 1) << "the loops should have collected several times";
}

// A collection frees what nothing reaches: vmstatus falls back, and new
// objects take the freed rows instead of new ones.
TEST(VmCollection, FreedRowsAndStorageAreReused) {
  Ps ps;
  Context& ctx = ps.ctx();
  const std::string start = ps.result("2 vmreclaim vmstatus pop exch pop");
  ps.result("0 1 2000 { 10 array pop 100 string pop } for");
  const std::size_t rows = ctx.arrays.local.entity_count();
  const std::size_t bytes = ctx.strings.local.element_count();
  const std::string grown = ps.result("vmstatus pop exch pop");
  EXPECT_GT(std::stoll(grown), std::stoll(start));
  EXPECT_LE(std::stoll(ps.result("2 vmreclaim vmstatus pop exch pop")), std::stoll(start));
  EXPECT_LT(ctx.strings.local.element_count(), bytes);
  ps.result("0 1 1000 { 10 array pop 100 string pop } for");
  EXPECT_LE(ctx.arrays.local.entity_count(), rows) << "new arrays take the freed rows";
}

// Save and restore around and across collections.
TEST(VmCollection, SaveAndRestoreAcrossCollections) {
  const GcCase cases[] = {
      // What a restore drops after a collection moved the storage.
      {"/a (before) def save /b (inside) def" + kGarbage + "2 vmreclaim a 0 (B) putinterval" + kGarbage +
           "2 vmreclaim restore a /b where",
       "(before) false"},
      // Nested levels, collections in each, restored one by one.
      {"/x [1] def save x 0 2 put" + kGarbage + "2 vmreclaim save x 0 3 put" + kGarbage +
           "2 vmreclaim x 0 get 3 1 roll restore x 0 get exch restore x 0 get",
       "3 2 1"},
      // Rows freed below a save are not given to objects made above it.
      {"/k 0 def" + kGarbage + "save 2 vmreclaim [(n)] /k exch def k length exch restore k", "1 0"},
      // invalidrestore still sees newer objects after a collection.
      {"save" + kGarbage + "2 vmreclaim (new) exch restore", "(new) -save- !invalidrestore"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

// A collection closes the files that nothing reaches, so that their
// descriptors come back: not those held by the stacks or by a filter that
// is reached, not an encode filter or what it writes to (the program or
// the restore finishes its data), not those that were open when a
// synchronous run under way began.
TEST(VmCollection, FilesNothingReachesAreClosed) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("vorn_gc_files_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string data = dir + "/data.txt";
  std::ofstream(data) << "41424344";
  const std::string run = dir + "/run.ps";
  std::ofstream(run) << "2 vmreclaim currentfile status";
  const std::string p = "(" + data + ") (r) file";
  const struct {
    std::string program;
    std::string expected;
    std::size_t open_after;
  } cases[] = {
      {p + " pop 2 vmreclaim", "", 0},
      {p + " pop 1 vmreclaim", "", 0},
      {"/f " + p + " def 2 vmreclaim f 4 string readstring pop", "(4142)", 1},
      {"[ " + p + " ] 2 vmreclaim 0 get 2 string readstring pop", "(41)", 1},
      // The source of a filter that is reached.
      {"/g " + p + " /ASCIIHexDecode filter def 2 vmreclaim g read pop", "65", 1},
      {p + " /ASCIIHexDecode filter pop 2 vmreclaim", "", 0},
      // A file that is running.
      {"(" + run + ") (r) file cvx exec", "true", 1},
      // Open when the synchronous run of filenameforall began.
      {p + " pop (" + data + ") { pop 2 vmreclaim } 100 string filenameforall", "", 1},
      {p + " pop (" + data + ") { pop } 100 string filenameforall 2 vmreclaim", "", 0},
      // An encode filter dropped with its data unfinished.
      {"(" + dir + "/out.txt) (w) file /ASCIIHexEncode filter dup (ab) writestring pop 2 vmreclaim", "", 1},
  };
  for (const auto& c : cases) {
    Ps ps;
    ps.ctx().allow_file_writes = true;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_EQ(ps.ctx().files.open_descriptors(), c.open_after) << c.program;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
