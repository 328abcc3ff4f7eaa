// File names and the file system: relative names beside the running file
// and in the resources folder, run and built-in resource files,
// filenameforall, deletefile and renamefile, and the user's leave that
// changing files needs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ops/io/file_ops.h"
#include "ops/file_ops_test_util.h"

namespace {

using namespace vorn_core;
using Ps = vorn_test::Ps;
using vorn_test::bytes_of;
using vorn_test::ps_literal;

// Runs the test inside the scratch folder and goes back afterwards.
class InsideScratch {
 public:
  explicit InsideScratch(const vorn_test::ScratchDir& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.file(""));
  }
  ~InsideScratch() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(FileSystem, RunFindsAFileBesideTheRunningFile) {
  vorn_test::ScratchDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  dir.write("a/b/main.ps", bytes_of("(part.ps) run /after true def"));
  dir.write("a/b/part.ps", bytes_of("/ran 42 def currentfile filename"));
  Ps ps;
  const std::string canonical = std::filesystem::canonical(dir.file("a/b/part.ps")).string();
  EXPECT_EQ(ps.result(ps_literal(dir.file("a/b/main.ps")) + " run ran after"), "/" + canonical + " 42 true");
  // Only the innermost disk file is tried: a name beside it but not beside
  // the outer file is found only from the inner one.
  EXPECT_EQ(ps.result("(part.ps) run"), "(part.ps) !undefinedfilename");
}

TEST(FileSystem, NamesInsideAnEncryptedSectionResolveBesideTheFile) {
  vorn_test::ScratchDir dir;
  dir.write("part.ps", bytes_of("/ran 7 def"));
  dir.write("font.ps", bytes_of("currentfile eexec " + vorn_test::eexec_hex("(part.ps) run ")));
  Ps ps;
  EXPECT_EQ(ps.result(ps_literal(dir.file("font.ps")) + " run ran"), "7");
}

TEST(FileSystem, ResourceFolder) {
  vorn_test::ScratchDir dir;
  std::filesystem::create_directories(dir.file("r/Init"));
  dir.write("r/Init/x.ps", bytes_of("/fromres 1 def"));
  Ps ps;
  EXPECT_EQ(ps.result("(resources/Init/x.ps) run"), "(resources/Init/x.ps) !undefinedfilename");
  ps.ctx().resource_dir = dir.file("r");
  EXPECT_EQ(ps.result("(resources/Init/x.ps) run fromres"), "1");
  EXPECT_EQ(ps.result("(Init/x.ps) (r) file 20 string readstring"), "(/fromres 1 def) false");
  EXPECT_EQ(vorn_ops::file_ops::resolve_filename(ps.ctx(), "resources/Init/x.ps"), dir.file("r/Init/x.ps"));
  EXPECT_EQ(vorn_ops::file_ops::resolve_filename(ps.ctx(), "nowhere.ps"), "nowhere.ps");
  EXPECT_EQ(vorn_ops::file_ops::resolve_filename(ps.ctx(), "/abs/nowhere.ps"), "/abs/nowhere.ps");
}

TEST(FileSystem, BuiltInResourceFilesWinInRun) {
  vorn_test::ScratchDir dir;
  const std::string disk = dir.write("t.ps", bytes_of("/who (disk) def"));
  static constexpr std::string_view kBuiltin = "/who (builtin) def currentfile filename";
  Ps ps;
  const auto bytes = DualStringStore::as_bytes(kBuiltin);
  ps.ctx().files.add_embedded_file(disk, bytes);
  ps.ctx().files.add_embedded_file("Init/vorn-test-t.ps", bytes);
  EXPECT_EQ(ps.result(ps_literal(disk) + " run who"), "/%stringsource (builtin)");
  // Leading slashes and doubled slashes are passed over.
  EXPECT_EQ(ps.result("(/Init//vorn-test-t.ps) run who"), "/%stringsource (builtin)");
  EXPECT_EQ(ps.result("(Init/vorn-test-t.ps) (r) file 4 string readstring"), "(/who) true");
  // The built-in file's length, and no times.
  EXPECT_EQ(ps.result(ps_literal(disk) + " status"), "1 " + std::to_string(kBuiltin.size()) + " 0 0 true");
}

TEST(FileSystem, RunRefusesWhatCannotBeRead) {
  vorn_test::ScratchDir dir;
  Ps ps;
  EXPECT_EQ(ps.result("(%stdin) run"), "(%stdin) !undefinedfilename");
  EXPECT_EQ(ps.result(ps_literal(dir.file("")) + " run"), "(" + dir.file("") + ") !undefinedfilename");
  EXPECT_EQ(ps.result("(/dev/zero) run"), "(/dev/zero) !undefinedfilename");
  // A named pipe nobody writes to is refused at once, not waited for.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ps.result(ps_literal(fifo) + " run"), ps_literal(fifo) + " !undefinedfilename");
  EXPECT_EQ(ps.result("(\\377) run"), "(\xff) !syntaxerror");
  EXPECT_EQ(ps.result("5 run"), "5 !typecheck");
  // A DOS EPS header is removed.
  std::string eps("\xC5\xD0\xD3\xC6", 4);
  const std::string body = "/epsran 3 def";
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  eps += le32(30) + le32(std::uint32_t(body.size())) + std::string(18, '\0') + body;
  dir.write("x.eps", vorn_test::bytes_of(eps));
  EXPECT_EQ(ps.result(ps_literal(dir.file("x.eps")) + " run epsran"), "3");
}

// Without leave to read anywhere, names reach only the readable folders,
// by their canonical paths: a refused file is invalidfileaccess whether or
// not it exists, status and filenameforall do not see it, and the name
// resolution passes over it.
TEST(FileSystem, ReadsStayInTheReadableFolders) {
  vorn_test::ScratchDir dir;
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  dir.write("in/main.ps", bytes_of("(x.ps) run /after true def"));
  dir.write("in/x.ps", bytes_of("/place (in) def"));
  dir.write("x.ps", bytes_of("/place (current) def"));
  dir.write("out/x.ps", bytes_of("/place (out) def"));
  std::filesystem::create_symlink(dir.file("out/x.ps"), dir.file("in/link.ps"));
  InsideScratch inside(dir);
  Ps ps(Ps::Options{.allow_file_reads = false});
  vorn_ops::file_ops::allow_reading_below(ps.ctx(), dir.file("in"));
  const std::string in = ps_literal(dir.file("in/x.ps"));
  const std::string out = ps_literal(dir.file("out/x.ps"));
  const std::string absent = ps_literal(dir.file("out/none.ps"));
  const std::string dotted = ps_literal(dir.file("in/../out/x.ps"));
  const std::string link = ps_literal(dir.file("in/link.ps"));
  const std::pair<std::string, std::string> cases[] = {
      {in + " (r) file 6 string readstring", "(/place) true"},
      {out + " (r) file", out + " (r) !invalidfileaccess"},
      {absent + " (r) file", absent + " (r) !invalidfileaccess"},
      {dotted + " (r) file", dotted + " (r) !invalidfileaccess"},
      {link + " (r) file", link + " (r) !invalidfileaccess"},
      {"(x.ps) (r) file", "(x.ps) (r) !invalidfileaccess"},  // only the current directory's
      {out + " run", out + " !invalidfileaccess"},
      {in + " status 3 1 roll pop pop", "1 15 true"},
      {out + " status", "false"},
      {link + " status", "false"},
      {"(%stdin) (r) file pop", ""},
      // Beside the running file, not in the current directory it may not read.
      {ps_literal(dir.file("in/main.ps")) + " run place", "(in)"},
  };
  for (const auto& [program, expected] : cases) EXPECT_EQ(ps.result(program), expected) << program;
  EXPECT_EQ(ps.run(ps_literal(dir.file("*")) + " {print (|) print} 200 string filenameforall"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), dir.file("in") + "|");
  EXPECT_EQ(ps.run(ps_literal(dir.file("in/*")) + " {print (|) print} 200 string filenameforall"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), dir.file("in/main.ps") + "|" + dir.file("in/x.ps") + "|");
}

// pages bytes referenced created true: pages of 1,024 bytes, a part page
// counting as one; the modification time, and the status change for the
// creation, in seconds since 1970.
TEST(FileSystem, StatusOfNames) {
  vorn_test::ScratchDir dir;
  const std::pair<std::size_t, int> sizes[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {5000, 5}};
  Ps ps;
  for (const auto& [size, pages] : sizes) {
    const std::string p = dir.write("s" + std::to_string(size) + ".ps", std::vector<std::uint8_t>(size, 'x'));
    const timeval times[2] = {{1500000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
    struct stat sb {};
    ASSERT_EQ(::stat(p.c_str(), &sb), 0);
    EXPECT_EQ(ps.result(ps_literal(p) + " status"),
              std::to_string(pages) + " " + std::to_string(size) + " 1234567890 " + std::to_string(sb.st_ctime) +
                  " true")
        << size;
  }
  const std::string p = dir.file("s1.ps");
  EXPECT_EQ(ps.result(ps_literal(p + ".no") + " status"), "false");
  EXPECT_EQ(ps.result("(a\\000b) status"), "false");
}

TEST(FileSystem, FilenameforallEnumeratesInSortedOrder) {
  vorn_test::ScratchDir dir;
  for (const char* n : {"c.ps", "a.ps", "B.ps", "long_name_here.ps", "skip.txt"}) dir.write(n, bytes_of("x"));
  InsideScratch inside(dir);
  Ps ps;
  EXPECT_EQ(ps.run("(*.ps) {print (|) print} 10 string filenameforall"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "B.ps|a.ps|c.ps|long_name_|");
  EXPECT_EQ(ps.stack(), "");
  // exit ends the enumeration; stop goes to the enclosing stopped.
  EXPECT_EQ(ps.run("(*.ps) {print exit} 10 string filenameforall 1"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "B.ps");
  EXPECT_EQ(ps.stack(), "1");
  EXPECT_EQ(ps.result("{ (*.ps) {pop stop} 10 string filenameforall } stopped"), "true");
  EXPECT_EQ(ps.result("(nothing*.zz) {print} 10 string filenameforall 2"), "2");
  EXPECT_EQ(ps.result("(*.ps) {} 10 filenameforall"), "(*.ps) {} 10 !typecheck");
  EXPECT_EQ(ps.result("(*.ps) (x) 10 string filenameforall"), std::string("(*.ps) (x) (") + std::string(10, '\0') +
                                                                  ") !typecheck");
  EXPECT_EQ(ps.result("{} 10 string filenameforall"), std::string("{} (") + std::string(10, '\0') +
                                                          ") !stackunderflow");
  // The names are taken before the procedure first runs.
  ps.ctx().allow_file_writes = true;
  EXPECT_EQ(ps.run("(*.ps) {pop (z.ps) (w) file closefile} 10 string filenameforall"), vorn_core::kStatusOk);
  EXPECT_TRUE(std::filesystem::exists(dir.file("z.ps")));
  EXPECT_EQ(ps.run("(?.ps) {print} 10 string filenameforall"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "B.psa.psc.psz.ps");
}

TEST(FileSystem, WritesNeedTheUsersLeave) {
  vorn_test::ScratchDir dir;
  const std::string target = dir.file("x");
  const std::string lit = ps_literal(target);
  const std::string kept = dir.write("kept", bytes_of("keep me"));
  Ps ps;
  ASSERT_FALSE(ps.ctx().allow_file_writes);
  for (const char* mode : {"w", "a", "r+", "w+", "a+"}) {
    const std::string m = std::string("(") + mode + ")";
    EXPECT_EQ(ps.result(lit + " " + m + " file"), lit + " " + m + " !invalidfileaccess") << mode;
    EXPECT_FALSE(std::filesystem::exists(target)) << mode;
  }
  EXPECT_EQ(ps.result(ps_literal(kept) + " (w) file"), ps_literal(kept) + " (w) !invalidfileaccess");
  EXPECT_EQ(ps.result(ps_literal(kept) + " deletefile"), ps_literal(kept) + " !invalidfileaccess");
  EXPECT_EQ(ps.result(ps_literal(kept) + " " + lit + " renamefile"),
            ps_literal(kept) + " " + lit + " !invalidfileaccess");
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(kept)), "keep me");
  // Reading, the special files and run stay open.
  EXPECT_EQ(ps.result(ps_literal(kept) + " (r) file 4 string readstring"), "(keep) true");
  EXPECT_EQ(ps.result("(%stdout) (w) file (%stderr) (w) file"), "-file- -file-");

  ps.ctx().allow_file_writes = true;
  EXPECT_EQ(ps.result(lit + " (w) file dup (new) writestring closefile"), "");
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(target)), "new");
}

TEST(FileSystem, DeleteAndRename) {
  vorn_test::ScratchDir dir;
  Ps ps;
  ps.ctx().allow_file_writes = true;
  const std::string a = dir.write("a", bytes_of("A"));
  const std::string b = dir.file("b");
  EXPECT_EQ(ps.result(ps_literal(a) + " " + ps_literal(b) + " renamefile"), "");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(b)), "A");
  // A missing file leaves both names.
  EXPECT_EQ(ps.result(ps_literal(a) + " (c) renamefile"), ps_literal(a) + " (c) !undefinedfilename");
  EXPECT_EQ(ps.result(ps_literal(b) + " deletefile"), "");
  EXPECT_FALSE(std::filesystem::exists(b));
  // A failed removal or rename has taken its operands.
  EXPECT_EQ(ps.result(ps_literal(b) + " deletefile"), "!undefinedfilename");
  const std::string c = dir.write("c", bytes_of("C"));
  EXPECT_EQ(ps.result(ps_literal(c) + " " + ps_literal(dir.file("no/such/dir/c")) + " renamefile"), "!undefinedfilename");
  EXPECT_TRUE(std::filesystem::exists(c));

  const vorn_test::PsCase cases[] = {
      {"(%stdout) deletefile", "(%stdout) !invalidfileaccess"},
      {"(%lineedit) deletefile", "(%lineedit) !invalidfileaccess"},
      {"(a) (%stderr) renamefile", "(a) (%stderr) !invalidfileaccess"},
      {"(%stdin) (a) renamefile", "(%stdin) (a) !invalidfileaccess"},
      {"5 deletefile", "5 !typecheck"},
      {"(\\377) deletefile", "(\xff) !typecheck"},
      {"(a) 5 renamefile", "(a) 5 !typecheck"},
      {"5 (a) renamefile", "5 (a) !typecheck"},
      {"(a) renamefile", "(a) !stackunderflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  // A name holding a NUL byte names no file, not the file before the NUL.
  const std::string victim = dir.write("v", bytes_of("V"));
  const std::string nul_name = victim + std::string("\0x", 2);
  EXPECT_EQ(ps.result(ps_literal(nul_name) + " deletefile"), "!undefinedfilename");
  EXPECT_TRUE(std::filesystem::exists(victim));
}

}  // namespace
