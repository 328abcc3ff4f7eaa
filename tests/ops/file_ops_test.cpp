// The file operators on files held in memory and on disk: reading lines,
// strings and hexadecimal text, positions, status, writing, the text output
// operators, currentfile and eexec.

#include <gtest/gtest.h>

#include <string>

#include "ops/io/file_ops.h"
#include "ops/file_ops_test_util.h"

namespace {

using namespace vorn_core;
using Ps = vorn_test::Ps;
using vorn_test::ps_literal;

// One row drives two runs, first with content held in memory and then with the same bytes on disk,
// so expected has to hold for both kinds of source.
struct ReadCase {
  const char* content;
  const char* program;  // reads from the file bound to f
  // The operand stack from bottom to top once the program has ended; a failing program adds "!"
  // and the error's name after what is left on the stack.
  const char* expected;
};

// Bytes read come back as numbers: in "ab\rcd" the read after readline gives 99, 'c', so the lone
// CR was consumed and nothing behind it. In "4 1x4" the digits 4 and 1 make 0x41 'A' and the last
// 4 makes 0x40 '@'; the answer is false although both bytes of the string are set, because the
// data ended in the middle of a pair. At the end of the data bytesavailable gives -1, not 0.
const ReadCase kReadCases[] = {
    // readline: LF, CR LF and a lone CR end a line; a full string ends the
    // read without a line end and leaves the rest.
    {"ab\r\ncd", "f 10 string readline f 10 string readline", "(ab) true (cd) false"},
    {"ab\rcd", "f 10 string readline f read", "(ab) true 99 true"},
    {"ab\ncd\n", "f 10 string readline f 10 string readline f 10 string readline", "(ab) true (cd) true () false"},
    {"abc\n", "f 2 string readline f 2 string readline", "(ab) false (c) true"},
    {"ab\r", "f 10 string readline f read", "(ab) true false"},
    {"abc", "f 0 string readline f read", "() false 97 true"},
    // readstring fills the whole string unless the data end first.
    {"abcdef", "f 4 string readstring f 4 string readstring", "(abcd) true (ef) false"},
    {"abc", "f 0 string readstring", "() true"},
    {"", "f 3 string readstring", "() false"},
    // readhexstring skips what is not a digit; a lone last digit is a high
    // half.
    {"4 1x4", "f 2 string readhexstring", "(A@) false"},
    {"41\n42 43", "f 2 string readhexstring f 2 string readhexstring", "(AB) true (C) false"},
    {"4a4B", "f 2 string readhexstring", "(JK) true"},
    {"zz", "f 0 string readhexstring", "() true"},
    // read, positions, availability.
    {"", "f read", "false"},
    {"ab", "f read f read f read", "97 true 98 true false"},
    {"abcdef", "f 4 string readstring pop pop f fileposition", "4"},
    {"abcdef", "f 4 setfileposition f read f fileposition", "101 true 5"},
    {"abcdef", "f bytesavailable f 6 string readstring pop pop f bytesavailable", "6 -1"},
    {"abc", "f -1 setfileposition", "-file- -1 !rangecheck"},
    {"abc", "f 1.0 setfileposition", "-file- 1.0 !typecheck"},
    // status and closing.
    {"abc", "f status f closefile f status", "true false"},
    {"abc", "f closefile f read", "false"},
    {"abc", "f flushfile f read", "false"},
    {"abc", "f line", "1"},
};

TEST(FileOps, ReadingInMemoryAndOnDisk) {
  vorn_test::ScratchDir dir;
  // Counts up over the rows so that each one gets its own file name in the shared directory.
  int n = 0;
  for (const ReadCase& c : kReadCases) {
    {
      // A new interpreter for each run: the rows move or close f, and neither its position nor its
      // state may reach the next run.
      Ps ps;
      vorn_test::ps_memory_file(ps, "f", c.content);
      EXPECT_EQ(ps.result(c.program), c.expected) << "memory: " << c.program;
    }
    {
      Ps ps;
      const std::string path = dir.write("f" + std::to_string(n++), vorn_test::bytes_of(c.content));
      // Opening and binding f must leave the stack empty. The check is fatal because without f the
      // row's program would fail for an unrelated reason.
      ASSERT_EQ(ps.result("/f " + ps_literal(path) + " (r) file def"), "");
      EXPECT_EQ(ps.result(c.program), c.expected) << "disk: " << c.program;
    }
  }
}

// An operator that refuses its operands must put them back, so they are printed ahead of the
// error's name. A string operand to status or line is no type error: it answers false or 1.
TEST(FileOps, OperandErrorsLeaveTheOperands) {
  Ps ps;
  vorn_test::ps_memory_file(ps, "f", "abc");
  // The doubled backslash in \\377 leaves the escape to the PostScript scanner, while \xff in the
  // expected text is the raw byte that it produces.
  const vorn_test::PsCase cases[] = {
      {"file", "!stackunderflow"},
      {"(x) file", "(x) !stackunderflow"},
      {"1 (r) file", "1 (r) !typecheck"},
      {"(x) 1 file", "(x) 1 !typecheck"},
      {"(x) (\\377) file", "(x) (\xff) !typecheck"},
      {"(\\377) (r) file", "(\xff) (r) !typecheck"},
      {"(%stdin) (w) file", "(%stdin) (w) !invalidfileaccess"},
      {"(%stdout) (r) file", "(%stdout) (r) !invalidfileaccess"},
      {"(%lineedit) (w) file", "(%lineedit) (w) !invalidfileaccess"},
      {"(/no/such/dir/nonexistent.ps) (r) file", "(/no/such/dir/nonexistent.ps) (r) !undefinedfilename"},
      {"(x) (rw) file", "(x) (rw) !invalidfileaccess"},
      {"1 read", "1 !typecheck"},
      {"f 256 write", "-file- 256 !rangecheck"},
      {"f (a) write", "-file- (a) !typecheck"},
      {"1 2 write", "1 2 !typecheck"},
      {"f 1 readstring", "-file- 1 !typecheck"},
      {"(a) (b) readline", "(a) (b) !typecheck"},
      {"f", "-file-"},
      {"f writestring", "-file- !stackunderflow"},
      {"closefile", "!stackunderflow"},
      {"(a) status", "false"},
      {"1 status", "1 !typecheck"},
      {"(\\377) status", "(\xff) !typecheck"},
      {"5 filename", "5 !typecheck"},
      {"5 line", "5 !typecheck"},
      {"(x) line", "1"},
      {"5 eexec", "5 !typecheck"},
      {"5 print", "5 !typecheck"},
      {"=", "!stackunderflow"},
      {"==", "!stackunderflow"},
  };
  // The rows can share one interpreter since each result shows only what its own program left, not
  // the operands of the failure before it.
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(FileOps, AccessChecks) {
  Ps ps;
  // The objects f and ro both refer to this slot. Access belongs to the object and not to the open
  // file, so the same file refuses a read through f and allows it through ro.
  const std::uint32_t slot = ps.ctx().files.create_string_source({'a', 'b'});
  PsObject f = PsObject::file(slot);
  f.set_access(attr::kNoAccess);
  vorn_test::ps_define(ps, "f", f);
  PsObject ro = PsObject::file(slot);
  ro.set_access(attr::kReadOnly);
  vorn_test::ps_define(ps, "ro", ro);
  // This string has two uses: as a read-only buffer that readstring must refuse to fill, and as a
  // mode string that file may read but does not accept.
  auto s = ps.ctx().new_string("rw");
  PsObject rs = *s;
  rs.set_access(attr::kReadOnly);
  vorn_test::ps_define(ps, "rs", rs);

  EXPECT_EQ(ps.result("f read"), "-file- !invalidaccess");
  EXPECT_EQ(ps.result("f token"), "-file- !invalidaccess");
  EXPECT_EQ(ps.result("ro rs readstring"), "-file- (rw) !invalidaccess");
  EXPECT_EQ(ps.result("ro 1 write"), "-file- 1 !invalidaccess");
  PsObject na = *ps.ctx().new_string("r");
  na.set_access(attr::kNoAccess);
  vorn_test::ps_define(ps, "na", na);
  EXPECT_EQ(ps.result("(x) na file"), "(x) (r) !invalidaccess");
  // Read-only is enough for a mode string, so the error comes from the mode "rw" itself; the
  // no-access string above fails earlier, with invalidaccess.
  EXPECT_EQ(ps.result("(x) rs file"), "(x) (rw) !invalidfileaccess");
  // No check for these.
  EXPECT_EQ(ps.result("f status f bytesavailable"), "true 2");
  // 97 is 'a', the first byte of the source: the refused reads before this consumed nothing.
  EXPECT_EQ(ps.result("ro read"), "97 true");
}

TEST(FileOps, ResultsAreSubstringsOfTheOperand) {
  Ps ps;
  vorn_test::ps_memory_file(ps, "f", "xy\nzw");
  // The second string is s itself, showing that readline wrote into its storage and returned a
  // view of the first two bytes. The length 12 is given because the expected text contains NULs,
  // at which a plain C string would end.
  EXPECT_EQ(ps.result("/s 5 string def f s readline pop s"), std::string("(xy) (xy\0\0\0)", 12));
  // Reading goes on behind the line end, and "zw" overwrites "xy" in the same storage; the three
  // bytes behind it stay zero.
  EXPECT_EQ(ps.result("f s readstring pop s"), std::string("(zw) (zw\0\0\0)", 12));
  // readstring keeps the operand's attributes; readline gives a literal.
  PsObject s = *ps.ctx().new_string_zeroed(4);
  s.set_access(attr::kUnlimited);
  s = s.cvx();
  vorn_test::ps_define(ps, "xs", s);
  vorn_test::ps_memory_file(ps, "g", "ab\ncd");
  // load pushes the string without running it, which naming the executable xs directly would do.
  // The two pops drop the booleans, leaving readline's result at index 0 and readstring's at index
  // 1.
  ps.result("g /xs load readline pop g /xs load readstring pop");
  ASSERT_EQ(ps.ctx().op_stack.size(), 2u);
  EXPECT_FALSE(ps.ctx().op_stack.at(0).executable());
  EXPECT_TRUE(ps.ctx().op_stack.at(1).executable());
}

TEST(FileOps, CurrentFileReadsTheTextBehindTheOperator) {
  Ps ps;
  // The scanner takes the one space that ends the name readstring, so the first byte read is 'h'.
  EXPECT_EQ(ps.result("currentfile 5 string readstring hello"), "(hello) true");
  // Three bytes fill the string before the line end is seen, hence false; the newline stays in the
  // file and the scanner then goes on to the 1.
  EXPECT_EQ(ps.result("currentfile 3 string readline\nabc\n1"), "(abc) false 1");
  // A CR LF pair behind the operator: only the CR goes with it.
  EXPECT_EQ(ps.result("currentfile 4 string readstring\r\nabc"), "(\nabc) true");
  EXPECT_EQ(ps.result("currentfile 2 string readhexstring 4142 5"), "(AB) true 5");
  // The program is 11 + 1 + 12 = 24 characters long, so the position is the end of the text, just
  // behind the operator's name.
  EXPECT_EQ(ps.result("currentfile fileposition"), "24");
  EXPECT_EQ(ps.result("currentfile xcheck"), "false");
  // From a file on disk, run.
  vorn_test::ScratchDir dir;
  const std::string p = dir.write("cf.ps", vorn_test::bytes_of("currentfile 5 string readstring hello\ncurrentfile line"));
  EXPECT_EQ(ps.result(ps_literal(p) + " run"), "(hello) true 2");

  // With no file being executed: %stdin, literal.
  Context& ctx = ps.ctx();
  ctx.op_stack.clear();
  // Programs given to result are themselves the current file, so the execution stack is emptied
  // and the operator is called directly.
  ctx.exec_clear();
  ASSERT_EQ(ps.call("currentfile"), kStatusOk);
  EXPECT_EQ(ctx.op_stack.peek(), PsObject::file(0));
  EXPECT_FALSE(ctx.op_stack.peek().executable());
}

TEST(FileOps, CurrentFileIsALiteralCopyOfTheFileBeingRun) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("currentfile 1 pop");
  ASSERT_EQ(ctx.op_stack.size(), 1u);
  EXPECT_TRUE(ctx.op_stack.peek().is(ObjType::File));
  EXPECT_FALSE(ctx.op_stack.peek().executable());
  // Stored and named later, it is data: the text behind it is not run.
  EXPECT_EQ(ps.result("/src currentfile def src type src xcheck 7"), "filetype false 7");
  // The file object holds no position of its own from the time it was stored: the read takes the 9
  // that follows readstring where the program has got to, even though src is named inside a
  // procedure.
  EXPECT_EQ(ps.result("/src currentfile def /p { src } def p 1 string readstring 9"), "(9) true");
}

TEST(FileOps, TextOutput) {
  Ps ps;
  EXPECT_EQ(ps.run("(hello) print"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "hello");
  EXPECT_EQ(ps.run("5 = (a\\)) == /n = /n cvx = flush"), vorn_core::kStatusOk);
  // The string a) is written by == inside parentheses but without a backslash before its own one.
  // A literal name keeps its slash under =, an executable one has none.
  EXPECT_EQ(ps.take_output(), "5\n(a))\n/n\nn\n");
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(ps.run("1 (two) pstack"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "(two)\n1\n");
  EXPECT_EQ(ps.stack(), "1 (two)");
  // Unlike result, run leaves the stack for the next program, so it is cleared to test pstack with
  // nothing to print.
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("pstack"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output(), "");
  EXPECT_EQ(ps.run("1 (a) /b 2.0 3.5 -0.0 1e20 1e-7 /add load pstack"), vorn_core::kStatusOk);
  // pstack prints from the top down. Reals are written without an exponent: 1e20 in full digits,
  // 1e-7 as 0.0, while negative zero keeps its sign.
  EXPECT_EQ(ps.take_output(), "--add--\n0.0\n100000000000000000000.0\n-0.0\n3.5\n2.0\n/b\n(a)\n1\n");
}

TEST(FileOps, StandardFilesAreSharedSlots) {
  Ps ps;
  Context& ctx = ps.ctx();
  // Opening a standard file gives its fixed slot, 0 for input, 1 for output and 2 for errors, so
  // opening %stdout twice gives equal objects.
  ps.result("(%stdout) (w) file (%stdout) (w) file (%stderr) (w) file (%stdin) (r) file");
  ASSERT_EQ(ctx.op_stack.size(), 4u);
  EXPECT_EQ(ctx.op_stack.at(0), PsObject::file(1));
  EXPECT_EQ(ctx.op_stack.at(1), PsObject::file(1));
  EXPECT_EQ(ctx.op_stack.at(2), PsObject::file(2));
  EXPECT_EQ(ctx.op_stack.at(3), PsObject::file(0));
  EXPECT_EQ(ps.result("(%stdout) (w) file filename (%stdin) (r) file bytesavailable"), "/%stdout -1");
}

TEST(FileOps, LineEditReadsOneLineOfStandardInput) {
  vorn_test::ScratchDir dir;
  Ps ps;
  auto streams = vorn_test::captured_streams(dir, "1 2 add\r\nrest\n");
  // The store is replaced before any file is opened, so that slot 0 reads the prepared text
  // instead of the test's real standard input.
  ps.ctx().files = FileStore(streams.streams);
  EXPECT_EQ(ps.result("(%lineedit) (r) file cvx exec"), "3");
  // The line's text arrives without its line end, so readline meets the end of the data and
  // answers false. That was the last line, which is why the next open fails.
  EXPECT_EQ(ps.result("(%statementedit) (r) file 20 string readline"), "(rest) false");
  EXPECT_EQ(ps.result("(%lineedit) (r) file"), "(%lineedit) (r) !undefinedfilename");
}

TEST(FileOps, WritingToADiskFile) {
  vorn_test::ScratchDir dir;
  Ps ps;
  ps.ctx().allow_file_writes = true;
  const std::string p = dir.file("out.bin");
  const std::string lit = ps_literal(p);
  // write puts out the byte 65, 'A', writestring the bytes as they are, and writehexstring two
  // digits for each byte, so the two bytes <ab01> become four characters.
  EXPECT_EQ(ps.result("/f " + lit + " (w) file def f 65 write f (bc) writestring f <ab01> writehexstring f closefile"), "");
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(p)), "Abcab01");
  EXPECT_EQ(ps.result("/f " + lit + " (a) file def f (Z) writestring f bytesavailable f closefile"), "-1");
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(p)), "Abcab01Z");
  // Writing at position 2 replaces "ca" in "Abcab01Z" and leaves the length at 8. The program then
  // goes back to 0 to read it all; 8 bytes do not fill 20, hence false.
  EXPECT_EQ(ps.result("/f " + lit + " (r+) file def f 2 setfileposition f (XY) writestring f 0 setfileposition f 20 string readstring"),
            "(AbXYb01Z) false");
  // Reading from a write-only file and writing to a read-only one fail.
  EXPECT_EQ(ps.result("/g " + lit + " (r) file def g 1 write"), "!ioerror");
  EXPECT_EQ(ps.result("/h " + lit + " (a) file def h read"), "-file- !ioerror");
  // Here f is still the r+ file from above. The failure comes from the write itself, after the
  // operands were taken, so none are left on the stack, unlike the operand errors tested earlier.
  EXPECT_EQ(ps.result("f closefile f (x) writestring"), "!ioerror");
}

TEST(FileOps, EexecRunsTheDecryptedTextWithSystemdict) {
  Ps ps;
  const std::string hex = vorn_test::eexec_hex("1 2 add countdictstack ");
  // The decrypted text counts 4 dictionaries because systemdict is pushed for it; the count of 3
  // afterwards shows that it was popped again.
  EXPECT_EQ(ps.result("(" + hex + ") eexec countdictstack"), "3 4 3");
  EXPECT_EQ(ps.result("currentfile eexec " + hex), "3 4");
  EXPECT_EQ(ps.result("countdictstack"), "3");
  // The usual end of an encrypted section: the file behind it goes on
  // right after the encrypted bytes.
  const std::string font_end = vorn_test::eexec_hex("currentfile closefile\n");
  // The 64 zeros are plain text behind the section; whatever they scan as lies above the mark and
  // goes with cleartomark. The 7 shows that scanning resumed in the right place, the 3 that
  // systemdict was popped.
  EXPECT_EQ(ps.result("mark currentfile eexec " + font_end + "\n" + std::string(64, '0') + "\ncleartomark 7 countdictstack"),
            "7 3");
  // The binary form.
  std::string bin;
  // Turns each pair of digits into one byte, giving the same encrypted text as above and so the
  // same result.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bin.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(ps.result(ps_literal(bin) + " eexec"), "3 4");
}

// readstring inside an encrypted section decodes what it asks for at once,
// and no more: after closefile the file behind goes on right after the
// last encrypted byte read. Hexadecimal text on one line and in lines of
// 64 digits, and the binary form; strings shorter and longer than one
// refill; the program in memory and on disk (where the string crosses the
// read buffer's end).
TEST(FileOps, EexecReadstringTakesWhatItAsksForAndNoMore) {
  enum class Form { HexLine, HexLines, Binary };
  struct Case {
    Form form;
    // Counts plain bytes of the payload; in the hexadecimal forms each takes two digits of the
    // section.
    std::size_t length;
    bool on_disk;
  };
  const Case kCases[] = {
      {Form::HexLine, 7, false},    {Form::HexLines, 7, false},  {Form::Binary, 7, false},
      {Form::HexLine, 6000, false}, {Form::HexLines, 6000, false}, {Form::Binary, 6000, false},
      {Form::HexLines, 6000, true}, {Form::Binary, 9000, true},    {Form::HexLine, 30000, true},
  };
  for (const Case& c : kCases) {
    std::string payload;
    long sum = 0;
    for (std::size_t i = 0; i < c.length; ++i) {
      // As 37 is odd, 256 successive values are all different, so the long payloads contain each
      // byte value, including NUL, line ends and parentheses, which readstring must pass through
      // unchanged.
      const auto b = static_cast<unsigned char>((i * 37 + 11) % 256);
      payload.push_back(static_cast<char>(b));
      // The program adds up the bytes it has read and the total is compared. For length 7 they are
      // 11, 48, 85, 122, 159, 196 and 233, so the result is 854.
      sum += b;
    }
    // One space ends the name readstring and the payload follows at once. A byte too many or too
    // few would spoil the " pop" behind it. The newline after closefile is taken with that name,
    // so the section has been read to its last byte when it is closed.
    const std::string hex = vorn_test::eexec_hex("currentfile " + std::to_string(c.length) + " string readstring " +
                                                 payload + " pop 0 exch { add } forall currentfile closefile\n");
    std::string section;
    if (c.form == Form::HexLine) section = hex;
    if (c.form == Form::HexLines)
      for (std::size_t i = 0; i < hex.size(); i += 64) section += hex.substr(i, 64) + "\n";
    if (c.form == Form::Binary)
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        section.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The plain text behind the section gives 15 only if the outer file resumes exactly there; a
    // decoder that had read ahead would have swallowed part of it.
    const std::string program = "currentfile eexec " + section + " 7 8 add";
    const std::string expected = std::to_string(sum) + " 15";
    SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(c.form) << ", " << c.length << " bytes"
                                    << (c.on_disk ? ", on disk" : ""));
    Ps ps;
    if (c.on_disk) {
      // The directory belongs to this block so that the file is there for as long as run reads it.
      vorn_test::ScratchDir dir;
      const std::string p = dir.write("section.ps", vorn_test::bytes_of(program));
      EXPECT_EQ(ps.result(ps_literal(p) + " run"), expected);
    } else {
      EXPECT_EQ(ps.result(program), expected);
    }
  }
}

}  // namespace
